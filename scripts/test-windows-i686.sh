#!/usr/bin/env bash
# Runs the 32-bit (i686) Windows programs and their tests under 32-bit wine. This
# machine's kernel runs no 32-bit code, so they run in a QEMU guest (software
# emulation): a Debian root with wine32 and wine64, Xvfb and ready win32 and win64
# wine prefixes, booted with the builds passed in through a 9p share. In one boot
# the guest runs every test program of the i686 build (the reader link, readerctl's
# commands, the form scenarios on the headless window system and on real Win32
# controls, the HID platform on wine's HID devices, the programs started as a user
# starts them: TEVO.exe showing only "No adaptive devices found" and ending with
# status 0, the demo's form) and readerctl.exe (--version; list, which finds no
# reader among wine's HID devices), then the scenarios on wine's HID stack
# (tests/wine_hid/wine_hid_test.cpp: virtual readers on the guest kernel's uhid,
# reached by TEVO.exe and readerctl.exe through SETUPAPI, HID.DLL and overlapped
# I/O, byte for byte; docs/windows-hid-under-wine.md tells the recipe). Then, in
# the same boot, the same scenarios reach the x86_64 programs (the windows-x64
# build, passed in beside the i686 one) under wine64 in a win64 prefix. The guest
# prints each check's result and a closing marker on its serial console; the host
# prints each one's output.
#
#   scripts/test-windows-i686.sh [--quick] [BUILD-ROOT]     (default: build)
#
# --quick runs the subset of the test command: the reader link, readerctl's
# commands and the form scenarios on the headless window system, the programs
# started as a user starts them, readerctl.exe and the scenarios on wine's HID
# stack, for both builds (about 210 s in the guest on a quiet machine). The form
# scenarios on Win32 controls, the HID platform's tests and the console program's
# run in the whole run only (about 255 s). The builds go to BUILD-ROOT/windows-x86
# and BUILD-ROOT/windows-x64, the share and the console log to
# BUILD-ROOT/i686-guest. The guest image is built once (about 7 minutes on a quiet
# machine; as root or through sudo: it needs debootstrap, chroot and mkfs) and
# cached outside the clone, in /var/cache/usb-reader-tool as root, else in
# ${XDG_CACHE_HOME:-~/.cache}/usb-reader-tool, under a name made from its recipe,
# so that a changed recipe builds a new one. The exit status is non-zero when a
# check failed or the guest did not finish.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
quick=0
if [ "${1:-}" = --quick ]; then
    quick=1
    shift
fi
build_root=$(realpath -m "${1:-$repo/build}")
x86_dir=$build_root/windows-x86
x64_dir=$build_root/windows-x64
work=$build_root/i686-guest
marker=USBRT-GUEST-END

source "$repo/scripts/windows-wine.sh"
source "$repo/scripts/image-cache.sh"
source "$repo/scripts/windows-installer.sh"

# The test programs of the subset; the whole run takes every one the build lists.
quick_tests=(tests/core_tests.exe tests/readerctl_tests.exe tests/ui/form_tests_headless.exe
             tests/windows/program_tests.exe)

# --- Host packages -------------------------------------------------------------------
install_packages qemu-system-x86 debootstrap e2fsprogs g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
                 cmake ninja-build g++ pkg-config libudev-dev libgtest-dev libcli11-dev nlohmann-json3-dev \
                 wixl msitools

# --- The builds ---------------------------------------------------------------------------
cd "$repo"
for preset in windows-x86 windows-x64; do
    cmake --preset "$preset" -B "$build_root/$preset" >/dev/null
    cmake --build "$build_root/$preset" -j2
    # Its Windows Installer package beside its programs, for the station service's
    # scenario.
    rm -rf "$build_root/$preset/dist"
    (cd "$build_root/$preset" && cpack >/dev/null)
    windows_installer "$build_root/$preset" "${preset#windows-}" "$build_root/$preset"
done
# The guest's own programs: the virtual reader and the scenarios that drive the
# Windows programs with it, static, so that they need nothing of the guest.
guest_tools=$build_root/i686-guest-tools
cmake -S "$repo" -B "$guest_tools" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$guest_tools" -j2 --target uhid-reader wine_hid_tests

# --- The guest image -----------------------------------------------------------------
# boot_guest <image> <kernel> <initrd> <share> <log> <seconds> [qemu options...]:
# boots the guest on <image> with <share> at /mnt/share; its console goes to <log>.
boot_guest() {
    local image=$1 kernel=$2 initrd=$3 share=$4 log=$5 seconds=$6
    shift 6
    # The default CPU model: with SMAP (-cpu max) every 32-bit wine process dies
    # under software emulation. On a busy machine the emulated timer can fail the
    # kernel's early check, which would panic the boot.
    timeout "$seconds" qemu-system-x86_64 -accel tcg -m 2048 -smp 2 -nic none -display none -monitor none \
        -no-reboot -serial "file:$log" -kernel "$kernel" -initrd "$initrd" \
        -append "root=/dev/vda rw console=ttyS0 quiet panic=-1 no_timer_check init=/usbrt-init" \
        -virtfs "local,path=$share,mount_tag=share,security_model=none" "$@" </dev/null &
    guest_pid=$!
    local status=0
    wait "$guest_pid" || status=$?
    guest_pid=
    return "$status"
}

