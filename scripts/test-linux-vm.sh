#!/usr/bin/env bash
# Runs the HID scenarios (reader/linux/tests/kernel_hid_test.cpp) on a real Linux
# kernel: a Debian kernel, downloaded but not installed, boots under QEMU with an
# initramfs holding busybox, the hid, uhid and hid-generic modules, the uhid-reader
# tool and the scenario program. The run counts when QEMU exits 0 and the guest
# printed its closing marker with status 0.
#
#   scripts/test-linux-vm.sh [BUILD-DIR]     (default: build)
#
# Builds into BUILD-DIR/vm, caches the kernel in BUILD-DIR/vm-kernel and ends with
# the line "N passed, N failed"; the exit status is non-zero on any failure.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m "${1:-$repo/build}")
build_dir=$build_root/vm
kernel_dir=$build_root/vm-kernel
image_dir=$build_root/vm-image
marker=USBRT-VM-TESTS-END

passed=0
failed=0
judged=0
qemu_pid=
finish() {
    local status=$?
    if [ -n "$qemu_pid" ]; then
        # Interrupted while the guest runs: timeout hands the signal on to QEMU.
        kill "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
    fi
    if [ "$judged" = 0 ]; then
        echo "test-linux-vm: stopped before the tests ran (status $status)" >&2
        passed=0
        failed=1
    fi
    echo "$passed passed, $failed failed"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

source "$repo/scripts/packages.sh"

# --- Host packages -------------------------------------------------------------------
# The guest has no libraries for busybox: it must be the static build.
install_packages qemu-system-x86 busybox-static cpio pkg-config libudev-dev libgtest-dev libcli11-dev nlohmann-json3-dev \
    cmake g++ ninja-build

# --- Programs --------------------------------------------------------------------------
cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUSBRT_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --parallel 2 --target uhid-reader linux_hid_vm_tests readerctl readerctl_vm_tests
tool=$build_dir/tools/uhid-reader/uhid-reader
scenarios=$build_dir/reader/linux/tests/linux_hid_vm_tests
readerctl=$build_dir/app/readerctl/readerctl
readerctl_scenarios=$build_dir/app/readerctl/readerctl_vm_tests

# --- Kernel, cached in the build tree ----------------------------------------------------
if ! [ -f "$kernel_dir/vmlinuz" ] || ! [ -f "$kernel_dir/hid-generic.ko" ]; then
    download=$kernel_dir/download
    kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}'; }
    fetch() {
        echo "test-linux-vm: fetching $1"
        rm -rf "$download" && mkdir -p "$download/tree"
        # As root, apt would hand the download to its sandbox user, who may not write here.
        (cd "$download" && apt-get -qq -o APT::Sandbox::User=root download "$1")
    }
    # Without package lists, or with lists older than the mirror: update them once.
    package=$(kernel_package)
    if [ -z "$package" ] || ! fetch "$package" 2>/dev/null; then
        apt_update_once
        package=$(kernel_package)
        [ -n "$package" ] || { echo "test-linux-vm: no kernel package found" >&2; exit 1; }
        fetch "$package"
    fi
    dpkg-deb --fsys-tarfile "$download"/*.deb | tar -x -C "$download/tree" --wildcards \
        './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/hid/hid.ko*' \
        './lib/modules/*/kernel/drivers/hid/uhid.ko*' './lib/modules/*/kernel/drivers/hid/hid-generic.ko*'
    for module in hid uhid hid-generic; do
        found=$(find "$download/tree" -name "$module.ko*" | head -n 1)
        case "$found" in
            *.ko) cp "$found" "$kernel_dir/$module.ko" ;;
            *.ko.xz) xz -dc "$found" >"$kernel_dir/$module.ko" ;;
            *.ko.zst) zstd -qdc "$found" >"$kernel_dir/$module.ko" ;;
            *) echo "test-linux-vm: $module.ko missing from $package" >&2; exit 1 ;;
        esac
    done
    cp "$download"/tree/boot/vmlinuz-* "$kernel_dir/vmlinuz"
    rm -rf "$download"
fi

# --- Initramfs -------------------------------------------------------------------------
root=$image_dir/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules}
cp /bin/busybox "$root/bin/"
cp "$kernel_dir"/*.ko "$root/lib/modules/"
cp "$tool" "$scenarios" "$readerctl" "$readerctl_scenarios" "$root/bin/"
# libudev comes as a shared library only: the programs take their libraries and the
# dynamic loader along, at the paths ldd names.
for program in "$tool" "$scenarios" "$readerctl" "$readerctl_scenarios"; do
    ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'
done | sort -u | while read -r library; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
done
cat >"$root/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in hid uhid hid-generic; do
    insmod /lib/modules/\$module.ko || echo "cannot load \$module"
done
linux_hid_vm_tests --gtest_color=no
status=\$?
readerctl_vm_tests --gtest_color=no || status=1
echo "$marker status=\$status"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$image_dir/initrd.gz"

# --- Boot ------------------------------------------------------------------------------
log=$image_dir/console.log
rm -f "$log"
# Software emulation unless this user may use KVM. The bound only stops a hung
# guest: a run takes well under a minute even with other builds on the machine.
accel=(-accel tcg)
[ -r /dev/kvm ] && [ -w /dev/kvm ] && accel=(-accel kvm -accel tcg)
timeout 300 qemu-system-x86_64 "${accel[@]}" -m 512 -smp 2 -nic none -display none -monitor none -no-reboot \
    -serial "file:$log" -kernel "$kernel_dir/vmlinuz" -initrd "$image_dir/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1" </dev/null &
qemu_pid=$!
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=
tr -d '\r' <"$log" >"$log.txt" || true
cat "$log.txt"

passed=$(grep -c '^\[       OK \]' "$log.txt" || true)
failed=$(grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log.txt" || true)
judged=1
if [ "$qemu_status" != 0 ] || ! grep -q "^$marker status=0\$" "$log.txt"; then
    echo "test-linux-vm: the guest run failed (QEMU status $qemu_status)" >&2
    [ "$failed" -gt 0 ] || failed=1
    exit 1
fi
[ "$failed" = 0 ]
