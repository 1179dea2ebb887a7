// The fast loop of the two-dimensional line decoder: whole mode codes, with no step to resume
// at, while the input holds at least eight more bytes and the line has room for two more
// changing elements. It hands back to the resumable decoder (ccitt_line2d.cpp) between codes
// at anything else: the input running short, a code that matches nothing, a changing element
// out of place, a line nearly full. That decoder then reads the same code and reports what it
// finds, so both give the same lines and statuses.
//
// Both colours take one path. The run lists are read as flat arrays of changing elements:
// entry k is a run start at even k and a run end at odd k, so the change it stands for is
// entry k + (k & 1), and the colour of a0 is the parity of the coding index. b1 is kept as
// the index of the first reference change of the coding index's parity right of a0; b2 is the
// change after it. After a vertical mode b1 moves to the other parity: one entry back when that
// change still lies right of a1 (a1 left of the old b1), else one entry on and then by twos.
// The reference line's terminators stop every search at the width.
//
// Halftone-like pages are a stream of short codes, and decoding one code waits for the length
// of the one before. So one lookup gives two codes where both are vertical or pass codes that
// fit in its bits, and one lookup gives both runs of a horizontal mode where both are
// terminating codes (the mode-pair and run-pair tables of the code module).
#include "ccitt_line2d_fast.h"

#include "pxl_ccitt_codes.h"

namespace {

using ccitt_detail::BitReader;

// The changing element entry k stands for.
inline int32_t changeAt(const int32_t *line, int32_t k) {
  return line[k] + (k & 1);
}

// The first index from k on, of k's parity, whose change lies right of x.
inline int32_t nextOfParity(const int32_t *line, int32_t k, int32_t x) {
  while (changeAt(line, k) <= x) k += 2;
  return k;
}

enum class FastStep { kGoOn, kLineDone, kHandOver };

// The loop's position, in locals of the loop once inlined.
struct Position {
  const int32_t *ref;
  int32_t *cur;
  int32_t width;
  int32_t a0, ci, bi;
  // The run tables by colour: runs one code at a time, and pairs of runs from each colour.
  const uint16_t *runs[2] = {ccitt::whiteLookup(), ccitt::blackLookup()};
  const uint16_t *runPairs[2] = {ccitt::runPairLookup(ccitt::Colour::White),
                                 ccitt::runPairLookup(ccitt::Colour::Black)};

  // A vertical or pass code; consumes it unless it is left to the resumable decoder.
  [[gnu::always_inline]] FastStep verticalOrPass(BitReader &r, ccitt::ModeCode m) {
    if (m.mode == ccitt::kModePass) {
      r.consume(m.length);
      a0 = changeAt(ref, bi + 1);
      if (a0 >= width) return FastStep::kLineDone;
      bi = nextOfParity(ref, bi + 2, a0);
      return FastStep::kGoOn;
    }
    const int32_t a1 = changeAt(ref, bi) + m.offset;
    if (static_cast<uint32_t>(a1) > static_cast<uint32_t>(width) || a1 < a0)
      return FastStep::kHandOver;
    r.consume(m.length);
    cur[ci] = a1 - (ci & 1);
    ++ci;
    a0 = a1;
    if (a1 == width) return FastStep::kLineDone;
    if (m.offset < 0 && changeAt(ref, bi - 1) > a1)
      --bi;
    else
      bi = nextOfParity(ref, bi + 1, a1);
    return FastStep::kGoOn;
  }

  // A horizontal mode code (m) and its two runs.
  [[gnu::always_inline]] FastStep horizontal(BitReader &r, ccitt::ModeCode m) {
    constexpr int kRunBits[2] = {ccitt::kWhiteBits, ccitt::kBlackBits};
    const int32_t from = a0 < 0 ? 0 : a0;
    const int32_t colour = ci & 1;
    BitReader after = r;
    after.consume(m.length);
    int32_t run1 = 0, run2 = 0;
    const uint16_t pair = runPairs[colour][after.acc >> (64 - ccitt::kRunPairBits)];
    if (pair != 0 && from + ccitt::pairFirstRun(pair) + ccitt::pairSecondRun(pair) <= width) {
      run1 = ccitt::pairFirstRun(pair);
      run2 = ccitt::pairSecondRun(pair);
      after.consume(ccitt::entryLength(pair));
    } else if (!ccitt_detail::readRunPair(after, runs[colour], kRunBits[colour], runs[colour ^ 1],
                                          kRunBits[colour ^ 1], width - from, &run1, &run2)) {
      return FastStep::kHandOver;
    }
    r = after;
    cur[ci] = from + run1 - colour;
    cur[ci + 1] = from + run1 + run2 - (colour ^ 1);
    ci += 2;
    a0 = from + run1 + run2;
    if (a0 >= width) return FastStep::kLineDone;
    bi = nextOfParity(ref, bi, a0);
    return FastStep::kGoOn;
  }
};

}  // namespace

namespace ccitt_detail {

FastEnd decodeCodesFast(BitReader &reader, FastLine &f) {
  // The reader and the line's fields stay in locals: stores into the line could otherwise
  // alias them and force reloads after every store.
  BitReader r = reader;
  const ccitt::ModePair *pairs = ccitt::modePairLookup();
  const int32_t lastIndex = f.lastIndex;
  Position at{f.reference, f.coding, f.width, f.a0, f.ci, f.bi};
  FastStep step = FastStep::kGoOn;
  while (step == FastStep::kGoOn && at.ci <= lastIndex) {
    // Bits for a mode code and a pair of runs, or for two mode codes.
    if (r.bits < ccitt::kModeBits + ccitt::kRunPairBits) {
      if (r.end - r.p < 8) break;
      r.refill();
    }
    const ccitt::ModePair &codes = pairs[r.acc >> (64 - ccitt::kModePairBits)];
    const ccitt::ModeCode m = codes.first;
    if (m.length == 0) break;
    if (m.mode == ccitt::kModeHorizontal) {
      step = at.horizontal(r, m);
    } else {
      step = at.verticalOrPass(r, m);
      if (step == FastStep::kGoOn && codes.second.length != 0)
        step = at.verticalOrPass(r, codes.second);
    }
  }
  reader = r;
  f.a0 = at.a0, f.ci = at.ci, f.bi = at.bi;
  return step == FastStep::kLineDone ? FastEnd::kLineDone : FastEnd::kHandOver;
}

}  // namespace ccitt_detail
