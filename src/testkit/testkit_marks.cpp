// Test pages of many different marks (testkit_marks.h).
#include "testkit_marks.h"

namespace norvtest {

Pnm distinctMarksPage(int32_t count, int32_t columns) {
  constexpr int32_t kShapes = 279936;  // 6^7
  Pnm page;
  page.kind = '4';
  page.width = columns * 10;
  page.height = (count + columns - 1) / columns * 9;
  page.raster.assign(size_t(page.rowBytes()) * size_t(page.height), 0);
  const auto set = [&page](int32_t x, int32_t y) {
    page.raster[size_t(y) * size_t(page.rowBytes()) + size_t(x / 8)] |= uint8_t(0x80u >> (x % 8));
  };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t left = i % columns * 10 + 1, top = i / columns * 9 + 1;
    int32_t shape = int32_t(int64_t{i} * 7919 % kShapes);
    for (int32_t x = 0; x < 8; ++x) set(left + x, top);
    for (int32_t y = 1; y < 7; ++y) set(left, top + y);
    for (int32_t x = 1; x < 8; ++x, shape /= 6)
      for (int32_t y = 1; y <= shape % 6; ++y) set(left + x, top + y);
  }
  return page;
}

}  // namespace norvtest
