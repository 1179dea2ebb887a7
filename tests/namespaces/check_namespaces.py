#!/usr/bin/env python3
"""Fails when a library archive defines one of our functions at global scope.

Arguments: ARCHIVE or ARCHIVE=UNIT,UNIT,... (source file names, e.g. jbig2_seg_write.cpp): every
strong function the archive (or only those units) defines must carry a namespace. A global C++
function shows under `nm -C` as a name with a parameter list and no `::` before it; C entry
points (extern "C") carry no parameter list and pass. Weak symbols are inline functions and
template instances of headers, which belong to the header's owner, and are not looked at.
"""
import re
import subprocess
import sys

LINE = re.compile(r"^[^:]*:(?P<unit>[^:]+)\.o:[0-9a-fA-F]*\s+(?P<kind>\w)\s+(?P<name>.*)$")


def unqualified(name):
    """The name before its parameter list, template arguments removed."""
    head = name[:name.index("(")]
    depth, plain = 0, []
    for c in head:
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif depth == 0:
            plain.append(c)
    return "".join(plain)


def global_functions(archive, units):
    listing = subprocess.run(["nm", "-C", "--defined-only", "-A", archive], check=True,
                             capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        m = LINE.match(line)
        if not m or m["kind"] != "T" or "(" not in m["name"]:
            continue
        if units is not None and m["unit"] not in units:
            continue
        if "::" not in unqualified(m["name"]):
            found.append(f"{m['unit']}: {m['name']}")
    return found


def main(args):
    if not args:
        print("usage: check_namespaces.py ARCHIVE[=UNIT,...] ...", file=sys.stderr)
        return 2
    failed = False
    for arg in args:
        archive, _, listed = arg.partition("=")
        units = set(listed.split(",")) if listed else None
        for entry in global_functions(archive, units):
            print(f"{archive}: global function {entry}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
