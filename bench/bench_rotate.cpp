// Rotation of a 300 dpi letter page (2550 x 3300) beside Leptonica on the same page, as pairs
// (bench_pairs.h): the clockwise quarter turn of the 1-bit page (pixRotate90, checked equal
// once before timing) and a 2-degree rotation keeping the page size, 1-bit and 8-bit, about the
// centre, bringing in white. Ours turns by the three shears horizontal, vertical, horizontal at
// once; Leptonica's pixRotate3Shear does the same three shears one after another (its pair
// "rotate2deg_3shear"; the share of pixels where the two differ by the shears' rounding is
// printed once), its pixRotateShear two shears at this angle ("rotate2deg"). Every call makes
// a new output image on both sides.
#include <allheaders.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "bench_pairs.h"
#include "bench_support.h"
#include "pxl_rotate.h"

namespace {

constexpr int32_t kWidth = 2550;
constexpr int32_t kHeight = 3300;
constexpr float kAngle = float(2.0 * M_PI / 180);

using bench::fail;

// Text-like 1-bit page and its 8-bit rendering (black 0, white 255) on both sides.
struct Pages {
  PxlContext *ctx = nullptr;
  PIX *pix1 = nullptr, *pix8 = nullptr;
  Pixr *image1 = nullptr, *image8 = nullptr;

  Pages() {
    ctx = bench::defaultContext();
    pix1 = pixCreate(kWidth, kHeight, 1);
    std::mt19937 rng(300);
    const int wpl = pixGetWpl(pix1);
    l_uint32 *data = pixGetData(pix1);
    for (int y = 150; y < kHeight - 150; ++y) {
      if ((y / 30) % 3 == 2) continue;  // gaps between text lines
      for (int x = 5; x < wpl - 5; ++x) data[size_t(y) * wpl + x] = rng() & rng() & rng();
    }
    pix8 = pixConvert1To8(nullptr, pix1, 255, 0);
    image1 = bench::framedCopy(ctx, pix1, 300);
    image8 = bench::framedCopy(ctx, pix8, 300);
  }
};

Pages &pages() {
  static Pages p;
  return p;
}

void checkQuarterTurn() {
  Pixr *ours = nullptr;
  if (pxlRotate90(pages().ctx, pages().image1, &ours) != 0) fail("rotate90");
  PIX *theirs = pixRotate90(pages().pix1, 1);
  bench::requireSame(ours, theirs, "quarter turns differ");
  pxlDestroyImage(pages().ctx, &ours);
  pixDestroy(&theirs);
}

// The share of content pixels where ours and Leptonica's three shears differ.
void reportThreeShearDifference() {
  Pixr *ours = nullptr;
  if (pxlRotateByShear(pages().ctx, pages().image1, kAngle, 1, 0, &ours) != 0)
    fail("rotate by shear");
  PIX *theirs = pixRotate3Shear(pages().pix1, kWidth / 2, kHeight / 2, kAngle, L_BRING_IN_WHITE);
  if (theirs == nullptr) fail("leptonica rotate");
  int64_t differing = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const l_uint32 a = bench::contentRow(ours, y)[x >> 5] >> (31 - (x & 31)) & 1;
      const l_uint32 *row = pixGetData(theirs) + size_t(y) * pixGetWpl(theirs);
      differing += a != (row[x >> 5] >> (31 - (x & 31)) & 1);
    }
  std::printf("2-degree 1-bit rotation: ours and pixRotate3Shear differ in %.3f %% of pixels\n",
              100.0 * double(differing) / (double(kWidth) * kHeight));
  pxlDestroyImage(pages().ctx, &ours);
  pixDestroy(&theirs);
}

void BM_Rotate90Ours(benchmark::State &state) {
  for (auto _ : state) {
    Pixr *out = nullptr;
    if (pxlRotate90(pages().ctx, pages().image1, &out) != 0) fail("rotate90");
    pxlDestroyImage(pages().ctx, &out);
  }
}

void BM_Rotate90Leptonica(benchmark::State &state) {
  for (auto _ : state) {
    PIX *out = pixRotate90(pages().pix1, 1);
    pixDestroy(&out);
  }
}

void BM_RotateSmallOurs(benchmark::State &state, int depth) {
  Pixr *src = depth == 1 ? pages().image1 : pages().image8;
  for (auto _ : state) {
    Pixr *out = nullptr;
    if (pxlRotateByShear(pages().ctx, src, kAngle, 1, 0, &out) != 0) fail("rotate by shear");
    pxlDestroyImage(pages().ctx, &out);
  }
}

// Leptonica's rotation about the centre: two shears at this angle (pixRotateShear) or three.
void BM_RotateSmallLeptonica(benchmark::State &state, int depth, bool threeShears) {
  PIX *src = depth == 1 ? pages().pix1 : pages().pix8;
  for (auto _ : state) {
    PIX *out = threeShears ? pixRotate3Shear(src, kWidth / 2, kHeight / 2, kAngle, L_BRING_IN_WHITE)
                           : pixRotateShear(src, kWidth / 2, kHeight / 2, kAngle, L_BRING_IN_WHITE);
    if (out == nullptr) fail("leptonica rotate");
    pixDestroy(&out);
  }
}

}  // namespace

int main(int argc, char **argv) {
  checkQuarterTurn();
  reportThreeShearDifference();
  bench::addPair("rotate90/1bit", "ours", BM_Rotate90Ours);
  bench::addPair("rotate90/1bit", "lept", BM_Rotate90Leptonica);
  for (const int depth : {1, 8}) {
    const std::string bits = "/" + std::to_string(depth) + "bit";
    const auto ours = [depth](benchmark::State &s) { BM_RotateSmallOurs(s, depth); };
    bench::addPair("rotate2deg" + bits, "ours", ours);
    bench::addPair("rotate2deg" + bits, "lept",
                   [depth](benchmark::State &s) { BM_RotateSmallLeptonica(s, depth, false); });
    bench::addPair("rotate2deg_3shear" + bits, "ours", ours);
    bench::addPair("rotate2deg_3shear" + bits, "lept",
                   [depth](benchmark::State &s) { BM_RotateSmallLeptonica(s, depth, true); });
  }
  return bench::runPairs(argc, argv);
}
