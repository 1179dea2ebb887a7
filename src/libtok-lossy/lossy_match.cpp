// The two bitmap tests of the classifier. hausMatch is a two-way test in the manner of a
// Hausdorff distance: at one of a few small relative shifts, almost every black pixel of each
// bitmap lies inside the other's dilation; the pixels allowed outside grow with the outline
// length (border count) of the bitmap, and must not cluster in a 3 x 3 window. hausBestShift
// picks, among the same shifts, the one at which the bitmaps differ in the fewest pixels.
//
// The two-way test alone lets different characters through: a shape lies inside the one-pixel
// dilation of any shape whose strokes are one pixel thicker, so a small 't' matches a '1', and
// a bold letter its regular form. A match therefore also needs the bitmaps, aligned at the
// trial shift around the accepted one where they differ least, to differ only by edge noise
// (shapesAgree): in under a tenth of the smaller black count (or, for shapes of 60 pixels or
// more, in up to 22 % of the smaller border count less two, 26 % for thin shapes: see
// agreementLimit), with no two adjacent differing pixels that are not beside a stroke at least
// two pixels deep of the shape lacking them. An outline moved by a pixel passes; a one-pixel stem
// doubled (a 't' against a '1'), a new stroke or a closed gap does not. Beyond that count, up to
// 22 % of the smaller border count less two (30 % for thin shapes) from 60 pixels on, the
// differences must also look like noise spread along the outline (spreadLimit): both outlines
// noisy, the same Euler number, no 3 x 3 block with more than four differing pixels, and
// differing pixels of both shapes.
// Every use of the test (a token joining a class, member verification, class merges) goes through
// it, so no member ends up far from its representative.
//
// Both counts run over packed words: one AND (outside the complemented dilation) or XOR
// (differences) and a popcount per word that is not 0, reading the other bitmap at any bit offset,
// so any shift is handled (columns outside a bitmap read as white, outside a dilation as
// uncovered). Counting stops as soon as the count exceeds its limit, and tests on black counts
// reject hopeless pairs before any row is read. Before the nine one-pixel shift trials, the
// pixels of each bitmap that are outside the other's dilation at all nine shifts (on its
// openNear, a 3 x 3 erosion of the uncovered area kept with the dilation) are counted once:
// more of them than the budget, and no trial can pass. Shift (dx, dy) places bitmap B's top-left
// corner at (dx, dy) from A's; B's pixel (x, y) lies on A's dilation pixel (x + dx,
// y + dy + passes).
#include <algorithm>
#include <bit>

#include "lossy_records.h"

