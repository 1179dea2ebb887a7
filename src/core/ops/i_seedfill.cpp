// Word-level seed-fill passes. A pass copies the seed into the destination (and masks it on
// the first pass), then sweeps the content rows downwards and afterwards upwards. Each row
// takes as seeds its own set pixels and the mask pixels next to a set pixel of the row
// before it in the sweep (the pixel straight across for 4-connectivity, also the two
// diagonal ones for 8-connectivity, across word edges), and spreads them along the mask's
// runs over the whole row: a left-to-right walk carries fills rightwards from word to word,
// a right-to-left walk leftwards. Inside a word the spread is a five-step prefix fill
// (shifts by 1, 2, 4, 8 and 16 under the mask's run bits). Words without seeds and without
// a carry cost one test each. Pixels a sweep cannot reach are reached by the next pass.
// With the rows' record of a run of passes, a sweep passes over each row that cannot change
// (one already spread along its runs whose neighbour before it in the sweep has not changed
// since the row last took that neighbour's seeds), and walks a row only about the words in
// which that neighbour changed since; the pass's pixels and counts are those of the full sweep.
// Without the record each row of a sweep is the row worker's (pxlSeedFillRow4, pxlSeedFillRow8).
#include <algorithm>
#include <cstring>

#include "pxl_fill.h"
#include "pxl_rasterop.h"

