// Components into token boxes: real pages rebuilt exactly from the classes handed out (class
// bitmaps drawn by the token-side run reader, placed at their boxes) and from the large
// components; box tokens from the token block; the edge cases of the collector; refusals and
// failures at every allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qtz_cc.h"
#include "tc_util.h"
#include "testkit_pixels.h"
#include "testkit_pnm.h"
#include "testkit_state.h"
#include "testkit_tools.h"

namespace {

// Pages in the collector's layout: packed words, 32-pixel frame, rows of whole 64-bit words.
constexpr norvtest::BitmapLayout kPage{.frame = 32, .alignWords = 2};
using norvtest::Bitmap;

// Each test gets a fresh classifier and token and position blocks of capacity 50 and 100. The real
// pages outgrow these starting sizes.
class BoxesTest : public norvtest::TrackedStateTest {
 protected:
  BoxesTest() {
    trackPools_ = true;
    wantContexts_ = true;
  }
  void SetUp() override {
    TrackedStateTest::SetUp();
    if (HasFatalFailure()) return;
    QtzLlTokParams params{0, state_};
    ASSERT_EQ(QtzLlTokInit(&tok_, &params), 0);
    ASSERT_EQ(QtzCC_initTokBlock(state_, &tokens_, 50), 0);
    ASSERT_EQ(QtzCC_initPosBlock(state_, &positions_, 100), 0);
  }
  // `tok_` may already be null here when `finish` has handed the classes out.
  void TearDown() override {
    QtzLlTokAbort(tok_);
    QtzCC_cleanupTokBlock(state_, tokens_);
    QtzCC_cleanupPosBlock(state_, positions_);
    TrackedStateTest::TearDown();
  }

  // The -1 defaults show whether the call wrote its outputs.
  struct Result {
    int32_t status = -1;
    int32_t count = -1;
    QtzCCBox *boxes = nullptr;
    QtzAdtList *large = nullptr;
  };
  // Row bytes are the bitmap's 32-bit words times 4. With `wantLarge` false the call gets a null
  // large-list pointer, and verbose output is off.
  Result getBoxes(Bitmap &page, int maxWidth, int maxHeight, int sizeLimit, int32_t pageValue = 0,
                  bool wantLarge = true) {
    Result r;
    r.status = QtzCC_getBoxes(state_, tok_, page.words.data(), page.width, page.height, maxWidth,
                              maxHeight, page.wordsPerRow * 4, &r.count, &r.boxes, sizeLimit,
                              wantLarge ? &r.large : nullptr, tokens_, positions_, pageValue, 0);
    return r;
  }
  // Releases the large components the same way the collector does on failure: run list first, then
  // the record back to pool class 5.
  void release(Result &r) {
    state_->alloc.release(r.boxes);
    if (r.large == nullptr) return;
    for (QtzAdtListNode *n = r.large->head; n != nullptr; n = n->next) {
      auto *rec = static_cast<QtzCCLarge *>(n->data);
      state_->alloc.release(rec->runs);
      state_->poolFree(state_->poolObject, 5, rec);
    }
    QtzAdt_liFree(r.large);
    r.large = nullptr;
  }
  // Hands the classes out (final) and frees them.
  QtzAdtList *finish() {
    // After `QtzLlTokFinal` the classifier is finished, so `tok_` is cleared to keep it from being
    // finished or aborted again.
    QtzAdtList *out = nullptr;
    EXPECT_EQ(QtzLlTokFinal(tok_, &out), 0);
    tok_ = nullptr;
    return out;
  }
  // Each class's member list is freed before the output list that holds the classes.
  void freeOutput(QtzAdtList *out) {
    for (QtzAdtListNode *n = out->head; n != nullptr; n = n->next)
      QtzAdt_liFree(static_cast<QtzLlClass *>(n->data)->members);
    QtzLlTokFreeOutput(out, state_);
  }

