#!/usr/bin/env python3
"""Prints the test methods of a unittest file, one Class.method a line, in the
order the file has them, as `python3 FILE Class.method` runs one of them.

    list_tests.py FILE

The file is read, not imported: listing runs none of its code. A class is a
test case when one of its bases is named TestCase or ends in .TestCase; its
methods whose names begin with "test" are its tests, as unittest's loader
takes them. Exits 1 when the file has no test at all."""
import ast
import sys


def test_names(source):
    names = []
    for node in ast.parse(source).body:
        if not isinstance(node, ast.ClassDef):
            continue
        if not any(ast.unparse(base).split(".")[-1] == "TestCase" for base in node.bases):
            continue
        for item in node.body:
            if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)) and item.name.startswith("test"):
                names.append(f"{node.name}.{item.name}")
    return names


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: list_tests.py FILE")
    with open(argv[1], encoding="utf-8") as f:
        names = test_names(f.read())
    if not names:
        sys.exit(f"list_tests.py: {argv[1]} has no test method")
    for name in names:
        print(name)


if __name__ == "__main__":
    main(sys.argv)
