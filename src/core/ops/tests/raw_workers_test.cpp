// The raw workers' own rules where the wrappers do not reach them: span masks of the bit
// count, every parity of the 4-bit histogram's ends, the row byte counter from every start, grey
// with mask over an empty content, the depth-2 tail, and the difference's refusal of other depths.
#include <gtest/gtest.h>

#include <vector>

#include "pxl_pixrows.h"
#include "testkit_context.h"
#include "testkit_pixels.h"

namespace {

// A framed buffer of 32-bit words (frame 32 on every side) with its own heap block.
// A framed buffer of the raw workers: the test kit's bitmap of the depth with a frame of 32
// pixels.
norvtest::Bitmap framed(int32_t width, int32_t height, int32_t depth) {
  return norvtest::Bitmap(width, height, {.frame = 32, .depth = depth});
}

PxlContext *context() {
  static PxlContext *ctx = [] {
    PxlContext *c = nullptr;
    pxlCreateContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &c);
    return c;
  }();
  return ctx;
}

TEST(RawCounts, SpanMasksKeepOnlyTheSpan) {
  norvtest::Bitmap b = framed(200, 2, 1);
  std::fill(b.words.begin(), b.words.end(), 0xFFFFFFFFu);
  struct Case {
    int32_t x, width, want;
  };
  // x framed: 35 width 1 is one pixel; bits 40..100 are 61 bits over three words.
  for (const Case c :
       {Case{35, 1, 1}, Case{40, 61, 61}, Case{32, 0, 0}, Case{63, 2, 2}, Case{0, 264, 264}}) {
    int32_t count = -1;
    ASSERT_EQ(
        0, pxlCountBitsRaw(context(), b.bytes(), c.x, 1, c.width, 1, 1, b.bytesPerRow(), &count));
    EXPECT_EQ(c.want, count) << c.x << " " << c.width;
  }
  int32_t count = -1;
  ASSERT_EQ(0, pxlCountBitsRaw(context(), b.bytes(), 33, 0, 3, 2, 8, b.bytesPerRow(), &count));
  EXPECT_EQ(2 * 3 * 8, count);
  ASSERT_EQ(0, pxlCountBitsRaw(context(), b.bytes(), 33, 0, 3, 0, 8, b.bytesPerRow(), &count));
  EXPECT_EQ(0, count);
}

TEST(RawCounts, FourBitHistogramCountsExactlyTheRectangleForEveryParity) {
  norvtest::Bitmap b = framed(12, 1, 4);
  for (int x = -32; x < 12 + 32; ++x) b.setSample(x, 0, uint32_t(x + 64) % 16);
  for (int x = 0; x < 12; ++x)
    for (int w = 0; x + w <= 12; ++w) {
      std::vector<uint32_t> counts(16, 0), want(16, 0);
      ASSERT_EQ(0, pxlHistogram4Raw(context(), b.bytes(), b.bytesPerRow(), 32 + x, 32, w, 1,
                                    counts.data()));
      for (int i = x; i < x + w; ++i) ++want[b.sample(i, 0)];
      ASSERT_EQ(want, counts) << "x " << x << " width " << w;
    }
  // The workers add to the counts they are given.
  std::vector<uint32_t> counts(256, 5);
  norvtest::Bitmap g = framed(3, 1, 8);
  ASSERT_EQ(0,
            pxlHistogram8Raw(context(), g.bytes(), g.bytesPerRow(), 32, 32, 3, 1, counts.data()));
  EXPECT_EQ(8u, counts[0]);
}

