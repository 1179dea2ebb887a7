// The black-count window of the classifier's searches: a token joins the class that the walk over
// every class of the nearby size cells finds first, while only the classes whose black count lies
// within its reach go through the bitmap test; a section end compares only the pairs whose black
// counts the first class can reach, and each of them once while neither class changes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lossy_recent.h"
#include "lossy_records.h"
#include "lossy_support.h"
#include "testkit_state.h"

namespace {

using lossytest::Picture;

// A frame around a random inside of the given density: shapes of one size whose black counts
// spread with the density, far apart from each other but for copies.
Picture framedTexture(std::mt19937 &rng, int percent, int32_t width = 20) {
  Picture p = lossytest::randomPicture(rng, width, 30, percent);
  for (int32_t x = 0; x < p.width; ++x) {
    p.set(x, 0, true);
    p.set(x, p.height - 1, true);
  }
  for (int32_t y = 0; y < p.height; ++y) {
    p.set(0, y, true);
    p.set(p.width - 1, y, true);
  }
  return p;
}

class BlackWindow : public lossytest::DefaultClassifier {
 protected:
  void SetUp() override {
    DefaultClassifier::SetUp();
    if (tok_ == nullptr) return;
    ASSERT_EQ(tok::buildOffsetTable(tok_), 0);
  }

  // The classes of the cells a token of this size searches, in the walk's order.
  std::vector<tok::Class *> walk(int32_t width, int32_t height) const {
    std::vector<tok::Class *> classes;
    for (int32_t e = 0; e < tok_->offsetCount; ++e) {
      const int64_t x = int64_t{width} + tok_->offsets[e][0];
      const int64_t y = int64_t{height} + tok_->offsets[e][1];
      const QtzAdtList *list = tok::cellAt(tok_->classes, x, y);
      if (list == nullptr) continue;
      for (const QtzAdtListNode *n = list->head; n != nullptr; n = n->next) {
        classes.push_back(static_cast<tok::Class *>(n->data));
      }
    }
    return classes;
  }

  int32_t add(const Picture &p, uintptr_t user) {
    const TokInputToken t = lossytest::tokenFrom(state_, p, user);
    return tokAddToken(tok_, &t);
  }

  // What the tokens added through addChecked met: classes of the whole walk, of the windows
  // (all tested), tested tokens that joined a class, and tests the slices settled.
  struct Walked {
    int64_t wholeWalk = 0, windowed = 0, joined = 0, screened = 0;
  };

  // Adds a token of a classifier that holds no class out of reach, and checks that it joins the
  // class the whole walk over the cells it searches finds first (or makes its own) and that
  // exactly its window went through the bitmap test.
  void addChecked(const Picture &p, uintptr_t user, Walked &w) {
    SCOPED_TRACE(user);
    // The whole walk: every class, in order, until the first match.
    const TokInputToken in = lossytest::tokenFrom(state_, p, 0);
    tok::OwnedToken t(tok_);
    ASSERT_EQ(tok::makeToken(tok_, in, false, t.put()), 0);
    const int32_t reach = tok::blackReach(*t->bitmap);
    tok::Class *expect = nullptr;
    int64_t inWindow = 0;
    for (tok::Class *c : walk(p.width, p.height)) {
      const int32_t gap = c->rep->bitmap->black - t->bitmap->black;
      inWindow += gap >= -reach && gap <= reach;
      ++w.wholeWalk;
      int32_t dx = 0, dy = 0;
      if (tok::hausMatch(*c->rep, *t.get(), &dx, &dy, tok_)) {
        expect = c;
        break;
      }
    }
    const int32_t members = expect == nullptr ? 0 : expect->members->count;
    const int32_t before = tok_->classCount;
    const int64_t calls = tok_->matchCalls, screened = tok_->screenedCalls;
    ASSERT_EQ(add(p, user), 0);
    EXPECT_EQ(tok_->matchCalls - calls, inWindow);
    w.windowed += inWindow;
    w.screened += tok_->screenedCalls - screened;
    if (expect != nullptr) {
      ++w.joined;
      EXPECT_EQ(expect->members->count, members + 1);
      EXPECT_EQ(tok_->classCount, before);
    } else {
      EXPECT_EQ(tok_->classCount, before + 1);
    }
  }

