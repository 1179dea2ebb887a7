// NorvviewCtrl: painting pages on a drawing device from the page cache.
//
// Layout: the first page is painted at the bounds' top-left from the view offsets; in
// continuous view each further page follows G + 1 pixels below the previous one (G the page
// gap) with offset (x, 0) while room is left. For each page the visible part S (zoomed, as
// oriented) is drawn from the cache entry's bitmap, which is rendered again unless it holds the
// needed part at the same zoom, layer and depth; a whole-page bitmap is rendered when its
// estimate is below FullPageCacheThreshold megabytes and fits one bitmap (4 GB). At zoom 1 or less
// the bitmap holds zoomed pixels and is drawn unscaled; above 1 it holds page pixels and the device
// enlarges them. With the fill flag the area beside and below each page is background, and in
// continuous view a shadow min(G / 3, 3) + 1 pixels wide lies against the page's right and bottom
// edges. The cache is trimmed after each paint.
//
// A render that fails leaves no stale pixels: the bitmap is released, the page's visible part is
// filled with BackColor and the site is told the area (a window says there that the page cannot
// be shown). A page object that cannot be built for want of memory fails its render as one out of
// memory; the control is marked as rendering (renderingPage_) from the page's building to the
// render's end, on every way out.
//
// The window's own paint (OnDraw) polls its renders: between bands and strips and inside long
// decodes the site may handle the user's input, and when the view has moved on meanwhile
// (another document, page, zoom or layer) the render is abandoned: its
// bitmap is released as a failed one's, the paint stops and asks to be made again, and the next
// paint renders afresh for the new view. While a render runs, the window does not paint
// again, other drawings (print, clipboard) are made by a separate control over the same file,
// which shares nothing with the render under way, nothing frees the bitmap being drawn, and a
// purge keeps the document being drawn from until the render ends. A top-down bitmap drawn
// into a metafile is flipped to bottom-up in a copy; the cached bitmap is never changed by drawing.
#include <algorithm>
#include <functional>

#include "norvview_ctrl.h"
#include "ole_colour.h"
#include "qtz_err.h"
#include "qtz_owners_internal.h"
#include "render_poll.h"
#include "tfx_page.h"
#include "view_math.h"

namespace ctl {
namespace {

constexpr const char *kUnitPaintPages = "paint_pages";

// The largest pixel block of one bitmap (its header keeps the size in 32 bits).
constexpr uint64_t kMaxBitmapBytes = UINT32_MAX;
constexpr gfx::Rgb kShadowColour = gfx::rgb(24, 24, 24);
// The widest shadow offset: the default gap's (10 / 3). Strips of a third of a wider gap (11
// pixels from a gap of 30 on) read as black bars beside and below the pages, not as shadows.
constexpr int64_t kMaxShadow = 3;

// Ends a render's mark of its page (the control's renderingPage_).
void endRendering(NorvviewCtrl::Page **rendering) {
  *rendering = nullptr;
}
using RenderingMark = qtz::Owner<NorvviewCtrl::Page *, endRendering>;

// The poll of a render: asks a function.
class ViewPoll final : public RenderPoll {
 public:
  explicit ViewPoll(std::function<bool()> abandon) : abandon_(std::move(abandon)) {}
  bool Abandon() override { return abandon_(); }

 private:
  std::function<bool()> abandon_;
};

struct Edges {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  int64_t width() const { return right - left; }
  int64_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
};

// The part of the oriented page, in unrotated coordinates of a page w x h (both at the same
// scale as the part).
Edges unrotate(const Edges &s, int32_t orientation, int64_t w, int64_t h) {
  switch (orientation) {
    case 180:
      return {w - s.right, h - s.bottom, w - s.left, h - s.top};
    case 90:
      return {s.top, h - s.right, s.bottom, h - s.left};
    case 270:
      return {w - s.bottom, s.left, w - s.top, s.right};
    default:
      return s;
  }
}

// The page pixel under device pixel c of a page enlarged by z > 1: the largest p >= 0 with
// trunc(p z) <= c.
int64_t pixelUnder(int64_t c, double z) {
  int64_t p = std::max<int64_t>(truncated(static_cast<double>(c) / z), 0);
  while (p > 0 && truncated(static_cast<double>(p) * z) > c) --p;
  while (truncated(static_cast<double>(p + 1) * z) <= c) ++p;
  return p;
}

bool holds(const Rect &held, const Edges &u) {
  auto inside = [&](int64_t x, int64_t y) {
    return x >= held.left && x < held.right && y >= held.top && y < held.bottom;
  };
  return inside(u.left, u.top) && inside(u.right - 1, u.bottom - 1);
}

Rect rectOf(const Edges &e) {
  return Rect{held32(e.left), held32(e.top), held32(e.right), held32(e.bottom)};
}

gfx::Rect deviceRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return gfx::Rect{held32(left), held32(top), held32(right), held32(bottom)};
}

gfx::Dib dibOf(const DibImgBuf &bitmap) {
  return gfx::Dib{bitmap.GetInfo().data(), bitmap.GetInfo().size(), bitmap.GetData(),
                  bitmap.length()};
}

}  // namespace

