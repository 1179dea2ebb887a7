// Lossy Dither codec: the worked stream of white rows, the bytes that come back unchanged,
// the lossy result of any page against a reference model (each byte becomes its class's
// pattern for the row modulo 8), long stretches and skips, every split of output and input,
// and mutated streams.
#include <random>

#include "ccitt_support.h"
#include "lossy_dither_reference.h"
#include "pxl_lossydither.h"

namespace {

using iotest::Context;
using norvtest::Pnm;
using Bytes = std::vector<uint8_t>;

// Asks the encoder for its state size, builds the state in a word buffer, and encodes every row
// into pieces of `chunk` bytes, keeping each piece's written prefix until the encoder reports
// done; the stream then gets two end-of-line writes and a flush, each drained through pieces of
// the same size.
Bytes encode(PxlContext *ctx, Pixr *image, size_t chunk) {
  int32_t size = 0;
  EXPECT_EQ(0, pxlGetLossyDitherEncoderSize(ctx, image->width, &size));
  // Holding the state in uint64_t words keeps it 8-byte aligned; (size + 7) / 8 rounds up, so a
  // size of 13 gets two words, 16 bytes.
  std::vector<uint64_t> buffer((size + 7) / 8);
  auto *state = reinterpret_cast<PxlLossyDitherEncoderState *>(buffer.data());
  EXPECT_EQ(0, pxlInitLossyDitherEncoder(ctx, state, image->width, size));
  Bytes out, piece(chunk);
  // Only the first call starts fresh; each later call passes 1 for both resume flags to carry on
  // where the full piece stopped.
  for (int32_t resume = 0;; resume = 1) {
    int32_t done = 0, full = 0, percent = 0, written = 0;
    EXPECT_EQ(0, pxlEncodeLossyDither(ctx, state, image, 0, image->height, piece.data(),
                                      static_cast<int32_t>(chunk), resume, resume, &done, &full,
                                      &percent, &written));
    out.insert(out.end(), piece.begin(), piece.begin() + written);
    if (done) break;
  }
  // Repeats the call while it reports PXL_ERR_OVERFLOW, that is, while the piece filled up; it
  // returns on any other status, which it does not check.
  auto drain = [&](auto call) {
    for (;;) {
      int32_t written = 0;
      const int32_t status = call(&written);
      out.insert(out.end(), piece.begin(), piece.begin() + written);
      if (status != PXL_ERR_OVERFLOW) return;
    }
  };
  const auto n = static_cast<int32_t>(chunk);
  for (int i = 0; i < 2; ++i)
    drain([&](int32_t *w) { return pxlWriteLossyDitherEol(ctx, state, piece.data(), n, w); });
  drain([&](int32_t *w) { return pxlFlushLossyDitherEncoder(ctx, state, piece.data(), n, w); });
  return out;
}

// Feeds the stream in slices of `chunk` bytes, with 0 meaning all of it at once, and returns the
// decoder's status once it is not PXL_ERR_OVERFLOW or the slice was the final one; -2 means the
// decoder asked for more without taking the whole slice.
int32_t decode(PxlContext *ctx, const Bytes &data, size_t chunk, int32_t width, int32_t rows,
               Pixr *image) {
  int32_t size = 0;
  EXPECT_EQ(0, pxlGetLossyDitherDecoderSize(ctx, width, &size));
  std::vector<uint64_t> buffer((size + 7) / 8);
  auto *state = reinterpret_cast<PxlLossyDitherDecoderState *>(buffer.data());
  EXPECT_EQ(0, pxlInitLossyDitherDecoder(ctx, state, width, size));
  // The floor of 1 lets an empty stream still make one final call instead of looping on slices of
  // zero.
  if (chunk == 0) chunk = std::max<size_t>(data.size(), 1);
  // An empty stream still gets a non-null pointer, because a null data pointer is refused with
  // PXL_ERR_NULL (see ResumeAndArgumentChecks).
  static const uint8_t kNothing[1] = {0};
  for (size_t offset = 0, resume = 0;; offset += chunk, resume = 1) {
    const size_t n = std::min(chunk, data.size() - offset);
    // For 10 bytes in slices of 3, the slices are 3, 3, 3 and 1, and only the last is final, since
    // 9 + 1 >= 10.
    const int32_t final = offset + n >= data.size();
    int32_t done = -1, usedUp = -1, percent = -1, consumed = -1;
    const int32_t status = pxlDecodeLossyDither(
        ctx, state, 0, rows, data.empty() ? kNothing : data.data() + offset,
        static_cast<int32_t>(n), resume, resume, final, image, &done, &usedUp, &percent, &consumed);
    if (status != PXL_ERR_OVERFLOW || final) return status;
    if (consumed != static_cast<int32_t>(n)) return -2;
  }
}

// A white P4 raster: the pages here are made a byte at a time, as the coder reads them.
Pnm blankPbm(int32_t width, int32_t height) {
  return norvtest::pnmFromBitmap(norvtest::Bitmap(width, height));
}

// The lossy result: every byte of row y (as an image stores it: clear past the width) becomes
// its class's pattern for y modulo 8; the bits past the width are clear.
Pnm model(const Pnm &page) {
  Pnm out = blankPbm(page.width, page.height);
  // The padding bits of each row's last byte: width 9 gives 2 row bytes and a tail of 7, so 0xFF
  // << 7 keeps only 0x80, the one real pixel.
  const int32_t tail = page.rowBytes() * 8 - page.width;
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t i = 0; i < page.rowBytes(); ++i) {
      uint8_t byte = page.raster[y * page.rowBytes() + i];
      // Padding is cleared before classing, so bits past the width never change which pattern the
      // last byte gets.
      if (i == page.rowBytes() - 1) byte &= static_cast<uint8_t>(0xFF << tail);
      out.raster[y * page.rowBytes() + i] = norvtest::lossyDitherRendering(byte, y);
    }
  // A pattern can set padding bits, so they are cleared again afterwards; with a tail of 0 the
  // loop does nothing.
  for (int32_t y = 0; y < page.height && tail; ++y)
    out.raster[y * page.rowBytes() + page.rowBytes() - 1] &= static_cast<uint8_t>(0xFF << tail);
  return out;
}

