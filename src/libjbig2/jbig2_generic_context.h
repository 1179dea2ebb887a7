// The layout of the generic region templates over packed rows, shared by the optimised
// decoder and the encoder so that both form every context the same way (T.88 6.2.5.3).
//
// For each word of 32 pixels starting at column x0, a row is held as a 64-bit window of
// columns x0 - 16 to x0 + 47 (three row words, most significant first): words beyond the row
// and rows outside the bitmap read as 0, so the template needs no bounds test. The context of
// pixel x0 + i is one field of the windows of rows y - 1 and y - 2 and the four (three, two)
// pixels left of it in row y (bit 0 = x - 1), each shifted into place.
#ifndef NORV_JBIG2_GENERIC_CONTEXT_H
#define NORV_JBIG2_GENERIC_CONTEXT_H

#include <bit>
#include <cstdint>

#include "jbig2_generic.h"
#include "jbig2_segment.h"

namespace jbgeneric {

inline constexpr uint16_t kSltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// Layout of one template: the columns the template reads in rows y - 1 and y - 2 (x - L to
// x + R, taken as one field whose lowest bit is column x + R), where each field sits in the
// context, and the mask of the pixels of the current row (the register hc, bit 0 = x - 1).
// With Nominal the AT pixels at their nominal places are part of the fields.
struct Fields {
  int r1;
  uint32_t m1;
  int s1;
  int r2;
  uint32_t m2;
  int s2;
  uint32_t mc;
};

template <int Tmpl, bool Nominal>
constexpr Fields kFields =
    Tmpl == 0
        ? (Nominal ? Fields{3, 0x7F, 4, 2, 0x1F, 11, 0xF} : Fields{2, 0x1F, 5, 1, 0x7, 12, 0xF})
    : Tmpl == 1
        ? (Nominal ? Fields{3, 0x3F, 3, 2, 0xF, 9, 0x7} : Fields{2, 0x1F, 4, 2, 0xF, 9, 0x7})
    : Tmpl == 2 ? (Nominal ? Fields{2, 0x1F, 2, 1, 0x7, 7, 0x3} : Fields{1, 0xF, 3, 1, 0x7, 7, 0x3})
                : (Nominal ? Fields{2, 0x3F, 4, 0, 0, 0, 0xF} : Fields{1, 0x1F, 5, 0, 0, 0, 0xF});

// Context bits of the AT pixels A1 to A4.
inline constexpr int kAtBit[4][4] = {{4, 10, 11, 15}, {3, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};

struct AtPixel {
  int dx, dy, bit;
};

// Where an AT pixel is read for the 32 pixels of one word: an AT pixel up to 32 columns left in
// the current row is a bit of the register hc (shift, with mask 1); any other is bit 47 - i of
// its own window (columns x0 + dx - 16 on, of row y + dy: rows above, or for dx <= -32 the
// words of the current row already decoded), so that no pixel needs a bounds test.
struct AtSource {
  int shift;
  uint32_t mask;
  uint64_t window;
};

// Columns x0 - 16 to x0 + 47 of a row (most significant first): every column the templates
// read for the 32 pixels of the word starting at x0.
inline uint64_t window(const uint32_t *row, int32_t w, int32_t words) {
  if (row == nullptr) return 0;
  const uint64_t left = w > 0 ? row[w - 1] : 0;
  const uint64_t right = w + 1 < words ? row[w + 1] : 0;
  return (left << 48) | (static_cast<uint64_t>(row[w]) << 16) | (right >> 16);
}

// Columns col0 to col0 + 63 of a row of words (most significant first), 0 outside the row or
// when there is no row: the window of an AT pixel at any offset.
inline uint64_t windowAt(const uint32_t *row, int64_t col0, int32_t words) {
  if (row == nullptr) return 0;
  const int64_t q = col0 >> 5;
  const int sh = static_cast<int>(col0 & 31);
  auto word = [&](int64_t j) -> uint64_t { return j >= 0 && j < words ? row[j] : 0; };
  const uint64_t hi = (word(q) << 32) | word(q + 1);
  return sh == 0 ? hi : (hi << sh) | (word(q + 2) >> (32 - sh));
}

// Pixels from i on whose field of the window (columns x - L to x + R) is all white, from the
// window moved i columns to the left (shifted = w << i).
template <int R, uint32_t M>
inline int zeroRun(uint64_t shifted) {
  if (M == 0) return 64;
  constexpr int span = std::bit_width(M);  // L + R + 1 columns
  constexpr int L = span - 1 - R;
  static_assert(L <= 16, "the field reaches no further left than the window");
  const uint64_t v = shifted << (16 - L);
  const int zeros = v == 0 ? 64 : std::countl_zero(v);
  return zeros - (span - 1);
}

// The nominal places of the AT pixels A1 to A4 (T.88 6.2.5.3), which the fields of the windows
// hold with Nominal.
inline constexpr int8_t kAtNominalX[4][4] = {{3, -3, 2, -2}, {3}, {2}, {2}};
inline constexpr int8_t kAtNominalY[4][4] = {{-1, -1, -2, -2}, {-1}, {-1}, {-1}};

inline bool atPixelNominal(const Jbig2GenericTemplate &t, int k) {
  return t.atx[k] == kAtNominalX[t.tmpl & 3][k] && t.aty[k] == kAtNominalY[t.tmpl & 3][k];
}

// True when the AT pixels are at their nominal places (the windows then hold them).
inline bool atNominal(const Jbig2GenericTemplate &t) {
  const int count = t.tmpl == 0 ? 4 : 1;
  for (int k = 0; k < count; ++k)
    if (!atPixelNominal(t, k)) return false;
  return true;
}

}  // namespace jbgeneric

#endif
