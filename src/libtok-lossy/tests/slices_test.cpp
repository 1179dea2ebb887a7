// The searches' bit-sliced screen (lossy_slices.cpp) against a brute-force model: of the classes
// whose pairs it decides (both error budgets 0, the slices' size), it keeps exactly those that
// lie on the token's dilation, and the token on theirs, at one of hausMatch's trial shifts, each
// with the first such shift, for a token tested as the second bitmap (a lookup) or as the first
// (a merge pass); where it keeps a class, hausMatchAtTrial answers as hausMatch, and where it
// drops one, hausMatch refuses it. And the classifier around the screen, every allocation
// failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "lossy_records.h"
#include "lossy_support.h"
#include "testkit_state.h"

namespace {

using lossytest::Picture;

bool onDilation(const tok::Dilation &d, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= d.width || y >= d.height) return false;
  return ((d.rows[y * d.wordsPerRow + x / 32] >> (31 - x % 32)) & 1) == 0;
}

// Whether a black pixel of B lies off A's dilation, B at (sx, sy) from A.
bool anyOutside(const tok::Token &a, const tok::Token &b, int32_t sx, int32_t sy, int32_t passes) {
  const tok::Bitmap &bb = *b.bitmap;
  for (int32_t y = 0; y < bb.height; ++y) {
    for (int32_t x = 0; x < bb.width; ++x) {
      const bool black = (bb.rows[int64_t{y} * bb.wordsPerRow + x / 32] >> (31 - x % 32)) & 1;
      if (black && !onDilation(*a.dilation, int64_t{x} + sx, int64_t{y} + sy + passes)) {
        return true;
      }
    }
  }
  return false;
}

// The first trial shift of hausMatch (A first, B second, from (0, 0)) at which each lies on the
// other's dilation; -1 for none.
int32_t firstFreeTrial(const tok::Token &a, const tok::Token &b, const TokTokenizer *tok) {
  for (int32_t i = 0; i <= std::min(tok->opt.shiftTrials, tok::kMaxShiftTrials); ++i) {
    const int32_t sx = tok::kTrialShifts[i][0], sy = tok::kTrialShifts[i][1];
    if (!anyOutside(a, b, sx, sy, tok->passes) && !anyOutside(b, a, -sx, -sy, tok->passes)) {
      return i;
    }
  }
  return -1;
}

class Slicing : public norvtest::TrackedStateTest {
 protected:
  void TearDown() override {
    finish();
    TrackedStateTest::TearDown();
  }
  void finish() {
    if (tok_ == nullptr) return;
    tok::freeSlices(tok_, &slices_);
    for (tok::Token *t : tokens_) tok::freeToken(tok_, t);
    tokens_.clear();
    tokFree(tok_);
    tok_ = nullptr;
  }
  tok::Token *prepare(const Picture &p) {
    tok::Token *t = nullptr;
    EXPECT_EQ(tok::makeToken(tok_, lossytest::tokenFrom(state_, p, 0), false, &t), 0);
    if (t != nullptr) tokens_.push_back(t);
    return t;
  }
  TokTokenizer *tok_ = nullptr;
  tok::Slices slices_{};
  std::vector<tok::Token *> tokens_;
};

struct Tally {
  int32_t sized = 0, decided = 0, passing = 0, failing = 0;  // pairs with a class of the size
};

