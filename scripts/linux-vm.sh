# Sourced by scripts/test-linux-vm.sh and scripts/bench.sh: a Debian kernel,
# downloaded but not installed, booted under QEMU with an initramfs that holds
# busybox, the hid, uhid and hid-generic modules, and the programs a run needs with
# their libraries (for test-linux-vm.sh also Debian's udev daemon and its rules). A
# run counts when QEMU exits 0 and the guest printed its closing marker with status
# 0. Needs scripts/packages.sh sourced first.

# usbrt_vm_packages: the host packages of a guest run. The guest has no libraries
# for busybox: it must be the static build.
usbrt_vm_packages() {
    install_packages qemu-system-x86 busybox-static cpio
}

# usbrt_vm_download DIR PACKAGE: the package's .deb, downloaded (not installed) into
# DIR, which is emptied first.
usbrt_vm_download() {
    echo "test-linux-vm: fetching $2"
    rm -rf "$1" && mkdir -p "$1"
    # As root, apt would hand the download to its sandbox user, who may not write here.
    (cd "$1" && apt-get -qq -o APT::Sandbox::User=root download "$2")
}

# usbrt_vm_kernel KERNEL-DIR: the kernel and the three modules, fetched once and
# cached in KERNEL-DIR.
usbrt_vm_kernel() {
    local kernel_dir=$1
    if [ -f "$kernel_dir/vmlinuz" ] && [ -f "$kernel_dir/hid-generic.ko" ]; then return 0; fi
    local download=$kernel_dir/download package found module
    kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}'; }
    fetch() { usbrt_vm_download "$download" "$1" && mkdir "$download/tree"; }
    # Without package lists, or with lists older than the mirror: update them once.
    package=$(kernel_package)
    if [ -z "$package" ] || ! fetch "$package" 2>/dev/null; then
        apt_update_once
        package=$(kernel_package)
        [ -n "$package" ] || { echo "test-linux-vm: no kernel package found" >&2; return 1; }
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
            *) echo "test-linux-vm: $module.ko missing from $package" >&2; return 1 ;;
        esac
    done
    cp "$download"/tree/boot/vmlinuz-* "$kernel_dir/vmlinuz"
    rm -rf "$download"
}

# usbrt_vm_udev UDEV-DIR RULE: UDEV-DIR/tree, a tree for usbrt_vm_image --tree that
# holds the udev daemon of Debian's udev package (/bin/udevadm, which runs as
# /lib/systemd/systemd-udevd), the package's rules and RULE, installed where this
# program's package installs it. The package is fetched once and cached in UDEV-DIR;
# RULE is copied anew on each call.
usbrt_vm_udev() {
    local udev_dir=$1 rule=$2
    local tree=$udev_dir/tree download=$udev_dir/download
    if [ ! -x "$tree/bin/udevadm" ]; then
        # Without package lists, or with lists older than the mirror: update them once.
        usbrt_vm_download "$download" udev 2>/dev/null || { apt_update_once && usbrt_vm_download "$download" udev; }
        rm -rf "$tree" && mkdir -p "$tree/bin" "$tree/usr/lib/udev" "$tree/lib/systemd"
        dpkg-deb --fsys-tarfile "$download"/udev_*.deb | tar -x -C "$download" './bin/udevadm' './lib/udev/rules.d'
        # The daemon reads its rules from /usr/lib/udev/rules.d (and /etc, /run).
        mv "$download/lib/udev/rules.d" "$tree/usr/lib/udev/"
        ln -s /bin/udevadm "$tree/lib/systemd/systemd-udevd"
        mv "$download/bin/udevadm" "$tree/bin/"
        rm -rf "$download"
    fi
    cp "$rule" "$tree/usr/lib/udev/rules.d/"
}

# usbrt_vm_image IMAGE-DIR KERNEL-DIR MARKER BODY [--tree DIR]... PROGRAM...:
# IMAGE-DIR/initrd.gz, whose /init mounts proc, sysfs and devtmpfs, loads the
# modules, runs the shell text BODY, prints "MARKER status=S" with the status of
# BODY's last command and powers off. The programs land in /bin; each DIR is copied
# over the root, and the programs in its bin/ take their libraries along too.
usbrt_vm_image() {
    local image_dir=$1 kernel_dir=$2 marker=$3 body=$4
    shift 4
    local root=$image_dir/root program trees=()
    while [ "${1:-}" = --tree ]; do
        trees+=("$2")
        shift 2
    done
    rm -rf "$root"
    mkdir -p "$root"/{bin,dev,proc,run,sys,tmp,lib/modules}
    cp /bin/busybox "$root/bin/"
    cp "$kernel_dir"/*.ko "$root/lib/modules/"
    cp "$@" "$root/bin/"
    local tree
    for tree in "${trees[@]}"; do
        cp -a "$tree/." "$root/"
        set -- "$@" "$tree"/bin/*
    done
    # libudev comes as a shared library only: the programs take their libraries and
    # the dynamic loader along, at the paths ldd names.
    for program; do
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
$body
echo "$marker status=\$?"
poweroff -f
INIT
    chmod +x "$root/init"
    (cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$image_dir/initrd.gz"
}

# usbrt_vm_boot IMAGE-DIR KERNEL-DIR LOG SECONDS [MEMORY-MB]: boots the image with
# the serial console in LOG, at most SECONDS; sets $qemu_status. While the guest
# runs, $qemu_pid holds QEMU's process id, so that a trap can end it.
usbrt_vm_boot() {
    local image_dir=$1 kernel_dir=$2 log=$3 seconds=$4 memory=${5:-512}
    rm -f "$log"
    # Software emulation, also where /dev/kvm is there: on machines that are
    # themselves virtual, a KVM guest can hang in its early boot and print nothing.
    # On a busy machine the emulated timer can fail the kernel's early check, which
    # would panic the boot.
    timeout "$seconds" qemu-system-x86_64 -accel tcg -m "$memory" -smp 2 -nic none -display none -monitor none \
        -no-reboot -serial "file:$log" -kernel "$kernel_dir/vmlinuz" -initrd "$image_dir/initrd.gz" \
        -append "console=ttyS0 quiet panic=-1 no_timer_check" </dev/null &
    qemu_pid=$!
    qemu_status=0
    wait "$qemu_pid" || qemu_status=$?
    qemu_pid=
}

# usbrt_vm_stop: ends the guest if one is still running (for the callers' EXIT traps).
usbrt_vm_stop() {
    if [ -n "${qemu_pid:-}" ]; then
        # Interrupted while the guest runs: timeout hands the signal on to QEMU.
        kill "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
        qemu_pid=
    fi
}

# usbrt_vm_passed LOG MARKER: whether the guest's log ends its run with status 0.
usbrt_vm_passed() {
    [ "$qemu_status" = 0 ] && grep -q "^$2 status=0\$" "$1"
}
