#!/bin/bash
# Builds the Windows program with mingw-w64 (x86_64 and i686) and runs the x86_64
# tests under wine on a virtual display. There is no 32-bit wine on Debian's
# amd64 wine64 package, so the i686 programs are built and checked as files here;
# scripts/test-windows-i686.sh runs them and their tests under 32-bit wine in a
# QEMU guest.
#
# Usage: scripts/test-windows.sh [build-root]     (default: build)
# The builds go to <build-root>/windows-x64 and <build-root>/windows-x86, the
# wine prefix of the tests to <build-root>/wine-prefix.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
. "$source_dir/scripts/windows-wine.sh"
usbrt_wine_environment "${1:-}"
x86_dir=$build_root/windows-x86

if [ "${USBRT_UNDER_XVFB:-}" = 1 ]; then
    # Second stage, on the virtual display: the wine session and the tests.
    usbrt_wine_session "$build_root" "$x64_dir"
    ctest --test-dir "$x64_dir" --output-on-failure --timeout 300
    exit
fi

# First stage: packages, builds, then the tests on a virtual display.
usbrt_windows_packages
cd "$source_dir"
cmake --preset windows-x64 -B "$x64_dir"
cmake --build "$x64_dir" -j2
cmake --preset windows-x86 -B "$x86_dir"
cmake --build "$x86_dir" -j2
# The 32-bit programs cannot run here: they are checked as files.
for program in app/win32/TEVO:windows app/win32/TEVO-demo:windows app/readerctl/readerctl:console; do
    cmake -DOBJDUMP=i686-w64-mingw32-objdump -DEXECUTABLE="$x86_dir/${program%:*}.exe" -DARCHITECTURE=x86 \
        -DSUBSYSTEM="${program#*:}" -P "$source_dir/tests/windows/check_executable.cmake"
done

USBRT_UNDER_XVFB=1 usbrt_on_virtual_display "$0" "$build_root"
