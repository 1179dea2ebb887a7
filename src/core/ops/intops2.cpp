// Set bits of a rectangle (pxlSumPixelsInRect), summed over every channel through the
// rectangle bit-count worker; for a 1-bit image the number of black pixels.
#include "i_xfer.h"
#include "pxl_pixops.h"
#include "pxl_pixr_internal.h"
#include "pxl_pixrows.h"

namespace {
// Validates the image and checks that the rectangle lies inside it. Then it reads each channel's
// plane in turn and adds that plane's bit count over the rectangle to one 64-bit sum, which is
// written to *count after the loop.
constexpr const char *kUnitIntops2 = "intops2";
}  // namespace

extern "C" int32_t pxlSumPixelsInRect(PxlContext *ctx, Pixr *image, const PxlRect *rect,
                                      int32_t *count) {
  if (image == nullptr || rect == nullptr || count == nullptr)
    return PXL_FAIL(ctx, kUnitIntops2, PXL_ERR_NULL_IMAGE);
  PXL_STEP(ctx, kUnitIntops2,
           pxlValidateImage(ctx, image, PXL_ACCEPT_ORDER_0, PXL_ACCEPT_DEPTH_ANY,
                            PXL_ACCEPT_CHANNELS_ANY, PXL_ACCEPT_FRAME_32));
  uint8_t inside = 0;
  // A rectangle that is not inside the image is refused with the bounds error before any plane is
  // read.
  PXL_STEP(ctx, kUnitIntops2, pxlIsRectInImage(ctx, image, rect, &inside));
  if (inside == 0) return PXL_FAIL(ctx, kUnitIntops2, PXL_ERR_BOUNDS);
  int32_t channels = 0;
  PXL_STEP(ctx, kUnitIntops2, pxlGetImageChannelCount(ctx, image, &channels));
  int64_t sum = 0;
  for (int32_t i = 0; i < channels; ++i) {
    pxl::xfer::Plane p;
    PXL_STEP(ctx, kUnitIntops2, pxl::xfer::readPlane(ctx, image, i, nullptr, &p));
    int32_t n = 0;
    PXL_STEP(ctx, kUnitIntops2,
             pxlCountBitsRaw(ctx, p.framed, rect->x + p.frame, rect->y + p.frame, rect->width,
                             rect->height, p.depth, p.bytesPerRow, &n));
    // Each channel's count is taken as unsigned before it is added.
    sum += static_cast<uint32_t>(n);
  }
  *count = static_cast<int32_t>(sum);
  return 0;
}
