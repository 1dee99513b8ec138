# Sourced by scripts/test-windows.sh and scripts/screenshot-windows.sh: the
# packages of the Windows build, and a wine session on the current display in
# which the programs run.
. "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

# usbrt_windows_packages: installs what the Windows build and wine need.
usbrt_windows_packages() {
    install_packages g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 xvfb xauth \
        fonts-crosextra-carlito fonts-wine imagemagick x11-utils ninja-build cmake libcli11-dev nlohmann-json3-dev
}

# usbrt_wine_environment [build-root]: sets $build_root (absolute; by default
# $source_dir/build) and $x64_dir, the x86_64 build in it, and the wine of these
# scripts, with its own prefix in $build_root/wine-prefix.
usbrt_wine_environment() {
    build_root=${1:-$source_dir/build}
    mkdir -p "$build_root"
    build_root=$(cd "$build_root" && pwd)
    x64_dir=$build_root/windows-x64
    export WINEPREFIX="$build_root/wine-prefix"
    export PATH="/usr/lib/wine:$PATH"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
}

# usbrt_wine_session <build-root> <x64-build-dir>: on the current display, starts
# a persistent wine server (ended when the calling shell exits), creates the prefix
# if need be, applies its settings and keeps wine's desktop process alive.
usbrt_wine_session() {
    mkdir -p "$WINEPREFIX"
    # Started first, a persistent server keeps each program start cheap: wine's
    # services would otherwise hold on to the pipes of whoever started them.
    wineserver -p
    trap 'wineserver -k || true' EXIT
    created=
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        created=1
        echo "Creating the wine prefix $WINEPREFIX"
        # The first wine process must not write into a pipe, or it may never end.
        wine64 wineboot --init >/dev/null 2>&1 </dev/null
    fi
    # Wine's own fonts draw the window frames (caption buttons, caption text);
    # Debian's wine64 does not find them where the package puts them.
    if [ -d /usr/share/wine/fonts ]; then
        cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    fi
    # No window manager: hiding and destroying windows must not wait for one.
    # A crash must end the program, not open a dialog. Carlito has Calibri's
    # metrics, so dialog units map to the same pixels as on Windows.
    settings=$1/wine-settings.reg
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
    if [ -n "$created" ]; then
        # Start afresh on the finished prefix: in the session that created it,
        # wine's devices (among them its HID interfaces) come and go.
        wineserver -k
        wineserver -w
        wineserver -p
    fi
    # One hidden window for the whole session keeps wine's desktop process alive
    # between programs; the wine server ends it on exit.
    wine64 "$2/tests/windows/desktop_keeper.exe" >/dev/null 2>&1 </dev/null &
}
