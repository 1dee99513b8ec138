#!/bin/sh
# The Debian package's postrm, run in a mount namespace of its own over a made-up
# HID bus: on removal it has udev forget the rule and binds each attached reader's
# HID device anew (unbound from its driver and bound to it again), and leaves other HID devices
# alone. Needs root for the namespace; skipped (status 77) without.
#
# Usage: postrm_test.sh POSTRM
set -eu
postrm=$1
if [ "${POSTRM_TEST_IN_NAMESPACE:-}" != 1 ]; then
    if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
        echo "skipped: needs root and unshare for a mount namespace"
        exit 77
    fi
    POSTRM_TEST_IN_NAMESPACE=1 exec unshare --mount --propagation private sh "$0" "$@"
fi

fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The HID bus: a feature reader, a report reader and a mouse, each bound to a
# driver of its own whose unbind and bind files record what they are given.
mount -t tmpfs none /sys/bus/hid
for name in 0003:1D57:AC08.0001 0003:1189:8890.0002 0003:046D:C077.0003; do
    mkdir -p /sys/bus/hid/devices/$name /sys/bus/hid/drivers/for-$name
    : >/sys/bus/hid/drivers/for-$name/unbind
    : >/sys/bus/hid/drivers/for-$name/bind
    ln -s /sys/bus/hid/drivers/for-$name /sys/bus/hid/devices/$name/driver
done
written() { cat /sys/bus/hid/drivers/for-*/"$1"; }

# A running udev: its control socket, and udevadm recording its calls.
mount -t tmpfs none /run
mkdir -p /run/udev
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' /run/udev/control
mkdir "$work/bin"
cat >"$work/bin/udevadm" <<SCRIPT
#!/bin/sh
echo "\$*" >>"$work/udevadm.log"
SCRIPT
chmod +x "$work/bin/udevadm"

# An upgrade's removal of the old version takes nothing away.
PATH="$work/bin:$PATH" sh "$postrm" upgrade
[ -z "$(written unbind)" ] || fail "an upgrade unbound a device"

PATH="$work/bin:$PATH" sh "$postrm" remove || fail "postrm remove failed"
head -n 1 "$work/udevadm.log" | grep -qx "control --reload-rules" || fail "udev did not reload its rules first"
expected="0003:1189:8890.0002
0003:1D57:AC08.0001"
[ "$(written unbind)" = "$expected" ] || fail "unbound: $(written unbind)"
[ "$(written bind)" = "$expected" ] || fail "bound again: $(written bind)"

# A driver that will not take its device back: the device is offered to every
# driver, and where none takes it either, postrm says which it is and goes on.
for probe in file folder; do
    rm -rf /sys/bus/hid/drivers/for-0003:1D57:AC08.0001/bind /sys/bus/hid/drivers_probe
    : >/sys/bus/hid/drivers/for-0003:1D57:AC08.0001/unbind
    mkdir /sys/bus/hid/drivers/for-0003:1D57:AC08.0001/bind
    if [ $probe = file ]; then : >/sys/bus/hid/drivers_probe; else mkdir /sys/bus/hid/drivers_probe; fi
    PATH="$work/bin:$PATH" sh "$postrm" remove 2>"$work/said" || fail "postrm remove failed ($probe)"
    if [ $probe = file ]; then
        [ "$(cat /sys/bus/hid/drivers_probe)" = 0003:1D57:AC08.0001 ] || fail "not offered to every driver"
        [ ! -s "$work/said" ] || fail "said: $(cat "$work/said")"
    else
        grep -q "the card reader 0003:1D57:AC08.0001 could not be bound to its driver again" "$work/said" ||
            fail "the reader left unbound was not named: $(cat "$work/said")"
    fi
done
echo "postrm binds the readers anew, and only them, and names one that no driver takes back"
