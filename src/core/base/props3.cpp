// Image descriptors: creation over new or caller blocks, channel sets, joins, images made
// like a template, and destruction.
//
// A single-channel create allocates the block by the layout rule (zero-filled, or with only
// the frame cleared), then builds the descriptor over it; a failure releases what the call
// made and leaves *out unchanged. Channel sets are built channel by channel; the colour map
// is attached only once every channel exists, so a failed create never consumes the
// caller's map. Maps are counted (one reference per holding descriptor) and freed with their
// last holder. A failed multi-channel header leaves every block with the caller. Joining
// takes the images over (one image joins into itself; an image listed twice is refused).
// Destruction cannot be aborted: it polls nothing, releases every channel, map and block it
// owns, and always clears the caller's pointer.
#include <algorithm>

#include "pxl_owners_internal.h"
#include "pxl_pixr_internal.h"

namespace {
constexpr const char *kUnitProps3 = "props3";

// The depths accepted at creation; the depth setter checks only the sign.
bool depthOk(int32_t depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32;
}
bool frameOk(int32_t frame) {
  return frame == 0 || frame == 32;
}
bool codeOk(int32_t code) {
  // Colour codes 1 to 6; a bare header starts with 5 until a map is attached.
  return code >= 1 && code <= 6;
}

void attachMap(Pixr *image, int32_t colorCode, PxlColorMap *map) {
  // Each call adds one map reference, paired with the release in destroyRecord for the same
  // single-channel descriptor.
  image->colorCode = colorCode;
  image->colorMap = map;
  pxl::retainColorMap(map);
}

void destroyRecord(PxlContext *ctx, Pixr *image) {
  // A set holds no pixels or map of its own: it destroys each channel, with the count clamped so
  // the loop stays inside the channels array, and nulls the slots.
  if (image->channelCount > 1) {
    const int32_t count = std::min<int32_t>(image->channelCount, PXL_MAX_CHANNELS);
    for (int32_t i = 0; i < count; ++i) {
      if (image->channels[i] != nullptr) destroyRecord(ctx, image->channels[i]);
      image->channels[i] = nullptr;
    }
  } else {
    // A ring of one, or no ring, makes this record the sole holder of the pixel block, which it
    // frees; otherwise the record unlinks itself and leaves the block to the other members.
    if (image->ringNext == nullptr || image->ringNext == image) {
      pxl::freePixels(ctx, image->pixelBlock);
    } else {
      image->ringPrev->ringNext = image->ringNext;
      image->ringNext->ringPrev = image->ringPrev;
    }
    // Single-channel descriptors hold the map references, so each release here matches one
    // attachMap.
    pxl::releaseColorMap(ctx, image->colorMap);
  }
  pxl::freeRecord(ctx, image);
}
// An image record with its channels and pixels (destroyRecord).
using OwnedTree = pxl::Owner<Pixr, destroyRecord>;

// The channel records of a set being built, PXL_MAX_CHANNELS slots (their pixel blocks stay
// with the caller).
void freeChannelRecords(PxlContext *ctx, Pixr **channels) {
  // Frees the records in every slot, never their pixel blocks; slots not yet built hold null from
  // the caller's zero-initialised array.
  for (int32_t i = 0; i < PXL_MAX_CHANNELS; ++i) pxl::freeRecord(ctx, channels[i]);
}
using OwnedChannelRecords = pxl::Owner<Pixr *, freeChannelRecords>;

int32_t createSingle(PxlContext *ctx, int32_t width, int32_t height, int32_t depth,
                     int32_t xResolution, int32_t yResolution, int32_t frame, bool clear,
                     Pixr **out) {
  if (!frameOk(frame) || !depthOk(depth)) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_PARAM);
  // Until the header exists, this owner frees the block on any failure.
  pxl::OwnedPixels<void> block(ctx);
  PXL_STEP(ctx, kUnitProps3,
           pxlAllocImageBlock(ctx, width, height, depth, frame,
                              clear ? PXL_BLOCK_ZEROED : PXL_BLOCK_ALLOCATE, block.put()));
  // The header's owner destroys it with destroyRecord if a later step fails.
  OwnedTree image(ctx);
  PXL_STEP(ctx, kUnitProps3,
           pxlCreateImageHeader(ctx, width, height, depth, xResolution, yResolution, frame,
                                block.get(), image.put()));
  // The block leaves its first owner once the header holds it: destroying the header now frees it,
  // and keeping both owners would free it twice.
  block.release();  // the image's now
  // A zero-filled block needs nothing more and an unframed one has no border; otherwise only the
  // border is cleared, over the full size: 100 by 50 with frame 32 clears around a 164 by 114
  // area.
  if (!clear && frame == 32)
    PXL_STEP(ctx, kUnitProps3,
             pxlClearFrameRaw(ctx, image->framedData, width + 64, height + 64, image->bytesPerRow,
                              depth));
  *out = image.release();
  return PXL_OK;
}

