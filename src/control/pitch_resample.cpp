// Resampling at a fixed pitch (see pitch_resample.h). Each target column and row is given the
// two source pixels it lies between once (the same one twice where it takes one). Weights are
// 256ths: the two source pixels a target column lies between get 256 - w and w, the two rows
// likewise, and a value is rounded once, after both.
#include "pitch_resample.h"

#include <vector>

namespace ctl {
namespace {

// The two source pixels target pixel t lies between and the second one's weight in 256ths.
struct Tap {
  int32_t first;
  int32_t second;
  uint32_t weight;
};

Tap tapOf(int64_t t, const Pitch &p, Interpolation kind, int32_t size) {
  const int64_t at = t * p.den - p.origin;  // the source position times num
  const int64_t u = floorDiv(at, p.num);
  if (u < 0) return Tap{0, 0, 0};
  if (u >= size - 1) return Tap{size - 1, size - 1, 0};
  if (kind == Interpolation::Nearest)
    return Tap{static_cast<int32_t>(u), static_cast<int32_t>(u), 0};
  const auto weight = static_cast<uint32_t>(((at - u * p.num) * 256 + p.num / 2) / p.num);
  return Tap{static_cast<int32_t>(u), static_cast<int32_t>(u) + 1, weight};
}

}  // namespace

void resampleAtPitch(const ImpImgBuf &source, Pitch across, Pitch down, Interpolation kind,
                     ImpImgBuf *target, Rect window) {
  const int32_t w = source.GetWidth(), h = source.GetHeight();
  if (w < 1 || h < 1 || window.width() == 0 || window.height() == 0) return;
  std::vector<Tap> columns(static_cast<size_t>(window.width()));
  for (int32_t x = window.left; x < window.right; ++x)
    columns[static_cast<size_t>(x - window.left)] = tapOf(x, across, kind, w);
  const uint8_t *from = source.GetData();
  const int64_t fromStride = source.GetStride();
  for (int32_t y = window.top; y < window.bottom; ++y) {
    const Tap row = tapOf(y, down, kind, h);
    const uint8_t *upper = from + row.first * fromStride;
    const uint8_t *lower = from + row.second * fromStride;
    uint8_t *out = target->GetData() + int64_t{y} * target->GetStride() + int64_t{window.left} * 3;
    for (const Tap &c : columns) {
      for (int32_t k = 0; k < 3; ++k) {
        const uint32_t top =
            upper[3 * c.first + k] * (256 - c.weight) + upper[3 * c.second + k] * c.weight;
        const uint32_t bottom =
            lower[3 * c.first + k] * (256 - c.weight) + lower[3 * c.second + k] * c.weight;
        *out++ =
            static_cast<uint8_t>((top * (256 - row.weight) + bottom * row.weight + 32768) >> 16);
      }
    }
  }
}

}  // namespace ctl
