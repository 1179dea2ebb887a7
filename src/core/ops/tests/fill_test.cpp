// Seed fills, hole fills and the masked grey fill against breadth-first models on both
// processing units: random masks and seeds of widths 1 to 300 (8-connected seed fill,
// 4-connected passes, border fill), a real 300 dpi page, the pass-count rules, and the
// nearest-value propagation against city-block distances.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "components_support.h"
#include "ops_support.h"
#include "pxl_fill.h"

namespace {

using norvtest::Bitmap;
using opstest::get;

// Pixels of the mask connected (by the connectivity) to a seed pixel inside the mask.
Bitmap reconstruct(const Bitmap &seed, const Bitmap &mask, int connectivity) {
  // Breadth-first model: every seed pixel that is also a mask pixel starts the queue, then each
  // popped pixel adds its unvisited mask neighbours. Seed pixels outside the mask are dropped.
  Bitmap out(mask.width, mask.height);
  std::deque<std::pair<int, int>> queue;
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x)
      if (seed.get(x, y) && mask.get(x, y)) {
        out.set(x, y);
        queue.emplace_back(x, y);
      }
  while (!queue.empty()) {
    auto [x, y] = queue.front();
    queue.pop_front();
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // Connectivity 0 skips the four diagonals, leaving 4-connected steps; any other value uses
        // all eight neighbours.
        if ((dx == 0 && dy == 0) || (connectivity == 0 && dx != 0 && dy != 0)) continue;
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= mask.width || ny >= mask.height) continue;
        if (mask.get(nx, ny) && !out.get(nx, ny)) {
          out.set(nx, ny);
          queue.emplace_back(nx, ny);
        }
      }
  }
  return out;
}

// src OR its background 4-connected to the border.
Bitmap holesFilledModel(const Bitmap &src) {
  // border marks every edge pixel; on a page one pixel wide or high every pixel is border.
  Bitmap background(src.width, src.height), border(src.width, src.height);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      background.set(x, y, !src.get(x, y));
      border.set(x, y, x == 0 || y == 0 || x == src.width - 1 || y == src.height - 1);
    }
  // Background reached from the border through 4-connected steps. A hole's pixels are never
  // reached, so they stay clear while the source and the outer background end up set.
  Bitmap out = reconstruct(border, background, 0);
  // Word-wise OR: both bitmaps have the same size, so their words line up.
  for (size_t i = 0; i < out.words.size(); ++i) out.words[i] |= src.words[i];
  return out;
}

class FillTest : public opstest::OpsTest {
 protected:
  Pixr *imageOf(const Bitmap &b) {
    return image(b.width, b.height, 1, 1, [&](int, int x, int y) { return uint32_t{b.get(x, y)}; });
  }
  // Compares every pixel, then requires the frame around the image to be clear.
  void expectImage(const Bitmap &want, Pixr *got, const std::string &what) {
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x)
        ASSERT_EQ(uint32_t{want.get(x, y)}, get(got, x, y)) << what << " at " << x << "," << y;
    ASSERT_TRUE(opstest::outsideIsClear(got)) << what;
  }
};

// Eleven widths by three mask densities, with seeds at density 0.01; 10000 passes lets the fill
// finish, and the result must equal the 8-connected model.
TEST_P(FillTest, SeedFillEqualsTheFloodFillModel) {
  for (int w : {1, 2, 5, 31, 32, 33, 64, 65, 100, 177, 300})
    for (double density : {0.3, 0.55, 0.7}) {
      const int h = 1 + static_cast<int>(rng() % 50);
      const Bitmap mask = cctest::randomBitmap(w, h, density, rng);
      const Bitmap seed = cctest::randomBitmap(w, h, 0.01, rng);
      Pixr *out = nullptr;
      ASSERT_EQ(0, pxlSeedFill(ctx, imageOf(seed), imageOf(mask), 10000, &out));
      keep(out);
      expectImage(reconstruct(seed, mask, 1), out, "width " + std::to_string(w));
    }
}

