#!/usr/bin/env python3
"""The validator passes readerctl's documents and fails wrong ones.

    validate_test.py SCHEMA
"""
import copy
import io
import json
import os
import sys
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import validate  # noqa: E402

SCHEMA = None

READER = {"path": "/dev/hidraw4", "vendorId": "134b", "productId": "0901", "kind": "report",
          "reportLengths": {"input": None, "output": None}, "access": "denied",
          "error": {"code": "access-denied", "message": "this user may not open it"}, "configurable": True,
          "keyboard": None, "serial": None, "port": "1-1.3",
          "interfaces": [{"path": "/dev/hidraw4", "keyboard": False, "reportLengths": None}]}
RESULT = {"path": "/dev/hidraw4", "kind": "report", "vendorId": "134b", "productId": "0901", "keyboard": None,
          "serial": None, "port": "1-1.3", "time": None, "result": "denied", "ok": False,
          "message": "may not be opened by this user (access denied)", "reports": [], "settings": None,
          "leftOut": [], "typed": None,
          "expected": None}
SET = {"schemaVersion": 1, "command": "set", "readers": [READER], "otherInterfaces": 1, "skipped": None,
       "results": [RESULT], "summary": {"succeeded": 0, "failed": 1}, "formats": [], "cards": [],
       "accessNotice": "install it", "profileWritten": None, "errors": [], "exitCode": 4}
USAGE = dict(SET, command=None, readers=[], otherInterfaces=None, results=[], summary=None, accessNotice=None,
             errors=["a command is required"], exitCode=2)
READER_LINE = dict(RESULT, schemaVersion=1, command="watch", line="reader", time="2026-12-16T20:00:00+00:00")
SUMMARY_LINE = {k: v for k, v in SET.items() if k != "results"}
SUMMARY_LINE.update(command="watch", line="summary")
HISTORY_LINE = {"schemaVersion": 1, "line": "history", "time": "2027-01-03T14:05:09+01:00", "command": "watch",
                "path": "/dev/hidraw3", "vendorId": "1189", "productId": "8890", "kind": "report",
                "keyboard": "/dev/hidraw2", "serial": "A5C01123", "port": "1-1.4", "settings": None, "leftOut": [],
                "result": "verified", "ok": True, "verified": True}


FEATURE_SETTINGS = {"format": "8H10D", "padding": True, "enter": False, "power-save": False}
REPORT_SETTINGS = {"format": "8H10D", "padding": True, "enter": False, "sector": 7, "block": 0, "key": "set",
                   "address": 0}

GONE = object()


def changed(document, *edits):
    """`document` with each edit (a path of keys and the new value, or GONE to take the key away) made."""
    document = copy.deepcopy(document)
    for path, value in edits:
        place = document
        for key in path[:-1]:
            place = place[key]
        if value is GONE:
            del place[path[-1]]
        else:
            place[path[-1]] = value
    return document


def validate_text(text, lines=False):
    """The exit status of the validator on `text`, given on standard input."""
    sys.stdin = io.StringIO(text)
    with redirect_stdout(io.StringIO()), redirect_stderr(io.StringIO()) as err:
        status = validate.main(["validate.py", SCHEMA] + (["--lines"] if lines else []))
    return status, err.getvalue()


class Validator(unittest.TestCase):
    def test_readerctls_documents_pass(self):
        for name, text, lines in [
            ("set", json.dumps(SET, indent=2), False),
            ("set, with the settings sent",
             json.dumps(changed(SET, (["results", 0, "settings"], REPORT_SETTINGS),
                                (["results", 0, "leftOut"], ["power-save"]))), False),
            ("usage error", json.dumps(USAGE), False),
            ("watch", "\n".join(json.dumps(d) for d in (READER_LINE, SUMMARY_LINE)) + "\n", True),
            ("history", "\n".join(json.dumps(d) for d in (HISTORY_LINE, dict(SUMMARY_LINE, command="history")))
             + "\n", True),
        ]:
            with self.subTest(name):
                self.assertEqual(validate_text(text, lines), (0, ""))

    def test_wrong_documents_fail(self):
        for name, document in [
            ("a platform's error number", changed(SET, (["readers", 0, "error"], 5))),
            ("no results", changed(SET, (["results"], GONE))),
            ("results null", changed(SET, (["results"], None))),
            ("no version", changed(SET, (["schemaVersion"], GONE))),
            ("another version", changed(SET, (["schemaVersion"], 2))),
            ("a key of no document", changed(SET, (["colour"], "red"))),
            ("a result word of none", changed(SET, (["results", 0, "result"], "done"))),
            ("a length that is no number", changed(SET, (["readers", 0, "reportLengths", "input"], "65"))),
            ("a watch line in a document", changed(READER_LINE, (["line"], GONE))),
            ("results in the watch's summary", changed(SUMMARY_LINE, (["results"], []))),
            ("a usage error without readers", changed(USAGE, (["readers"], GONE))),
            ("a sector key's digits among the settings sent",
             changed(SET, (["results", 0, "settings"], dict(REPORT_SETTINGS, key="a1a2a3a4a5a6")))),
            ("a sector setting sent to a feature reader",
             changed(SET, (["results", 0, "settings"], dict(FEATURE_SETTINGS, sector=7)))),
            ("a setting left out that every kind has", changed(SET, (["results", 0, "leftOut"], ["format"]))),
            ("a card's text in the history", changed(HISTORY_LINE, (["typed"], {"text": "0012345678", "enter": True}))),
            ("a history line of a dry run", changed(HISTORY_LINE, (["command"], "list"))),
            ("a history line without its verification", changed(HISTORY_LINE, (["verified"], GONE))),
            ("a typed card without its Enter", changed(SET, (["results", 0, "typed"], {"text": "0012345678"}))),
        ]:
            with self.subTest(name):
                status, err = validate_text(json.dumps(document))
                self.assertEqual(status, 1)
                self.assertIn("standard input: at ", err)

    def test_outputs_that_are_not_documents_fail(self):
        for name, text, lines in [
            ("nothing", "", False),
            ("not JSON", "{\"schemaVersion\": 1,", False),
            ("two documents a line", json.dumps(READER_LINE) + " " + json.dumps(SUMMARY_LINE) + "\n", True),
            ("an empty line", json.dumps(READER_LINE) + "\n\n" + json.dumps(SUMMARY_LINE) + "\n", True),
        ]:
            with self.subTest(name):
                self.assertEqual(validate_text(text, lines)[0], 1)


if __name__ == "__main__":
    SCHEMA = sys.argv.pop(1)
    unittest.main()
