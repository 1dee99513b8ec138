#!/usr/bin/env python3
"""Judges what the guest of scripts/test-station.sh kept of the station service's
run, and prints the journal's lines, the history and the exposure figure.

Usage: judge.py OUT-FOLDER"""
import json
import re
import sys
from pathlib import Path

out = Path(sys.argv[1])
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def text(name):
    path = out / name
    return path.read_text(errors="replace") if path.exists() else ""


def records(name):
    """The JSON Lines of a file; a line that is no JSON is kept as its text."""
    def parsed(line):
        try:
            return json.loads(line)
        except ValueError:
            return line
    return [parsed(line) for line in text(name).splitlines() if line.strip()]


def message(record):
    value = record.get("MESSAGE", "")
    return bytes(value).decode(errors="replace") if isinstance(value, list) else value


def serials(value):
    """Every serial number that a history line names, wherever it keeps it."""
    if isinstance(value, dict):
        found = [value["serial"]] if isinstance(value.get("serial"), str) else []
        return found + [s for v in value.values() for s in serials(v)]
    if isinstance(value, list):
        return [s for v in value for s in serials(v)]
    return []


def reports(name, kind):
    return [line.split(" ", 1)[1] for line in text(name).splitlines() if line.startswith(kind + " ")]


# The factory-fresh readers get the profile's bytes, each the settings its kind has:
# format 8H10D (code 5), padding on (factory), Enter off, and power saving on for the
# feature reader; sector 7, key a1a2a3a4a5a6, block and address 0 for the report reader.
COMMAND = "00 55 11 06 05 00 00 00 00"
FEATURE = "00 05 01 00 01 00 00 00 00"
OUTPUT = "00 01 05 01 00 00 07 a1 a2 a3 a4 a5 a6 00 00 00 00 00"

print("== Without a profile")
check(text("enabled").strip() == "enabled", "the package enables the service")
check(text("start-without-profile").strip() == "0", "systemctl start without a profile does not fail")
check("ActiveState=inactive" in text("without-profile") and "ConditionResult=no" in text("without-profile"),
      "without a profile the service is not started: " + " ".join(text("without-profile").split()))
check("ConditionPathExists=/etc/readerctl/site.json was not met" in text("status-without-profile"),
      "systemctl status says why")

print("== A wrong profile")
check(text("start-wrong-profile").strip() not in ("", "0"), "systemctl start fails")
check("ActiveState=failed" in text("wrong-profile"), "the service is failed: " + " ".join(text("wrong-profile").split()))
wrong = [r for r in records("journal-wrong.json") if isinstance(r, dict) and r.get("SYSLOG_IDENTIFIER") == "readerctl"]
errors = [message(r) for r in wrong if r.get("PRIORITY") == "3"]
for line in errors:
    print("      journal (err): " + line)
check(any("sector" in line and "site.json" in line for line in errors), "the journal holds the profile's error as an error")
check(reports("wrong.log", "set-feature") == [] and reports("wrong.log", "get-feature") == [],
      "the reader attached meanwhile was sent nothing")

print("== A profile")
check(text("start-profile").strip() == "0", "systemctl start succeeds")
check(reports("attached-first.log", "set-feature") == [COMMAND, FEATURE],
      "the feature reader attached before the start got the command and " + FEATURE)
pair = reports("pair-first.log", "output")
check(len(pair) == 1 and pair[0].startswith(OUTPUT), "the report reader of two interfaces got one report: " + OUTPUT + " ...")
check(not any(line.startswith("keyboard set-feature") or line.startswith("keyboard output 00 01")
              for line in text("pair-first.log").splitlines()), "its keyboard got no configuration")
check(reports("refusing-first.log", "set-feature") == [COMMAND], "the refusing reader got the command, and no payload")

lines = [r for r in records("journal.json") if isinstance(r, dict) and r.get("SYSLOG_IDENTIFIER") == "readerctl"]
print("      the journal's lines of the service (priority, message):")
for record in lines:
    print("        <%s> %s" % (record.get("PRIORITY"), message(record)))