// Drives the 4-connected pass directly on framed buffers whose dimensions include the frame, w +
// 64 by h + 64.
TEST_P(FillTest, FourConnectedPassesEqualTheModel) {
  for (int w : {1, 9, 32, 47, 96, 250}) {
    const int h = 2 + static_cast<int>(rng() % 40);
    const Bitmap mask = cctest::randomBitmap(w, h, 0.6, rng);
    const Bitmap seed = cctest::randomBitmap(w, h, 0.02, rng);
    Pixr *s = imageOf(seed), *m = imageOf(mask), *d = image(w, h, 1);
    int32_t changed = 1;
    // The first pass reads the seed image and carries flag 1; every later pass reads d into d with
    // flag 0 until a pass reports no change, capped at 10000 passes.
    ASSERT_EQ(0, pxlSeedFillPass4(ctx, d->framedData, s->framedData, m->framedData, d->bytesPerRow,
                                  s->bytesPerRow, m->bytesPerRow, w + 64, h + 64, 1, &changed));
    for (int p = 0; changed != 0; ++p) {
      ASSERT_LT(p, 10000);
      ASSERT_EQ(0,
                pxlSeedFillPass4(ctx, d->framedData, d->framedData, m->framedData, d->bytesPerRow,
                                 d->bytesPerRow, m->bytesPerRow, w + 64, h + 64, 0, &changed));
    }
    expectImage(reconstruct(seed, mask, 0), d, "width " + std::to_string(w));
  }
}

// Passes kept with the rows' record (sweeps pass over rows that cannot change) against the
// full passes, pass by pass, 4- and 8-connected: the same pixels, frames included, and the same
// change counts. Random masks near the density where paths wind (many passes), sparse and
// dense seeds, and a comb whose teeth join alternately at the top and the bottom (one pass per
// tooth).
TEST_P(FillTest, PassesWithTheRowsRecordEqualTheFullPasses) {
  struct Case {
    Bitmap mask, seed;
  };
  std::vector<Case> cases;
  // Five widths by three densities give 15 cases; the 0.7 masks get seeds at 0.05, the others at
  // 0.002, so those fills start from few pixels and travel far.
  for (int w : {1, 31, 33, 100, 257})
    for (double density : {0.5, 0.59, 0.7}) {
      const int h = 1 + static_cast<int>(rng() % 60);
      cases.push_back({cctest::randomBitmap(w, h, density, rng),
                       cctest::randomBitmap(w, h, density == 0.7 ? 0.05 : 0.002, rng)});
    }
  Bitmap comb(41, 30), one(41, 30);
  for (int x = 0; x < 41; x += 2)
    for (int y = 0; y < 30; ++y) comb.set(x, y);
  // Odd columns join their neighbours at the bottom row for x 1, 5, 9 and so on, and at the top
  // for x 3, 7, 11 and so on. The path from (0,0) thus runs down one tooth, up the next, and
  // onward through all 21.
  for (int x = 1; x < 41; x += 2) comb.set(x, x % 4 == 1 ? 29 : 0);
  one.set(0, 0);
  cases.push_back({comb, one});
  using Pass = int32_t (*)(PxlContext *, uint8_t *, const uint8_t *, const uint8_t *, int32_t,
                           int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *);
  const struct {
    int connectivity;  // 4 or 8
    Pass full;
  } kinds[] = {{4, pxlSeedFillPass4}, {8, pxlSeedFillPass8}};
  for (const auto &kind : kinds)
    for (const Case &c : cases) {
      const int w = c.mask.width, h = c.mask.height;
      const std::string what =
          std::to_string(kind.connectivity) + "-connected, width " + std::to_string(w);
      Pixr *s = imageOf(c.seed), *m = imageOf(c.mask), *full = image(w, h, 1),
           *kept = image(w, h, 1);
      // The rows' record, zeroed once and carried across every pass of one case, 1 + 5h entries
      // long.
      std::vector<int64_t> rows(1 + 5 * size_t(h), 0);
      // The whole framed buffer, frame rows included, so memcmp also checks the frame; full and
      // kept share bytesPerRow.
      const size_t bytes = size_t(full->bytesPerRow) * size_t(h + 64);
      // Both start at 1 so the loop runs at least one pass.
      int32_t a = 1, b = 1;
      for (int p = 0; a != 0; ++p) {
        ASSERT_LT(p, 10000);
        // Pass 0 reads the seed; later passes read each method's own output in place.
        Pixr *from = p == 0 ? s : full;
        ASSERT_EQ(
            0, kind.full(ctx, full->framedData, from->framedData, m->framedData, full->bytesPerRow,
                         from->bytesPerRow, m->bytesPerRow, w + 64, h + 64, p == 0, &a));
        from = p == 0 ? s : kept;
        ASSERT_EQ(0, pxlSeedFillPassRows(ctx, kind.connectivity, kept->framedData, from->framedData,
                                         m->framedData, kept->bytesPerRow, from->bytesPerRow,
                                         m->bytesPerRow, w + 64, h + 64, p == 0, rows.data(), &b));
        ASSERT_EQ(a, b) << what << " pass " << p;
        ASSERT_EQ(0, std::memcmp(full->framedData, kept->framedData, bytes))
            << what << " pass " << p;
      }
      // Kind 8 maps to model connectivity 1, kind 4 to 0.
      expectImage(reconstruct(c.seed, c.mask, kind.connectivity == 8), kept, what);
    }
}

