// The arithmetic generic region coder over packed rows (T.88 6.2.5.7 in the encoding
// direction). For each word of 32 pixels the rows y, y - 1 and y - 2 are 64-bit windows and
// every moved AT pixel is one 32-pixel word fetched at its offset, so no pixel is read with a
// bounds test; the context of each pixel is a few shifts and masks of these (the layout the
// decoder uses). Runs of white pixels whose context is 0 while context 0 predicts white are
// coded by only shrinking A and growing C, until the coder needs to renormalise.
#include <algorithm>
#include <bit>

#include "jbig2_generic_context.h"
#include "jbig2_generic_encode.h"

using mq::mqEncodeRegisters;
using mq::mqRegisters;
using mq::mqStoreRegisters;

namespace jbig2 {

namespace {

using namespace jbgeneric;

// The mask of the pixels of a row's last word that lie inside the width.
inline uint32_t lastWordMask(int32_t width) {
  return (width & 31) != 0 ? ~0u << (32 - (width & 31)) : ~0u;
}

inline uint32_t wordAt(const uint32_t *row, int64_t w, int32_t words, uint32_t lastMask) {
  if (row == nullptr || w < 0 || w >= words) return 0;
  return w == words - 1 ? row[w] & lastMask : row[w];
}

// The window of jbig2_generic_context.h with the pixels past the width cleared.
inline uint64_t maskedWindow(const uint32_t *row, int32_t w, int32_t words, uint32_t lastMask) {
  if (row == nullptr) return 0;
  return (uint64_t{wordAt(row, w - 1, words, lastMask)} << 48) |
         (uint64_t{wordAt(row, w, words, lastMask)} << 16) |
         (uint64_t{wordAt(row, w + 1, words, lastMask)} >> 16);
}

// maskedWindow of a word w whose neighbours lie in the row, the right one before the last word
// (1 <= w, w + 2 < words): no word needs a bounds test or the width's mask.
inline uint64_t innerWindow(const uint32_t *row, int32_t w) {
  if (row == nullptr) return 0;
  return (uint64_t{row[w - 1]} << 48) | (uint64_t{row[w]} << 16) | (row[w + 1] >> 16);
}

// The 32 pixels of row y from column x on (0 outside the bitmap).
inline uint32_t pixelsAt(const Jbig2Bitmap &b, int64_t x, int64_t y, uint32_t lastMask) {
  if (y < 0 || y >= b.height) return 0;
  const uint32_t *row = b.words + y * b.wordsPerRow;
  const int32_t words = (b.width + 31) >> 5;
  const int64_t q = x >> 5;  // floor division
  const int r = static_cast<int>(x & 31);
  const uint32_t hi = wordAt(row, q, words, lastMask);
  if (r == 0) return hi;
  return (hi << r) | (wordAt(row, q + 1, words, lastMask) >> (32 - r));
}

// TPGDON: a row is typical when it equals the row above (all white for the first row).
inline bool typicalRow(const uint32_t *row, const uint32_t *above, int32_t words,
                       uint32_t lastMask) {
  for (int32_t w = 0; w < words; ++w)
    if (wordAt(row, w, words, lastMask) != wordAt(above, w, words, lastMask)) return false;
  return true;
}

// Of `run` white pixels whose context is 0 while context 0 predicts white, codes those that take
// no renormalisation (A shrinks and C grows by Qe per pixel while A stays at 0x8000 or above) and
// returns how many.
inline int64_t skipWhite(MqEncoderRegisters &r, const uint8_t *cx, int64_t run) {
  const uint32_t qe = kMqStates.e[cx[0]].qe;
  const uint32_t room = r.a - 0x8000u;
  // A short run that fits needs no division (run < 2^32 / 2^16 keeps the product exact).
  const int64_t j =
      run <= 0xFFFF && uint64_t(run) * qe <= room ? run : std::min<int64_t>(run, room / qe);
  r.a = static_cast<uint32_t>(r.a - j * qe);
  r.c += static_cast<uint32_t>(j * qe);
  return j;
}

// Codes `run` such white pixels: skipWhite, and the pixel that would take A below 0x8000 coded by
// the MQ coder (which renormalises and may move context 0 to its next state). The registers go
// in and out by value (false in ok when a byte-out failed): a caller's registers whose address
// an out-of-line call took would live in memory through its whole pixel loop.
struct WhiteRunResult {
  MqEncoderRegisters r;
  bool ok;
};

WhiteRunResult encodeWhiteRun(MqEncoderRegisters r, MqEncoder *enc, uint8_t *cx, int64_t run) {
  while ((run -= skipWhite(r, cx, run)) > 0) {
    if (!mqEncodeRegisters(r, enc, &cx[0], 0)) return {r, false};
    --run;
  }
  return {r, true};
}

template <int Tmpl, bool Nominal>
bool encodeRows(const Jbig2Bitmap &img, const Jbig2GenericTemplate &t, uint8_t *cx,
                MqEncoder *enc) {
  constexpr Fields F = kFields<Tmpl, Nominal>;
  const int32_t width = img.width;
  const int32_t stride = img.wordsPerRow;
  const int32_t words = (width + 31) >> 5;
  const uint32_t lastMask = lastWordMask(width);
  AtPixel at[4];
  int atCount = 0;
  if (!Nominal) {
    const int n = Tmpl == 0 ? 4 : 1;
    for (int i = 0; i < n; ++i) at[atCount++] = {t.atx[i], t.aty[i], kAtBit[Tmpl][i]};
  }
  MqEncoderRegisters r = mqRegisters(*enc);
  int ltp = 0;
  for (int32_t y = 0; y < img.height; ++y) {
    const uint32_t *row = img.words + static_cast<int64_t>(y) * stride;
    const uint32_t *row1 = y >= 1 ? row - stride : nullptr;
    const uint32_t *row2 = y >= 2 && F.m2 != 0 ? row - 2 * stride : nullptr;
    if (t.tpgdon) {
      const int typical = typicalRow(row, row1, words, lastMask) ? 1 : 0;
      if (!mqEncodeRegisters(r, enc, &cx[kSltp[Tmpl]], typical ^ ltp)) return false;
      ltp = typical;
      if (typical) continue;
    }
    // Whether word w is white in this row and the rows above (outside the row: white).
    auto whiteWord = [&](int32_t w) {
      return w < 0 || w >= words ||
             (wordAt(row, w, words, lastMask) | wordAt(row1, w, words, lastMask) |
              wordAt(row2, w, words, lastMask)) == 0;
    };
    bool whiteBefore = true;  // word w - 1 is white
    for (int32_t w = 0; w < words; ++w) {
      if (Nominal && whiteBefore && (cx[0] & 0x80) == 0 && whiteWord(w)) {
        int32_t v = w + 1;
        while (v < words && whiteWord(v)) ++v;
        // Pixels from column 32 w on see only white words up to the last white word's
        // neighbour: all of them up to the width, or up to the last white word.
        const int64_t end = v == words ? int64_t{width} : int64_t{v - 1} << 5;
        if (end > int64_t{w} << 5) {
          const WhiteRunResult done = encodeWhiteRun(r, enc, cx, end - (int64_t{w} << 5));
          if (!done.ok) return false;
          r = done.r;
          w = v == words ? words : v - 2;  // on at the first word not coded
          continue;
        }
      }
      const bool inner = w >= 1 && w + 2 < words;
      const uint64_t w0 = inner ? innerWindow(row, w) : maskedWindow(row, w, words, lastMask);
      const uint64_t w1 = inner ? innerWindow(row1, w) : maskedWindow(row1, w, words, lastMask);
      const uint64_t w2 = inner ? innerWindow(row2, w) : maskedWindow(row2, w, words, lastMask);
      whiteBefore = static_cast<uint32_t>((w0 | w1 | w2) >> 16) == 0;  // word w of the windows
      const int32_t x0 = w << 5;
      uint32_t atWords[4] = {};
      for (int k = 0; k < atCount; ++k)
        atWords[k] = pixelsAt(img, int64_t{x0} + at[k].dx, int64_t{y} + at[k].dy, lastMask);
      const int n = width - x0 < 32 ? width - x0 : 32;
      // The windows and AT words move one column to the left per pixel, so that pixel i's
      // fields sit at fixed places: its context is shifts by constants and masks.
      uint64_t v0 = w0, v1 = w1, v2 = w2;
      for (int i = 0; i < n;) {
        uint32_t context = (static_cast<uint32_t>(v0 >> 48) & F.mc) |
                           (static_cast<uint32_t>(v1 >> (47 - F.r1 - F.s1)) & (F.m1 << F.s1)) |
                           (static_cast<uint32_t>(v2 >> (47 - F.r2 - F.s2)) & (F.m2 << F.s2));
        for (int k = 0; k < atCount; ++k) context |= (atWords[k] >> 31) << at[k].bit;
        if (Nominal && context == 0 && (cx[0] & 0x80) == 0) {
          const auto ahead = static_cast<uint32_t>(v0 >> 16);
          const int white = ahead == 0 ? n - i : std::countl_zero(ahead);
          const int run =
              std::min({n - i, white, zeroRun<F.r1, F.m1>(v1), zeroRun<F.r2, F.m2>(v2)});
          if (const auto j = static_cast<int>(skipWhite(r, cx, run)); j > 0) {
            i += j;
            v0 <<= j, v1 <<= j, v2 <<= j;
            continue;
          }
        }
        // The common case inline: the MPS, and A stays at 0x8000 or above (the pixel is bit 47
        // of v0, the MPS bit 7 of the context byte).
        const uint8_t state = cx[context];
        const uint32_t qe = kMqStates.e[state].qe;
        if (((static_cast<uint32_t>(v0 >> 40) ^ state) & 0x80) == 0 && ((r.a - qe) & 0x8000) != 0) {
          r.a -= qe;
          r.c += qe;
        } else if (!mqEncodeRegisters(r, enc, &cx[context], static_cast<int>((v0 >> 47) & 1))) {
          return false;
        }
        ++i;
        v0 <<= 1, v1 <<= 1, v2 <<= 1;
        for (int k = 0; k < atCount; ++k) atWords[k] <<= 1;
      }
    }
  }
  mqStoreRegisters(enc, r);
  return true;
}

template <int Tmpl>
bool dispatch(const Jbig2Bitmap &img, const Jbig2GenericTemplate &t, uint8_t *cx, MqEncoder *enc) {
  return atNominal(t) ? encodeRows<Tmpl, true>(img, t, cx, enc)
                      : encodeRows<Tmpl, false>(img, t, cx, enc);
}

}  // namespace

bool encodeGenericWords(const Jbig2Bitmap &image, const Jbig2GenericTemplate &params, uint8_t *cx,
                        MqEncoder *encoder) {
  if (image.width <= 0 || image.height <= 0) return true;
  switch (params.tmpl) {
    case 0:
      return dispatch<0>(image, params, cx, encoder);
    case 1:
      return dispatch<1>(image, params, cx, encoder);
    case 2:
      return dispatch<2>(image, params, cx, encoder);
    case 3:
      return dispatch<3>(image, params, cx, encoder);
    default:
      return true;
  }
}

}  // namespace jbig2
