#!/usr/bin/env bash
# Whole conversions as a user runs them: each page of a directory converted on its own by
# example_encode into raw JBIG2 in the default settings, output mode 3 and mode 3 lossless, beside
# an installed `jbig2 -s` on the same page; then one document of at least 30 distinct pages made
# from those pages (each page as it is, turned half round, mirrored and cropped, as many rounds as
# it takes, in a shuffled order) converted in all four settings (mode 2 lossless too) beside the
# sum of its pages converted one by one (NORV_DOC_PAGES pages at least, default 30).
#
# Usage: bench_convert.sh PAGE_DIR [ENCODER]: PAGE_DIR holds bilevel TIFF pages (*.tif); ENCODER
# defaults to the release tree's examples/example_encode. The page table begins with a white
# one-pixel page (made with ImageMagick's convert when it is installed): the cost of starting a
# conversion process. Times are the CPU time (user + system) of the whole process, pinned to
# NORV_BENCH_CPU (default 3), the median of NORV_CONVERT_RUNS rounds (default 5) in which pages
# and settings are interleaved. Needs ImageMagick's convert and
# libtiff's tiffcp for the document; without them only the page table is printed.
set -euo pipefail
dir=${1:?usage: bench_convert.sh PAGE_DIR [ENCODER]}
root=$(cd "$(dirname "$0")/.." && pwd)
encoder=${2:-$root/build/release/examples/example_encode}
runs=${NORV_CONVERT_RUNS:-5}
cpu=${NORV_BENCH_CPU:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peer=$(command -v jbig2 || true)
settings=(default mode3 mode3-lossless mode2-lossless)
declare -A flags=([default]="" [mode3]="--mode 3" [mode3-lossless]="--mode 3 --lossless"
  [mode2-lossless]="--lossless")

# CPU milliseconds of one pinned run of the command (its output discarded).
cpu_ms() {
  local TIMEFORMAT='%3U %3S' t
  t=$( { time taskset -c "$cpu" "$@" >/dev/null 2>&1; } 2>&1) || {
    echo "bench_convert: failed: $*" >&2
    exit 1
  }
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.1f\n", (a[1] + a[2]) * 1000 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One conversion of IN in SETTING; its CPU milliseconds.
encode() { # IN SETTING
  # shellcheck disable=SC2086
  cpu_ms "$encoder" "$1" "$work/out.jb2" ${flags[$2]}
}

mapfile -t pages < <(find "$dir" -maxdepth 1 -name '*.tif' | sort)
[ "${#pages[@]}" -gt 0 ] || { echo "bench_convert: no *.tif in $dir" >&2; exit 1; }
sources=("${pages[@]}")  # the pages the document is made of
# A one-pixel page first: its row is the start-up of a conversion process alone.
if command -v convert >/dev/null; then
  convert -size 1x1 xc:white -type bilevel -compress Group4 "$work/one-pixel.tif"
  pages=("$work/one-pixel.tif" "${pages[@]}")
fi

# ---- Pages one by one, beside jbig2 -s.
page_settings=(default mode3 mode3-lossless)
for ((r = 0; r < runs; ++r)); do
  for p in "${pages[@]}"; do
    b=$(basename "$p" .tif)
    for s in "${page_settings[@]}"; do echo "$(encode "$p" "$s")" >>"$work/$b.$s"; done
    if [ -n "$peer" ]; then echo "$(cpu_ms "$peer" -s "$p")" >>"$work/$b.peer"; fi
  done
done
echo "Pages one by one: CPU ms of the whole process, median of $runs (ratio to jbig2 -s)"
printf '%-28s %10s %10s %15s %10s\n' page default "mode 3" "mode 3 lossl." "jbig2 -s"
for p in "${pages[@]}"; do
  b=$(basename "$p" .tif)
  peer_ms=""
  [ -n "$peer" ] && peer_ms=$(median <"$work/$b.peer")
  line=$(printf '%-28s' "$b")
  for s in "${page_settings[@]}"; do
    m=$(median <"$work/$b.$s")
    cell=$m
    [ -n "$peer_ms" ] && cell=$(awk -v a="$m" -v b="$peer_ms" 'BEGIN { printf "%.0f (%.2f)", a, a / b }')
    line+=$(printf ' %14s' "$cell")
  done
  printf '%s %10s\n' "$line" "${peer_ms:-n/a}"
done

# ---- A document of at least 30 distinct pages beside its pages one by one.
if ! command -v convert >/dev/null || ! command -v tiffcp >/dev/null; then
  echo "bench_convert: no ImageMagick convert or tiffcp: no document table"
  exit 0
fi
variants=("" "-rotate 180" "-flop" "-gravity center -crop 92%x90%+0+0 +repage")
made=()
doc_pages=${NORV_DOC_PAGES:-30}
for ((round = 0; ${#made[@]} < doc_pages; ++round)); do
  for p in "${sources[@]}"; do
    out=$work/doc_$(printf '%03d' "${#made[@]}").tif
    # shellcheck disable=SC2086
    convert "$p" ${variants[round % 4]} $([ "$round" -ge 4 ] && echo "-shave ${round}x${round}") \
      -type bilevel -compress Group4 "$out"
    made+=("$out")
  done
done
# A fixed shuffle, so that pages of one source are not neighbours.
mapfile -t order < <(printf '%s\n' "${made[@]}" | awk '{ print (NR * 7919) % 1009, $0 }' | sort -n | cut -d' ' -f2-)
tiffcp "${order[@]}" "$work/document.tif"
for ((r = 0; r < runs; ++r)); do
  for s in "${settings[@]}"; do
    echo "$(encode "$work/document.tif" "$s")" >>"$work/doc.$s"
    sum=0
    for p in "${order[@]}"; do sum=$(awk -v a="$sum" -v b="$(encode "$p" "$s")" 'BEGIN { print a + b }'); done
    echo "$sum" >>"$work/pages.$s"
  done
done
echo "Document of ${#order[@]} pages against its pages one by one: CPU ms, median of $runs"
printf '%-16s %12s %12s %8s\n' setting document pages ratio
for s in "${settings[@]}"; do
  d=$(median <"$work/doc.$s")
  p=$(median <"$work/pages.$s")
  printf '%-16s %12.0f %12.0f %8.2f\n' "$s" "$d" "$p" "$(awk -v a="$d" -v b="$p" 'BEGIN { print a / b }')"
done
