// The bitmap tests against brute-force models over all allowed shifts: hausMatch (pixels
// outside the other's dilation, error budget, clustered errors) and hausBestShift (fewest
// differing pixels), on random look-alike pairs from far-apart starting shifts, plus the error
// budget's documented values and the densest 3 x 3 window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lossy_records.h"
#include "lossy_support.h"
#include "testkit_state.h"

namespace {

using lossytest::Picture;

bool covered(const tok::Dilation &d, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= d.width || y >= d.height) return false;
  return ((d.rows[y * d.wordsPerRow + x / 32] >> (31 - x % 32)) & 1) == 0;
}

bool bit(const tok::Bitmap &b, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return false;
  return (b.rows[y * b.wordsPerRow + x / 32] >> (31 - x % 32)) & 1;
}

// B's black pixels outside A's dilation at (sx, sy), with the cluster rule.
int32_t modelOutside(const tok::Token &a, const tok::Token &b, int32_t sx, int32_t sy,
                     int32_t limit, const TokOptions &o, int32_t passes) {
  const tok::Bitmap &bb = *b.bitmap;
  std::vector<uint8_t> err(static_cast<size_t>(bb.width) * bb.height, 0);
  int32_t c = 0;
  for (int32_t y = 0; y < bb.height; ++y) {
    for (int32_t x = 0; x < bb.width; ++x) {
      if (bit(bb, x, y) && !covered(*a.dilation, int64_t{x} + sx, int64_t{y} + sy + passes)) {
        err[static_cast<size_t>(y) * bb.width + x] = 1;
        ++c;
      }
    }
  }
  if (c > o.maxClusterErrors && c <= limit && bb.width > 2) {
    int32_t densest = 0;
    for (int32_t y = 1; y + 1 < bb.height; ++y) {
      for (int32_t x = 0; x < bb.width; ++x) {
        int32_t n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int32_t xx = x + dx, yy = y + dy;
            if (xx >= 0 && xx < bb.width) n += err[static_cast<size_t>(yy) * bb.width + xx];
          }
        }
        densest = std::max(densest, n);
      }
    }
    if (densest > o.maxClusterErrors) return bb.black;
  }
  return c;
}

int32_t modelDifferences(const tok::Bitmap &a, const tok::Bitmap &b, int32_t dx, int32_t dy) {
  int32_t c = 0;
  const int32_t x0 = std::min(0, dx), x1 = std::max(a.width, dx + b.width);
  const int32_t y0 = std::min(0, dy), y1 = std::max(a.height, dy + b.height);
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) c += bit(a, x, y) != bit(b, x - dx, y - dy);
  }
  return c;
}

// The two-way dilation test alone: the accepted trial shift (first with the fewest errors).
bool modelTwoWay(const tok::Token &a, const tok::Token &b, int32_t *dx, int32_t *dy,
                 const TokTokenizer *tok) {
  const TokOptions &o = tok->opt;
  const int32_t ba = tok::errorBudget(a.bitmap->border, tok);
  const int32_t bb = tok::errorBudget(b.bitmap->border, tok);
  int best = -1, bestErr = 0;
  for (int i = 0; i <= std::min(o.shiftTrials, 24); ++i) {
    const int32_t sx = *dx + tok::kTrialShifts[i][0], sy = *dy + tok::kTrialShifts[i][1];
    const int32_t f = modelOutside(a, b, sx, sy, bb, o, tok->passes);
    if (f > bb) continue;
    const int32_t g = modelOutside(b, a, -sx, -sy, ba, o, tok->passes);
    if (g > ba) continue;
    if (best >= 0 && std::max(f, g) >= bestErr) continue;
    best = i;
    bestErr = std::max(f, g);
  }
  if (best < 0) return false;
  *dx += tok::kTrialShifts[best][0];
  *dy += tok::kTrialShifts[best][1];
  return true;
}

// Whether A and B (at (dx, dy) from A) differ only by edge noise: no two 8-adjacent pixels of
// one missing from the other without a stroke two pixels deep of the other beside them (its
// two nearest pixels in one of the four directions black).
bool modelEdgeNoise(const tok::Bitmap &a, const tok::Bitmap &b, int32_t dx, int32_t dy) {
  const int32_t x0 = std::min(0, dx), x1 = std::max(a.width, dx + b.width);
  const int32_t y0 = std::min(0, dy), y1 = std::max(a.height, dy + b.height);
  auto inA = [&](int32_t x, int32_t y) { return bit(a, x, y); };
  auto inB = [&](int32_t x, int32_t y) { return bit(b, int64_t{x} - dx, int64_t{y} - dy); };
  auto offEdge = [](auto in, auto other, int32_t x, int32_t y) {
    if (!in(x, y) || other(x, y)) return false;
    const int32_t dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto &d : dirs) {
      if (other(x + d[0], y + d[1]) && other(x + 2 * d[0], y + 2 * d[1])) return false;
    }
    return true;
  };
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      for (int32_t ny = y; ny <= y + 1; ++ny) {
        for (int32_t nx = x - 1; nx <= x + 1; ++nx) {
          if (ny == y && nx <= x) continue;  // each pair once
          if (offEdge(inA, inB, x, y) && offEdge(inA, inB, nx, ny)) return false;
          if (offEdge(inB, inA, x, y) && offEdge(inB, inA, nx, ny)) return false;
        }
      }
    }
  }
  return true;
}