void NorvviewCtrl::OnDraw(gfx::Device *device, const gfx::Rect &bounds, const gfx::Rect &invalid) {
  if (renderingPage_ != nullptr) return;  // the window paints once the render is over
  windowPaint_ = true;
  paintAbandoned_ = false;
  DrawPages(device, Rect{bounds.left, bounds.top, bounds.right, bounds.bottom},
            Rect{invalid.left, invalid.top, invalid.right, invalid.bottom}, currentPage_, xOffset_,
            yOffset_, zoom_, orientation_, true, layer_, viewMode_);
  windowPaint_ = false;
  // The view moved on during a render: what was painted is stale, so paint again.
  if (paintAbandoned_) invalidate();
}

void NorvviewCtrl::FillBackground(gfx::Device *device, const Rect &rect) const {
  if (device == nullptr || rect.width() <= 0 || rect.height() <= 0) return;
  device->fillRect(rect, oleColourToRgb(backColor_));
}

void NorvviewCtrl::DrawPages(gfx::Device *device, const Rect &bounds, const Rect & /*update*/,
                             uint32_t first, int32_t x, int32_t y, double zoom, int32_t orientation,
                             bool fill, int32_t layer, int32_t viewMode) {
  if (device == nullptr) return;
  if (renderingPage_ != nullptr) {
    // Asked for by the input handled while a page renders (a print or a copy).
    separateControl()->DrawPages(device, bounds, bounds, first, x, y, zoom, orientation, fill,
                                 layer, viewMode);
    return;
  }
  if (document_ == nullptr || pageList_.empty()) {
    FillBackground(device, bounds);
    return;
  }
  const gfx::Caps caps = device->caps();
  const bool monochrome = caps.bitsPixel == 1 && caps.numColors != -1 &&
                          caps.numColors <= (int64_t{1} << std::clamp(caps.bitsPixel, 0, 32));
  PaintPages(*device, bounds, first,
             PaintArgs{x, y, zoom, orientation, fill, layer, viewMode, zoom > 1.0, monochrome});
}

void NorvviewCtrl::PaintPages(gfx::Device &device, const Rect &bounds, uint32_t first,
                              PaintArgs args) {
  Rect rest = PaintPage(device, bounds, first, args);
  uint32_t end = first;
  if (args.viewMode == 0) {
    end = first + 1;
    args.y = 0;
    for (uint32_t i = first + 1; !paintAbandoned_ && i < static_cast<uint32_t>(NumPages()) &&
                                 rest.width() > 0 && rest.height() > 0;
         ++i) {
      rest = PaintPage(device, rest, i, args);
      end = i + 1;
    }
  }
  if (args.fill) FillBackground(&device, rest);
  TrimPageCache(first, end);
}

