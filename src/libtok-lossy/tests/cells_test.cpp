// The classifier's table of size cells: only the sizes that occur take room (a wide rule and a
// tall one beside small glyphs cost a few cells, not a table of every width by every height),
// cells are found by their size and walked by heights, then widths, which is the order in which a
// section end hands its classes out; a walk that makes cells visits those after its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "lossy_records.h"
#include "lossy_support.h"
#include "testkit_state.h"

namespace {

using lossytest::Picture;

using ClassTable = lossytest::DefaultClassifier;

// (width, height) of cells as a walk visits them.
using Sizes = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(ClassTable, FarApartSizesTakeRoomOnlyForTheirCellsAndLeaveByHeightsThenWidths) {
  // Solid rules and random glyphs, in an order that is neither by width nor by height.
  const Sizes sizes = {{2000, 2}, {7, 9}, {2, 2000}, {30, 5}, {9, 7}, {5, 30}, {12, 12}};
  std::mt19937 rng(5);
  norvtest::heap.peakBytes = norvtest::heap.liveBytes;
  const int64_t before = norvtest::heap.liveBytes;
  uintptr_t user = 1;
  for (const auto &[w, h] : sizes) {
    const bool rule = w >= 1000 || h >= 1000;
    Picture p = lossytest::randomPicture(rng, w, h, rule ? 100 : 45);
    // Black on every side: a token fills its box.
    for (int32_t x = 0; x < w; ++x) p.set(x, 0, true), p.set(x, h - 1, true);
    for (int32_t y = 0; y < h; ++y) p.set(0, y, true), p.set(w - 1, y, true);
    const TokInputToken t = lossytest::tokenFrom(state_, p, user++);
    ASSERT_EQ(tokAddToken(tok_, &t), 0);
  }
  EXPECT_EQ(tok_->classCount, static_cast<int32_t>(sizes.size()));
  EXPECT_EQ(tok_->classes.count, static_cast<int32_t>(sizes.size()));
  for (const auto &[w, h] : sizes) EXPECT_NE(tok::cellAt(tok_->classes, w, h), nullptr);
  // The tokens' own blocks are a few dozen kilobytes; a table of every size up to 2000 x 2000
  // would be 32 MB.
  EXPECT_LT(norvtest::heap.peakBytes - before, int64_t{1} << 20);

  ASSERT_EQ(tokEndSectionFinal(tok_, &out_), 0);
  EXPECT_EQ(tok_->classes.count, 0);
  Sizes handed;
  for (const QtzAdtListNode *n = out_->head; n != nullptr; n = n->next) {
    const auto *c = static_cast<const TokOutClass *>(n->data);
    handed.emplace_back(c->head.width, c->head.height);
  }
  Sizes expected = sizes;
  std::sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) {
    return std::make_pair(a.second, a.first) < std::make_pair(b.second, b.first);
  });
  EXPECT_EQ(handed, expected);
}

TEST_F(ClassTable, AWalkVisitsTheCellsMadeAfterItsPlaceAndNotThoseBefore) {
  QtzAdtList *list = nullptr;
  for (const auto &[w, h] : Sizes{{20, 9}, {5, 5}, {5, 9}})
    ASSERT_EQ(tok::takeCell(tok_, w, h, &list), 0);
  // Taking a cell that exists gives its list and makes none.
  QtzAdtList *again = nullptr;
  ASSERT_EQ(tok::takeCell(tok_, 5, 9, &again), 0);
  EXPECT_EQ(again, tok::cellAt(tok_->classes, 5, 9));
  EXPECT_EQ(tok_->classes.count, 3);

  Sizes visited;
  const int32_t status = tok::forEachCell(tok_->classes, [&](int32_t w, int32_t h, QtzAdtList *) {
    visited.emplace_back(w, h);
    if (w != 5 || h != 9) return 0;
    // Two before the current cell (a smaller width of its height, a lower height) and two after.
    QtzAdtList *made = nullptr;
    for (const auto &[mw, mh] : Sizes{{4, 9}, {30, 2}, {10, 9}, {1, 12}}) {
      const int32_t s = tok::takeCell(tok_, mw, mh, &made);
      if (s != 0) return s;
    }
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(visited, (Sizes{{5, 5}, {5, 9}, {10, 9}, {20, 9}, {1, 12}}));

  // Every cell in key order, each found by its size; sizes without a cell, negative ones
  // included, have none.
  Sizes all;
  for (int32_t i = 0; i < tok_->classes.count; ++i) {
    const TokClassCell &c = tok_->classes.cells[i];
    all.emplace_back(tok::cellWidth(c.key), tok::cellHeight(c.key));
    EXPECT_EQ(tok::cellAt(tok_->classes, all.back().first, all.back().second), c.list);
  }
  EXPECT_EQ(all, (Sizes{{30, 2}, {5, 5}, {4, 9}, {5, 9}, {10, 9}, {20, 9}, {1, 12}}));
  for (const auto &[w, h] : Sizes{{6, 9}, {5, 6}, {-5, 9}, {5, -9}, {0, 0}})
    EXPECT_EQ(tok::cellAt(tok_->classes, w, h), nullptr) << w << " x " << h;
  EXPECT_EQ(tok::cellAt(tok_->classes, int64_t{5} + (int64_t{1} << 32), 9), nullptr);
}

}  // namespace
