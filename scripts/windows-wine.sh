# Sourced by scripts/test-windows.sh and scripts/screenshot-windows.sh: the
# packages of the Windows build, and a wine session on the current display in
# which the programs run. The guest of scripts/test-windows-i686.sh sources it too
# and runs the same session with its own wines.
. "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

# The wine loader of the session: the 64-bit one here; the guest sets its own.
wine_loader=wine64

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

# usbrt_on_virtual_display <command> [argument...]: runs the command on a virtual
# display of its own, its processes with the address space laid out as the system
# does without randomisation. Wine's 64-bit loader maps the system's shared data
# page at a fixed address; in about one start in a thousand a randomised layout
# has already put something there, and the program ends at once with status 1
# ("failed to map the shared user data", an error these scripts' debug settings
# do not print).
usbrt_on_virtual_display() {
    setarch "$(uname -m)" -R xvfb-run -a -s "-screen 0 1024x768x24" "$@"
}

# usbrt_guest_wine <build>: in the guest of scripts/test-windows-i686.sh, the wine
# of the build in /mnt/share/<build>: app, the i686 programs, run by wine in the
# win32 prefix; app64, the x86_64 programs, by wine64 in the win64 prefix.
usbrt_guest_wine() {
    case $1 in
    app) export WINEARCH=win32 WINEPREFIX=/root/pfx32 && wine_loader=wine ;;
    app64) export WINEARCH=win64 WINEPREFIX=/root/pfx64 && wine_loader=wine64 ;;
    *) echo "usbrt_guest_wine: no build $1" >&2 && return 1 ;;
    esac
}

# usbrt_wine_session <settings-dir> <build-dir>: on the current display, starts a
# persistent wine server (ended when the calling shell exits), creates the prefix
# if need be, applies its settings (written to <settings-dir>) and keeps wine's
# desktop process alive with the desktop keeper of <build-dir>.
usbrt_wine_session() {
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the wine prefix $WINEPREFIX"
        # The first wine process must not write into a pipe, or it may never end.
        "$wine_loader" wineboot --init >/dev/null 2>&1 </dev/null
        # The prefix is finished when its wine server has ended: wineboot may
        # return while the prefix's setup still runs (on a slow machine), and in
        # the session that created it wine's devices (among them its HID
        # interfaces) come and go.
        wineserver -w
    fi
    # A persistent server keeps each program start cheap: wine's services would
    # otherwise hold on to the pipes of whoever started them.
    wineserver -p
    trap 'usbrt_wine_session_end || true' EXIT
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
    "$wine_loader" regedit /S "$settings" >/dev/null 2>&1 </dev/null
    # One hidden window for the whole session keeps wine's desktop process alive
    # between programs; the wine server ends it on exit.
    "$wine_loader" "$2/tests/windows/desktop_keeper.exe" >/dev/null 2>&1 </dev/null &
    usbrt_desktop_keeper=$!
}

# usbrt_wine_session_end: ends the session's wine processes and its server, and
# returns once the server is gone. The desktop keeper goes first: while it is still
# starting (under emulation that takes a while) it has not met the server yet, and
# would start a new one after the server's end and keep it alive.
usbrt_wine_session_end() {
    if [ -n "${usbrt_desktop_keeper:-}" ]; then
        kill -KILL "$usbrt_desktop_keeper" 2>/dev/null || true
        wait "$usbrt_desktop_keeper" 2>/dev/null || true
        usbrt_desktop_keeper=
    fi
    wineserver -k 2>/dev/null || true
    wineserver -w
}