TEST_P(FillTest, PassCountsAndSeedsOutsideTheMask) {
  // A serpentine: down column 0, up column 2, down column 4 (joined at the ends).
  Bitmap mask(5, 8), seed(5, 8);
  // Mask columns 0, 2 and 4, with (1,7) joining columns 0 and 2 at the bottom and (3,0) joining 2
  // and 4 at the top.
  for (int y = 0; y < 8; ++y) mask.set(0, y), mask.set(2, y), mask.set(4, y);
  mask.set(1, 7), mask.set(3, 0);
  seed.set(0, 0);
  seed.set(1, 3);  // outside the mask: dropped
  Pixr *out = nullptr;
  ASSERT_EQ(0, pxlSeedFill(ctx, imageOf(seed), imageOf(mask), 1, &out));
  keep(out);
  EXPECT_EQ(1u, get(out, 2, 0));  // down column 0, then up column 2 in the upward sweep
  EXPECT_EQ(0u, get(out, 4, 7));  // the way down column 4 needs a second pass
  EXPECT_EQ(0u, get(out, 1, 3));
  // out is not null here, so this second call writes into the existing image. The 70 by 8
  // destination below shows that a given output must match the sizes.
  ASSERT_EQ(0, pxlSeedFill(ctx, imageOf(seed), imageOf(mask), 2, &out));
  expectImage(reconstruct(seed, mask, 1), out, "serpentine");

  // A full mask is filled from one seed in one pass.
  Bitmap full(70, 9), one(70, 9);
  full.fill(0, 0, full.width, full.height);
  one.set(35, 4);
  out = nullptr;
  ASSERT_EQ(0, pxlSeedFill(ctx, imageOf(one), imageOf(full), 1, &out));
  keep(out);
  expectImage(full, out, "full mask");

  // Zero passes is refused.
  EXPECT_EQ(PXL_ERR_PARAM, pxlSeedFill(ctx, imageOf(one), imageOf(full), 0, &out));
  Pixr *none = nullptr;
  // A 71-wide mask against a 70-wide seed.
  EXPECT_EQ(PXL_ERR_SIZE_MISMATCH, pxlSeedFill(ctx, imageOf(one), image(71, 9, 1), 5, &none));
  Pixr *smaller = image(70, 8, 1);
  EXPECT_EQ(PXL_ERR_SIZE_MISMATCH, pxlSeedFill(ctx, imageOf(one), imageOf(full), 5, &smaller));
}

