// Public entries of the PackBits encoder: size query, set-up and coding of image rows.
#include "packbits_state.h"
#include "pxl_internal.h"

namespace {
// Unit name under which this file's failures are reported through PXL_FAIL.
constexpr const char *kUnitPackc = "packc";
}

extern "C" {

// Sizes the state for width + 64 pixels. pxlInitPackBitsEncoder adds the same 64, so the size
// asked for and the size set up agree. Both must change together.
int32_t pxlGetPackBitsEncoderSize(PxlContext *ctx, int32_t width, int32_t depth, int32_t *size) {
  if (size == nullptr) return PXL_FAIL(ctx, kUnitPackc, PXL_ERR_NULL);
  PXL_POLL_OR_RETURN(ctx, kUnitPackc);
  const int32_t status = pxlGetPackBitsEncoderStateSize(ctx, width + 64, depth, size);
  // A nonzero status is reported through PXL_FAIL under this unit; zero is returned as is.
  return status ? PXL_FAIL(ctx, kUnitPackc, status) : status;
}

int32_t pxlInitPackBitsEncoder(PxlContext *ctx, PxlPackBitsEncoderState *state, int32_t width,
                               int32_t depth, int32_t size) {
  if (state == nullptr) return PXL_FAIL(ctx, kUnitPackc, PXL_ERR_NULL);
  PXL_POLL_OR_RETURN(ctx, kUnitPackc);
  // Same width + 64 as the size query, so a buffer of the queried size fits.
  const int32_t status = pxlInitPackBitsEncoderState(ctx, state, width + 64, depth, size);
  return status ? PXL_FAIL(ctx, kUnitPackc, status) : status;
}

int32_t pxlEncodePackBits(PxlContext *ctx, PxlPackBitsEncoderState *state, Pixr *image,
                          int32_t firstRow, int32_t rowCount, uint8_t *output, int32_t outputSize,
                          int32_t resumeLines, int32_t resumeBits, int32_t keepOffsets,
                          int32_t close, int32_t *done, int32_t *outputFull, int32_t *percent,
                          int32_t *written, int32_t *rowOffsets) {
  if (state == nullptr || image == nullptr || output == nullptr || done == nullptr ||
      outputFull == nullptr || percent == nullptr || written == nullptr)
    return PXL_FAIL(ctx, kUnitPackc, PXL_ERR_NULL);
  PXL_POLL_OR_RETURN(ctx, kUnitPackc);
  // Only order 0, depth 1 to 8, one channel and a 32 frame are accepted. The fixed frame is what
  // the row offset below relies on.
  int32_t status = pxlValidateImage(ctx, image, PXL_ACCEPT_ORDER_0, PXL_ACCEPT_DEPTH_1_TO_8,
                                    PXL_ACCEPT_CHANNELS_1, PXL_ACCEPT_FRAME_32);
  if (status != 0) return PXL_FAIL(ctx, kUnitPackc, status);
  uint8_t *framed = nullptr;
  int32_t fullWidth = 0, bytesPerRow = 0, depth = 0, height = 0;
  PXL_POLL_OR_RETURN(ctx, kUnitPackc);
  pxlGetImageFramedData(ctx, image, &framed);
  pxlGetImageFullWidth(ctx, image, &fullWidth);
  pxlGetImageBytesPerRow(ctx, image, &bytesPerRow);
  pxlGetImageDepth(ctx, image, &depth);
  pxlGetImageHeight(ctx, image, &height);
  // The row range is checked in 64 bits, so firstRow + rowCount cannot wrap. For example, firstRow
  // INT32_MAX with rowCount 1 is refused rather than passing as negative.
  if (firstRow < 0 || rowCount < 0 || int64_t{firstRow} + rowCount > height)
    return PXL_FAIL(ctx, kUnitPackc, PXL_ERR_PARAM);
  PXL_POLL_OR_RETURN(ctx, kUnitPackc);
  // firstRow + 32 skips the 32 frame rows above the image in the framed data, so image row 0 is
  // framed row 32.
  status =
      pxlEncodePackBitsLines(ctx, state, framed, fullWidth, firstRow + 32, rowCount, depth,
                             bytesPerRow, output, outputSize, resumeLines, resumeBits, keepOffsets,
                             close, done, outputFull, percent, written, rowOffsets);
  return status ? PXL_FAIL(ctx, kUnitPackc, status) : status;
}

}  // extern "C"
