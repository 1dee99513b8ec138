#!/bin/sh
# The Ansible role of contrib/ansible on this machine, run by the example playbook
# against readers simulated by readerctl --simulate: in check mode (nothing sent,
# changed for the readers that would be configured) and for real (the profile's
# reports received), a host without the readers selected (reported; failed when
# the role is asked to), a profile that readerctl refuses (failed, with its
# message), a host where some readers failed (changed for those that took the
# profile, failed naming the others by serial number and port), and a readerctl
# that is missing or broken, or a profile that is not there, or a mode or station
# options that the role does not take; a profile with a
# sector key, which must be in no output and nothing recorded. Skipped (status
# 77) without ansible-playbook.
#
# Usage: readerctl_role_test.sh READERCTL
set -eu
readerctl=$1
contrib=$(cd "$(dirname "$0")/../../contrib/ansible" && pwd)
command -v ansible-playbook >/dev/null 2>&1 || { echo "skipped: ansible-playbook is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Ansible's own files stay in the work folder.
export ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_REMOTE_TEMP="$work/tmp"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_FORKS=4 ANSIBLE_PIPELINING=1
# A host for each case, all of them this machine, each with its simulated readers;
# run side by side.
python=$(command -v /usr/bin/python3 || command -v python3)
local="ansible_connection=local ansible_python_interpreter=$python ansible_become=false"
cat >"$work/inventory" <<INVENTORY
localhost $local
[reader_stations]
two-readers $local readerctl_simulate=feature,report-beside-keyboard
no-reader $local readerctl_simulate=feature readerctl_match=1189:8890
no-reader-fails $local readerctl_simulate=feature readerctl_match=1189:8890 readerctl_fail_without_reader=true
refused $local readerctl_simulate=feature,report readerctl_profile=$work/refused.json
partly $local readerctl_command=$work/partly-readerctl
missing $local readerctl_command=$work/no-such-readerctl
broken $local readerctl_command=/bin/false
no-profile $local readerctl_profile=$work/absent.json
keyed $local readerctl_simulate=report,report-beside-keyboard readerctl_profile=$work/keyed.json
bad-mode $local readerctl_mode=stations
bad-options $local readerctl_mode=station
[reader_stations:vars]
readerctl_command=$readerctl
INVENTORY
printf '{"format": "7H"}\n' >"$work/refused.json"
mkdir "$work/host_vars"
printf 'readerctl_station_options: --match "1189:8890"\n' >"$work/host_vars/bad-options.yml"
printf '{"format": "8H10D", "sector": 5, "key": "A1B2C3D4E5F6"}\n' >"$work/keyed.json"

# Three readers of which the second did not answer and the third refused: the
# document of a real run on simulated readers, with those two results made failures.
"$readerctl" set --all --simulate feature,report,report-beside-keyboard --format 8H10D --json 2>/dev/null |
    python3 -c '
import json, sys
document = json.load(sys.stdin)
for result, (word, message) in zip(document["results"][1:], [("no-answer", "did not answer the command"),
                                   ("refused", "refused the command (answered eight 0xAA bytes)")]):
    result.update(result=word, ok=False, message=message)
document.update(summary={"succeeded": 1, "failed": 2}, exitCode=1)
json.dump(document, sys.stdout)' >"$work/partly.json"
printf '#!/bin/sh\ncat %s\necho "readerctl: 1 succeeded, 2 failed" >&2\nexit 1\n' "$work/partly.json" >"$work/partly-readerctl"
chmod +x "$work/partly-readerctl"

# play NAME [ansible-playbook ARGUMENT...]: the example playbook on those hosts,
# without the package installed, readerctl under test (where the host names no
# other); its output in
# $work/NAME.out, the hosts' reports in $work/NAME/hosts.json.
play() {
    name=$1
    shift
    mkdir -p "$work/$name"
    ansible-playbook -i "$work/inventory" "$(dirname "$0")/site_test.yml" -e "report_dir=$work/$name" \
        -e '{"readerctl_install": false}' "$@" >"$work/$name.out" 2>&1 || true
}

# expect NAME HOST PYTHON-CONDITION WHAT: checks the condition on the run of HOST:
# `recap` (its counts of the play recap: ok, changed, failed, ...), `fatal` (the
# message it failed with), `run` (the task that ran readerctl), `err` (readerctl's
# messages), `outcome` (what the role recorded) and `results` (each reader's
# result word).
expect() {
    python3 - "$work/$1" "$2" "$3" <<'PYTHON' || fail "$1, $2: $4"
import json, re, sys
folder, host = sys.argv[1], sys.argv[2]
output = open(folder + ".out").read()
line = re.search(r"^" + re.escape(host) + r" +: (.*)$", output, re.M)
recap = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", line.group(1))} if line else {}
report = json.load(open(f"{folder}/hosts.json"))[host]
run, outcome = report.get("readerctl_run", {}), report.get("readerctl_outcome", {})
fatal = re.search(r"^fatal: \[" + re.escape(host) + r"\]: FAILED! => (\{.*\})$", output, re.M)
fatal = json.loads(fatal.group(1))["msg"] if fatal else ""
err = "\n".join(run.get("messages", []))
results = [r["result"] for r in outcome.get("readers", [])]
if not eval(sys.argv[3]):
    print(output)
    sys.exit(1)
PYTHON
}

play check --check --limit two-readers,keyed,localhost
expect check two-readers 'recap["failed"] == 0 and recap["changed"] == 1' "check mode: not one change, or failed"
expect check two-readers 'results == ["dry-run", "dry-run"] and err.count("nothing sent (dry run)") == 2' "check mode: no dry run"
expect check two-readers 'err.count("received nothing") == 2' "check mode: a simulated reader received something"
# The sector key: in no output and nothing recorded, the reports that hold it masked.
no_key='not re.search("a1 ?b2 ?c3 ?d4 ?e5 ?f6", output + json.dumps(report), re.I)'
expect check keyed "$no_key"' and [r["reports"] for r in outcome["readers"]] == 2 * [
    [{"type": "output-report", "bytes": "(hidden: holds the sector key)"}]]' "check mode: the sector key shown"

