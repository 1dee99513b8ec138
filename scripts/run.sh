#!/usr/bin/env bash
# Builds the Linux program and starts it:
#
#   scripts/run.sh [feature|report]
#
# On a fresh Debian 12 machine it first installs what it needs (as root, or through
# sudo). With a supported reader attached, the program configures it. With none,
# the demo program starts instead, with a simulated reader of the kind given
# (report by default), so that the whole form can be seen and used. Without a
# display, the form is drawn into build/usb-reader-tool-form.png instead.
set -euo pipefail
source "$(dirname "$0")/linux-desktop.sh"

kind=${1:-report}
if [ $# -gt 1 ] || { [ "$kind" != feature ] && [ "$kind" != report ]; }; then
    echo "usage: $0 [feature|report]   (the kind of simulated reader when none is attached)" >&2
    exit 2
fi

desktop_build_programs

# A supported reader is one whose HID device the udev rule names (bus:vendor:product).
attached=
for node in /sys/class/hidraw/*; do
    [ -e "$node/device" ] || continue
    device=$(basename "$(readlink -f "$node/device")")
    if grep -q "KERNELS==\"${device%.*}\.\*\"" "$repo/packaging/linux/70-usb-reader-tool.rules"; then
        attached="$device on /dev/$(basename "$node")"
    fi
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    form=$repo/build/usb-reader-tool-form.png
    echo "There is no display (DISPLAY and WAYLAND_DISPLAY are empty), so the form cannot be shown."
    echo "Drawing the form, as it opens with a simulated $kind reader, into $form instead."
    "$desktop_bin/usb-reader-tool-snapshot" "$form" "$kind"
    echo "Wrote $form"
    exit 0
fi

if [ -n "$attached" ]; then
    echo "A supported reader is attached ($attached): starting $desktop_bin/usb-reader-tool"
    exec "$desktop_bin/usb-reader-tool"
fi
echo "No supported reader is attached: starting the demo program with a simulated $kind reader."
echo "Settings and Restore defaults send to it; what it receives is printed here."
exec "$desktop_bin/usb-reader-tool-demo" "$kind"
