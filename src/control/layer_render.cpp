// Layer renders: each band of a layer gets the part of the request it covers, through a view
// of the target; a selector layer paints its foreground colours through its mask bands. The
// render poll is asked before each band that draws (a render abandoned there fails).
//
// Requests are rectangles in reduced pixels: a background's and a foreground's relative to the
// layer's origin in its own pixels, a mask's in reduced page (reference) pixels. A band's box
// is reduced by the band reduction (start divided down, end divided up), cut to the request and
// to the band's own reduced size, and handed to the band with coordinates relative to its
// reduced top-left.
//
// TfxSelLayer::Render, for each mask band, fills a 24-bit colour buffer of the band's visible
// part D with black (its codes in an ITULab layer; so is a band read apart before it is laid on
// D, so that what its frame lacks is black there too), draws every foreground band that goes with
// it into the buffer, then copies the colours into the target where the mask is set (reduction 1: a
// 1-bit mask) or blends them in by the mask's grey coverage (reduction 2 or more). A foreground
// band is read straight at the reduction px / fsx when that is a whole power of two up to 8, the
// same down (py / fsy); otherwise it is read at the largest power of two below (1 when px < fsx),
// the smaller of the two axes', and laid on D's pixels at its pitch, each band pixel from its
// place on the page (repeated for whole factors, linear otherwise: placeScaled).
#include <algorithm>
#include <cstring>

#include "image_pool.h"
#include "pitch_resample.h"
#include "qtz_err.h"
#include "render_poll.h"
#include "tfx_layer.h"

