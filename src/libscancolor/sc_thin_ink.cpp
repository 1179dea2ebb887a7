// Thinning the page binarisation's ink before labelling. On darkened or stained paper the
// binarisation's threshold can sit close to the paper's grey: the blurred edges of neighbouring
// letters then count as ink and whole words of black letter become one component, which no
// text line takes. An ink pixel whose grey is not at least kLightInkMargin below the mean grey
// of its neighbourhood (a square of about a tenth of an inch, clipped at the page's edge) is
// paper here, unless ink fills more than kDenseInk of that square: inside a wide stroke, a blot
// or the hatching of a picture the mean is the ink's own grey and the pixel stays ink. Paper
// pixels never become ink. The sums over the square run as column sums updated row by row and
// a running sum along the row; the decisions go to a bitmap of cuts applied at the end, as the
// column sums take out the rows they put in. Failures: 1 without memory (reported).
#include <algorithm>

#include "qtz_owners_internal.h"
#include "sc_internal.h"

namespace sc {
namespace {

constexpr int32_t kLightInkMargin = 10;  // grey levels below the neighbourhood's mean
constexpr int32_t kDenseInkTenths = 6;   // ink share (in tenths) above which nothing is thinned

uint8_t greyAt(const Pixr *grey, int32_t x, int32_t y) {
  const auto *words = reinterpret_cast<const uint32_t *>(
      grey->framedData + int64_t{grey->frame + y} * grey->bytesPerRow + grey->frame);
  return static_cast<uint8_t>(words[x / 4] >> (24 - 8 * (x % 4)));
}

uint32_t *bitRow(Pixr *bilevel, int32_t y) {
  return reinterpret_cast<uint32_t *>(bilevel->framedData +
                                      int64_t{bilevel->frame + y} * bilevel->bytesPerRow +
                                      bilevel->frame / 8);
}

}  // namespace

int32_t thinLightInk(QtzState *state, const Pixr *grey, Pixr *bilevel, int32_t dpi) {
  const int32_t width = bilevel->width, height = bilevel->height;
  const int32_t half = std::max(1, dpi / 20);
  const int32_t wordsPerRow = (width + 31) / 32;
  // Column sums of grey and of ink over the rows of the square, then the cuts.
  qtz::OwnedBlock<int64_t> columns(
      state, static_cast<int64_t *>(
                 qtz::allocateZeroed(state, 2 * static_cast<size_t>(width), sizeof(int64_t))));
  qtz::OwnedBlock<uint32_t> cuts(
      state, static_cast<uint32_t *>(qtz::allocateZeroed(
                 state, static_cast<size_t>(wordsPerRow) * static_cast<size_t>(height),
                 sizeof(uint32_t))));
  if (!columns || !cuts) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int64_t *greySum = columns.get(), *inkSum = columns.get() + width;
  auto addRow = [&](int32_t y, int32_t sign) {
    const uint32_t *bits = bitRow(bilevel, y);
    for (int32_t x = 0; x < width; ++x) {
      greySum[x] += sign * int64_t{greyAt(grey, x, y)};
      // The binarised page is 1 on the paper.
      inkSum[x] += sign * int64_t{(bits[x / 32] & (0x80000000u >> (x % 32))) == 0};
    }
  };
  for (int32_t y = 0; y < std::min(half, height); ++y) addRow(y, 1);
  for (int32_t y = 0; y < height; ++y) {
    if (y + half < height) addRow(y + half, 1);
    if (y - half - 1 >= 0) addRow(y - half - 1, -1);
    const int64_t rows = std::min(height - 1, y + half) - std::max(0, y - half) + 1;
    const uint32_t *bits = bitRow(bilevel, y);
    uint32_t *cut = cuts.get() + int64_t{y} * wordsPerRow;
    int64_t greyWindow = 0, inkWindow = 0;
    for (int32_t x = 0; x < std::min(half, width); ++x) {
      greyWindow += greySum[x];
      inkWindow += inkSum[x];
    }
    for (int32_t x = 0; x < width; ++x) {
      if (x + half < width) greyWindow += greySum[x + half], inkWindow += inkSum[x + half];
      if (x - half - 1 >= 0) greyWindow -= greySum[x - half - 1], inkWindow -= inkSum[x - half - 1];
      const uint32_t bit = 0x80000000u >> (x % 32);
      if ((bits[x / 32] & bit) != 0) continue;
      const int64_t n = rows * (std::min(width - 1, x + half) - std::max(0, x - half) + 1);
      if (10 * inkWindow > kDenseInkTenths * n) continue;
      if (int64_t{greyAt(grey, x, y)} * n >= greyWindow - kLightInkMargin * n) cut[x / 32] |= bit;
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    uint32_t *bits = bitRow(bilevel, y);
    const uint32_t *cut = cuts.get() + int64_t{y} * wordsPerRow;
    for (int32_t i = 0; i < wordsPerRow; ++i) bits[i] |= cut[i];
  }
  return 0;
}

}  // namespace sc
