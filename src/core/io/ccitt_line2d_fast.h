// Pieces shared by the two halves of the two-dimensional line decoder: reading the two runs of
// a horizontal mode at once, and the fast loop over whole mode codes (ccitt_line2d_fast.cpp)
// with the line it works on.
#ifndef NORV_CCITT_LINE2D_FAST_H
#define NORV_CCITT_LINE2D_FAST_H

#include "ccitt_state.h"
#include "pxl_ccitt_codes.h"

namespace ccitt_detail {

// The two runs of a horizontal mode read at once, the usual case away from the end of the
// input: every code lies in input bytes loaded eight at a time, so no code needs a check for
// the end of the input. Gives false, having read nothing, when either run is not complete in
// the input left, holds a code that matches nothing, or passes `room` (the first run alone or
// both together); the resumable steps then read the runs code by code and report what they
// find.
[[gnu::always_inline]] inline bool readRunPair(BitReader &r, const uint16_t *first, int firstBits,
                                               const uint16_t *second, int secondBits, int32_t room,
                                               int32_t *run1, int32_t *run2) {
  BitReader f = r;
  int32_t total = 0;
  for (int i = 0; i < 2; ++i) {
    const uint16_t *table = i == 0 ? first : second;
    const int tableBits = i == 0 ? firstBits : secondBits;
    for (;;) {
      if (f.bits < ccitt::kBlackBits) {
        if (f.end - f.p < 8) return false;
        f.refill();
      }
      const uint16_t e = table[f.acc >> (64 - tableBits)];
      const int length = ccitt::entryLength(e);
      if (length == 0) return false;
      f.consume(length);
      total += ccitt::entryValue(e);
      if (total > room) return false;
      if (ccitt::entryValue(e) < 64) break;
    }
    if (i == 0) *run1 = total;
  }
  *run2 = total - *run1;
  r = f;
  return true;
}

// A line as the fast loop sees it: both run lists as flat arrays of changing elements (start,
// end, start, end, ...), the reference one with its guard before entry 0 and its terminators.
struct FastLine {
  const int32_t *reference;
  int32_t *coding;
  int32_t width;
  int32_t lastIndex;  // the loop starts a code only while the coding index is at most this
  int32_t a0;         // -1 before the first pixel
  int32_t ci;         // entries stored in the coding line; its parity is a0's colour
  int32_t bi;         // index of b1 in the reference line
};

enum class FastEnd { kLineDone, kHandOver };

// Decodes mode codes until the line ends (a0 reaches the width; the last entry stored may be
// a run start at the width or a run without its end, which the caller settles) or until a
// code the loop leaves to the resumable decoder, which is not consumed.
FastEnd decodeCodesFast(BitReader &r, FastLine &line);

}  // namespace ccitt_detail

#endif