int32_t createChannels(PxlContext *ctx, int32_t width, int32_t height, int32_t depth,
                       int32_t xResolution, int32_t yResolution, int32_t frame, int32_t count,
                       int32_t colorCode, PxlColorMap *colorMap, bool clear, Pixr **out) {
  if (out == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NULL);
  // The same checks as createSingle run first, so a set record is never allocated for arguments
  // that must fail.
  if (!frameOk(frame) || !depthOk(depth) || count < 1 || count > PXL_MAX_CHANNELS ||
      !codeOk(colorCode))
    return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_PARAM);
  if (count == 1) {
    Pixr *image = nullptr;
    PXL_STEP(
        ctx, kUnitProps3,
        createSingle(ctx, width, height, depth, xResolution, yResolution, frame, clear, &image));
    // The map is attached only after the image exists, so a failed create takes no reference.
    attachMap(image, colorCode, colorMap);
    *out = image;
    return PXL_OK;
  }
  OwnedTree set(ctx, pxl::newRecord<Pixr>(ctx));
  if (!set) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NO_MEMORY);
  // channelCount is set before the loop so that, on a failure, destroyRecord walks the slots and
  // destroys the channels built so far.
  set->channelCount = static_cast<uint16_t>(count);
  for (int32_t i = 0; i < count; ++i)
    PXL_STEP(ctx, kUnitProps3,
             createSingle(ctx, width, height, depth, xResolution, yResolution, frame, clear,
                          &set->channels[i]));
  // Maps are attached in a second pass, once all channels exist, so a failure in the first loop
  // leaves the caller's map untouched.
  for (int32_t i = 0; i < count; ++i) attachMap(set->channels[i], colorCode, colorMap);
  *out = set.release();
  return PXL_OK;
}

}  // namespace

namespace pxl {

void releaseColorMap(PxlContext *ctx, PxlColorMap *map) {
  // A null map is ignored; each call drops one reference, and the entries and then the map are
  // freed when the count reaches 0.
  if (map == nullptr || --map->references > 0) return;
  freeRecord(ctx, map->entries);
  freeRecord(ctx, map);
}

}  // namespace pxl

extern "C" {

int32_t pxlCreateImage(PxlContext *ctx, int32_t width, int32_t height, int32_t depth,
                       int32_t xResolution, int32_t yResolution, int32_t frame, Pixr **out) {
  if (out == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NULL);
  PXL_STEP(ctx, kUnitProps3,
           createSingle(ctx, width, height, depth, xResolution, yResolution, frame, true, out));
  return PXL_OK;
}

int32_t pxlCreateImageNoClear(PxlContext *ctx, int32_t width, int32_t height, int32_t depth,
                              int32_t xResolution, int32_t yResolution, int32_t frame, Pixr **out) {
  if (out == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NULL);
  // The content is left as allocated; only a frame, if there is one, is cleared.
  PXL_STEP(ctx, kUnitProps3,
           createSingle(ctx, width, height, depth, xResolution, yResolution, frame, false, out));
  return PXL_OK;
}

int32_t pxlCreateImageHeader(PxlContext *ctx, int32_t width, int32_t height, int32_t depth,
                             int32_t xResolution, int32_t yResolution, int32_t frame,
                             void *pixelBlock, Pixr **out) {
  // The block is the caller's until the header is built; afterwards destroyRecord frees it while
  // this record is the sole member of its ring.
  if (out == nullptr || pixelBlock == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NULL);
  if (!frameOk(frame) || !depthOk(depth)) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_PARAM);
  int32_t bytesPerRow = 0;
  int64_t blockSize = 0, offset = 0;
  PXL_STEP(ctx, kUnitProps3,
           pxlComputeImageLayout(ctx, width, height, depth, frame, &bytesPerRow, &blockSize));
  // Only the stride is kept from the layout; the content offset within the caller's block comes
  // from its address, stride, depth and frame.
  PXL_STEP(ctx, kUnitProps3,
           pxlComputeContentOffset(ctx, pixelBlock, bytesPerRow, depth, frame, &offset));
  // A non-null *out is reused as the record to fill; otherwise a new one is made.
  Pixr *image = *out != nullptr ? *out : pxl::newRecord<Pixr>(ctx);
  if (image == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NO_MEMORY);
  *image = Pixr{};
  // The record was reset above, so every field not set here, channels and map included, starts
  // empty; a reused record's old map pointer is dropped without a release.
  image->channelCount = 1;
  image->width = width;
  image->height = height;
  image->depth = depth;
  image->bytesPerRow = bytesPerRow;
  image->frame = frame;
  image->xResolution = xResolution;
  image->yResolution = yResolution;
  // Colour code 5 stands until attachMap sets the caller's code.
  image->colorCode = 5;
  image->pixelBlock = pixelBlock;
  // The inverse of pxlGetImageData, so the content lands at block + offset: with frame 32, stride
  // 200 and depth 8, framedData sits 6432 bytes before it.
  image->framedData = static_cast<uint8_t *>(pixelBlock) + offset -
                      static_cast<int64_t>(frame) * bytesPerRow - frame * depth / 8;
  // A ring of one marks this record as sole holder of the block, so destroyRecord frees the block
  // with it.
  image->ringPrev = image->ringNext = image;
  *out = image;
  return PXL_OK;
}

