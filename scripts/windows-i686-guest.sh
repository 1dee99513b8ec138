# Runs in the 32-bit guest of scripts/test-windows-i686.sh, started by the guest's
# init with the share at /mnt/share, a display and the wine environment set: in
# the tests' wine session, runs each check of /mnt/share/checks.txt (one a line:
# "<expected status> <program> [arguments]", the program relative to the build
# in /mnt/share/app: a Windows program runs under wine, any other natively), writes
# its output to /mnt/share/out/<line number>.log and prints a result line for it on
# the console.
share=/mnt/share
. "$share/scripts/windows-wine.sh"
# The programs run from memory: wine maps them, and pages mapped from the 9p
# share can read as zeros.
cp -r "$share/app" /tmp/app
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
wine_loader=wine
usbrt_wine_session /tmp /tmp/app

failed=0
number=0
while read -r expected program arguments; do
    number=$((number + 1))
    started=${EPOCHREALTIME/./}
    status=0
    # Output into a file: on the emulated serial console wine's console output
    # crawls. A program that hangs ends here, not at the host's bound on the boot.
    case $program in
    *.exe) runner=("$wine_loader") ;;
    *) runner=(env PATH="/tmp/app/unix:$PATH" USBRT_WINE="$wine_loader") ;;
    esac
    # shellcheck disable=SC2086  # the arguments are words
    timeout 1500 "${runner[@]}" "/tmp/app/$program" $arguments >"$share/out/$number.log" 2>&1 </dev/null ||
        status=$?
    tenths=$(((${EPOCHREALTIME/./} - started) / 100000))
    took="$((tenths / 10)).$((tenths % 10)) s"
    if [ "$status" = "$expected" ]; then
        result="USBRT-CHECK passed in $took: $program $arguments"
    else
        result="USBRT-CHECK FAILED with status $status, not $expected, in $took: $program $arguments"
        failed=1
    fi
    echo "$result" | tee -a "$share/out/$number.log"
done <"$share/checks.txt"
exit "$failed"