// Requires the same stream from pieces of 65536, 1 and 5 bytes, then decodes it whole, a byte at a
// time and three bytes at a time into a fresh 1-bit image, each of which must match the model
// pixel for pixel.
void checkRoundTrip(Context &c, const Pnm &page) {
  SCOPED_TRACE(testing::Message() << page.width << " x " << page.height);
  iotest::OwnedImage image(c.ctx);
  image.pix = norvtest::imageFromPnm(c.ctx, page, 0);
  ASSERT_NE(nullptr, image.pix);
  const Bytes stream = encode(c.ctx, image.pix, 65536);
  EXPECT_EQ(stream, encode(c.ctx, image.pix, 1));
  EXPECT_EQ(stream, encode(c.ctx, image.pix, 5));
  const Pnm expected = model(page);
  for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}}) {
    iotest::OwnedImage back(c.ctx);
    ASSERT_EQ(0, pxlCreateImage(c.ctx, page.width, page.height, 1, 0, 0, 32, &back.pix));
    ASSERT_EQ(0, decode(c.ctx, stream, chunk, page.width, page.height, back.pix)) << chunk;
    EXPECT_EQ(0, norvtest::differingPixels(norvtest::pnmFromImage(back.pix, '4'), expected))
        << chunk;
  }
}

TEST(LossyDither, WhiteRowsGiveTheWorkedStream) {
  Context c;
  iotest::OwnedImage image(c.ctx);
  ASSERT_EQ(0, pxlCreateImage(c.ctx, 100, 5, 1, 0, 0, 32, &image.pix));
  // An all-white 100 x 5 image must encode to exactly these five bytes.
  EXPECT_EQ((Bytes{0xFF, 0xC0, 0x04, 0x00, 0x40}), encode(c.ctx, image.pix, 64));
}