// Euler number of B: 8-connected black components less holes (4-connected white areas that
// do not reach the frame of white around the bitmap), each found by flood fill.
int32_t modelEuler(const tok::Bitmap &b) {
  const int32_t w = b.width + 2, h = b.height + 2;  // framed
  auto black = [&](int32_t x, int32_t y) { return bit(b, x - 1, y - 1); };
  std::vector<char> seen(static_cast<size_t>(w) * h, 0);
  auto fill = [&](int32_t x0, int32_t y0, bool colour, bool eight) {
    std::vector<std::pair<int32_t, int32_t>> todo{{x0, y0}};
    seen[static_cast<size_t>(y0) * w + x0] = 1;
    while (!todo.empty()) {
      const auto [x, y] = todo.back();
      todo.pop_back();
      for (int32_t ny = y - 1; ny <= y + 1; ++ny) {
        for (int32_t nx = x - 1; nx <= x + 1; ++nx) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          if (!eight && nx != x && ny != y) continue;
          const size_t i = static_cast<size_t>(ny) * w + nx;
          if (seen[i] != 0 || black(nx, ny) != colour) continue;
          seen[i] = 1;
          todo.emplace_back(nx, ny);
        }
      }
    }
  };
  int32_t components = 0, whiteAreas = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (seen[static_cast<size_t>(y) * w + x] != 0) continue;
      const bool colour = black(x, y);
      fill(x, y, colour, colour);
      (colour ? components : whiteAreas) += 1;
    }
  }
  return components - (whiteAreas - 1);  // the area around the bitmap is no hole
}

// Whether B's outline shows noise: a black pixel with at most one black 4-neighbour, or a white
// one with three or more.
bool modelNoise(const tok::Bitmap &b) {
  for (int32_t y = 0; y < b.height; ++y) {
    for (int32_t x = 0; x < b.width; ++x) {
      const int32_t near =
          bit(b, x - 1, y) + bit(b, x + 1, y) + bit(b, x, y - 1) + bit(b, x, int64_t{y} + 1);
      if (bit(b, x, y) ? near <= 1 : near >= 3) return true;
    }
  }
  return false;
}

// Whether the differences of A and B (at (dx, dy) from A) are spread: each shape has some, and
// no 3 x 3 block holds more than four.
bool modelSpread(const tok::Bitmap &a, const tok::Bitmap &b, int32_t dx, int32_t dy) {
  auto inA = [&](int32_t x, int32_t y) { return bit(a, x, y); };
  auto inB = [&](int32_t x, int32_t y) { return bit(b, int64_t{x} - dx, int64_t{y} - dy); };
  const int32_t x0 = std::min(0, dx) - 1, x1 = std::max(a.width, dx + b.width) + 1;
  const int32_t y0 = std::min(0, dy) - 1, y1 = std::max(a.height, dy + b.height) + 1;
  int32_t onlyA = 0, onlyB = 0, densest = 0;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      onlyA += inA(x, y) && !inB(x, y);
      onlyB += inB(x, y) && !inA(x, y);
      int32_t block = 0;
      for (int32_t ny = y - 1; ny <= y + 1; ++ny) {
        for (int32_t nx = x - 1; nx <= x + 1; ++nx) block += inA(nx, ny) != inB(nx, ny);
      }
      densest = std::max(densest, block);
    }
  }
  return onlyA > 0 && onlyB > 0 && densest <= 4;
}

