// The test kit's packed bitmap against the row layout written out by hand: row sizes of every
// layout, where a content pixel lands in its word, deeper layouts, equality against differing
// pixels, text drawings, clipped setting, rows of bytes, P4 rasters in and out (row padding
// neither read nor written) and core images in and out, framed or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "testkit_context.h"
#include "testkit_image.h"
#include "testkit_pixels.h"
#include "testkit_pnm.h"

namespace {

using norvtest::Bitmap;
using norvtest::BitmapLayout;

// Bit (x, y) of a buffer of rows of native 32-bit words, the first pixel in the top bit.
bool wordBit(const Bitmap &b, int x, int y) {
  return (b.words[size_t(y) * b.wordsPerRow + x / 32] >> (31 - x % 32)) & 1;
}

TEST(Bitmap, LayoutsGiveTheirRowSizesAndPlaceContentPixelsInTheirWords) {
  struct Case {
    int width, height;
    BitmapLayout layout;
    int wordsPerRow, bufferRows;
  } cases[] = {
      {1, 1, {}, 1, 1},
      {32, 2, {}, 1, 2},
      {33, 3, {}, 2, 3},
      {33, 3, {.extraWords = 1}, 3, 3},
      {0, 5, {.frame = 32, .alignWords = 2}, 2, 69},
      {1, 1, {.frame = 32, .alignWords = 2}, 4, 65},
      {64, 1, {.frame = 32, .alignWords = 2}, 4, 65},
      {65, 2, {.frame = 32, .alignWords = 2}, 6, 66},
      {100, 1, {.alignWords = 2, .extraWords = 4}, 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " frame " << c.layout.frame << " align "
                 << c.layout.alignWords << " extra " << c.layout.extraWords);
    Bitmap b(c.width, c.height, c.layout);
    EXPECT_EQ(b.wordsPerRow, c.wordsPerRow);
    EXPECT_EQ(b.words.size(), size_t(c.wordsPerRow) * c.bufferRows);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        Bitmap one(c.width, c.height, c.layout);
        one.set(x, y);
        ASSERT_TRUE(wordBit(one, c.layout.frame + x, c.layout.frame + y)) << x << "," << y;
        ASSERT_EQ(size_t(std::count(one.words.begin(), one.words.end(), 0u)), one.words.size() - 1);
        ASSERT_TRUE(one.get(x, y));
        one.set(x, y, false);
        ASSERT_EQ(one, b);
      }
  }
}

// Deeper layouts: a row holds (frame + width + frame) samples of the depth, the frame as many
// pixels; a sample lands in the bits the packed layout gives it, also in the frame.
TEST(Bitmap, DeeperLayoutsHoldSamplesOfTheirDepth) {
  struct Case {
    int width, depth, frame, wordsPerRow;
  } cases[] = {{5, 2, 0, 1}, {17, 2, 0, 2}, {12, 4, 32, 10}, {5, 8, 32, 18}, {3, 32, 0, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " pixels of " << c.depth << " bits");
    Bitmap b(c.width, 2, {.frame = c.frame, .depth = c.depth});
    EXPECT_EQ(b.wordsPerRow, c.wordsPerRow);
    EXPECT_EQ(b.words.size(), size_t(c.wordsPerRow) * (2 + 2 * c.frame));
    const uint32_t top = c.depth == 32 ? 0xFFFFFFFFu : (1u << c.depth) - 1;
    for (int x = -c.frame; x < c.width + c.frame; ++x) {
      Bitmap one(c.width, 2, {.frame = c.frame, .depth = c.depth});
      one.setSample(x, 1, top);
      const uint8_t *framedRow = one.bytes() + size_t(c.frame + 1) * one.bytesPerRow();
      ASSERT_EQ(norvtest::pixel(framedRow, c.frame + x, c.depth), top) << x;
      ASSERT_EQ(one.sample(x, 1), top) << x;
      ASSERT_EQ(one.sample(x, 0), 0u) << x;
      ASSERT_TRUE(one.get(x, 1));
      one.setSample(x, 1, 0);
      ASSERT_EQ(one, b) << x;
    }
  }
}

