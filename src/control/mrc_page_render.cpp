// MrcPage::Render: the whole page, the background, one mask or one foreground into the
// caller's bitmap at any zoom.
//
// The scale (1 / zoom) becomes the rational n / d = round(scale x 210) / 210 in lowest terms
// (a single layer's scale first divided by the layer's own scale, so that it is drawn at its own
// resolution; a single layer whose scale differs between its axes is not drawn). The layers are
// drawn at the power-of-two reduction f = 2^floor(log2(n / d)) (at most 8; 1 when enlarging):
// straight into the caller's bitmap when n / d is f itself, else into a work image of the request
// scaled to reduced page pixels (ending at the last whole block inside the drawing, so that no
// pixel averages the fill outside it), which is then resampled into the bitmap (a colour drawing
// enlarged by a whole factor at that pitch, each of its pixels over its block: resampleAtPitch).
// The whole page draws the background, placed on the page at its own pitch, sample i over page
// pixels [i * scale, i * scale + scale) whatever part of the page is drawn (enlarged by an even
// whole factor by repeating its samples, else linearly between them; past its last sample, up
// to the page's edge when it stops short of it by less than one sample, as files written with
// its sides rounded down have it, that sample is repeated), then every pair's colours through
// its masks; on a page without colour the masks alone. Masks are drawn 1-bit at 1:1 and as 8-bit
// grey otherwise; 1- and 8-bit results are turned from the image core's word order into the
// bitmap's byte order; ITULab results are converted to RGB.
//
// RenderConverted, for monochrome devices, draws a 1-bit drawing (a page without colour or a
// mask, at 1:1) straight into the caller's bitmap and every other drawing into a bitmap of its
// own, which is then converted to 1 bit (drawingToBinary: near-white white, darker greys and
// colours dithered) into the caller's.
//
// Fills before drawing: white for the whole page and the background (0xFF; no bits set in a
// 1-bit drawing), black for a foreground, and no ink for a mask (0 bits, or white grey), so
// that what no band covers never shows the buffer's previous pixels; in ITULab codes where the
// drawing is converted from them (the work image of an ITULab background too: a frame smaller
// than its band leaves paper, not the codes 0xFF, which come out yellow).
#include <algorithm>
#include <cmath>
#include <numeric>

#include "image_pool.h"
#include "mrc_page.h"
#include "qtz_err.h"
#include "render_poll.h"

