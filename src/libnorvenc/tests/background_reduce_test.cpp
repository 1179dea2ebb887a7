// reduceBackground: a colour page's background reduced by a whole factor keeps the factor's pitch
// to the page's edges. Along each axis a whole block is its mean at an even factor (the control
// repeats the sample over it) and its first pixel at an odd one (the control draws linearly
// between samples placed there); the last sample of a side that is no multiple of the factor
// averages the page's last pixels of that side. Checked against that model on pages whose sides
// leave every remainder, at factors 2, 3, 4 and 5, with pixels of many values; and the
// arguments it refuses.
#include <gtest/gtest.h>

#include <cstdint>

#include "background_reduce.h"
#include "pxl_image.h"
#include "pxl_owners_internal.h"
#include "testkit_state.h"

namespace {

class BackgroundReduceTest : public norvtest::TrackedStateTest {
 protected:
  BackgroundReduceTest() { wantContexts_ = true; }
};

uint8_t valueAt(int32_t x, int32_t y, int32_t channel) {
  return static_cast<uint8_t>((x * 37 + y * 11 + channel * 85) % 256);
}

// Pixel x of framed row y of a channel: byte (frame + x) ^ 3 of row frame + y.
uint8_t *pixelOf(PxlContext *ctx, Pixr *image, int32_t channel, int32_t x, int32_t y) {
  Pixr *plane = nullptr;
  uint8_t *rows = nullptr;
  int32_t frame = 0, bytesPerRow = 0;
  pxlGetImageChannel(ctx, image, channel, &plane);
  pxlGetImageFramedData(ctx, plane, &rows);
  pxlGetImageFrame(ctx, plane, &frame);
  pxlGetImageBytesPerRow(ctx, plane, &bytesPerRow);
  return rows + static_cast<int64_t>(frame + y) * bytesPerRow + ((frame + x) ^ 3);
}

// The model's page pixels of sample i on a side: all of a last block the side cuts short, else
// the whole block at an even factor and its first pixel at an odd one.
void spanOf(int32_t i, int32_t factor, int32_t side, int32_t *first, int32_t *count) {
  *first = i * factor;
  *count = side - *first < factor ? side - *first : factor % 2 == 0 ? factor : 1;
}

TEST_F(BackgroundReduceTest, SamplesKeepThePitchAndTheLastAveragesWhatRemains) {
  struct Case {
    int32_t width, height, factor;
  };
  const Case cases[] = {{12, 9, 3},  {13, 10, 3}, {14, 11, 3}, {16, 12, 4}, {17, 13, 4},
                        {19, 15, 4}, {10, 7, 2},  {11, 9, 2},  {13, 14, 5}};
  PxlContext *ctx = state_->ipwContext;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " by " << c.factor);
    pxl::OwnedImage page(ctx);
    ASSERT_EQ(pxlCreateMultiChannelImage(ctx, c.width, c.height, 8, 300 << 16, 300 << 16, 32, 3, 1,
                                         nullptr, page.put()),
              0);
    for (int32_t k = 0; k < 3; ++k)
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) *pixelOf(ctx, page.get(), k, x, y) = valueAt(x, y, k);
    pxl::OwnedImage reduced(ctx);
    ASSERT_EQ(norvenc::reduceBackground(state_, page.get(), c.factor, reduced.put()), 0);
    const int32_t samplesX = (c.width + c.factor - 1) / c.factor;
    const int32_t samplesY = (c.height + c.factor - 1) / c.factor;
    int32_t width = 0, height = 0, channels = 0, xres = 0, yres = 0;
    pxlGetImageWidth(ctx, reduced.get(), &width);
    pxlGetImageHeight(ctx, reduced.get(), &height);
    pxlGetImageChannelCount(ctx, reduced.get(), &channels);
    pxlGetImageResolution(ctx, reduced.get(), &xres, &yres);
    ASSERT_EQ(width, samplesX);
    ASSERT_EQ(height, samplesY);
    ASSERT_EQ(channels, 3);
    EXPECT_EQ(xres, (300 << 16) / c.factor);
    EXPECT_EQ(yres, (300 << 16) / c.factor);
    for (int32_t j = 0; j < samplesY; ++j)
      for (int32_t i = 0; i < samplesX; ++i) {
        int32_t left = 0, columns = 0, top = 0, rows = 0;
        spanOf(i, c.factor, c.width, &left, &columns);
        spanOf(j, c.factor, c.height, &top, &rows);
        for (int32_t k = 0; k < 3; ++k) {
          int32_t sum = 0;
          for (int32_t y = top; y < top + rows; ++y)
            for (int32_t x = left; x < left + columns; ++x) sum += valueAt(x, y, k);
          const int32_t n = rows * columns;
          ASSERT_EQ(*pixelOf(ctx, reduced.get(), k, i, j), (sum + n / 2) / n)
              << "sample " << i << ", " << j << " channel " << k;
        }
      }
  }
}

TEST_F(BackgroundReduceTest, RefusesWhatItCannotReduce) {
  PxlContext *ctx = state_->ipwContext;
  struct Case {
    int32_t width, height, depth, channels, factor;
  };
  const Case cases[] = {{12, 9, 8, 3, 1},   // no reduction
                        {2, 9, 8, 3, 3},    // narrower than the factor
                        {12, 2, 8, 3, 3},   // lower than the factor
                        {12, 9, 1, 1, 3},   // one bit a pixel
                        {12, 9, 8, 2, 3}};  // two channels
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " of " << c.depth
                                    << " bits, " << c.channels << " channels, by " << c.factor);
    pxl::OwnedImage page(ctx);
    ASSERT_EQ(pxlCreateMultiChannelImage(ctx, c.width, c.height, c.depth, 300 << 16, 300 << 16, 32,
                                         c.channels, 1, nullptr, page.put()),
              0);
    Pixr *reduced = nullptr;
    EXPECT_EQ(norvenc::reduceBackground(state_, page.get(), c.factor, &reduced), 2);
    EXPECT_EQ(reduced, nullptr);
  }
}

}  // namespace