expected = {"STATION-A": ("6", "configured"), "STATION-P": ("6", "configured"), "STATION-R": ("4", "refused")}
for serial, (priority, word) in expected.items():
    found = [r for r in lines if "serial " + serial in message(r)]
    check(len(found) == 1 and found[0].get("PRIORITY") == priority and word in message(found[0]),
          "one journal line for %s, priority %s, '%s'" % (serial, priority, word))
check(lines and all(r.get("_UID", "0") != "0" for r in lines), "the service's lines come from a user other than root")

process = dict(line.split(":", 1) for line in text("process").splitlines() if ":" in line)
uids = process.get("Uid", "0").split()
group = text("group").strip().split(":")
print("      the process: " + "; ".join("%s %s" % (k, " ".join(v.split())) for k, v in process.items()))
check(uids and all(uid != "0" for uid in uids), "the process runs without root's uid")
check(process.get("Gid", "0").split()[0] != "0", "nor root's group")
check(len(group) > 2 and group[2] in process.get("Groups", "").split(), "it is in the group readerctl")
nodes = [line.split() for line in text("nodes").splitlines()]
check(nodes and all(node[1:] == ["readerctl", "660"] for node in nodes if node),
      "the readers' nodes are the group readerctl's: " + "; ".join(" ".join(n) for n in nodes))

history = records("history-file.jsonl")
print("      the history file:")
for line in history:
    print("        " + json.dumps(line))
for serial in expected:
    check(sum(serial in serials(line) for line in history) == 1, "one history line for " + serial)
printed = records("history.jsonl")
check(history and printed[:-1] == history and isinstance(printed[-1], dict) and printed[-1].get("line") == "summary" and printed[-1].get("exitCode") == 0,
      "readerctl history --json prints the history's lines, then its summary")
check(all(serial in text("history.txt") for serial in expected), "readerctl history names each reader")
print("      readerctl history:")
for line in text("history.txt").splitlines():
    print("        " + line)
check("a1a2a3a4a5a6" not in text("history-file.jsonl") + text("journal.json"), "the key's digits are in neither")

print("== Options in station.conf")
check(text("restart-matched").strip() == "0" and "--match 1189:8890" in text("matched-command"),
      "the restarted service runs " + text("matched-command").strip())
matched = [message(r) for r in records("journal-matched.json")
           if isinstance(r, dict) and r.get("SYSLOG_IDENTIFIER") == "readerctl" and "  serial STATION-" in message(r)]
for line in matched:
    print("      journal: " + line)
check(sorted(re.findall(r"serial (STATION-\w+)", " ".join(matched))) == ["STATION-M", "STATION-P"],
      "the report readers alone are configured, the one attached at the restart and the one plugged in after it")
check(reports("unmatched.log", "set-feature") == [] and reports("attached.log", "set-feature") == [COMMAND, FEATURE],
      "the feature readers, attached or plugged in after it, were sent nothing more")
check(reports("pair.log", "output")[1:] == reports("pair-first.log", "output"),
      "the report reader attached at the restart got the same report again")

exposure = re.search(r"Overall exposure level for readerctl-station\.service: ([0-9.]+) (\w+)", text("security.txt"))
print("      systemd-analyze security: " + (exposure.group(0) if exposure else text("security.txt")[-300:]))
check(exposure is not None and exposure.group(2) in ("OK", "SAFE"), "the exposure is OK or better")
check(text("stop").strip() == "0", "systemctl stop stops it")

print("== The role's station mode")
role = "role/"


def state(name):
    return dict(line.split("=", 1) for line in text(role + name + ".state").splitlines() if "=" in line)


def recap(name):
    found = re.findall(r"^station-guest\s+:\s+(ok=.*)$", text(role + name + ".out"), re.M)
    print("      %-8s exit %s, %s" % (name, text(role + name + ".rc").strip(), " ".join(found[-1].split()) if found else "no recap"))
    return dict(re.findall(r"(\w+)=(\d+)", found[-1])) if found else {}


