// Fills of pages beside Leptonica on the same work: a rendered 300 dpi text page (2550 x 3300)
// and four real scans of the core's test data: 300 dpi text (2480 x 3508, ragged strokes and
// speckle), printed music whose staves join most of the ink (bois-3), dense book text at 100 dpi
// (lapide.052.100) and book text at 150 dpi (zanotti-78). Binary
// seed fill, 8-connected, of the page's text from a sparse grid of seed points
// (pxlSeedFill until a pass changes nothing; pixSeedfillBinary), and the holes of the page
// by a 4-connected border fill (pxlFillHoles, whose output is the page with its outside
// background set; pixHolesByFilling, whose output is the holes, the inverse). Each call makes
// its output. The results are compared once before timing; a difference stops the run.
// Each pair runs interleaved in one process (bench_pairs.h); run pinned, e.g.
//   taskset -c 3 build/release/bench/bench_fill
#include <allheaders.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "bench_support.h"
#include "pxl_fill.h"
#include "pxl_transfer.h"

namespace {

using bench::fail;

struct Page {
  PxlContext *ctx = bench::defaultContext();
  PIX *text = nullptr, *seed = nullptr;
  Pixr *oursText = nullptr, *oursSeed = nullptr;

  explicit Page(const std::string &path) {
    text = pixRead(path.c_str());
    if (text == nullptr || pixGetDepth(text) != 1) fail("page not readable");
    seed = pixCreateTemplate(text);
    for (int y = 0; y < pixGetHeight(text); y += 7)
      for (int x = 0; x < pixGetWidth(text); x += 97) pixSetPixel(seed, x, y, 1);
    pixAnd(seed, seed, text);
    oursText = bench::framedCopy(ctx, text, 300);
    oursSeed = bench::framedCopy(ctx, seed, 300);
    check();
  }

  void check() {
    Pixr *filled = nullptr;
    if (pxlSeedFill(ctx, oursSeed, oursText, 1 << 20, &filled) != 0) fail("seed fill failed");
    PIX *theirs = pixSeedfillBinary(nullptr, seed, text, 8);
    bench::requireSame(filled, theirs, "seed fills differ");
    pixDestroy(&theirs);
    pxlDestroyImage(ctx, &filled);
    if (pxlFillHoles(ctx, oursText, 1 << 20, &filled) != 0) fail("hole fill failed");
    if (pxlInvertImage(ctx, filled, &filled) != 0) fail("inversion failed");
    theirs = pixHolesByFilling(text, 4);
    bench::requireSame(filled, theirs, "holes differ");
    pixDestroy(&theirs);
    pxlDestroyImage(ctx, &filled);
  }
};

// The pages by name, from the core's test data.
struct Source {
  std::string name, path;
};
std::vector<Source> sources() {
  const std::string data = std::string(NORV_SOURCE_DIR) + "/src/core/ops/tests/data/";
  std::vector<Source> found{{"rendered", data + "p01_t300_bash-1.tif"},
                            {"scan", data + "scan_baseline2.tif"}};
  for (const char *file : {"bois-3", "lapide.052.100", "zanotti-78"})
    found.push_back({std::string("scan_") + file, data + "scan_" + file + ".tif"});
  return found;
}

// Each page is read (and its fills checked) when its first benchmark runs.
Page &page(int k) {
  static std::vector<std::unique_ptr<Page>> pages(sources().size());
  if (!pages[size_t(k)]) pages[size_t(k)] = std::make_unique<Page>(sources()[size_t(k)].path);
  return *pages[size_t(k)];
}

void BM_Ours_SeedFill(benchmark::State &state, int k) {
  Page &p = page(k);
  for (auto _ : state) {
    Pixr *out = nullptr;
    if (pxlSeedFill(p.ctx, p.oursSeed, p.oursText, 1 << 20, &out) != 0) fail("seed fill failed");
    pxlDestroyImage(p.ctx, &out);
  }
}
void BM_Lept_SeedfillBinary(benchmark::State &state, int k) {
  Page &p = page(k);
  for (auto _ : state) {
    PIX *out = pixSeedfillBinary(nullptr, p.seed, p.text, 8);
    pixDestroy(&out);
  }
}
void BM_Ours_FillHoles(benchmark::State &state, int k) {
  Page &p = page(k);
  for (auto _ : state) {
    Pixr *out = nullptr;
    if (pxlFillHoles(p.ctx, p.oursText, 1 << 20, &out) != 0) fail("hole fill failed");
    pxlDestroyImage(p.ctx, &out);
  }
}
void BM_Lept_HolesByFilling(benchmark::State &state, int k) {
  Page &p = page(k);
  for (auto _ : state) {
    PIX *out = pixHolesByFilling(p.text, 4);
    pixDestroy(&out);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<Source> pages = sources();
  for (int k = 0; k < int(pages.size()); ++k) {
    const std::string fill = "seed_fill8/" + pages[size_t(k)].name;
    const std::string holes = "holes4/" + pages[size_t(k)].name;
    bench::addPair(fill, "ours", [k](benchmark::State &s) { BM_Ours_SeedFill(s, k); });
    bench::addPair(fill, "lept", [k](benchmark::State &s) { BM_Lept_SeedfillBinary(s, k); });
    bench::addPair(holes, "ours", [k](benchmark::State &s) { BM_Ours_FillHoles(s, k); });
    bench::addPair(holes, "lept", [k](benchmark::State &s) { BM_Lept_HolesByFilling(s, k); });
  }
  return bench::runPairs(argc, argv);
}
