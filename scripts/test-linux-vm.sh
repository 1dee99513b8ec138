#!/usr/bin/env bash
# Runs the HID scenarios (reader/linux/tests/kernel_hid_test.cpp) and readerctl's
# (app/readerctl/tests/readerctl_vm_test.cpp) on a real Linux kernel: a Debian
# kernel, downloaded but not installed, boots under QEMU with an initramfs holding
# busybox, the hid, uhid and hid-generic modules, the uhid-reader tool, readerctl,
# the scenario programs, and the udev daemon of Debian's udev package with the
# package's rule. The run counts when QEMU exits 0 and the guest printed its closing
# marker with status 0. The guest is built and booted by scripts/linux-vm.sh.
#
#   scripts/test-linux-vm.sh [BUILD-DIR]     (default: build)
#
# Builds into BUILD-DIR/vm, caches the kernel in BUILD-DIR/vm-kernel and the udev
# daemon in BUILD-DIR/vm-udev, and ends with the line "N passed, N failed"; the exit
# status is non-zero on any failure.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m "${1:-$repo/build}")
build_dir=$build_root/vm
kernel_dir=$build_root/vm-kernel
image_dir=$build_root/vm-image
udev_dir=$build_root/vm-udev
marker=USBRT-VM-TESTS-END

passed=0
failed=0
judged=0
source "$repo/scripts/packages.sh"
source "$repo/scripts/linux-vm.sh"

qemu_pid=
finish() {
    local status=$?
    usbrt_vm_stop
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

# --- Host packages -------------------------------------------------------------------
usbrt_vm_packages
install_packages pkg-config libudev-dev libgtest-dev libcli11-dev nlohmann-json3-dev cmake g++ ninja-build \
                 python3-jsonschema

# --- Programs --------------------------------------------------------------------------
# The guest's programs run sanitized: any finding of AddressSanitizer or
# UndefinedBehaviorSanitizer ends them, and the run fails.
cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUSBRT_BUILD_TESTS=ON -DUSBRT_SANITIZE=ON >/dev/null
cmake --build "$build_dir" --parallel 2 --target uhid-reader linux_hid_vm_tests readerctl readerctl_vm_tests
tool=$build_dir/tools/uhid-reader/uhid-reader
scenarios=$build_dir/reader/linux/tests/linux_hid_vm_tests
readerctl=$build_dir/app/readerctl/readerctl
readerctl_scenarios=$build_dir/app/readerctl/readerctl_vm_tests

# --- Kernel, initramfs and boot ----------------------------------------------------------
usbrt_vm_kernel "$kernel_dir"
usbrt_vm_udev "$udev_dir" "$repo/packaging/linux/70-usb-reader-tool.rules"
# The scenarios run without a udev daemon first; then Debian's udev daemon starts
# with the package's rule, as on a system without systemd as init, for those that
# take udev's events (ReaderctlUnderUdev).
usbrt_vm_image "$image_dir" "$kernel_dir" "$marker" '
linux_hid_vm_tests --gtest_color=no; status=$?
readerctl_vm_tests --gtest_color=no --gtest_filter="-ReaderctlUnderUdev.*" || status=1
/lib/systemd/systemd-udevd --daemon && udevadm trigger --action=add && udevadm settle --timeout=120 || status=1
readerctl_vm_tests --gtest_color=no --gtest_filter="ReaderctlUnderUdev.*" || status=1
[ $status = 0 ]' \
    --tree "$udev_dir/tree" "$tool" "$scenarios" "$readerctl" "$readerctl_scenarios"
log=$image_dir/console.log
# The bound only stops a hung guest: a run takes a few minutes under software
# emulation with other builds on the machine.
usbrt_vm_boot "$image_dir" "$kernel_dir" "$log" 1200
tr -d '\r' <"$log" >"$log.txt" || true
cat "$log.txt"

passed=$(grep -c '^\[       OK \]' "$log.txt" || true)
failed=$(grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log.txt" || true)
judged=1
# Every JSON output of readerctl in the guest, shown a document a line after a
# marker, against the schema.
sed -n 's/^USBRT-JSON //p' "$log.txt" >"$image_dir/readerctl-json.jsonl"
if /usr/bin/python3 "$repo/tests/json/validate.py" "$repo/docs/readerctl.schema.json" "$image_dir/readerctl-json.jsonl"; then
    passed=$((passed + 1))
else
    echo "test-linux-vm: readerctl's JSON outputs in the guest do not match the schema" >&2
    failed=$((failed + 1))
fi
if ! usbrt_vm_passed "$log.txt" "$marker"; then
    echo "test-linux-vm: the guest run failed (QEMU status $qemu_status)" >&2
    [ "$failed" -gt 0 ] || failed=1
    exit 1
fi
[ "$failed" = 0 ]