// The byte counter of a row of 8-bit pixels from any pixel on: every pixel of the run counted
// once by its value, added to the table given, nothing outside the run.
TEST(RawCounts, RowByteCountAddsEveryPixelOfTheRunFromAnyStart) {
  norvtest::Bitmap b = framed(40, 1, 8);
  for (int x = -32; x < 40 + 32; ++x) b.setSample(x, 0, uint32_t(x * 37 + 200) % 251);
  const uint8_t *content = b.bytes() + int64_t{32} * b.bytesPerRow() + 32;  // pixel 0, row 0
  for (int x = 0; x < 9; ++x)
    for (int n = 0; x + n <= 40; n += 3) {
      std::vector<uint32_t> counts(256, 2), want(256, 2);
      pxlCountRowBytes(context(), content + x, n, counts.data());
      for (int i = x; i < x + n; ++i) ++want[b.sample(i, 0)];
      ASSERT_EQ(want, counts) << "x " << x << " n " << n;
    }
}

TEST(RawGreyMask, EmptyContentWritesNothingBeyondTheDepthOneFrameCopy) {
  for (int depth : {1, 2, 4, 8}) {
    norvtest::Bitmap s = framed(0, 0, depth), m = framed(0, 0, 1), d = framed(0, 0, depth);
    std::fill(s.words.begin(), s.words.end(), 0x5A5A5A5Au);
    std::fill(d.words.begin(), d.words.end(), 0xC3C3C3C3u);
    ASSERT_EQ(0, pxlGreyMaskOpRaw(context(), s.bytes(), 64, 64, s.bytesPerRow(), depth, m.bytes(),
                                  m.bytesPerRow(), PXL_ROP_AND, d.bytes(), d.bytesPerRow()));
    for (uint32_t v : d.words) ASSERT_EQ(depth == 1 ? 0x5A5A5A5Au : 0xC3C3C3C3u, v) << depth;
  }
}

TEST(RawGreyMask, DepthTwoAndTailsOfBothPaths) {
  norvtest::Bitmap s = framed(17, 1, 2), m = framed(17, 1, 1), d = framed(17, 1, 2);
  for (int x = 0; x < 17; ++x) s.setSample(x, 0, 1);
  for (int x = 0; x < 16; ++x) m.set(x, 0);
  ASSERT_EQ(0, pxlGreyMaskOpRaw(context(), s.bytes(), 17 + 64, 65, s.bytesPerRow(), 2, m.bytes(),
                                m.bytesPerRow(), PXL_ROP_AND, d.bytes(), d.bytesPerRow()));
  EXPECT_EQ(1u, d.sample(15, 0));
  EXPECT_EQ(3u, d.sample(16, 0));
  for (int x = 17; x < 32; ++x) EXPECT_EQ(0u, d.sample(x, 0)) << x;

  // Depth 8, OR: the bytes after the fifth pixel keep the source's bytes.
  norvtest::Bitmap s8 = framed(5, 1, 8), m8 = framed(5, 1, 1), d8 = framed(5, 1, 8);
  for (int x = 0; x < 8; ++x) s8.setSample(x, 0, 10 + x);
  m8.set(2, 0);
  ASSERT_EQ(0, pxlGreyMaskOpRaw(context(), s8.bytes(), 5 + 64, 65, s8.bytesPerRow(), 8, m8.bytes(),
                                m8.bytesPerRow(), PXL_ROP_OR, d8.bytes(), d8.bytesPerRow()));
  EXPECT_EQ(0u, d8.sample(2, 0));
  EXPECT_EQ(14u, d8.sample(4, 0));
  EXPECT_EQ(15u, d8.sample(5, 0));
}

TEST(RawDifference, OtherDepthsAreRefusedUntouched) {
  norvtest::Bitmap a = framed(8, 2, 2), d = framed(8, 2, 2);
  std::fill(d.words.begin(), d.words.end(), 0x77777777u);
  EXPECT_EQ(PXL_ERR_DEPTH,
            pxlClippedDiffRaw(context(), a.bytes(), a.bytesPerRow(), a.bytes(), a.bytesPerRow(), 72,
                              66, 2, d.bytes(), d.bytesPerRow()));
  for (uint32_t v : d.words) ASSERT_EQ(0x77777777u, v);
}

}  // namespace