namespace tok {

const int32_t kTrialShifts[kMaxShiftTrials + 1][2] = {
    {0, 0},  {-1, 0}, {1, 0},  {0, -1}, {0, 1},   {-1, -1}, {1, 1},  {1, -1}, {-1, 1},
    {-2, 0}, {2, 0},  {0, -2}, {0, 2},  {-2, -2}, {2, 2},   {2, -2}, {-2, 2}, {-2, -1},
    {2, 1},  {1, -2}, {-1, 2}, {-2, 1}, {2, -1},  {-1, -2}, {1, 2}};

namespace {

// Word i of a row of `words` words; fill outside the row.
inline uint32_t wordOr(const uint32_t *row, int32_t words, int64_t i, uint32_t fill) {
  return static_cast<uint64_t>(i) < static_cast<uint64_t>(words) ? row[i] : fill;
}

// 32 bits of a row of `words` words starting at column s; columns outside read as fill. The two
// words the bits come from are joined into one 64-bit value, so no shift needs its own case.
inline uint32_t bitsAt(const uint32_t *row, int32_t words, int64_t s, uint32_t fill) {
  const int64_t q = s >> 5;  // floor division
  const uint64_t pair =
      (uint64_t{wordOr(row, words, q, fill)} << 32) | wordOr(row, words, q + 1, fill);
  return static_cast<uint32_t>((pair << (s & 31)) >> 32);
}

// Words of B's rows that hold pixels (widths are positive: an unsigned shift, no rounding
// toward zero to correct).
inline int32_t usedWords(const Bitmap &b) {
  return static_cast<int32_t>((static_cast<uint32_t>(b.width) + 31U) >> 5);
}

// Word k of B's row y; 0 outside the rows and the words that hold pixels.
inline uint32_t wordOf(const Bitmap &b, int64_t y, int32_t k) {
  if (y < 0 || y >= b.height || k < 0 || k >= usedWords(b)) return 0;
  return b.rows[y * b.wordsPerRow + k];
}

inline int32_t bitCount64(uint64_t w) {
  return bitCount(static_cast<uint32_t>(w >> 32)) + bitCount(static_cast<uint32_t>(w));
}

// Black pixels of row y of B, whose rows use `words` words.
inline int64_t rowBlack(const Bitmap &b, int64_t y, int32_t words) {
  const uint32_t *row = b.rows + y * b.wordsPerRow;
  int64_t c = 0;
  for (int32_t k = 0; k < words; ++k) {
    if (row[k] != 0) c += bitCount(row[k]);
  }
  return c;
}

// Rows and word columns (on A's word grid) covering A and B with B at (dx, dy) from A.
struct UnionBox {
  int64_t k0, k1, top, bottom;
};

inline UnionBox unionBox(const Bitmap &a, const Bitmap &b, int32_t dx, int32_t dy) {
  const int64_t left = std::min<int64_t>(0, dx);
  const int64_t right = std::max<int64_t>(a.width, int64_t{dx} + b.width);
  return {left >> 5, (right + 31) >> 5, std::min<int64_t>(0, dy),
          std::max<int64_t>(a.height, int64_t{dy} + b.height)};
}

// Trials 0 to kOnePixelTrials of kTrialShifts move by at most one pixel each way.
constexpr int32_t kOnePixelTrials = 8;

inline int32_t shiftTrials(const TokTokenizer *tok) {
  return std::min(tok->opt.shiftTrials, kMaxShiftTrials);
}

// Word k of B's error row y: B's pixels outside A's dilation.
inline uint32_t errorWord(const Dilation &aDil, const Bitmap &b, int32_t dx, int64_t dilRow,
                          int64_t y, int32_t k) {
  const int32_t words = usedWords(b);
  if (y < 0 || y >= b.height || k < 0 || k >= words) return 0;
  const uint32_t bw = b.rows[y * b.wordsPerRow + k];
  if (dilRow + y < 0 || dilRow + y >= aDil.height) return bw;
  const uint32_t *d = aDil.rows + (dilRow + y) * aDil.wordsPerRow;
  return bw & bitsAt(d, aDil.wordsPerRow, int64_t{32} * k + dx, 0xFFFFFFFFU);
}

// Densest 3 x 3 window over the set pixels that word(y, k) yields, for a bitmap of width
// columns and height rows (centres on rows 1 to height - 2, every column).
template <typename WordFn>
int32_t densestWindow(WordFn word, int32_t width, int32_t height) {
  const int32_t words = (width + 31) / 32;
  int32_t best = 0;
  for (int32_t y = 1; y + 1 < height; ++y) {
    for (int32_t k = 0; k < words; ++k) {
      uint32_t planes[4] = {0, 0, 0, 0};  // bit-sliced per-column count, 0 to 9
      auto add = [&](uint32_t v) {
        for (uint32_t &p : planes) {
          const uint32_t carry = p & v;
          p ^= v;
          v = carry;
        }
      };
      for (int32_t r = y - 1; r <= y + 1; ++r) {
        const uint32_t m = word(r, k);
        add(m);
        add((m >> 1) | (word(r, k - 1) << 31));
        add((m << 1) | (word(r, k + 1) >> 31));
      }
      uint32_t any = planes[0] | planes[1] | planes[2] | planes[3];
      const int32_t rest = width - 32 * k;
      if (rest < 32) any &= ~(0xFFFFFFFFU >> rest);
      while (any != 0) {
        const int bit = std::countr_zero(any);
        any &= any - 1;
        int32_t count = 0;
        for (int i = 0; i < 4; ++i) count |= static_cast<int32_t>((planes[i] >> bit) & 1U) << i;
        best = std::max(best, count);
      }
    }
  }
  return best;
}

}  // namespace

int32_t errorBudget(int32_t border, const TokTokenizer *tok) {
  const float complement = 1.0f - tok->opt.matchFraction;
  const auto e = static_cast<int64_t>(static_cast<double>(complement) * border);
  const int64_t offset = tok->opt.errorOffset;
  const int64_t knee = tok->opt.errorKnee;
  if (e - offset < 0) return 0;
  if (e < knee) return static_cast<int32_t>(e - offset);
  const double slope = static_cast<double>(e - knee) * static_cast<double>(tok->opt.errorSlope);
  const auto sloped = static_cast<int64_t>(slope + static_cast<double>(knee - offset));
  return static_cast<int32_t>(std::clamp<int64_t>(std::min(e, sloped), 0, INT32_MAX));
}

int32_t densestErrorWindow(const uint32_t *rows, int32_t wordsPerRow, int32_t width,
                           int32_t height) {
  const int32_t words = (width + 31) / 32;
  return densestWindow(
      [&](int64_t y, int32_t k) -> uint32_t {
        if (y < 0 || y >= height || k < 0 || k >= words) return 0;
        return rows[y * wordsPerRow + k];
      },
      width, height);
}

namespace {

// A count above a limit as the count tests return it.
inline int32_t clampCount(int64_t c) {
  return static_cast<int32_t>(std::min<int64_t>(c, INT32_MAX));
}

// Whether B's pixels outside A's dilation (B at dx from A, B's row 0 on the dilation's row
// dilRow) cluster: more than the allowed errors in one 3 x 3 window. Kept out of line, away from
// the counting loop of every shift trial.
[[gnu::noinline]] bool errorsCluster(const Dilation &aDil, const Bitmap &b, int32_t dx,
                                     int64_t dilRow, const TokTokenizer *tok) {
  const int32_t densest =
      densestWindow([&](int64_t y, int32_t k) { return errorWord(aDil, b, dx, dilRow, y, k); },
                    b.width, b.height);
  return densest > tok->opt.maxClusterErrors;
}

// The rows y0 to y1 - 1 of placedCount where B's rows (kBWords words) and the dilation's
// (kOpenWords words) fit one 64-bit value each: one window of the dilation per row, moved by
// left - right columns, the columns it leaves reading as `beyond`; c counted on from `c`.
template <uint32_t kFill, int32_t kBWords, int32_t kOpenWords>
[[gnu::always_inline]] inline int64_t narrowRows(const uint32_t *open, const Bitmap &b, int64_t y0,
                                                 int64_t y1, int64_t dilRow, int32_t left,
                                                 int32_t right, uint64_t beyond, int64_t c,
                                                 int32_t limit) {
  for (int64_t y = y0; y < y1; ++y) {
    const uint32_t *brow = b.rows + y * b.wordsPerRow;
    const uint32_t *d = open + (dilRow + y) * kOpenWords;
    const uint64_t window = (uint64_t{d[0]} << 32) | (kOpenWords == 2 ? d[1] : kFill);
    const uint64_t placed = (uint64_t{brow[0]} << 32) | (kBWords == 2 ? brow[1] : 0U);
    const uint64_t on = placed & (((window << left) >> right) | beyond);
    if (on == 0) continue;
    c += bitCount64(on);
    if (c > limit) return c;
  }
  return c;
}

// B's pixels (B at dx from the dilation, B's row 0 on the dilation's row dilRow) on set bits of
// `open`, rows of the dilation's geometry, counted until the count exceeds limit. With
// kBeyondSet, pixels placed outside the dilation count as on set bits (the complemented
// dilation: uncovered); without, they are not counted (openNear: a lower bound). B's rows beyond
// the dilation's rows read no dilation words, so they are counted first: they often pass the
// limit alone.
template <bool kBeyondSet>
[[gnu::always_inline]] inline int64_t placedCount(const Dilation &geom, const uint32_t *open,
                                                  const Bitmap &b, int32_t dx, int64_t dilRow,
                                                  int32_t limit) {
  const int32_t words = usedWords(b);
  // B's rows y0 to y1 - 1 lie on the dilation's rows.
  const int64_t y0 = std::clamp<int64_t>(-dilRow, 0, b.height);
  const int64_t y1 = std::clamp<int64_t>(geom.height - dilRow, y0, b.height);
  int64_t c = 0;
  if constexpr (kBeyondSet) {
    for (int64_t y = 0; y < y0; ++y) {
      c += rowBlack(b, y, words);
      if (c > limit) return c;
    }
    for (int64_t y = y1; y < b.height; ++y) {
      c += rowBlack(b, y, words);
      if (c > limit) return c;
    }
  }
  constexpr uint32_t fill = kBeyondSet ? 0xFFFFFFFFU : 0;
  // Rows of two words at most on a dilation of two words at most (most glyphs), compiled for
  // each of the four pairs of word counts.
  if (words <= 2 && geom.wordsPerRow <= 2 && dx > -64 && dx < 64) {
    const int32_t left = std::max(dx, 0), right = std::max(-dx, 0);
    const uint64_t beyond =
        kBeyondSet ? ((uint64_t{1} << left) - 1) | ~(~uint64_t{0} >> right) : uint64_t{0};
    if (words == 1 && geom.wordsPerRow == 1) {
      return narrowRows<fill, 1, 1>(open, b, y0, y1, dilRow, left, right, beyond, c, limit);
    }
    if (words == 1) {
      return narrowRows<fill, 1, 2>(open, b, y0, y1, dilRow, left, right, beyond, c, limit);
    }
    if (geom.wordsPerRow == 1) {
      return narrowRows<fill, 2, 1>(open, b, y0, y1, dilRow, left, right, beyond, c, limit);
    }
    return narrowRows<fill, 2, 2>(open, b, y0, y1, dilRow, left, right, beyond, c, limit);
  }
  for (int64_t y = y0; y < y1; ++y) {
    const uint32_t *brow = b.rows + y * b.wordsPerRow;
    const uint32_t *d = open + (dilRow + y) * geom.wordsPerRow;
    for (int32_t k = 0; k < words; ++k) {
      if (brow[k] == 0) continue;
      const uint32_t on = brow[k] & bitsAt(d, geom.wordsPerRow, int64_t{32} * k + dx, fill);
      if (on != 0) c += bitCount(on);
    }
    if (c > limit) return c;
  }
  return c;
}

// countOutsideNear, inlined into the shift trials.
[[gnu::always_inline]] inline int32_t outsideNearCount(const Dilation &aDil, const Bitmap &b,
                                                       int32_t dx, int32_t dy, int32_t limit,
                                                       const TokTokenizer *tok) {
  return clampCount(
      placedCount<false>(aDil, aDil.openNear, b, dx, int64_t{dy} + tok->passes, limit));
}

// countOutside, inlined into the shift trials.
[[gnu::always_inline]] inline int32_t outsideCount(const Dilation &aDil, const Bitmap &b,
                                                   int32_t dx, int32_t dy, int32_t limit,
                                                   const TokTokenizer *tok) {
  if (int64_t{b.black} - aDil.black > limit) return b.black;
  const int64_t dilRow = int64_t{dy} + tok->passes;
  const int64_t c = placedCount<true>(aDil, aDil.rows, b, dx, dilRow, limit);
  if (c > limit) return clampCount(c);
  if (c > tok->opt.maxClusterErrors && b.width > 2 && errorsCluster(aDil, b, dx, dilRow, tok)) {
    return b.black;
  }
  return static_cast<int32_t>(c);
}

}  // namespace

int32_t countOutside(const Dilation &aDil, const Bitmap &b, int32_t dx, int32_t dy, int32_t limit,
                     const TokTokenizer *tok) {
  return outsideCount(aDil, b, dx, dy, limit, tok);
}

int32_t countOutsideNear(const Dilation &aDil, const Bitmap &b, int32_t dx, int32_t dy,
                         int32_t limit, const TokTokenizer *tok) {
  return outsideNearCount(aDil, b, dx, dy, limit, tok);
}

namespace {

// Whether the processor counts bits with one instruction (checked once). The counting loops are
// compiled twice, the second time for that instruction (the compilers turn bitCount's
// shifts-and-adds into it), and the first kind is chosen where it runs.
bool hasPopcount() {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}

// Rows of A, whose rows use `words` words, from `from` to `to` - 1, counted on from c until the
// count exceeds limit.
inline int64_t blackRows(const Bitmap &a, int32_t words, int64_t from, int64_t to, int64_t c,
                         int32_t limit) {
  for (int64_t y = from; y < to && c <= limit; ++y) c += rowBlack(a, y, words);
  return c;
}

// The rows where A and B (at (dx, dy) from A) overlap, from `from` to `to` - 1 of A's rows, with
// their word counts fixed and both inside one 64-bit value: A's word 0 at bit 63 - aShift, B's
// column 0 at bit 63 - bShift, the union's columns in unionMask; counted on from c until the
// count exceeds limit.
template <int32_t kAWords, int32_t kBWords>
[[gnu::always_inline]] inline int64_t narrowDifferences(const Bitmap &a, const Bitmap &b,
                                                        int32_t dy, int64_t from, int64_t to,
                                                        int32_t aShift, int32_t bShift,
                                                        uint64_t unionMask, int64_t c,
                                                        int32_t limit) {
  for (int64_t y = from; y < to; ++y) {
    const uint32_t *arow = a.rows + y * a.wordsPerRow;
    const uint32_t *brow = b.rows + (y - dy) * b.wordsPerRow;
    const uint64_t aw = ((uint64_t{arow[0]} << 32) | (kAWords == 2 ? arow[1] : 0U)) >> aShift;
    const uint64_t bw = ((uint64_t{brow[0]} << 32) | (kBWords == 2 ? brow[1] : 0U)) >> bShift;
    const uint64_t differ = (aw ^ bw) & unionMask;
    if (differ == 0) continue;
    c += bitCount64(differ);
    if (c > limit) return c;
  }
  return c;
}

// countDifferences, compiled into both kinds of counting.
[[gnu::always_inline]] inline int32_t differenceCount(const Bitmap &a, const Bitmap &b, int32_t dx,
                                                      int32_t dy, int32_t limit) {
  const int64_t gap = int64_t{a.black} - b.black;
  if (gap > limit || -gap > limit) return std::max(a.black, b.black);
  const int32_t aWords = usedWords(a);
  const int32_t bWords = usedWords(b);
  const UnionBox box = unionBox(a, b, dx, dy);
  const int64_t k0 = box.k0, k1 = box.k1, top = box.top, bottom = box.bottom;
  // Rows of two words at most within a union of two words (most glyph pairs) whose rows overlap:
  // the rows of one shape alone (above and below the overlap) counted whole, then one 64-bit
  // XOR per overlapping row, A's word 0 at word 0 - k0 of the union, B's column 0 at bit
  // dx - 32 k0 from the left, compiled for each pair of word counts.
  const int64_t bShift = dx - 32 * k0;
  const int64_t both0 = std::max<int64_t>(0, dy);
  const int64_t both1 = std::min<int64_t>(a.height, int64_t{dy} + b.height);
  if (aWords <= 2 && bWords <= 2 && k0 >= -1 && k1 - k0 <= 2 && bShift < 64 && both0 < both1) {
    const uint64_t unionMask = k1 - k0 == 2 ? ~uint64_t{0} : ~uint64_t{0} << 32;
    // Above the overlap: A's rows 0 to dy - 1, or B's rows 0 to -dy - 1; below it likewise.
    int64_t c = blackRows(a, aWords, 0, both0, 0, limit);
    c = blackRows(b, bWords, 0, -std::min<int64_t>(0, dy), c, limit);
    c = blackRows(a, aWords, both1, a.height, c, limit);
    c = blackRows(b, bWords, both1 - dy, b.height, c, limit);
    if (c > limit) return clampCount(c);
    const auto aShift = static_cast<int32_t>(-32 * k0);
    const auto shift = static_cast<int32_t>(bShift);
    if (aWords == 1 && bWords == 1) {
      c = narrowDifferences<1, 1>(a, b, dy, both0, both1, aShift, shift, unionMask, c, limit);
    } else if (aWords == 1) {
      c = narrowDifferences<1, 2>(a, b, dy, both0, both1, aShift, shift, unionMask, c, limit);
    } else if (bWords == 1) {
      c = narrowDifferences<2, 1>(a, b, dy, both0, both1, aShift, shift, unionMask, c, limit);
    } else {
      c = narrowDifferences<2, 2>(a, b, dy, both0, both1, aShift, shift, unionMask, c, limit);
    }
    return clampCount(c);
  }
  int64_t c = 0;
  for (int64_t y = top; y < bottom; ++y) {
    const bool inA = y >= 0 && y < a.height;
    const int64_t by = y - dy;
    const bool inB = by >= 0 && by < b.height;
    if (inA && !inB) {
      c += rowBlack(a, y, aWords);
    } else if (inB && !inA) {
      c += rowBlack(b, by, bWords);
    } else if (inA && inB) {
      const uint32_t *arow = a.rows + y * a.wordsPerRow;
      const uint32_t *brow = b.rows + by * b.wordsPerRow;
      for (int64_t k = k0; k < k1; ++k) {
        const uint32_t aw = k >= 0 && k < aWords ? arow[k] : 0;
        const uint32_t differ = aw ^ bitsAt(brow, bWords, 32 * k - dx, 0);
        if (differ != 0) c += bitCount(differ);
      }
    }
    if (c > limit) return clampCount(c);
  }
  return static_cast<int32_t>(c);
}

[[gnu::target("popcnt")]] int32_t differenceCountCounted(const Bitmap &a, const Bitmap &b,
                                                         int32_t dx, int32_t dy, int32_t limit) {
  return differenceCount(a, b, dx, dy, limit);
}

int32_t differenceCountPortable(const Bitmap &a, const Bitmap &b, int32_t dx, int32_t dy,
                                int32_t limit) {
  return differenceCount(a, b, dx, dy, limit);
}

}  // namespace

int32_t countDifferences(const Bitmap &a, const Bitmap &b, int32_t dx, int32_t dy, int32_t limit) {
  return hasPopcount() ? differenceCountCounted(a, b, dx, dy, limit)
                       : differenceCountPortable(a, b, dx, dy, limit);
}

namespace {

// Differences allowed between two shapes in all: below a tenth of the smaller black count; for
// shapes of at least 60 black pixels, up to a share of the smaller border count less two where
// that is more. Edge noise moves outline pixels, so it grows with the outline rather than the
// area: a glyph of strokes two or three pixels wide (text scanned at 100 to 200 dpi) has about
// as many border pixels as black ones, and its outline moved by a pixel along a fifth of its
// length already differs in more than a tenth of its pixels. The share is 22 %, and 26 % for
// thin shapes, whose smaller border count is at least 70 % of the smaller black count (strokes
// of about three pixels or less): scanned letters of one character differ along their outlines
// in up to a quarter of their border pixels. Thicker shapes (rendered text at 300 dpi and more,
// bold type) keep 22 %: at 26 % commas, closing quotes and a kerned letter pair of rendered
// 300 and 600 dpi pages were drawn as another copy that differs in more than a tenth of their
// pixels. Small glyphs (points, commas, a 7-point digit, a rendered '1' or '0' rasterised a row
// apart) keep the tenth, and so do thick glyphs, whose black count is well above their border
// count.
constexpr int32_t kOutlineRuleMinBlack = 60;
constexpr int32_t kOutlineShare = 22;      // percent of the smaller border count
constexpr int32_t kThinOutlineShare = 26;  // the same for thin shapes
// Thin: the smaller border count is at least this percent of the smaller black count.
constexpr int32_t kThinBorderShare = 70;

// A share of the smaller border count less two: `share` percent, `thinShare` for thin shapes.
inline int32_t outlineLimit(const Bitmap &a, const Bitmap &b, int32_t share, int32_t thinShare) {
  const int32_t fewer = std::min(a.black, b.black);
  const int64_t border = std::min(a.border, b.border);
  const bool thin = 100 * border >= int64_t{kThinBorderShare} * fewer;
  return static_cast<int32_t>(border * (thin ? thinShare : share) / 100) - 2;
}

inline int32_t agreementLimit(const Bitmap &a, const Bitmap &b) {
  const int32_t fewer = std::min(a.black, b.black);
  const int32_t byArea = (fewer - 1) / 10;
  if (fewer < kOutlineRuleMinBlack) return byArea;
  return std::max(byArea, outlineLimit(a, b, kOutlineShare, kThinOutlineShare));
}

// Differences allowed beyond agreementLimit when they are spread edge noise (see
// onlyEdgeNoise): up to 22 % of the smaller border count less two, 30 % for thin shapes, for
// shapes of at least 60 black pixels (where agreementLimit allows 22 and 26 %). Scanned letters
// of one character differ along their outlines by more than 26 %: two '2' of a 150 dpi table
// of 116 pixels in 22 (19 allowed). A count that large also lets changed characters through,
// so it comes with the tests of onlyEdgeNoise's `spread`, which catch what a count cannot: a
// closed or opened gap (the Euler number: 'c' against 'e' or 'o', '3' or 's' against '8', '5'
// against '6'), a part of a stroke moved or added (a flag a row lower, a serif, the end of a
// crossbar: more than four differing pixels in a 3 x 3 block), and a shape thickened all round
// (bold against regular, a rule or slash one pixel wider: all differing pixels in one shape).
// The allowance is for scanning noise, so both shapes must show some (hasNoise): two clean
// renderings of a character that differ beyond the strict limit are two glyphs (a Times and a
// Helvetica '0'). Below 60 pixels (letters scanned at 100 dpi) the same tests were not enough:
// from 30 pixels on, a 100 dpi 'a' and an 'n' were drawn as an 'o'; below 30, a 't' as an 'r'
// (its stub above the crossbar is two pixels). Thick shapes keep 22 %: at 24 % rendered 600 dpi
// pages had glyphs drawn as another copy that differs in more than a tenth of their pixels.
constexpr int32_t kSpreadMinBlack = 60;
constexpr int32_t kSpreadShare = 22;      // percent of the smaller border count
constexpr int32_t kThinSpreadShare = 30;  // the same for thin shapes
// Differing pixels allowed in one 3 x 3 block: an outline moved by a pixel along an edge makes
// three. A rendered '1' whose flag lies a row lower makes five, two 'e' of a 200 dpi page whose
// bars end differently six.
constexpr int32_t kMaxBlockDifferences = 4;

inline int32_t spreadLimit(const Bitmap &a, const Bitmap &b) {
  const int32_t strict = agreementLimit(a, b);
  if (std::min(a.black, b.black) < kSpreadMinBlack) return strict;
  return std::max(strict, outlineLimit(a, b, kSpreadShare, kThinSpreadShare));
}

}  // namespace

int32_t blackReach(const Bitmap &b) {
  // Every term of spreadLimit taken at this bitmap's counts, which bound the smaller ones. A
  // bitmap of fewer black pixels than either outline rule needs makes the smaller count of any
  // pair it is in too small for them: only the tenth of the smaller count is left.
  const int64_t byArea = (int64_t{b.black} - 1) / 10;
  if (b.black < std::min(kOutlineRuleMinBlack, kSpreadMinBlack))
    return static_cast<int32_t>(byArea);
  constexpr int32_t kWidest =
      std::max({kOutlineShare, kThinOutlineShare, kSpreadShare, kThinSpreadShare});
  const int64_t byOutline = int64_t{b.border} * kWidest / 100 - 2;
  return static_cast<int32_t>(std::max<int64_t>(byArea, byOutline));
}

namespace {

// Euler number of a bitmap (8-connected black components less holes), from its 2 x 2 blocks
// (the bitmap framed in white): (blocks with one black pixel - blocks with three - 2 x blocks
// with two diagonal ones) / 4. Bits past the width are white.
int32_t eulerNumber(const Bitmap &b) {
  const int32_t words = (b.width + 32) / 32;  // up to the column right of the last
  int64_t ones = 0, threes = 0, diagonals = 0;
  for (int64_t y = 0; y <= b.height; ++y) {
    for (int32_t k = 0; k < words; ++k) {
      // The block ending at column x: pixels x - 1 and x of rows y - 1 (p, q) and y (r, s).
      const uint32_t q = wordOf(b, y - 1, k), s = wordOf(b, y, k);
      const uint32_t p = (q >> 1) | (wordOf(b, y - 1, k - 1) << 31);
      const uint32_t r = (s >> 1) | (wordOf(b, y, k - 1) << 31);
      if ((p | q | r | s) == 0) continue;
      const uint32_t odd = p ^ q ^ r ^ s;
      const uint32_t two = (p & q) | (p & r) | (p & s) | (q & r) | (q & s) | (r & s);
      ones += bitCount(odd & ~two);
      threes += bitCount(odd & two);
      diagonals += bitCount((p & s & ~q & ~r) | (q & r & ~p & ~s));
    }
  }
  return static_cast<int32_t>((ones - threes - 2 * diagonals) / 4);
}

// Whether a bitmap's outline shows scanning noise: a black pixel with at most one black
// 4-neighbour (a bump) or a white one with three or more (a notch). Rendered glyphs often have
// neither.
bool hasNoise(const Bitmap &b) {
  const int32_t used = usedWords(b);
  for (int64_t y = 0; y < b.height; ++y) {
    for (int32_t k = 0; k < used; ++k) {
      const uint32_t m = wordOf(b, y, k), n = wordOf(b, y - 1, k), s = wordOf(b, y + 1, k);
      const uint32_t w = (m >> 1) | (wordOf(b, y, k - 1) << 31);  // the left neighbour
      const uint32_t e = (m << 1) | (wordOf(b, y, k + 1) >> 31);  // the right neighbour
      const uint32_t two = (n & s) | (n & e) | (n & w) | (s & e) | (s & w) | (e & w);
      const uint32_t three = (n & s & (e | w)) | (e & w & (n | s));
      if ((m & ~two) != 0 || (~m & three) != 0) return true;
    }
  }
  return false;
}

// Words of a grid of differing pixels (rows of the two shapes' union box).
constexpr int32_t kGridWords = 1024;

// Word k of row y of a grid of `words` words per row and `height` rows; 0 outside it.
inline uint32_t gridWord(const uint32_t *grid, int32_t words, int32_t height, int32_t y,
                         int32_t k) {
  return (y < 0 || y >= height || k < 0 || k >= words) ? 0 : grid[int64_t{y} * words + k];
}

// Whether a grid of `words` words per row and `height` rows holds two 8-adjacent set pixels.
bool hasAdjacentPair(const uint32_t *d, int32_t words, int32_t height) {
  auto at = [&](int32_t y, int32_t k) { return gridWord(d, words, height, y, k); };
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t k = 0; k < words; ++k) {
      const uint32_t m = at(y, k);
      if (m == 0) continue;
      uint32_t near = (m >> 1) | (at(y, k - 1) << 31) | (m << 1) | (at(y, k + 1) >> 31);
      for (int32_t r : {y - 1, y + 1}) {
        const uint32_t v = at(r, k);
        near |= v | (v >> 1) | (at(r, k - 1) << 31) | (v << 1) | (at(r, k + 1) >> 31);
      }
      if ((m & near) != 0) return true;
    }
  }
  return false;
}

