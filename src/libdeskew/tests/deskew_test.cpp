// Deskew of packed bitmaps against the image core's shear rotation cut, pixel by pixel, to
// its ink; the bounding box on its own; empty bitmaps; refusals; failures at every
// allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "deskew.h"
#include "pxl_rotate.h"
#include "testkit_image.h"
#include "testkit_state.h"

namespace {

using norvtest::Bitmap;

// Fixture over the tracked test state: image calls use the context in state_, and the rows of
// every successful deskew are handed back through state_->alloc.release.
class DeskewTest : public norvtest::TrackedStateTest {
 protected:
  DeskewTest() { wantContexts_ = true; }
  PxlContext *ctx() { return state_->ipwContext; }

  // The model: the core's turn of the bitmap, cut pixel by pixel to its ink and the maximum.
  Bitmap model(const Bitmap &in, float angle, int maxWidth, int maxHeight) {
    // The model uses the core's own shear rotation, so any difference the tests find lies in the
    // deskew's cutting and packing.
    Pixr *image = norvtest::imageFromBitmap(ctx(), in), *turned = nullptr;
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(pxlRotateByShear(ctx(), image, angle, 0, 0, &turned), 0);
    const Bitmap whole = norvtest::bitmapFromImage(turned);
    // left and top start at INT32_MAX and right and bottom at -1, so right stays -1 only when no
    // pixel is set, and that case gives the empty 0-by-0 result.
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (int y = 0; y < whole.height; ++y)
      for (int x = 0; x < whole.width; ++x)
        if (whole.get(x, y)) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    Bitmap out(0, 0);
    if (right >= 0) {
      // The box is clamped to the maxima from its top-left corner: an ink box 80 wide with
      // maxWidth 37 keeps columns left to left + 36.
      out = Bitmap(std::min(right - left + 1, maxWidth), std::min(bottom - top + 1, maxHeight));
      for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.set(x, y, whole.get(left + x, top + y));
    }
    pxlDestroyImage(ctx(), &image);
    pxlDestroyImage(ctx(), &turned);
    return out;
  }

  // Every field starts at -1 or null, so an output that deskewBitmap never writes shows up as a
  // mismatch.
  struct Result {
    int32_t status = -1;
    uint32_t *rows = nullptr;
    int32_t width = -1, height = -1, words = -1;
  };
  // The bitmap's own wordsPerRow is passed, which may be more than the width needs, as with the
  // spare word in the first test.
  Result run(const Bitmap &in, float angle, int maxWidth, int maxHeight) {
    Result r;
    r.status =
        deskew::deskewBitmap(in.words.data(), in.width, in.height, in.wordsPerRow, &r.rows,
                             &r.width, &r.height, &r.words, angle, maxWidth, maxHeight, state_);
    return r;
  }
  // Status, size and stride are compared first, then every word including bits past the width, so
  // the result's padding must match the model's.
  void expectEqual(const Result &r, const Bitmap &want) {
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.width, want.width);
    ASSERT_EQ(r.height, want.height);
    ASSERT_EQ(r.words, want.wordsPerRow);
    // The index is streamed so that a failure names the first word that differs.
    for (size_t i = 0; i < want.words.size(); ++i) ASSERT_EQ(r.rows[i], want.words[i]) << i;
  }
};

TEST_F(DeskewTest, TurnedBitmapsEqualTheCoreRotationCutToItsInk) {
  std::mt19937 rng(11);
  struct Case {
    int width, height;
    float angle;
    int maxWidth, maxHeight;
  } cases[] = {{70, 40, 0.0f, 1000, 1000},  {70, 40, 0.05f, 1000, 1000},
               {33, 90, -0.2f, 1000, 1000}, {120, 64, 0.5f, 1000, 1000},
               {120, 64, 0.1f, 37, 1000},   {120, 64, -0.1f, 1000, 20},
               {1, 1, 0.3f, 1000, 1000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.angle);
    Bitmap in(c.width, c.height,
              {.extraWords = 1});  // a spare word per row, which must not be read as ink
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        if (rng() % 4 == 0 || (c.width == 1)) in.set(x, y);
    for (int y = 0; y < c.height; ++y)
      in.words[size_t(y) * in.wordsPerRow + in.wordsPerRow - 1] = ~0u;
    const Bitmap want = model(in, c.angle, c.maxWidth, c.maxHeight);
    Result r = run(in, c.angle, c.maxWidth, c.maxHeight);
    expectEqual(r, want);
    state_->alloc.release(r.rows);
  }
}

