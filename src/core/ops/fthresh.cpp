// Edge thresholds of a rectangle (pxlFindEdgeThresholds): a 4-bit image is widened to 8 bits
// first; the measure is the contrast threshold of the rectangle's pixels.
#include "i_xfer.h"
#include "pxl_curves.h"
#include "pxl_owners_internal.h"
#include "pxl_pixops.h"
#include "pxl_pixr_internal.h"
#include "pxl_thresholds.h"

namespace {
constexpr const char *kUnitFthresh = "fthresh";
}  // namespace

extern "C" int32_t pxlFindEdgeThresholds(PxlContext *ctx, Pixr *grey, const PxlRect *rect,
                                         int32_t minContrast, int32_t *low, int32_t *high) {
  // Both outputs are checked before the image itself is validated, so a null output pointer fails
  // with a null-argument error even when the image is invalid.
  if (low == nullptr || high == nullptr) return PXL_FAIL(ctx, kUnitFthresh, PXL_ERR_NULL);
  PXL_STEP(ctx, kUnitFthresh,
           pxlValidateImage(ctx, grey, PXL_ACCEPT_ORDER_0, PXL_ACCEPT_DEPTH_4 | PXL_ACCEPT_DEPTH_8,
                            PXL_ACCEPT_CHANNELS_ANY, PXL_ACCEPT_FRAME_32));
  Pixr *main = nullptr;
  PXL_STEP(ctx, kUnitFthresh, pxlGetImageMainChannel(ctx, grey, &main));
  // Value-initialisation makes the default area start at (0, 0), so without a rectangle the whole
  // main channel is measured.
  PxlRect area{};
  area.width = main->width;
  area.height = main->height;
  if (rect != nullptr) {
    uint8_t inside = 0;
    PXL_STEP(ctx, kUnitFthresh, pxlIsRectInImage(ctx, main, rect, &inside));
    // A rectangle that is not inside the image fails instead of being clipped.
    if (inside == 0) return PXL_FAIL(ctx, kUnitFthresh, PXL_ERR_BOUNDS);
    area = *rect;
  }
  // Declared outside the depth test so that a widened image lives until the threshold call has
  // read it.
  pxl::OwnedImage widened(ctx);
  if (main->depth == 4) {
    PXL_STEP(ctx, kUnitFthresh, pxlConvert4To8(ctx, main, widened.put()));
    main = widened.get();
  }
  pxl::xfer::Plane p;
  PXL_STEP(ctx, kUnitFthresh, pxl::xfer::readPlane(ctx, main, 0, nullptr, &p));
  // Coordinates are shifted by the 32-pixel frame into the framed buffer, so a rectangle at x = 10
  // starts at column 42.
  PXL_STEP(ctx, kUnitFthresh,
           pxlContrastThreshold(ctx, p.framed, p.bytesPerRow, area.x + 32, area.y + 32, area.width,
                                area.height, minContrast, low, high));
  return 0;
}
