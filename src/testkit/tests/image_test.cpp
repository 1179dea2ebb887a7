// The test kit's PNM samples against rasters written out by hand, and its conversions between
// grey PNM rasters and core images at the depth their maxval asks: the image's depth, every
// sample where the packed layout puts it, and the raster that comes back (its maxval the
// depth's); RGB rasters as three 8-bit channels and back.
#include <gtest/gtest.h>

#include "testkit_context.h"
#include "testkit_image.h"
#include "testkit_pnm.h"

namespace {

TEST(Pnm, SamplesAreReadWhereEachKindKeepsThem) {
  norvtest::Pnm p4{'4', 10, 2, 255, {0x81, 0x40, 0x00, 0x3F}};  // row 1: padding bits only
  EXPECT_EQ(p4.sample(0, 0), 1);
  EXPECT_EQ(p4.sample(7, 0), 1);
  EXPECT_EQ(p4.sample(1, 0), 0);
  EXPECT_EQ(p4.sample(9, 0), 1);
  EXPECT_EQ(p4.sample(8, 0), 0);
  EXPECT_EQ(p4.sample(9, 1), 0);
  const norvtest::Pnm p5{'5', 2, 2, 255, {1, 2, 3, 4}};
  EXPECT_EQ(p5.sample(1, 1), 4);
  EXPECT_EQ(p5.sample(0, 1), 3);
  const norvtest::Pnm p6{'6', 2, 1, 255, {1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(p6.sample(1, 0), 4);
  EXPECT_EQ(p6.sample(1, 0, 2), 6);
  EXPECT_EQ(p6.sample(0, 0, 1), 2);
}

TEST(ImageFromPnm, GreyRastersHoldTheirSamplesAtTheDepthOfTheirMaxval) {
  struct Case {
    int maxval, depth, maxvalBack;
  } cases[] = {{1, 2, 3}, {3, 2, 3}, {4, 4, 15}, {15, 4, 15}, {16, 8, 255}, {255, 8, 255}};
  norvtest::TrackedContext context;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "maxval " << c.maxval);
    norvtest::Pnm pnm;
    pnm.kind = '5';
    pnm.width = 13;  // rows that end inside a word at every depth
    pnm.height = 3;
    pnm.maxval = c.maxval;
    for (int y = 0; y < pnm.height; ++y)
      for (int x = 0; x < pnm.width; ++x)
        pnm.raster.push_back(static_cast<uint8_t>(norvtest::pattern(x, y, 8) % (c.maxval + 1)));
    EXPECT_EQ(pnm.depth(), c.depth);
    Pixr *image = norvtest::imageFromPnm(context.ctx, pnm, 300);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, c.depth);
    for (int y = 0; y < pnm.height; ++y)
      for (int x = 0; x < pnm.width; ++x)
        ASSERT_EQ(norvtest::pixel(image, x, y), pnm.row(y)[x]) << x << "," << y;
    const norvtest::Pnm back = norvtest::pnmFromImage(image, '5');
    EXPECT_EQ(back.maxval, c.maxvalBack);
    EXPECT_EQ(back.raster, pnm.raster);
    pxlDestroyImage(context.ctx, &image);
  }
}

TEST(ImageFromPnm, RgbRastersHoldTheirSamplesInThreeChannels) {
  norvtest::TrackedContext context;
  for (int width : {1, 5, 13}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    norvtest::Pnm pnm;
    pnm.kind = '6';
    pnm.width = width;
    pnm.height = 3;
    for (int y = 0; y < pnm.height; ++y)
      for (int i = 0; i < 3 * width; ++i)
        pnm.raster.push_back(static_cast<uint8_t>(norvtest::pattern(i, y, 8)));
    Pixr *image = norvtest::imageFromPnm(context.ctx, pnm, 300);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->channelCount, 3);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < pnm.height; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(norvtest::pixel(image->channels[c], x, y), uint32_t(pnm.sample(x, y, c)))
              << c << ": " << x << "," << y;
    EXPECT_EQ(norvtest::pnmFromImage(image, '6').raster, pnm.raster);
    pxlDestroyImage(context.ctx, &image);
  }
}

}  // namespace