namespace {

constexpr int32_t kFrame = 32;

inline uint32_t load(const uint8_t *p, int32_t i) {
  uint32_t v;
  std::memcpy(&v, p + 4 * int64_t{i}, 4);
  return v;
}
inline void store(uint8_t *p, int32_t i, uint32_t v) {
  std::memcpy(p + 4 * int64_t{i}, &v, 4);
}

// Seeds spread towards the word's low bits (rightwards) along the runs of m.
inline uint32_t spreadRight(uint32_t g, uint32_t m) {
  uint32_t p = m;
  g |= p & (g >> 1);
  p &= p >> 1;
  g |= p & (g >> 2);
  p &= p >> 2;
  g |= p & (g >> 4);
  p &= p >> 4;
  g |= p & (g >> 8);
  p &= p >> 8;
  return g | (p & (g >> 16));
}
// Seeds spread towards the word's high bits (leftwards) along the runs of m.
inline uint32_t spreadLeft(uint32_t g, uint32_t m) {
  uint32_t p = m;
  g |= p & (g << 1);
  p &= p << 1;
  g |= p & (g << 2);
  p &= p << 2;
  g |= p & (g << 4);
  p &= p << 4;
  g |= p & (g << 8);
  p &= p << 8;
  return g | (p & (g << 16));
}

// One row of a sweep. Counts a word each time a walk changes it (a word that both walks
// change counts twice), which is 0 exactly when the row stayed as it was; *first and *last
// take in the words changed. New seeds may come from words lo .. hi of the row before it in
// the sweep only (lo = 0, hi = words - 1: from anywhere); outside them this row is already
// spread along its runs and has taken that row's seeds. Each walk then starts next to them
// (the word before carries nothing new into a spread row) and ends past them at the first word
// it leaves as it was: the words it passes over would not change either.
template <bool kEight>
int32_t fillRow(uint8_t *row, int32_t stride, const uint8_t *maskRow, int32_t words, int32_t lo,
                int32_t hi, int32_t *first, int32_t *last) {
  const uint8_t *prev = row - stride;
  int32_t changed = 0;
  auto put = [&](int32_t i, uint32_t d, uint32_t s) {
    if (s == d) return false;
    store(row, i, s);
    ++changed;
    *first = std::min(*first, i), *last = std::max(*last, i);
    return true;
  };
  // Left to right: the word's seeds, spread rightwards, the last pixel carried on.
  const int32_t start = std::max(lo - 1, 0);
  uint32_t carry = 0;
  int32_t i = start;
  for (; i < words; ++i) {
    const uint32_t m = load(maskRow, i), d = load(row, i);
    bool moved = false;
    if ((d & m) == m) {  // nothing left to fill in this word
      carry = m & 1u;
    } else {
      uint32_t a = load(prev, i);
      if (kEight) {
        const uint32_t left = i > 0 ? load(prev, i - 1) << 31 : 0;
        const uint32_t right = i + 1 < words ? load(prev, i + 1) >> 31 : 0;
        a |= (a >> 1) | (a << 1) | left | right;
      }
      uint32_t g = (d | a | (carry << 31)) & m;  // the word's seeds inside the mask
      if (g != 0 && g != m) g = spreadRight(g, m);
      carry = g & 1u;
      moved = put(i, d, d | g);
    }
    if (!moved && i > hi) break;
  }
  // Right to left from the last word walked: spread leftwards, the first pixel carried on.
  const int32_t end = std::min(i, words - 1);
  carry = 0;
  for (i = end; i >= 0; --i) {
    const uint32_t m = load(maskRow, i), d = load(row, i);
    bool moved = false;
    if ((carry == 0 && (d & m) == 0) || (d & m) == m) {
      carry = (d & m) >> 31;
    } else {
      const uint32_t seeds = (d & m) | (carry & m);
      const uint32_t s = d | (seeds == m ? m : spreadLeft(seeds, m));
      carry = (s & m) >> 31;
      moved = put(i, d, s);
    }
    if (!moved && i <= start) break;
  }
  return changed;
}

// The whole row.
template <bool kEight>
int32_t fillWholeRow(uint8_t *row, int32_t stride, const uint8_t *maskRow, int32_t words) {
  int32_t first = words, last = -1;
  return fillRow<kEight>(row, stride, maskRow, words, 0, words - 1, &first, &last);
}

template <bool kEight>
int32_t pass(PxlContext *ctx, uint8_t *dst, const uint8_t *seed, const uint8_t *mask,
             int32_t dstBpr, int32_t seedBpr, int32_t maskBpr, int32_t fullWidth,
             int32_t fullHeight, int32_t maskFirst, int64_t *rows, int32_t *changed) {
  const int32_t w = fullWidth - 2 * kFrame, h = fullHeight - 2 * kFrame;
  *changed = 0;
  if (w <= 0 || h <= 0) return 0;
  if (dst != seed)
    pxlRasterOpRaw(ctx, dst, fullWidth, fullHeight, 0, 0, kFrame, kFrame, w, h, 1, dstBpr,
                   PXL_ROP_COPY | PXL_ROP_NOCLIP, seed, fullWidth, fullHeight, kFrame, kFrame, 0, 0,
                   1, seedBpr);
  if (maskFirst != 0)
    pxlRasterOpRaw(ctx, dst, fullWidth, fullHeight, 0, 0, kFrame, kFrame, w, h, 1, dstBpr,
                   PXL_ROP_AND | PXL_ROP_NOCLIP, mask, fullWidth, fullHeight, kFrame, kFrame, 0, 0,
                   1, maskBpr);
  const int32_t words = (w + 31) / 32;
  auto rowAt = [&](uint8_t *base, int32_t bpr, int32_t r) {
    return base + int64_t{kFrame + r} * bpr + 4;
  };
  auto maskAt = [&](int32_t r) { return mask + int64_t{kFrame + r} * maskBpr + 4; };
  // The record: rows[0] is 1 once set up; row r's five entries from 1 + 5r: the words it has
  // changed that row r + 1 has not taken yet (first, last; empty when first > last), those
  // row r - 1 has not taken yet, and 1 while its own pixels are not yet spread along their
  // runs. On the first pass every row's pixels count as changed, and as not spread.
  int64_t *record = rows != nullptr ? rows + 1 : nullptr;
  if (rows != nullptr && rows[0] == 0) {
    rows[0] = 1;
    for (int32_t r = 0; r < h; ++r) {
      const uint8_t *row = rowAt(dst, dstBpr, r);
      // The first and last words with set pixels, looked for from either end.
      int32_t first = 0, last = words - 1;
      while (first < words && load(row, first) == 0) ++first;
      while (last >= first && load(row, last) == 0) --last;
      if (first == words) last = -1;
      int64_t *mine = record + 5 * int64_t{r};
      mine[0] = mine[2] = first, mine[1] = mine[3] = last, mine[4] = last >= 0;
    }
  }
  int32_t count = 0;
  // Row r takes the seeds of row `from` (side 0: the row above, 2: the row below).
  auto sweepRow = [&](int32_t r, int32_t stride, int32_t from, int32_t side) {
    int32_t lo = 0, hi = words - 1;
    int64_t *mine = nullptr;
    if (record != nullptr) {
      mine = record + 5 * int64_t{r};
      int64_t *theirs = from >= 0 && from < h ? record + 5 * int64_t{from} + side : nullptr;
      const bool fresh = theirs != nullptr && theirs[0] <= theirs[1];
      if (mine[4] == 0 && !fresh) return;
      if (mine[4] == 0) lo = int32_t(theirs[0]), hi = int32_t(theirs[1]);
      if (theirs != nullptr) theirs[0] = words, theirs[1] = -1;
      mine[4] = 0;
    }
    uint8_t *row = rowAt(dst, dstBpr, r);
    if (record == nullptr) {  // the whole row, by the row worker
      count += kEight ? pxlSeedFillRow8(ctx, row, stride, maskAt(r), words)
                      : pxlSeedFillRow4(ctx, row, stride, maskAt(r), words);
      return;
    }
    int32_t first = words, last = -1;
    count += kEight ? fillRow<true>(row, stride, maskAt(r), words, lo, hi, &first, &last)
                    : fillRow<false>(row, stride, maskAt(r), words, lo, hi, &first, &last);
    if (mine != nullptr && last >= 0)
      for (int k : {0, 2})
        mine[k] = std::min<int64_t>(mine[k], first),
        mine[k + 1] = std::max<int64_t>(mine[k + 1], last);
  };
  for (int32_t r = 0; r < h; ++r) sweepRow(r, dstBpr, r - 1, 0);
  for (int32_t r = h - 1; r >= 0; --r) sweepRow(r, -dstBpr, r + 1, 2);
  *changed = count;
  return 0;
}

}  // namespace

