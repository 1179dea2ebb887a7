// ImpImgBuf: an image-primitives header over a bitmap (or a rectangle of it) and the
// operations carried out by the primitives: zoom, resize, copy through a 1-bit mask, PLUS
// composite with an 8-bit alpha, a PNM dump, and conversion to 1-bit ink (Floyd-Steinberg
// dithering of the grey, with grey 254 and 255 always white). An operation the primitives
// refuse (their error status) answers false, never a drawing left half done as a success.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "image_adapter.h"
#include "imp_image.h"
#include "imp_ops.h"
#include "qtz_err.h"
#include "qtz_owners_internal.h"
#include "render_poll.h"

namespace ctl {

using imp::impAlphaComposite;
using imp::impColorToGray;
using imp::impCopy;
using imp::impCreateImageHeader;
using imp::impOr;
using imp::impReduceBits;
using imp::impResize;
using imp::impThreshold;
using imp::impZoom;
using imp::ownBitwiseNot;
using imp::ownGetErrorStatus;
using imp::ownReleaseImage;
namespace {

// Unit name given to renderFailed for refusals made in this file.
constexpr const char *kUnitImpImgBuf = "imp_img_buf";

// A header of the primitives over memory it does not own, released header-only.
ImpImageHeader *headerOver(int32_t bpp, int32_t width, int32_t height, uint8_t *data,
                           int32_t stride) {
  // The header is made without pixels and then pointed at the caller's memory with the caller's
  // stride. A 24-bit image is three 8-bit channels in blue, green, red order; any other depth is
  // one channel of 8 or 1 bit.
  ImpImageHeader *h =
      bpp == 24 ? impCreateImageHeader(3, 0, IMP_DEPTH_8U, "RGB", "BGR", IMP_DATA_ORDER_PIXEL, 0, 8,
                                       width, height, nullptr, nullptr, nullptr, nullptr)
                : impCreateImageHeader(1, 0, bpp == 8 ? IMP_DEPTH_8U : IMP_DEPTH_1U, "Gray", "Gray",
                                       IMP_DATA_ORDER_PIXEL, 0, 8, width, height, nullptr, nullptr,
                                       nullptr, nullptr);
  if (h == nullptr) return nullptr;
  h->imageData = h->dataOrigin = data;
  h->widthStep = stride;
  // dataSize is stride * height, held to the int32_t range.
  h->dataSize = static_cast<int32_t>(std::min<int64_t>(int64_t{stride} * height, INT32_MAX));
  return h;
}

// The outcome of the primitive just called on this thread: true when it succeeded; a refused
// call leaves a negative status (its destination untouched), recorded as the render's failure.
bool primitiveOk() {
  const int32_t status = ownGetErrorStatus();
  // renderFailed runs only for a negative status, and its result becomes this function's answer.
  return status >= 0 || renderFailed(kUnitImpImgBuf, status);
}

void releaseHeaderOnly(ImpImageHeader *h) {
  if (h == nullptr) return;
  // The pixel pointers are cleared before release, so the released header no longer refers to
  // memory the DibImgBuf owns.
  h->imageData = h->dataOrigin = nullptr;
  h->widthStep = 0;
  h->dataSize = 0;
  ownReleaseImage(h, IMP_RELEASE_HEADER);
}

// A header over pixels it does not own (headerOver), released without them.
using HeaderOnly = qtz::Owner<ImpImageHeader, releaseHeaderOnly>;

// Whether kind is a non-empty prefix of word.
bool prefixOf(const char *kind, const char *word) {
  // Example: "pn" and "pnm" are prefixes of "pnm". "pnmx" is not, because the comparison reaches
  // the word's terminating zero. An empty kind is refused.
  const size_t n = std::strlen(kind);
  return n != 0 && std::strncmp(kind, word, n) == 0;
}

Extent regionSize(const ImpImageHeader *h) {
  // The size of the region of interest when one is set, else the size of the whole image.
  return h->roi != nullptr ? Extent{h->roi->width, h->roi->height} : Extent{h->width, h->height};
}

}  // namespace

ImpImgBuf::ImpImgBuf(int32_t width, int32_t height, int32_t bpp, DibImgBuf *buffer)
    : ImageAdapter(buffer) {
  // Sides below 1 become 1, and any depth other than 24 and 8 becomes 1 bit, so bpp 32 gives a
  // 1-bit image.
  const int32_t w = std::max(width, 1), h = std::max(height, 1);
  const int32_t depth = bpp == 24 || bpp == 8 ? bpp : 1;
  // Create with alignment 8 may widen the buffer (a 1-bit width of 10 becomes 33), but the header
  // keeps width w over the buffer's stride. A refused Create leaves header_ null, so valid() is
  // false and the reason has already been reported.
  if (buffer == nullptr || !buffer->Create(Extent{w, h}, depth, 8)) return;
  header_ = headerOver(depth, w, h, buffer->GetData(), static_cast<int32_t>(buffer->GetStride()));
  if (header_ == nullptr) {
    renderFailed(kUnitImpImgBuf, QTZ_ERR_NO_MEMORY);
    return;
  }
  // An adapter made this way covers the whole block, so its data size is the buffer's length
  // rather than stride * height.
  header_->dataSize = static_cast<int32_t>(buffer->length());
}

ImpImgBuf::ImpImgBuf(Rect r, ImpImgBuf *parent)
    : ImageAdapter(parent ? parent->buffer() : nullptr) {
  if (parent == nullptr || !parent->valid()) return;
  const int32_t bpp = parent->GetBitsPerPixel();
  const int32_t pw = parent->GetWidth(), ph = parent->GetHeight();
  // The rectangle is held inside the parent; an empty side counts as 1.
  const int32_t left = std::clamp(r.left, 0, pw - 1), top = std::clamp(r.top, 0, ph - 1);
  const int32_t width = std::clamp(r.right - r.left, 1, pw - left);
  const int32_t height = std::clamp(r.bottom - r.top, 1, ph - top);
  // A 1-bit view starts at the byte that holds its left pixel.
  const int64_t offset = int64_t{top} * parent->GetStride() + (bpp == 24  ? 3 * int64_t{left}
                                                               : bpp == 8 ? left
                                                                          : left / 8);
  header_ = headerOver(bpp, width, height, parent->GetData() + offset, parent->GetStride());
  if (header_ == nullptr) renderFailed(kUnitImpImgBuf, QTZ_ERR_NO_MEMORY);
}

ImpImgBuf::~ImpImgBuf() {
  releaseHeaderOnly(header_);
}

int32_t ImpImgBuf::GetWidth() const {
  return header_ ? header_->width : 0;
}

int32_t ImpImgBuf::GetHeight() const {
  return header_ ? header_->height : 0;
}

// The depth is read back from the header's channel count and channel depth. A null header, or any
// other combination, gives 0.
int32_t ImpImgBuf::GetBitsPerPixel() const {
  if (header_ == nullptr) return 0;
  if (header_->nChannels == 3 && header_->depth == IMP_DEPTH_8U) return 24;
  if (header_->nChannels == 1 && header_->depth == IMP_DEPTH_1U) return 1;
  if (header_->nChannels == 1 && header_->depth == IMP_DEPTH_8U) return 8;
  return 0;
}

uint8_t *ImpImgBuf::GetData() const {
  return header_ ? header_->imageData : nullptr;
}

int32_t ImpImgBuf::GetStride() const {
  return header_ ? header_->widthStep : 0;
}

int64_t ImpImgBuf::GetDataSize() const {
  return header_ ? header_->dataSize : 0;
}

bool ImpImgBuf::ZoomInto(Extent factors, ImageAdapter *target) {
  // The base-typed forms find the concrete kind through asImp or asPixlab. Any other kind, or a
  // null partner, is reported and answers false without touching anything.
  ImpImgBuf *t = target ? target->asImp() : nullptr;
  return t != nullptr ? ZoomInto(factors, t) : renderFailed(kUnitImpImgBuf, QTZ_ERR_PARAM);
}

bool ImpImgBuf::ResizeInto(ImageAdapter *target) {
  ImpImgBuf *t = target ? target->asImp() : nullptr;
  return t != nullptr ? ResizeInto(t) : renderFailed(kUnitImpImgBuf, QTZ_ERR_PARAM);
}

bool ImpImgBuf::CopyMasked(ImageAdapter *mask, ImageAdapter *source) {
  PixlabImgBuf *m = mask ? mask->asPixlab() : nullptr;
  ImpImgBuf *s = source ? source->asImp() : nullptr;
  return m != nullptr && s != nullptr ? CopyMasked(m, s)
                                      : renderFailed(kUnitImpImgBuf, QTZ_ERR_PARAM);
}

bool ImpImgBuf::BlendMasked(ImageAdapter *alpha, ImageAdapter *source) {
  PixlabImgBuf *a = alpha ? alpha->asPixlab() : nullptr;
  ImpImgBuf *s = source ? source->asImp() : nullptr;
  return a != nullptr && s != nullptr ? BlendMasked(a, s)
                                      : renderFailed(kUnitImpImgBuf, QTZ_ERR_PARAM);
}

bool ImpImgBuf::ZoomInto(Extent factors, ImpImgBuf *t) {
  if (t == nullptr || !valid() || !t->valid()) return renderFailed(kUnitImpImgBuf, QTZ_ERR_PARAM);
  // Each factor is passed to the primitive as the ratio factor / 1 on its axis, with
  // nearest-neighbour interpolation.
  impZoom(header_, t->header_, factors.width, 1, factors.height, 1, IMP_INTER_NN);
  return primitiveOk();
}

bool ImpImgBuf::ResizeInto(ImpImgBuf *t) {
  if (t == nullptr || !valid() || !t->valid()) return renderFailed(kUnitImpImgBuf, QTZ_ERR_PARAM);
  // The ratios are target over source on each axis, each side using its region of interest when
  // one is set. For example, 200 pixels into 100 give 100 / 200.
  const Extent from = regionSize(header_), to = regionSize(t->header_);
  impResize(header_, t->header_, to.width, from.width, to.height, from.height, IMP_INTER_LINEAR);
  return primitiveOk();
}

bool ImpImgBuf::CopyMasked(PixlabImgBuf *m, ImpImgBuf *s) {
  if (m == nullptr || s == nullptr || !valid() || !s->valid())
    return renderFailed(kUnitImpImgBuf, QTZ_ERR_PARAM);
  m->SwapBytes();  // into bitmap byte order; it stays so
  // The mask is read through a temporary 1-bit header over its memory, and that header is freed
  // when view leaves scope.
  HeaderOnly view(headerOver(1, m->GetWidth(), m->GetHeight(), m->GetData(), m->GetStride()));
  if (!view) return renderFailed(kUnitImpImgBuf, QTZ_ERR_NO_MEMORY);
  // maskROI is set only around the copy and cleared before returning, so header_ never keeps a
  // pointer to the freed view.
  header_->maskROI = view.get();
  impCopy(s->header_, header_);
  header_->maskROI = nullptr;
  return primitiveOk();
}

bool ImpImgBuf::BlendMasked(PixlabImgBuf *a, ImpImgBuf *s) {
  if (a == nullptr || s == nullptr || !valid() || !s->valid())
    return renderFailed(kUnitImpImgBuf, QTZ_ERR_PARAM);
  a->SwapBytes();  // into bitmap byte order; it stays so
  HeaderOnly view(headerOver(8, a->GetWidth(), a->GetHeight(), a->GetData(), a->GetStride()));
  if (!view) return renderFailed(kUnitImpImgBuf, QTZ_ERR_NO_MEMORY);
  // The composite writes into header_, which is also the first input, so the blend happens in
  // place. The alpha is read through an 8-bit header over a's bytes.
  impAlphaComposite(header_, s->header_, header_, 5, view.get(), nullptr, nullptr, 0, 0);
  return primitiveOk();
}

bool ImpImgBuf::Dump(const char *path, const char *kind) {
  if (path == nullptr || kind == nullptr || !valid()) return false;
  // Example: kind "pnm" writes to path itself; kind "bmp" writes to path followed by ".pnm".
  const std::string name = prefixOf(kind, "pnm") ? std::string(path) : std::string(path) + ".pnm";
  FILE *f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return true;
  // Rows as stored: P6 for colour (blue, green, red), P5 for grey, P4 for 1 bit (set = black).
  const int32_t bpp = GetBitsPerPixel();
  const int32_t w = GetWidth(), h = GetHeight();
  // Only the picture's bytes of each row are written, not the stride padding. Width 10 gives 30
  // bytes at 24 bits, 10 bytes at 8 bits and 2 bytes at 1 bit.
  const int64_t rowBytes = bpp == 24 ? 3 * int64_t{w} : bpp == 8 ? w : (int64_t{w} + 7) / 8;
  std::fprintf(f, bpp == 24 ? "P6\n" : bpp == 8 ? "P5\n" : "P4\n");
  std::fprintf(f, "%d %d\n", w, h);
  if (bpp != 1) std::fprintf(f, "255\n");
  for (int32_t y = 0; y < h; ++y)
    std::fwrite(GetData() + int64_t{y} * GetStride(), 1, static_cast<size_t>(rowBytes), f);
  std::fclose(f);
  return true;
}

void ImpImgBuf::ConvertToBinary(DibImgBuf *target) {
  const int32_t bpp = GetBitsPerPixel();
  // 1-bit and unknown depths, a null target and an invalid adapter leave here without touching
  // target.
  if (target == nullptr || !valid() || bpp == 1 || bpp == 0) return;
  const int32_t w = GetWidth(), h = GetHeight();
  // Constructing dithered sizes target as a 1-bit image of w x h with alignment 8 and lays a
  // header over it. The result is therefore written directly into target's block.
  ImpImgBuf dithered(w, h, 1, target);
  DibImgBuf whiteBuffer, greyBuffer;
  ImpImgBuf white(w, h, 1, &whiteBuffer);
  ImpImgBuf *grey = this;
  // For any depth other than 24 this adapter gets a null buffer, stays invalid and is never used;
  // grey then remains this 8-bit image.
  ImpImgBuf greyOfColour(w, h, 8, bpp == 24 ? &greyBuffer : nullptr);
  if (bpp == 24) {
    if (!greyOfColour.valid()) return;
    impColorToGray(header_, greyOfColour.header_);
    grey = &greyOfColour;
  }
  if (!dithered.valid() || !white.valid()) return;
  // The steps run in this order: the grey is dithered to 1 bit, greys at the 254 threshold are
  // marked in white, the two results are ORed, and the result is inverted. Greys 254 and 255 thus
  // come out 0, which is white under entry 0 of the colour table, and set bits are ink.
  impReduceBits(grey->header_, dithered.header_, 0, IMP_DITHER_FS, 2);
  impThreshold(grey->header_, white.header_, 254);
  impOr(dithered.header_, white.header_, dithered.header_);
  ownBitwiseNot(dithered.header_, dithered.header_);
}

}  // namespace ctl

