// TfxJBig2Band: a JBIG2 mask band decoded by a page decoder of its own over the document's
// shared global segments.
//
// Each render feeds the global blocks the band refers to into the store's shared decoder (it
// skips segments it has seen), makes a page decoder that borrows them, and decodes the band's
// data. Composing renders get the page through the page hooks below, which reach the render's
// page list through the decoder's hook pointer: a framed 1-bit image of the image core (in the
// store state's core context) whose content rows are wrapped as the decoder's page; the
// decoder's page-free call only unwraps, so the last page survives the decoder, and every page
// a decode made is destroyed when the render ends. The hooks refuse pages larger than
// kMaxBandPixels or than four times the band's area (and every page when the decode composes
// none); the decoder's pages may have at most bandPixelLimit bits, and its work (regions,
// symbols, instances, the pixels of slow paths weighted by their cost) is at most that and
// bandWorkLimit. The dictionaries the shared decoder and a band's decoder keep count against
// one budget of the document (the decoders' keptLimit), so that a band naming many global
// blocks, or many pages each naming its own, fail past it. A failure while decoding globals
// leaves the shared decoder unusable: the store then makes a fresh one, and the band fails.
#include <algorithm>
#include <utility>
#include <vector>

#include "jbig2_decoder.h"
#include "jbig2_store.h"
#include "pxl_image.h"
#include "pxl_owners_internal.h"
#include "qtz_internal.h"
#include "render_poll.h"
#include "tfx_band.h"

using jbig2::isTextType;
using jbig2::jbImageBits;
using jbig2::OwnedDecoder;
using jbig2::QtzJbig2_attachGlobals;
using jbig2::QtzJbig2_decodeGlobals;
using jbig2::QtzJbig2_decodePage;
using jbig2::QtzJbig2_newDecoder;

