// A colour page's background reduced by a whole factor for its JPEG layer, at exactly that pitch:
// the control draws background sample i over page pixels [i * factor, i * factor + factor), so a
// sample taken at another pitch shows its content shifted on the page. Each sample is what the
// control's drawing of it needs: at an even factor the control repeats a sample over its block,
// so the sample is the block's mean; at an odd factor it draws linearly between samples placed
// at their blocks' first pixels, so the sample is that pixel (the nearest-neighbour sample the
// core's rescale takes); the last sample of a side that is no multiple of the factor, which the
// control repeats up to the page's edge, is the mean of the page's last pixels.
#ifndef NORV_BACKGROUND_REDUCE_H
#define NORV_BACKGROUND_REDUCE_H

#include <cstdint>

#include "pxl_image.h"
#include "qtz_state.h"

namespace norvenc {

// Reduces an 8-bit background of one or three channels (a core image of the state's ipw context)
// by factor (2 or more) into *out, a new image of ceil(width / factor) x ceil(height / factor)
// samples at the page's resolutions divided by factor, each axis sampled as above. A factor
// below 2, a source smaller than the factor on a side, another depth or channel count gives 2
// (reported); the image core's statuses (1 out of memory) pass up, reported there.
int32_t reduceBackground(QtzState *state, Pixr *background, int32_t factor, Pixr **out);

}  // namespace norvenc

#endif
