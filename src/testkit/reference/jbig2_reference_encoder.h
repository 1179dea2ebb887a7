// A plain reference encoder beside the decoders, for the differential tests and the
// benchmarks: generic region (T.88 6.2, every template, TPGDON, any AT pixels) and generic
// refinement (6.3, both templates, TPGRON) data coded pixel by pixel with the MQ encoder, and
// random bitmaps with text-like structure. Header-only; not part of the library.
#ifndef NORV_JBIG2_REFERENCE_ENCODER_H
#define NORV_JBIG2_REFERENCE_ENCODER_H

#include <cstdint>
#include <random>
#include <vector>

#include "jbig2_generic.h"
#include "mq_coder.h"
#include "testkit_pixels.h"

namespace jbtest {

// The bitmaps the reference codes: the test kit's unframed bitmap; its pixels outside the
// content read white (getClipped), as the coding templates ask.
using Bits = norvtest::Bitmap;

// The decoders' view of a bitmap's words.
inline Jbig2Bitmap viewOf(Bits &b) {
  // The view points into b's word storage, so decoding into it writes into b.
  return {b.words.data(), b.width, b.height, b.wordsPerRow};
}

// Blobs, strokes, repeated rows and noise.
inline Bits randomBits(std::mt19937 &rng, int w, int h) {
  Bits b(w, h);
  // The bitmap gets 1 to 40 rectangles, 1..20 pixels wide and 1..12 high, clipped at the right and
  // bottom edges; each pixel inside is set with chance 7 in 8.
  const int blobs = 1 + int(rng() % 40);
  for (int i = 0; i < blobs; ++i) {
    const int x0 = int(rng() % w), y0 = int(rng() % h);
    const int bw = 1 + int(rng() % 20), bh = 1 + int(rng() % 12);
    for (int y = y0; y < std::min(h, y0 + bh); ++y)
      for (int x = x0; x < std::min(w, x0 + bw); ++x)
        if (rng() % 8) b.set(x, y, 1);
  }
  // The noise adds one set pixel per 50 pixels of area (100 for a 100x50 bitmap), and these may
  // land on the same pixel.
  for (int i = 0; i < (w * h) / 50; ++i) b.set(int(rng() % w), int(rng() % h), 1);
  // This runs after the blobs and noise: each row after the first copies the row above with chance
  // 1 in 5, so TPGDON finds typical rows to skip.
  for (int y = 1; y < h; ++y)
    if (rng() % 5 == 0)
      for (int x = 0; x < w; ++x) b.set(x, y, b.get(x, y - 1));
  return b;
}

inline bool collectByte(uint8_t byte, void *user) {
  static_cast<std::vector<uint8_t> *>(user)->push_back(byte);
  // Returning true lets the encoder go on; each byte is appended to the vector passed as user.
  return true;
}

inline uint32_t genericContext(const Bits &b, const Jbig2GenericTemplate &t, int x, int y) {
  auto p = [&](int dx, int dy) { return uint32_t(b.getClipped(long(x) + dx, long(y) + dy)); };
  // Each template puts the same pixels at the same bits as the decoder's tables, so both sides
  // index identical contexts; the AT pixels sit at bits 4, 10, 11 and 15 for template 0, and at
  // bits 3, 2 and 4 for templates 1, 2 and 3.
  switch (t.tmpl) {
    case 0:
      return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(t.atx[0], t.aty[0]) << 4 |
             p(2, -1) << 5 | p(1, -1) << 6 | p(0, -1) << 7 | p(-1, -1) << 8 | p(-2, -1) << 9 |
             p(t.atx[1], t.aty[1]) << 10 | p(t.atx[2], t.aty[2]) << 11 | p(1, -2) << 12 |
             p(0, -2) << 13 | p(-1, -2) << 14 | p(t.atx[3], t.aty[3]) << 15;
    case 1:
      return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(t.atx[0], t.aty[0]) << 3 | p(2, -1) << 4 |
             p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(2, -2) << 9 |
             p(1, -2) << 10 | p(0, -2) << 11 | p(-1, -2) << 12;
    case 2:
      return p(-1, 0) | p(-2, 0) << 1 | p(t.atx[0], t.aty[0]) << 2 | p(1, -1) << 3 | p(0, -1) << 4 |
             p(-1, -1) << 5 | p(-2, -1) << 6 | p(1, -2) << 7 | p(0, -2) << 8 | p(-1, -2) << 9;
    // Template 3, and any tmpl above 2, takes this layout.
    default:
      return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(t.atx[0], t.aty[0]) << 4 |
             p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(-3, -1) << 9;
  }
}

inline std::vector<uint8_t> encodeGeneric(const Bits &b, const Jbig2GenericTemplate &t) {
  // These are the same context indices as decoderef::kSltp, so the TPGDON bit lands in the context
  // the decoder reads.
  static const uint32_t kSltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
  std::vector<uint8_t> out;
  // Template 0 uses context bits up to 15, hence 65536 states, all starting at 0.
  std::vector<uint8_t> cx(65536, 0);
  MqEncoder enc;
  mq::mqEncInit(&enc, collectByte, &out, nullptr);
  int ltp = 0;
  for (int y = 0; y < b.height; ++y) {
    if (t.tpgdon) {
      bool same = true;
      // Row 0 is compared against a row that reads 0, so an all-0 first row counts as typical.
      for (int x = 0; x < b.width && same; ++x) same = b.get(x, y) == b.getClipped(x, y - 1);
      // The change of state is coded, not the state itself: a typical row after a non-typical one
      // writes 1, and a second typical row writes 0; the decoder XORs the bit back into ltp.
      mq::mqEncode(&enc, &cx[kSltp[t.tmpl]], int(same) ^ ltp);
      ltp = same;
      // A typical row codes no pixels, since the decoder copies the row above.
      if (same) continue;
    }
    for (int x = 0; x < b.width; ++x)
      mq::mqEncode(&enc, &cx[genericContext(b, t, x, y)], b.get(x, y));
  }
  mq::mqFlush(&enc);
  return out;
}

inline std::vector<uint8_t> encodeRefinement(const Bits &b, const Bits &ref, int dx, int dy,
                                             const Jbig2RefineTemplate &t) {
  std::vector<uint8_t> out;
  // Template 0 uses 13 context bits, hence 8192 states.
  std::vector<uint8_t> cx(8192, 0);
  MqEncoder enc;
  mq::mqEncInit(&enc, collectByte, &out, nullptr);
  // uniform is true when the 3x3 reference block around the pixel's shifted position is all 0 or
  // all 1, and it sets *value to that colour; pixels outside ref read 0.
  auto uniform = [&](int x, int y, int *value) {
    int sum = 0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) sum += ref.getClipped(long(x) - dx + i, long(y) - dy + j);
    *value = sum == 9;
    return sum == 0 || sum == 9;
  };
  int ltp = 0;
  for (int y = 0; y < b.height; ++y) {
    if (t.tpgron) {
      bool typical = true;
      for (int x = 0; x < b.width && typical; ++x) {
        int v = 0;
        // A row is typical when every pixel with a uniform reference block already equals that
        // block's colour; pixels with mixed blocks do not affect it.
        if (uniform(x, y, &v)) typical = b.get(x, y) == v;
      }
      // This is the same XOR coding as TPGDON, but the row is still coded below.
      mq::mqEncode(&enc, &cx[t.tmpl == 0 ? 0x0100 : 0x0080], int(typical) ^ ltp);
      ltp = typical;
    }
    for (int x = 0; x < b.width; ++x) {
      int v = 0;
      // These skipped pixels match the decoder, which fills them from the reference without a
      // decision.
      if (ltp && uniform(x, y, &v)) continue;
      auto p = [&](int i, int j) { return uint32_t(b.getClipped(long(x) + i, long(y) + j)); };
      auto r = [&](int i, int j) {
        return uint32_t(ref.getClipped(long(x) - dx + i, long(y) - dy + j));
      };
      uint32_t c;
      if (t.tmpl == 0)
        c = p(-1, 0) | p(1, -1) << 1 | p(0, -1) << 2 | p(t.ratx[0], t.raty[0]) << 3 | r(1, 1) << 4 |
            r(0, 1) << 5 | r(-1, 1) << 6 | r(1, 0) << 7 | r(0, 0) << 8 | r(-1, 0) << 9 |
            r(1, -1) << 10 | r(0, -1) << 11 | r(t.ratx[1], t.raty[1]) << 12;
      else
        c = p(-1, 0) | p(1, -1) << 1 | p(0, -1) << 2 | p(-1, -1) << 3 | r(1, 1) << 4 |
            r(0, 1) << 5 | r(1, 0) << 6 | r(0, 0) << 7 | r(-1, 0) << 8 | r(0, -1) << 9;
      mq::mqEncode(&enc, &cx[c], b.get(x, y));
    }
  }
  // Flushing ends the code; out is complete only after this call.
  mq::mqFlush(&enc);
  return out;
}

}  // namespace jbtest

#endif