int32_t pxlCreateMultiChannelImage(PxlContext *ctx, int32_t width, int32_t height, int32_t depth,
                                   int32_t xResolution, int32_t yResolution, int32_t frame,
                                   int32_t channelCount, int32_t colorCode, PxlColorMap *colorMap,
                                   Pixr **out) {
  PXL_STEP(ctx, kUnitProps3,
           createChannels(ctx, width, height, depth, xResolution, yResolution, frame, channelCount,
                          colorCode, colorMap, true, out));
  return PXL_OK;
}

int32_t pxlCreateMultiChannelImageNoClear(PxlContext *ctx, int32_t width, int32_t height,
                                          int32_t depth, int32_t xResolution, int32_t yResolution,
                                          int32_t frame, int32_t channelCount, int32_t colorCode,
                                          PxlColorMap *colorMap, Pixr **out) {
  PXL_STEP(ctx, kUnitProps3,
           createChannels(ctx, width, height, depth, xResolution, yResolution, frame, channelCount,
                          colorCode, colorMap, false, out));
  return PXL_OK;
}

int32_t pxlCreateMultiChannelHeader(PxlContext *ctx, int32_t width, int32_t height, int32_t depth,
                                    int32_t xResolution, int32_t yResolution, int32_t frame,
                                    int32_t channelCount, int32_t colorCode, PxlColorMap *colorMap,
                                    void **pixelBlocks, Pixr **out) {
  if (out == nullptr || pixelBlocks == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NULL);
  if (!frameOk(frame) || !depthOk(depth) || channelCount < 1 || channelCount > PXL_MAX_CHANNELS ||
      !codeOk(colorCode))
    return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_PARAM);
  // One channel gives a single header with the map attached and no set record.
  if (channelCount == 1) {
    PXL_STEP(ctx, kUnitProps3,
             pxlCreateImageHeader(ctx, width, height, depth, xResolution, yResolution, frame,
                                  pixelBlocks[0], out));
    attachMap(*out, colorCode, colorMap);
    return PXL_OK;
  }
  // The channels are built first; on a failure their records are released but the blocks
  // stay with the caller, who still owns every one of them.
  Pixr *channels[PXL_MAX_CHANNELS] = {};
  OwnedChannelRecords built(ctx, channels);
  for (int32_t i = 0; i < channelCount; ++i)
    PXL_STEP(ctx, kUnitProps3,
             pxlCreateImageHeader(ctx, width, height, depth, xResolution, yResolution, frame,
                                  pixelBlocks[i], &channels[i]));
  // The set record may be the caller's; if a new one cannot be made, the built channel records are
  // still owned and freed.
  Pixr *set = *out != nullptr ? *out : pxl::newRecord<Pixr>(ctx);
  if (set == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NO_MEMORY);
  // From here nothing can fail, so ownership of the channel records passes to the set.
  built.release();
  *set = Pixr{};
  set->channelCount = static_cast<uint16_t>(channelCount);
  for (int32_t i = 0; i < channelCount; ++i) {
    // Each channel takes one map reference, so the set holds channelCount of them.
    attachMap(channels[i], colorCode, colorMap);
    set->channels[i] = channels[i];
  }
  *out = set;
  return PXL_OK;
}