play real
expect real two-readers 'recap["failed"] == 0 and recap["changed"] == 1' "not one change, or failed"
expect real two-readers 'results == ["configured", "configured"]' "not configured"
expect real two-readers '[(r["serial"], r["port"], r["settings"]) for r in outcome["readers"]] == [
    ("sim1-serial", "sim1-port", {"format": "8H10D", "enter": False}),
    ("sim2-serial", "sim2-port", {"format": "8H10D", "enter": False})]' "the readers or the settings sent not recorded"
# The site's profile: format 8H10D (code 5), Enter off.
expect real two-readers '"sim2/config  output-report  00 01 05 01 00" in err and "sim1  feature-report  00 05 01 00" in err' \
    "the simulated readers did not receive the profile"
expect real no-reader 'recap["failed"] == 0 and recap["changed"] == 0 and outcome["exit_code"] == 3' "failed, or changed"
expect real no-reader 're.search(r"ok: \[no-reader\] => \{\s+.msg.: .No supported reader is attached", output)' "not reported"
expect real no-reader-fails 'recap["failed"] == 1 and "fatal: [no-reader-fails]: FAILED!" in output' "not failed"
expect real refused 'recap["failed"] == 1 and re.search(r"fatal: \[refused\]: FAILED!.*unknown format", output)' \
    "not failed with readerctl's message"
expect real refused 'err.count("received nothing") == 2' "a simulated reader received something"
expect real partly 'recap["changed"] == 1 and recap["failed"] == 1 and fatal == "readerctl ended with exit code 1 \
(at least one reader failed), 2 of 3 readers failed: serial sim2-serial, port sim2-port (sim2): no-answer, did not \
answer the command; serial sim3-serial, port sim3-port (sim3/config): refused, refused the command (answered eight \
0xAA bytes)"' "not changed for the reader configured, or the readers that failed not named"
expect real keyed "$no_key"' and err.count("output-report  (hidden: holds the sector key)") == 2' "the sector key shown"
expect real keyed 'outcome["readers"][0]["settings"] == {"format": "8H10D", "sector": 5, "key": "(hidden)"}' \
    "the settings sent not recorded with the key hidden"
expect real missing 'recap["failed"] == 1 and fatal.startswith("readerctl is missing on this host: ") and \
    fatal.endswith("/no-such-readerctl does not exist")' "a missing readerctl not told"
expect real broken 'recap["failed"] == 1 and fatal == "/bin/false could not run: it ended with exit code 1 without \
readerctl'"'"'s document"' "a broken readerctl not told"
expect real no-profile 'recap["failed"] == 1 and fatal.endswith(": there is no file " + folder.rsplit("/", 1)[0] + "/absent.json")' \
    "a missing profile not told"
expect real bad-mode 'recap["failed"] == 1 and fatal == "readerctl_mode is set or station, not stations"' "a wrong mode not told"
expect real bad-options 'recap["failed"] == 1 and fatal.startswith("readerctl_station_options is one line") and \
    not run' "station options with quotes not refused before anything ran"

[ "$failed" = 0 ] || exit 1
echo "the role configures simulated readers in check mode and for real, and reports or fails a host as asked"