TEST(LossyDither, SolidAndRunBytesComeBackUnchanged) {
  Context c;
  const Bytes kept = {0x00, 0x03, 0x07, 0x1F, 0x3F, 0xC0, 0xC3, 0xE0, 0xF0, 0xF8, 0xFC, 0xFF};
  Pnm page = blankPbm(static_cast<int32_t>(kept.size()) * 8, 16);
  for (int32_t y = 0; y < page.height; ++y)
    for (size_t i = 0; i < kept.size(); ++i)
      page.raster[y * page.rowBytes() + i] = kept[(i + y) % kept.size()];
  EXPECT_EQ(0, norvtest::differingPixels(model(page), page));
  checkRoundTrip(c, page);
  // One black pixel comes back as the one-pixel pattern of its row.
  EXPECT_EQ(5, lossy_dither::classOf(0x01));
  EXPECT_EQ(0x02, norvtest::lossyDitherRendering(0x01, 3));
}

// A seeded page: about a third of the rows after the first repeat the row above; the others are
// runs of 1 to 6 bytes, or now and then up to 400, each run either random noise or one repeated
// byte.
Pnm randomPage(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  Pnm page = blankPbm(width, height);
  for (int32_t y = 0; y < height; ++y) {
    if (y > 0 && random() % 3 == 0) {
      std::copy_n(page.raster.begin() + (y - 1) * page.rowBytes(), page.rowBytes(),
                  page.raster.begin() + y * page.rowBytes());
      continue;
    }
    int32_t i = 0;
    while (i < page.rowBytes()) {
      const int32_t run = 1 + static_cast<int32_t>(random() % (random() % 3 ? 6 : 400));
      const bool noise = random() % 2;
      const auto value = static_cast<uint8_t>(random());
      for (int32_t k = 0; k < run && i < page.rowBytes(); ++k, ++i)
        page.raster[y * page.rowBytes() + i] = noise ? static_cast<uint8_t>(random()) : value;
    }
  }
  return page;
}

TEST(LossyDither, RoundTripsEqualTheModel) {
  Context c;
  // Widths on both sides of a byte boundary and past 2048, each seeding its own page so failures
  // repeat.
  for (int32_t width : {1, 7, 8, 9, 64, 200, 2049, 5000})
    checkRoundTrip(c, randomPage(width, 21, static_cast<uint32_t>(width)));
}

TEST(LossyDither, LongStretchesAndSkips) {
  Context c;
  // Row 1 differs from row 0 in stretches of 64, 65, 128, 129, 256, 257 and 700 bytes,
  // separated by unchanged stretches of the same lengths.
  const int32_t lengths[] = {64, 65, 128, 129, 256, 257, 700};
  int32_t bytes = 0;
  // The lengths sum to 1599, so a row is 3198 bytes, 25584 pixels wide; each stretch of 0xFF in
  // row 1 follows an untouched stretch of the same length, and rows 0 and 2 stay white.
  for (int32_t l : lengths) bytes += 2 * l;
  Pnm page = blankPbm(bytes * 8, 3);
  int32_t at = 0;
  for (int32_t l : lengths) {
    at += l;
    for (int32_t k = 0; k < l; ++k) page.raster[page.rowBytes() + at++] = 0xFF;
  }
  checkRoundTrip(c, page);
}

TEST(LossyDither, DitheredPageFromGhostscript) {
  // Renders page.ps to raw PBM at 100 dpi; without ghostscript the test is skipped.
  if (!iotest::haveTools({"gs"})) GTEST_SKIP() << "ghostscript missing";
  Context c;
  iotest::TempDir dir;
  ASSERT_TRUE(
      iotest::makeFile("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r100 "
                       "-sOutputFile=- " NORV_TEST_DATA "/page.ps",
                       dir.file("page.pbm")));
  checkRoundTrip(c, norvtest::readPnm(dir.file("page.pbm")));
}