runs = {name: recap(name) for name in ("check", "run", "rerun", "changed-check", "changed", "refused")}
check(text(role + "check.rc").strip() == "0" and int(runs["check"].get("changed", 0)) > 0,
      "check mode on the fresh host succeeds and tells changes")
check("readerctl would be installed from readerctl_" in text(role + "check.out")
      and "the site profile would be put at /etc/readerctl/site.json" in text(role + "check.out"),
      "it tells the package and the profile it would put")
check(text(role + "check.package").strip() != "installed" and text(role + "check.etc").strip().endswith("No such file or directory"),
      "and installs nothing, puts no profile: " + text(role + "check.package").strip())
check(text(role + "run.rc").strip() == "0" and state("run").get("ActiveState") == "active",
      "the run leaves the service active")
check(text(role + "run.profile").split() == ["root", "readerctl", "640", "same"],
      "the profile is the site's, root's, readable by the group readerctl alone: " + " ".join(text(role + "run.profile").split()))
check(reports("role-first-first.log", "set-feature") == [COMMAND, FEATURE], "a reader plugged in then gets the profile's settings")
for name, serial in (("role-first", "STATION-R1"), ("role-second", "STATION-R2")):
    named = [line for line in text(role + name + ".journal").splitlines() if line.endswith("  serial " + serial)]
    print("      journal: " + (named[0] if named else text(role + name + ".journal")))
    check(len(named) == 1 and "  configured  " in named[0], "one journal line for " + serial + ", configured")
check(text(role + "rerun.rc").strip() == "0" and runs["rerun"].get("changed") == "0"
      and state("rerun").get("InvocationID") == state("run").get("InvocationID"),
      "the rerun changes nothing and does not restart the service")
changed_check = text(role + "changed-check.out")
check(text(role + "changed-check.rc").strip() == "0"
      and re.search(r"^TASK \[readerctl : Put the site profile at /etc/readerctl/site.json\](?:(?!^TASK ).)*^changed: ",
                    changed_check, re.M | re.S)
      and "RUNNING HANDLER [readerctl : Restart the station service]" in changed_check
      and text(role + "changed-check.profile").strip() != ""
      and state("changed-check").get("InvocationID") == state("rerun").get("InvocationID"),
      "check mode with a changed profile tells the profile and the restart, and changes neither")
check(text(role + "changed.rc").strip() == "0" and "RUNNING HANDLER [readerctl : Restart the station service]" in text(role + "changed.out")
      and state("changed").get("ActiveState") == "active"
      and state("changed").get("InvocationID") not in ("", state("rerun").get("InvocationID")),
      "a changed profile restarts the service through the handler")
check(text(role + "changed.conf").strip() == 'READERCTL_OPTIONS="--match 1d57:ac08"' and "--match 1d57:ac08" in text(role + "changed.command"),
      "the options go to station.conf and the service runs " + text(role + "changed.command").strip())
check(reports("role-second-first.log", "set-feature") == [COMMAND, "00 05 01 01 01 00 00 00 00"],
      "the next reader gets the new settings (Enter on)")
refused = text(role + "refused.out")
reason = re.search(r'"msg": "(readerctl-station\.service is .*?)"', refused)
print("      the refused profile's failure: " + (reason.group(1)[:600] if reason else "none"))
check(text(role + "refused.rc").strip() not in ("", "0") and reason is not None and "sector" in reason.group(1),
      "a profile the service refuses fails the host, with the journal's lines")
key = text(role + "key").strip().lower()
spaced = " ".join(key[i:i + 2] for i in range(0, len(key), 2))
outputs = "".join(text(role + name + ".out") for name in runs).lower()
check(len(key) == 12 and len(outputs) > 0 and key not in outputs and spaced not in outputs,
      "the sector key is in none of the playbook's output at -vvv")
check(text(role + "journal-key").strip() == "0", "nor in the host's journal")

print("%d checks failed" % len(failures) if failures else "every check passed")
sys.exit(1 if failures else 0)