namespace ctl {
namespace {

constexpr const char *kUnitMrcPageRender = "mrc_page_render";

constexpr int64_t kScaleDenominator = 210;

// Fills the drawing of the selector: white for the whole page and the background, black for a
// foreground, no ink for a mask. A drawing in ITULab codes (converted at the end) gets the
// codes of white (L* 100) or black (L* 0), a* = b* = 0, so that it comes out white or black.
void fillDrawing(ImageAdapter *image, int32_t selector, const LabRange *lab) {
  const int32_t depth = image->GetBitsPerPixel();
  const LayerSelector::Part part = decodeLayerSelector(selector).part;
  const bool mask = part == LayerSelector::Part::Mask;
  const bool paper =
      part == LayerSelector::Part::Composed || part == LayerSelector::Part::Background;
  if (depth == 24 && lab != nullptr && !mask) {
    fillColour(image, labCodesOf(paper ? 100 : 0, 0, 0, *lab));
    return;
  }
  if (paper || mask)
    fillAdapter(image, depth == 1 ? 0x00 : 0xFF);
  else
    fillAdapter(image, 0x00);
}

}  // namespace

ColourKind MrcPage::CommonColourKind() const {
  bool first = true;
  ColourKind kind = ColourKind::None;
  if (background_) {
    kind = background_->colourKind();
    first = false;
  }
  for (const auto &selector : selectors_) {
    if (!selector) continue;
    if (first) {
      kind = selector->foregroundColourKind();
      first = false;
    } else if (selector->foregroundColourKind() != kind) {
      return ColourKind::None;
    }
  }
  return kind;
}

LabRange MrcPage::labRange() const {
  const std::vector<float> *values = nullptr;
  if (background_ && background_->decodeValues().size() == 6)
    values = &background_->decodeValues();
  else if (!selectors_.empty() && selectors_[0] && selectors_[0]->decodeValues().size() == 6)
    values = &selectors_[0]->decodeValues();
  if (values == nullptr) return LabRange{};
  return labRangeOf(*values);
}

namespace {

// The side of the background in page pixels: its samples times its scale, or the page's side
// when those stop short of it by less than one sample (a background of floor(page / scale)
// samples, as files written before the sides were rounded up have it), so that its last
// sample covers the page's last columns or rows.
int64_t backgroundSide(int64_t origin, int64_t samples, int64_t scale, int64_t pageSide) {
  const int64_t side = samples * scale;
  const int64_t shortBy = pageSide - origin - side;
  return shortBy > 0 && shortBy < scale ? side + shortBy : side;
}

}  // namespace

void MrcPage::fillPaper(ImageAdapter *image) const {
  if (background_->colourKind() != ColourKind::ItuLab) {
    fillAdapter(image, 0xFF);
    return;
  }
  // Converted with the page (its decode values), or on its own on a page of mixed colour kinds
  // (the ITULab defaults), as drawBackground and draw convert it.
  const LabRange range = CommonColourKind() == ColourKind::ItuLab ? labRange() : LabRange{};
  fillColour(image, labCodesOf(100, 0, 0, range));
}

bool MrcPage::drawBackground(ImpImgBuf *target, Rect request, int32_t p) {
  const TfxBgLayer &bg = *background_;
  const int64_t sx = bg.scale().width, sy = bg.scale().height;
  const int64_t x = bg.x(), y = bg.y();
  const LongPair page = drawingExtent(kComposedSelector);
  const int64_t width = backgroundSide(x, bg.width(), sx, page.x);
  const int64_t height = backgroundSide(y, bg.height(), sy, page.y);
  // The background's box in reduced page pixels, cut to the request.
  const Rect box{static_cast<int32_t>(x / p), static_cast<int32_t>(y / p),
                 static_cast<int32_t>(x / p + ceilDiv(width, p)),
                 static_cast<int32_t>(y / p + ceilDiv(height, p))};
  const Rect visible = intersect(box, request);
  if (visible.width() == 0 || visible.height() == 0) return true;
  // Its samples under the visible part and one more on each side, which the resampling weighs
  // in at the part's edges (so that a part draws as the whole page does there); past the
  // layer's last sample, up to the edge its box reaches, that sample is repeated.
  const Rect own =
      intersect(Rect{static_cast<int32_t>(floorDiv(visible.left * int64_t{p} - x, sx) - 1),
                     static_cast<int32_t>(floorDiv(visible.top * int64_t{p} - y, sy) - 1),
                     static_cast<int32_t>(ceilDiv(visible.right * int64_t{p} - x, sx) + 1),
                     static_cast<int32_t>(ceilDiv(visible.bottom * int64_t{p} - y, sy) + 1)},
                Rect{0, 0, bg.width(), bg.height()});
  if (own.width() == 0 || own.height() == 0) return true;
  // One band reduction for both axes, the finer of the two: a JPEG band is read scaled alike
  // across and down, so a background whose scale differs between its axes (100 dpi under a 200 x
  // 100 dpi mask) is read at the finer reduction and resampled.
  const int32_t finer = std::min(powerOfTwoBelow(p, sx), powerOfTwoBelow(p, sy));
  const Extent r{finer, finer};
  const Rect reduced = reduceRect(own, r);
  DibImgBuf buffer;
  ImpImgBuf work(reduced.width(), reduced.height(), 24, &buffer);
  if (!work.valid()) return false;
  fillPaper(&work);
  if (!background_->Render(&work, reduced, r)) return false;
  const Rect window = offsetRect(visible, -request.left, -request.top);
  // Enlarged by an even factor, each background pixel covers its block; by an odd one (a 100 dpi
  // background under a 300 dpi mask) it is resampled, as the background alone is drawn. Reduced
  // sample u starts at page pixel origin + u * r * scale.
  const WholeFactors whole = p < sx && p < sy && sx % 2 == 0 && sy % 2 == 0
                                 ? WholeFactors::Repeat
                                 : WholeFactors::Resample;
  if (!placeScaled(&work, x + reduced.left * r.width * sx - int64_t{request.left} * p,
                   y + reduced.top * r.height * sy - int64_t{request.top} * p,
                   Extent{static_cast<int32_t>(r.width * sx), static_cast<int32_t>(r.height * sy)},
                   Extent{p, p}, whole, target, window))
    return false;
  if (CommonColourKind() == ColourKind::None && bg.colourKind() == ColourKind::ItuLab) {
    ImpImgBuf part(window, target);
    if (part.valid()) part.ConvertLabToRgb(LabRange{});
  }
  return true;
}

bool MrcPage::ComposeAll(ImageAdapter *target, Rect request, int32_t p) {
  if (request.width() == 0 || request.height() == 0) return true;
  if (ImpImgBuf *t = target->asImp(); t != nullptr && t->GetBitsPerPixel() == 24) {
    if (background_ && !drawBackground(t, request, p)) return false;
    for (const auto &selector : selectors_)
      if (selector && !selector->Render(target, request, Extent{p, p})) return false;
    return true;
  }
  for (const auto &selector : selectors_)
    if (selector && !selector->RenderMask(target, request, Extent{p, p})) return false;
  return true;
}

bool MrcPage::drawLayers(ImageAdapter *target, Rect request, int32_t f, int32_t selector) {
  const LayerSelector which = decodeLayerSelector(selector);
  if (which.part == LayerSelector::Part::Composed) return ComposeAll(target, request, f);
  if (which.part == LayerSelector::Part::Background)
    return background_ && background_->Render(target, request, Extent{f, f});
  TfxSelLayer *pair = this->selector(which.pair);
  if (pair == nullptr) return renderFailed(kUnitMrcPageRender, QTZ_ERR_PARAM);
  return which.part == LayerSelector::Part::Mask
             ? pair->RenderMask(target, request, Extent{f, f})
             : pair->RenderForeground(target, request, Extent{f, f});
}

bool MrcPage::ComposeLayers(ImageAdapter *target, Rect request, int64_t n, int64_t d,
                            int32_t selector, const LabRange *lab) {
  const int32_t f = n > d ? powerOfTwoBelow(n, d) : 1;
  if (n == f && d == 1) return drawLayers(target, request, f, selector);
  // The request in reduced page pixels.
  const int64_t limit = int64_t{1} << 30;
  const int64_t left = floorDiv(request.left * n, d), top = floorDiv(request.top * n, d);
  const int64_t right = floorDiv(request.right * n, d), bottom = floorDiv(request.bottom * n, d);
  if (std::max({std::abs(left), std::abs(top), std::abs(right), std::abs(bottom)}) > limit)
    return renderFailed(kUnitMrcPageRender, QTZ_ERR_OUT_OF_BOUNDS);
  Rect work{static_cast<int32_t>(floorDiv(left, f)), static_cast<int32_t>(floorDiv(top, f)),
            static_cast<int32_t>(ceilDiv(right, f)), static_cast<int32_t>(ceilDiv(bottom, f))};
  // A block reaching past the drawing's right or bottom edge would average the fill outside it
  // into its pixel (a grey last column or row on a black page): the work image ends at the last
  // whole block, or holds the one block a part starting there needs.
  const LongPair extent = drawingExtent(selector);
  auto lastWhole = [f](int64_t side, int32_t from, int32_t end) {
    return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(end, side / f), from + 1));
  };
  work.right = lastWhole(extent.x, work.left, work.right);
  work.bottom = lastWhole(extent.y, work.top, work.bottom);
  // The work image holds the layers at the reduction f: resampled unless f is 1.
  const int32_t depth = drawingDepth(
      DrawingQuery{.pageDepth = GetBitsPerPixel(), .selector = selector, .resampled = f != 1});
  // A colour drawing enlarged by a whole factor (a layer of lower resolution drawn alone at its
  // page size) is resampled at that pitch, each pixel over its block, as the page draws its
  // background; its work image holds a pixel more on each side inside the drawing, which the
  // resampling weighs in at the request's edges, so that a part draws as the whole does. Other
  // drawings are resized to the request.
  const bool atPitch = n == 1 && depth == 24;
  if (atPitch) {
    if (work.left > 0) --work.left;
    if (work.top > 0) --work.top;
    if (work.right < extent.x) ++work.right;
    if (work.bottom < extent.y) ++work.bottom;
  }
  if (int64_t{work.width()} * work.height() > kMaxBandPixels)
    return renderFailed(kUnitMrcPageRender, QTZ_ERR_OUT_OF_BOUNDS);
  DibImgBuf buffer;
  ImagePool pool;
  ImageAdapter *image = pool.MakeAdapter(depth, work, &buffer);
  if (image == nullptr) return false;
  fillDrawing(image, selector, lab);
  if (!drawLayers(image, work, f, selector)) return false;
  if (!atPitch) return image->ResizeInto(target);
  ImpImgBuf *colour = image->asImp(), *into = target->asImp();
  if (colour == nullptr || into == nullptr) return renderFailed(kUnitMrcPageRender, QTZ_ERR_PARAM);
  return placeScaled(colour, int64_t{work.left} * d - request.left,
                     int64_t{work.top} * d - request.top,
                     Extent{static_cast<int32_t>(d), static_cast<int32_t>(d)}, Extent{1, 1},
                     WholeFactors::Resample, into, Rect{0, 0, into->GetWidth(), into->GetHeight()});
}