// The match: the two-way test, and at the trial shift around the accepted one where the shapes
// differ least (the first of equals), under a tenth of the smaller black count differs (or, for
// shapes of 60 pixels or more, up to 22 % of the smaller border count less two, 26 % when that
// border count is at least 70 % of the smaller black count), all of it edge noise. Beyond that,
// for shapes of 60 pixels or more, up to 22 % (30 % for the thin) when the Euler numbers are
// equal, both outlines show noise and the differences spread.
bool modelMatch(const tok::Token &a, const tok::Token &b, int32_t *dx, int32_t *dy,
                const TokTokenizer *tok) {
  int32_t sx = *dx, sy = *dy;
  if (!modelTwoWay(a, b, &sx, &sy, tok)) return false;
  const int32_t fewer = std::min(a.bitmap->black, b.bitmap->black);
  int32_t best = -1, fewest = 0;
  for (int i = 0; i <= std::min(tok->opt.shiftTrials, 24); ++i) {
    const int32_t d = modelDifferences(*a.bitmap, *b.bitmap, sx + tok::kTrialShifts[i][0],
                                       sy + tok::kTrialShifts[i][1]);
    if (best < 0 || d < fewest) {
      best = i;
      fewest = d;
    }
  }
  const int32_t outline = std::min(a.bitmap->border, b.bitmap->border);
  const bool thin = 100 * outline >= 70 * fewer;
  const bool byOutline = fewer >= 60 && 100 * (fewest + 2) <= (thin ? 26 : 22) * outline;
  const int32_t bx = sx + tok::kTrialShifts[best][0], by = sy + tok::kTrialShifts[best][1];
  if (10 * fewest >= fewer && !byOutline) {
    const bool spread = fewer >= 60 && 100 * (fewest + 2) <= (thin ? 30 : 22) * outline;
    if (!spread || !modelNoise(*a.bitmap) || !modelNoise(*b.bitmap) ||
        modelEuler(*a.bitmap) != modelEuler(*b.bitmap) ||
        !modelSpread(*a.bitmap, *b.bitmap, bx, by)) {
      return false;
    }
  }
  if (fewest > 0 && !modelEdgeNoise(*a.bitmap, *b.bitmap, bx, by)) return false;
  *dx = sx;
  *dy = sy;
  return true;
}

class Matching : public norvtest::TrackedStateTest {
 protected:
  void SetUp() override {
    TrackedStateTest::SetUp();
    if (state_ == nullptr) return;
    options_ = lossytest::defaultOptions(state_);
  }
  void TearDown() override {
    for (tok::Token *t : tokens_) tok::freeToken(tok_, t);
    if (tok_ != nullptr) tokFree(tok_);
    TrackedStateTest::TearDown();
  }
  void start() { ASSERT_EQ(tokInit(&options_, &tok_), 0); }
  tok::Token *prepare(const Picture &p) {
    tok::Token *t = nullptr;
    EXPECT_EQ(tok::makeToken(tok_, lossytest::tokenFrom(state_, p, 0), false, &t), 0);
    if (t != nullptr) tokens_.push_back(t);
    return t;
  }
  TokOptions options_{};
  TokTokenizer *tok_ = nullptr;
  std::vector<tok::Token *> tokens_;
};

// A blob of a few rectangles, and a look-alike: some pixels flipped, maybe a column more.
Picture blob(std::mt19937 &rng, int32_t w, int32_t h) {
  Picture p(w, h);
  const int rects = 2 + static_cast<int>(rng() % 3);
  for (int r = 0; r < rects; ++r) {
    const int32_t x0 = static_cast<int32_t>(rng() % w), y0 = static_cast<int32_t>(rng() % h);
    const int32_t x1 = std::min<int32_t>(w, x0 + 2 + static_cast<int32_t>(rng() % w));
    const int32_t y1 = std::min<int32_t>(h, y0 + 2 + static_cast<int32_t>(rng() % h));
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) p.set(x, y, true);
    }
  }
  p.set(0, 0, true);
  return p;
}

// A shape of thin strokes: a few one-pixel lines across and down.
Picture strokes(std::mt19937 &rng, int32_t w, int32_t h) {
  Picture p(w, h);
  const int lines = 2 + static_cast<int>(rng() % 3);
  for (int l = 0; l < lines; ++l) {
    const bool across = rng() % 2 == 0;
    const int32_t at = static_cast<int32_t>(rng() % (across ? h : w));
    for (int32_t i = 0; i < (across ? w : h); ++i) p.set(across ? i : at, across ? at : i, true);
  }
  p.set(0, 0, true);
  return p;
}

Picture lookAlike(std::mt19937 &rng, const Picture &a) {
  Picture b(a.width + static_cast<int32_t>(rng() % 2), a.height + static_cast<int32_t>(rng() % 2));
  const int shift = static_cast<int>(rng() % 2);
  for (int32_t y = 0; y < a.height; ++y) {
    for (int32_t x = 0; x < a.width; ++x) {
      if (x + shift < b.width) b.set(x + shift, y, a.get(x, y));
    }
  }
  const int flips = static_cast<int>(rng() % 8);
  for (int i = 0; i < flips; ++i) {
    const int32_t x = static_cast<int32_t>(rng() % b.width),
                  y = static_cast<int32_t>(rng() % b.height);
    b.set(x, y, !b.get(x, y));
  }
  b.set(b.width - 1, b.height - 1, true);
  return b;
}

TEST_F(Matching, ErrorBudgetFollowsTheDocumentedValues) {
  start();
  const int32_t cases[][2] = {{100, 0}, {133, 0},  {134, 1}, {200, 2},  {234, 5},
                              {300, 7}, {400, 11}, {0, 0},   {1000, 29}};
  for (const auto &c : cases) EXPECT_EQ(tok::errorBudget(c[0], tok_), c[1]) << c[0];
}

