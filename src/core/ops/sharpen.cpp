// The 3 x 3 sharpening filter of 8-bit images (pxlSharpenImage), channel by channel through
// the filter's row kernel, over the output's own size (a short output takes the filter of
// the source's top-left part). The strength is checked by the kernel (2 outside 0..3). A
// pixel's neighbours must be read before they are overwritten, so filtering an image into
// itself goes through a work image that is copied back.
#include "i_ops.h"
#include "i_xfer.h"
#include "pxl_colorrows.h"
#include "pxl_owners_internal.h"
#include "pxl_pixops.h"
#include "pxl_pixr_internal.h"
#include "pxl_transfer.h"

namespace {

constexpr const char *kUnitSharpen = "sharpen";

int32_t filterChannels(PxlContext *ctx, Pixr *image, int32_t channels, int32_t strength,
                       Pixr *out) {
  for (int32_t i = 0; i < channels; ++i) {
    pxl::xfer::Plane s, d;
    PXL_STEP(ctx, kUnitSharpen, pxl::xfer::readPlane(ctx, image, i, nullptr, &s));
    PXL_STEP(ctx, kUnitSharpen, pxl::xfer::readPlane(ctx, out, i, nullptr, &d));
    PXL_STEP(ctx, kUnitSharpen,
             pxlSharpenRows(ctx, s.framed, s.bytesPerRow, d.framed, d.bytesPerRow, d.width + 64,
                            d.height + 64, strength));
  }
  return 0;
}

int32_t filterInPlace(PxlContext *ctx, Pixr *image, int32_t channels, int32_t strength) {
  pxl::xfer::Attrs a;
  pxl::OwnedImage work(ctx);
  PXL_STEP(ctx, kUnitSharpen, pxl::xfer::readAttrs(ctx, image, &a));
  PXL_STEP(ctx, kUnitSharpen, pxlCreateImageLike(ctx, image, work.put()));
  if (int32_t status = filterChannels(ctx, image, channels, strength, work.get()); status != 0)
    return status;
  PXL_STEP(ctx, kUnitSharpen,
           pxlRasterOp(ctx, 0, 0, work.get(), PXL_ROP_COPY, 0, 0, a.width, a.height, image));
  return 0;
}

}  // namespace

extern "C" int32_t pxlSharpenImage(PxlContext *ctx, Pixr *image, int32_t strength, Pixr **result) {
  PXL_STEP(ctx, kUnitSharpen,
           pxlValidateImage(ctx, image, PXL_ACCEPT_ORDER_0, PXL_ACCEPT_DEPTH_8,
                            PXL_ACCEPT_CHANNELS_ANY, PXL_ACCEPT_FRAME_32));
  if (result == nullptr) return PXL_FAIL(ctx, kUnitSharpen, PXL_ERR_NULL);
  int32_t channels = 0, shortX = 0, shortY = 0, created = 0;
  PXL_STEP(ctx, kUnitSharpen, pxlGetImageChannelCount(ctx, image, &channels));
  if (*result == image) return filterInPlace(ctx, image, channels, strength);
  PXL_STEP(ctx, kUnitSharpen,
           pxlEnsureOutputImageLike(ctx, image, result, &shortX, &shortY, &created));
  return pxl::ops::fillOutput(ctx, result, created, [&] {
    return filterChannels(ctx, image, channels, strength, *result);
  });
}