bool MrcPage::planDrawing(double scale, int32_t selector, Drawing *plan) {
  if (selector < 0 || selector > GetLayerCount() || !(scale > 0) || scale > 1e6)
    return renderFailed(kUnitMrcPageRender, QTZ_ERR_PARAM);
  const LayerSelector which = decodeLayerSelector(selector);
  // A single layer is drawn at the page's size through one scale for both axes; a layer whose
  // scale differs between them (100 dpi under a 200 x 100 dpi mask) would come out stretched,
  // and is refused.
  if (which.part == LayerSelector::Part::Background) {
    if (!background_ || background_->scale().width != background_->scale().height)
      return renderFailed(kUnitMrcPageRender, QTZ_ERR_PARAM);
    scale /= background_->scale().width;
  } else if (which.part == LayerSelector::Part::Foreground) {
    TfxSelLayer *pair = this->selector(which.pair);
    if (pair == nullptr || pair->foregroundScale().width != pair->foregroundScale().height)
      return renderFailed(kUnitMrcPageRender, QTZ_ERR_PARAM);
    scale /= pair->foregroundScale().width;
  }
  int64_t n =
      std::max<int64_t>(1, static_cast<int64_t>(std::floor(scale * kScaleDenominator + 0.5)));
  int64_t d = kScaleDenominator;
  const int64_t g = std::gcd(n, d);
  n /= g;
  d /= g;
  const int32_t depth = drawingDepth(DrawingQuery{
      .pageDepth = GetBitsPerPixel(), .selector = selector, .resampled = !(n == 1 && d == 1)});

  plan->depth = depth;
  plan->n = n;
  plan->d = d;
  plan->lab =
      depth == 24 &&
      ((which.part == LayerSelector::Part::Composed && CommonColourKind() == ColourKind::ItuLab) ||
       (which.part == LayerSelector::Part::Background &&
        background_->colourKind() == ColourKind::ItuLab) ||
       (which.part == LayerSelector::Part::Foreground &&
        this->selector(which.pair)->foregroundColourKind() == ColourKind::ItuLab));
  plan->range = labRange();
  return true;
}