namespace ctl {
namespace {

constexpr const char *kUnitLayerRender = "layer_render";

}  // namespace

Rect reduceRect(Rect r, Extent reduction) {
  const int64_t a = reduction.width, b = reduction.height;
  return Rect{static_cast<int32_t>(floorDiv(r.left, a)), static_cast<int32_t>(floorDiv(r.top, b)),
              static_cast<int32_t>(ceilDiv(r.right, a)),
              static_cast<int32_t>(ceilDiv(r.bottom, b))};
}

Rect intersect(Rect a, Rect b) {
  return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

Rect offsetRect(Rect r, int32_t dx, int32_t dy) {
  return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void fillAdapter(ImageAdapter *image, uint8_t value) {
  const int64_t bytes = (int64_t{image->GetWidth()} * image->GetBitsPerPixel() + 7) / 8;
  // Whole 32-bit words: core rows and bitmap rows are padded to them.
  const size_t n = std::min<size_t>(static_cast<size_t>((bytes + 3) / 4 * 4),
                                    static_cast<size_t>(image->GetStride()));
  uint8_t *row = image->GetData();
  for (int32_t y = 0; y < image->GetHeight(); ++y, row += image->GetStride())
    std::memset(row, value, n);
}

void fillColour(ImageAdapter *image, const std::array<uint8_t, 3> &bytes) {
  uint8_t *row = image->GetData();
  for (int32_t y = 0; y < image->GetHeight(); ++y, row += image->GetStride())
    for (int32_t x = 0; x < image->GetWidth(); ++x) std::memcpy(row + 3 * x, bytes.data(), 3);
}

bool placeScaled(ImpImgBuf *source, int64_t originX, int64_t originY, Extent num, Extent den,
                 WholeFactors whole, ImpImgBuf *target, Rect window) {
  if (num.width < 1 || num.height < 1 || den.width < 1 || den.height < 1)
    return renderFailed(kUnitLayerRender, QTZ_ERR_PARAM);
  const bool repeat =
      whole == WholeFactors::Repeat && num.width % den.width == 0 && num.height % den.height == 0;
  resampleAtPitch(*source, Pitch{originX, num.width, den.width},
                  Pitch{originY, num.height, den.height},
                  repeat ? Interpolation::Nearest : Interpolation::Linear, target,
                  intersect(window, Rect{0, 0, target->GetWidth(), target->GetHeight()}));
  return true;
}

namespace {

// The band's reduced box (in the request's coordinates) cut to the request, drawn through a
// view of the target.
bool renderBand(TfxBand *band, Rect reducedBox, Extent reduction, ImageAdapter *target,
                Rect request, ImagePool *pool, bool *drawn) {
  *drawn = false;
  const BandBox &b = band->box();
  const Rect own{reducedBox.left, reducedBox.top,
                 reducedBox.left + static_cast<int32_t>(ceilDiv(b.width, reduction.width)),
                 reducedBox.top + static_cast<int32_t>(ceilDiv(b.height, reduction.height))};
  const Rect part = intersect(intersect(reducedBox, own), request);
  if (part.width() == 0 || part.height() == 0) return true;
  *drawn = true;
  if (renderAbandoned()) return false;
  ImageAdapter *view = pool->MakeView(offsetRect(part, -request.left, -request.top), target);
  if (view == nullptr) return false;
  return band->Render(view, offsetRect(part, -reducedBox.left, -reducedBox.top), reduction);
}

Rect boxOf(int64_t x, int64_t y, int64_t width, int64_t height) {
  return Rect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + width),
              static_cast<int32_t>(y + height)};
}

bool isWholePowerOfTwo(int32_t num, int32_t den, int32_t *power) {
  if (num % den != 0) return false;
  const int32_t k = num / den;
  if (k < 1 || k > 8 || (k & (k - 1)) != 0) return false;
  *power = k;
  return true;
}

}  // namespace

bool TfxBgLayer::Render(ImageAdapter *target, Rect request, Extent reduction) {
  if (reduction.width < 1 || reduction.height < 1)
    return renderFailed(kUnitLayerRender, QTZ_ERR_PARAM);
  ImagePool pool;
  for (const auto &band : bands_) {
    if (!band) continue;
    const BandBox &b = band->box();
    const Rect box = boxOf((int64_t{b.x} - x_) / scale_.width, (int64_t{b.y} - y_) / scale_.height,
                           b.width, b.height);
    bool drawn = false;
    if (!renderBand(band.get(), reduceRect(box, reduction), reduction, target, request, &pool,
                    &drawn))
      return false;
  }
  return true;
}

bool TfxSelLayer::RenderMask(ImageAdapter *target, Rect request, Extent reduction) {
  if (reduction.width < 1 || reduction.height < 1)
    return renderFailed(kUnitLayerRender, QTZ_ERR_PARAM);
  ImagePool pool;
  bool result = true;
  for (const auto &band : bands_) {
    if (!band) continue;
    const BandBox &b = band->box();
    bool drawn = false;
    const bool ok =
        renderBand(band.get(), reduceRect(boxOf(b.x, b.y, b.width, b.height), reduction), reduction,
                   target, request, &pool, &drawn);
    if (drawn) result = ok;
  }
  return result;
}

bool TfxSelLayer::RenderForeground(ImageAdapter *target, Rect request, Extent reduction) {
  if (reduction.width < 1 || reduction.height < 1)
    return renderFailed(kUnitLayerRender, QTZ_ERR_PARAM);
  ImagePool pool;
  for (const auto &band : foregrounds_) {
    if (!band || !attached(band.get())) continue;
    const BandBox &b = band->box();
    const Rect box = boxOf((int64_t{b.x} - fgX_) / fgScale_.width,
                           (int64_t{b.y} - fgY_) / fgScale_.height, b.width, b.height);
    bool drawn = false;
    if (!renderBand(band.get(), reduceRect(box, reduction), reduction, target, request, &pool,
                    &drawn))
      return false;
  }
  return true;
}

bool TfxSelLayer::attached(const TfxBand *band) const {
  for (const auto &mask : bands_) {
    if (!mask) continue;
    const auto &list = static_cast<TfxSelectorBand *>(mask.get())->foregrounds();
    if (std::find(list.begin(), list.end(), band) != list.end()) return true;
  }
  return false;
}

void TfxSelLayer::fillInk(ImageAdapter *image) const {
  // In ITULab codes (converted with the page) black is L* 0, a* = b* = 0, which code 0 is not (it
  // came out a dark blue).
  if (foregroundColourKind() == ColourKind::ItuLab)
    fillColour(image, labCodesOf(0, 0, 0, labRangeOf(decodeValues())));
  else
    fillAdapter(image, 0);
}

bool TfxSelLayer::drawForeground(TfxBand *band, Rect d, Extent reduction, ImpImgBuf *colour) {
  const BandBox &f = band->box();
  const int32_t px = reduction.width, py = reduction.height;
  const int32_t fsx = fgScale_.width, fsy = fgScale_.height;
  // The band's box in reduced page pixels, cut to D.
  const Rect box =
      reduceRect(boxOf(f.x, f.y, int64_t{f.width} * fsx, int64_t{f.height} * fsy), reduction);
  const Rect part = intersect(box, d);
  if (part.width() == 0 || part.height() == 0) return true;
  if (renderAbandoned()) return false;
  int32_t rx = 0, ry = 0;
  // A JPEG band is read scaled alike across and down: only a reduction of one factor for both
  // axes is read straight.
  if (isWholePowerOfTwo(px, fsx, &rx) && isWholePowerOfTwo(py, fsy, &ry) && rx == ry &&
      f.x % px == 0 && f.y % py == 0) {
    // One reduced foreground pixel is one reduced page pixel.
    ImpImgBuf view(offsetRect(part, -d.left, -d.top), colour);
    if (!view.valid()) return false;
    const Rect own{0, 0, static_cast<int32_t>(ceilDiv(f.width, rx)),
                   static_cast<int32_t>(ceilDiv(f.height, ry))};
    const Rect inBand = intersect(offsetRect(part, -box.left, -box.top), own);
    if (inBand.width() != part.width() || inBand.height() != part.height())
      return renderFailed(kUnitLayerRender, QTZ_ERR_PARAM);
    return band->Render(&view, inBand, Extent{rx, ry});
  }
  // Read at a power of two below and scale: band pixel u at reduction r lies at page pixel
  // f.x + u * r * fsx.
  rx = ry = std::min(powerOfTwoBelow(px, fsx), powerOfTwoBelow(py, fsy));
  const int64_t stepX = int64_t{rx} * fsx, stepY = int64_t{ry} * fsy;
  const Rect own{0, 0, static_cast<int32_t>(ceilDiv(f.width, rx)),
                 static_cast<int32_t>(ceilDiv(f.height, ry))};
  const Rect q =
      intersect(Rect{static_cast<int32_t>(floorDiv(int64_t{part.left} * px - f.x, stepX)),
                     static_cast<int32_t>(floorDiv(int64_t{part.top} * py - f.y, stepY)),
                     static_cast<int32_t>(ceilDiv(int64_t{part.right} * px - f.x, stepX)),
                     static_cast<int32_t>(ceilDiv(int64_t{part.bottom} * py - f.y, stepY))},
                own);
  if (q.width() == 0 || q.height() == 0) return true;
  DibImgBuf buffer;
  ImpImgBuf read(q.width(), q.height(), 24, &buffer);
  if (!read.valid()) return false;
  fillInk(&read);
  if (!band->Render(&read, q, Extent{rx, ry})) return false;
  const int64_t originX = f.x + q.left * stepX - int64_t{d.left} * px;
  const int64_t originY = f.y + q.top * stepY - int64_t{d.top} * py;
  return placeScaled(&read, originX, originY,
                     Extent{static_cast<int32_t>(stepX), static_cast<int32_t>(stepY)}, reduction,
                     WholeFactors::Repeat, colour, offsetRect(part, -d.left, -d.top));
}

bool TfxSelLayer::Render(ImageAdapter *target, Rect request, Extent reduction) {
  ImpImgBuf *t = target != nullptr ? target->asImp() : nullptr;
  if (t == nullptr || t->GetBitsPerPixel() != 24 || reduction.width < 1 || reduction.height < 1)
    return renderFailed(kUnitLayerRender, QTZ_ERR_PARAM);
  const bool reduced = reduction.width > 1 || reduction.height > 1;
  for (const auto &entry : bands_) {
    if (!entry) continue;
    auto *mask = static_cast<TfxSelectorBand *>(entry.get());
    const BandBox &b = mask->box();
    const Rect box = reduceRect(boxOf(b.x, b.y, b.width, b.height), reduction);
    const Rect d = intersect(box, request);
    if (d.width() == 0 || d.height() == 0) continue;

    DibImgBuf colourBuffer;
    ImpImgBuf colour(d.width(), d.height(), 24, &colourBuffer);
    if (!colour.valid()) return false;
    fillInk(&colour);
    for (TfxBand *foreground : mask->foregrounds())
      if (!drawForeground(foreground, d, reduction, &colour)) return false;

    DibImgBuf maskBuffer;
    PixlabImgBuf coverage(d.width(), d.height(), reduced ? 8 : 1, &maskBuffer);
    if (renderAbandoned() || !coverage.valid() ||
        !mask->Render(&coverage, offsetRect(d, -box.left, -box.top), reduction))
      return false;
    ImpImgBuf part(offsetRect(d, -request.left, -request.top), t);
    if (!part.valid()) return false;
    if (!(reduced ? part.BlendMasked(&coverage, &colour) : part.CopyMasked(&coverage, &colour)))
      return false;
  }
  return true;
}

}  // namespace ctl