// Six widths of random sources. The result must equal the border-reached background OR'd with the
// source, and the source itself must come back unchanged.
TEST_P(FillTest, HoleFillEqualsTheModelAndRestoresTheSource) {
  for (int w : {1, 3, 33, 64, 130, 300}) {
    const int h = 1 + static_cast<int>(rng() % 60);
    const Bitmap src = cctest::randomBitmap(w, h, 0.45, rng);
    Pixr *s = imageOf(src), *out = nullptr;
    ASSERT_EQ(0, pxlFillHoles(ctx, s, 10000, &out));
    keep(out);
    expectImage(holesFilledModel(src), out, "width " + std::to_string(w));
    expectImage(src, s, "source after the fill");
  }
  // A ring: outline and outside set, inside clear; a diagonal gap does not let the fill in.
  Bitmap ring(12, 10);
  // Outline rows 2 and 7 and columns 2 and 9; (5,5) lies inside the outline, (0,0) outside.
  for (int i = 2; i <= 9; ++i) ring.set(i, 2), ring.set(i, 7);
  for (int j = 2; j <= 7; ++j) ring.set(2, j), ring.set(9, j);
  Pixr *r = imageOf(ring), *out = nullptr;
  ASSERT_EQ(0, pxlFillHoles(ctx, r, 100, &out));
  keep(out);
  EXPECT_EQ(0u, get(out, 5, 5));
  EXPECT_EQ(1u, get(out, 0, 0));
  expectImage(holesFilledModel(ring), out, "ring");
  ring.set(2, 2, false);  // the corner opens only diagonally
  ASSERT_EQ(0, pxlFillHoles(ctx, imageOf(ring), 100, &out));
  // (3,3) touches the opened corner (2,2) only diagonally, so the 4-connected background does not
  // reach it.
  EXPECT_EQ(0u, get(out, 3, 3));
  // In place, and passes 0 leaves the source unchanged.
  ASSERT_EQ(0, pxlFillHoles(ctx, r, 100, &r));
  EXPECT_EQ(1u, get(r, 0, 0));
  EXPECT_EQ(0u, get(r, 5, 5));
  // A fresh copy of the opened ring; the refused call must leave it as it was.
  Pixr *before = imageOf(ring), *none = nullptr;
  EXPECT_EQ(PXL_ERR_PARAM, pxlFillHoles(ctx, before, 0, &none));
  expectImage(ring, before, "source after a refused fill");
}

TEST_P(FillTest, RealPageHoles) {
  const Bitmap page = cctest::readPage("p01_t300_bash-1.tif");
  ASSERT_EQ(2550, page.width);
  Pixr *s = imageOf(page), *out = nullptr;
  ASSERT_EQ(0, pxlFillHoles(ctx, s, 10000, &out));
  keep(out);
  expectImage(holesFilledModel(page), out, "page p01");
}

TEST_P(FillTest, AbortsAndAllocationFailuresRestoreTheSource) {
  const Bitmap src = cctest::randomBitmap(90, 30, 0.4, rng);
  Pixr *s = imageOf(src);
  // Aborts at each poll point in turn. Wherever it stops, the source is intact and a failed call
  // hands back no image.
  norvtest::abortAtEveryPoll(tr, 42, [&] {
    Pixr *out = nullptr;
    const int32_t status = pxlFillHoles(ctx, s, 100, &out);
    if (status == 0) keep(out);
    EXPECT_TRUE(status == 0 || out == nullptr);
    expectImage(src, s, "source");
    return status;
  });
  // The same check with an allocation failing at each point.
  norvtest::failAtEveryAllocation(tr, PXL_ERR_NO_MEMORY, [&] {
    Pixr *out = nullptr;
    const int32_t status = pxlFillHoles(ctx, s, 100, &out);
    if (status == 0) keep(out);
    expectImage(src, s, "source");
    return status;
  });
  // The seed fill's output and its rows' record: a failure leaves no output behind.
  const Bitmap seed = cctest::randomBitmap(90, 30, 0.02, rng);
  Pixr *sd = imageOf(seed);
  norvtest::failAtEveryAllocation(tr, PXL_ERR_NO_MEMORY, [&] {
    Pixr *out = nullptr;
    // Seed fill with the random source as the mask.
    const int32_t status = pxlSeedFill(ctx, sd, s, 100, &out);
    if (status == 0) {
      keep(out);
      expectImage(reconstruct(seed, src, 1), out, "seed fill");
    }
    EXPECT_TRUE(status == 0 || out == nullptr);
    return status;
  });
}

// ---- nearest-value propagation ----