  QtzLlTokenizer *tok_ = nullptr;
  QtzCCTokBlock *tokens_ = nullptr;
  QtzCCPosBlock *positions_ = nullptr;
};

// Draws every class at the boxes of its members (positions of the given page value).
void paintClasses(QtzState *state, QtzAdtList *classes, const QtzCCPosBlock *positions,
                  const QtzCCBox *boxes, int32_t pageValue, Bitmap &out) {
  for (QtzAdtListNode *n = classes->head; n != nullptr; n = n->next) {
    const auto *cls = static_cast<const QtzLlClass *>(n->data);
    // Class bitmaps have rows of whole 32-bit words. Example: width 33 needs 2 words.
    const int wpr = (cls->width + 31) / 32;
    QtzTokenBitmap token{nullptr,      nullptr, 0, uint16_t(cls->width), uint16_t(cls->height),
                         uint16_t(wpr)};
    ASSERT_EQ(RunsToUnframedBitmap(&token, cls->runs, cls->runCount, cls->height, wpr, 0, state),
              0);
    for (QtzAdtListNode *m = cls->members->head; m != nullptr; m = m->next) {
      // A member's data is the index of its position entry, the position count at the moment the
      // component was added.
      const QtzCCPosition &pos = positions->items[reinterpret_cast<uintptr_t>(m->data)];
      if (pos.page != pageValue) continue;
      const QtzCCBox &box = boxes[pos.box];
      // Boxes keep the bottom row, so the top is `yBottom - height + 1`. Example: `yBottom` 3 and
      // height 2 give top 2.
      const int top = box.yBottom - cls->height + 1;
      for (int y = 0; y < cls->height; ++y)
        for (int x = 0; x < cls->width; ++x)
          if (norvtest::bitAt(token.bits, wpr, x, y)) out.set(box.x + x, top + y);
    }
    state->alloc.release(token.bits);
  }
}

// Draws large components from their (first, last) runs.
void paintLarge(QtzAdtList *large, Bitmap &out) {
  // Within one row, runs go left to right with a gap of at least one column. A run starting no
  // later than one past the previous run's end must therefore be on the next row. Example: after
  // (0, 5), a run at 7 stays on the row, while one at 3 moves down.
  for (QtzAdtListNode *n = large->head; n != nullptr; n = n->next) {
    const auto *rec = static_cast<const QtzCCLarge *>(n->data);
    int row = 0;
    for (uint32_t i = 0; i < rec->runCount; ++i) {
      const int first = rec->runs[2 * i], last = rec->runs[2 * i + 1];
      if (i > 0 && first <= rec->runs[2 * i - 1] + 1) ++row;
      for (int x = first; x <= last; ++x) out.set(rec->x + x, rec->y + row);
    }
  }
}

// Renders a page with Ghostscript at two resolutions without a practical size limit, then with
// sides over 12 turned into large components. Each time, the rebuilt page must match exactly.
TEST_F(BoxesTest, RealPagesAreRebuiltFromClassesAndLargeComponents) {
  if (!norvtest::toolAvailable("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  const std::string ps = std::string(NORV_TEST_DATA) + "/text_page.ps";
  struct Case {
    int dpi, maxSide;
  } cases[] = {{300, 1 << 20}, {150, 1 << 20}, {300, 12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dpi);
    const norvtest::Pnm pnm = norvtest::renderPagePnm(ps, "pbmraw", c.dpi);
    ASSERT_TRUE(pnm.valid());
    Bitmap page = norvtest::bitmapFromPnm(pnm, kPage);
    Result r = getBoxes(page, c.maxSide, c.maxSide, 1);
    ASSERT_EQ(r.status, 0);
    ASSERT_GT(r.count, 100);
    EXPECT_EQ(positions_->count, r.count);
    // A large list should be non-empty only in the 12-pixel case.
    EXPECT_EQ(r.large->count > 0, c.maxSide == 12);
    QtzAdtList *classes = finish();
    EXPECT_LT(classes->count, r.count);  // letters repeat exactly on a rendered page
    Bitmap rebuilt(page.width, page.height, kPage);
    paintClasses(state_, classes, positions_, r.boxes, 0, rebuilt);
    paintLarge(r.large, rebuilt);
    EXPECT_TRUE(rebuilt == page);
    freeOutput(classes);
    release(r);
    // `finish` used up the classifier, so each case starts a new one and empties both blocks.
    QtzLlTokParams params{0, state_};
    ASSERT_EQ(QtzLlTokInit(&tok_, &params), 0);
    tokens_->count = positions_->count = 0;
  }
}

// The two equal L shapes share one class and the dot has another, so two token entries are made.
// On the first call their entries are still 0. After the entries are set to 1000 and 1001, a
// second page reuses both classes, so no entry is added and every box carries one of them.
TEST_F(BoxesTest, BoxesOfKnownClassesCarryTheTokenBlockEntry) {
  Bitmap page(40, 10, kPage);
  for (int x : {2, 20}) {  // two equal "L" shapes and a dot
    page.set(x, 2), page.set(x, 3), page.set(x + 1, 3);
  }
  page.set(30, 5);
  Result first = getBoxes(page, 40, 10, 1, 7);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(first.count, 3);
  EXPECT_EQ(tokens_->count, 2);
  for (int32_t i = 0; i < tokens_->count; ++i) tokens_->items[i] = 1000 + i;
  Result second = getBoxes(page, 40, 10, 1, 8);
  ASSERT_EQ(second.count, 3);
  EXPECT_EQ(tokens_->count, 2);
  int shared = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(second.boxes[i].token, 1000u);
    EXPECT_EQ(first.boxes[i].token, 0u);
    EXPECT_EQ(second.boxes[i].flags, 0u);
    // Counts the L boxes: bottom row 3 and not at the dot's column.
    shared += second.boxes[i].x != 30 && second.boxes[i].yBottom == 3;
  }
  EXPECT_EQ(shared, 2);
  // The second page appends positions 3 to 5 with page value 8. Position 4 points at that page's
  // box 1.
  ASSERT_EQ(positions_->count, 6);
  EXPECT_EQ(positions_->items[4].page, 8);
  EXPECT_EQ(positions_->items[4].box, 1);
  release(first);
  release(second);
}

// At limit 3 neither the 2 x 1 pair nor the 3 x 1 line is expected to survive. At limit 2 the 2 x
// 2 speck is kept and the pair is not. A page left without boxes must hand out a null array.
TEST_F(BoxesTest, CollectorEdgeCases) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> pixels;
    int sizeLimit, boxes;
  } cases[] = {
      {"empty page", {}, 1, 0},
      {"diagonal touch joins", {{3, 3}, {4, 4}, {5, 3}}, 1, 1},
      {"two-pixel speck under limit 3", {{3, 3}, {4, 3}, {10, 10}, {11, 10}, {12, 10}}, 3, 0},
      {"a 2 x 2 speck kept at limit 2", {{3, 3}, {4, 3}, {3, 4}, {10, 10}, {11, 10}}, 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap page(20, 20, kPage);
    for (auto [x, y] : c.pixels) page.set(x, y);
    Result r = getBoxes(page, 20, 20, c.sizeLimit);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.count, c.boxes);
    EXPECT_EQ(r.boxes == nullptr, c.boxes == 0);
    EXPECT_EQ(r.large->count, 0);
    release(r);
  }
  // A zero width returns before anything is made, so even the large list stays null.
  Bitmap page(0, 5, kPage);
  Result r = getBoxes(page, 5, 5, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.large, nullptr);
}

