// The two ways through the two-dimensional line decoder agree. Data given at once runs the fast
// loop over whole codes (pairs of mode codes, pairs of runs) wherever eight more bytes follow;
// data given a byte at a time never has eight bytes ahead and runs only the resumable steps.
// Halftone-like bitmaps (many short runs, lines as full as a line can be, runs that reach the
// right edge in either colour) decode exactly both ways, and corrupted strips of them end with
// the same status and the same pixels both ways.
#include "ccitt_support.h"
#include "testkit_fax_code.h"
#include "testkit_halftones.h"

namespace {

using ccitttest::Bitmap;
using ccitttest::Coding;
using iotest::Context;

struct Outcome {
  int32_t status;
  Bitmap pixels;
};

Outcome decode(Context &c, Coding coding, const std::vector<uint8_t> &data, size_t chunk,
               int32_t width, int32_t height) {
  iotest::OwnedImage image(c.ctx);
  EXPECT_EQ(0, pxlCreateImage(c.ctx, width, height, 1, 0, 0, 32, &image.pix));
  const int32_t status =
      ccitttest::decodeStrip(c.ctx, coding, data, chunk, image.pix, width, 0, height);
  return {status, ccitttest::toBitmap(image.pix)};
}

TEST(CcittFastLoop, HalftonesDecodeAlikeAtOnceAndByteByByte) {
  Context c;
  for (const norvtest::HalftonePattern &p : norvtest::kHalftonePatterns)
    for (int32_t width : {1, 2, 31, 64, 97, 300, 1001}) {
      for (Coding coding : {Coding::Mmr, Coding::Mr2D}) {
        SCOPED_TRACE(std::string(p.name) + " width " + std::to_string(width) +
                     (coding == Coding::Mmr ? " MMR" : " MR"));
        const Bitmap source = norvtest::halftoneBitmap(p, width, 40, 7);
        iotest::OwnedImage image(c.ctx);
        ASSERT_EQ(0, ccitttest::fromBitmap(c.ctx, source, &image.pix));
        const std::vector<uint8_t> data = ccitttest::encodeImage(c.ctx, coding, image.pix, 4096);
        ASSERT_FALSE(data.empty());
        for (size_t chunk : {size_t{0}, size_t{1}}) {
          const Outcome got = decode(c, coding, data, chunk, width, 40);
          EXPECT_EQ(0, got.status) << "chunk " << chunk;
          EXPECT_EQ(0, norvtest::differingPixels(got.pixels, source)) << "chunk " << chunk;
        }
      }
    }
}

// Lines of 16 pixels whose last code reaches the right edge, in each phase and mode, then
// copies of the last line (V0 V0) so that the input goes on and the fast loop takes the line:
// both ways give libtiff's rows.
TEST(CcittFastLoop, LinesThatEndAtTheRightEdge) {
  Context c;
  struct Case {
    const char *name;
    const char *lines;
    int32_t count;
  } cases[] = {
      // H white 4 black 4, V0 onto the width; then VL1 (black from 3) and a pass to the end.
      {"pass in the black phase", "001 1011 011 1  010 0001", 2},
      // VL1 against b1 = 16 (black from 15), V0 onto the width in the black phase.
      {"vertical in the black phase", "010 1", 1},
      // VL1 (black from 15), H black 1 white 0.
      {"horizontal in the black phase", "010 001 010 00110101", 1},
      // H white 12 black 4.
      {"horizontal in the white phase", "001 001000 011", 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::string text = k.lines;
    for (int i = 0; i < 96; ++i) text += " 11";
    const std::vector<uint8_t> code = norvtest::bits(text);
    const int32_t rows = k.count + 96;
    const std::vector<std::string> expected =
        norvtest::libtiffFaxRows(code, 16, rows, COMPRESSION_CCITTFAX4);
    ASSERT_EQ(static_cast<size_t>(rows), expected.size());
    for (size_t chunk : {size_t{0}, size_t{1}}) {
      const Outcome got = decode(c, Coding::Mmr, code, chunk, 16, rows);
      ASSERT_EQ(0, got.status) << "chunk " << chunk;
      for (int32_t y = 0; y < rows; ++y)
        ASSERT_EQ(expected[y], ccitttest::rowText(got.pixels, y))
            << "line " << y << " chunk " << chunk;
    }
  }
}

// Bits flipped, bytes replaced or inserted: whatever the damage, the fast loop leaves the code
// it cannot take to the resumable steps, so both ways fail (or not) alike and paint the same
// rows.
TEST(CcittFastLoop, CorruptStripsEndAlikeAtOnceAndByteByByte) {
  Context c(false);
  std::mt19937 random(2024);
  int32_t failures = 0;
  for (const norvtest::HalftonePattern &p : norvtest::kHalftonePatterns) {
    const int32_t width = 233, height = 24;
    iotest::OwnedImage image(c.ctx);
    ASSERT_EQ(0, ccitttest::fromBitmap(c.ctx, norvtest::halftoneBitmap(p, width, height, 11),
                                       &image.pix));
    const std::vector<uint8_t> original =
        ccitttest::encodeImage(c.ctx, Coding::Mmr, image.pix, 4096);
    ASSERT_GT(original.size(), 64u);
    for (int i = 0; i < 120; ++i) {
      std::vector<uint8_t> data = original;
      const size_t at = random() % (data.size() - 16);
      constexpr ccitttest::Damage kKinds[] = {ccitttest::Damage::kFlipBit,
                                              ccitttest::Damage::kReplaceByte,
                                              ccitttest::Damage::kInsertByte};
      const ccitttest::Damage kind = kKinds[random() % 3];
      ccitttest::damage(data, at, kind, random);
      const Outcome whole = decode(c, Coding::Mmr, data, 0, width, height);
      const Outcome bytes = decode(c, Coding::Mmr, data, 1, width, height);
      ASSERT_EQ(bytes.status, whole.status) << p.name << " mutation " << i;
      ASSERT_EQ(0, norvtest::differingPixels(whole.pixels, bytes.pixels))
          << p.name << " mutation " << i;
      failures += whole.status != 0;
    }
  }
  EXPECT_GT(failures, 100);  // most damage is found, so the failure paths were compared
}

}  // namespace
