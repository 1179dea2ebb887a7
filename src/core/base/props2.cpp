// Property accessors of image descriptors.
//
// Getters validate the image (any valid image), follow a channel set to its main channel
// and store one value; on failure the out-value is left unchanged. Setters validate, check
// the value (2 when out of range) and apply it to the image or to every channel of a set in
// order (channels before a failing one stay changed). The colour-map setter refuses an image
// that already has a map (1006) and counts one reference per descriptor it attaches to; the
// two pointer setters accept single-channel images only. Derived values (content address,
// computed stride, full sizes, framed size) are computed in 64 bits.
#include <climits>

#include "pxl_pixr_internal.h"

namespace {
constexpr const char *kUnitProps2 = "props2";

// Accepts any order, depth, channel count and frame, so getters and setters refuse only a
// descriptor that fails validation altogether.
int32_t validateAny(PxlContext *ctx, Pixr *image) {
  return pxlValidateImage(ctx, image, PXL_ACCEPT_ORDER_ANY, PXL_ACCEPT_DEPTH_ANY,
                          PXL_ACCEPT_CHANNELS_ANY, PXL_ACCEPT_FRAME_ANY);
}

// The descriptor that holds an image's properties: the image itself or its main channel.
int32_t mainForGet(PxlContext *ctx, Pixr *image, const void *out, Pixr **main) {
  // Validation runs before the null test on out, so a bad image answers with its own status even
  // when out is also null.
  PXL_STEP(ctx, kUnitProps2, validateAny(ctx, image));
  // out is only tested, never written here; pxlGetImageResolution passes null for it when either
  // of its two pointers is null, so this one test covers both.
  if (out == nullptr) return PXL_FAIL(ctx, kUnitProps2, PXL_ERR_NULL);
  PXL_STEP(ctx, kUnitProps2, pxlGetImageMainChannel(ctx, image, main));
  return PXL_OK;
}

// Runs a getter: read(main) stores the value and answers a status.
template <typename Read>
int32_t get(PxlContext *ctx, Pixr *image, const void *out, Read read) {
  // read runs only after mainForGet succeeds, so on any failure the caller's out-value keeps what
  // it held; get adds no report of its own to that status.
  Pixr *main = nullptr;
  const int32_t status = mainForGet(ctx, image, out, &main);
  return status != 0 ? status : read(main);
}

// Runs a setter: apply(single-channel image) changes it and answers a status.
template <typename Apply>
int32_t setAll(PxlContext *ctx, Pixr *image, bool valueOk, Apply apply) {
  PXL_STEP(ctx, kUnitProps2, validateAny(ctx, image));
  // The value is checked once, before any descriptor changes, and an out-of-range value gives 2
  // with nothing applied.
  if (!valueOk) return PXL_FAIL(ctx, kUnitProps2, PXL_ERR_PARAM);
  if (image->channelCount == 1) {
    // apply reports nothing itself, so its status (such as the colour-map refusal) is reported
    // here; success answers 0.
    const int32_t status = apply(image);
    return status != 0 ? PXL_FAIL(ctx, kUnitProps2, status) : 0;
  }
  // For a set, each channel goes back through setAll with the value already accepted and so
  // reaches the single-channel branch above.
  for (int32_t i = 0; i < image->channelCount; ++i) {
    Pixr *channel = nullptr;
    PXL_STEP(ctx, kUnitProps2, pxlGetImageChannel(ctx, image, i, &channel));
    PXL_STEP(ctx, kUnitProps2, setAll(ctx, channel, true, apply));
  }
  return PXL_OK;
}

// Only single-channel images pass; the field's previous pointer is overwritten as it stands, and
// nothing is released or retained.
int32_t setPointer(PxlContext *ctx, Pixr *image, void (*store)(Pixr *, void *), void *value) {
  PXL_STEP(ctx, kUnitProps2,
           pxlValidateImage(ctx, image, PXL_ACCEPT_ORDER_ANY, PXL_ACCEPT_DEPTH_ANY,
                            PXL_ACCEPT_CHANNELS_1, PXL_ACCEPT_FRAME_ANY));
  store(image, value);
  return PXL_OK;
}

// Narrows a 64-bit sum without reporting; on refusal *out keeps its value. Width INT32_MAX with
// frame 32 gives 2147483711, which is refused with 2.
int32_t fitI32(int64_t value, int32_t *out) {
  if (value < INT32_MIN || value > INT32_MAX) return PXL_ERR_PARAM;
  *out = static_cast<int32_t>(value);
  return PXL_OK;
}

}  // namespace

