// Test pages of many different marks (testkit_marks.h).
#include "testkit_marks.h"

#include <algorithm>

namespace norvtest {

Pnm distinctMarksPage(int32_t count, int32_t columns, int32_t side) {
  side = std::clamp(side, 3, 20);
  const int64_t lengths = side - 1;  // a column hangs 0 to side - 2 pixels
  int64_t shapes = 1;                // (side - 1)^(side - 1), held below 2^50
  // For side 8, lengths is 7 and seven factors give 7^7 = 823,543 shapes; the bound stops the
  // product before it would pass 2^50.
  for (int32_t k = 1; k < side && shapes < (int64_t{1} << 50) / lengths; ++k) shapes *= lengths;
  const int32_t pitch = side + 2;
  Pnm page;
  page.kind = '4';
  page.width = columns * pitch;
  // Rows of marks are rounded up: 10 marks in 4 columns take 3 rows, each pitch pixels tall.
  page.height = (count + columns - 1) / columns * pitch;
  page.raster.assign(size_t(page.rowBytes()) * size_t(page.height), 0);
  const auto set = [&page](int32_t x, int32_t y) {
    // In P4 order, pixel x is bit 7 - x % 8 of byte x / 8 of its row, and 1 is black.
    page.raster[size_t(y) * size_t(page.rowBytes()) + size_t(x / 8)] |= uint8_t(0x80u >> (x % 8));
  };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t left = i % columns * pitch + 1, top = i / columns * pitch + 1;
    int64_t shape = int64_t{i} * 7919 % shapes;
    for (int32_t x = 0; x < side; ++x) set(left + x, top);
    for (int32_t y = 1; y < side; ++y) set(left, top + y);
    // Columns 1 to side - 1 each take one base-(side - 1) digit of the shape, lowest first, as the
    // number of pixels hanging below the top row.
    for (int32_t x = 1; x < side; ++x, shape /= lengths)
      for (int32_t y = 1; y <= shape % lengths; ++y) set(left + x, top + y);
  }
  return page;
}

}  // namespace norvtest
