// Binary morphology of a rendered text page (text_page.ps on a letter page) at 300 dpi (2550 x
// 3300) and 600 dpi (5100 x 6600) beside Leptonica on the same page: dilation, erosion, opening
// and closing by 3 x 3, 1 x 7, 15 x 15 and 51 x 1 bricks (width x height), and dilation and
// erosion by 5 x 5 and by 101 x 3, which reaches beyond the compiled routine. Each pair
// "<op><w>x<h>/<dpi>dpi" has four sides: ours through the compiled routine (the element's code,
// as callers run it), ours through the rasterop path (the same element with its compile flag
// cleared), Leptonica's generated brick code ("lept": pixDilateBrickDwa and kin; beyond 63
// pixels its composite pixDilateCompBrickExtendDwa and kin) and its general pixDilate and kin
// with the same element ("lept_general"). We have no closing of our own: ours is the dilation
// followed by the erosion, each into a new image. Results are compared with Leptonica's once
// before timing; a difference stops the run. Every call makes a new output image on both sides;
// the run_ pairs time our runner alone into an output made once (compiled routine against the
// rasterop path, no reference). Pairs, interleaving and the ratio table: bench_pairs.h.
#include <allheaders.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bench_pairs.h"
#include "bench_support.h"
#include "pxl_morph.h"