// Vertical lines at columns 5 and 40, rows 3 to 9: the box is 40 - 5 + 1 = 36 wide and 9 - 3 + 1 =
// 7 high, which needs two 32-bit words per row.
TEST_F(DeskewTest, AngleZeroCutsToTheInk) {
  Bitmap in(64, 16);
  for (int y = 3; y <= 9; ++y) in.set(5, y), in.set(40, y);
  Result r = run(in, 0.0f, 1000, 1000);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.width, 36);
  EXPECT_EQ(r.height, 7);
  EXPECT_EQ(r.words, 2);
  // Bits are packed most significant first: cut column 0 (source column 5) is bit 31 of word 0,
  // and cut column 35 is column 3 of word 1, bit 28.
  EXPECT_EQ(r.rows[0], 0x80000000u);
  EXPECT_EQ(r.rows[1], 0x10000000u);  // column 40 is column 35 of the cut
  state_->alloc.release(r.rows);
}

TEST_F(DeskewTest, EmptyBitmapsGiveAnEmptyResult) {
  // With no ink, widths 0, 1 and 40 all give status 0, null rows and a 0-by-0 size.
  for (int w : {0, 1, 40}) {
    Bitmap in(w, 5);
    Result r = run(in, 0.1f, 100, 100);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.rows, nullptr);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
  }
  Pixr *image = nullptr;
  ASSERT_EQ(pxlCreateImage(ctx(), 50, 3, 1, 0, 0, 32, &image), 0);
  int32_t x = 1, y = 1, w = 1, h = 1;
  // A fresh image has no black pixels: the search returns false and sets w to 0.
  EXPECT_FALSE(deskew::findBlackBoundingBox(ctx(), image, &x, &y, &w, &h));
  EXPECT_EQ(w, 0);
  // A single pixel in the last column and row must give a 1-by-1 box exactly there.
  norvtest::setPixel(image, 49, 2, 1);
  EXPECT_TRUE(deskew::findBlackBoundingBox(ctx(), image, &x, &y, &w, &h));
  EXPECT_EQ(x, 49);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  pxlDestroyImage(ctx(), &image);
}

TEST_F(DeskewTest, HighestSetBit) {
  for (int bit = 0; bit < 32; ++bit) {
    EXPECT_EQ(deskew::highestSetBit(1u << bit), bit);
    // Setting bit 0 as well checks that lower bits never change the answer.
    EXPECT_EQ(deskew::highestSetBit((1u << bit) | 1u), bit);
  }
}

TEST_F(DeskewTest, Refusals) {
  Bitmap in(8, 8);
  in.set(1, 1);
  int32_t w, h, words;
  uint32_t *rows = nullptr;
  // Codes checked: 118 for a null rows out-pointer, 120 when *rows is not null on entry, and 2
  // both for a width of 40 with one word per row and for angle 2.0.
  EXPECT_EQ(
      deskew::deskewBitmap(in.words.data(), 8, 8, 1, nullptr, &w, &h, &words, 0, 9, 9, state_),
      118);
  uint32_t held = 0;
  rows = &held;
  EXPECT_EQ(deskew::deskewBitmap(in.words.data(), 8, 8, 1, &rows, &w, &h, &words, 0, 9, 9, state_),
            120);
  rows = nullptr;
  EXPECT_EQ(deskew::deskewBitmap(in.words.data(), 40, 8, 1, &rows, &w, &h, &words, 0, 9, 9, state_),
            2);
  EXPECT_EQ(
      deskew::deskewBitmap(in.words.data(), 8, 8, 1, &rows, &w, &h, &words, 2.0f, 9, 9, state_), 2);
  // No refusal writes to rows.
  EXPECT_EQ(rows, nullptr);
}

TEST_F(DeskewTest, FailureAtEveryAllocationLeavesNothing) {
  Bitmap in(100, 30);
  for (int x = 0; x < 100; ++x) in.set(x, 15);
  // Whichever allocation fails, a nonzero status must leave rows null, and a success must return
  // rows that are then released.
  norvtest::failEachRequest([&](long n) {
    Result r = run(in, 0.1f, 1000, 1000);
    if (r.status == 0) {
      EXPECT_NE(r.rows, nullptr);
      state_->alloc.release(r.rows);
    } else {
      EXPECT_EQ(r.rows, nullptr) << n;
    }
    // The callback reports whether the run succeeded.
    return r.status == 0;
  });
}

}  // namespace