TEST_P(FillTest, PropagationGivesCityBlockDistancesAndANearestValue) {
  // Two distance depths and seven widths with random heights; far is the largest value each depth
  // holds, 255 or 65535, and marks pixels that are not sources.
  for (int depth : {8, 16})
    for (int w : {1, 3, 4, 5, 17, 64, 101}) {
      const int h = 1 + static_cast<int>(rng() % 30);
      const uint32_t far = depth == 8 ? 255 : 65535;
      // Source density 0.01, 0.03 or 0.05, so some small pages have no source at all.
      const Bitmap sources = cctest::randomBitmap(w, h, 0.01 + (rng() % 3) * 0.02, rng);
      Pixr *values = image(w, h, 8), *dist = image(w, h, depth, 1, [&](int, int x, int y) {
        return sources.get(x, y) ? 0u : far;
      });
      // The values before the call, kept to check which source a pixel copied.
      std::vector<uint32_t> before;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) before.push_back(get(values, x, y));
      ASSERT_EQ(0, pxlPropagateNearest(ctx, values->framedData, w, h, values->bytesPerRow, 8,
                                       dist->framedData, dist->bytesPerRow, depth));
      // Brute force over every source: the distance must equal the least city-block distance, and
      // the value must be one held by a source at that distance, since ties may go either way.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint32_t best = far;
          std::vector<uint32_t> nearest;
          for (int sy = 0; sy < h; ++sy)
            for (int sx = 0; sx < w; ++sx)
              if (sources.get(sx, sy)) {
                const uint32_t d = uint32_t(std::abs(sx - x) + std::abs(sy - y));
                // A nearer source clears the ties found so far.
                if (d < best) nearest.clear(), best = d;
                if (d == best) nearest.push_back(before[size_t(sy * w + sx)]);
              }
          ASSERT_EQ(best, get(dist, x, y)) << depth << " " << w << " at " << x << "," << y;
          // With no source at all, the distance stays far and the value is unchanged.
          if (nearest.empty())
            ASSERT_EQ(before[size_t(y * w + x)], get(values, x, y));
          else
            ASSERT_NE(nearest.end(), std::find(nearest.begin(), nearest.end(), get(values, x, y)));
        }
      ASSERT_TRUE(opstest::outsideIsClear(values));
    }
  // 8-bit values with 4-bit distances are refused. 4-bit values are reported as not implemented,
  // even with null buffers.
  EXPECT_EQ(PXL_ERR_PARAM, pxlPropagateNearest(ctx, nullptr, 1, 1, 4, 8, nullptr, 4, 4));
  EXPECT_EQ(PXL_ERR_NOT_IMPLEMENTED, pxlPropagateNearest(ctx, nullptr, 1, 1, 4, 4, nullptr, 4, 8));
}

TEST_P(FillTest, MaskedGreyFillWorkedRowAndRefusals) {
  // Masked pixels 2 to 4 are refilled from the nearest unmasked one: x 2 and x 4, each at distance
  // 1, keep 200, and x 3 at distance 2 becomes 199; the masked 50s play no part.
  const uint32_t row[10] = {200, 200, 50, 50, 50, 200, 200, 200, 200, 200};
  Pixr *grey = image(10, 1, 8, 1, [&](int, int x, int) { return row[x]; });
  Pixr *mask = image(10, 1, 1, 1, [](int, int x, int) { return x >= 2 && x <= 4 ? 1u : 0u; });
  ASSERT_EQ(0, pxlFillFromNearest(ctx, mask, 0, grey));
  const uint32_t want[10] = {200, 200, 200, 199, 200, 200, 200, 200, 200, 200};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(want[x], get(grey, x, 0)) << x;
  // Fading: 100 at distance 10 becomes 95, 10 at distance 40 becomes 5.
  Pixr *line = image(41, 1, 8, 1, [](int, int x, int) { return x == 0 ? 100u : 10u; });
  Pixr *holes = image(41, 1, 1, 1, [](int, int x, int) { return x == 0 ? 0u : 1u; });
  ASSERT_EQ(0, pxlFillFromNearest(ctx, holes, 0, line));
  EXPECT_EQ(95u, get(line, 10, 0));
  EXPECT_EQ(100u, get(line, 1, 0));
  EXPECT_EQ(80u, get(line, 40, 0));
  // A mask one pixel wider, a three-channel grey image and a null mask are each refused with their
  // own status.
  EXPECT_EQ(PXL_ERR_SIZE_MISMATCH, pxlFillFromNearest(ctx, image(11, 1, 1), 0, grey));
  EXPECT_EQ(PXL_ERR_BAD_CHANNELS, pxlFillFromNearest(ctx, mask, 0, image(10, 1, 8, 3)));
  EXPECT_EQ(PXL_ERR_NULL, pxlFillFromNearest(ctx, nullptr, 0, grey));
}

// Every test runs twice, for parameter values 0 and 1.
INSTANTIATE_TEST_SUITE_P(Units, FillTest, ::testing::Values(0, 1), norvtest::unitName);

}  // namespace
