// The representatives of many classes of one size tested against one token at once: the
// searches' screen for pages of many distinct marks of one size, where a token's black-count
// window holds thousands of classes and nearly every one fails the shift trials.
//
// Where both error budgets are 0 (short outlines: under 134 border pixels with the default
// options), a shift trial of hausMatch passes only when every black pixel of each bitmap lies
// on the other's dilation, pixels off a dilation's frame counting as uncovered. The slices keep
// the classes' representatives bit-sliced, 64 classes to a group: one word per pixel of the
// dilations' frame, bit j set where class j's dilation leaves it uncovered, and one word per
// pixel of the bitmaps' frame, bit j set where class j's bitmap is black. A shift then fails for
// class j exactly when bit j is set in the OR of the uncovered words at the token's pixels (the
// token outside the class's dilation) or of the black words at the pixels the token's dilation
// leaves uncovered (the class outside the token's dilation); a shift that puts a token pixel off
// the frame fails for every class. A class that fails every trial shift fails hausMatch, and
// only such classes are screened out: whatever the screen keeps goes through hausMatch as
// before, so the classes tested, their order and the class chosen stay the same. Classes of
// another size or a budget above 0, and tokens of a budget above 0, are not decided (kept).
//
// The frame is that of the classes' size: the dilation (width + 2 r) x (height + 2 r), the
// bitmap (width + r) x height with its r blank columns, for r dilation passes. Sizes whose frame
// takes more than kMaxSliceWords words a group are not sliced. The slices count the classes set
// at each word (its population): a query leaves out the words no class sets and reads the others
// by quarters of population, the most populous first, so that the OR of a shift reaches all its
// classes early. A search screens only when its candidates are enough to pay for the query
// (screenCost). Failures: 1 (reported) when memory runs out.
#include <algorithm>
#include <bit>

#include "lossy_records.h"