TEST(Bitmap, EqualityCoversEveryWordWhileDifferingPixelsCoverTheContent) {
  const Bitmap a = norvtest::bitmapFromText({"#..#", ".##."});
  Bitmap framed = norvtest::bitmapFromText({"#..#", ".##."}, {.frame = 32, .alignWords = 2});
  EXPECT_NE(a, framed);
  EXPECT_EQ(norvtest::differingPixels(a, framed), 0);
  Bitmap padded = a;
  padded.words[0] |= 1;  // past the width: no pixel
  EXPECT_NE(a, padded);
  EXPECT_EQ(norvtest::differingPixels(a, padded), 0);
  framed.set(2, 0);
  EXPECT_EQ(norvtest::differingPixels(a, framed), 1);
  EXPECT_EQ(norvtest::differingPixels(a, Bitmap(4, 3)), -1);
  EXPECT_LT(Bitmap(4, 2), a);  // an order, for maps keyed by bitmaps
  EXPECT_EQ(a.count(), 4);
  EXPECT_FALSE(a.getClipped(-1, 0));
  EXPECT_FALSE(a.getClipped(4, 0));
  EXPECT_FALSE(a.getClipped(0, 2));
  EXPECT_TRUE(a.getClipped(3, 0));
  Bitmap filled(5, 4);
  filled.fill(1, 1, 3, 2);
  EXPECT_EQ(filled, norvtest::bitmapFromText({".....", ".###.", ".###.", "....."}));
}

// Byte rows keep their first bit in the top bit of byte 0; the packed rows of 32-bit words in
// the top bit of their first word (byte 3 on this machine).
TEST(ByteRows, BitsCountFromTheTopOfByteZeroUnlikeThePackedWords) {
  uint8_t row[4] = {0x80, 0x01, 0x00, 0x00};
  EXPECT_TRUE(norvtest::byteRowBit(row, 0));
  EXPECT_FALSE(norvtest::byteRowBit(row, 7));
  EXPECT_FALSE(norvtest::byteRowBit(row, 8));
  EXPECT_TRUE(norvtest::byteRowBit(row, 15));
  norvtest::setByteRowBit(row, 9, true);
  norvtest::setByteRowBit(row, 0, false);
  norvtest::setByteRowBit(row, 15, true);  // already set: stays
  EXPECT_EQ(row[0], 0x00);
  EXPECT_EQ(row[1], 0x41);
  row[3] = 0x80;
  EXPECT_FALSE(norvtest::byteRowBit(row, 0));
  EXPECT_EQ(norvtest::pixel(row, 0, 1), 1u);
}

// Clipped setting draws shapes that hang over the edges: only content pixels change, never the
// frame, the padding or a neighbouring row.
TEST(Bitmap, ClippedSettingChangesContentPixelsOnly) {
  for (const BitmapLayout layout : {BitmapLayout{}, BitmapLayout{.frame = 32, .alignWords = 2}}) {
    Bitmap b(3, 2, layout);
    for (int y = -1; y <= 2; ++y)
      for (int x = -1; x <= 3; ++x) b.setClipped(x, y);
    Bitmap expected(3, 2, layout);
    expected.fill(0, 0, 3, 2);
    EXPECT_EQ(b, expected) << "frame " << layout.frame;
    b.setClipped(1, 1, false);
    b.setClipped(3, 1, false);
    expected.set(1, 1, false);
    EXPECT_EQ(b, expected) << "frame " << layout.frame;
  }
}

TEST(Bitmap, P4RastersComeInWithoutTheirPaddingAndGoOutWithZeroPadding) {
  norvtest::Pnm pnm;
  pnm.kind = '4';
  pnm.width = 9;
  pnm.height = 2;
  pnm.raster = {0x81, 0xFF, 0x40, 0x80};  // the first row with its padding bits set
  const Bitmap b = norvtest::bitmapFromPnm(pnm, {.frame = 32, .alignWords = 2});
  EXPECT_EQ(norvtest::differingPixels(b, norvtest::bitmapFromText({"#......##", ".#......#"})), 0);
  EXPECT_EQ(b.count(), 5);
  const norvtest::Pnm out = norvtest::pnmFromBitmap(b);
  EXPECT_EQ(out.raster, (std::vector<uint8_t>{0x81, 0x80, 0x40, 0x80}));
  EXPECT_EQ(norvtest::differingPixels(out, pnm), 0);
  norvtest::Pnm grey = pnm;
  grey.kind = '5';
  EXPECT_EQ(norvtest::bitmapFromPnm(grey), Bitmap());
  EXPECT_FALSE(norvtest::pnmFromBitmap(Bitmap()).valid());
}

