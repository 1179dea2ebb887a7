// The plain area average of a line of float column sums into 8-bit samples, one sample at a
// time: the differential twin of the image primitives' vector kernel (same tables, same
// operations in the same order, so the same bytes). Sample m is min(255, trunc(double(v) +
// 0.5)) with v = inv x the float sum, tap by tap, of float(fraction x double(sums[index])); the
// tables hold blocks of four samples, entry ((m / 4) taps + t) x 4 + m % 4 being sample m's
// tap t.
#ifndef NORV_PRIM_AREA_REFERENCE_H
#define NORV_PRIM_AREA_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace norvtest {

inline void areaColumns8uReference(const float *sums, const int32_t *index, const double *fraction,
                                   int32_t taps, int64_t count, float inv, uint8_t *out) {
  for (int64_t m = 0; m < count; ++m) {
    float sum = 0;
    for (int32_t t = 0; t < taps; ++t) {
      const int64_t at = ((m >> 2) * taps + t) * 4 + (m & 3);
      sum += static_cast<float>(fraction[at] * double(sums[index[at]]));
    }
    const float v = sum * inv;
    out[m] = static_cast<uint8_t>(std::clamp(std::trunc(double(v) + 0.5), 0.0, 255.0));
  }
}

}  // namespace norvtest

#endif
