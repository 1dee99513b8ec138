#!/bin/bash
# Runs in the guest of scripts/test-station.sh, as root, once systemd has brought the
# system up: installs the readerctl package from the share, plugs virtual readers and
# keeps in /mnt/share/out what the station service did; scripts/test-station.sh
# judges it. Ends with the marker line on the console, whatever happened.
set -u
share=/mnt/share
out=$share/out
unit=readerctl-station.service
exec >"$out/guest.log" 2>&1
finish() {
    local status=$?
    # The readers vanish with their processes.
    kill $(jobs -p) 2>/dev/null
    wait
    echo "USBRT-STATION-END status=$status" >/dev/console
}
trap finish EXIT

# plug NAME ARGUMENTS...: a virtual reader whose events go to out/NAME.log, once its
# configuration interface is there (at most 30 s).
plug() {
    local name=$1
    shift
    "$share/uhid-reader" "$@" >"$out/$name.log" 2>&1 &
    for _ in $(seq 300); do
        grep -q '^ready ' "$out/$name.log" && return 0
        sleep 0.1
    done
    echo "the reader $name did not come"
    return 1
}
# cursor: where the journal ends now.
cursor() { journalctl -n 0 --show-cursor | sed -n 's/^-- cursor: //p'; }
# results N CURSOR: waits until the service's journal after CURSOR holds N reader
# lines (at most 60 s).
results() {
    for _ in $(seq 600); do
        [ "$(journalctl -u $unit --after-cursor="$2" -o cat | grep -c '  serial STATION-')" -ge "$1" ] && return 0
        sleep 0.1
    done
    echo "fewer than $1 readers in the journal"
    return 1
}

echo "== The package"
apt-get install -y -q "$share"/readerctl_*.deb || exit 1
systemctl is-enabled $unit >"$out/enabled"

echo "== No profile"
systemctl start $unit
echo $? >"$out/start-without-profile"
systemctl show -p ActiveState -p ConditionResult $unit >"$out/without-profile"
systemctl status $unit >"$out/status-without-profile"

echo "== A wrong profile"
mkdir -p /etc/readerctl
plug wrong --row 0 --uniq STATION-W || exit 1
printf '{"format": "8H10D", "sector": 40}\n' >/etc/readerctl/site.json
cursor=$(cursor)
systemctl start $unit
echo $? >"$out/start-wrong-profile"
systemctl show -p ActiveState -p Result $unit >"$out/wrong-profile"
journalctl -u $unit --after-cursor="$cursor" -o json >"$out/journal-wrong.json"
kill %1
wait %1
systemctl reset-failed $unit

echo "== A profile"
cat >/etc/readerctl/site.json <<'PROFILE'
{"format": "8H10D", "enter": false, "power-save": true, "sector": 7, "key": "a1a2a3a4a5a6"}
PROFILE
cursor=$(cursor)
# A feature reader attached before the service starts; after it, a report reader of
# two interfaces and a feature reader that refuses every configuration.
plug attached --row 0 --uniq STATION-A || exit 1
systemctl start $unit
echo $? >"$out/start-profile"
plug pair --shape report-beside-keyboard --row 1 --uniq STATION-P || exit 1
plug refusing --row 0 --uniq STATION-R --answer aaaaaaaaaaaaaaaa || exit 1
results 3 "$cursor"
for reader in attached pair refusing; do cp "$out/$reader.log" "$out/$reader-first.log"; done
pid=$(systemctl show -p MainPID --value $unit)
grep -E '^(Uid|Gid|Groups):' "/proc/$pid/status" >"$out/process"
getent group readerctl >"$out/group"
stat -c '%n %G %a' /dev/hidraw* >"$out/nodes"
readerctl history --json >"$out/history.jsonl"
readerctl history >"$out/history.txt"
cp /var/lib/readerctl/history.jsonl "$out/history-file.jsonl"
systemd-analyze security $unit >"$out/security.txt" 2>&1
journalctl -u $unit --after-cursor="$cursor" -o json >"$out/journal.json"
journalctl -u $unit --after-cursor="$cursor" -o short-iso >"$out/journal.txt"

echo "== Options in station.conf"
# One model alone: of the readers attached at the restart, and of a feature reader and
# a report reader plugged in after it, the report readers are configured.
echo 'READERCTL_OPTIONS="--match 1189:8890"' >/etc/readerctl/station.conf
cursor=$(cursor)
systemctl restart $unit
echo $? >"$out/restart-matched"
plug unmatched --row 0 --uniq STATION-U || exit 1
plug matched --row 1 --uniq STATION-M || exit 1
results 2 "$cursor"
pid=$(systemctl show -p MainPID --value $unit)
tr '\0' ' ' <"/proc/$pid/cmdline" >"$out/matched-command"
journalctl -u $unit --after-cursor="$cursor" -o json >"$out/journal-matched.json"
systemctl stop $unit
echo $? >"$out/stop"
exit 0