TEST_F(Matching, MatchAndBestShiftEqualTheBruteForceModel) {
  std::mt19937 rng(2026);
  struct Setting {
    float fraction;
    int32_t radius;
    int32_t trials;
  };
  const Setting settings[] = {{0.97f, 1, 8}, {0.85f, 1, 8}, {0.7f, 1, 24},
                              {0.8f, 2, 12}, {0.85f, 2, 8}, {1.0f, 0, 8}};
  int matches = 0, total = 0;
  for (const Setting &s : settings) {
    options_.matchFraction = s.fraction;
    options_.dilationRadius = s.radius;
    options_.shiftTrials = s.trials;
    start();
    for (int i = 0; i < 150; ++i) {
      const int32_t w = 3 + static_cast<int32_t>(rng() % 60),
                    h = 3 + static_cast<int32_t>(rng() % 30);
      const Picture pa = i % 2 == 0 ? blob(rng, w, h) : strokes(rng, w, h);
      const Picture pb = lookAlike(rng, pa);
      tok::Token *a = prepare(pa);
      tok::Token *b = prepare(pb);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      // Start at (0, 0) mostly, sometimes a pixel off (the true position among the trials but
      // not first), sometimes far beyond one word.
      int32_t sx = 0, sy = 0;
      if (i % 5 == 0) {
        sx = static_cast<int32_t>(rng() % 81) - 40;
        sy = static_cast<int32_t>(rng() % 7) - 3;
      } else if (i % 5 == 1 || i % 5 == 2) {
        sx = static_cast<int32_t>(rng() % 5) - 2;
        sy = static_cast<int32_t>(rng() % 3) - 1;
      }
      int32_t dx = sx, dy = sy, mx = sx, my = sy;
      const bool got = tok::hausMatch(*a, *b, &dx, &dy, tok_);
      const bool want = modelMatch(*a, *b, &mx, &my, tok_);
      ASSERT_EQ(got, want) << "pair " << i;
      EXPECT_EQ(dx, mx);
      EXPECT_EQ(dy, my);
      // A pair that matches lies within either bitmap's black reach: the searches skip the rest.
      if (got) {
        const int32_t gap = std::abs(a->bitmap->black - b->bitmap->black);
        EXPECT_LE(gap, std::min(tok::blackReach(*a->bitmap), tok::blackReach(*b->bitmap)));
      }
      matches += got;
      ++total;

      int32_t bx = sx, by = sy;
      tok::hausBestShift(*a, *b, &bx, &by, tok_);
      int32_t limit = a->bitmap->black, best = 0;
      for (int t = 0; t <= s.trials; ++t) {
        const int32_t d = modelDifferences(*a->bitmap, *b->bitmap, sx + tok::kTrialShifts[t][0],
                                           sy + tok::kTrialShifts[t][1]);
        if (d < limit) {
          limit = d;
          best = t;
        }
      }
      EXPECT_EQ(bx, sx + tok::kTrialShifts[best][0]) << "pair " << i;
      EXPECT_EQ(by, sy + tok::kTrialShifts[best][1]) << "pair " << i;
    }
    for (tok::Token *t : tokens_) tok::freeToken(tok_, t);
    tokens_.clear();
    tokFree(tok_);
    tok_ = nullptr;
  }
  // Both outcomes are exercised.
  EXPECT_GT(matches, total / 10);
  EXPECT_LT(matches, total);
}

// B's black pixels on the rows and words of A's dilation (B at (dx, dy) from A) that are
// outside the dilation at every shift of up to one pixel each way.
int32_t modelOutsideNear(const tok::Token &a, const tok::Token &b, int32_t dx, int32_t dy,
                         int32_t passes) {
  const tok::Dilation &d = *a.dilation;
  int32_t c = 0;
  for (int32_t y = 0; y < b.bitmap->height; ++y) {
    for (int32_t x = 0; x < b.bitmap->width; ++x) {
      const int64_t u = int64_t{x} + dx, v = int64_t{y} + dy + passes;
      if (!bit(*b.bitmap, x, y) || u < 0 || v < 0 || u >= 32 * d.wordsPerRow || v >= d.height) {
        continue;
      }
      bool outside = true;
      for (int32_t sy = -1; sy <= 1; ++sy) {
        for (int32_t sx = -1; sx <= 1; ++sx) outside = outside && !covered(d, u + sx, v + sy);
      }
      c += outside;
    }
  }
  return c;
}