extern "C" {

int32_t pxlSeedFillRow4(PxlContext *, uint8_t *row, int32_t stride, const uint8_t *maskRow,
                        int32_t words) {
  return fillWholeRow<false>(row, stride, maskRow, words);
}

int32_t pxlSeedFillRow8(PxlContext *, uint8_t *row, int32_t stride, const uint8_t *maskRow,
                        int32_t words) {
  return fillWholeRow<true>(row, stride, maskRow, words);
}

int32_t pxlSeedFillPass4(PxlContext *ctx, uint8_t *dst, const uint8_t *seed, const uint8_t *mask,
                         int32_t dstBytesPerRow, int32_t seedBytesPerRow, int32_t maskBytesPerRow,
                         int32_t fullWidth, int32_t fullHeight, int32_t maskFirst,
                         int32_t *changed) {
  return pass<false>(ctx, dst, seed, mask, dstBytesPerRow, seedBytesPerRow, maskBytesPerRow,
                     fullWidth, fullHeight, maskFirst, nullptr, changed);
}

int32_t pxlSeedFillPass8(PxlContext *ctx, uint8_t *dst, const uint8_t *seed, const uint8_t *mask,
                         int32_t dstBytesPerRow, int32_t seedBytesPerRow, int32_t maskBytesPerRow,
                         int32_t fullWidth, int32_t fullHeight, int32_t maskFirst,
                         int32_t *changed) {
  return pass<true>(ctx, dst, seed, mask, dstBytesPerRow, seedBytesPerRow, maskBytesPerRow,
                    fullWidth, fullHeight, maskFirst, nullptr, changed);
}

int32_t pxlSeedFillPassRows(PxlContext *ctx, int32_t connectivity, uint8_t *dst,
                            const uint8_t *seed, const uint8_t *mask, int32_t dstBytesPerRow,
                            int32_t seedBytesPerRow, int32_t maskBytesPerRow, int32_t fullWidth,
                            int32_t fullHeight, int32_t maskFirst, int64_t *rows,
                            int32_t *changed) {
  return (connectivity == 8 ? pass<true> : pass<false>)(ctx, dst, seed, mask, dstBytesPerRow,
                                                        seedBytesPerRow, maskBytesPerRow, fullWidth,
                                                        fullHeight, maskFirst, rows, changed);
}

}  // extern "C"
