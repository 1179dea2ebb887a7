#!/usr/bin/env python3
"""Sums the job times of a build tree's .ninja_log: by kind of job (compile, precompiled
header, archive, link) and by target, the largest first, so that a tree's build cost can be
split into the libraries', the tests' and the fuzz programs' compiles and links.

Each output's last entry counts (a clean tree's log holds one per output). The times are the
jobs' wall times: on a loaded machine or with more jobs than cores they exceed CPU time.
Usage: scripts/ninja_times.py BUILD_DIR [number of targets to list, default 30]
"""
import collections
import re
import sys


def main():
    tree = sys.argv[1]
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    last = {}
    with open(f"{tree}/.ninja_log") as log:
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(fields) < 5:
                continue
            last[fields[3]] = (int(fields[1]) - int(fields[0])) / 1000.0
    by_kind = collections.Counter()
    by_target = collections.Counter()
    for output, seconds in last.items():
        if output.endswith((".pch", ".gch")):
            kind = "pch"
        elif output.endswith(".o"):
            kind = "compile"
        elif output.endswith(".a"):
            kind = "archive"
        else:
            kind = "link"
        match = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
        target = match.group(1) if match else output.rsplit("/", 1)[-1]
        by_kind[kind] += seconds
        by_target[(target, kind)] += seconds
    print(f"total {sum(by_kind.values()):.1f} s:",
          ", ".join(f"{kind} {seconds:.1f}" for kind, seconds in by_kind.most_common()))
    for (target, kind), seconds in by_target.most_common(top):
        print(f"{seconds:8.1f}  {kind:8} {target}")


if __name__ == "__main__":
    main()
