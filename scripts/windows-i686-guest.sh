# Runs in the guest of scripts/test-windows-i686.sh, started by the guest's init
# with the share at /mnt/share, a display and the wine environment set: runs each
# check of /mnt/share/checks.txt (one a line: "<build> <expected status> <program>
# [arguments]", the program relative to the build in /mnt/share/<build>: a Windows
# program runs under the build's wine, any other natively), writes its output to
# /mnt/share/out/<line number>.log and prints a result line for it on the console.
# A build's checks run in a wine session of its own (usbrt_guest_wine: its prefix
# and loader), ended before the next build's.
share=/mnt/share
# Every process of the checks with the address space laid out without
# randomisation, as on the host (usbrt_on_virtual_display).
if [ -z "${USBRT_FIXED_LAYOUT:-}" ]; then
    USBRT_FIXED_LAYOUT=1 exec setarch "$(uname -m)" -R bash "$0" "$@"
fi
. "$share/scripts/windows-wine.sh"
mkdir -p "$share/out"
# Virtual readers: uhid and the generic HID driver, and a udev daemon, through
# which wine's HID bus hears of readers plugged in while it runs.
modprobe -a uhid hid-generic
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle
# A UTF-8 locale, as a desktop has: wine names the files of the Windows programs
# on the Linux file system in the locale's encoding, which in the plain C locale
# has no room for a name outside ASCII.
export LANG=C.UTF-8

failed=0
number=0
session=
while read -r build expected program arguments; do
    number=$((number + 1))
    if [ "$build" != "$session" ]; then
        if [ -n "$session" ]; then usbrt_wine_session_end; fi
        usbrt_guest_wine "$build" || exit 1
        # The programs run from memory: wine maps them, and pages mapped from the
        # 9p share can read as zeros.
        cp -r "$share/$build" "/tmp/$build"
        usbrt_wine_session /tmp "/tmp/$build"
        session=$build
    fi
    started=${EPOCHREALTIME/./}
    status=0
    # Output into a file: on the emulated serial console wine's console output
    # crawls. A program that hangs ends here, not at the host's bound on the boot.
    case $program in
    *.exe) runner=("$wine_loader") ;;
    *) runner=(env PATH="/tmp/$build/unix:$PATH" USBRT_WINE="$wine_loader") ;;
    esac
    # shellcheck disable=SC2086  # the arguments are words
    timeout 1500 "${runner[@]}" "/tmp/$build/$program" $arguments >"$share/out/$number.log" 2>&1 </dev/null ||
        status=$?
    tenths=$(((${EPOCHREALTIME/./} - started) / 100000))
    took="$((tenths / 10)).$((tenths % 10)) s"
    if [ "$status" = "$expected" ]; then
        result="USBRT-CHECK passed in $took, $build: $program $arguments"
    else
        result="USBRT-CHECK FAILED with status $status, not $expected, in $took, $build: $program $arguments"
        failed=1
    fi
    echo "$result" | tee -a "$share/out/$number.log"
done <"$share/checks.txt"
exit "$failed"
