#!/usr/bin/env bash
# The station service of the readerctl package in a real system: a Debian 12 guest
# that boots systemd as its init, with systemd and udev from the archive, under
# QEMU with the kernel of the kernel scenarios. The guest installs the release's
# readerctl .deb with apt, plugs virtual readers on uhid (tools/uhid-reader) and
# checks what readerctl-station.service does: not started without a profile; with a
# wrong profile, failed with the profile's error in the journal and nothing sent;
# with a profile, the reader attached before it started and those plugged in after
# it each get the profile's settings that their kind has, a line each in the
# journal with its priority and in the history; it runs without root; and its
# exposure as systemd-analyze measures it. Then, on the guest made fresh again, the
# example playbook of contrib/ansible deploys the service in the role's station
# mode, at -vvv with a profile that holds a sector key: check mode, a run, a rerun,
# a changed profile and a profile the service refuses. The guest writes what it
# saw into the share; this script judges it.
#
#   scripts/test-station.sh [BUILD-ROOT]     (default: build)
#
# The guest's image is made once (about 2 minutes) and cached outside the clone, in
# /var/cache/usb-reader-tool as root, else in ${XDG_CACHE_HOME:-~/.cache}/usb-reader-tool,
# under a name made from its recipe, by one run at a time. A run takes a few
# minutes under software emulation; QEMU is ended after 20.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m "${1:-$repo/build}")
work=$build_root/station
marker=USBRT-STATION-END
cd "$repo"
source scripts/packages.sh
source scripts/linux-vm.sh
source scripts/debian-root.sh
source scripts/image-cache.sh

fail() { echo "test-station: $*" >&2; exit 1; }

qemu_pid=
cleanup() {
    usbrt_vm_stop
    if [ -n "${building:-}" ]; then
        as_root umount "$building/root/proc" "$building/root/sys" 2>/dev/null || true
        as_root rm -rf --one-file-system "$building"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

usbrt_vm_packages
install_packages debootstrap e2fsprogs python3

# --- The release's package and the virtual readers ---------------------------------------
scripts/package.sh --debian "$build_root"
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$repo/dist/readerctl_${version}_amd64.deb
cmake --build "$build_root/deb" --parallel 2 --target uhid-reader
rm -rf "$work"
share=$work/share
mkdir -p "$share/out"
cp "$deb" "$build_root/deb/tools/uhid-reader/uhid-reader" "$share/"
cp scripts/station-guest.sh "$share/guest.sh"
cp -r contrib/ansible "$share/ansible"

# --- The guest's image -------------------------------------------------------------------
# The kernel of the kernel scenarios, and its package, installed into the root for its
# modules and an initrd (its virtio disk and ext4 are modules).
kernel_dir=$build_root/vm-kernel
usbrt_vm_kernel "$kernel_dir"
kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
[ -n "$kernel_package" ] || fail "no kernel package found"

# build_image DIR: DIR/root.img (systemd as init; the share mounted at /mnt/share,
# whose guest.sh runs once the system is up, then the guest powers off), and
# DIR/initrd.img, from a copy of the cached minbase root.
build_image() {
    local dir=$1 root=$1/root
    as_root cp -a "$base" "$root"
    as_root cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
    as_root rm -f "$root/etc/apt/sources.list"
    as_root cp /etc/resolv.conf "$root/etc/resolv.conf"
    as_root mkdir -p "$root/etc/initramfs-tools/conf.d"
    echo MODULES=list | as_root tee "$root/etc/initramfs-tools/conf.d/small" >/dev/null
    printf 'virtio_pci\nvirtio_blk\next4\n' | as_root tee -a "$root/etc/initramfs-tools/modules" >/dev/null
    as_root mount -t proc proc "$root/proc"
    as_root mount -t sysfs sys "$root/sys"
    as_root chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c "
        apt-get -qq -o Acquire::Check-Valid-Until=false update &&
        apt-get -y -qq -o Dpkg::Use-Pty=0 --no-install-recommends install systemd systemd-sysv udev dbus \
            libnss-systemd kmod ansible-core python3-apt $kernel_package &&
        apt-get clean && rm -rf /var/lib/apt/lists/*" >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; return 1; }
    as_root umount "$root/sys" "$root/proc"
    echo station-guest | as_root tee "$root/etc/hostname" >/dev/null
    as_root mkdir -p "$root/mnt/share"
    as_root tee "$root/etc/systemd/system/mnt-share.mount" >/dev/null <<'UNIT'
[Mount]
What=share
Where=/mnt/share
Type=9p
Options=trans=virtio,version=9p2000.L,msize=524288
UNIT
    as_root tee "$root/etc/systemd/system/station-guest.service" >/dev/null <<'UNIT'
[Unit]
After=multi-user.target
RequiresMountsFor=/mnt/share
SuccessAction=poweroff
FailureAction=poweroff
[Service]
Type=oneshot
ExecStart=/bin/bash /mnt/share/guest.sh
StandardOutput=journal+console
StandardError=journal+console
TimeoutStartSec=900
UNIT
    as_root ln -s /etc/systemd/system/station-guest.service "$root/etc/systemd/system/multi-user.target.wants/"
    cmp "$root/boot/vmlinuz-${kernel_package#linux-image-}" "$kernel_dir/vmlinuz" ||
        fail "the root's kernel is not that of the kernel scenarios"
    as_root cp "$root/boot/initrd.img-${kernel_package#linux-image-}" "$dir/initrd.img"
    as_root chmod 644 "$dir/initrd.img"
    truncate -s 2G "$dir/root.img"
    as_root mkfs.ext4 -q -F -d "$root" "$dir/root.img"
    as_root rm -rf --one-file-system "$root"
}

usbrt_debian_base_root
recipe=$({ declare -f build_image; echo "$kernel_package"; } | sha256sum | cut -c1-16)
usbrt_cached_image "$cache" station-guest "$recipe" build_image

# --- The run -------------------------------------------------------------------------------
log=$work/console.log
started=$SECONDS
rm -f "$log"
timeout 1200 qemu-system-x86_64 -accel tcg -m 1024 -smp 2 -nic none -display none -monitor none -no-reboot \
    -serial "file:$log" -kernel "$kernel_dir/vmlinuz" -initrd "$image_dir/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet panic=-1 no_timer_check systemd.mask=serial-getty@ttyS0.service systemd.mask=getty@tty1.service" \
    -drive "file=$image_dir/root.img,format=raw,if=virtio,snapshot=on" \
    -virtfs "local,path=$share,mount_tag=share,security_model=none" </dev/null &
qemu_pid=$!
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=
out=$share/out
cat "$out/guest.log" 2>/dev/null || true
echo "test-station: the guest ran $((SECONDS - started)) s (QEMU status $qemu_status)"
# QEMU exits 0 on the guest's power-off whatever happened in it: the marker tells.
grep -q "^$marker status=0" "$log" || { tr -d '\r' <"$log" | tail -40; fail "the guest did not finish its run"; }

python3 tests/station/judge.py "$out"
echo "test-station: the station service passed"
