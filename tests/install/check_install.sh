#!/usr/bin/env bash
# The installed API as a user meets it. Installs the control module twice into staging
# directories: this build tree with its own prefix, and a tree configured for /usr (its
# multiarch library directory; NORV_USR_BUILD, or a fresh one) installed with DESTDIR. Against each, with nothing but
# `pkg-config --cflags --libs norvview`, it
#   - compiles every installed header alone as C99,
#   - builds and runs tests/install/api_<header>.c, which must call every function the header
#     declares (checked here by name),
#   - checks that every symbol the library exports is declared in an installed header,
#   - compiles the host interface (host/norv_host.h, C++) alone with `pkg-config norvview-host`,
# and builds the examples against the package with find_package(Norvview) and runs them (the
# encoding example without loading Qt, check_no_qt.sh);
# example_host's pages (converted documents rendered through the dispatch interface) must have
# the source pages' sizes and the pixels of the control's own export. The viewer comes with its
# help page, and its first start registers the installed control module into an empty registry
# file, where example_host finds it.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR SANITIZE(ON/OFF)
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
sanitize=$3
work="$build/install-check"
rm -rf "$work"
mkdir -p "$work"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

fail() {
  echo "installed API: $*" >&2
  exit 1
}

# The NORV_API function names a header declares.
declared() {
  grep -o '^NORV_API[^(]*(' "$1" | sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/'
}

