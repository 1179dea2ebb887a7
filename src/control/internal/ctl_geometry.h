// The geometry of the view control's pixel buffers and page renders: sizes, the one rectangle
// type (the drawing devices' {left, top, right, bottom}, right and bottom exclusive), and the
// integer divisions of scaling and reduction: floor and ceiling division for signed values and
// the power-of-two reduction below a scale.
#ifndef CTL_GEOMETRY_H
#define CTL_GEOMETRY_H

#include <cstdint>

#include "gfx_device.h"

namespace ctl {

struct Extent {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Extent &) const = default;
};

using Rect = gfx::Rect;

// v / d rounded toward minus infinity (d > 0).
constexpr int64_t floorDiv(int64_t v, int64_t d) {
  return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// v / d rounded toward plus infinity (d > 0).
constexpr int64_t ceilDiv(int64_t v, int64_t d) {
  return -floorDiv(-v, d);
}

// The largest reduction factor 1, 2, 4 .. kMaxReduction whose reduction of a page at scale n / d
// still holds the scale: f * d <= n (1 when no factor does).
constexpr int32_t kMaxReduction = 8;
constexpr int32_t powerOfTwoBelow(int64_t n, int64_t d) {
  int32_t f = 1;
  while (f < kMaxReduction && int64_t{2} * f * d <= n) f *= 2;
  return f;
}

}  // namespace ctl

#endif