// Screens every class of `classes` (sliced for size w x h) with token q and checks each against
// the model.
void checkQuery(TokTokenizer *tok, const tok::Slices &slices,
                const std::vector<tok::Class> &classes, int32_t w, int32_t h, tok::Token &q,
                bool mirrored, Tally &tally) {
  tok::SliceQuery query{};
  ASSERT_EQ(tok::prepareSliceQuery(tok, slices, q, mirrored, &query), 0);
  const auto n = static_cast<int32_t>(classes.size());
  for (int32_t g = 0; 64 * g < n; ++g) {
    const int32_t inGroup = std::min(64, n - 64 * g);
    const uint64_t all = inGroup == 64 ? ~uint64_t{0} : (uint64_t{1} << inGroup) - 1;
    uint8_t trialOf[64] = {};
    const uint64_t passing = tok::screenSlices(slices, query, g, all, trialOf);
    for (int32_t j = 0; j < inGroup; ++j) {
      tok::Token &x = *classes[static_cast<size_t>(64 * g + j)].rep;
      tok::Token &first = mirrored ? q : x;
      tok::Token &second = mirrored ? x : q;
      const bool decided = x.width == w && x.height == h && tok::slicesDecide(tok, x);
      // The model only where the slices decide; the class named only in a failure's message.
      const int32_t free = decided ? firstFreeTrial(first, second, tok) : -1;
      const bool passes = ((passing >> j) & 1U) != 0;
      const auto where = [&] {
        return testing::Message() << "class " << 64 * g + j << (mirrored ? " mirrored" : "");
      };
      ASSERT_EQ(passes, decided && free >= 0) << where();
      tally.sized += x.width == w && x.height == h;
      tally.decided += decided;
      int32_t dx = 0, dy = 0;
      if (passes) {
        ++tally.passing;
        EXPECT_EQ(trialOf[j], free) << where();
        const bool match = tok::hausMatch(first, second, &dx, &dy, tok);
        int32_t tx = 0, ty = 0;
        EXPECT_EQ(tok::hausMatchAtTrial(first, second, trialOf[j], &tx, &ty, tok), match)
            << where();
        EXPECT_EQ(tx, dx) << where();
        EXPECT_EQ(ty, dy) << where();
      } else if (decided) {
        // The screen leaves out only what hausMatch refuses.
        ++tally.failing;
        EXPECT_FALSE(tok::hausMatch(first, second, &dx, &dy, tok)) << where();
      }
    }
  }
}

TEST_F(Slicing, TheScreenKeepsExactlyThePairsWithATrialShiftFreeOfErrors) {
  struct Setting {
    const char *name;
    float fraction;
    int32_t radius;  // or distance code
    uint32_t flags;
    int32_t trials;
    int32_t cluster;
    int32_t decides;  // the slices decide: 2 every pair of the size, 1 those of short outlines
    int32_t w, h;     // the classes' size
  };
  const Setting settings[] = {
      {"defaults", 0.97f, 1, 0, 8, 3, 2, 8, 8},
      {"two passes", 0.97f, 2, 0, 8, 3, 2, 9, 7},
      {"square dilation", 0.97f, 14, TOK_FLAG_DISTANCE_CODE, 8, 3, 2, 7, 9},
      {"exact", 1.0f, 0, 0, 8, 0, 2, 10, 10},
      {"24 trial shifts", 0.97f, 1, 0, 24, 3, 2, 8, 11},
      {"one trial shift", 0.97f, 1, 0, 0, 3, 2, 11, 8},
      {"budgets above 0 from 50 border pixels", 0.92f, 1, 0, 8, 3, 1, 10, 10},
      {"errors rejected where there are none", 0.97f, 1, 0, 8, -1, 0, 8, 8},
  };
  std::mt19937 rng(31);
  for (const Setting &s : settings) {
    SCOPED_TRACE(s.name);
    TokOptions options = lossytest::defaultOptions(state_);
    options.matchFraction = s.fraction;
    options.dilationRadius = s.radius;
    options.flags |= s.flags;
    options.shiftTrials = s.trials;
    options.maxClusterErrors = s.cluster;
    ASSERT_EQ(tokInit(&options, &tok_), 0);
    const int32_t w = s.w, h = s.h;
    // Combs of the size, look-alikes of one of them, and combs of another size.
    const Picture base = lossytest::comb(w, h, rng());
    std::vector<tok::Class> classes(150);
    std::vector<Picture> pictures;
    for (size_t i = 0; i < classes.size(); ++i) {
      pictures.push_back(i < 100   ? lossytest::comb(w, h, rng())
                         : i < 135 ? lossytest::combVariant(base, rng())
                                   : lossytest::comb(w + 1, h, rng()));
      classes[i].rep = prepare(pictures.back());
      ASSERT_NE(classes[i].rep, nullptr);
    }
    bool fits = false;
    ASSERT_EQ(tok::reserveSlices(tok_, &slices_, w, h, 150, &fits), 0);
    ASSERT_TRUE(fits);
    for (const tok::Class &c : classes) tok::sliceClass(tok_, &slices_, &c);
    // Tokens of the cells a search looks at: look-alikes of the base, copies of classes, and
    // other combs.
    const int32_t sizes[][2] = {{0, 0}, {-1, 0}, {0, -1}, {-1, -1}, {1, -1}, {1, 0}};
    Tally tally;
    for (int32_t i = 0; i < 48; ++i) {
      const int32_t qw = w + sizes[i % 6][0], qh = h + sizes[i % 6][1];
      const Picture p = i % 12 == 0   ? lossytest::combVariant(base, rng())
                        : i % 12 == 6 ? pictures[100 + static_cast<size_t>(i) % 35]
                        : i % 4 == 1 ? lossytest::combVariant(lossytest::comb(qw, qh, rng()), rng())
                                     : lossytest::comb(qw, qh, rng());
      tok::Token *q = prepare(p);
      ASSERT_NE(q, nullptr);
      if (!tok::slicesDecide(tok_, *q)) continue;
      for (bool mirrored : {false, true}) {
        checkQuery(tok_, slices_, classes, w, h, *q, mirrored, tally);
        if (HasFatalFailure()) return;
      }
    }
    // The case shows something: classes kept and classes screened out, and undecided ones.
    if (s.decides > 0) {
      EXPECT_GT(tally.passing, 10);
      EXPECT_GT(tally.failing, 1000);
    }
    if (s.decides == 0) {
      for (size_t g = 0; 64 * g < classes.size(); ++g) EXPECT_EQ(slices_.decided[g], 0U);
    } else if (s.decides == 2) {
      EXPECT_EQ(tally.decided, tally.sized);
    } else {
      EXPECT_LT(tally.decided, tally.sized);
    }
    finish();
    slices_ = tok::Slices{};
  }
}

