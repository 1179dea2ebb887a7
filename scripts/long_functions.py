#!/usr/bin/env python3
"""Lists the functions of the library code that run over a number of lines (100 by default).

Usage: long_functions.py [--limit N] [--tests] [paths...]   (paths default to src/)

Universal Ctags gives every C/C++ function definition with its first and last line; a function's
length is last - first + 1, its signature and closing brace included. Lambdas (ctags names them
__anon...) count as part of the function around them, not on their own. Files under a tests/
folder and the test kit (src/testkit) are left out unless --tests is given. Prints one line per
long function, longest first, then the count; the exit status is 0 either way, so the figure can
be re-measured at any time. Needs the `ctags` program (Universal Ctags, with --fields=+e).
"""
import json
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def parse_arguments(argv):
    limit, with_tests, paths = 100, False, []
    it = iter(argv)
    for arg in it:
        if arg == "--limit":
            limit = int(next(it))
        elif arg == "--tests":
            with_tests = True
        else:
            paths.append(arg)
    return limit, with_tests, paths or ["src"]


def is_test_file(path):
    parts = pathlib.PurePath(path).parts
    return "tests" in parts or "testkit" in parts


def function_tags(paths):
    command = ["ctags", "--output-format=json", "--fields=+ne", "--languages=C,C++",
               "--kinds-C=f", "--kinds-C++=f", "-R", "-o", "-", *paths]
    output = subprocess.run(command, cwd=ROOT, check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        tag = json.loads(line)
        if tag.get("_type") == "tag" and "end" in tag and not tag["name"].startswith("__anon"):
            yield tag


def main(argv):
    limit, with_tests, paths = parse_arguments(argv)
    long_ones = []
    for tag in function_tags(paths):
        if not with_tests and is_test_file(tag["path"]):
            continue
        length = tag["end"] - tag["line"] + 1
        if length > limit:
            long_ones.append((length, tag["name"], tag["path"], tag["line"]))
    for length, name, path, line in sorted(long_ones, key=lambda t: (-t[0], t[2], t[3])):
        print(f"{length:5d}  {name}  {path}:{line}")
    print(f"{len(long_ones)} functions over {limit} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