TEST_F(Matching, NearCountEqualsTheModelAndBoundsEveryOnePixelShift) {
  std::mt19937 rng(76);
  int32_t positive = 0;
  for (int32_t radius : {0, 1, 2}) {
    options_.dilationRadius = radius;
    start();
    for (int i = 0; i < 120; ++i) {
      const int32_t w = 3 + static_cast<int32_t>(rng() % 70),
                    h = 3 + static_cast<int32_t>(rng() % 20);
      const Picture pa = blob(rng, w, h);
      // Look-alikes, and unrelated shapes of any size.
      const Picture pb = i % 2 == 0 ? lookAlike(rng, pa)
                                    : blob(rng, 3 + static_cast<int32_t>(rng() % 70),
                                           3 + static_cast<int32_t>(rng() % 20));
      tok::Token *a = prepare(pa);
      tok::Token *b = prepare(pb);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      const int32_t dx =
          i % 3 == 0 ? static_cast<int32_t>(rng() % 101) - 50 : static_cast<int32_t>(rng() % 5) - 2;
      const int32_t dy = static_cast<int32_t>(rng() % 7) - 3;
      const int32_t want = modelOutsideNear(*a, *b, dx, dy, tok_->passes);
      ASSERT_EQ(tok::countOutsideNear(*a->dilation, *b->bitmap, dx, dy, INT32_MAX, tok_), want)
          << "radius " << radius << " pair " << i << " at " << dx << ", " << dy;
      positive += want > 0;
      // Stopped at a limit below the count, it still says "above".
      if (want > 0) {
        EXPECT_GT(tok::countOutsideNear(*a->dilation, *b->bitmap, dx, dy, want - 1, tok_),
                  want - 1);
      }
      for (int t = 0; t <= 8; ++t) {
        const int32_t sx = dx + tok::kTrialShifts[t][0], sy = dy + tok::kTrialShifts[t][1];
        EXPECT_LE(want, tok::countOutside(*a->dilation, *b->bitmap, sx, sy, INT32_MAX, tok_))
            << "trial " << t;
      }
    }
    for (tok::Token *t : tokens_) tok::freeToken(tok_, t);
    tokens_.clear();
    tokFree(tok_);
    tok_ = nullptr;
  }
  EXPECT_GT(positive, 60);
}

TEST_F(Matching, DifferencesAtAnyShiftEqualTheModel) {
  start();
  std::mt19937 rng(5);
  for (int i = 0; i < 400; ++i) {
    tok::Token *a = prepare(
        blob(rng, 5 + static_cast<int32_t>(rng() % 70), 4 + static_cast<int32_t>(rng() % 10)));
    tok::Token *b = prepare(
        blob(rng, 5 + static_cast<int32_t>(rng() % 70), 4 + static_cast<int32_t>(rng() % 10)));
    // Any shift, or one near the other's corner (rows overlapping, a union of a word or two).
    const bool near = i % 2 == 1;
    const int32_t dx = static_cast<int32_t>(rng() % (near ? 9 : 161)) - (near ? 4 : 80),
                  dy = static_cast<int32_t>(rng() % (near ? 7 : 21)) - (near ? 3 : 10);
    const int32_t want = modelDifferences(*a->bitmap, *b->bitmap, dx, dy);
    ASSERT_EQ(tok::countDifferences(*a->bitmap, *b->bitmap, dx, dy, INT32_MAX), want)
        << dx << ", " << dy;
    // Stopped at a limit: above it exactly when the model is, the count itself where it is not.
    for (const int32_t limit : {0, want - 1, want, want + 1, want / 2}) {
      if (limit < 0) continue;
      const int32_t got = tok::countDifferences(*a->bitmap, *b->bitmap, dx, dy, limit);
      if (want > limit) {
        EXPECT_GT(got, limit) << dx << ", " << dy << " limit " << limit;
      } else {
        EXPECT_EQ(got, want) << dx << ", " << dy << " limit " << limit;
      }
    }
  }
}

TEST_F(Matching, IdenticalBitmapsMatchAtZeroAndAShiftedCopyIsFound) {
  start();
  const Picture p(
      {"..####..", ".##..##.", "##....##", "##....##", "########", "##....##", "##....##"});
  tok::Token *a = prepare(p);
  tok::Token *b = prepare(p);
  int32_t dx = 0, dy = 0;
  EXPECT_TRUE(tok::hausMatch(*a, *b, &dx, &dy, tok_));
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  tok::hausBestShift(*a, *b, &dx, &dy, tok_);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  // Started two pixels off: no match there, the first trial shift that matches is one pixel
  // back, and the best shift finds the true position.
  dx = -2;
  EXPECT_TRUE(tok::hausMatch(*a, *b, &dx, &dy, tok_));
  EXPECT_EQ(dx, -1);
  tok::hausBestShift(*a, *b, &dx, &dy, tok_);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  dx = 33;  // far beyond the trial shifts: no match, and no failure
  EXPECT_FALSE(tok::hausMatch(*a, *b, &dx, &dy, tok_));
  EXPECT_EQ(dx, 33);
}

