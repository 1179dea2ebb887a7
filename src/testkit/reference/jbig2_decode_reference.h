// Plain transcriptions of the T.88 decoding procedures, one pixel or one decision at a time
// with bounds tests: the generic region procedure (6.2.5.7), the refinement procedure (6.3.5)
// and the arithmetic integer procedures IAx (A.2) and IAID (A.3). The differential twins the
// optimised decoders of the JBIG2 library are checked against; nothing of the library calls
// them. Pixels outside a bitmap read as 0.
#ifndef NORV_JBIG2_DECODE_REFERENCE_H
#define NORV_JBIG2_DECODE_REFERENCE_H

#include <cstdint>

#include "jbig2_generic.h"
#include "jbig2_huffman.h"
#include "jbig2_refine.h"
#include "jbig2_report.h"

namespace jbtest {

namespace decoderef {

struct TemplatePixel {
  int dx, dy;
};

// Fixed pixels of each template with their context bits (T.88 6.2.5.3, Figures 3 to 6);
// the AT pixels are added at the bits listed after.
constexpr TemplatePixel kFixed0[12] = {{-1, 0}, {-2, 0},  {-3, 0},  {-4, 0}, {2, -1}, {1, -1},
                                       {0, -1}, {-1, -1}, {-2, -1}, {1, -2}, {0, -2}, {-1, -2}};
// kFixedBits0[i] is the context bit of kFixed0[i]; the gaps at bits 4, 10, 11 and 15 are the AT
// bits given in kAtBits[0].
constexpr int kFixedBits0[12] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 12, 13, 14};
constexpr TemplatePixel kFixed1[12] = {{-1, 0},  {-2, 0},  {-3, 0}, {2, -1}, {1, -1}, {0, -1},
                                       {-1, -1}, {-2, -1}, {2, -2}, {1, -2}, {0, -2}, {-1, -2}};
// Template 1 leaves bit 3 free for its one AT pixel (kAtBits[1][0]).
constexpr int kFixedBits1[12] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr TemplatePixel kFixed2[9] = {{-1, 0},  {-2, 0}, {1, -1}, {0, -1}, {-1, -1},
                                      {-2, -1}, {1, -2}, {0, -2}, {-1, -2}};
// Template 2 leaves bit 2 free for its AT pixel.
constexpr int kFixedBits2[9] = {0, 1, 3, 4, 5, 6, 7, 8, 9};
constexpr TemplatePixel kFixed3[9] = {{-1, 0}, {-2, 0},  {-3, 0},  {-4, 0}, {1, -1},
                                      {0, -1}, {-1, -1}, {-2, -1}, {-3, -1}};
// Template 3 leaves bit 4 free for its AT pixel.
constexpr int kFixedBits3[9] = {0, 1, 2, 3, 5, 6, 7, 8, 9};
// There is one row per template; templates 1 to 3 read only the first entry, since atCount is 1
// for them.
constexpr int kAtBits[4][4] = {{4, 10, 11, 15}, {3, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};
// These are the context indices the TPGDON bit is decoded in, one per template; the reference
// encoder codes it in the same four indices, so both stay in step.
constexpr uint16_t kSltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

}  // namespace decoderef

// Pixel (x, y) of a packed bitmap (leftmost pixel in the top bit of its word); 0 outside it.
inline uint32_t referencePixel(const Jbig2Bitmap &b, int64_t x, int64_t y) {
  // Bounds are tested before indexing, so template offsets that fall left of, right of or above
  // the bitmap read 0 and never touch memory outside the words.
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return 0;
  // Example: x = 37 lies in word 37 >> 5 = 1, at bit 31 - (37 & 31) = 26.
  return (b.words[y * b.wordsPerRow + (x >> 5)] >> (31 - (x & 31))) & 1;
}

// There is no bounds test here, so callers pass only x in [0, width) and y in [0, height).
inline void setReferencePixel(const Jbig2Bitmap &b, int64_t x, int64_t y, uint32_t v) {
  uint32_t &word = b.words[y * b.wordsPerRow + (x >> 5)];
  const uint32_t mask = 0x80000000u >> (x & 31);
  word = v ? (word | mask) : (word & ~mask);
}

inline void decodeGenericReference(const Jbig2Bitmap &img, const Jbig2GenericTemplate &t,
                                   uint8_t *cx, MqDecoder *dec, const Jbig2Bitmap *skip) {
  const decoderef::TemplatePixel *fixed[4] = {decoderef::kFixed0, decoderef::kFixed1,
                                              decoderef::kFixed2, decoderef::kFixed3};
  const int *bits[4] = {decoderef::kFixedBits0, decoderef::kFixedBits1, decoderef::kFixedBits2,
                        decoderef::kFixedBits3};
  const int fixedCount[4] = {12, 12, 9, 9};
  // Masking to two bits makes every tmpl value pick one of the four tables.
  const int tm = t.tmpl & 3;
  const int atCount = tm == 0 ? 4 : 1;
  int ltp = 0;
  for (int32_t y = 0; y < img.height; ++y) {
    if (t.tpgdon) {
      // The decoded bit toggles ltp rather than setting it, so a run of typical rows costs one
      // decision per row, and the state carries from row to row.
      ltp ^= mq::mqDecode(*dec, &cx[decoderef::kSltp[tm]]);
      if (ltp) {
        // On a typical row each pixel copies the one above it; for y = 0 that row reads 0, so the
        // row comes out all 0.
        for (int32_t x = 0; x < img.width; ++x)
          setReferencePixel(img, x, y, referencePixel(img, x, y - 1));
        continue;
      }
    }
    for (int32_t x = 0; x < img.width; ++x) {
      // Pixels set in skip are written 0 and consume no decision, so the decoder stays aligned
      // with an encoder that skips the same pixels.
      if (skip != nullptr && referencePixel(*skip, x, y)) {
        setReferencePixel(img, x, y, 0);
        continue;
      }
      uint32_t context = 0;
      // On the current row the fixed pixels all have negative dx, so only pixels decoded earlier
      // feed the context.
      for (int i = 0; i < fixedCount[tm]; ++i)
        context |= referencePixel(img, int64_t{x} + fixed[tm][i].dx, int64_t{y} + fixed[tm][i].dy)
                   << bits[tm][i];
      // AT offsets come from the template as given; any that fall outside the bitmap read 0.
      for (int i = 0; i < atCount; ++i)
        context |= referencePixel(img, int64_t{x} + t.atx[i], int64_t{y} + t.aty[i])
                   << decoderef::kAtBits[tm][i];
      // Each context value has its own probability state in cx; template 0 uses bits up to 15, so
      // cx must hold 2^16 entries for it.
      setReferencePixel(img, x, y, static_cast<uint32_t>(mq::mqDecode(*dec, &cx[context])));
    }
  }
}

inline void decodeRefinementReference(const Jbig2Bitmap &img, const Jbig2Bitmap &ref, int32_t dx,
                                      int32_t dy, const Jbig2RefineTemplate &t, uint8_t *cx,
                                      MqDecoder *dec) {
  int ltp = 0;
  for (int64_t y = 0; y < img.height; ++y) {
    // The toggle is decoded before every row; unlike the generic procedure it never skips the row,
    // it only enables the per-pixel shortcut below.
    if (t.tpgron) ltp ^= mq::mqDecode(*dec, &cx[t.tmpl == 0 ? 0x0100 : 0x0080]);
    for (int64_t x = 0; x < img.width; ++x) {
      // rx and ry give the pixel's position in ref, shifted by the reference offset; for example,
      // dx = 2 maps x = 5 to rx = 3.
      const int64_t rx = x - dx, ry = y - dy;
      if (ltp) {
        uint32_t sum = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) sum += referencePixel(ref, rx + i, ry + j);
        // While ltp is set, a 3x3 reference block that is all 0 or all 1 gives the pixel that
        // value without decoding a decision.
        if (sum == 0 || sum == 9) {
          setReferencePixel(img, x, y, sum == 9);
          continue;
        }
      }
      uint32_t c;
      // Template 0 builds 13 context bits with two AT pixels, one in img and one in ref, so cx
      // needs 2^13 entries.
      if (t.tmpl == 0) {
        c = referencePixel(img, x - 1, y) | referencePixel(img, x + 1, y - 1) << 1 |
            referencePixel(img, x, y - 1) << 2 |
            referencePixel(img, x + t.ratx[0], y + t.raty[0]) << 3 |
            referencePixel(ref, rx + 1, ry + 1) << 4 | referencePixel(ref, rx, ry + 1) << 5 |
            referencePixel(ref, rx - 1, ry + 1) << 6 | referencePixel(ref, rx + 1, ry) << 7 |
            referencePixel(ref, rx, ry) << 8 | referencePixel(ref, rx - 1, ry) << 9 |
            referencePixel(ref, rx + 1, ry - 1) << 10 | referencePixel(ref, rx, ry - 1) << 11 |
            referencePixel(ref, rx + t.ratx[1], ry + t.raty[1]) << 12;
      } else {
        // Template 1 builds 10 bits and has no AT pixels.
        c = referencePixel(img, x - 1, y) | referencePixel(img, x + 1, y - 1) << 1 |
            referencePixel(img, x, y - 1) << 2 | referencePixel(img, x - 1, y - 1) << 3 |
            referencePixel(ref, rx + 1, ry + 1) << 4 | referencePixel(ref, rx, ry + 1) << 5 |
            referencePixel(ref, rx + 1, ry) << 6 | referencePixel(ref, rx, ry) << 7 |
            referencePixel(ref, rx - 1, ry) << 8 | referencePixel(ref, rx, ry - 1) << 9;
      }
      setReferencePixel(img, x, y, static_cast<uint32_t>(mq::mqDecode(*dec, &cx[c])));
    }
  }
}

