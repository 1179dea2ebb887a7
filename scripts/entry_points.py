#!/usr/bin/env python3
"""Lists the library functions that nothing calls (dead) and those only tests call (test-only).

Usage: entry_points.py [--build DIR] [--list]   (DIR defaults to build/asan, built whole)

Works on a built tree, whose objects keep one section per function. The functions checked are
the global functions (nm type T) defined in the library archives under DIR/src (the test kit
left out) and not declared in the public headers of include/ (those are the module's C API,
called from outside). A function counts as called by the product when an object of a product
target (a library, the module, the viewer, the programs) refers to it by a relocation from
outside its own section (recursion does not count), or, as a fallback for calls the compiler
inlined, when its name is written in the product's .cpp and .c files (not under tests/;
using-declarations aside) on more lines than the first line of its definition, or in its
headers on more lines than one declaration. Otherwise it counts as
test-only when an object of a test program, the test kit, a fuzz target or a benchmark refers to
it, else as dead. The textual fallback errs on the side of "called": a name shared by several
functions hides each of them.

Prints the two counts; --list also prints each function (demangled) with its archive.
"""
import concurrent.futures
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TEST_TARGET = re.compile(r"^(test_|fuzz_|bench_|norv_testkit|norv_test_reference)")
RELOCATIONS_FOR = re.compile(r"^RELOCATION RECORDS FOR \[(.*)\]:$")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
CODE_AND_DATA = (".rela.text", ".rela.data", ".rela.rodata", ".text", ".data", ".rodata")


def parse_arguments(argv):
    build, listing = ROOT / "build" / "asan", False
    it = iter(argv)
    for arg in it:
        if arg == "--build":
            build = pathlib.Path(next(it)).resolve()
        elif arg == "--list":
            listing = True
        else:
            raise SystemExit(__doc__)
    return build, listing


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def target_of(obj):
    """The CMake target an object file belongs to (the name of its <target>.dir folder)."""
    for part in obj.parts:
        if part.endswith(".dir"):
            return part[: -len(".dir")]
    return ""


def references(obj):
    """(target symbol, section it is referred from) for every relocation of an object."""
    found = []
    section = ""
    for line in run("objdump", "-r", str(obj)).splitlines():
        header = RELOCATIONS_FOR.match(line)
        if header:
            section = header.group(1)
            continue
        if not section.startswith(CODE_AND_DATA):
            continue  # debug info, unwind tables, coverage tables: not calls
        fields = line.split()
        if len(fields) == 3 and fields[1].startswith("R_") and re.fullmatch(r"[0-9a-f]+",
                                                                            fields[0]):
            symbol = re.split(r"[+-]0x", fields[2])[0]
            found.append((symbol, section))
    return found


def library_functions(build):
    """Mangled name -> archive for the global functions the library archives define."""
    functions = {}
    for archive in sorted((build / "src").rglob("*.a")):
        if TEST_TARGET.match(archive.stem.removeprefix("lib")):
            continue
        for line in run("nm", "--defined-only", str(archive)).splitlines():
            fields = line.split()
            if len(fields) == 3 and fields[1] == "T":
                functions.setdefault(fields[2], archive.name)
    return functions


def public_names():
    names = set()
    for header in (ROOT / "include").rglob("*.h"):
        names.update(IDENTIFIER.findall(header.read_text(errors="replace")))
    return names


def plain_name(demangled):
    """The unqualified function name of a demangled symbol: `ns::f(int)` -> `f`."""
    head = demangled.split("(")[0]
    return re.split(r"::", head)[-1].split("<")[0].strip()


def product_source_counts(suffixes):
    """Identifier -> number of lines of the product's files with these suffixes it is written on."""
    counts = {}
    for path in (ROOT / "src").rglob("*"):
        if path.suffix not in suffixes or "tests" in path.parts or "testkit" in path.parts:
            continue
        for line in path.read_text(errors="replace").splitlines():
            if line.lstrip().startswith(("//", "using ")):
                continue
            for name in set(IDENTIFIER.findall(line)):
                counts[name] = counts.get(name, 0) + 1
    return counts


def main(argv):
    build, listing = parse_arguments(argv)
    objects = sorted(build.rglob("*.o"))
    if not objects:
        raise SystemExit(f"no objects under {build}: build the tree first")
    called_by_product, called_by_tests = set(), set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for obj, refs in zip(objects, pool.map(references, objects)):
            test_side = bool(TEST_TARGET.match(target_of(obj)))
            for symbol, section in refs:
                if section.endswith("." + symbol):
                    continue  # a function's reference to itself
                (called_by_tests if test_side else called_by_product).add(symbol)
    functions = library_functions(build)
    mangled = sorted(functions)
    demangled = run("c++filt", *mangled).splitlines() if mangled else []
    public = public_names()
    written = product_source_counts((".cpp", ".c"))
    in_headers = product_source_counts((".h",))
    # A constructor or destructor has several symbols (complete, base object) of one name.
    symbols_of = {}
    for symbol, name in zip(mangled, demangled):
        symbols_of.setdefault(name, []).append(symbol)
    dead, test_only = [], []
    for name, symbols in symbols_of.items():
        plain = plain_name(name)
        if plain in public or any(s in public or s in called_by_product for s in symbols):
            continue
        # Written beside its definition, or in the headers beside its declaration: a call the
        # compiler may have inlined.
        if written.get(plain, 0) > 1 or in_headers.get(plain, 0) > 1:
            continue
        tested = any(s in called_by_tests for s in symbols)
        (test_only if tested else dead).append((name, functions[symbols[0]]))
    if listing:
        for kind, rows in (("dead", dead), ("test-only", test_only)):
            for name, archive in sorted(rows, key=lambda r: (r[1], r[0])):
                print(f"{kind:9s}  {archive:28s}  {name}")
    print(f"{len(dead)} dead, {len(test_only)} test-only library functions")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