TEST_F(Matching, ClusteredErrorsRejectWhereScatteredOnesPass) {
  options_.matchFraction = 0.9f;
  start();
  Picture base(30, 30);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 30; ++x) base.set(x, y, x < 24);
  }
  Picture clustered = base, scattered = base;
  for (int32_t y : {10, 11}) {
    for (int32_t x : {27, 28}) clustered.set(x, y, true);
  }
  for (int32_t y : {2, 9, 16, 23}) scattered.set(27, y, true);
  tok::Token *a = prepare(base);
  tok::Token *c = prepare(clustered);
  tok::Token *s = prepare(scattered);
  const int32_t budget = tok::errorBudget(c->bitmap->border, tok_);
  ASSERT_GE(budget, 4);
  EXPECT_EQ(tok::countOutside(*a->dilation, *s->bitmap, 0, 0, budget, tok_), 4);
  EXPECT_EQ(tok::countOutside(*a->dilation, *c->bitmap, 0, 0, budget, tok_), c->black);
}

// Named glyphs of the test data file (blocks of "name page x y" and rows).
std::map<std::string, Picture> scanGlyphs() {
  std::ifstream in(std::string(NORV_TEST_DATA) + "/scan_glyphs.txt");
  std::map<std::string, Picture> glyphs;
  std::string line, name;
  std::vector<std::string> rows;
  auto flush = [&] {
    if (!name.empty() && !rows.empty()) glyphs[name] = Picture(rows);
    rows.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("# ", 0) == 0) continue;  // comments
    if (line.find(' ') != std::string::npos) {
      flush();
      name = line.substr(0, line.find(' '));
    } else {
      rows.push_back(line);
    }
  }
  flush();
  return glyphs;
}