namespace ctl {

// The page images the hooks made for the decode under way, destroyed with the record.
struct Jbig2BandPages {
  PxlContext *ctx = nullptr;
  int64_t maxPixels = 0;
  std::vector<pxl::OwnedImage> images;
};

namespace {

constexpr const char *kUnitJbig2Band = "jbig2_band";

constexpr int32_t kNoPage = 1;
constexpr int32_t kHighestPage = 6500;
constexpr size_t kMaxTokens = size_t{1} << 22;
constexpr int64_t kSmallBandAllowance = int64_t{1} << 16;
// Pixels a byte of the band's coded data may add to the allowance: what the decoder grants a
// byte of its input in its own work bound.
constexpr int64_t kPixelsPerCodedByte = int64_t{1} << 13;

// The pixel limit of a band's page decoder (its pages, and its work beside bandWorkLimit), in
// the bits of the band's image (rows and row table): four times the band (its regions and the
// instances drawn on it) and an allowance that grows with the band and with its coded data
// (a page-local symbol dictionary may hold more pixels than the band) up to the store's, so
// that a page of many small bands cannot spend the whole allowance once per band.
int64_t bandPixelLimit(const BandBox &box, size_t codedBytes) {
  const int64_t bits = jbImageBits(box.width, box.height);
  const int64_t coded =
      std::min(static_cast<int64_t>(codedBytes), Jbig2GlobalStore::kPixelAllowance) *
      kPixelsPerCodedByte;
  return 4 * bits + std::min(Jbig2GlobalStore::kPixelAllowance, bits + kSmallBandAllowance + coded);
}

// The work a band's page decoder may do (the decoder's units: image bits, slow paths weighted):
// the decoder's default, which ends within about a second and a half, or, for a band whose
// page alone is larger, a region over the whole band coded the fastest way (MMR or the nominal
// template), not four of them. The decoder raises it to twice the bits of a page it allocates
// (a page drawn once on a slow path, or by its regions and its symbols).
int64_t bandWorkLimit(const BandBox &box) {
  return std::max(kJbig2DefaultWorkLimit, jbImageBits(box.width, box.height));
}

// user: the render's Jbig2BandPages, or null when the decode composes no page.
int32_t allocPageImage(QtzState *state, int32_t width, int32_t height, QtzImage **image,
                       void **cookie, void *user) {
  if (state == nullptr || image == nullptr || cookie == nullptr)
    return qtz::report(state, QTZ_ERR_NULL);
  *image = nullptr;
  auto *pages = static_cast<Jbig2BandPages *>(user);
  if (pages == nullptr || width < 1 || height < 1 || int64_t{width} * height > pages->maxPixels)
    return kNoPage;
  pxl::OwnedImage made(pages->ctx);
  uint8_t *content = nullptr;
  if (pxlCreateImage(pages->ctx, width, height, 1, 100, 100, 32, made.put()) != 0 ||
      pxlGetImageData(pages->ctx, made.get(), &content) != 0)
    return kNoPage;
  Pixr *core = made.get();
  pages->images.push_back(std::move(made));
  if (QtzImage_wrapAll(state, content, QTZ_IMAGE_PACKED, width, height, core->bytesPerRow, image) !=
      0) {
    *image = nullptr;
    return kNoPage;
  }
  *cookie = core;
  return 0;
}

int32_t freePageImage(QtzState *state, QtzImage **image, void *) {
  if (image == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  if (*image != nullptr) {
    void *pixels = nullptr;
    QtzImage_unwrapAll(*image, &pixels);
    *image = nullptr;
  }
  return 0;
}

}  // namespace

bool TfxJBig2Band::decode(uint8_t keepAll, Jbig2BandPages *pages, OwnedDecoder *out,
                          void **cookie) {
  if (store_ == nullptr || store_->decoder() == nullptr || store_->state() == nullptr ||
      refs_.indices.size() != refs_.sizes.size())
    return renderFailed(kUnitJbig2Band, QTZ_ERR_PARAM);
  for (size_t i = 0; i < refs_.indices.size(); ++i) {
    const Block *block = store_->Get(refs_.indices[i]);
    if (block == nullptr) return renderFailed(kUnitJbig2Band, QTZ_ERR_OUT_OF_BOUNDS);
    // A reference counts the block's stored bytes, which may run past its data.
    const size_t size = std::min<size_t>(refs_.sizes[i], block->size());
    if (const int32_t s = QtzJbig2_decodeGlobals(store_->decoder(), block->data(), size); s != 0) {
      store_->Reset();
      return renderFailed(kUnitJbig2Band, s);
    }
  }
  OwnedDecoder d;
  if (const int32_t s = QtzJbig2_newDecoder(d.put(), 0, nullptr, nullptr, 1, kHighestPage, keepAll,
                                            pages != nullptr ? 1 : 0, allocPageImage, freePageImage,
                                            store_->state());
      s != 0)
    return renderFailed(kUnitJbig2Band, s);
  d->pixelLimit = bandPixelLimit(box_, data_.size());
  d->workLimit = bandWorkLimit(box_);
  d->pageUser = pages;
  if (const int32_t s = QtzJbig2_attachGlobals(d.get(), store_->decoder()); s != 0)
    return renderFailed(kUnitJbig2Band, s);
  if (const int32_t s = QtzJbig2_decodePage(d.get(), data_.data(), data_.size(), cookie); s != 0)
    return renderFailed(kUnitJbig2Band, s);
  *out = std::move(d);
  return true;
}

bool TfxJBig2Band::Render(ImageAdapter *target, Rect rectangle, Extent reduction) {
  if (!partOk(rectangle, reduction) || !clearTarget(target) || store_ == nullptr ||
      store_->state() == nullptr)
    return renderFailed(kUnitJbig2Band, QTZ_ERR_PARAM);
  Jbig2BandPages pages;
  pages.ctx = store_->state()->ipwContext;
  pages.maxPixels = std::min(kMaxBandPixels, 4 * int64_t{box_.width} * box_.height);
  void *cookie = nullptr;
  {
    OwnedDecoder decoder;  // given back at once: the page image survives through the cookie
    if (!decode(0, &pages, &decoder, &cookie)) return false;
  }
  auto *image = static_cast<Pixr *>(cookie);
  if (image == nullptr) return renderFailed(kUnitJbig2Band, QTZ_ERR_NULL);
  return finish(pages.ctx, image, target, rectangle, reduction);
}

QtzState *TfxJBig2Band::state() const {
  return store_ != nullptr ? store_->state() : nullptr;
}

bool TfxJBig2Band::DecodeTokens(Jbig2TokenSet *set) {
  if (!decode(1, nullptr, &set->decoder, nullptr)) return false;  // no page is composed
  for (QtzAdtListNode *n = set->decoder->active->head; n != nullptr; n = n->next) {
    const auto *segment = static_cast<const Jbig2Segment *>(n->data);
    if (segment == nullptr || !isTextType(segment->type)) continue;
    const Jbig2TextData &text = segment->u.text;
    if (text.count < 0 || set->tokens.size() + static_cast<size_t>(text.count) > kMaxTokens)
      return renderFailed(kUnitJbig2Band, QTZ_ERR_OUT_OF_BOUNDS);
    for (int32_t i = 0; i < text.count; ++i) {
      const Jbig2SymbolInstance &in = text.instances[i];
      Jbig2Token token{};
      if (in.refined != nullptr) {
        token = {0,
                 0,
                 in.refined->width,
                 in.refined->height,
                 in.refined->wordsPerRow,
                 in.refined->bitmap};
      } else if (in.symbol != nullptr) {
        token = {
            0, 0, in.symbol->width, in.symbol->height, in.symbol->wordsPerRow, in.symbol->bitmap};
      }
      const int64_t x = int64_t{segment->region.x} + in.x;
      const int64_t y = int64_t{segment->region.y} + in.y;
      // A token placed beyond any band keeps its place in the order but draws nothing.
      if (x < -kMaxBandSide || y < -kMaxBandSide || x > kMaxBandSide || y > kMaxBandSide ||
          token.bits == nullptr)
        token = {0, 0, 0, 0, 0, nullptr};
      token.x = static_cast<int32_t>(std::clamp<int64_t>(x, -kMaxBandSide, kMaxBandSide));
      token.y = static_cast<int32_t>(std::clamp<int64_t>(y, -kMaxBandSide, kMaxBandSide));
      set->tokens.push_back(token);
    }
  }
  return true;
}

}  // namespace ctl
