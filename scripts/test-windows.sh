#!/bin/sh
# Builds the Windows program with mingw-w64 (x86_64 and i686) and runs the x86_64
# tests under wine on a virtual display. There is no 32-bit wine on Debian's
# amd64 wine64 package, so the i686 build is compiled and linked but not run.
#
# Usage: scripts/test-windows.sh [build-root]     (default: build)
# The builds go to <build-root>/windows-x64 and <build-root>/windows-x86, the
# wine prefix of the tests to <build-root>/wine-prefix.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_root=${1:-$source_dir/build}
mkdir -p "$build_root"
build_root=$(cd "$build_root" && pwd)
x64_dir=$build_root/windows-x64
x86_dir=$build_root/windows-x86

export WINEPREFIX="$build_root/wine-prefix"
export PATH="/usr/lib/wine:$PATH"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

if [ "${USBRT_UNDER_XVFB:-}" = 1 ]; then
    # Second stage, on the virtual display: the wine prefix and the tests.
    # A persistent wine server, started first, keeps each test start cheap: wine's
    # services would otherwise hold on to ctest's pipes.
    mkdir -p "$WINEPREFIX"
    wineserver -p
    trap 'wineserver -k || true' EXIT
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the wine prefix $WINEPREFIX"
        # The first wine process must not write into a pipe, or it may never end.
        wine64 wineboot --init >/dev/null 2>&1 </dev/null
    fi
    # No window manager: hiding and destroying windows must not wait for one.
    # A crash must end the test, not open a dialog. Carlito has Calibri's metrics,
    # so dialog units map to the same pixels as on Windows.
    settings=$build_root/wine-settings.reg
    cat >"$settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Calibri"="Carlito"
REG
    wine64 regedit /S "$settings" >/dev/null 2>&1 </dev/null
    # One hidden window for the whole run keeps wine's desktop process alive
    # between the test programs; the wine server ends it on exit.
    wine64 "$x64_dir/tests/windows/desktop_keeper.exe" >/dev/null 2>&1 </dev/null &
    ctest --test-dir "$x64_dir" --output-on-failure --timeout 300
    exit
fi

# First stage: packages, builds, then the tests on a virtual display.
packages="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 xvfb xauth fonts-crosextra-carlito imagemagick ninja-build cmake"
missing=
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    sudo_cmd=
    [ "$(id -u)" = 0 ] || sudo_cmd=sudo
    $sudo_cmd apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends $missing
fi

cd "$source_dir"
cmake --preset windows-x64 -B "$x64_dir"
cmake --build "$x64_dir" -j2
cmake --preset windows-x86 -B "$x86_dir"
cmake --build "$x86_dir" -j2
# The 32-bit programs cannot run here: they are checked as files.
for program in TEVO TEVO-demo; do
    cmake -DOBJDUMP=i686-w64-mingw32-objdump -DEXECUTABLE="$x86_dir/app/win32/$program.exe" -DARCHITECTURE=x86 \
        -P "$source_dir/tests/windows/check_executable.cmake"
done

USBRT_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build_root"