check_root() {
  local root=$1 label=$2 libdir=$3 sanitized=$4
  local c99=(-std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror)
  local cflags=("${c99[@]}") runtime=()
  if [ "$sanitized" = ON ]; then
    # A sanitized library needs the sanitizer runtimes loaded first: the programs carry them
    # (with the C++ part of the undefined-behaviour runtime, which the library's C++ checks use).
    cflags+=(-fsanitize=address,undefined -fno-omit-frame-pointer)
    if "$cc" --version | grep -q clang; then
      cflags+=(-fsanitize-link-c++-runtime)
      runtime=(-lstdc++)
    fi
  fi
  echo "== $label: $root"
  local pcdir="$root/$libdir/pkgconfig"
  [ -f "$pcdir/norvview.pc" ] || fail "$label: no norvview.pc in $pcdir"
  local pc pc_cflags
  read -r -a pc <<<"$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs norvview)"
  read -r -a pc_cflags <<<"$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags norvview)"
  local out="$work/$label"
  mkdir -p "$out"
  local headers=("$root"/include/norvview/*.h)
  [ ${#headers[@]} -gt 0 ] || fail "$label: no headers installed"
  local all_declared=()
  local -A called=()
  for header in "${headers[@]}"; do
    local name
    name=$(basename "$header" .h)
    # Compiled only: the programs below link the package's libraries.
    printf '#include "%s.h"\nint main(void) { return 0; }\n' "$name" >"$out/alone_$name.c"
    "$cc" "${c99[@]}" -fsyntax-only "$out/alone_$name.c" "${pc_cflags[@]}" ||
      fail "$label: $name.h does not compile alone"
    mapfile -t functions < <(declared "$header")
    [ ${#functions[@]} -eq 0 ] && continue
    all_declared+=("${functions[@]}")
    local program="$source/tests/install/api_$name.c"
    [ -f "$program" ] || fail "$label: $name.h declares functions but there is no $program"
    # Every name the program writes before a parenthesis, read in one pass.
    called=()
    while read -r call; do called[${call%(}]=1; done < <(grep -o '\b[A-Za-z_][A-Za-z0-9_]*(' "$program")
    for f in "${functions[@]}"; do
      [ -n "${called[$f]:-}" ] || fail "$label: $(basename "$program") does not call $f"
    done
    "$cc" "${cflags[@]}" -I"$source/tests/install" "$program" "${pc[@]}" "${runtime[@]}" -o "$out/api_$name" ||
      fail "$label: api_$name.c does not build against the package"
    mkdir -p "$out/files_$name"
    LD_LIBRARY_PATH="$root/$libdir" "$out/api_$name" "$out/files_$name" ||
      fail "$label: api_$name failed"
  done
  # Every exported function is declared in an installed header.
  local exported
  exported=$(nm -D --defined-only "$root/$libdir/libNorvviewCtl.so" | awk '$2 == "T" {print $3}')
  local -A is_declared=()
  for f in "${all_declared[@]}"; do is_declared[$f]=1; done
  for symbol in $exported; do
    [ -n "${is_declared[$symbol]:-}" ] ||
      fail "$label: $symbol is exported but no installed header declares it"
  done
  # The host interface: a C++ header that compiles alone, and its pkg-config file.
  [ -f "$pcdir/norvview-host.pc" ] || fail "$label: no norvview-host.pc in $pcdir"
  local host_pc
  read -r -a host_pc <<<"$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs norvview-host)"
  printf '#include "host/norv_host.h"\nint main() { return comp::S_OK; }\n' >"$out/alone_host.cpp"
  "$cxx" -Wall -Wextra -Werror "$out/alone_host.cpp" "${host_pc[@]}" -o "$out/alone_host" ||
    fail "$label: host/norv_host.h does not compile alone"
  echo "   ${#all_declared[@]} functions, $(printf '%s\n' $exported | wc -l) exports: ok"
}

# The examples, built as a user would with find_package(Norvview) and run with the registry
# file in which the viewer's first start registered this install's module (example_host finds
# the control there).
check_examples() {
  local root=$1 label=$2 libdir=$3 sanitized=$4
  local cxxflags=""
  [ "$sanitized" = ON ] && cxxflags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  local out="$work/$label" examples="$work/$label/examples"
  cmake -S "$source/examples" -B "$examples" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" >/dev/null ||
    fail "$label: examples do not configure"
  cmake --build "$examples" >/dev/null || fail "$label: examples do not build"
  local results="$out/example-output"
  mkdir -p "$results"
  for example in "$examples"/example_*; do
    [ -x "$example" ] || continue
    NORVVIEW_REGISTRY="$work/$label-registry.ini" QT_QPA_PLATFORM=offscreen \
      LD_LIBRARY_PATH="$root/$libdir" "$example" "$source/data" "$results" >/dev/null ||
      fail "$label: $(basename "$example") failed"
  done
  check_host_pages "$label" "$results"
  LD_LIBRARY_PATH="$root/$libdir" check_encode_outputs "$label" "$examples/example_encode" \
    "$out/encode-outputs" "$sanitized"
  # A program that only converts loads no Qt; the module's Qt plugin lies in its subdirectory.
  LD_LIBRARY_PATH="$root/$libdir" bash "$source/tests/install/check_no_qt.sh" \
    "$examples/example_encode" "$root/$libdir/norvview/libNorvviewCtlQt.so" \
    "$source/data/sample_scan.tif" >/dev/null || fail "$label: example_encode and Qt"
  echo "   examples: ok"
}

# example_encode on a user's file: a failed conversion (an input that is not TIFF, a TIFF cut
# short, a full disk, each output kind) leaves the earlier output whole; an output that is the
# input file is refused with status 1 and the input kept; suffixes in any case; an unknown suffix
# or a directory as output gives the usage line and status 2, and no arguments a usage line of
# both forms; a FIFO's reader gets the whole document (the program never reads its output back);
# the bytes it prints are the file's; an output that is the program's standard output gets the
# document alone, the report going to standard error; a 6 GB sparse file that is no TIFF is
# refused as the library refuses it, within a memory limit far below its size (the program once
# read its input whole before the conversion).
check_encode_outputs() {
  local label=$1 encode=$2 work=$3 sanitized=${4:-OFF} status
  local scan="$source/data/sample_scan.tif"
  rm -rf "$work"
  mkdir -p "$work"
  "$encode" "$scan" "$work/good.pdf" >"$work/good.txt" || fail "$label: example_encode failed"
  grep -q " $(stat -c %s "$work/good.pdf") bytes" "$work/good.txt" ||
    fail "$label: example_encode printed other bytes than it wrote: $(cat "$work/good.txt")"
  printf '\377\330\377\340\000\020JFIF\000' >"$work/photo.jpg"
  head -c 20000 "$scan" >"$work/cut.tif"
  for input in "$work/photo.jpg" "$work/cut.tif" full full.jb2 full.tfx; do
    local suffix=pdf
    case $input in full.*) suffix=${input#full.} ;; esac
    [ -f "$work/good.$suffix" ] || "$encode" "$scan" "$work/good.$suffix" >/dev/null ||
      fail "$label: example_encode to .$suffix failed"
    cp "$work/good.$suffix" "$work/out.$suffix"
    status=0
    case $input in
      full*)
        (trap '' XFSZ && ulimit -f 4 && exec "$encode" "$scan" "$work/out.$suffix") \
          >/dev/null 2>&1 || status=$?
        ;;
      *) "$encode" "$input" "$work/out.$suffix" >/dev/null 2>&1 || status=$? ;;
    esac
    [ "$status" -eq 1 ] || fail "$label: example_encode on $(basename "$input") gave $status"
    cmp -s "$work/good.$suffix" "$work/out.$suffix" ||
      fail "$label: example_encode on $(basename "$input") spoilt the earlier output"
  done
  cp "$scan" "$work/scan.tfx"
  ln -s scan.tfx "$work/link.pdf"
  for output in "$work/scan.tfx" "$work/link.pdf"; do
    status=0
    "$encode" "$work/scan.tfx" "$output" >/dev/null 2>&1 || status=$?
    [ "$status" -eq 1 ] && cmp -s "$scan" "$work/scan.tfx" ||
      fail "$label: example_encode with the input as output $output gave $status"
  done
  "$encode" "$scan" "$work/upper.PDF" >/dev/null || fail "$label: example_encode took no .PDF"
  cmp -s "$work/good.pdf" "$work/upper.PDF" || fail "$label: upper.PDF is not the PDF file"
  for output in "$work/out.xyz" "$work"; do
    status=0
    "$encode" "$scan" "$output" >/dev/null 2>"$work/usage.txt" || status=$?
    [ "$status" -eq 2 ] && grep -q '^usage: example_encode IN.tif' "$work/usage.txt" ||
      fail "$label: example_encode with output $output gave $status: $(cat "$work/usage.txt")"
  done
  [ ! -e "$work/out.xyz" ] || fail "$label: example_encode wrote out.xyz"
  status=0
  "$encode" >/dev/null 2>"$work/usage.txt" || status=$?
  [ "$status" -eq 2 ] && grep -q '^usage: example_encode IN.tif OUT.tfx|OUT.jb2|OUT.pdf' \
    "$work/usage.txt" && grep -q 'example_encode <data dir> <output dir>' "$work/usage.txt" ||
    fail "$label: example_encode without arguments gave $status: $(cat "$work/usage.txt")"
  ln -s /dev/stdout "$work/stdout.pdf"
  "$encode" "$scan" "$work/stdout.pdf" 2>"$work/stdout-report.txt" | cat >"$work/stdout-read.pdf"
  cmp -s "$work/good.pdf" "$work/stdout-read.pdf" ||
    fail "$label: the reader of standard output got more than the document"
  grep -q " $(stat -c %s "$work/good.pdf") bytes" "$work/stdout-report.txt" ||
    fail "$label: no report on standard error: $(cat "$work/stdout-report.txt")"
  truncate -s 6G "$work/sparse.tif"
  status=0
  if [ "$sanitized" = ON ]; then
    ASAN_OPTIONS="$ASAN_OPTIONS:max_allocation_size_mb=256:allocator_may_return_null=0" \
      "$encode" "$work/sparse.tif" "$work/sparse.pdf" >/dev/null 2>"$work/sparse.txt" || status=$?
  else
    (ulimit -v 1048576 && exec "$encode" "$work/sparse.tif" "$work/sparse.pdf") \
      >/dev/null 2>"$work/sparse.txt" || status=$?
  fi
  [ "$status" -eq 1 ] && grep -q '^example_encode: converting .*sparse.tif failed' "$work/sparse.txt" ||
    fail "$label: example_encode on a 6 GB sparse file gave $status: $(tail -3 "$work/sparse.txt")"
  rm -f "$work/sparse.tif"
  mkfifo "$work/pipe.pdf"
  cat "$work/pipe.pdf" >"$work/piped.pdf" &
  local reader=$!
  timeout 120 "$encode" "$scan" "$work/pipe.pdf" >/dev/null ||
    fail "$label: example_encode into a FIFO failed"
  wait "$reader"
  [ -p "$work/pipe.pdf" ] || fail "$label: the FIFO was replaced"
  cmp -s "$work/good.pdf" "$work/piped.pdf" || fail "$label: the FIFO's reader got another file"
  # The input figure counts each directory once: a page whose chain comes back to its own
  # directory prints the page's figure (it was counted ten thousand times).
  local ifd entries one loop
  tiffcp -L "$scan,0" "$work/one.tif"
  cp "$work/one.tif" "$work/loop.tif"
  ifd=$(od -An -tu4 -j4 -N4 "$work/one.tif" | tr -d ' ')
  entries=$(od -An -tu2 -j"$ifd" -N2 "$work/one.tif" | tr -d ' ')
  printf "$(printf '\\%03o' $((ifd & 255)) $((ifd >> 8 & 255)) $((ifd >> 16 & 255)) $((ifd >> 24)))" |
    dd of="$work/loop.tif" bs=1 seek=$((ifd + 2 + 12 * entries)) conv=notrunc status=none
  one=$("$encode" "$work/one.tif" "$work/one.pdf" | grep -o '(input G4: [0-9]* per page')
  loop=$("$encode" "$work/loop.tif" "$work/loop.pdf" | grep -o '(input G4: [0-9]* per page')
  [ -n "$one" ] && [ "$one" = "$loop" ] ||
    fail "$label: a looping chain's input figure: '$loop', the page's '$one'"
}

# What example_host rendered through the dispatch interface: every page of each converted
# document, of the source page's exact pixel size, with the pixels of the control's own export
# of the page.
check_host_pages() {
  local label=$1 results=$2 name pages page ppm size want
  for name in sample_scan sample_colour; do
    pages=$(tiffinfo "$source/data/$name.tif" 2>/dev/null | grep -c '^TIFF Directory')
    [ "$pages" -gt 0 ] || fail "$label: no pages in $name.tif"
    for page in $(seq 1 "$pages"); do
      ppm="$results/host-$name-$page.ppm"
      [ -f "$ppm" ] || fail "$label: example_host rendered no page $page of $name"
      want=$(tiffinfo "$source/data/$name.tif" 2>/dev/null |
        sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 \2/p' | sed -n "${page}p")
      size=$(pnmfile "$ppm" | sed -n 's/.* \([0-9]*\) by \([0-9]*\) .*/\1 \2/p')
      [ "$size" = "$want" ] || fail "$label: $name page $page rendered $size, the page is $want"
      ppmtoppm <"$ppm" >"$results/a.ppm" 2>/dev/null
      bmptopnm "${ppm%.ppm}.bmp" 2>/dev/null | ppmtoppm >"$results/b.ppm" 2>/dev/null
      cmp -s "$results/a.ppm" "$results/b.ppm" ||
        fail "$label: $name page $page differs from the control's own render"
    done
  done
  rm -f "$results/a.ppm" "$results/b.ppm"
}

# The installed viewer: the program, its help page beside it, and a first start (on Qt's
# offscreen platform, with a registry file of its own) that registers the module of the
# library directory, named by its soname.
check_viewer() {
  local root=$1 label=$2 libdir=$3
  [ -x "$root/bin/norvview" ] || fail "$label: no bin/norvview"
  [ -f "$root/bin/help/Norvview.html" ] || fail "$label: no bin/help/Norvview.html"
  local registry="$work/$label-registry.ini" pid tries=0
  rm -f "$registry"
  NORVVIEW_REGISTRY="$registry" QT_QPA_PLATFORM=offscreen "$root/bin/norvview" &
  pid=$!
  while ! grep -qs '^ProgID=NORVVIEW.NorvviewCtrl.1$' "$registry" && [ $tries -lt 100 ]; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
    tries=$((tries + 1))
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -qs '^ProgID=NORVVIEW.NorvviewCtrl.1$' "$registry" ||
    fail "$label: the viewer's first start registered no control"
  grep -qx "Module=$root/$libdir/libNorvviewCtl.so.0" "$registry" ||
    fail "$label: the control is registered with another module: $(grep '^Module=' "$registry")"
  echo "   viewer, help page and first-start registration: ok"
}

# This build tree, installed under its configured prefix into a staging directory.
# Programs built against the sanitized tree use its compilers: the sanitizer runtimes of two
# compilers do not mix.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$sanitize" = ON ]; then
  cc=$(cached CMAKE_C_COMPILER)
  cxx=$(cached CMAKE_CXX_COMPILER)
else
  cc=cc
  cxx=c++
fi
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/stage-default" cmake --install "$build" >/dev/null
check_root "$work/stage-default$prefix" default "$libdir" "$sanitize"
check_viewer "$work/stage-default$prefix" default "$libdir"
check_examples "$work/stage-default$prefix" default "$libdir" "$sanitize"

# A tree configured for /usr: the library goes to lib/<multiarch>, the viewer to bin.
# NORV_USR_BUILD names one already built (the test command's release tree, without sanitizers);
# else one is made here, unoptimised and without debug information, so that it builds quickly.
if [ -n "${NORV_USR_BUILD:-}" ]; then
  usr_build=$NORV_USR_BUILD
  grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$usr_build/CMakeCache.txt" ||
    fail "$usr_build is not configured for /usr"
  grep -qx 'NORV_SANITIZE:BOOL=OFF' "$usr_build/CMakeCache.txt" ||
    fail "$usr_build is a sanitizer build"
else
  usr_build="$work/build-usr"
  cmake -S "$source" -B "$usr_build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_INSTALL_PREFIX=/usr \
    -DNORV_TESTS=OFF -DNORV_BENCH=OFF -DNORV_SANITIZE=OFF >/dev/null
fi
cmake --build "$usr_build" --target NorvviewCtl norvview >/dev/null
usr_libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$usr_build/CMakeCache.txt")
multiarch=$(cc -print-multiarch)
[ "$usr_libdir" = "lib/$multiarch" ] || fail "/usr install uses $usr_libdir, not lib/$multiarch"
DESTDIR="$work/stage-usr" cmake --install "$usr_build" >/dev/null
check_root "$work/stage-usr/usr" usr "$usr_libdir" OFF
check_viewer "$work/stage-usr/usr" usr "$usr_libdir"
check_examples "$work/stage-usr/usr" usr "$usr_libdir" OFF
