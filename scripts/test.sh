#!/usr/bin/env bash
# Checks the formatting of every C/C++ source against .clang-format, that the code map
# (src/README.md) is current and that no `if` has an unbraced assertion for its body, directly or
# through an unbraced loop, switch or label (GCC's -Wdangling-else, which the clang builds do not
# see: scripts/dangling_else.py, held to GCC's verdicts by its test dangling_else_forms), builds the
# whole project with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors) and
# runs every test under them, including the installed-API test; runs each libFuzzer target
# briefly over its seed corpus (while the other trees build). Tests labelled slow (the encoder's
# end-to-end runs over full documents) run in a release build instead; the multi-threaded test
# also runs under ThreadSanitizer. Any format difference, warning, failing test, sanitizer report,
# leak or fuzzer finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

# The compilers, linkers, release-built tests and outside programs allocate through the C
# library's malloc: asked to, it backs its heap with transparent huge pages where the kernel
# offers them on request (THP "madvise"). A compile then takes about 12% less CPU (a library's
# batch of eight files: 103,000 page faults against 8,800), and the PDF renderers of the slow
# tests, which fill page-sized rasters, far less: a 3-page PDF at 600 dpi took pdftocairo 4.5
# CPU-s against 1.4, pdftoppm 2.5 against 1.2, mutool 1.8 against 0.5, with byte-identical
# renders. Where the kernel gives huge pages to every process, or to none, or the C library does
# not know the setting, nothing changes. The C library is also asked to keep freed blocks of up
# to 32 MB in its heap (it maps larger ones afresh, and by default smaller ones too until one is
# freed), not to give its heap back to the kernel, and to grow it 64 MB at a time: a compiler
# that frees and takes again its large tables then reuses pages the kernel has already cleared
# (a fault on a fresh page cost 15 us on the virtual machine measured). The sanitizer tree,
# built in two crossed pairs of builds at the same time: 474 against 453 CPU-s on average, 2.33
# against 1.77 million page faults. Programs of the sanitizer builds use the sanitizers'
# allocator and are not concerned. No program computes anything otherwise.
malloc_settings=glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432
malloc_settings+=:glibc.malloc.trim_threshold=4294967296:glibc.malloc.top_pad=67108864
export GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}$malloc_settings

# The steps before the builds are single-threaded (the code map and dangling-else checks, each
# tree's configure step) or short (the format check): they run beside each other, and the
# ThreadSanitizer and release trees are configured while the sanitizer tree builds, so that no
# core waits on one of them. Every background step is waited for, and its failure fails the
# command, before what needs it.
checks_dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$checks_dir"' EXIT
(
  echo "== clang-format"
  git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run --Werror
) >"$checks_dir/1" 2>&1 &
format_pid=$!
(
  echo "== code map"
  python3 scripts/codemap.py --check
) >"$checks_dir/2" 2>&1 &
codemap_pid=$!
(
  echo "== dangling else"
  python3 scripts/dangling_else.py
) >"$checks_dir/3" 2>&1 &
dangling_pid=$!

# One clang build carries the tests and the fuzz targets: the libraries are compiled once,
# instrumented for the sanitizers and, where the fuzz targets reach, for the fuzzers' coverage
# (at -O1; cmake/NorvHelpers.cmake, norv_library); the test programs'
# own code is compiled at -O0 with one precompiled header and without debug information, still
# under the sanitizers: about 40% of the compile time of -O1 (test files that run large models
# of their own keep -O1; cmake/NorvHelpers.cmake, norv_test_code). In every tree the libraries
# reuse one precompiled header of the standard (and Qt's) headers (norv_library_code), and a
# library's or a test program's files are compiled in batches of eight (norv_batches).
build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DNORV_SANITIZE=ON -DNORV_FUZZ=ON >/dev/null
checks_status=0
for pid in "$format_pid" "$codemap_pid" "$dangling_pid"; do
  wait "$pid" || checks_status=$?
done
cat "$checks_dir"/*
[ "$checks_status" -eq 0 ] || exit "$checks_status"

# A ThreadSanitizer tree for the one program that runs independent instances on separate
# threads (conversions and view controls at once): only that program and the libraries it
# links are built there, without optimisation (every memory access checked).
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DNORV_TSAN=ON -DNORV_BENCH=OFF >/dev/null &
tsan_configure=$!

# A release tree for the tests labelled slow (whole documents of full pages) and, configured for
# /usr, the plain install the installed-API test checks beside the sanitized one. clang builds
# it, as it builds the other trees: in 58% of GCC's time (107 CPU-s against 187), and at -O2,
# which builds in 85% of the time of -O3 (113 CPU-s against 134) while the slow tests run as
# fast. It is a tree of its own: the benchmarks' release tree (scripts/bench.sh) stays GCC's.
release=build/slow
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DNORV_TESTS=ON -DNORV_SANITIZE=OFF -DNORV_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null &
release_configure=$!

cmake --build "$build" -j "$(nproc)"

# The fuzz run lasts its targets' seconds whatever the cores do, so it goes on while the
# ThreadSanitizer and release trees build; its report is shown (and its failure fails the
# command) once both are built.
fuzz_log=$build/fuzz.log
NORV_FUZZ_BUILD="$build" bash scripts/fuzz.sh "${NORV_FUZZ_SECONDS:-5}" >"$fuzz_log" 2>&1 &
fuzz_pid=$!

wait "$tsan_configure"
cmake --build "$tsan" -j "$(nproc)" --target test_threads
wait "$release_configure"
cmake --build "$release" -j "$(nproc)" --target test_e2e_encode NorvviewCtl norvview

fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat "$fuzz_log"
[ "$fuzz_status" -eq 0 ] || exit "$fuzz_status"

# A 64 MB quarantine of freed blocks (256 MB by default) still catches late uses of freed
# memory in these tests, and saves the page faults of recycling large images.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The slow tests and the ThreadSanitizer test run beside the sanitizer suite, so that the last
# long tests of one leave no core idle; their report follows the suite's, and any failure fails
# the command.
others_log=$release/others.log
(
  status=0
  ctest --test-dir "$release" --output-on-failure -L slow -j "$(nproc)" || status=$?
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$tsan" --output-on-failure -R '^test_threads$' ||
    status=$?
  exit "$status"
) >"$others_log" 2>&1 &
others_pid=$!
suite_status=0
NORV_USR_BUILD="$PWD/$release" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
  -LE slow || suite_status=$?
others_status=0
wait "$others_pid" || others_status=$?
cat "$others_log"
[ "$suite_status" -eq 0 ] || exit "$suite_status"
exit "$others_status"