// 100 x 55 isolated dots make 5500 boxes. The first array of 5000 grows by half to 7500, and the
// result is then shrunk to exactly 5500 entries. All the dots share one class, so one token entry
// is made.
TEST_F(BoxesTest, ManyBoxesGrowTheArrayAndComeBackExactly) {
  Bitmap page(200, 110, kPage);
  for (int y = 0; y < 110; y += 2)
    for (int x = 0; x < 200; x += 2) page.set(x, y);
  const size_t before = norvtest::heap.sizes.size();
  Result r = getBoxes(page, 200, 110, 1, 0, false);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.count, 5500);
  const std::vector<size_t> sizes(norvtest::heap.sizes.begin() + long(before),
                                  norvtest::heap.sizes.end());
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), 7500 * sizeof(QtzCCBox)), sizes.end());
  EXPECT_EQ(norvtest::heap.live.at(r.boxes), 5500 * sizeof(QtzCCBox));
  EXPECT_EQ(tokens_->count, 1);
  release(r);
}

TEST_F(BoxesTest, RefusalsHandOutNothing) {
  Bitmap page(8, 8, kPage);
  page.set(1, 1);
  int32_t count = 5;
  QtzCCBox *boxes = nullptr;
  const uint32_t *rows = page.words.data();
  const int32_t bpr = page.wordsPerRow * 4;
  // A null state gives 2. Later, null pointers give 118, and a zero or too-short row length gives
  // 2 again.
  EXPECT_EQ(QtzCC_getBoxes(nullptr, tok_, rows, 8, 8, 8, 8, bpr, &count, &boxes, 1, nullptr,
                           tokens_, positions_, 0, 0),
            2);
  EXPECT_EQ(QtzCC_getBoxes(state_, tok_, rows, 8, 8, 8, 8, bpr, nullptr, &boxes, 1, nullptr,
                           tokens_, positions_, 0, 0),
            118);
  EXPECT_EQ(QtzCC_getBoxes(state_, nullptr, rows, 8, 8, 8, 8, bpr, &count, &boxes, 1, nullptr,
                           tokens_, positions_, 0, 0),
            118);
  EXPECT_EQ(QtzCC_getBoxes(state_, tok_, rows, 8, 8, 8, 8, 0, &count, &boxes, 1, nullptr, tokens_,
                           positions_, 0, 0),
            2);
  EXPECT_EQ(QtzCC_getBoxes(state_, tok_, rows, 8, 8, 8, 8, 8, &count, &boxes, 1, nullptr, tokens_,
                           positions_, 0, 0),
            2);  // 64 bits per row cannot hold the framed width
  // The later calls reached the point where the outputs are cleared, so the 5 put in `count` is
  // gone.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(boxes, nullptr);
  QtzCCTokBlock *block = nullptr;
  EXPECT_EQ(QtzCC_initTokBlock(nullptr, &block, 4), 2);
  EXPECT_EQ(QtzCC_initTokBlock(state_, nullptr, 4), 118);
  EXPECT_EQ(QtzCC_initPosBlock(state_, nullptr, 4), 118);
  EXPECT_EQ(QtzCC_cleanupTokBlock(state_, nullptr), 0);
  // A null block passes without a state. A real block without a state is refused.
  EXPECT_EQ(QtzCC_cleanupPosBlock(nullptr, positions_), 2);
  QtzCCComponent component{nullptr, 0, 1, 1, 0};
  uint32_t token = 0;
  EXPECT_EQ(QtzCC_tokenAddCC(nullptr, tok_, tokens_, &component, &token), 2);
  EXPECT_EQ(QtzCC_tokenAddCC(state_, tok_, nullptr, &component, &token), 118);
  EXPECT_EQ(QtzCC_tokenAddCC(state_, tok_, tokens_, &component, &token), 10003);
  EXPECT_EQ(QtzLlCCData_init(state_, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr,
                             nullptr, 0, 0, 0),
            118);
  QtzLlCCData data{};
  // Arguments land in field order: the page takes 6 and the second spare word takes 8.
  EXPECT_EQ(QtzLlCCData_init(state_, &data, 1, tok_, nullptr, 2, 3, nullptr, 4, 5, tokens_,
                             positions_, 6, 7, 8),
            0);
  EXPECT_EQ(data.state, state_);
  EXPECT_EQ(data.page, 6);
  EXPECT_EQ(data.spare[1], 8u);
}

