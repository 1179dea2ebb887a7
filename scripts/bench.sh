#!/usr/bin/env bash
# Builds the release configuration and runs the benchmarks (ours beside the reference libraries),
# each pinned to one core (NORV_BENCH_CPU, default 3); the paired programs run their sides
# interleaved and print the ratio of medians at the end (bench/bench_pairs.h). Then the document
# encoder's size and speed table over the 22 test pages beside the reference encoders' figures,
# in the arithmetic and the default output mode (bench/encode_table.cpp; NORV_ENCODE_RUNS rounds,
# default 5). Then whole conversions as a user runs them (scripts/bench_convert.sh): each bilevel
# page of the directory NORV_CONVERT_PAGES (default: the test pages) converted on its own in the
# default settings, mode 3 and mode 3 lossless beside an installed `jbig2 -s`, and a document of
# at least 30 distinct pages made from them beside its pages one by one. Then the text masks of
# colour pages (bench/colour_masks; scans from NORV_COLOUR_PAGES).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  taskset -c "${NORV_BENCH_CPU:-3}" "$b" "$@"
done
keep=$build/encode_table_pages
mkdir -p "$keep"
# Output mode 3 (arithmetic coding throughout), then the default mode 2 (MMR and Huffman coding).
for mode in 3 2; do
  taskset -c "${NORV_BENCH_CPU:-3}" "$build/bench/encode_table" "${NORV_ENCODE_RUNS:-5}" "$keep" "$mode"
done
# Whole processes: pages beside jbig2 -s, a document beside its pages.
cmake --build "$build" -j "$(nproc)" --target example_encode
bash scripts/bench_convert.sh "${NORV_CONVERT_PAGES:-tests/e2e/data}" "$build/examples/example_encode"
# Peak memory of one conversion: 60 and 300 pages (the test pages in turn).
for pages in 60 300; do "$build/bench/encode_table" --memory "$pages"; done
# The text masks of colour pages (bench/colour_masks): glyphs missing from the mask (and how many
# of them are edge pieces, faint marks and text), the small marks over letters (i's dots,
# accents) that it lost, and extra ink against a reference binarisation,
# beside TIFF-FX bytes and conversion time, on the bundled sample
# and on the colour JPEG scans of the directories listed in NORV_COLOUR_PAGES (each converted to
# an RGB TIFF first).
colour=$build/colour_mask_pages
mkdir -p "$colour"
colourPages=(data/sample_colour.tif)
for d in ${NORV_COLOUR_PAGES:-}; do
  for jpeg in "$d"/*.jpg; do
    [ -e "$jpeg" ] || continue
    tiff=$colour/$(basename "${jpeg%.jpg}").tif
    convert "$jpeg" -compress none "$tiff"
    colourPages+=("$tiff")
  done
done
taskset -c "${NORV_BENCH_CPU:-3}" "$build/bench/colour_masks" --runs "${NORV_ENCODE_RUNS:-5}" \
  "$colour/out" "${colourPages[@]}"
# OCR as a second check of the digit pages (optional): characters that differ between the text
# read from the input page and from its lossy decoding.
if command -v tesseract >/dev/null; then
  for input in "$keep"/*.in.pbm; do
    page=${input%.in.pbm}
    tesseract "$input" - --dpi 200 --psm 6 2>/dev/null | fold -w1 >"$page.in.txt"
    tesseract "$page.lossy.pbm" - --dpi 200 --psm 6 2>/dev/null | fold -w1 >"$page.lossy.txt"
    echo "OCR $(basename "$page"): $(diff "$page.in.txt" "$page.lossy.txt" | grep -c '^[<>]') characters differ" \
      "between input and lossy decoding ($(wc -l <"$page.in.txt") read)"
  done
fi
# The lossy classifier on every bundled page and on the bilevel TIFF pages of the directories
# listed in NORV_LOSSY_PAGES (real scans, for instance): bytes in output modes 3 and 2, lossless
# and lossy, substituted glyphs and CPU times, beside an installed jbig2's "-s" run when there is
# one (bench/lossy_check); then OCR of each page's lossy decoding
# against its lossless one, with every word that reads differently cut out for a look
# (scripts/ocr_compare.sh, pictures in $build/lossy_check_pages/words).
lossy=$build/lossy_check_pages
mkdir -p "$lossy"
pages=(tests/e2e/data/*.tif)
for d in ${NORV_LOSSY_PAGES:-}; do pages+=("$d"/*.tif); done
peer=()
if command -v jbig2 >/dev/null; then peer=(--peer "$(command -v jbig2)"); fi
taskset -c "${NORV_BENCH_CPU:-3}" "$build/bench/lossy_check" "${peer[@]}" "$lossy" "${pages[@]}" ||
  echo "lossy_check: a lossless output is not exact"
bash scripts/ocr_compare.sh "$lossy" "${pages[@]}"
