#!/usr/bin/env bash
# example_encode over an existing output on a full file system (a small tmpfs): with no inode
# left for the new file beside the output, and with no block left for its bytes, the conversion
# fails with status 1 and the system's reason on a line that names the output, the earlier file
# stays byte for byte and nothing is left beside it. Mounting needs root: without it the test is
# skipped (status 77).
# Usage: check_full_disk.sh EXAMPLE_ENCODE PAGE.tif
set -euo pipefail
encode=$1
page=$2
work=$(mktemp -d)
small="$work/small"
mkdir "$small"
cleanup() {
  umount "$small" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "example_encode on a full disk: $*" >&2
  exit 1
}

"$encode" "$page" "$work/old.pdf" >/dev/null || fail "the first conversion failed"
# inodes: the root directory and the earlier output take one each; the filler another.
for room in "no inode:2:::opening .*/out.pdf failed: 12028 (No space left on device)" \
  "no block:8:fill::writing .*/out.pdf failed: 2001 (Error during write: No space left on device)"; do
  IFS=: read -r what inodes fill _ said <<<"$room"
  if ! mount -t tmpfs -o "size=64k,nr_inodes=$inodes" tmpfs "$small" 2>"$work/mount.txt"; then
    echo "skipped: cannot mount a tmpfs: $(cat "$work/mount.txt")"
    exit 77
  fi
  cp "$work/old.pdf" "$small/out.pdf"
  if [ -n "$fill" ]; then dd if=/dev/zero of="$small/filler" bs=4k 2>/dev/null || true; fi
  before=$(ls -A "$small")
  status=0
  "$encode" "$page" "$small/out.pdf" >/dev/null 2>"$work/said.txt" || status=$?
  [ "$status" -eq 1 ] || fail "$what: status $status: $(cat "$work/said.txt")"
  cmp -s "$work/old.pdf" "$small/out.pdf" || fail "$what: the earlier output was spoilt"
  [ "$(ls -A "$small")" = "$before" ] || fail "$what: left beside it: $(ls -A "$small")"
  grep -q "^example_encode: $said\$" "$work/said.txt" ||
    fail "$what: no line saying \"$said\": $(cat "$work/said.txt")"
  umount "$small"
done
