// PixlabImgBuf: an image-core image over a bitmap (or a rectangle of it) in the core's word
// order, with its own core context; bilinear resize into another 8-bit one (a 1-bit source
// first read as white 255 and black 0), the byte swap between core words and bitmap bytes,
// and a TIFF dump.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image_adapter.h"
#include "pxl_context.h"
#include "pxl_depth.h"
#include "pxl_dib.h"
#include "pxl_image.h"
#include "pxl_owners_internal.h"
#include "pxl_rescale.h"
#include "pxl_transfer.h"
#include "qtz_err.h"
#include "render_poll.h"

namespace ctl {
namespace {

constexpr const char *kUnitPixlabImgBuf = "pixlab_img_buf";

// Builds a core context with every optional argument left null. Any nonzero status gives null,
// which each constructor reports as out of memory.
PxlContext *newContext() {
  PxlContext *ctx = nullptr;
  if (pxlCreateContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &ctx) != 0)
    return nullptr;
  return ctx;
}

// Destroys a core image record that lies over memory it does not own.
void releaseOver(PxlContext *ctx, Pixr **image) {
  // The two pixel pointers are cleared before the record is destroyed, since the bytes under them
  // belong to a DibImgBuf or a parent view. A null record, as after a failed header, is left
  // alone.
  if (*image == nullptr) return;
  (*image)->pixelBlock = nullptr;
  (*image)->framedData = nullptr;
  pxlDestroyImage(ctx, image);
}

// True only when kind is a nonempty prefix of word. With kind "tif", both Dump tests match and the
// path is kept; with "png" neither matches and ".tif" is appended; an empty kind never matches.
bool pixlabPrefixOf(const char *kind, const char *word) {
  const size_t n = std::strlen(kind);
  return n != 0 && std::strncmp(kind, word, n) == 0;
}

}  // namespace

// Both sizes are raised to at least 1. The core lays out the image, the bitmap is made to match
// with one spare row, and a core header is set over the bitmap's bytes, stepping rows at the
// bitmap's stride. Every failure returns before a header exists, and all but a failed Create are
// reported through renderFailed.
PixlabImgBuf::PixlabImgBuf(int32_t width, int32_t height, int32_t depth, DibImgBuf *buffer)
    : ImageAdapter(buffer), context_(newContext()) {
  if (context_ == nullptr || buffer == nullptr) {
    renderFailed(kUnitPixlabImgBuf, context_ == nullptr ? QTZ_ERR_NO_MEMORY : QTZ_ERR_NULL);
    return;
  }
  const int32_t w = std::max(width, 1), h = std::max(height, 1);
  int32_t bytesPerRow = 0;
  int64_t blockSize = 0;
  if (const int32_t s = pxlComputeImageLayout(context_, w, h, depth, 0, &bytesPerRow, &blockSize);
      s != 0 || bytesPerRow <= 0) {
    renderFailed(kUnitPixlabImgBuf, s != 0 ? s : QTZ_ERR_PARAM);
    return;
  }
  // One row more than the image: the core's kernels may touch the word after a row's end.
  const int64_t rows = blockSize / bytesPerRow + 1;
  if (rows > INT32_MAX) {
    renderFailed(kUnitPixlabImgBuf, QTZ_ERR_OUT_OF_BOUNDS);
    return;
  }
  // The width in pixels comes back from the row bytes. At 400 bytes a row that is 400 pixels at
  // depth 8 and 3200 at depth 1, so each bitmap row is as long as a core row.
  if (!buffer->Create(Extent{bytesPerRow * 8 / depth, static_cast<int32_t>(rows)}, depth, 4))
    return;
  if (const int32_t s =
          pxlCreateImageHeader(context_, w, h, depth, 100, 100, 0, buffer->GetData(), &image_);
      s != 0) {
    image_ = nullptr;
    renderFailed(kUnitPixlabImgBuf, s);
    return;
  }
  // From here the core steps rows by the bitmap's own stride, not by the bytesPerRow it computed.
  pxlSetImageBytesPerRow(context_, image_, static_cast<int32_t>(buffer->GetStride()));
}

// The view shares its parent's pixels and owns none of them. A missing or invalid parent only gets
// a context and is not reported as a failure.
PixlabImgBuf::PixlabImgBuf(Rect r, PixlabImgBuf *parent)
    : ImageAdapter(parent ? parent->buffer() : nullptr), context_(newContext()) {
  if (context_ == nullptr) {
    renderFailed(kUnitPixlabImgBuf, QTZ_ERR_NO_MEMORY);
    return;
  }
  if (parent == nullptr || !parent->valid()) return;
  const int32_t depth = parent->GetBitsPerPixel();
  const int32_t pw = parent->GetWidth(), ph = parent->GetHeight();
  // Core rows are whole 32-bit words: a view starts on a word.
  const int64_t leftBits = int64_t{r.left} * depth;
  // The rectangle must be nonempty, lie inside the parent and start on a 32-bit boundary. At depth
  // 8, left 4 (32 bits) passes and left 3 (24 bits) is refused; at depth 1, left must be a
  // multiple of 32.
  if (r.left < 0 || r.top < 0 || r.right > pw || r.bottom > ph || r.width() < 1 || r.height() < 1 ||
      leftBits % 32 != 0) {
    renderFailed(kUnitPixlabImgBuf, QTZ_ERR_OUT_OF_BOUNDS);
    return;
  }
  // The view's first byte lies top rows down and left bits across. It keeps the parent's stride,
  // so each of its rows steps over a whole parent row.
  uint8_t *data = parent->GetData() + int64_t{r.top} * parent->GetStride() + leftBits / 8;
  if (const int32_t s =
          pxlCreateImageHeader(context_, r.width(), r.height(), depth, 100, 100, 0, data, &image_);
      s != 0) {
    image_ = nullptr;
    renderFailed(kUnitPixlabImgBuf, s);
    return;
  }
  pxlSetImageBytesPerRow(context_, image_, parent->GetStride());
}

