#!/usr/bin/env python3
"""Holds scripts/dangling_else.py to GCC's -Wdangling-else on a table of forms.

Usage: forms_test.py [GCC [GoogleTest include directories (each may be a CMake list)...]]

Each form is the body of a function of one C++ file, with GCC's verdict (whether GCC 12 reports
an ambiguous `else` in it with the real GoogleTest macros). The check must report exactly the
forms GCC reports. Given a GCC, the file is also compiled with it (-fsyntax-only -Wdangling-else)
and the lines GCC reports must be the table's and the check's, line for line, so the verdicts
stay GCC's. The check's command line must name each finding and fail on a file with one.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.dont_write_bytecode = True  # leave nothing in the source tree
sys.path.insert(0, str(ROOT / "scripts"))
import dangling_else  # noqa: E402  (the check under test, from the scripts directory)

# (form, GCC reports it). Names in scope: bool a, b, c, x; int n; std::vector<int> vs;
# positive(int) and failing() (one nonfatal failure).
FORMS = [
    ("if (a) EXPECT_TRUE(x);", True),
    ("if (a) ASSERT_EQ(n, 1) << \"n\";", True),
    ("if (a)\n  EXPECT_EQ(n,\n            1);", True),
    ("if (a) EXPECT_TRUE(x); else n = 0;", False),
    ("if (a) { EXPECT_TRUE(x); }", False),
    ("if constexpr (sizeof(int) == 4) EXPECT_TRUE(x);", True),
    ("if (int k = n; k > 0) EXPECT_GT(k, 0);", True),
    ("if (a) for (int i = 0; i < n; ++i) EXPECT_TRUE(x);", True),
    ("if (a) for (int v : vs) EXPECT_EQ(v, 1);", True),
    ("if (a) for (int i = 0; i < n; ++i) for (int j = 0; j < n; ++j) EXPECT_NE(i, j);", True),
    ("if (a) for (int i = 0; i < n; ++i) { EXPECT_TRUE(x); }", False),
    ("if (a) while (b) EXPECT_TRUE(b);", True),
    ("if (a) while (b) EXPECT_TRUE(b); else n = 0;", False),
    ("if (a) here: EXPECT_TRUE(x);", True),
    ("if (a)\nhere:\n  EXPECT_TRUE(x);\nelse\n  n = 0;", False),
    ("if (a) if (b) EXPECT_TRUE(x);", True),
    ("if (a) if (b) EXPECT_TRUE(x); else n = 0;", True),
    ("if (a) if (b) EXPECT_TRUE(x); else n = 0; else n = 1;", False),
    ("if (a) if (b) n = 0; else n = 1;", True),
    ("if (a) for (int i = 0; i < n; ++i) if (b) EXPECT_TRUE(x); else n = 0;", True),
    ("if (a) switch (n) case 1: EXPECT_TRUE(x);", True),
    ("if (a) switch (n) default: ASSERT_FALSE(x);", True),
    ("if (a) switch (n) { case 1: EXPECT_TRUE(x); }", False),
    ("switch (n) case 1: EXPECT_TRUE(x);", False),
    ("if (a) do EXPECT_TRUE(x); while (b);", False),
    ("if (a) do { EXPECT_TRUE(x); } while (b);", False),
    ("if (a) {\n  n = 0;\n} else if (b) {\n  n = 1;\n} else if (c)\n  EXPECT_TRUE(x);", True),
    ("if (a) { n = 0; } else if (b) EXPECT_TRUE(x); else n = 1;", False),
    ("if (a) { n = 0; } else EXPECT_TRUE(x);", False),
    ("if (a) { n = 0; } else if (b) for (int v : vs) EXPECT_EQ(v, n);", True),
    ("for (int i = 0; i < n; ++i) if (a) EXPECT_TRUE(x);", True),
    ("while (b) if (a) EXPECT_TRUE(x);", True),
    ("try { if (a) EXPECT_TRUE(x); } catch (...) {}", True),
    ("auto check = [&] { if (a) EXPECT_TRUE(x); };\ncheck();", True),
    ("auto check = [&] { EXPECT_TRUE(x); };\nif (a) check();", False),
    ("if (a) [&] { EXPECT_TRUE(x); }();", False),
    ("if (a) EXPECT_NEAR(1.0, 1.0, 0.1);", True),
    ("if (a) EXPECT_STREQ(\"a\", \"a\");", True),
    ("if (a) EXPECT_THROW(throw 1, int);", True),
    ("if (a) EXPECT_NO_THROW(n++);", True),
    ("if (a) ASSERT_NO_FATAL_FAILURE(n++);", True),
    ("if (a) EXPECT_PRED1(positive, n);", True),
    ("if (a) EXPECT_NONFATAL_FAILURE(failing(), \"\");", False),
    ("if (a) FAIL();", False),
    ("if (a) ADD_FAILURE() << \"x\";", False),
    ("if (a) GTEST_SKIP() << \"x\";", False),
    ("if (a) SUCCEED();", False),
    ("if (a) n = 0; // EXPECT_TRUE(x);", False),
    ("if (a) puts(\"EXPECT_TRUE(x);\");", False),
    ("if (a) /* EXPECT_TRUE(x); */ n = 0;", False),
    ("#if 1\n  EXPECT_TRUE(x);\n#endif", False),
    ("if (a)\n#if 1\n  EXPECT_TRUE(x);\n#endif", True),
    ("if (a)\n#if 1\n  EXPECT_TRUE(x);\n#endif\nelse\n  n = 0;", False),
    ("if (a)\n#if 1\n  EXPECT_TRUE(x);\n#else\n  n = 0;\n#endif", True),
    ("if (a)\n#if 0\n  EXPECT_TRUE(x);\n#else\n  n = 0;\n#endif", False),
    ("if (a)\n#if 0\n  n = 1;\n#elif 1\n  EXPECT_TRUE(x);\n#else\n  n = 2;\n#endif", True),
    ("if (a)\n#pragma GCC diagnostic push\n  EXPECT_TRUE(x);\n#pragma GCC diagnostic pop", True),
    ("if (a)\n#define NORV_FORM_NAME 1\n  EXPECT_TRUE(x);\n#undef NORV_FORM_NAME", True),
    ("#define CHECK_IF(p, q) \\\n  if (p) EXPECT_TRUE(q)\nCHECK_IF(a, x);\n#undef CHECK_IF", True),
    ("#define CHECK_IF(p, q) \\\n  if (p) {             \\\n    EXPECT_TRUE(q);    \\\n  }\n"
     "CHECK_IF(a, x);\n#undef CHECK_IF", False),
    ("if (a)\n  EXPECT_TRUE(x); \\\nelse\n  n = 0;", False),
    ("if (a)\n  EXPECT_TRUE(x); \\  \nelse\n  n = 0;", False),
    ("if (a) EXPECT_TRUE(x); // a comment \\\nelse n = 0;", True),
]

HEADER = """#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <cstdio>
#include <vector>
namespace {
bool positive(int v) { return v > 0; }
void failing() { ADD_FAILURE(); }
}  // namespace
"""
GCC_REPORT = re.compile(r"^[^:\n]*:(\d+):\d+: warning: .*\[-Wdangling-else\]$", re.M)


def source():
    """The forms as one C++ file, and the lines each form spans."""
    lines = HEADER.splitlines()
    spans = []
    for k, (form, _) in enumerate(FORMS):
        lines.append(f"void form{k}(bool a, bool b, bool c, bool x, int n, std::vector<int> vs) {{")
        lines.append("  (void)a, (void)b, (void)c, (void)x, (void)n, (void)vs, (void)positive;")
        first = len(lines) + 1
        lines.extend("  " + line for line in form.splitlines())
        spans.append(range(first, len(lines) + 1))
        lines.append("}")
    return "\n".join(lines) + "\n", spans


def main(argv):
    text, spans = source()
    failures = []
    reported = set(dangling_else.findings(text))
    for (form, gcc_reports), span in zip(FORMS, spans):
        if bool(reported & set(span)) != gcc_reports:
            failures.append(f"the check {'misses' if gcc_reports else 'wrongly reports'}: {form!r}")
    with tempfile.TemporaryDirectory() as scratch:
        path = pathlib.Path(scratch, "forms.cpp")
        path.write_text(text)
        run = subprocess.run([sys.executable, ROOT / "scripts/dangling_else.py", path],
                             capture_output=True, text=True)
        named = {int(line.split(":")[1]) for line in run.stdout.splitlines()}
        if run.returncode != (1 if reported else 0) or named != reported:
            failures.append(f"the command line answered {run.returncode}: {run.stdout}")
        if argv:
            includes = [f"-I{d}" for arg in argv[1:] for d in arg.split(";") if d]
            gcc = subprocess.run([argv[0], "-std=c++20", "-fsyntax-only", "-Wdangling-else"] +
                                 includes + [str(path)], capture_output=True, text=True)
            if gcc.returncode != 0:
                failures.append(f"GCC did not compile the forms:\n{gcc.stderr}")
            by_gcc = {int(line) for line in GCC_REPORT.findall(gcc.stderr)}
            for (form, gcc_reports), span in zip(FORMS, spans):
                if bool(by_gcc & set(span)) != gcc_reports:
                    failures.append(f"GCC {'does not report' if gcc_reports else 'reports'}: "
                                    f"{form!r}")
            if by_gcc != reported:
                failures.append(f"GCC reports lines {sorted(by_gcc)}, the check {sorted(reported)}")
    for failure in failures:
        print(failure)
    print(f"{len(FORMS)} forms, {len(failures)} failures" + ("" if argv else " (no GCC given)"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