Rect NorvviewCtrl::PaintPage(gfx::Device &device, const Rect &bounds, uint32_t index,
                             const PaintArgs &args) {
  if (bounds.width() <= 0 || bounds.height() <= 0) return Rect{};
  const int32_t n = static_cast<int32_t>(std::min<uint32_t>(index, INT32_MAX));
  const double z = args.zoom;
  const LongPair oriented = GetOrientedPageSize(n, args.orientation);
  const LongPair page = GetOrientedPageSize(n, 0);
  // The page as oriented and zoomed, and its visible part S, no larger than the bounds. A page
  // whose columns lie left of the view (the view scrolled past a narrow page) or whose rows lie
  // above it (the view's top in the gap below it) still takes its place: its right and bottom
  // edges stay where the layout puts them.
  const int64_t zoomedWidth = truncated(static_cast<double>(oriented.x) * z);
  const int64_t zoomedHeight = truncated(static_cast<double>(oriented.y) * z);
  Edges s{truncated(args.x * z), truncated(args.y * z), zoomedWidth, zoomedHeight};
  int64_t sw = std::clamp<int64_t>(s.width(), 0, bounds.width());
  int64_t sh = std::clamp<int64_t>(s.height(), 0, bounds.height());
  s.right = s.left + sw;
  s.bottom = s.top + sh;
  int64_t shownLeft = s.left, shownTop = s.top;

  if (sw > 0 && sh > 0) {
    // A page the document cannot build now (refused, or out of memory) counts as of no depth
    // here; the render asks for it again and tells why it fails.
    int32_t pageDepth = 0;
    renderCatchingNoMemory(kUnitPaintPages, [&] {
      TfxPage *object = document_->GetPage(n);
      pageDepth = object != nullptr ? object->GetBitsPerPixel() : 0;
      return true;
    });
    const int32_t depth = drawingDepth(DrawingQuery{.pageDepth = pageDepth,
                                                    .selector = args.layer,
                                                    .resampled = !args.stretched && z != 1.0,
                                                    .monochrome = args.monochrome});
    // The part and the page in the bitmap's pixels: zoomed below 1, page pixels above.
    Edges part = s;
    Edges whole{0, 0, truncated(static_cast<double>(page.x) * z),
                truncated(static_cast<double>(page.y) * z)};
    double heldZoom = z;
    if (args.stretched) {
      // The page pixels under the part's first and last device columns and rows: page pixel
      // p covers the device pixels from trunc(p z) to trunc((p + 1) z), so the part ends at
      // the pixel after the one under its last column. (Its right edge divided by z falls short
      // of the last pixel whenever that one shows in fewer than z device pixels, as the last
      // pixel of a page whose zoomed size was truncated does: the page lost its last row or
      // column at such zooms and print scales.)
      part = Edges{pixelUnder(s.left, z), pixelUnder(s.top, z), pixelUnder(s.right - 1, z) + 1,
                   pixelUnder(s.bottom - 1, z) + 1};
      whole = Edges{0, 0, page.x, page.y};
      heldZoom = 1.0;
      shownLeft = truncated(part.left * z);
      shownTop = truncated(part.top * z);
    }
    if (!part.empty()) {
      const Edges u = unrotate(part, args.orientation, whole.right, whole.bottom);
      Page &entry = *GetCachedPage(n);
      const bool reuse = entry.heldZoom == heldZoom && entry.heldLayer == args.layer &&
                         entry.heldDepth == depth && holds(entry.held, u);
      PaintArgs renderArgs = args;
      renderArgs.zoom = heldZoom;
      const RenderResult result =
          reuse ? RenderResult::Drawn
                : renderInto(entry, renderArgs, depth, rectOf(u), rectOf(whole));
      if (result == RenderResult::Drawn) {
        drawCached(device, entry, bounds, rectOf(u), args, static_cast<int32_t>(sw),
                   static_cast<int32_t>(sh));
      } else {
        // (An abandoned render's entry may be gone with its document: only the area is used.)
        const Rect area{bounds.left, bounds.top, held32(bounds.left + sw), held32(bounds.top + sh)};
        FillBackground(&device, area);
        if (result == RenderResult::Failed && site_ != nullptr) site_->pageNotShown(area);
      }
    }
  }

  // The page's edges on the device (right and bottom exclusive); the shadows start from where
  // the drawn part's first column and row lie in the page.
  const int64_t left = bounds.left, top = bounds.top;
  const int64_t pageRight = left + zoomedWidth - s.left, pageBottom = top + zoomedHeight - s.top;
  const int64_t gap = pageBreakSpace_;
  if (args.fill) {
    const gfx::Rgb back = oleColourToRgb(backColor_);
    const int64_t shadow = std::min(gap / 3, kMaxShadow);
    auto paint = [&](int64_t l, int64_t t, int64_t r, int64_t b, gfx::Rgb colour) {
      const gfx::Rect clipped =
          deviceRect(std::max<int64_t>(l, left), std::max<int64_t>(t, top),
                     std::min<int64_t>(r, bounds.right), std::min<int64_t>(b, bounds.bottom));
      if (!clipped.empty()) device.fillRect(clipped, colour);
    };
    paint(pageRight, top, bounds.right, pageBottom + 1, back);
    if (args.viewMode == 0)
      paint(pageRight, top - shownTop + shadow, pageRight + shadow + 1, pageBottom + 1,
            kShadowColour);
    paint(left, pageBottom, bounds.right, pageBottom + gap + 1, back);
    if (args.viewMode == 0)
      paint(left - shownLeft + shadow, pageBottom, pageRight + shadow + 1, pageBottom + shadow + 1,
            kShadowColour);
  }
  return Rect{bounds.left, held32(std::max(top, pageBottom + gap + 1)), bounds.right,
              bounds.bottom};
}