PixlabImgBuf::~PixlabImgBuf() {
  releaseOver(context_, &image_);
  if (context_ != nullptr) pxlDestroyContext(&context_);
}

int32_t PixlabImgBuf::GetWidth() const {
  return image_ ? image_->width : 0;
}

int32_t PixlabImgBuf::GetHeight() const {
  return image_ ? image_->height : 0;
}

int32_t PixlabImgBuf::GetBitsPerPixel() const {
  return image_ ? image_->depth : 0;
}

uint8_t *PixlabImgBuf::GetData() const {
  return image_ ? image_->framedData : nullptr;
}

int32_t PixlabImgBuf::GetStride() const {
  return image_ ? image_->bytesPerRow : 0;
}

int64_t PixlabImgBuf::GetDataSize() const {
  return image_ ? int64_t{image_->bytesPerRow} * image_->height : 0;
}

bool PixlabImgBuf::ResizeInto(ImageAdapter *target) {
  PixlabImgBuf *t = target ? target->asPixlab() : nullptr;
  return t != nullptr ? ResizeInto(t) : renderFailed(kUnitPixlabImgBuf, QTZ_ERR_PARAM);
}

// The target must be a valid 8-bit image; an empty target succeeds with nothing done. The source
// is copied with a frame, a 1-bit copy is widened to 8 bits over its framed area, and the result
// is rescaled to the target's size. Its framed rows are then written at the target's stride, and
// the three owned images are released on every return.
bool PixlabImgBuf::ResizeInto(PixlabImgBuf *t) {
  if (t == nullptr || !valid()) return renderFailed(kUnitPixlabImgBuf, QTZ_ERR_PARAM);
  if (t->GetWidth() == 0 || t->GetHeight() == 0) return true;
  if (t->GetBitsPerPixel() != 8 || !t->valid())
    return renderFailed(kUnitPixlabImgBuf, QTZ_ERR_PARAM);
  pxl::OwnedImage framed(context_), grey(context_), scaled(context_);
  int32_t status = pxlCreateFramedCopy(context_, image_, framed.put());
  if (status != 0) return renderFailed(kUnitPixlabImgBuf, status);
  Pixr *source = framed.get();
  if (source->depth == 1) {
    const int32_t fullWidth = source->width + 2 * source->frame;
    const int32_t fullHeight = source->height + 2 * source->frame;
    status = pxlCreateImage(context_, source->width, source->height, 8, 100, 100, 32, grey.put());
    if (status == 0)
      status = pxlConvertRows1To8(context_, source->framedData, fullWidth, fullHeight,
                                  source->bytesPerRow, grey->framedData, grey->bytesPerRow, 1);
    if (status != 0) return renderFailed(kUnitPixlabImgBuf, status);
    source = grey.get();
  } else if (source->depth != 8) {
    return renderFailed(kUnitPixlabImgBuf, QTZ_ERR_PARAM);
  }
  status = pxlRescaleImageBilinear(context_, source, t->GetWidth(), t->GetHeight(), scaled.put());
  if (status != 0) return renderFailed(kUnitPixlabImgBuf, status);
  const Pixr *s = scaled.get();
  status = pxlCopyFramedRowsOut(context_, s->framedData, s->width + 2 * s->frame,
                                s->height + 2 * s->frame, 8, s->bytesPerRow, t->GetData(),
                                t->GetStride());
  // renderFailed is reached only when the copy out fails.
  return status == 0 || renderFailed(kUnitPixlabImgBuf, status);
}

void PixlabImgBuf::SwapBytes() {
  if (valid() && GetData() != nullptr)
    pxlSwapRowBytes(context_, GetData(), GetStride(), GetHeight());
}

// Writes one strip of all rows with one sample a pixel. 1-bit images are written min-is-white with
// CCITT G4 and other depths min-is-black with LZW. Only null arguments or an invalid image return
// false.
bool PixlabImgBuf::Dump(const char *path, const char *kind) {
  if (path == nullptr || kind == nullptr || !valid()) return false;
  const std::string name = pixlabPrefixOf(kind, "tif") || pixlabPrefixOf(kind, "tiff")
                               ? std::string(path)
                               : std::string(path) + ".tif";
  TIFF *tif = TIFFOpen(name.c_str(), "w");
  if (tif == nullptr) return true;
  const int32_t w = GetWidth(), h = GetHeight(), depth = GetBitsPerPixel();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(depth));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               depth == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, depth == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(h));
  // Rows in file order: the core's words turned into bytes, leftmost pixel first.
  std::vector<uint8_t> row(static_cast<size_t>(GetStride()));
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(row.data(), GetData() + int64_t{y} * GetStride(), row.size());
    pxlSwapRowBytes(context_, row.data(), GetStride(), 1);
    if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) break;
  }
  TIFFClose(tif);
  return true;
}

}  // namespace ctl
