#!/bin/bash
# Screenshots of the Windows program's form under wine, from the demo build with
# a simulated reader of each kind: docs/windows-feature-reader.png (kind 1) and
# docs/windows-report-reader.png (kind 2).
#
# Usage: scripts/screenshot-windows.sh [build-root]     (default: build)
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
. "$source_dir/scripts/windows-wine.sh"
usbrt_wine_environment "${1:-}"

# shot <reader> <file>: starts the demo with <reader>, waits for its form and
# writes the form's window to <file>.
shot() {
    wine64 "$x64_dir/app/win32/TEVO-demo.exe" "$1" >/dev/null 2>&1 </dev/null &
    demo=$!
    form=
    tries=0
    # The form is the program's largest viewable window.
    while [ -z "$form" ] && [ $tries -lt 600 ]; do
        sleep 0.1
        tries=$((tries + 1))
        for window in $(xwininfo -root -children | awk '/"tevo-demo.exe"/ {print $1}'); do
            info=$(xwininfo -id "$window")
            echo "$info" | grep -q "IsViewable" || continue
            width=$(echo "$info" | awk '/Width:/ {print $2}')
            [ "$width" -gt 300 ] && form=$window
        done
    done
    if [ -z "$form" ]; then
        echo "the demo's form did not appear" >&2
        kill "$demo" 2>/dev/null || true
        exit 1
    fi
    sleep 1  # its first painting
    import -window "$form" "$2"
    kill "$demo"
    wait "$demo" 2>/dev/null || true
    echo "wrote $2"
}

if [ "${USBRT_UNDER_XVFB:-}" = 1 ]; then
    usbrt_wine_session "$build_root" "$x64_dir"
    shot feature "$source_dir/docs/windows-feature-reader.png"
    shot report "$source_dir/docs/windows-report-reader.png"
    exit
fi

usbrt_windows_packages
cd "$source_dir"
cmake --preset windows-x64 -B "$x64_dir"
cmake --build "$x64_dir" -j2 --target tevo_demo desktop_keeper
mkdir -p "$source_dir/docs"
USBRT_UNDER_XVFB=1 usbrt_on_virtual_display "$0" "$build_root"
