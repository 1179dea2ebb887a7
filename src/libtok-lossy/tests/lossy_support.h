// Test support of the lossy classifier tests: the default options, plain bitmaps with a
// per-pixel model, glyph bitmaps drawn from text pictures, the combs of pages of many distinct
// marks, tokens whose rows come from a state's hooks (the classifier takes them over), and a
// fixture with a classifier of the default options.
#ifndef LOSSY_SUPPORT_H
#define LOSSY_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lossy_defaults.h"
#include "qtz_internal.h"
#include "testkit_state.h"
#include "tok_lossy_internal.h"

namespace lossytest {

using tok::defaultOptions;

struct Picture {
  int32_t width = 0, height = 0, wordsPerRow = 0;
  std::vector<uint32_t> words;

  Picture() = default;
  Picture(int32_t w, int32_t h, int32_t extraWords = 0)
      : width(w),
        height(h),
        wordsPerRow((w + 31) / 32 + extraWords),
        words(static_cast<size_t>(wordsPerRow) * h, 0) {}
  // From rows of '#' (black) and '.' (white), all of one length.
  explicit Picture(const std::vector<std::string> &rows)
      : Picture(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size())) {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) set(x, y, rows[y][x] == '#');
    }
  }
  uint32_t *row(int32_t y) { return words.data() + static_cast<size_t>(y) * wordsPerRow; }
  const uint32_t *row(int32_t y) const {
    return words.data() + static_cast<size_t>(y) * wordsPerRow;
  }
  // Pixels outside read as white.
  bool get(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return (row(static_cast<int32_t>(y))[x >> 5] >> (31 - (x & 31))) & 1;
  }
  void set(int32_t x, int32_t y, bool v) {
    uint32_t &w = row(y)[x >> 5];
    const uint32_t bit = uint32_t{0x80000000} >> (x & 31);
    w = v ? w | bit : w & ~bit;
  }
  int32_t black() const {
    int32_t n = 0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) n += get(x, y);
    }
    return n;
  }
};

inline Picture randomPicture(std::mt19937 &rng, int32_t w, int32_t h, int percent,
                             int32_t extraWords = 0) {
  Picture p(w, h, extraWords);
  std::uniform_int_distribution<int> d(0, 99);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) p.set(x, y, d(rng) < percent);
  }
  return p;
}

// A comb of width x height, the marks of a page of many distinct marks of one size: a full top
// row and first column, and the other columns hanging 0 to height - 2 pixels below the top row,
// column x by digit x - 1 of `shape` in base height - 1.
inline Picture comb(int32_t width, int32_t height, uint64_t shape) {
  Picture p(width, height);
  for (int32_t x = 0; x < width; ++x) p.set(x, 0, true);
  for (int32_t y = 1; y < height; ++y) p.set(0, y, true);
  const auto lengths = static_cast<uint64_t>(height - 1);
  for (int32_t x = 1; x < width; ++x, shape /= lengths) {
    for (int32_t y = 1; y <= static_cast<int32_t>(shape % lengths); ++y) p.set(x, y, true);
  }
  return p;
}

// A comb with the hang of one column (from `pick`) one pixel longer or shorter.
inline Picture combVariant(const Picture &comb, uint32_t pick) {
  Picture p = comb;
  const int32_t x = 1 + static_cast<int32_t>(pick % static_cast<uint32_t>(p.width - 1));
  int32_t end = 1;
  while (end < p.height && p.get(x, end)) ++end;
  if (end < p.height && (end == 1 || (pick / 64) % 2 == 0)) {
    p.set(x, end, true);
  } else {
    p.set(x, end - 1, false);
  }
  return p;
}

// A token over a copy of the picture's rows in a block of the state's (the classifier takes
// the rows over).
inline TokInputToken tokenFrom(QtzState *state, const Picture &p, uintptr_t user) {
  const size_t bytes = p.words.size() * 4;
  auto *rows = static_cast<uint32_t *>(qtz::allocate(state, bytes));
  if (rows != nullptr) std::memcpy(rows, p.words.data(), bytes);
  TokInputToken t{};
  t.width = static_cast<uint16_t>(p.width);
  t.height = static_cast<uint16_t>(p.height);
  t.rows = rows;
  t.wordsPerRow = static_cast<uint16_t>(p.wordsPerRow);
  t.user = user;
  return t;
}

// The picture of an output class's representative.
inline Picture pictureOf(const TokOutClass &c) {
  Picture p(c.head.width, c.head.height);
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      p.set(x, y, (c.head.rows[int64_t{y} * c.head.wordsPerRow + x / 32] >> (31 - x % 32)) & 1);
    }
  }
  return p;
}

// A tracked state with a classifier of the default options; the output list a test takes
// (out_) is freed with it.
class DefaultClassifier : public norvtest::TrackedStateTest {
 protected:
  void SetUp() override {
    TrackedStateTest::SetUp();
    if (state_ == nullptr) return;
    TokOptions options = defaultOptions(state_);
    ASSERT_EQ(tokInit(&options, &tok_), 0);
  }
  void TearDown() override {
    if (out_ != nullptr) tokFreeOutput(tok_, out_, 1);
    if (tok_ != nullptr) tokFree(tok_);
    TrackedStateTest::TearDown();
  }
  TokTokenizer *tok_ = nullptr;
  QtzAdtList *out_ = nullptr;
};

}  // namespace lossytest

#endif
