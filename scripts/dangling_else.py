#!/usr/bin/env python3
"""Finds an `if` without `else` whose whole body is one GoogleTest assertion without braces.

Usage: dangling_else.py [paths...]   (paths default to every tracked .cpp and .h file)

GoogleTest's assertion macros (EXPECT_*, ASSERT_*) end in an `if ... else`, so
`if (x) EXPECT_EQ(a, b);` leaves an `else` that GCC reports as ambiguous (-Wdangling-else, an
error in the GCC build); an `if` that has an `else` of its own after the assertion is not
ambiguous, and FAIL, GTEST_SKIP and the like hold no `if`. clang does not see through the macro,
and the test command builds with clang only: this check stands in for GCC's warning there.
Comments, string and character literals are blanked first (lengths and line breaks kept), the
parentheses of each `if` are matched, the first word after them is the body's, and the body runs
to the first `;` outside parentheses. Prints file:line for each finding and exits 1 if any.
"""
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LITERAL_OR_COMMENT = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
IF_KEYWORD = re.compile(r"\bif\s*(?:constexpr\s*)?\(")
ASSERTION = re.compile(r"(?:EXPECT|ASSERT)_\w+")
WORD = re.compile(r"\w+")


def blank(match):
    return re.sub(r"[^\n]", " ", match.group(0))


def scan_to(text, start, stop):
    """Index of the first `stop` character at parenthesis depth 0 from start, or -1."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
        if depth == 0 and text[i] == stop:
            return i
    return -1


def next_word(text, at):
    return WORD.match(text, len(text) - len(text[at:].lstrip()))


def findings(text):
    code = LITERAL_OR_COMMENT.sub(blank, text)
    for match in IF_KEYWORD.finditer(code):
        end = scan_to(code, match.end() - 1, ")")
        body = next_word(code, end + 1) if end >= 0 else None
        if not body or not ASSERTION.fullmatch(body.group(0)):
            continue
        statement_end = scan_to(code, body.end(), ";")
        after = next_word(code, statement_end + 1) if statement_end >= 0 else None
        if not after or after.group(0) != "else":
            yield code.count("\n", 0, match.start()) + 1


def main(argv):
    paths = argv or subprocess.run(["git", "ls-files", "*.cpp", "*.h"], cwd=ROOT, check=True,
                                   capture_output=True, text=True).stdout.split()
    found = 0
    for path in paths:
        text = (ROOT / path).read_text(encoding="utf-8", errors="replace")
        for line in findings(text):
            print(f"{path}:{line}: an if whose body is one assertion macro needs braces "
                  "(GCC: -Wdangling-else)")
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
