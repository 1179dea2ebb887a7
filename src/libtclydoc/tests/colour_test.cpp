// Colour pages: text components become tokens with a copy of their rows (whatever the
// bitmap's offsets), their position, colour and page number; every component bitmap is
// freed, and a failure at any allocation leaves no token and no bitmap behind.
#include <gtest/gtest.h>

#include <vector>

#include "qtz_image.h"
#include "tcly_boxes_internal.h"
#include "tclydoc_test_pages.h"
#include "testkit_state.h"

namespace {

using tcly::colourComponentsToTokens;
using tcly::tclyFreeTokenList;
using tclytest::Bitmap;

class ColourTest : public norvtest::TrackedStateTest {
 protected:
  ColourTest() { trackPools_ = true; }

  // A packed image (x offset xoff, its first column at bit 0 of each row) holding the
  // pattern's pixels.
  QtzImage *bitmap(const Bitmap &pattern, int32_t xoff) {
    QtzImage *image = nullptr;
    EXPECT_EQ(QtzImage_newOffset(state_, 100, pattern.width, pattern.height, xoff, 3, &image), 0);
    // Pattern row y goes to image row 3 + y, the same 3 passed to QtzImage_newOffset, so the
    // pattern's first row is the image's row 3 and not its row 0.
    for (int y = 0; y < pattern.height; ++y)
      for (int x = 0; x < pattern.width; ++x)
        if (pattern.get(x, y)) norvtest::setPixel(image->rows[3 + y], x, 1, 1);
    return image;
  }
  // Deterministic fill: a pixel is set when (x*7 + y*13 + seed) % 5 < 2, about two pixels in five;
  // with seed 0, (0,0) gives 0 and is set, while (1,0) gives 2 and is not.
  static Bitmap pattern(int w, int h, int seed) {
    Bitmap p(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((x * 7 + y * 13 + seed) % 5 < 2) p.set(x, y);
    return p;
  }
};

TEST_F(ColourTest, ComponentsBecomeTokensWithTheirRowsAndColours) {
  // Widths 5, 40 and 33 need one, two and two words per row, and offsets 0, 5 and 32 give aligned,
  // mid-word and whole-word starts for the row copy.
  const Bitmap patterns[] = {pattern(5, 4, 0), pattern(40, 3, 1), pattern(33, 7, 2)};
  const int32_t offsets[] = {0, 5, 32};
  QtzSCTextComponent components[3];
  // Component i sits at (10i, 100+i) with colour bytes (i, 100+i, 200+i), so every field of token
  // i points back to its own component.
  for (int i = 0; i < 3; ++i)
    components[i] = QtzSCTextComponent{bitmap(patterns[i], offsets[i]),
                                       10 * i,
                                       100 + i,
                                       uint8_t(i),
                                       uint8_t(100 + i),
                                       uint8_t(200 + i)};
  QtzAdtList *tokens = nullptr;
  ASSERT_EQ(colourComponentsToTokens(state_, components, 3, 7, &tokens), 0);
  ASSERT_EQ(tokens->count, 3);
  int i = 0;
  for (QtzAdtListNode *n = tokens->head; n != nullptr; n = n->next, ++i) {
    const auto *t = static_cast<const TclyToken *>(n->data);
    // The call takes each component's bitmap, frees it and nulls the pointer in the caller's
    // array.
    EXPECT_EQ(components[i].bitmap, nullptr);
    EXPECT_EQ(t->width, patterns[i].width);
    EXPECT_EQ(t->height, patterns[i].height);
    EXPECT_EQ(t->wordsPerRow, patterns[i].wordsPerRow);
    EXPECT_EQ(t->x, 10 * i);
    EXPECT_EQ(t->y, 100 + i);
    EXPECT_EQ(t->page, 7);
    const auto *colour = reinterpret_cast<const uint8_t *>(t->colour);
    EXPECT_EQ(colour[0], i);
    EXPECT_EQ(colour[1], 100 + i);
    EXPECT_EQ(colour[2], 200 + i);
    // Compares the token's packed rows with the pattern's words, so the token must hold the pixels
    // without the bitmap's x offset or its leading rows.
    const std::vector<uint32_t> words(t->bits, t->bits + t->wordsPerRow * t->height);
    EXPECT_EQ(words, patterns[i].words) << i;
  }
  tclyFreeTokenList(state_, tokens);
}

TEST_F(ColourTest, FailuresFreeEveryBitmapAndHandOutNothing) {
  const size_t live = norvtest::heap.live.size();
  // Attempt n makes the n-th allocation after the bitmaps fail; n rises until the call succeeds,
  // with 100 as a bound.
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 100);
    // Rebuilt on every attempt because each call frees the bitmaps, whether it succeeds or fails.
    QtzSCTextComponent components[2] = {{bitmap(pattern(9, 9, 3), 0), 0, 0, 1, 2, 3},
                                        {bitmap(pattern(70, 2, 4), 0), 5, 5, 4, 5, 6}};
    norvtest::heap.failAt = norvtest::heap.requests + n;
    QtzAdtList *tokens = nullptr;
    const int32_t status = colourComponentsToTokens(state_, components, 2, 0, &tokens);
    // Cleared before any check or tear-down so that later allocations succeed.
    norvtest::heap.failAt = -1;
    EXPECT_EQ(components[0].bitmap, nullptr);
    EXPECT_EQ(components[1].bitmap, nullptr);
    if (status == 0) {
      EXPECT_EQ(tokens->count, 2);
      tclyFreeTokenList(state_, tokens);
      break;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(tokens, nullptr);
    // The live count is back to its starting value, so the bitmaps and any partly built tokens
    // were all released.
    EXPECT_EQ(norvtest::heap.live.size(), live) << "attempt " << n;
  }
  // A component without a bitmap makes the call return 10003 and leaves no list.
  QtzSCTextComponent wrong{nullptr, 0, 0, 0, 0, 0};
  QtzAdtList *tokens = nullptr;
  EXPECT_EQ(colourComponentsToTokens(state_, &wrong, 1, 0, &tokens), 10003);
  EXPECT_EQ(tokens, nullptr);
}

}  // namespace