// Pixels of `only` (a grid of one shape's pixels missing from the other) that are not edge
// noise beside `other` (the grid of the shape that lacks them).
void keepOffEdge(uint32_t *only, const uint32_t *other, int32_t words, int32_t height) {
  auto at = [&](int32_t y, int32_t k) { return gridWord(other, words, height, y, k); };
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t k = 0; k < words; ++k) {
      const int64_t i = int64_t{y} * words + k;
      if (only[i] == 0) continue;
      const uint32_t m = at(y, k), before = at(y, k - 1), after = at(y, k + 1);
      // Column x + 1, x + 2 (to the right) and x - 1, x - 2 (to the left); bit 31 is the left.
      const uint32_t r1 = (m << 1) | (after >> 31), r2 = (m << 2) | (after >> 30);
      const uint32_t l1 = (m >> 1) | (before << 31), l2 = (m >> 2) | (before << 30);
      const uint32_t deep =
          (r1 & r2) | (l1 & l2) | (at(y - 1, k) & at(y - 2, k)) | (at(y + 1, k) & at(y + 2, k));
      only[i] &= ~deep;
    }
  }
}

// Whether, with B at (dx, dy) from A, the pixels in which they differ are edge noise: no two
// adjacent pixels of one shape missing from the other lie away from the other's outline (a
// differing pixel is edge noise where the shape lacking it has a stroke at least two pixels deep
// beside it: the outline moved by a pixel; elsewhere it marks a stroke thickened from one pixel,
// a new stroke or a closed gap). With `spread` (more differences than agreementLimit allows),
// also no 3 x 3 block holds more than kMaxBlockDifferences of them, and each shape has some
// (see spreadLimit). Pairs too large for the grids are not passed.
bool onlyEdgeNoise(const Bitmap &a, const Bitmap &b, int32_t dx, int32_t dy, bool spread) {
  const UnionBox box = unionBox(a, b, dx, dy);
  const int64_t k0 = box.k0, k1 = box.k1, top = box.top, bottom = box.bottom;
  const int64_t words = k1 - k0;
  const int64_t height = bottom - top;
  if (words * height > kGridWords) return false;
  uint32_t gridA[kGridWords];
  uint32_t gridB[kGridWords];
  uint32_t onlyA[kGridWords];
  uint32_t onlyB[kGridWords];
  const int32_t aWords = usedWords(a);
  const int32_t bWords = usedWords(b);
  for (int64_t y = top; y < bottom; ++y) {
    const bool inA = y >= 0 && y < a.height;
    const int64_t by = y - dy;
    const bool inB = by >= 0 && by < b.height;
    for (int64_t k = k0; k < k1; ++k) {
      const uint32_t aw = inA ? bitsAt(a.rows + y * a.wordsPerRow, aWords, 32 * k, 0) : 0;
      const uint32_t bw = inB ? bitsAt(b.rows + by * b.wordsPerRow, bWords, 32 * k - dx, 0) : 0;
      const int64_t i = (y - top) * words + (k - k0);
      gridA[i] = aw;
      gridB[i] = bw;
      onlyA[i] = aw & ~bw;
      onlyB[i] = bw & ~aw;
    }
  }
  const auto w = static_cast<int32_t>(words);
  const auto h = static_cast<int32_t>(height);
  if (spread) {
    int64_t fromA = 0, fromB = 0;
    for (int64_t i = 0; i < words * height; ++i) {
      fromA += bitCount(onlyA[i]);
      fromB += bitCount(onlyB[i]);
    }
    if (fromA == 0 || fromB == 0) return false;
    // The grid framed by a white row above and below, so that every row is a block's centre.
    const int32_t densest = densestWindow(
        [&](int64_t y, int32_t k) -> uint32_t {
          const auto row = static_cast<int32_t>(y - 1);
          return gridWord(onlyA, w, h, row, k) | gridWord(onlyB, w, h, row, k);
        },
        32 * w, h + 2);
    if (densest > kMaxBlockDifferences) return false;
  }
  keepOffEdge(onlyA, gridB, w, h);
  keepOffEdge(onlyB, gridA, w, h);
  return !hasAdjacentPair(onlyA, w, h) && !hasAdjacentPair(onlyB, w, h);
}

}  // namespace