namespace tok {
namespace {

constexpr int64_t kMaxSliceWords = 4096;
// What a bitmap test of one pair costs, in the positions a query reads.
constexpr int64_t kQueryPositionsPerTest = 60;

struct Frame {
  int32_t dilWidth, dilHeight, width, height, passes;
  int32_t blackAt;  // the first word of the bitmap frame's pixels
};

Frame frameOf(const Slices &s, int32_t passes) {
  const int32_t dilWidth = s.width + 2 * passes, dilHeight = s.height + 2 * passes;
  return Frame{dilWidth, dilHeight, s.width + passes, s.height, passes, dilWidth * dilHeight};
}

// 32 pixels of a row of `words` words from column `from` on, the first at the most significant
// bit; columns outside the row read as `fill`.
inline uint32_t rowBits(const uint32_t *row, int32_t words, int64_t from, uint32_t fill) {
  const int64_t q = from >> 5;  // floor division
  auto word = [&](int64_t i) {
    return static_cast<uint64_t>(i) < static_cast<uint64_t>(words) ? row[i] : fill;
  };
  const uint64_t pair = (uint64_t{word(q)} << 32) | word(q + 1);
  return static_cast<uint32_t>((pair << (from & 31)) >> 32);
}

// Calls f(x) for each set bit of a 32-pixel word whose first pixel is column `from`.
template <typename F>
inline void forEachPixel(uint32_t bits, int32_t from, F &&f) {
  while (bits != 0) {
    const int32_t lead = std::countl_zero(bits);
    bits &= ~(0x80000000U >> lead);
    f(from + lead);
  }
}

// The pixels of columns [from, to) of a row (32 at a time, columns beyond the row reading as
// `fill`) whose bits are set, as f(x).
template <typename F>
void forEachSet(const uint32_t *row, int32_t words, int32_t from, int32_t to, int64_t shift,
                uint32_t fill, F &&f) {
  for (int32_t x = from; x < to; x += 32) {
    uint32_t bits = rowBits(row, words, x + shift, fill);
    if (to - x < 32) bits &= ~(0xFFFFFFFFU >> (to - x));
    forEachPixel(bits, x, f);
  }
}

// Grows the query scratch to `need` positions.
int32_t reserveQuery(TokTokenizer *tok, int64_t need) {
  if (need <= tok->queryCapacity) return 0;
  const int64_t grown = std::max(need, 2 * tok->queryCapacity);
  if (grown > INT32_MAX / static_cast<int64_t>(sizeof(int32_t))) return kNoMemory;
  auto *moved = static_cast<int32_t *>(
      qtz::resize(tok->opt.state, tok->queryScratch, static_cast<size_t>(grown) * sizeof(int32_t)));
  if (moved == nullptr) return kNoMemory;
  tok->queryScratch = moved;
  tok->queryCapacity = grown;
  return 0;
}

// A query in the making: the token's pixels as words of the dilation frame at shift (0, 0)
// (their box tells which shifts keep them on the frame), and the positions of one shift sorted
// into four lists by the quarter of the classes that set them.
struct QueryParts {
  const int32_t *pixels;
  int32_t pixelCount;
  int32_t minX, maxX, minY, maxY;
  int32_t *quarters[4];
  int32_t quarterCount[4];
  int32_t bounds[3];  // the populations from which a word is in the second, third, fourth quarter
};

inline void sortIn(QueryParts &p, const Slices &s, int32_t at) {
  const int32_t pop = s.population[at];
  if (pop == 0) return;  // no class sets the word: it never fails one
  const int32_t quarter = (pop >= p.bounds[0]) + (pop >= p.bounds[1]) + (pop >= p.bounds[2]);
  p.quarters[quarter][p.quarterCount[quarter]++] = at;
}

// Sorts shift (tx, ty)'s positions into the quarters: the words of the token's pixels (placed
// at (tx, ty) from the class's bitmap, on its dilation's frame) and of the class pixels the
// token's dilation leaves uncovered. False when a token pixel falls off the frame.
bool shiftPositions(const Slices &s, const Frame &f, const Token &q, int32_t tx, int32_t ty,
                    QueryParts &p) {
  if (p.minX + tx < 0 || p.maxX + tx >= f.dilWidth || p.minY + ty < 0 ||
      p.maxY + ty >= f.dilHeight) {
    return false;
  }
  p.quarterCount[0] = p.quarterCount[1] = p.quarterCount[2] = p.quarterCount[3] = 0;
  const int32_t delta = ty * f.dilWidth + tx;
  for (int32_t i = 0; i < p.pixelCount; ++i) sortIn(p, s, p.pixels[i] + delta);
  // Class pixel (x, y) lies on the token's dilation pixel (x - tx, y - ty + passes); the
  // class's blank columns hold no black pixel.
  const Dilation &d = *q.dilation;
  for (int32_t y = 0; y < f.height; ++y) {
    const int64_t dy = int64_t{y} - ty + f.passes;
    const bool offRows = dy < 0 || dy >= d.height;
    const uint32_t *row = offRows ? nullptr : d.rows + dy * d.wordsPerRow;
    forEachSet(row, offRows ? 0 : d.wordsPerRow, f.passes, f.width, -int64_t{tx}, 0xFFFFFFFFU,
               [&](int32_t x) { sortIn(p, s, f.blackAt + y * f.width + x); });
  }
  return true;
}

// The token's pixels as words of the frame at shift (0, 0), into `out`, with their box; false
// when the token's box is wider or taller than the frame (no shift keeps it on).
bool tokenPixels(const Frame &f, const Token &q, int32_t *out, QueryParts &p) {
  const Bitmap &b = *q.bitmap;
  if (b.width > f.dilWidth || b.height > f.dilHeight) return false;
  p.pixelCount = 0;
  p.minX = p.minY = INT32_MAX;
  p.maxX = p.maxY = INT32_MIN;
  for (int32_t y = 0; y < b.height; ++y) {
    const int32_t py = y + f.passes;
    forEachSet(b.rows + int64_t{y} * b.wordsPerRow, b.wordsPerRow, 0, b.width, 0, 0,
               [&](int32_t x) {
                 out[p.pixelCount++] = py * f.dilWidth + x;
                 p.minX = std::min(p.minX, x);
                 p.maxX = std::max(p.maxX, x);
                 p.minY = std::min(p.minY, py);
                 p.maxY = std::max(p.maxY, py);
               });
  }
  p.pixels = out;
  return true;
}

}  // namespace

bool slicesDecide(const TokTokenizer *tok, const Token &t) {
  if (t.bitmap == nullptr || t.dilation == nullptr) return false;
  const Bitmap &b = *t.bitmap;
  const Dilation &d = *t.dilation;
  const int32_t r = tok->passes;
  return b.width == t.width + r && b.height == t.height && d.width == b.width + r &&
         d.height == b.height + 2 * r && errorBudget(b.border, tok) == 0 &&
         tok->opt.maxClusterErrors >= 0;
}

int64_t screenCost(const TokTokenizer *tok, const Token &t) {
  const Bitmap &b = *t.bitmap;
  const int64_t shifts = std::max(std::min(tok->opt.shiftTrials, kMaxShiftTrials), 0) + 1;
  return shifts * (b.black + int64_t{b.width} * b.height) / kQueryPositionsPerTest;
}

int32_t reserveSlices(TokTokenizer *tok, Slices *s, int32_t width, int32_t height, int32_t count,
                      bool *fits) {
  const int64_t r = tok->passes;
  const int64_t stride = (width + 2 * r) * (height + 2 * r) + (width + r) * height;
  *fits = width > 0 && height > 0 && stride <= kMaxSliceWords;
  if (!*fits) return 0;
  QtzState *state = tok->opt.state;
  if (s->width != width || s->height != height || s->population == nullptr) {
    freeSlices(tok, s);
    s->population =
        static_cast<int32_t *>(qtz::allocate(state, static_cast<size_t>(stride) * sizeof(int32_t)));
    if (s->population == nullptr) return reportStatus(tok, kNoMemory);
    s->width = width;
    s->height = height;
    s->stride = static_cast<int32_t>(stride);
  }
  if (s->count == 0) std::fill_n(s->population, s->stride, 0);
  const int64_t groups = (int64_t{count} + 63) / 64;
  if (groups <= s->groups) return 0;
  const int64_t grown = std::max<int64_t>(groups, int64_t{s->groups} + s->groups / 2);
  if (grown * stride > INT32_MAX / static_cast<int64_t>(sizeof(uint64_t))) {
    return reportStatus(tok, kNoMemory);
  }
  // On failure the slices keep the blocks they have.
  auto *words = static_cast<uint64_t *>(
      qtz::resize(state, s->words, static_cast<size_t>(grown * stride) * sizeof(uint64_t)));
  if (words == nullptr) return reportStatus(tok, kNoMemory);
  s->words = words;
  auto *decided = static_cast<uint64_t *>(
      qtz::resize(state, s->decided, static_cast<size_t>(grown) * sizeof(uint64_t)));
  if (decided == nullptr) return reportStatus(tok, kNoMemory);
  s->decided = decided;
  s->groups = static_cast<int32_t>(grown);
  return 0;
}

void sliceClass(const TokTokenizer *tok, Slices *s, const Class *cls) {
  const int32_t rank = s->count++;
  const int32_t group = rank / 64;
  const uint64_t bit = uint64_t{1} << (rank % 64);
  uint64_t *words = s->words + int64_t{group} * s->stride;
  if (rank % 64 == 0) {
    std::fill_n(words, s->stride, uint64_t{0});
    s->decided[group] = 0;
  }
  if (cls == nullptr || cls->rep == nullptr) return;
  const Token &rep = *cls->rep;
  if (rep.width != s->width || rep.height != s->height || !slicesDecide(tok, rep)) return;
  s->decided[group] |= bit;
  const Frame f = frameOf(*s, tok->passes);
  auto set = [words, bit, s](int32_t at) {
    words[at] |= bit;
    ++s->population[at];
  };
  const Dilation &d = *rep.dilation;
  for (int32_t y = 0; y < f.dilHeight; ++y) {
    forEachSet(d.rows + int64_t{y} * d.wordsPerRow, d.wordsPerRow, 0, f.dilWidth, 0, 0,
               [&](int32_t x) { set(y * f.dilWidth + x); });
  }
  const Bitmap &b = *rep.bitmap;
  for (int32_t y = 0; y < f.height; ++y) {
    forEachSet(b.rows + int64_t{y} * b.wordsPerRow, b.wordsPerRow, f.passes, f.width, 0, 0,
               [&](int32_t x) { set(f.blackAt + y * f.width + x); });
  }
}

int32_t prepareSliceQuery(TokTokenizer *tok, const Slices &s, const Token &q, bool mirrored,
                          SliceQuery *out) {
  out->shifts = 0;
  out->positions = nullptr;
  if (!slicesDecide(tok, q)) return kAssert;
  const Frame f = frameOf(s, tok->passes);
  const int32_t trials = std::max(std::min(tok->opt.shiftTrials, kMaxShiftTrials), -1);
  // Each shift takes at most the token's pixels and the class bitmap's: the positions of all
  // shifts, then the token's pixels, then the four quarters of one shift.
  const int64_t perShift =
      int64_t{q.bitmap->width} * q.bitmap->height + int64_t{f.width} * f.height;
  const int32_t status = reserveQuery(tok, perShift * (trials + 1 + 1 + 4));
  if (status != 0) return reportStatus(tok, status);
  int32_t *positions = tok->queryScratch;
  int32_t *scratch = positions + perShift * (trials + 1);
  QueryParts parts{};
  out->positions = positions;
  if (!tokenPixels(f, q, scratch, parts)) return 0;
  for (int32_t k = 0; k < 4; ++k) parts.quarters[k] = scratch + perShift * (k + 1);
  const int64_t all = s.count;
  for (int32_t k = 0; k < 3; ++k) parts.bounds[k] = static_cast<int32_t>((all * (k + 1) + 3) / 4);
  const int32_t sign = mirrored ? -1 : 1;
  int32_t n = 0;
  for (int32_t i = 0; i <= trials; ++i) {
    if (!shiftPositions(s, f, q, sign * kTrialShifts[i][0], sign * kTrialShifts[i][1], parts)) {
      continue;
    }
    // The words most classes set first: the OR of a shift reaches all its classes early.
    out->trial[out->shifts] = static_cast<uint8_t>(i);
    out->begin[out->shifts] = n;
    for (int32_t k = 3; k >= 0; --k) {
      std::copy_n(parts.quarters[k], parts.quarterCount[k], positions + n);
      n += parts.quarterCount[k];
    }
    out->end[out->shifts] = n;
    ++out->shifts;
  }
  return 0;
}

uint64_t screenSlices(const Slices &s, const SliceQuery &q, int32_t group, uint64_t candidates,
                      uint8_t *trialOf) {
  const uint64_t decided = candidates & s.decided[group];
  const uint64_t *words = s.words + int64_t{group} * s.stride;
  uint64_t passed = 0;
  for (int32_t k = 0; k < q.shifts && passed != decided; ++k) {
    // The classes not to be looked at count as failed, so that the walk stops once all fail.
    uint64_t failed = ~decided | passed;
    for (int32_t i = q.begin[k]; i < q.end[k] && failed != ~uint64_t{0}; ++i) {
      failed |= words[q.positions[i]];
    }
    for (uint64_t m = ~failed; m != 0; m &= m - 1) trialOf[std::countr_zero(m)] = q.trial[k];
    passed |= ~failed;
  }
  return passed;
}

void freeSlices(TokTokenizer *tok, Slices *s) {
  qtz::release(tok->opt.state, s->words);
  qtz::release(tok->opt.state, s->decided);
  qtz::release(tok->opt.state, s->population);
  *s = Slices{};
}

}  // namespace tok
