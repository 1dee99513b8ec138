#!/usr/bin/python3
# Runs `readerctl set` on the host and turns its JSON document into the role's
# per-reader results, with the sector key kept out of everything it returns.

DOCUMENTATION = r"""
module: readerctl_set
short_description: Configures the card readers of a host from a profile with readerctl
description:
  - Runs C(readerctl set --profile FILE --json) on the host (with C(--dry-run) in check mode) and
    returns a result per reader, its serial number, port, result word, message and the settings sent.
  - The sector key of the profile is in no value returned: the profile's C(key) is shown as
    C((hidden)), and a run of report bytes that holds the key is replaced by C((hidden: holds the sector key)).
  - Changed when at least one reader took the configuration (or, in check mode, would take it).
    A reader that failed does not fail the task: C(failure) tells why, for the play to fail on.
options:
  command:
    description: The readerctl program, a name on the PATH or a path.
    type: str
    default: readerctl
  profile:
    description: The profile, a file on the host.
    type: path
    required: true
  match:
    description: C(VVVV:PPPP), the readers of one model; empty, every supported reader.
    type: str
    default: ""
  simulate:
    description: Simulated readers of these kinds in place of those attached (readerctl --simulate).
    type: str
    default: ""
"""

import json
import os
import re
import signal

from ansible.module_utils.basic import AnsibleModule

HIDDEN = "(hidden)"
HIDDEN_BYTES = "(hidden: holds the sector key)"

# What readerctl's exit codes mean, for a failure's message.
EXIT_MEANINGS = {
    1: "at least one reader failed",
    2: "a usage error or an invalid setting, nothing was sent",
    4: "the readers attached may not be opened",
    5: "the readers could not be listed, or an unexpected error",
    130: "interrupted",
}

HEX_RUN = re.compile(r"[0-9A-Fa-f]{2}(?: [0-9A-Fa-f]{2})*")


class KeyMask:
    """Hides the sector keys a profile's text holds, in any text."""

    def __init__(self, profile_text):
        # Every value given to "key", even a repeated or invalid one: readerctl may
        # quote a value it refuses.
        self.keys = sorted({k for k in re.findall(r'"key"\s*:\s*"([^"]*)"', profile_text) if k}, key=len,
                           reverse=True)

    def text(self, value):
        if not isinstance(value, str) or not self.keys:
            return value
        for key in self.keys:
            digits = re.sub(r"\s", "", key)
            if len(digits) % 2 == 0 and re.fullmatch(r"[0-9A-Fa-f]+", digits):
                spaced = " ".join(digits[i:i + 2] for i in range(0, len(digits), 2)).lower()
                value = HEX_RUN.sub(lambda m: HIDDEN_BYTES if spaced in m.group(0).lower() else m.group(0), value)
            value = re.sub(re.escape(key), HIDDEN, value, flags=re.IGNORECASE)
        return value


def reader_label(result):
    serial = result.get("serial") or "no serial number"
    port = result.get("port") or "no port"
    return "serial %s, port %s (%s)" % (serial, port, result.get("path", "?"))


def settings_sent(profile):
    if not isinstance(profile, dict):
        return None
    return {name: (HIDDEN if name == "key" else value) for name, value in profile.items()}


def diff_text(record):
    lines = ["settings:"]
    lines += ["  %s: %s" % (name, json.dumps(value)) for name, value in (record["settings"] or {}).items()]
    if record["reports"]:
        lines.append("reports:")
        lines += ["  %s  %s" % (r["type"], r["bytes"]) for r in record["reports"]]
    return "\n".join(lines) + "\n"


def main():
    module = AnsibleModule(
        argument_spec=dict(
            command=dict(type="str", default="readerctl"),
            profile=dict(type="path", required=True),
            match=dict(type="str", default=""),
            simulate=dict(type="str", default=""),
        ),
        supports_check_mode=True,
    )
    command, profile_path = module.params["command"], module.params["profile"]

    try:
        with open(profile_path, encoding="utf-8", errors="replace") as f:
            profile_text = f.read()
    except OSError as e:
        module.fail_json(msg="The profile %s cannot be read on the host: %s" % (profile_path, e.strerror))
    mask = KeyMask(profile_text)
    try:
        profile = json.loads(profile_text)
    except ValueError:
        profile = None  # readerctl tells what is wrong with it

    program = command if "/" in command else module.get_bin_path(command)
    if program is None:
        module.fail_json(msg="readerctl is missing on this host: no program %s on the PATH "
                         "(install the package, or name the program in readerctl_command)" % command)
    if not os.path.isfile(program):
        module.fail_json(msg="readerctl is missing on this host: %s does not exist" % program)

    argv = [program, "set"] + (["--match", module.params["match"]] if module.params["match"] else ["--all"])
    argv += ["--profile", profile_path, "--json"]
    argv += ["--dry-run"] if module.check_mode else []
    argv += ["--simulate", module.params["simulate"]] if module.params["simulate"] else []
    try:
        rc, stdout, stderr = module.run_command(argv, handle_exceptions=False)
    except OSError as e:
        module.fail_json(msg="%s could not be started: %s" % (program, e.strerror))
    messages = [mask.text(line) for line in stderr.splitlines()]

    try:
        document = json.loads(stdout)
    except ValueError:
        document = None
    if not isinstance(document, dict) or not isinstance(document.get("results"), list):
        ended = ("was ended by signal %s" % signal.Signals(-rc).name if rc < 0 and -rc in signal.valid_signals()
                 else "ended with exit code %d" % rc)
        told = "; ".join(line for line in messages if line.strip())[-600:]
        module.fail_json(msg="%s could not run: it %s without readerctl's document%s"
                         % (program, ended, (": " + told) if told else ""), rc=rc, messages=messages)

    sent = settings_sent(profile)
    readers = []
    for result in document["results"]:
        record = {
            "label": reader_label(result),
            "path": result.get("path"),
            "kind": result.get("kind"),
            "vendorId": result.get("vendorId"),
            "productId": result.get("productId"),
            "serial": result.get("serial"),
            "port": result.get("port"),
            "result": result.get("result"),
            "ok": bool(result.get("ok")),
            "message": mask.text(result.get("message", "")),
            "settings": sent if result.get("ok") else None,
            "reports": [{"type": r.get("type"), "bytes": mask.text(r.get("bytes", ""))}
                        for r in result.get("reports") or []],
        }
        readers.append(record)
    errors = [mask.text(e) for e in document.get("errors") or []]
    exit_code = document.get("exitCode", rc)
    taken = [r for r in readers if r["ok"]]
    failed = [r for r in readers if not r["ok"]]

    failure = None
    if exit_code not in (0, 3):
        failure = "readerctl ended with exit code %d (%s)" % (exit_code, EXIT_MEANINGS.get(exit_code, "unexpected"))
        if readers:
            failure += ", %d of %d readers failed" % (len(failed), len(readers))
        failure += ": " + "; ".join(["%s: %s, %s" % (r["label"], r["result"], r["message"]) for r in failed] + errors)

    module.exit_json(
        changed=bool(taken),
        exit_code=exit_code,
        readers=readers,
        taken=len(taken),
        errors=errors,
        failure=failure,
        messages=messages,
        # Readers do not tell their configuration: there is no "before".
        diff=[{"before_header": "%s, not known" % r["label"],
               "after_header": "%s, %s" % (r["label"], "would be sent" if module.check_mode else "sent"),
               "before": "", "after": diff_text(r)} for r in taken],
    )


if __name__ == "__main__":
    main()