int32_t pxlJoinChannels(PxlContext *ctx, Pixr **channels, int32_t count, int32_t colorCode,
                        Pixr **out) {
  if (out == nullptr || channels == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NULL);
  // The result is channels[0] or a new record, so *out must come in null and no existing image is
  // written over.
  if (*out != nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NOT_NULL);
  if (count < 1 || count > PXL_MAX_CHANNELS || !codeOk(colorCode))
    return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_PARAM);
  // Every entry is checked before any is changed, so a refusal leaves all the images untouched.
  for (int32_t i = 0; i < count; ++i) {
    if (channels[i] == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NULL);
    if (channels[i]->channelCount != 1) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_PARAM);
    for (int32_t j = 0; j < i; ++j)  // a set owns each channel once
      if (channels[j] == channels[i]) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_PARAM);
  }
  // One image joins into itself: a set of one channel would read as a single-channel image.
  Pixr *set = count == 1 ? channels[0] : pxl::newRecord<Pixr>(ctx);
  if (set == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NO_MEMORY);
  // Every channel takes the colour code and channel 0's resolution; their maps are left as they
  // were. With one channel only the image itself changes.
  for (int32_t i = 0; i < count; ++i) {
    channels[i]->colorCode = colorCode;
    channels[i]->xResolution = channels[0]->xResolution;
    channels[i]->yResolution = channels[0]->yResolution;
    // The set takes the records over; the caller's array still points at them.
    if (count > 1) set->channels[i] = channels[i];
  }
  if (count > 1) set->channelCount = static_cast<uint16_t>(count);
  *out = set;
  return PXL_OK;
}

int32_t pxlCreateImageLike(PxlContext *ctx, Pixr *templ, Pixr **out) {
  if (out == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NULL);
  if (*out != nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NOT_NULL);
  PXL_STEP(ctx, kUnitProps3,
           pxlValidateImage(ctx, templ, PXL_ACCEPT_ORDER_ANY, PXL_ACCEPT_DEPTH_ANY,
                            PXL_ACCEPT_CHANNELS_ANY, PXL_ACCEPT_FRAME_ANY));
  // The getters read a set's properties from its main channel, so the new image copies the main
  // channel's geometry, code and map, with the template's channel count.
  int32_t width = 0, height = 0, depth = 0, xRes = 0, yRes = 0, frame = 0, count = 0, code = 0;
  PxlColorMap *map = nullptr;
  PXL_STEP(ctx, kUnitProps3, pxlGetImageWidth(ctx, templ, &width));
  PXL_STEP(ctx, kUnitProps3, pxlGetImageHeight(ctx, templ, &height));
  PXL_STEP(ctx, kUnitProps3, pxlGetImageDepth(ctx, templ, &depth));
  PXL_STEP(ctx, kUnitProps3, pxlGetImageResolution(ctx, templ, &xRes, &yRes));
  PXL_STEP(ctx, kUnitProps3, pxlGetImageFrame(ctx, templ, &frame));
  PXL_STEP(ctx, kUnitProps3, pxlGetImageChannelCount(ctx, templ, &count));
  PXL_STEP(ctx, kUnitProps3, pxlGetImageColorCode(ctx, templ, &code));
  // The map is shared: the new image's channels each take a reference and the template keeps its
  // own.
  PXL_STEP(ctx, kUnitProps3, pxlGetImageColormap(ctx, templ, &map));
  PXL_STEP(ctx, kUnitProps3,
           pxlCreateMultiChannelImageNoClear(ctx, width, height, depth, xRes, yRes, frame, count,
                                             code, map, out));
  return PXL_OK;
}

int32_t pxlDestroyImage(PxlContext *ctx, Pixr **image) {
  if (image == nullptr) return PXL_FAIL(ctx, kUnitProps3, PXL_ERR_NULL);
  // A null image counts as already destroyed, so the call succeeds without polling or reporting.
  if (*image == nullptr) return PXL_OK;
  // *image is cleared after the record is gone, so the caller's pointer never dangles.
  destroyRecord(ctx, *image);
  *image = nullptr;
  return PXL_OK;
}

}  // extern "C"