// Combs of 8 x 8 whose hangs are the numbers 0 to 6 in the order of permutation `index`: one
// black count for all (36 pixels), so that every earlier class is in a token's window.
Picture permutedComb(int index) {
  std::vector<int> hangs = {0, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < index; ++i) std::next_permutation(hangs.begin(), hangs.end());
  uint64_t shape = 0;
  for (auto h = hangs.rbegin(); h != hangs.rend(); ++h) shape = 7 * shape + uint64_t(*h);
  return lossytest::comb(8, 8, shape);
}

// Such marks, four copies of each: the lookups of the later marks screen the earlier marks'
// classes, and the section end, where the classes of four members take a template (no longer
// the probed token: the lookups did not test its pairs), screens their pairs. With every
// allocation failing in turn (pool records included), from the classifier's own record on, the
// classifier answers the failure, and everything it made goes back.
class SlicingWithBookedPools : public Slicing {
 protected:
  SlicingWithBookedPools() { trackPools_ = true; }
};

TEST_F(SlicingWithBookedPools, EveryAllocationFailingInTurnAroundTheScreenLeavesNothingBehind) {
  TokOptions options = lossytest::defaultOptions(state_);
  int64_t screened[2] = {0, 0};  // in lookups, at the section end
  int64_t screenedEarly = -1;    // in the lookups of the first sixteen tokens (four marks)
  std::vector<Picture> marks;    // made once: the runs differ only in the failing allocation
  for (int mark = 0; mark < 24; ++mark) marks.push_back(permutedComb(37 * mark));
  auto add = [&](TokTokenizer *tok, int mark, uintptr_t user) {
    const TokInputToken t = lossytest::tokenFrom(state_, marks[size_t(mark)], user);
    return t.rows == nullptr ? QTZ_ERR_NO_MEMORY : tokAddToken(tok, &t);
  };
  auto scenario = [&]() -> int32_t {
    TokTokenizer *tok = nullptr;
    int32_t status = tokInit(&options, &tok);
    if (status != 0) {
      EXPECT_EQ(tok, nullptr);
      return status;
    }
    for (int i = 0; i < 96 && status == 0; ++i) {
      status = add(tok, i / 4, uintptr_t(i) + 1);
      if (i == 15) screenedEarly = tok->screenedCalls;
    }
    QtzAdtList *out = nullptr;
    screened[0] = tok->screenedCalls;
    if (status == 0) status = tokEndSectionFinal(tok, &out);
    screened[1] = tok->screenedCalls - screened[0];
    if (out != nullptr) tokFreeOutput(tok, out, 1);
    tokFree(tok);
    return status;
  };
  const long attempts = norvtest::failEachRequest([&](long n) {
    const int32_t status = scenario();
    const bool finished = norvtest::heap.requests < norvtest::heap.failAt;
    if (finished) {
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_NE(status, 0) << "allocation " << n;
    }
    return finished;
  });
  EXPECT_GT(attempts, 100);
  // The run that did not fail screened in both, but not before its lookups had classes enough.
  EXPECT_EQ(screenedEarly, 0);
  EXPECT_GT(screened[0], 0);
  EXPECT_GT(screened[1], 0);
}

}  // namespace
