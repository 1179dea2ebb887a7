#!/usr/bin/env python3
"""Finds the `if` statements that GCC reports as leaving an ambiguous `else` (-Wdangling-else).

Usage: dangling_else.py [paths...]   (paths default to every tracked .cpp and .h file)

GCC warns about an `if` without an `else` of its own whose body is an `if` with an `else`,
followed through the bodies of `for`, `while` and `switch` statements and through labels
(`case`, `default`, `name:`), but not into braces or a `do` body. GoogleTest's assertions
(EXPECT_*, ASSERT_*) end in an `if ... else`, so `if (x) EXPECT_EQ(a, b);`,
`if (x) for (...) EXPECT_TRUE(y);` and `if (x) if (y) ASSERT_TRUE(z);` are all reported (an error
in every build); EXPECT_FATAL_FAILURE and EXPECT_NONFATAL_FAILURE (a `do` loop), FAIL,
GTEST_SKIP and the like hold no `if`. clang does not see through the macro, and the test command
builds with clang only: this check stands in for GCC's warning there, and its test
(tests/dangling_else) holds it to GCC's verdicts on a table of forms.
The text is read as the compiler reads it: line splices (a backslash at the end of a line, also
with blanks after it) are joined first, then comments, string and character literals are blanked
(lengths and line breaks kept). Preprocessing directives are not statements: a directive line,
and every line of a conditional group's branch that is not taken, leaves the code (an `#if` in
an `if` body leaves the body to the statement after it). The branch taken is the first whose
condition is not a plain 0 or false (the check knows no macro's value: `#ifdef NAME` counts as
taken). The body of each `#define` that is taken is checked as code of its own, where GCC
reports a macro's ambiguous `else`. The code is cut into words and punctuation, and each `if`
is parsed as a statement the way the grammar nests them. Prints file:line for each finding
(lines of the file as written) and exits 1 if any.
"""
import bisect
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LITERAL_OR_COMMENT = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
TOKEN = re.compile(r"\w+|::|\S")
SPLICE = re.compile(r"\\[ \t]*\n")
DIRECTIVE = re.compile(r"[ \t]*#[ \t]*(\w*)(.*)")
FALSE_CONDITION = ("0", "false")
ASSERTION = re.compile(r"(?:GTEST_)?(?:EXPECT|ASSERT)_\w+")
NOT_IF_ELSE = re.compile(r"EXPECT_(?:NON)?FATAL_FAILURE\w*")
OPENING = {"(": ")", "[": "]", "{": "}"}
KEYWORDS = {"if", "else", "for", "while", "do", "switch", "case", "default", "try", "return",
            "public", "private", "protected"}


def blank(match):
    return re.sub(r"[^\n]", " ", match.group(0))


class Parser:
    """The tokens of one file and the statements that start at any of them."""

    def __init__(self, code):
        found = list(TOKEN.finditer(code))
        self.words = [m.group(0) for m in found] + [""]
        self.starts = [m.start() for m in found]
        self.partner = {}
        stack = []
        for i, word in enumerate(self.words):
            if word in OPENING:
                stack.append(i)
            elif stack and word == OPENING[self.words[stack[-1]]]:
                self.partner[stack.pop()] = i

    def after_group(self, i):
        """Index past the bracketed group opening at i (past the file if it never closes)."""
        return self.partner.get(i, len(self.words) - 1) + 1

    def to_semicolon(self, i):
        """Index past the `;` that ends a simple statement, skipping bracketed groups."""
        while self.words[i] not in (";", "", "}"):
            i = self.after_group(i) if self.words[i] in OPENING else i + 1
        return i + 1 if self.words[i] == ";" else i

    def statement(self, i):
        """(index past the statement at i, whether it ends in an `if` that has an `else`)."""
        word = self.words[i]
        if word == "if":
            end, has_else, _ = self.if_statement(i)
            return end, has_else
        if word in ("for", "while", "switch") and self.words[i + 1] == "(":
            return self.statement(self.after_group(i + 1))
        if word == "do":
            end, _ = self.statement(i + 1)
            return self.to_semicolon(end), False
        if word == "case":
            while self.words[i] not in (":", ""):
                i = self.after_group(i) if self.words[i] in OPENING else i + 1
            return self.statement(i + 1)
        if (word == "default" or (re.fullmatch(r"[A-Za-z_]\w*", word) and word not in KEYWORDS)) \
                and self.words[i + 1] == ":":
            return self.statement(i + 2)
        if word == "{":
            return self.after_group(i), False
        if word == "try":
            i = self.after_group(i + 1)
            while self.words[i] == "catch":
                i = self.after_group(self.after_group(i + 1))
            return i, False
        end = self.to_semicolon(i)
        assertion = ASSERTION.fullmatch(word) and not NOT_IF_ELSE.fullmatch(word)
        return end, bool(assertion and self.words[i + 1] == "(")

    def if_statement(self, i):
        """(index past the `if` at i, whether it has an `else`, whether its body ends in one)."""
        i += 1
        while self.words[i] in ("constexpr", "consteval", "!"):
            i += 1
        if self.words[i] == "(":
            i = self.after_group(i)
        end, body_has_else = self.statement(i)
        if self.words[end] != "else":
            return end, False, body_has_else
        end, _ = self.statement(end + 1)
        return end, True, body_has_else


