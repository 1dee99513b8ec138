#!/usr/bin/env bash
# The Ansible role of contrib/ansible as a fleet's administrator runs it: the
# example playbook from this machine over real SSH with become, against Debian 12
# hosts made for the run (tests/ansible/ssh_hosts.sh: network namespaces on a
# bridge, each host with its own sshd, root overlay and sudo user), each with
# simulated readers (readerctl --simulate). In turn: check mode on the fresh hosts
# (nothing installed, what would be installed and sent told), a real run that
# installs the release's package file, a rerun, and a partial failure (a profile
# refused, a host without readerctl). Every run is at -vvv, and the sector key of
# a host's profile (kept with ansible-vault) must be in none of their output.
# ansible-lint must find nothing in the role and its playbook. Everything the run
# made (sshd processes, namespaces, mounts, files) is gone at its end, whatever
# the outcome.
#
#   scripts/test-fleet.sh [BUILD-ROOT]     (default: build)
#
# The package file is the release's, dist/readerctl_VERSION_amd64.deb, as
# scripts/package.sh leaves it (scripts/test-packages.sh makes it before this in
# the test command); it is made when it is missing. Runs as root (namespaces and
# mounts), or through sudo.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m "${1:-$repo/build}")
cd "$repo"
[ "$(id -u)" = 0 ] || exec sudo "$0" "$build_root"

source scripts/packages.sh
install_packages debootstrap ansible-core ansible-lint openssh-client iproute2 util-linux

version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$repo/dist/readerctl_${version}_amd64.deb
[ -f "$deb" ] || scripts/package.sh "$build_root"
echo "The package file: $deb ($(date -u -r "$deb" '+%F %T UTC'))"

fail() { echo "test-fleet: $*" >&2; exit 1; }

echo "== ansible-lint"
lint_home=$(mktemp -d)
(cd contrib/ansible && HOME=$lint_home XDG_CACHE_HOME=$lint_home ANSIBLE_HOME=$lint_home/ansible \
    ansible-lint --offline --strict --nocolor site.yml roles/readerctl) || { rm -rf "$lint_home"; fail "ansible-lint found problems"; }
rm -rf "$lint_home"

echo "== Five hosts over SSH"
CACHE=/var/cache/usb-reader-tool/fleet-hosts WORK=$(mktemp -d) N=5 logs=$build_root/fleet-test
mkdir -p "$CACHE"
source tests/ansible/ssh_hosts.sh
trap hosts_down EXIT
base_build
hosts_up
ansible_setup
echo "Hosts up: $(ip netns list | awk -v r="$RUN" '$1 ~ "^"r"-" {print $1}' | sort | xargs)"

# The hosts' profiles: the site's (format 8H10D, Enter off); one with a sector
# key, kept with ansible-vault, for report readers; one that readerctl refuses.
# readerctl shows bytes in lower case: the key is given in upper case.
key=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
spaced_key=$(sed 's/../& /g; s/ $//' <<<"$key")
printf '{"format": "8H10D", "sector": 5, "key": "%s"}\n' "$key" >"$WORK/keyed.json"
printf 'fleet test %s\n' "$RUN" >"$WORK/vault-password"
ansible-vault encrypt --vault-password-file "$WORK/vault-password" "$WORK/keyed.json" >/dev/null
grep -qi "$key" "$WORK/keyed.json" && fail "ansible-vault left the key readable"
printf '{"format": "7H"}\n' >"$WORK/refused.json"

# Host by host: h1 both kinds of reader; h2 none of those selected; h3 both, with
# the profile readerctl refuses in the partial failure; h4 report readers, with
# the keyed profile; h5 in the partial failure only, without the package.
HOST_VARS_1="readerctl_simulate=feature,report-beside-keyboard"
HOST_VARS_2="readerctl_simulate=feature readerctl_match=1189:8890"
HOST_VARS_3="readerctl_simulate=feature,report"
HOST_VARS_4="readerctl_simulate=report,report-beside-keyboard readerctl_profile=$WORK/keyed.json"
HOST_VARS_5="readerctl_install=False"