bool shapesAgree(const Bitmap &a, const Bitmap &b, int32_t dx, int32_t dy,
                 const TokTokenizer *tok) {
  // The trial shift at which the shapes differ least (the first of equals) is the alignment:
  // after one is taken, a later shift counts only up to one difference fewer.
  const int32_t strict = agreementLimit(a, b);
  int32_t limit = spreadLimit(a, b);
  int32_t best = -1;
  const int32_t trials = shiftTrials(tok);
  for (int32_t i = 0; i <= trials; ++i) {
    const int32_t d =
        countDifferences(a, b, dx + kTrialShifts[i][0], dy + kTrialShifts[i][1], limit);
    if (d > limit) continue;
    best = i;
    if (d == 0) return true;
    limit = d - 1;
  }
  if (best < 0) return false;
  // The fewest differences, limit + 1, above the strict limit: the topology must be kept.
  const bool spread = limit >= strict;
  if (spread && (!hasNoise(a) || !hasNoise(b) || eulerNumber(a) != eulerNumber(b))) return false;
  return onlyEdgeNoise(a, b, dx + kTrialShifts[best][0], dy + kTrialShifts[best][1], spread);
}

namespace {

// The shift trials of hausMatch around (dx0, dy0): the first trial at which each bitmap lies
// in the other's dilation within its error budget, with the smallest larger error of the two;
// -1 when none does. Once a shift is taken, a later one is taken only when both its errors are
// smaller: the counts stop at that bound, and after an error of 0 no shift can be better.
[[gnu::always_inline]] inline int32_t bestTrial(const Token &a, const Token &b, int32_t dx0,
                                                int32_t dy0, int32_t budgetA, int32_t budgetB,
                                                const TokTokenizer *tok) {
  const int32_t trials = shiftTrials(tok);
  // At any shift more of B's pixels than the dilation covers are outside it (and likewise for
  // A): the trials' first test, made once.
  const Dilation &aDil = *a.dilation, &bDil = *b.dilation;
  if (int64_t{b.bitmap->black} - aDil.black > budgetB) return -1;
  if (int64_t{a.bitmap->black} - bDil.black > budgetA) return -1;
  // The first nine trial shifts are the 3 x 3 block around (dx0, dy0). When no trial goes
  // further, B's pixels on A's openNear at (dx0, dy0) are outside A's dilation at every trial
  // (and A's on B's likewise): more of them than the budget fail every trial.
  if (trials <= kOnePixelTrials) {
    if (outsideNearCount(aDil, *b.bitmap, dx0, dy0, budgetB, tok) > budgetB) return -1;
    if (outsideNearCount(bDil, *a.bitmap, -dx0, -dy0, budgetA, tok) > budgetA) return -1;
  }
  int32_t limitA = budgetA;
  int32_t limitB = budgetB;
  int32_t best = -1;
  for (int32_t i = 0; i <= trials; ++i) {
    const int32_t sx = dx0 + kTrialShifts[i][0];
    const int32_t sy = dy0 + kTrialShifts[i][1];
    const int32_t f = outsideCount(*a.dilation, *b.bitmap, sx, sy, limitB, tok);
    if (f > limitB) continue;
    const int32_t g = outsideCount(*b.dilation, *a.bitmap, -sx, -sy, limitA, tok);
    if (g > limitA) continue;
    best = i;
    const int32_t bestError = std::max(f, g);
    if (bestError == 0) break;
    limitA = std::min(limitA, bestError - 1);
    limitB = std::min(limitB, bestError - 1);
  }
  return best;
}

[[gnu::target("popcnt")]] int32_t bestTrialCounted(const Token &a, const Token &b, int32_t dx0,
                                                   int32_t dy0, int32_t budgetA, int32_t budgetB,
                                                   const TokTokenizer *tok) {
  return bestTrial(a, b, dx0, dy0, budgetA, budgetB, tok);
}

int32_t bestTrialPortable(const Token &a, const Token &b, int32_t dx0, int32_t dy0, int32_t budgetA,
                          int32_t budgetB, const TokTokenizer *tok) {
  return bestTrial(a, b, dx0, dy0, budgetA, budgetB, tok);
}

}  // namespace