  // addChecked for each token in order, users 1, 2, ...; stops at the first fatal failure.
  void addAllChecked(const std::vector<Picture> &tokens, Walked &w) {
    uintptr_t user = 1;
    for (const Picture &p : tokens) {
      addChecked(p, user++, w);
      if (HasFatalFailure()) return;
    }
  }
};

TEST_F(BlackWindow, ATokenJoinsTheFirstMatchOfTheWholeWalkAndTestsOnlyItsWindow) {
  std::mt19937 rng(5);
  std::vector<Picture> shapes;
  for (int percent = 2; percent <= 98; percent += 2) shapes.push_back(framedTexture(rng, percent));
  // Every shape, then copies with a pixel or two changed in a shuffled order: each either joins
  // its shape's class or makes one of its own.
  std::vector<Picture> tokens = shapes;
  for (int round = 0; round < 2; ++round) {
    for (const Picture &s : shapes) {
      Picture copy = s;
      for (int k = 0; k <= round; ++k) {
        const int32_t x = 2 + static_cast<int32_t>(rng() % 16),
                      y = 2 + static_cast<int32_t>(rng() % 26);
        copy.set(x, y, !copy.get(x, y));
      }
      tokens.push_back(copy);
    }
  }
  std::shuffle(tokens.begin() + static_cast<std::ptrdiff_t>(shapes.size()), tokens.end(), rng);
  Walked walked;
  addAllChecked(tokens, walked);
  if (HasFatalFailure()) return;
  // The case shows something: copies joined, and the window passed over most classes.
  EXPECT_GT(walked.joined, 20);
  EXPECT_LT(3 * walked.windowed, walked.wholeWalk);
}

// A page of many distinct marks of one size (the combs of the encoder's test pages of more marks
// than a text region lists), and copies with one column a pixel longer or shorter: each token
// still joins the class the whole walk finds, with exactly its window tested, while the slices
// settle nearly all of those tests without reading rows, and most of a section end's.
TEST_F(BlackWindow, ManyDistinctMarksOfOneSizeAreScreenedAndJoinWhatTheWalkFinds) {
  constexpr uint64_t kShapes = 823543;  // 7^7: combs of 8 x 8
  std::vector<Picture> tokens;
  for (uint64_t i = 0; i < 500; ++i) tokens.push_back(lossytest::comb(8, 8, i * 7919 % kShapes));
  std::mt19937 rng(12);
  for (int i = 0; i < 250; ++i) {
    tokens.push_back(lossytest::combVariant(tokens[rng() % 500], static_cast<uint32_t>(rng())));
  }
  Walked walked;
  addAllChecked(tokens, walked);
  if (HasFatalFailure()) return;
  EXPECT_GT(walked.joined, 50);
  EXPECT_GT(walked.screened * 10, walked.windowed * 9);
  const int64_t calls = tok_->matchCalls, screened = tok_->screenedCalls;
  ASSERT_EQ(tokEndSectionFinal(tok_, &out_), 0);
  EXPECT_GT((tok_->screenedCalls - screened) * 2, tok_->matchCalls - calls);
}

// The index holds each class's last activity as of when it was made (or a token last found the
// class out of reach): a class joined since is in reach by its own. A mark's class made by the
// first token, joined by the token 5,120 tokens later (when the index is made again, with the
// class at the edge of reach), is found by the next token, out of reach of the first.
TEST_F(BlackWindow, AClassJoinedSinceTheIndexWasMadeIsInReachByItsJoin) {
  uint64_t threes = 0;  // every column of a 12 x 12 comb hangs 3 pixels: digits 3 in base 11
  for (int k = 0; k < 11; ++k) threes = 11 * threes + 3;
  const Picture mark = lossytest::comb(12, 12, threes);
  Picture bar(4, 30);
  for (int32_t y = 0; y < bar.height; ++y) {
    for (int32_t x = 0; x < bar.width; ++x) bar.set(x, y, true);
  }
  uintptr_t user = 1;
  ASSERT_EQ(add(mark, user++), 0);
  while (user <= tok::kRecentTokens) ASSERT_EQ(add(bar, user++), 0);
  ASSERT_EQ(tok_->classCount, 2);
  for (uint32_t column : {4U, 7U}) {
    ASSERT_EQ(add(lossytest::combVariant(mark, column), user++), 0);
    EXPECT_EQ(tok_->classCount, 2) << "column " << column + 1;
  }
}

TEST_F(BlackWindow, ASectionEndComparesEachPairInTheFirstClassesWindowOnce) {
  // Shapes 21 wide, then shapes 20 wide: the lookups of the narrow ones do not search the wide
  // cell, so the section end tests those pairs (each lookup refused the pairs within its own
  // cell already).
  std::mt19937 rng(8);
  std::vector<Picture> shapes;
  for (int32_t width : {21, 20}) {
    for (int percent = 2; percent <= 98; ++percent) {
      shapes.push_back(framedTexture(rng, percent, width));
    }
  }
  uintptr_t user = 1;
  for (const Picture &p : shapes) ASSERT_EQ(add(p, user++), 0);
  ASSERT_EQ(tok_->classCount, static_cast<int32_t>(shapes.size()));
  // Single-member classes that match none of the others: the first pass compares each pair of
  // the wide class's window once; the later passes find every pair compared already, as it is.
  const std::vector<tok::Class *> narrow = walk(20, 30);  // the 20 x 30 cell alone
  ASSERT_EQ(2 * narrow.size(), shapes.size());
  const QtzAdtList *wide = tok::cellAt(tok_->classes, 21, 30);
  ASSERT_TRUE(wide != nullptr && 2 * wide->count == static_cast<int32_t>(shapes.size()));
  int64_t allPairs = 0, windowPairs = 0;
  for (const QtzAdtListNode *n = wide->head; n != nullptr; n = n->next) {
    const auto *a = static_cast<const tok::Class *>(n->data);
    const int32_t reach = tok::blackReach(*a->rep->bitmap);
    for (const tok::Class *b : narrow) {
      const int32_t gap = b->rep->bitmap->black - a->rep->bitmap->black;
      windowPairs += gap >= -reach && gap <= reach;
      ++allPairs;
    }
  }
  const int64_t calls = tok_->matchCalls;
  ASSERT_EQ(tokEndSectionFinal(tok_, &out_), 0);
  EXPECT_EQ(out_->count, static_cast<int32_t>(shapes.size()));
  EXPECT_EQ(tok_->matchCalls - calls, windowPairs);
  EXPECT_GT(windowPairs, 0);
  EXPECT_LT(2 * windowPairs, allPairs);
}

}  // namespace