inline int32_t decodeArithIntReference(MqDecoder *mq, uint8_t *cx, bool *oob, int32_t *value) {
  // prev starts at 1, and iaxNextPrev updates it after each bit; every decision (sign, prefix and
  // value bits) is decoded in the context prev holds at that moment.
  uint32_t prev = 1;
  auto bit = [&]() {
    const int b = mq::mqDecode(*mq, &cx[prev]);
    prev = jbig2::iaxNextPrev(prev, b);
    return b;
  };
  // The first bit is the sign; after it, up to five prefix bits choose how many value bits follow
  // and which offset is added.
  const int sign = bit();
  int bitsCount;
  int64_t offset;
  // The ranges follow on from each other: 2 bits cover 0..3, then offset 4 with 4 bits covers
  // 4..19, and offset 20 = 4 + 16 starts the next range.
  if (!bit()) {
    bitsCount = 2, offset = 0;
  } else if (!bit()) {
    bitsCount = 4, offset = 4;
  } else if (!bit()) {
    bitsCount = 6, offset = 20;
  } else if (!bit()) {
    bitsCount = 8, offset = 84;
  } else if (!bit()) {
    bitsCount = 12, offset = 340;
  } else {
    // The last range begins at 4436 = 340 + 2^12, just past the 12-bit range.
    bitsCount = 32, offset = 4436;
  }
  uint64_t v = 0;
  // Value bits arrive most significant first; v is 64-bit, so 32 bits plus the offset cannot wrap.
  for (int i = 0; i < bitsCount; ++i) v = (v << 1) | static_cast<uint64_t>(bit());
  const int64_t magnitude = offset + static_cast<int64_t>(v);
  *oob = sign && magnitude == 0;
  *value = 0;
  const int64_t result = sign ? -magnitude : magnitude;
  // Only the 32-bit range can leave int32; in that case the function returns kJbBadData with
  // *value left 0.
  if (result > INT32_MAX || result < INT32_MIN) return kJbBadData;
  // For OOB (sign 1, magnitude 0), *value stays 0.
  if (!*oob) *value = static_cast<int32_t>(result);
  return 0;
}

inline uint32_t decodeIaidReference(MqDecoder *mq, uint8_t *cx, int32_t codeLength) {
  uint32_t id = 0;
  for (int32_t i = 0; i < codeLength; ++i) {
    // The leading 1 at bit i marks how many bits have been read, so prefixes of different lengths
    // use separate contexts; for example, i = 2 with id = 0b10 gives context 0b110 = 6, and cx
    // needs 2^codeLength entries.
    const uint32_t prev = (uint32_t{1} << i) | id;
    id = (id << 1) | static_cast<uint32_t>(mq::mqDecode(*mq, &cx[prev]));
  }
  // The id lies in [0, 2^codeLength).
  return id;
}

}  // namespace jbtest

#endif