namespace ctl {

bool drawingToBinary(const DibImgBuf &drawing, Extent size, DibImgBuf *target) {
  const int32_t bpp = drawing.GetBitsPerPixel();
  // These cases are refused before anything is made: a null target, an empty size, a drawing
  // smaller than size, or a drawing with no rows.
  if (target == nullptr || size.width < 1 || size.height < 1 || drawing.GetWidth() < size.width ||
      drawing.GetHeight() < size.height || drawing.GetStride() == 0)
    return false;
  // A 1-bit drawing is copied whole, at its own size.
  if (bpp == 1) return target->CopyFrom(drawing);
  if (bpp != 8 && bpp != 24) return false;
  DibImgBuf copyBuffer;
  ImpImgBuf copy(size.width, size.height, bpp, &copyBuffer);
  if (!copy.valid()) return false;
  // Each copied row is size.width pixels: 10 pixels give 30 bytes at 24 bits and 10 bytes at 8
  // bits. Rows are taken from the start of the drawing's block at its stride.
  const size_t rowBytes = static_cast<size_t>(size.width) * (bpp / 8);
  for (int32_t y = 0; y < size.height; ++y)
    std::memcpy(copy.GetData() + int64_t{y} * copy.GetStride(),
                drawing.GetData() + int64_t{y} * drawing.GetStride(), rowBytes);
  DibImgBuf binary;
  copy.ConvertToBinary(&binary);
  // The result's depth and size are checked before target is touched, so a conversion that gives
  // no 1-bit image of at least size leaves target unchanged.
  if (binary.GetBitsPerPixel() != 1 || binary.GetWidth() < size.width ||
      binary.GetHeight() < size.height)
    return false;
  return target->CopyFrom(binary);
}

}  // namespace ctl
