#!/usr/bin/env python3
"""Validates a results file of orv-gang --json against the project's schema.

Usage: check_schema.py SCHEMA RESULTS. The file is read as strict readers
read it: bytes that are no UTF-8 fail it. Exit 0 when it is valid; 1 with
the reasons otherwise.
"""
import json
import sys

import jsonschema


def main():
    schema_path, results_path = sys.argv[1], sys.argv[2]
    with open(schema_path, "rb") as f:
        schema = json.loads(f.read().decode("utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    with open(results_path, "rb") as f:
        try:
            results = json.loads(f.read().decode("utf-8", errors="strict"))
        except (UnicodeDecodeError, ValueError) as e:
            print(f"{results_path}: not strict JSON: {e}")
            return 1
    errors = list(jsonschema.Draft202012Validator(schema).iter_errors(results))
    for e in errors:
        print(f"{results_path}: {'/'.join(str(p) for p in e.absolute_path)}: {e.message}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