def spliced(text):
    """The text with its line splices joined, and the offsets in it where a splice was cut."""
    pieces, cuts, length, last = [], [], 0, 0
    for m in SPLICE.finditer(text):
        pieces.append(text[last:m.start()])
        length += m.start() - last
        cuts.append(length)
        last = m.end()
    pieces.append(text[last:])
    return "".join(pieces), cuts


def preprocessed(code):
    """The code without its directive lines and the lines of the branches not taken (each
    blanked, lengths kept), and the (offset, text) of each directive line that defines a macro
    in a branch taken."""
    lines, defines, groups, offset = [], [], [], 0  # groups: [a branch was taken, this one is]
    for line in code.split("\n"):
        live = all(group[1] for group in groups)
        directive = DIRECTIVE.fullmatch(line)
        if directive is None:
            lines.append(line if live else " " * len(line))
            offset += len(line) + 1
            continue
        name, condition = directive.group(1), directive.group(2).strip()
        if name in ("if", "ifdef", "ifndef"):
            taken = name != "if" or condition not in FALSE_CONDITION
            groups.append([taken, taken])
        elif name == "elif" and groups:
            group = groups[-1]
            group[1] = not group[0] and condition not in FALSE_CONDITION
            group[0] = group[0] or group[1]
        elif name == "else" and groups:
            groups[-1] = [True, not groups[-1][0]]
        elif name == "endif" and groups:
            groups.pop()
        elif name == "define" and live:
            defines.append((offset, line))
        lines.append(" " * len(line))
        offset += len(line) + 1
    return "\n".join(lines), defines


def ambiguous_ifs(code):
    """Offsets of the `if` statements of the code that lack an `else` and whose body ends in
    an `if` with one."""
    parser = Parser(code)
    for i, word in enumerate(parser.words):
        if word == "if":
            _, has_else, body_has_else = parser.if_statement(i)
            if body_has_else and not has_else:
                yield parser.starts[i]


def findings(text):
    code, cuts = spliced(text)
    code, defines = preprocessed(LITERAL_OR_COMMENT.sub(blank, code))
    found = [start + offset for offset, piece in [(0, code)] + defines
             for start in ambiguous_ifs(piece)]
    for position in sorted(found):
        yield code.count("\n", 0, position) + 1 + bisect.bisect_right(cuts, position)


def main(argv):
    paths = argv or subprocess.run(["git", "ls-files", "*.cpp", "*.h"], cwd=ROOT, check=True,
                                   capture_output=True, text=True).stdout.split()
    found = 0
    for path in paths:
        text = (ROOT / path).read_text(encoding="utf-8", errors="replace")
        for line in findings(text):
            print(f"{path}:{line}: an if without else whose body ends in an if-else (here or "
                  "inside an assertion macro) needs braces (GCC: -Wdangling-else)")
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