TEST(LossyDither, MutatedStreamsEndWithAStatus) {
  Context c(false);
  const Pnm page = randomPage(300, 40, 77);
  iotest::OwnedImage image(c.ctx);
  image.pix = norvtest::imageFromPnm(c.ctx, page, 0);
  ASSERT_NE(nullptr, image.pix);
  const Bytes stream = encode(c.ctx, image.pix, 65536);
  std::mt19937 random(3);
  for (int i = 0; i < 3000; ++i) {
    Bytes data = stream;
    // Each mutation either cuts the stream at a random offset (one time in four) or overwrites a
    // byte; the edit count is drawn afresh on each pass of the loop test.
    for (int e = 0; e < 1 + static_cast<int>(random() % 4) && !data.empty(); ++e) {
      const size_t at = random() % data.size();
      if (random() % 4 == 0)
        data.resize(at);
      else
        data[at] = static_cast<uint8_t>(random());
    }
    iotest::OwnedImage back(c.ctx);
    ASSERT_EQ(0, pxlCreateImage(c.ctx, 300, 40, 1, 0, 0, 32, &back.pix));
    // Odd passes decode the stream whole and even ones in 7-byte slices; every third pass has no
    // image, and only 0, PXL_ERR_OVERFLOW or PXL_ERR_DECODE may come back.
    const int32_t status = decode(c.ctx, data, i % 2 ? 0 : 7, 300, 40, i % 3 ? back.pix : nullptr);
    ASSERT_TRUE(status == 0 || status == PXL_ERR_OVERFLOW || status == PXL_ERR_DECODE) << status;
  }
}

TEST(LossyDither, SkipGroupsAreBounded) {
  Context c;
  // The prefix of a skip of 256 or more (0000000000001), then five 7-bit groups that all say
  // another follows: the value would not fit, the data are corrupt.
  std::string bits = "0000000000001";
  for (int i = 0; i < 6; ++i) bits += "11111111";
  Bytes data((bits.size() + 7) / 8, 0);
  // Bits are packed first bit high: bit 12 goes to byte 1 as 0x80 >> 4 = 0x08; the 61 bits fill 8
  // bytes.
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') data[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  iotest::OwnedImage image(c.ctx);
  ASSERT_EQ(0, pxlCreateImage(c.ctx, 4000, 2, 1, 0, 0, 32, &image.pix));
  EXPECT_EQ(PXL_ERR_DECODE, decode(c.ctx, data, 0, 4000, 2, image.pix));
}

TEST(LossyDither, ResumeAndArgumentChecks) {
  Context c;
  int32_t size = 0;
  ASSERT_EQ(0, pxlGetLossyDitherDecoderSize(c.ctx, 64, &size));
  std::vector<uint64_t> buffer((size + 7) / 8);
  auto *state = reinterpret_cast<PxlLossyDitherDecoderState *>(buffer.data());
  // A buffer even one byte below the reported size is refused.
  EXPECT_EQ(PXL_ERR_PARAM, pxlInitLossyDitherDecoder(c.ctx, state, 64, size - 1));
  ASSERT_EQ(0, pxlInitLossyDitherDecoder(c.ctx, state, 64, size));
  const uint8_t data[2] = {0xFF, 0xFF};
  int32_t done, usedUp, percent, consumed;
  // Resume flags on a state that has decoded nothing yet are refused, while the same call with
  // both flags 0 succeeds even with no image.
  EXPECT_EQ(PXL_ERR_PARAM, pxlDecodeLossyDither(c.ctx, state, 0, 1, data, 2, 1, 1, 1, nullptr,
                                                &done, &usedUp, &percent, &consumed));
  EXPECT_EQ(PXL_ERR_NULL, pxlDecodeLossyDither(c.ctx, state, 0, 1, nullptr, 2, 0, 0, 1, nullptr,
                                               &done, &usedUp, &percent, &consumed));
  EXPECT_EQ(0, pxlDecodeLossyDither(c.ctx, state, 0, 1, data, 2, 0, 0, 1, nullptr, &done, &usedUp,
                                    &percent, &consumed));
  EXPECT_EQ(1, done);      // the row is one code 11: the end of the row
  EXPECT_EQ(2, consumed);  // bytes are taken into the bit reader whole
}

}  // namespace