// Pairs of real glyphs against what the rule gives when worked out by hand (default options:
// one pass of the gap-keeping dilation, budgets from the border counts, the first nine trial
// shifts), and whether the classifier matches them. Different characters that lie inside each
// other's dilation must not match.
TEST_F(Matching, RealGlyphPairsFollowTheRuleUnlessTheCharacterWouldChange) {
  start();
  std::map<std::string, Picture> glyphs = scanGlyphs();
  // Cut from a rendered page of 7-point digits and letters at 200 dpi: a 't' and a '1' whose
  // stem is one pixel thicker.
  glyphs["t"] = Picture({"..#..", "..#..", "..#..", "#####", "..#..", "..#..", "..#..", "..#..",
                         "..#..", "..#..", "..#..", "..#..", "..###"});
  glyphs["1"] = Picture({"...##", "...##", ".####", "#####", "...##", "...##", "...##", "...##",
                         "...##", "...##", "...##", "...##", "...##", "...##"});
  // Two '1' cut from a rendered 200 dpi page of text.
  glyphs["1-a"] = Picture({"..##..", "####..", "..##..", "..##..", "..##..", "..##..", "..##..",
                           "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..",
                           "..##..", "..##..", "..##..", "######"});
  glyphs["1-b"] = Picture({"..##.", "####.", "..##.", "..##.", "..##.", "..##.", "..##.", "..##.",
                           "..##.", "..##.", "..##.", "..##.", "..##.", "..##.", "..##.", "..##.",
                           "..##.", "..##.", "#####"});
  struct Case {
    const char *a, *b;
    bool ruleAccepts;  // the two-way test alone
    bool match;
    int32_t dx, dy;  // the accepted shift
  };
  const Case cases[] = {
      // Two 'e' of a 200 dpi book page (185 and 178 pixels, 9 differ): border counts 124 and
      // 124 give budgets of 0; at (0, 0) every pixel of each lies in the other's dilation.
      {"e-a", "e-b", true, true, 0, 0},
      // Two 'e' (179 and 185 pixels) with 28 pixels differing at their best shift, in groups
      // of at most 5 along the outlines: the rule accepts them at (0, 0) (borders 121 and 124,
      // budgets 0, nothing outside); the differences are edge noise, but more than a tenth of
      // the pixels (17) and than 22 % of the smaller border count less two (24). The border
      // count is under 70 % of the black count (121 of 179), so the thin shapes' 26 % (29)
      // does not apply.
      {"e-c", "e-a", true, false, 0, 0},
      // Two 'e' (142 pixels each, borders 111 and 112) whose outlines differ in 18 pixels at
      // their best shift, all edge noise: more than a tenth of the pixels (14), but within 22 %
      // of the border count less two (22), as strokes three pixels wide make about as many
      // border pixels as black ones.
      {"e-d", "e-e", true, true, 0, 0},
      // Two 'e' of the same page (157 and 156 pixels, borders 117 and 118: thin, as the smaller
      // border count is 75 % of the smaller black count) whose outlines differ in 27 pixels, all
      // edge noise: more than 22 % of the border count less two (23), within 26 % less two (28).
      {"e-f", "e-g", true, true, 0, 0},
      // A '5' and a '6' of a 150 dpi table (borders 79 and 80, budgets 0): at (0, 0) 7 pixels
      // of the '6' lie outside the '5''s dilation and 2 of the '5' outside the '6''s, and every
      // other trial shift leaves some outside too.
      {"5-a", "6-a", false, false, 0, 0},
      // Two '5' of the same page (116 and 113 pixels, 11 differ; budgets 0): at (0, 0) each
      // lies inside the other's dilation (the notch in the second's top row is filled, as the
      // white pixel there has black neighbours left, right and below).
      {"5-a", "5-b", true, true, 0, 0},
      // '1' and 't' (borders 33 and 19, budgets 0): with the 't' one column right of the '1'
      // each lies inside the other's dilation, but the '1''s stem is the 't''s doubled: 8
      // pixels in a column beside a one-pixel stroke.
      {"1", "t", true, false, 0, 0},
      // Two '1' of a 200 dpi rendered page (42 and 43 pixels, two-pixel strokes: every pixel is
      // a border pixel), rasterised a row apart at the flag and the foot: 7 differ, more than a
      // tenth. Glyphs under 60 pixels keep the tenth (and five of the 7 lie in one 3 x 3 block
      // at the flag, which moved by a row).
      {"1-a", "1-b", true, false, 0, 0},
      // From 60 pixels on, differences spread along noisy outlines with the topology kept pass
      // up to 30 % of the smaller border count less two for thin shapes. Two '2' of the 150 dpi
      // table (116 pixels each, borders 85 and 82: thin): 22 differ, beyond 26 % of 82 less two
      // (19), within 30 % less two (22); at most four in any 3 x 3 block, from both shapes.
      {"2-a", "2-b", true, true, 0, 0},
      // Two '2' of the same table (121 and 107 pixels) whose loops differ: in one a gap at the
      // foot is closed, which changes the Euler number. The 20 differing pixels would be within
      // the spread limit (22), but a closed or opened gap is what makes a '3' an '8' or a 'c' an
      // 'e'.
      {"2-c", "2-d", true, false, 0, 0},
      // Two 'l' of the 200 dpi page (71 and 83 pixels, borders 51 and 53): the second is the
      // first thickened, all 12 differing pixels are its own (bold against regular, a rule one
      // pixel wider). Within 30 % of 51 less two (13), but not noise, which moves the outline
      // both ways.
      {"l-a", "l-b", true, false, 0, 0},
      // Two 'e' of the 200 dpi page (153 and 147 pixels, borders 109): 30 differ, within 30 % of
      // 109 less two (30), from both shapes, but six of them in one 3 x 3 block at the end of
      // the bar; more than an outline moved by a pixel makes.
      {"e-l", "e-m", true, false, 0, 0},
      // Below 60 pixels the spread allowance would change characters at 100 dpi (an 'a' drawn
      // as an 'o', an 'r' as a 't'): these pairs keep the tenth. Two 'e' of a 100 dpi page (31
      // and 36 pixels): 7 differ, more than a tenth (3).
      {"e-h", "e-i", true, false, 0, 0},
      // Two 'u' of the 100 dpi page (33 and 39 pixels), the second the first thickened: 6
      // differ, all its own.
      {"u-a", "u-b", true, false, 0, 0},
      // Two 'e' of the 100 dpi page (32 and 31 pixels): 7 differ, five in one 3 x 3 block.
      {"e-j", "e-k", true, false, 0, 0},
      // An 'r' ("par") and a 't' ("Auteur") of the 100 dpi page (23 and 25 pixels): they differ
      // in the 't''s stub above its crossbar and the end of the 'r''s arm, 4 pixels.
      {"r-a", "t-a", true, false, 0, 0},
      // A '0' of 8-point Times and one of 7-point Helvetica, rendered at 200 dpi (40 and 42
      // pixels): 6 differ, spread, from both shapes, the topology kept; the page would show a
      // Times '0' for the Helvetica one. (The Helvetica '0' also has a clean outline, which
      // keeps the tenth at any size: see hasNoise.)
      {"0-a", "0-b", true, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    ASSERT_EQ(glyphs.count(c.a) + glyphs.count(c.b), 2U);
    tok::Token *a = prepare(glyphs[c.a]);
    tok::Token *b = prepare(glyphs[c.b]);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    int32_t rx = 0, ry = 0;
    EXPECT_EQ(modelTwoWay(*a, *b, &rx, &ry, tok_), c.ruleAccepts);
    int32_t dx = 0, dy = 0;
    EXPECT_EQ(tok::hausMatch(*a, *b, &dx, &dy, tok_), c.match);
    if (c.match) {
      EXPECT_EQ(dx, c.dx);
      EXPECT_EQ(dy, c.dy);
    }
  }
}

// A 14 x 14 block with a stem below it, `stem` pixels wide and 8 long, widened on the right by
// `extra` columns: the stem widened from one pixel to two is a changed stroke; from two to three
// the outline moved by a pixel. Both differ in 8 pixels (under a tenth) and pass the two-way
// test.
TEST_F(Matching, AStrokeThickenedFromOnePixelIsNotEdgeNoise) {
  start();
  auto blockWithStem = [](int32_t stem) {
    Picture p(14, 22);
    for (int32_t y = 0; y < 22; ++y) {
      for (int32_t x = 0; x < 14; ++x) p.set(x, y, y < 14 || (x >= 6 && x < 6 + stem));
    }
    return p;
  };
  struct Case {
    int32_t stemA, stemB;
    bool match;
  };
  const Case cases[] = {{1, 2, false}, {2, 1, false}, {2, 3, true}, {3, 2, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.stemA) + " / " + std::to_string(c.stemB));
    tok::Token *a = prepare(blockWithStem(c.stemA));
    tok::Token *b = prepare(blockWithStem(c.stemB));
    ASSERT_TRUE(a != nullptr && b != nullptr);
    int32_t rx = 0, ry = 0;
    EXPECT_TRUE(modelTwoWay(*a, *b, &rx, &ry, tok_));
    int32_t dx = 0, dy = 0;
    EXPECT_EQ(tok::hausMatch(*a, *b, &dx, &dy, tok_), c.match);
  }
}

