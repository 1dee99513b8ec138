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

echo "== The role's station mode"
# The readers above go, and the package with what it made, so that the example
# playbook meets a host without readerctl. Its profile holds a sector key made for
# the run, which none of its output at -vvv may show.
kill $(jobs -p) 2>/dev/null
wait
apt-get purge -y -q readerctl || exit 1
rm -rf /etc/readerctl /var/lib/readerctl
systemctl reset-failed $unit 2>/dev/null
systemctl daemon-reload
role=$out/role
mkdir -p "$role"
key=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
echo "$key" >"$role/key"
printf '{"format": "8H10D", "enter": false, "power-save": true, "sector": 7, "key": "%s"}\n' "$key" >/root/site.json
printf '[reader_stations]\nstation-guest ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n' >/root/inventory
debs=("$share"/readerctl_*.deb)
# playbook NAME ARGUMENT...: the example playbook in station mode; its output in
# role/NAME.out, its exit status in role/NAME.rc, the service's state after it in
# role/NAME.state.
playbook() {
    local name=$1
    shift
    ANSIBLE_NOCOLOR=1 ANSIBLE_PIPELINING=1 ansible-playbook -vvv -i /root/inventory \
        "$share/ansible/site.yml" -e readerctl_mode=station -e "readerctl_deb=${debs[0]}" \
        -e readerctl_profile=/root/site.json "$@" >"$role/$name.out" 2>&1
    echo $? >"$role/$name.rc"
    systemctl show -p ActiveState -p InvocationID $unit >"$role/$name.state"
}
# station NAME SERIAL: a feature reader plugged in, once the service's journal names
# it (at most 60 s); what it was sent in NAME-first.log, the service's last lines in
# role/NAME.journal.
station() {
    local found=1
    plug "$1" --row 0 --uniq "$2" || return 1
    for _ in $(seq 600); do
        journalctl -u $unit -o cat | grep -q "  serial $2\$" && { found=0; break; }
        sleep 0.1
    done
    cp "$out/$1.log" "$out/$1-first.log"
    journalctl -u $unit -n 20 -o short-iso >"$role/$1.journal"
    [ $found = 0 ] || echo "the service's journal does not name $2"
    return $found
}

playbook check --check --diff
dpkg-query -W -f '${db:Status-Status}\n' readerctl >"$role/check.package" 2>&1
ls -A /etc/readerctl >"$role/check.etc" 2>&1

playbook run
stat -c '%U %G %a' /etc/readerctl/site.json >"$role/run.profile"
cmp /root/site.json /etc/readerctl/site.json >>"$role/run.profile" 2>&1 && echo same >>"$role/run.profile"
station role-first STATION-R1

playbook rerun

# Enter on, and the feature readers' model alone, in station.conf.
sed -i 's/"enter": false/"enter": true/' /root/site.json
playbook changed-check --check --diff
cmp /root/site.json /etc/readerctl/site.json >"$role/changed-check.profile" 2>&1
playbook changed -e '{"readerctl_station_options": "--match 1d57:ac08"}'
cat /etc/readerctl/station.conf >"$role/changed.conf"
tr '\0' ' ' <"/proc/$(systemctl show -p MainPID --value $unit)/cmdline" >"$role/changed.command"
station role-second STATION-R2

printf '{"format": "8H10D", "sector": 40, "key": "%s"}\n' "$key" >/root/site.json
playbook refused
journalctl -o cat | grep -ci "$key" >"$role/journal-key"
exit 0