NorvviewCtrl::RenderResult NorvviewCtrl::renderInto(Page &page, const PaintArgs &args,
                                                    int32_t depth, Rect part, Rect whole) {
  page.held = part;
  page.heldZoom = args.zoom;
  page.heldLayer = args.layer;
  bool abandoned = false;
  const bool rendered = renderMarked(page, args, depth, whole, &abandoned);
  RenderResult result = RenderResult::Drawn;
  if (abandoned || !rendered) {
    // Nothing of a failed or abandoned drawing stays in the cache.
    page.ReleaseBitmap();
    page.heldDepth = 0;
    result = abandoned ? RenderResult::Abandoned : RenderResult::Failed;
  } else {
    page.heldDepth = page.bitmap.GetBitsPerPixel();
  }
  if (abandoned) paintAbandoned_ = true;
  // What a purge let go of during the render (the entry included) goes now.
  retiredPages_.clear();
  retiredDocuments_.clear();
  return result;
}

bool NorvviewCtrl::renderMarked(Page &page, const PaintArgs &args, int32_t depth, Rect whole,
                                bool *abandoned) {
  renderingPage_ = &page;
  const RenderingMark rendering(&renderingPage_);
  const ViewKey view = viewKey();
  ViewPoll poll([&] {
    if (site_ != nullptr) site_->pollRender();
    return !(viewKey() == view);
  });
  RenderPollScope scope(windowPaint_ ? &poll : nullptr);
  // The page object is built on first use, and building it allocates: a failure there fails the
  // render out of memory, as the drawing's own does. A page the document refused to build (one
  // it cannot draw right) is a failed render, told as the paint's own refusal, as the export
  // tells it.
  TfxPage *object = nullptr;
  bool rendered = renderCatchingNoMemory(kUnitPaintPages, [&] {
    // Whole when the estimate is below the threshold and within what one bitmap can hold.
    const uint64_t limit = std::min<uint64_t>(
        static_cast<uint64_t>(std::max(fullPageCacheThreshold_, 0)) * kMegabyte, kMaxBitmapBytes);
    if (page.EstimateBitmapBytes(args.zoom, depth) < limit) page.held = whole;
    object = page.GetTfxPage();
    return object != nullptr;
  });
  if (rendered) {
    if (site_ != nullptr) site_->beginWaitCursor();
    const double scale = 1.0 / args.zoom;
    rendered = renderCatchingNoMemory(kUnitPaintPages, [&] {
      return args.monochrome ? object->RenderConverted(&page.bitmap, page.held, scale, args.layer)
                             : object->Render(&page.bitmap, page.held, scale, args.layer);
    });
    if (site_ != nullptr) site_->endWaitCursor();
  }
  *abandoned = scope.abandoned();
  // A failure that no failure point told is the page's own refusal, told as the paint's.
  if (!rendered && !*abandoned) lastRenderFailure_ = scope.failureOr(kUnitPaintPages);
  return rendered;
}

void NorvviewCtrl::drawCached(gfx::Device &device, const Page &page, const Rect &bounds, Rect u,
                              const PaintArgs &args, int32_t sw, int32_t sh) {
  // The part relative to the bitmap.
  const Rect part{u.left - page.held.left, u.top - page.held.top, u.right - page.held.left,
                  u.bottom - page.held.top};
  const DibImgBuf *source = &page.bitmap;
  DibImgBuf turned;
  gfx::DibBlit blit{bounds.left, bounds.top, sw, sh, part.left, 0, part.width(), part.height()};
  if (args.orientation != 0) {
    page.bitmap.Rotate(args.orientation, &turned, part);
    source = &turned;
    // The turned part, whatever width its rows were padded to.
    const bool quarter = args.orientation != 180;
    blit.srcX = 0;
    blit.srcWidth = quarter ? part.height() : part.width();
    blit.srcHeight = quarter ? part.width() : part.height();
  } else {
    blit.srcY = page.bitmap.GetHeight() - part.bottom;
  }
  DibImgBuf flipped;
  if (device.isMetafile() && source->headerHeight() < 0 && flipped.CopyFrom(*source)) {
    flipped.FlipRows();
    source = &flipped;
  }
  if (args.stretched) {
    device.stretchDIBits(blit, dibOf(*source));
  } else {
    device.setDIBitsToDevice(blit.destX, blit.destY, sw, sh, blit.srcX, blit.srcY, dibOf(*source));
  }
}

}  // namespace ctl