extern "C" {

int32_t pxlGetImageWidth(PxlContext *ctx, Pixr *image, int32_t *out) {
  // Each simple getter reads one field of the main descriptor; the comma expression stores it and
  // answers PXL_OK.
  return get(ctx, image, out, [&](Pixr *m) { return *out = m->width, PXL_OK; });
}
int32_t pxlGetImageHeight(PxlContext *ctx, Pixr *image, int32_t *out) {
  return get(ctx, image, out, [&](Pixr *m) { return *out = m->height, PXL_OK; });
}
int32_t pxlGetImageDepth(PxlContext *ctx, Pixr *image, int32_t *out) {
  return get(ctx, image, out, [&](Pixr *m) { return *out = m->depth, PXL_OK; });
}
int32_t pxlGetImageFrame(PxlContext *ctx, Pixr *image, int32_t *out) {
  return get(ctx, image, out, [&](Pixr *m) { return *out = m->frame, PXL_OK; });
}
int32_t pxlGetImageBytesPerRow(PxlContext *ctx, Pixr *image, int32_t *out) {
  return get(ctx, image, out, [&](Pixr *m) { return *out = m->bytesPerRow, PXL_OK; });
}
int32_t pxlGetImageColorCode(PxlContext *ctx, Pixr *image, int32_t *out) {
  return get(ctx, image, out, [&](Pixr *m) { return *out = m->colorCode, PXL_OK; });
}
int32_t pxlGetImageColormap(PxlContext *ctx, Pixr *image, PxlColorMap **out) {
  return get(ctx, image, out, [&](Pixr *m) { return *out = m->colorMap, PXL_OK; });
}
int32_t pxlGetImageFramedData(PxlContext *ctx, Pixr *image, uint8_t **out) {
  return get(ctx, image, out, [&](Pixr *m) { return *out = m->framedData, PXL_OK; });
}
int32_t pxlGetImagePixelBlock(PxlContext *ctx, Pixr *image, void **out) {
  return get(ctx, image, out, [&](Pixr *m) { return *out = m->pixelBlock, PXL_OK; });
}

int32_t pxlGetImageResolution(PxlContext *ctx, Pixr *image, int32_t *xResolution,
                              int32_t *yResolution) {
  const void *out = xResolution != nullptr && yResolution != nullptr ? xResolution : nullptr;
  return get(ctx, image, out, [&](Pixr *m) {
    *xResolution = m->xResolution;
    *yResolution = m->yResolution;
    return PXL_OK;
  });
}

int32_t pxlGetImageData(PxlContext *ctx, Pixr *image, uint8_t **out) {
  // The content starts frame rows and frame pixels past the framed block, in 64 bits: frame 32,
  // 200 bytes per row and depth 8 give 32 * 200 + 32 * 8 / 8 = 6432 bytes; at depth 1 the pixel
  // part is 4 bytes.
  return get(ctx, image, out, [&](Pixr *m) {
    *out = m->framedData + static_cast<int64_t>(m->frame) * m->bytesPerRow +
           static_cast<int64_t>(m->frame) * m->depth / 8;
    return PXL_OK;
  });
}

int32_t pxlComputeImageBytesPerRow(PxlContext *ctx, Pixr *image, int32_t *out) {
  // The stride comes from the layout rule for width, depth and frame, not from the stored
  // bytesPerRow, which pxlSetImageBytesPerRow may set to any value; the block size is dropped.
  return get(ctx, image, out, [&](Pixr *m) -> int32_t {
    int32_t stride = 0;
    int64_t size = 0;
    PXL_STEP(ctx, kUnitProps2,
             pxlComputeImageLayout(ctx, m->width, m->height, m->depth, m->frame, &stride, &size));
    *out = stride;
    return PXL_OK;
  });
}

int32_t pxlGetImageFullWidth(PxlContext *ctx, Pixr *image, int32_t *out) {
  return get(ctx, image, out, [&](Pixr *m) {
    // The frame lies on both sides: width 100 with frame 32 gives 164. fitI32 reports nothing, so
    // its refusal is reported here.
    const int32_t status = fitI32(static_cast<int64_t>(m->width) + 2 * int64_t{m->frame}, out);
    return status != 0 ? PXL_FAIL(ctx, kUnitProps2, status) : 0;
  });
}

int32_t pxlGetImageFullHeight(PxlContext *ctx, Pixr *image, int32_t *out) {
  return get(ctx, image, out, [&](Pixr *m) {
    const int32_t status = fitI32(static_cast<int64_t>(m->height) + 2 * int64_t{m->frame}, out);
    return status != 0 ? PXL_FAIL(ctx, kUnitProps2, status) : 0;
  });
}

int32_t pxlComputeImageFramedSize(PxlContext *ctx, Pixr *image, int64_t *out) {
  // The computed stride, not the stored one, times the full height, so frame 32 adds 64 rows; both
  // inner calls validate m again.
  return get(ctx, image, out, [&](Pixr *m) -> int32_t {
    int32_t stride = 0, fullHeight = 0;
    PXL_STEP(ctx, kUnitProps2, pxlComputeImageBytesPerRow(ctx, m, &stride));
    PXL_STEP(ctx, kUnitProps2, pxlGetImageFullHeight(ctx, m, &fullHeight));
    *out = static_cast<int64_t>(stride) * fullHeight;
    return PXL_OK;
  });
}

int32_t pxlSetImageWidth(PxlContext *ctx, Pixr *image, int32_t width) {
  // Setter checks test only the sign: width and height may be 0, depth must be positive and frame
  // must not be negative.
  return setAll(ctx, image, width >= 0, [&](Pixr *p) { return p->width = width, PXL_OK; });
}
int32_t pxlSetImageHeight(PxlContext *ctx, Pixr *image, int32_t height) {
  return setAll(ctx, image, height >= 0, [&](Pixr *p) { return p->height = height, PXL_OK; });
}
int32_t pxlSetImageDepth(PxlContext *ctx, Pixr *image, int32_t depth) {
  return setAll(ctx, image, depth > 0, [&](Pixr *p) { return p->depth = depth, PXL_OK; });
}
int32_t pxlSetImageFrame(PxlContext *ctx, Pixr *image, int32_t frame) {
  return setAll(ctx, image, frame >= 0, [&](Pixr *p) { return p->frame = frame, PXL_OK; });
}
int32_t pxlSetImageBytesPerRow(PxlContext *ctx, Pixr *image, int32_t bytesPerRow) {
  return setAll(ctx, image, true, [&](Pixr *p) { return p->bytesPerRow = bytesPerRow, PXL_OK; });
}
int32_t pxlSetImageResolution(PxlContext *ctx, Pixr *image, int32_t xResolution,
                              int32_t yResolution) {
  return setAll(ctx, image, true, [&](Pixr *p) {
    p->xResolution = xResolution;
    p->yResolution = yResolution;
    return PXL_OK;
  });
}

int32_t pxlSetImageColormap(PxlContext *ctx, Pixr *image, PxlColorMap *colorMap) {
  // Every channel of a set takes its own reference, so a three-channel set adds three; if a later
  // channel already has a map, the earlier ones keep the new map and their references.
  return setAll(ctx, image, true, [&](Pixr *p) -> int32_t {
    if (p->colorMap != nullptr) return PXL_ERR_BAD_COLORMAP;
    p->colorMap = colorMap;
    pxl::retainColorMap(colorMap);
    return PXL_OK;
  });
}

// Only framedData changes; pxlGetImageData keeps deriving the content address from it with the
// stored frame, stride and depth.
int32_t pxlSetImageFramedData(PxlContext *ctx, Pixr *image, uint8_t *framedData) {
  return setPointer(
      ctx, image, [](Pixr *p, void *v) { p->framedData = static_cast<uint8_t *>(v); }, framedData);
}

int32_t pxlSetImagePixelBlock(PxlContext *ctx, Pixr *image, void *pixelBlock) {
  // Only pixelBlock changes; framedData still points where it did, and destroyRecord frees
  // whichever block this field holds when the image is the last of its ring.
  return setPointer(
      ctx, image, [](Pixr *p, void *v) { p->pixelBlock = v; }, pixelBlock);
}

}  // extern "C"
