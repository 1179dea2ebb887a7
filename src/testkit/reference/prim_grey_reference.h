// Three 16-bit colour rows to one 8-bit grey row one sample at a time: the differential twin of
// the image primitives' vector grey kernel. Weights 109, 366 and 37 of 512; rows in R, G, B
// order when letter is 'R' (else rows 0 and 2 swap). The kernel takes samples in blocks of four
// while five or more remain, then four, two, one, so only the last sample of an odd width is
// taken alone: it is (r 109 + g 366 + b 37) >> 17; every other sample is (hi(r 109) + hi(g 366)
// + hi(b 37)) >> 1 limited to 255, hi the high half of the 32-bit product. kind >= 3 writes
// nothing and returns kind - 3; otherwise returns the width.
#ifndef NORV_PRIM_GREY_REFERENCE_H
#define NORV_PRIM_GREY_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <utility>

namespace norvtest {

inline int32_t rgb16ToGray8Reference(const uint16_t *r, const uint16_t *g, const uint16_t *b,
                                     uint8_t *dst, int64_t width, int32_t kind, char letter) {
  if (kind >= 3) return kind - 3;
  if (letter != 'R') std::swap(r, b);
  for (int64_t k = 0; k < width; ++k) {
    const uint32_t rk = r[k], gk = g[k], bk = b[k];
    if ((width & 1) != 0 && k == width - 1) {
      dst[k] =
          static_cast<uint8_t>((uint64_t{rk} * 109 + uint64_t{gk} * 366 + uint64_t{bk} * 37) >> 17);
    } else {
      const uint32_t sum = ((rk * 109) >> 16) + ((gk * 366) >> 16) + ((bk * 37) >> 16);
      dst[k] = static_cast<uint8_t>(std::min<uint32_t>(255, sum >> 1));
    }
  }
  return static_cast<int32_t>(width);
}

}  // namespace norvtest

#endif