# play NAME [ansible-playbook ARGUMENT...]: the example playbook from the control
# node, at -vvv, with the release's package file; its output in $logs/NAME.out
# (kept after the run), its exit status in $logs/NAME.rc, the hosts' reports in
# $logs/NAME/hosts.json.
play() {
    local name=$1
    shift
    rm -rf "${logs:?}/$name"
    mkdir -p "$logs/$name"
    inventory_hosts reader_stations >"$WORK/$name.inventory"
    local rc=0
    in_net ansible-playbook -vvv -i "$WORK/$name.inventory" tests/ansible/site_test.yml \
        --vault-password-file "$WORK/vault-password" -e "report_dir=$logs/$name" -e "readerctl_deb=$deb" "$@" \
        >"$logs/$name.out" 2>&1 || rc=$?
    echo "$rc" >"$logs/$name.rc"
    echo "-- $name (ansible-playbook $*): exit status $rc"
    sed -n '/^PLAY RECAP/,/^$/p' "$logs/$name.out" | grep '^h[0-9]'
}

# expect NAME PYTHON-CONDITION WHAT: checks a condition on run NAME: `rc`, `out`
# (its whole output), `recap[HOST]` (the counts of the recap), `fatal[HOST]` (the
# message of a host's failure), `report[HOST]` (what the role registered and
# recorded), and `results(HOST)` (each reader's result word).
failed=0
expect() {
    python3 - "$logs/$1" "$2" <<'PYTHON' || { echo "FAIL: $1: $3 (the run's output: $logs/$1.out)"; failed=1; }
import json, re, sys
folder = sys.argv[1]
out = open(folder + ".out").read()
rc = int(open(folder + ".rc").read())
recap = {h: {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", counts)}
         for h, counts in re.findall(r"^(h\d+) +: (.*)$", out.split("PLAY RECAP")[-1], re.M)}
fatal = {m.group(1): json.JSONDecoder().raw_decode(out, m.end())[0].get("msg", "")
         for m in re.finditer(r"^fatal: \[(h\d+)\]: FAILED! => ", out, re.M)}
try:
    report = json.load(open(folder + "/hosts.json"))
except OSError:
    report = {}
def results(host):
    return [r["result"] for r in report[host].get("readerctl_outcome", {}).get("readers", [])]
try:
    sys.exit(0 if eval(sys.argv[2]) else 1)
except (KeyError, IndexError, TypeError) as e:
    sys.exit("not there: %r" % e)
PYTHON
}

# installed I: whether host I has the package.
installed() { in_host "$1" dpkg-query -W -f='${db:Status-Status}' readerctl 2>/dev/null | grep -qx installed; }
machine_before=$(dpkg-query -W -f='${db:Status-Status}' readerctl 2>/dev/null || true)

fresh="h1,h2,h3,h4,localhost"
play check --check --diff --limit "$fresh"
expect check 'rc == 0 and all(recap[h]["failed"] == 0 for h in ("h1", "h2", "h3", "h4"))' "check mode failed on a fresh host"
# Changed: the package that would be installed, and the readers that would take the profile.
expect check '[recap[h]["changed"] for h in ("h1", "h2", "h3", "h4")] == [2, 1, 2, 2]' "check mode: not the changes expected"
expect check 'out.count("readerctl would be installed from readerctl_") == 4' "check mode: not told what would be installed"
expect check 'results("h1") == ["dry-run", "dry-run"] and results("h2") == [] and results("h4") == ["dry-run", "dry-run"]' \
    "check mode: no dry run"
expect check 'report["h2"]["readerctl_outcome"]["exit_code"] == 3 and "No supported reader is attached" in out' \
    "check mode: the host without the readers is not reported"
# --diff: each reader's settings and reports under its serial number and port.
expect check 're.search(r"\n\+\+\+ after: serial sim1-serial, port sim1-port \(sim1\), would be sent\n@@.*\n\+settings:\n\+  format: \"8H10D\"\n", out)' \
    "check mode: --diff does not show what would be sent"
expect check '"+  key: \"(hidden)\"" in out and "(hidden: holds the sector key)" in out' \
    "check mode: the keyed profile's reports are not shown masked"
for i in 1 2 3 4 5; do installed "$i" && fail "check mode installed readerctl on h$i"; done

play real --limit "$fresh"
expect real 'rc == 0 and [recap[h]["changed"] for h in ("h1", "h2", "h3", "h4")] == [2, 1, 2, 2]' \
    "the real run failed, or not the changes expected"
expect real 'results("h1") == ["configured", "configured"] and results("h4") == ["configured", "configured"]' "not configured"
# What the simulated readers received: the site's profile (format code 5, Enter off)
# on h1; on h4, a report that holds the key, shown masked.
expect real '"    sim2/config  output-report  00 01 05 01 00" in "\n".join(report["h1"]["readerctl_run"]["messages"])' \
    "h1's readers did not receive the site's profile"
expect real 're.search(r"sim1  output-report  \(hidden: holds the sector key\)", "\n".join(report["h4"]["readerctl_run"]["messages"]))' \
    "h4's readers did not receive the keyed profile"
expect real 'report["h4"]["readerctl_outcome"]["readers"][0]["settings"] == {"format": "8H10D", "sector": 5, "key": "(hidden)"}' \
    "the settings sent are not recorded, or not masked"
for i in 1 2 3 4; do installed "$i" || fail "the real run did not install readerctl on h$i"; done
installed 5 && fail "readerctl is installed on h5, which the play did not reach"
[ "$(dpkg-query -W -f='${db:Status-Status}' readerctl 2>/dev/null || true)" = "$machine_before" ] ||
    fail "the play changed readerctl's package on this machine"

play rerun --limit "$fresh"
# The package is there; readers do not tell their configuration, so it is sent again.
expect rerun 'rc == 0 and [recap[h]["changed"] for h in ("h1", "h2", "h3", "h4")] == [1, 0, 1, 1]' \
    "the rerun failed, or not the changes expected"
expect rerun 're.search(r"TASK \[readerctl : Install the package file\].*?\nok: \[h1\]", out, re.S)' \
    "the rerun installed the package again"

HOST_VARS_3="readerctl_simulate=feature,report readerctl_profile=$WORK/refused.json"
play partial
expect partial 'rc == 2 and recap["h1"]["changed"] == 1 and recap["h1"]["failed"] == 0 and recap["h4"]["failed"] == 0' \
    "the hosts that worked did not show it"
expect partial 'recap["h3"]["failed"] == 1 and fatal["h3"].startswith("readerctl ended with exit code 2 (a usage error or an invalid setting, nothing was sent): ") and "unknown format" in fatal["h3"]' \
    "the refused profile's host did not fail with readerctl's message"
expect partial 'recap["h5"]["failed"] == 1 and fatal["h5"].startswith("readerctl is missing on this host: no program readerctl on the PATH")' \
    "the host without readerctl did not fail as missing it"
python3 -c 'import json, re, sys
out = open(sys.argv[1]).read()
for m in re.finditer(r"^fatal: \[(h\d+)\]: FAILED! => ", out, re.M):
    print("   fatal: [%s]: %s" % (m.group(1), json.JSONDecoder().raw_decode(out, m.end())[0]["msg"]))' "$logs/partial.out"

for run in check real rerun partial; do
    grep -qiF -e "$key" -e "$spaced_key" "$logs/$run.out" "$logs/$run/hosts.json" && fail "$run: the sector key is in the output"
done
for i in 1 2 3 4 5; do
    ! in_host "$i" grep -rqiF "$key" /tmp /root /home/ops || fail "the sector key was left on h$i"
done

[ "$failed" = 0 ] || exit 1
pids=$(cat "$WORK"/h*/sshd.pid | xargs)
hosts_down
for pid in $pids; do kill -0 "$pid" 2>/dev/null && fail "sshd $pid is still running"; done
! ip netns list | grep -q "^$RUN-" || fail "the namespaces are still there"
[ ! -e "$WORK" ] || fail "$WORK is still there"
echo "test-fleet: the role worked over SSH in check mode, for real, again and with hosts that failed; nothing left"
