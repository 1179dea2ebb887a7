#!/usr/bin/env bash
# Builds the release configuration and runs the example programs on the bundled sample data,
# then opens a document in the viewer under Xvfb and saves a screenshot (scripts/demo_viewer.sh).
# example_host hosts the registered control, so it runs last: the viewer's first start registers
# the installed control module in the demo's registry file, where example_host then finds it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORV_TESTS=OFF -DNORV_BENCH=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target NorvviewCtl examples_all

out=build/demo-output
mkdir -p "$out"
for example in "$build"/examples/example_*; do
  [ -x "$example" ] || continue
  [ "$(basename "$example")" = example_host ] && continue
  echo "== $(basename "$example")"
  "$example" data "$out"
done

# The viewer: a converted document (or a sample TIFF) opened under Xvfb, with a screenshot. Its
# first start registers the control in the demo's registry file (demo_viewer.sh names it).
bash scripts/demo_viewer.sh "$build" "$out"

# The registered control hosted by a program of its own: documents converted, rendered page by
# page and exported, then the control shown in a window that receives a key and a wheel turn.
echo "== example_host"
NORVVIEW_REGISTRY=$(realpath "$out")/viewer-registry.ini "$build/examples/example_host" data "$out"