LongPair MrcPage::drawingExtent(int32_t selector) const {
  const LayerSelector which = decodeLayerSelector(selector);
  if (which.part == LayerSelector::Part::Background)
    return LongPair{background_->width(), background_->height()};
  if (which.part == LayerSelector::Part::Foreground) {
    const TfxSelLayer *pair = this->selector(which.pair);
    return LongPair{pair->foregroundWidth(), pair->foregroundHeight()};
  }
  if (!selectors_.empty() && selectors_[0])
    return LongPair{selectors_[0]->width(), selectors_[0]->height()};
  if (background_) return LongPair{background_->width(), background_->height()};
  return LongPair{0, 0};
}

bool MrcPage::requestOk(Rect request, int32_t selector, const Drawing &plan) const {
  const LongPair extent = drawingExtent(selector);
  auto fits = [&](int64_t side, int64_t layerSide) {
    return side * plan.n <= (2 * std::max<int64_t>(layerSide, 0) + kRequestMargin) * plan.d;
  };
  return fits(request.width(), extent.x) && fits(request.height(), extent.y);
}

bool MrcPage::draw(DibImgBuf *buffer, Rect request, int32_t selector, const Drawing &plan) {
  const LabRange *lab = plan.lab ? &plan.range : nullptr;
  if (!requestOk(request, selector, plan))
    return renderFailed(kUnitMrcPageRender, QTZ_ERR_OUT_OF_BOUNDS);
  ImagePool pool;
  ImageAdapter *image = pool.MakeAdapter(plan.depth, request, buffer);
  if (image == nullptr) return false;
  if (request.width() == 0 || request.height() == 0)
    return renderFailed(kUnitMrcPageRender, QTZ_ERR_PARAM);
  fillDrawing(image, selector, lab);
  if (!ComposeLayers(image, request, plan.n, plan.d, selector, lab)) return false;
  if (image->GetBitsPerPixel() != 24)
    image->SwapBytes();
  else if (lab)
    image->ConvertLabToRgb(plan.range);
  return true;
}

bool MrcPage::Render(DibImgBuf *buffer, Rect request, double scale, int32_t selector) {
  Drawing plan;
  if (buffer == nullptr) return renderFailed(kUnitMrcPageRender, QTZ_ERR_NULL);
  return planDrawing(scale, selector, &plan) && draw(buffer, request, selector, plan);
}

bool MrcPage::RenderConverted(DibImgBuf *buffer, Rect request, double scale, int32_t selector) {
  Drawing plan;
  if (buffer == nullptr) return renderFailed(kUnitMrcPageRender, QTZ_ERR_NULL);
  if (!planDrawing(scale, selector, &plan)) return false;
  if (plan.depth == 1) return draw(buffer, request, selector, plan);
  DibImgBuf drawing;
  return draw(&drawing, request, selector, plan) &&
         drawingToBinary(drawing, Extent{request.width(), request.height()}, buffer);
}

}  // namespace ctl