// The layouts the conversions meet: unframed, frames of whole bytes that do not fill a word (the
// byte order within a word then matters), a frame of whole words, and a frame that does not
// start the content on a byte.
const BitmapLayout kConversionLayouts[] = {
    {}, {.frame = 8}, {.frame = 24, .alignWords = 2}, {.frame = 32, .alignWords = 2}, {.frame = 3}};

TEST(Bitmap, P4RastersOfEveryLayoutAndWidthHoldTheBitmapsPixels) {
  std::mt19937 rng(5);
  for (const BitmapLayout layout : kConversionLayouts)
    for (int width : {1, 7, 8, 9, 31, 33, 70}) {
      SCOPED_TRACE(testing::Message() << "frame " << layout.frame << ", width " << width);
      Bitmap b(width, 3, layout);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x) b.set(x, y, rng() % 3 == 0);
      const norvtest::Pnm out = norvtest::pnmFromBitmap(b);
      ASSERT_EQ(out.kind, '4');
      ASSERT_EQ(out.raster.size(), size_t((width + 7) / 8 * 3));
      for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 8 * out.rowBytes(); ++i)
          ASSERT_EQ(norvtest::byteRowBit(out.row(y), i), i < width && b.get(i, y)) << i << "," << y;
      // In again with every padding bit set: the frame and the row ends stay white.
      norvtest::Pnm padded = out;
      for (int y = 0; y < 3; ++y)
        for (int i = width; i < 8 * padded.rowBytes(); ++i)
          norvtest::setByteRowBit(padded.row(y), i, true);
      EXPECT_EQ(norvtest::bitmapFromPnm(padded, layout), b);
    }
}

// Differing pixels between bitmaps of any two of the layouts: the changed content pixels (the
// last column among them) and nothing of the frames or the row ends, all set in one of them.
TEST(Bitmap, DifferingPixelsCountTheContentInEveryPairOfLayouts) {
  std::mt19937 rng(7);
  for (const BitmapLayout la : kConversionLayouts)
    for (const BitmapLayout lb : kConversionLayouts)
      for (int width : {1, 8, 9, 33, 70}) {
        SCOPED_TRACE(testing::Message()
                     << "frames " << la.frame << " and " << lb.frame << ", width " << width);
        Bitmap a(width, 3, la), b(width, 3, lb);
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < width; ++x) {
            const bool black = rng() % 2 == 0;
            a.set(x, y, black);
            b.set(x, y, black);
          }
        for (uint32_t &word : b.words) word = ~word;  // frame, padding and content
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < width; ++x) b.set(x, y, a.get(x, y));
        EXPECT_EQ(norvtest::differingPixels(a, b), 0);
        b.set(width - 1, 0, !a.get(width - 1, 0));
        b.set(0, 2, !a.get(0, 2));
        EXPECT_EQ(norvtest::differingPixels(a, b), 2);
        EXPECT_EQ(norvtest::differingPixels(b, a), 2);
      }
}

TEST(Bitmap, CoreImagesHoldTheBitmapsPixels) {
  norvtest::TrackedContext context;
  std::mt19937 rng(3);
  for (const BitmapLayout layout : kConversionLayouts)
    for (int width : {1, 31, 32, 33, 100}) {
      SCOPED_TRACE(testing::Message() << "frame " << layout.frame << ", width " << width);
      Bitmap b(width, 3, layout);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x) b.set(x, y, rng() % 3 == 0);
      Pixr *image = norvtest::imageFromBitmap(context.ctx, b);
      ASSERT_NE(image, nullptr);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < (width + 31) / 32 * 32; ++x)
          ASSERT_EQ(norvtest::pixel(image, x, y), uint32_t{x < width && b.get(x, y)}) << x;
      Bitmap unframed(width, 3);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x) unframed.set(x, y, b.get(x, y));
      EXPECT_EQ(norvtest::bitmapFromImage(image), unframed);
      pxlDestroyImage(context.ctx, &image);
    }
}

}  // namespace