# Interrupted: the guest is stopped (timeout hands the signal on to QEMU) and the
# mounts of a root being built go.
guest_pid=
building=
finish() {
    if [ -n "$guest_pid" ]; then
        kill "$guest_pid" 2>/dev/null || true
        wait "$guest_pid" 2>/dev/null || true
    fi
    if [ -n "$building" ]; then
        for fs in sys proc; do
            if mountpoint -q "$building/root/$fs"; then as_root umount "$building/root/$fs"; fi
        done
    fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# build_image <dir> <share>: builds the guest into <dir> (root.img, vmlinuz,
# initrd.img): a minimal Debian 12 root with 32- and 64-bit wine, Xvfb and a kernel,
# and a win32 and a win64 prefix made in a first boot, whose sessions are the tests'
# own (usbrt_wine_session, with the desktop keeper of the build in <share>/app or
# <share>/app64).
build_image() {
    local dir=$1 share=$2 root=$1/root
    echo "test-windows-i686: building the guest image in $dir (about 7 minutes)"
    as_root debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$dir/debootstrap.log" 2>&1 ||
        { tail -n 20 "$dir/debootstrap.log" >&2; return 1; }
    as_root tee "$root/etc/apt/sources.list" >/dev/null <<'SOURCES'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
    # A small initrd: only what finds the root on the virtio disk (boots ~3 s sooner).
    as_root mkdir -p "$root/etc/initramfs-tools/conf.d" "$root/etc/initramfs-tools/hooks"
    echo MODULES=list | as_root tee "$root/etc/initramfs-tools/conf.d/usbrt-small" >/dev/null
    as_root tee "$root/etc/initramfs-tools/hooks/usbrt-virtio" >/dev/null <<'HOOK'
#!/bin/sh
[ "$1" = prereqs ] && exit 0
. /usr/share/initramfs-tools/hook-functions
manual_add_modules virtio_pci virtio_blk ext4
HOOK
    as_root chmod 755 "$root/etc/initramfs-tools/hooks/usbrt-virtio"
    # The init of every boot: mounts, the share, a display and the wine environment
    # (wine64 is in /usr/lib/wine), then the share's guest.sh; its status goes on the
    # console in the closing marker.
    as_root tee "$root/usbrt-init" >/dev/null <<'INIT'
#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/lib/wine
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sys /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/shm /dev/pts
mount -t tmpfs tmpfs /dev/shm; mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp; mount -t tmpfs tmpfs /run
modprobe 9pnet_virtio; modprobe 9p
mkdir -p /mnt/share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 share /mnt/share
mkdir -p /tmp/fb
Xvfb :99 -screen 0 1024x768x24 -nolisten tcp -fbdir /tmp/fb >/dev/null 2>&1 &
export DISPLAY=:99
for i in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export HOME=/root WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
bash /mnt/share/guest.sh || status=$?
echo "USBRT-GUEST-END status=$status"
# No init system to power off: the kernel's request keys, after the disk is read-only.
sync; umount /mnt/share
echo u >/proc/sysrq-trigger; sleep 1
echo o >/proc/sysrq-trigger; sleep 20
INIT
    as_root chmod 755 "$root/usbrt-init"
    as_root mount -t proc proc "$root/proc"
    as_root mount -t sysfs sys "$root/sys"
    local status=0
    as_root chroot "$root" sh -c 'dpkg --add-architecture i386 && apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine wine32 wine64 \
            fonts-wine fonts-crosextra-carlito xvfb xauth x11-utils udev linux-image-amd64 &&
        apt-get clean && rm -rf /var/lib/apt/lists/* /usr/share/doc /usr/share/man /usr/share/locale' \
        >"$dir/install.log" 2>&1 || status=$?
    as_root umount "$root/sys" "$root/proc"
    [ "$status" = 0 ] || { tail -n 20 "$dir/install.log" >&2; return 1; }
    as_root cat "$root"/boot/vmlinuz-* >"$dir/vmlinuz"
    as_root cat "$root"/boot/initrd.img-* >"$dir/initrd.img"
    truncate -s 6G "$dir/root.img"
    as_root mkfs.ext4 -q -F -d "$root" "$dir/root.img"
    as_root rm -rf --one-file-system "$root"
    # The first boot makes the prefixes on the image itself (the later ones run on
    # copy-on-write snapshots of it).
    # A prefix is whole when it has wine's fonts and the session's settings.
    cat >"$share/guest.sh" <<'BAKE'
. /mnt/share/scripts/windows-wine.sh
for build in app app64; do
    usbrt_guest_wine "$build"
    cp -r "/mnt/share/$build" "/tmp/$build"
    usbrt_wine_session /tmp "/tmp/$build"
    # Wine's HID bus: its udev bus at once (no SDL, which would come first and is not
    # installed), and the hidraw nodes only, so that each HID interface of a device is
    # presented once, as Windows presents it (not again through its input event node).
    for option in 'Enable SDL=0' DisableInput=1; do
        "$wine_loader" reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v "${option%=*}" \
            /t REG_DWORD /d "${option#*=}" /f >/dev/null
    done
    usbrt_wine_session_end
    ls "$WINEPREFIX"/drive_c/windows/Fonts/*.ttf >/dev/null && grep -q '"Calibri"="Carlito"' "$WINEPREFIX/user.reg" ||
        exit 1
done
BAKE
    boot_guest "$dir/root.img" "$dir/vmlinuz" "$dir/initrd.img" "$share" "$dir/bake.log" 1800 \
        -drive "file=$dir/root.img,format=raw,if=virtio" || true
    if ! tr -d '\r' <"$dir/bake.log" | grep -q "^$marker status=0\$"; then
        echo "test-windows-i686: the first boot did not make the wine prefix; its console:" >&2
        cat "$dir/bake.log" >&2
        return 1
    fi
    e2fsck -fp "$dir/root.img" >/dev/null || [ $? = 1 ]
    rm -f "$share/guest.sh"
}

if [ "$(id -u)" = 0 ]; then
    cache=/var/cache/usb-reader-tool
else
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/usb-reader-tool
fi
# The image is named after its recipe: this script's image part and the wine
# sessions it bakes.
recipe=$({ declare -f build_image usbrt_guest_wine usbrt_wine_session usbrt_wine_session_end; } | sha256sum | cut -c1-16)
share=$work/share

rm -rf "$work"
mkdir -p "$share/scripts" "$cache"
cp "$repo/scripts/windows-wine.sh" "$repo/scripts/packages.sh" "$share/scripts/"
# share_build <build-dir> <name>: the programs of the build where the build put them
# (the tests find them relative to themselves) into <share>/<name>, and the guest's
# native programs into its unix/ folder.
share_build() {
    (cd "$1" && find . \( -name CMakeFiles -o -name msi -o -name dist \) -prune -o -name '*.exe' -print) |
        while read -r program; do
            mkdir -p "$share/$2/$(dirname "$program")"
            cp "$1/$program" "$share/$2/$program"
        done
    cp "$1"/usb-reader-tool-*.msi "$share/$2/"
    mkdir -p "$share/$2/unix"
    cp "$guest_tools/tools/uhid-reader/uhid-reader" "$guest_tools/tests/wine_hid/wine_hid_tests" "$share/$2/unix/"
}
share_build "$x86_dir" app
share_build "$x64_dir" app64

usbrt_cached_image "$cache" i686-guest "$recipe" build_image "$share"

# --- The run -----------------------------------------------------------------------------
# checks.txt: one check a line, "<build> <expected status> <program> [arguments]",
# the build's checks together.
if [ "$quick" = 1 ]; then
    tests=("${quick_tests[@]}")
else
    mapfile -t tests <"$x86_dir/test-programs.txt"
fi
{
    for test in "${tests[@]}"; do
        echo "app 0 $test --gtest_color=no"
    done
    # readerctl, the console program: its version, and no supported reader among
    # wine's HID devices (exit code 3).
    echo "app 0 app/readerctl/readerctl.exe --version"
    echo "app 3 app/readerctl/readerctl.exe list"
    # Last of each build: the virtual readers of these scenarios are gone when they end.
    echo "app 0 unix/wine_hid_tests --gtest_color=no"
    echo "app64 0 unix/wine_hid_tests --gtest_color=no"
} >"$share/checks.txt"
version_log=$share/out/$((${#tests[@]} + 1)).log
cp "$repo/scripts/windows-i686-guest.sh" "$share/guest.sh"

log=$work/console.log
started=$SECONDS
qemu_status=0
boot_guest "$image_dir/root.img" "$image_dir/vmlinuz" "$image_dir/initrd.img" "$share" "$log" 5400 \
    -drive "file=$image_dir/root.img,format=raw,if=virtio,snapshot=on" || qemu_status=$?
tr -d '\r' <"$log" >"$log.txt" || true
# Each check's output, then the console (the result lines, the closing marker).
for number in $(seq "$(wc -l <"$share/checks.txt")"); do
    echo "== $(sed -n "${number}p" "$share/checks.txt")"
    cat "$share/out/$number.log" 2>/dev/null || echo "(no output)"
done
cat "$log.txt"

expected=$(wc -l <"$share/checks.txt")
passed=$(grep -c '^USBRT-CHECK passed ' "$log.txt" || true)
failed=$(grep -c '^USBRT-CHECK FAILED ' "$log.txt" || true)
echo "test-windows-i686: $passed of $expected checks passed, $failed failed, in $((SECONDS - started)) s"
if [ "$qemu_status" != 0 ] || ! grep -q "^$marker status=0\$" "$log.txt" || [ "$passed" != "$expected" ]; then
    echo "test-windows-i686: the guest run failed (QEMU status $qemu_status)" >&2
    exit 1
fi
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
if ! grep -q "$version" "$version_log"; then
    echo "test-windows-i686: readerctl.exe --version does not give $version" >&2
    exit 1
fi
