// Bounding boxes of the 8-connected components of a 1-bit image (pxlGetComponentBoxes), as a
// list of rectangles in content coordinates, newest first.
#include "i_xfer.h"
#include "pxl_components.h"
#include "pxl_owners_internal.h"
#include "pxl_pixr_internal.h"

namespace {
constexpr const char *kUnitFill2 = "fill2";
}  // namespace

extern "C" int32_t pxlGetComponentBoxes(PxlContext *ctx, Pixr *image, int32_t minWidth,
                                        int32_t minHeight, PxlRect **list) {
  PXL_STEP(ctx, kUnitFill2,
           pxlValidateImage(ctx, image, PXL_ACCEPT_ORDER_0, PXL_ACCEPT_DEPTH_1,
                            PXL_ACCEPT_CHANNELS_ANY, PXL_ACCEPT_FRAME_32));
  if (list == nullptr) return PXL_FAIL(ctx, kUnitFill2, PXL_ERR_NULL);
  Pixr *main = nullptr;
  pxl::xfer::Plane p;
  PXL_STEP(ctx, kUnitFill2, pxlGetImageMainChannel(ctx, image, &main));
  PXL_STEP(ctx, kUnitFill2, pxl::xfer::readPlane(ctx, main, 0, nullptr, &p));
  // The callback gets found.put(), the address of the list head, as its user pointer;
  // pxlAppendComponentRect pushes each box at the front through it, which is why the list comes
  // out newest first.
  pxl::OwnedRectList found(ctx);
  int32_t stop = 0;
  PXL_POLL_OR_RETURN(ctx, kUnitFill2);
  // The frame offsets 32, 32 let the finder work in framed coordinates; the callback subtracts 32
  // from each box's position and seed so the list holds content coordinates.
  const int32_t status =
      pxlFindComponentBoxes(ctx, p.framed, p.bytesPerRow, 32, 32, p.width, p.height, minWidth,
                            minHeight, 1, found.put(), pxlAppendComponentRect, &stop);
  // The list leaves found only on success; on failure it stays with found.
  if (status != 0) return PXL_FAIL(ctx, kUnitFill2, status);
  *list = found.release();
  return 0;
}