namespace {

using bench::fail;

struct Page {
  int dpi = 0;
  PIX *pix = nullptr;
  Pixr *image = nullptr;
};

PxlContext *context() {
  static PxlContext *ctx = bench::defaultContext();
  return ctx;
}

Page renderedPage(int dpi) {
  Page p;
  p.dpi = dpi;
  p.pix = bench::renderPage(std::string(NORV_SOURCE_DIR) + "/src/core/ops/tests/data/text_page.ps",
                            "pbmraw", "-dFIXEDMEDIA", dpi, 17 * dpi / 2, 11 * dpi);
  p.image = bench::framedCopy(context(), p.pix, dpi);
  return p;
}

enum Op { kDilate, kErode, kOpen, kClose };
constexpr const char *kOpNames[] = {"dilate", "erode", "open", "close"};

struct Brick {
  int w, h;
};

// Our element for a brick: compiled on first use, or kept on the rasterop path.
PxlStrel *element(Brick b, bool compiled) {
  PxlStrel *e = nullptr;
  if (pxlCreateBrickStrel(context(), b.w, b.h, &e) != 0) fail("element");
  if (!compiled) e->built = 0;
  return e;
}

Pixr *apply(int32_t (*fn)(PxlContext *, Pixr *, PxlStrel *, Pixr **), Pixr *src, PxlStrel *e) {
  Pixr *out = nullptr;
  if (fn(context(), src, e, &out) != 0) fail("morphology");
  return out;
}

Pixr *ours(const Page &page, Op op, PxlStrel *e) {
  if (op != kClose) {
    return apply(op == kDilate  ? pxlDilateImage
                 : op == kErode ? pxlErodeImage
                                : pxlOpenImage,
                 page.image, e);
  }
  Pixr *dilated = apply(pxlDilateImage, page.image, e);
  Pixr *out = apply(pxlErodeImage, dilated, e);
  pxlDestroyImage(context(), &dilated);
  return out;
}

PIX *dwa(const Page &page, Op op, Brick b) {
  using Dwa = PIX *(*)(PIX *, PIX *, l_int32, l_int32);
  static constexpr Dwa kBrick[] = {pixDilateBrickDwa, pixErodeBrickDwa, pixOpenBrickDwa,
                                   pixCloseBrickDwa};
  static constexpr Dwa kExtended[] = {pixDilateCompBrickExtendDwa, pixErodeCompBrickExtendDwa,
                                      pixOpenCompBrickExtendDwa, pixCloseCompBrickExtendDwa};
  // Its generated code reaches 63 pixels; longer bricks go through its composite code.
  const bool extend = b.w > 63 || b.h > 63;
  PIX *out = (extend ? kExtended : kBrick)[op](nullptr, page.pix, b.w, b.h);
  if (out == nullptr) fail("leptonica dwa");
  return out;
}

PIX *general(const Page &page, Op op, SEL *sel) {
  using General = PIX *(*)(PIX *, PIX *, SEL *);
  static constexpr General kGeneral[] = {pixDilate, pixErode, pixOpen, pixClose};
  PIX *out = kGeneral[op](nullptr, page.pix, sel);
  if (out == nullptr) fail("leptonica general");
  return out;
}

void requireSameAsDwa(const Page &page, Op op, Brick b) {
  PIX *d = dwa(page, op, b);
  for (bool compiled : {true, false}) {
    PxlStrel *e = element(b, compiled);
    Pixr *a = ours(page, op, e);
    bench::requireSame(a, d, "results differ from Leptonica's");
    pxlDestroyImage(context(), &a);
    pxlDestroyStrel(context(), &e);
  }
  pixDestroy(&d);
}

void addMorph(const Page &page, Op op, Brick b) {
  requireSameAsDwa(page, op, b);
  const std::string pair = kOpNames[op] + std::to_string(b.w) + "x" + std::to_string(b.h) + "/" +
                           std::to_string(page.dpi) + "dpi";
  for (bool compiled : {true, false}) {
    bench::addPair(pair, compiled ? "ours" : "ours_rasterop",
                   [&page, op, b, compiled](benchmark::State &s) {
                     PxlStrel *e = element(b, compiled);
                     for (auto _ : s) {
                       Pixr *out = ours(page, op, e);
                       pxlDestroyImage(context(), &out);
                     }
                     pxlDestroyStrel(context(), &e);
                   });
  }
  bench::addPair(pair, "lept", [&page, op, b](benchmark::State &s) {
    for (auto _ : s) {
      PIX *out = dwa(page, op, b);
      pixDestroy(&out);
    }
  });
  bench::addPair(pair, "lept_general", [&page, op, b](benchmark::State &s) {
    SEL *sel = selCreateBrick(b.h, b.w, b.h / 2, b.w / 2, SEL_HIT);
    for (auto _ : s) {
      PIX *out = general(page, op, sel);
      pixDestroy(&out);
    }
    selDestroy(&sel);
  });
}

// The runner alone, into an output made once: compiled routine against rasterop path.
void addRunner(const Page &page, Op op, Brick b) {
  const std::string pair = std::string("run_") + kOpNames[op] + std::to_string(b.w) + "x" +
                           std::to_string(b.h) + "/" + std::to_string(page.dpi) + "dpi";
  for (bool compiled : {true, false}) {
    bench::addPair(pair, compiled ? "ours" : "ours_rasterop",
                   [&page, op, b, compiled](benchmark::State &s) {
                     PxlStrel *e = element(b, compiled);
                     Pixr *out = ours(page, op, e);  // compiles the element when allowed
                     auto fn = op == kDilate ? pxlDilateWithCode : pxlErodeWithCode;
                     for (auto _ : s)
                       if (fn(context(), page.image, e, out) != 0) fail("runner");
                     pxlDestroyImage(context(), &out);
                     pxlDestroyStrel(context(), &e);
                   });
  }
}

constexpr Brick kBricks[] = {{3, 3}, {1, 7}, {15, 15}, {51, 1}};
constexpr Brick kMoreBricks[] = {{5, 5}, {101, 3}};  // dilation and erosion only

}  // namespace

int main(int argc, char **argv) {
  // Page-sized blocks stay in the heap on both sides, so that no timing includes the
  // kernel's mapping and zeroing of fresh pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  static const Page pages[] = {renderedPage(300), renderedPage(600)};
  addRunner(pages[0], kDilate, {3, 3});
  addRunner(pages[0], kDilate, {5, 5});
  addRunner(pages[1], kErode, {5, 5});
  for (const Page &page : pages) {
    for (Brick b : kBricks)
      for (Op op : {kDilate, kErode, kOpen, kClose}) addMorph(page, op, b);
    for (Brick b : kMoreBricks)
      for (Op op : {kDilate, kErode}) addMorph(page, op, b);
  }
  return bench::runPairs(argc, argv);
}