namespace {

// At any shift the shapes differ in at least the difference of their black counts: a pair that
// cannot agree is turned away before any row is read.
bool blackCountsAgree(const Bitmap &a, const Bitmap &b) {
  const int64_t gap = int64_t{a.black} - b.black;
  return std::max(gap, -gap) <= spreadLimit(a, b);
}

// The end of hausMatch once the trial shifts took entry `best` around (*dx, *dy): the shapes
// must agree there.
bool agreeAtTrial(const Token &a, const Token &b, int32_t best, int32_t *dx, int32_t *dy,
                  TokTokenizer *tok) {
  const int32_t sx = *dx + kTrialShifts[best][0];
  const int32_t sy = *dy + kTrialShifts[best][1];
  if (!shapesAgree(*a.bitmap, *b.bitmap, sx, sy, tok)) {
    ++tok->agreeRefusals;
    return false;
  }
  *dx = sx;
  *dy = sy;
  return true;
}

}  // namespace

bool hausMatch(const Token &a, const Token &b, int32_t *dx, int32_t *dy, TokTokenizer *tok) {
  ++tok->matchCalls;
  if (!blackCountsAgree(*a.bitmap, *b.bitmap)) return false;
  const int32_t budgetA = errorBudget(a.bitmap->border, tok);
  const int32_t budgetB = errorBudget(b.bitmap->border, tok);
  const int32_t dx0 = *dx, dy0 = *dy;
  const int32_t best = hasPopcount() ? bestTrialCounted(a, b, dx0, dy0, budgetA, budgetB, tok)
                                     : bestTrialPortable(a, b, dx0, dy0, budgetA, budgetB, tok);
  return best >= 0 && agreeAtTrial(a, b, best, dx, dy, tok);
}

