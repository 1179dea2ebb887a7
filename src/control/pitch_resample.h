// Resampling of a 24-bit image laid on a target at a fixed pitch: source pixel u starts
// at target pixel (origin + u * num) / den, exactly, so that a layer of lower resolution keeps
// its place on the page (sample i of a background at a third over page pixels 3i to 3i + 2)
// whatever part of it is drawn, instead of being stretched so that its first and last pixels
// meet the drawn part's sides.
#ifndef CTL_PITCH_RESAMPLE_H
#define CTL_PITCH_RESAMPLE_H

#include <cstdint>

#include "ctl_geometry.h"
#include "image_adapter.h"

namespace ctl {

// One axis of a placement: source pixel u starts at target pixel (origin + u * num) / den
// (origin in target pixels times den); num and den at least 1.
struct Pitch {
  int64_t origin;
  int32_t num;
  int32_t den;
};

// How a target pixel between two source pixels is made: from the one it lies on (each source
// pixel repeated over the target pixels from its place to the next one's), or weighted between
// the two by its distance from each.
enum class Interpolation { Nearest, Linear };

// Fills window (target coordinates, inside the target) of the 24-bit target from the 24-bit
// source placed by the two pitches: target pixel t takes the source at u = (t * den - origin) /
// num, that is source pixel floor(u) (Nearest) or floor(u) and floor(u) + 1 weighted by how far
// u lies from each (Linear; a whole u is that pixel alone). Before the source's first pixel and
// past its last, that pixel is repeated.
void resampleAtPitch(const ImpImgBuf &source, Pitch across, Pitch down, Interpolation kind,
                     ImpImgBuf *target, Rect window);

}  // namespace ctl

#endif