// Fails the allocations one at a time. Each attempt either completes, with 34 diagonal pairs as
// boxes and the 60-pixel line (wider than 40) as one large component, or fails with one of the two
// expected codes and hands out nothing.
TEST_F(BoxesTest, FailureAtEveryAllocationLeavesNothing) {
  Bitmap page(100, 20, kPage);
  for (int x = 0; x < 100; x += 3) page.set(x, 4), page.set(x + 1, 5);
  for (int x = 0; x < 60; ++x) page.set(x, 12);  // a large component when the limit is 40
  norvtest::failEachRequest([&](long n) {
    Result r = getBoxes(page, 40, 20, 1);
    const bool completed = r.status == 0;
    if (!completed) {
      EXPECT_TRUE(r.status == 1 || r.status == 13) << n << ": " << r.status;
      EXPECT_EQ(r.count, 0);
      EXPECT_EQ(r.boxes, nullptr);
      EXPECT_EQ(r.large, nullptr);
    } else {
      EXPECT_EQ(r.count, 34);
      EXPECT_EQ(r.large->count, 1);
    }
    // Failing is switched off so that the classifier can be rebuilt, and the blocks are emptied
    // for the next attempt.
    norvtest::heap.failAt = -1;  // a fresh classifier for the next attempt
    release(r);
    QtzLlTokAbort(tok_);
    QtzLlTokParams params{0, state_};
    EXPECT_EQ(QtzLlTokInit(&tok_, &params), 0);
    tokens_->count = positions_->count = 0;
    return completed;
  });
}

}  // namespace