// A square ring of two-pixel strokes (20 x 20, 144 pixels, all on the border) against the same
// ring with its outline moved by a pixel in 38 scattered places (a bump every second pixel along
// the outside, six notches inside): beyond the count allowed outright (26 % of 144 less two, 35),
// within the spread limit (30 %, 41). That allowance needs noise on both outlines: with the plain
// ring (no black pixel with fewer than two black 4-neighbours, no white one with three) the pair
// keeps the strict limit; with one bump of its own, it matches.
TEST_F(Matching, SpreadNoiseNeedsNoiseOnBothOutlines) {
  start();
  auto ring = [] {
    Picture p(22, 22);
    for (int32_t y = 1; y < 21; ++y) {
      for (int32_t x = 1; x < 21; ++x) p.set(x, y, x < 3 || x > 18 || y < 3 || y > 18);
    }
    return p;
  };
  Picture plain = ring(), bumped = ring(), noisy = ring();
  bumped.set(10, 0, true);
  for (int32_t at = 3; at <= 17; at += 2) {
    noisy.set(0, at, true);
    noisy.set(21, at, true);
    noisy.set(at, 0, true);
    noisy.set(at, 21, true);
  }
  for (int32_t at : {5, 9, 13}) {
    noisy.set(2, at, false);
    noisy.set(19, at + 2, false);
  }
  tok::Token *a = prepare(plain);
  tok::Token *b = prepare(bumped);
  tok::Token *n = prepare(noisy);
  ASSERT_TRUE(a != nullptr && b != nullptr && n != nullptr);
  ASSERT_EQ(tok::countDifferences(*a->bitmap, *n->bitmap, 0, 0, INT32_MAX), 38);
  struct Case {
    tok::Token *a;
    bool match;
  };
  for (const Case &c : {Case{a, false}, Case{b, true}}) {
    SCOPED_TRACE(c.match ? "with a bump" : "plain");
    int32_t dx = 0, dy = 0, mx = 0, my = 0;
    EXPECT_EQ(tok::hausMatch(*c.a, *n, &dx, &dy, tok_), c.match);
    EXPECT_EQ(modelMatch(*c.a, *n, &mx, &my, tok_), c.match);
  }
}

TEST(DensestErrorWindow, CountsTheFullestThreeByThreeWindow) {
  struct Case {
    std::vector<std::string> rows;
    int32_t densest;
  };
  const Case cases[] = {
      {{"......", ".##...", ".##...", "......"}, 4},
      {{"#....#", "......", "......", "..#...", "......"}, 1},
      {{"######", "######"}, 0},  // height 2: no centre row
      {{"###", "###", "###"}, 9},
      {{"#..", "#..", "#.."}, 3},
  };
  for (const Case &c : cases) {
    const Picture p(c.rows);
    EXPECT_EQ(tok::densestErrorWindow(p.words.data(), p.wordsPerRow, p.width, p.height), c.densest);
  }
  // Across a word boundary.
  Picture wide(70, 3);
  for (int32_t x : {31, 32, 33}) wide.set(x, 1, true);
  wide.set(32, 0, true);
  EXPECT_EQ(tok::densestErrorWindow(wide.words.data(), wide.wordsPerRow, wide.width, wide.height),
            4);
}

}  // namespace
