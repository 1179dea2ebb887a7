// Masked grey fill (pxlFillFromNearest): the mask becomes a 16-bit distance map (0 for known
// pixels, 0xFFFF for the pixels to fill), the grey values propagate from the nearest known
// pixel over it, and the filled pixels fade with their distance.
#include "i_xfer.h"
#include "pxl_fill.h"
#include "pxl_owners_internal.h"
#include "pxl_pixops.h"
#include "pxl_pixr_internal.h"
#include "pxl_transfer.h"

namespace {
constexpr const char *kUnitFill8 = "fill8";
}  // namespace

extern "C" int32_t pxlFillFromNearest(PxlContext *ctx, Pixr *mask, int32_t flag, Pixr *grey) {
  if (mask == nullptr || grey == nullptr) return PXL_FAIL(ctx, kUnitFill8, PXL_ERR_NULL);
  PXL_STEP(ctx, kUnitFill8,
           pxlValidateImage(ctx, grey, PXL_ACCEPT_ORDER_0, PXL_ACCEPT_DEPTH_8,
                            PXL_ACCEPT_CHANNELS_ANY, PXL_ACCEPT_FRAME_32));
  PXL_STEP(ctx, kUnitFill8,
           pxlValidateImage(ctx, mask, PXL_ACCEPT_ORDER_0, PXL_ACCEPT_DEPTH_1,
                            PXL_ACCEPT_CHANNELS_ANY, PXL_ACCEPT_FRAME_32));
  pxl::xfer::Attrs g, m;
  PXL_STEP(ctx, kUnitFill8, pxl::xfer::readAttrs(ctx, grey, &g));
  PXL_STEP(ctx, kUnitFill8, pxl::xfer::readAttrs(ctx, mask, &m));
  // The distance map is made from the mask and walked beside the grey plane, so both must have one
  // size.
  if (g.width != m.width || g.height != m.height)
    return PXL_FAIL(ctx, kUnitFill8, PXL_ERR_SIZE_MISMATCH);
  // Validation accepts any channel count, but only single-channel grey is filled.
  if (g.channels != 1) return PXL_FAIL(ctx, kUnitFill8, PXL_ERR_BAD_CHANNELS);
  Pixr *mainMask = nullptr;
  pxl::OwnedImage distances(ctx);
  PXL_STEP(ctx, kUnitFill8, pxlGetImageMainChannel(ctx, mask, &mainMask));
  // Only the mask's main channel is converted; flag is passed through unchanged to the conversion.
  PXL_STEP(ctx, kUnitFill8, pxlConvert1To16(ctx, mainMask, flag, distances.put()));
  pxl::xfer::Plane v, d;
  // The statuses chain so that after the first failure every later step is skipped and only one
  // failure is reported at the end; the polls between steps let the caller stop between the two
  // passes.
  int32_t status = pxl::xfer::readPlane(ctx, grey, 0, nullptr, &v);
  if (status == 0) status = pxl::xfer::readPlane(ctx, distances.get(), 0, nullptr, &d);
  if (status == 0) status = pxlPollProgress(ctx);
  if (status == 0)
    status = pxlPropagateNearest(ctx, v.framed, v.width, v.height, v.bytesPerRow, 8, d.framed,
                                 d.bytesPerRow, 16);
  if (status == 0) status = pxlPollProgress(ctx);
  // Both pointers skip the 32-row top frame and the 32-pixel left frame: at 8 bits that frame is
  // 32 bytes of grey, at 16 bits it is 64 bytes of distances.
  if (status == 0)
    status = pxlFadeByDistance(ctx, v.framed + int64_t{32} * v.bytesPerRow + 32, v.width, v.height,
                               v.bytesPerRow, d.framed + int64_t{32} * d.bytesPerRow + 64,
                               d.bytesPerRow);
  return status != 0 ? PXL_FAIL(ctx, kUnitFill8, status) : 0;
}
