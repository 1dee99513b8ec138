#!/usr/bin/env python3
"""Validates readerctl's JSON output against its schema.

    validate.py SCHEMA [--lines] [FILE-OR-FOLDER...]

Each FILE (standard input when none is given; every .json and .jsonl file of a
FOLDER) holds one JSON document, or, when
its name ends in .jsonl or --lines is given, JSON Lines: one document a line, as
`readerctl watch --json` prints them. Every document must be valid against SCHEMA
(draft 2020-12), and there must be at least one. Says which document of which
file fails, and why; exits 1 then, 0 when every document is valid.
"""
import json
import os
import sys

import jsonschema


def documents(name, text, lines):
    """The documents of one output, each with where it is."""
    if not lines:
        yield name, json.loads(text)
        return
    for number, line in enumerate(text.split("\n"), 1):
        if line:
            yield "%s, line %d" % (name, number), json.loads(line)
        elif number != text.count("\n") + 1:
            raise ValueError("%s, line %d: an empty line" % (name, number))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    lines = "--lines" in argv[2:]
    names = []
    for name in (a for a in argv[2:] if a != "--lines"):
        if os.path.isdir(name):
            names += sorted(os.path.join(name, f) for f in os.listdir(name) if f.endswith((".json", ".jsonl")))
        else:
            names.append(name)
    outputs = []
    if names:
        for name in names:
            with open(name, encoding="utf-8") as output:
                outputs.append((name, output.read(), lines or name.endswith(".jsonl")))
    else:
        outputs.append(("standard input", sys.stdin.read(), lines))

    valid = invalid = 0
    for name, text, as_lines in outputs:
        try:
            found = list(documents(name, text, as_lines))
        except ValueError as error:  # json.JSONDecodeError is one
            print("%s: not JSON: %s" % (name, error), file=sys.stderr)
            invalid += 1
            continue
        for where, document in found:
            error = jsonschema.exceptions.best_match(validator.iter_errors(document))
            if error is None:
                valid += 1
                continue
            invalid += 1
            place = "/".join(str(p) for p in error.absolute_path) or "(the document)"
            print("%s: at %s: %s" % (where, place, error.message), file=sys.stderr)
    if valid + invalid == 0:
        print("no document to validate", file=sys.stderr)
        return 1
    print("%d documents valid, %d invalid" % (valid, invalid))
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