bool hausMatchAtTrial(const Token &a, const Token &b, int32_t trial, int32_t *dx, int32_t *dy,
                      TokTokenizer *tok) {
  ++tok->matchCalls;
  return blackCountsAgree(*a.bitmap, *b.bitmap) && agreeAtTrial(a, b, trial, dx, dy, tok);
}

bool pairedTrialShifts(int32_t trials) {
  const int32_t n = std::min(trials, kMaxShiftTrials);
  for (int32_t i = 0; i <= n; ++i) {
    bool paired = false;
    for (int32_t j = 0; j <= n && !paired; ++j) {
      paired =
          kTrialShifts[j][0] == -kTrialShifts[i][0] && kTrialShifts[j][1] == -kTrialShifts[i][1];
    }
    if (!paired) return false;
  }
  return true;
}

void hausBestShift(const Token &a, const Token &b, int32_t *dx, int32_t *dy,
                   const TokTokenizer *tok) {
  // A shift is taken when it differs in fewer pixels than the best so far: the count stops
  // one below that.
  int32_t limit = a.bitmap->black - 1;
  int32_t best = 0;
  const int32_t trials = shiftTrials(tok);
  for (int32_t i = 0; i <= trials && limit >= 0; ++i) {
    const int32_t d = countDifferences(*a.bitmap, *b.bitmap, *dx + kTrialShifts[i][0],
                                       *dy + kTrialShifts[i][1], limit);
    if (d <= limit) {
      best = i;
      limit = d - 1;
    }
  }
  *dx += kTrialShifts[best][0];
  *dy += kTrialShifts[best][1];
}

}  // namespace tok
