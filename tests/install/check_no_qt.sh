#!/usr/bin/env bash
# A program that only converts starts without Qt: the encoding example, converting a scan through
# the exported calls, neither needs (ldd) nor loads (the dynamic loader's own log, LD_DEBUG=libs)
# any Qt library; the control module's Qt plugin, the one object of the package that links Qt,
# does need it (so the check sees Qt where it is). The module must appear in the loader's log.
# Usage: check_no_qt.sh EXAMPLE_ENCODE QT_PLUGIN PAGE.tif (the environment's LD_LIBRARY_PATH is
# kept: an installed package's library directory).
set -euo pipefail
program=$1
plugin=$2
page=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "conversion without Qt: $*" >&2
  exit 1
}

qt='libQt[0-9]'
[ -f "$plugin" ] || fail "no Qt plugin at $plugin"
ldd "$plugin" | grep "$qt" >/dev/null || fail "the Qt plugin $plugin needs no Qt library"
if ldd "$program" | grep "$qt"; then fail "$(basename "$program") needs Qt"; fi
LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/loader" "$program" "$page" "$work/page.tfx" >"$work/out" ||
  fail "$(basename "$program") $page failed: $(cat "$work/out")"
[ -s "$work/page.tfx" ] || fail "$(basename "$program") wrote no output"
cat "$work"/loader.* >"$work/log"
grep -q "calling init: .*libNorvviewCtl\.so" "$work/log" ||
  fail "the loader's log does not show the control module"
if grep "$qt" "$work/log" | head -5; then
  fail "$(basename "$program") loaded Qt converting $page"
fi
echo "conversion without Qt: ok"
