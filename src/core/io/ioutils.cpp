// Image file utilities: little-endian field copies, the whole-image word byte swap that turns
// rows copied from big-endian-packed file bytes into the core's word layout, and row
// addressing with a bounds check.
#include <cstdio>
#include <cstring>

#include "pxl_dib.h"
#include "pxl_imagefile.h"
#include "pxl_internal.h"

namespace {

constexpr const char *kUnitIoutils = "ioutils";

// Works recursively: a one-channel image is swapped in a single pass over its framed block, while
// a multi-channel image is handled by running this same function on each of its channels in turn.
int32_t swapChannel(PxlContext *ctx, Pixr *image) {
  PXL_POLL_OR_RETURN(ctx, kUnitIoutils);
  int32_t status = pxlValidateImage(ctx, image, PXL_ACCEPT_ORDER_ANY, PXL_ACCEPT_DEPTH_ANY,
                                    PXL_ACCEPT_CHANNELS_ANY, PXL_ACCEPT_FRAME_ANY);
  if (status != 0) return PXL_FAIL(ctx, kUnitIoutils, status);
  int32_t bytesPerRow = 0, channels = 0;
  pxlGetImageBytesPerRow(ctx, image, &bytesPerRow);
  pxlGetImageChannelCount(ctx, image, &channels);
  // Rows must be made of whole 4-byte words; the image is refused before any byte is swapped.
  if (bytesPerRow % 4 != 0) return PXL_FAIL(ctx, kUnitIoutils, PXL_ERR_BPL_NOT_4);
  if (channels == 1) {
    uint8_t *framed = nullptr;
    int32_t fullHeight = 0;
    // The framed block and full height are used, so the frame's rows are swapped along with the
    // content.
    pxlGetImageFramedData(ctx, image, &framed);
    pxlGetImageFullHeight(ctx, image, &fullHeight);
    return pxlSwapRowBytes(ctx, framed, bytesPerRow, fullHeight);
  }
  for (int32_t i = 0; i < channels; ++i) {
    PXL_POLL_OR_RETURN(ctx, kUnitIoutils);
    Pixr *channel = nullptr;
    status = pxlGetImageChannel(ctx, image, i, &channel);
    // The first failing channel ends the loop, and channels already swapped stay swapped.
    if (status == 0) status = swapChannel(ctx, channel);
    if (status != 0) return status;
  }
  return PXL_OK;
}

}  // namespace

extern "C" {

int32_t pxlCopyLe16(PxlContext *ctx, const void *source, uint16_t *destination) {
  if (source == nullptr || destination == nullptr) {
    if (ctx != nullptr) return PXL_FAIL(ctx, kUnitIoutils, PXL_ERR_NULL);
    return PXL_ERR_NULL;
  }
  const auto *b = static_cast<const uint8_t *>(source);
  *destination = static_cast<uint16_t>(b[0] | b[1] << 8);
  return PXL_OK;
}

int32_t pxlCopyLe32(PxlContext *ctx, const void *source, uint32_t *destination) {
  if (source == nullptr || destination == nullptr) {
    if (ctx != nullptr) return PXL_FAIL(ctx, kUnitIoutils, PXL_ERR_NULL);
    return PXL_ERR_NULL;
  }
  const auto *b = static_cast<const uint8_t *>(source);
  *destination = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return PXL_OK;
}

// Failures return the no-memory status without reporting through ctx: a side outside 1 to
// PXL_MAX_FILE_IMAGE_SIDE, or a 32-pixel-framed block larger than PXL_MAX_FILE_IMAGE_BLOCK.
int32_t pxlCheckFileImageSize(PxlContext *ctx, int64_t width, int64_t height, int32_t depth) {
  if (width < 1 || height < 1 || width > PXL_MAX_FILE_IMAGE_SIDE ||
      height > PXL_MAX_FILE_IMAGE_SIDE)
    return PXL_ERR_NO_MEMORY;
  int32_t stride = 0;
  int64_t block = 0;
  if (pxlComputeFramedLayout(ctx, static_cast<int32_t>(width), static_cast<int32_t>(height), depth,
                             32, &stride, &block) != PXL_OK ||
      block > PXL_MAX_FILE_IMAGE_BLOCK)
    return PXL_ERR_NO_MEMORY;
  return PXL_OK;
}

// Gives 1 when the stream cannot tell its position or size. For example, at position 100 with the
// end at 150, asking for 60 bytes gives 0.
int32_t pxlStreamHolds(FILE *file, int64_t bytes) {
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return 1;
  const long end = std::ftell(file);
  // Puts the position back so that the caller's reading goes on from where it was.
  std::fseek(file, here, SEEK_SET);
  return end < 0 || end - here >= bytes;
}

int32_t pxlSwapImageBytes(PxlContext *ctx, Pixr *image) {
  return swapChannel(ctx, image);
}

// The row is counted from the image's own data, not its framed block, and must lie in 0 to height
// - 1.
int32_t pxlGetRowPointer(PxlContext *ctx, Pixr *image, int32_t row, uint8_t **address) {
  if (image == nullptr || address == nullptr) return PXL_FAIL(ctx, kUnitIoutils, PXL_ERR_NULL);
  PXL_POLL_OR_RETURN(ctx, kUnitIoutils);
  int32_t height = 0;
  pxlGetImageHeight(ctx, image, &height);
  if (row < 0 || row >= height) return PXL_FAIL(ctx, kUnitIoutils, PXL_ERR_BOUNDS);
  PXL_POLL_OR_RETURN(ctx, kUnitIoutils);
  int32_t bytesPerRow = 0;
  pxlGetImageBytesPerRow(ctx, image, &bytesPerRow);
  PXL_POLL_OR_RETURN(ctx, kUnitIoutils);
  uint8_t *origin = nullptr;
  pxlGetImageData(ctx, image, &origin);
  if (origin == nullptr) return PXL_FAIL(ctx, kUnitIoutils, PXL_ERR_NO_DATA);
  *address = origin + static_cast<int64_t>(row) * bytesPerRow;
  return PXL_OK;
}

}  // extern "C"
