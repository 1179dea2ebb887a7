// PrintLayerFromTo: pages of one layer printed through a device the host registered in the
// device handle table, one device page per document page, drawn by DrawPages (the same cache
// and render path as the screen) at the printable area's top-left, keeping the page's
// proportions, ignoring the view's orientation, without gap, background or shadow. A scale
// within 2 % of 1 becomes exactly 1 so that a page of the printer's resolution prints unscaled.
//
// Before printing the driver is asked whether it supports the maker's private escape, which
// would hand it the document's path to print by itself; no device of ours does, so the pages
// are always drawn. A failing StartDoc, StartPage, EndPage or EndDoc aborts the job and its
// result is returned.
//
// A page that cannot be drawn (its size unknown, the document refusing to build it, a render
// that fails) still takes its sheet, left blank, so that the other pages print as asked; the
// job then answers -1 instead of 0, the control keeps the last such page's reason as
// LastRenderFailure (a render's own, or this unit's refusal of a page of unknown size), and
// each such page is told as an error line "page N is not printed: ..." (N from 1), which lets
// the host name the pages left out. A
// print asked for while a render runs is made whole by a separate control over the same file
// (as the other drawings are), whose answer and failure reason are this control's.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "gfx_device_handles.h"
#include "norvview_ctrl.h"
#include "qtz_err.h"

namespace ctl {
namespace {

constexpr const char *kUnitPrintPages = "print_pages";

// Tells page index (from 0) as left blank: of unknown size, or not drawn with status.
void tellPageNotPrinted(const MessageChannel &messages, int32_t index, bool sizeKnown,
                        int32_t status) {
  char line[96];
  if (sizeKnown)
    std::snprintf(line, sizeof line, "page %d is not printed: it cannot be drawn (status %d)",
                  index + 1, status);
  else
    std::snprintf(line, sizeof line, "page %d is not printed: its size is unknown", index + 1);
  messages.send(comp::kMessageError, line);
}

}  // namespace

int32_t NorvviewCtrl::PrintLayerFromTo(int32_t hdc, int32_t layer, int32_t fromPage,
                                       int32_t toPage) {
  const int32_t count = NumPages();
  gfx::Device *device = hdc == 0 ? nullptr : gfx::deviceFromHandle(hdc);
  if (count == 0 || device == nullptr) return -1;
  if (renderingPage_ != nullptr) {
    // Asked for by the input handled while a page renders: the job is printed by a separate
    // control over the same file, and why a page of it failed is kept here.
    const std::unique_ptr<NorvviewCtrl> other = separateControl();
    const int32_t result = other->PrintLayerFromTo(hdc, layer, fromPage, toPage);
    if (other->lastRenderFailure_.unit != nullptr) lastRenderFailure_ = other->lastRenderFailure_;
    return result;
  }
  const int32_t from = std::min(std::max(fromPage, 1) - 1, count - 1);
  const int32_t to = std::min(std::max(toPage, 1) - 1, count - 1);

  if (device->escape(gfx::kEscapeQuerySupport) != 0) {
    // The maker's driver prints the file itself from its path.
    if (device->escape(gfx::kEscapeDocumentPath) != 1) return -1;
    int32_t result = device->startDoc(fileName_.c_str());
    if (result >= 0) result = device->endDoc();
    if (result < 0) {
      device->abortDoc();
      return result;
    }
    return 0;
  }

  int32_t result = device->startDoc(fileName_.c_str());
  if (result < 0) {
    device->abortDoc();
    return result;
  }
  const gfx::Caps caps = device->caps();
  const Rect area{0, 0, caps.width, caps.height};
  bool pageFailed = false;
  for (int32_t p = from; p <= to; ++p) {
    result = device->startPage();
    if (result < 0) {
      device->abortDoc();
      return result;
    }
    const LongPair size = GetCachedPage(p)->GetSize();
    double scale = 0;
    if (size.x > 0 && size.y > 0) {
      scale = std::min(static_cast<double>(area.width()) / static_cast<double>(size.x),
                       static_cast<double>(area.height()) / static_cast<double>(size.y));
      if (scale > 0.98 && scale < 1.02) scale = 1.0;
    }
    if (scale > 0) {
      // A failed render (or a page the document refused) sets a reason; a drawn page sets none,
      // and the reason kept before comes back.
      const RenderFailure kept = lastRenderFailure_;
      lastRenderFailure_ = RenderFailure{};
      DrawPages(device, area, area, static_cast<uint32_t>(p), 0, 0, scale, 0, false, layer, 1);
      if (lastRenderFailure_.unit != nullptr) {
        pageFailed = true;
        tellPageNotPrinted(messages_, p, true, lastRenderFailure_.status);
      } else {
        lastRenderFailure_ = kept;
      }
    } else {
      lastRenderFailure_ = RenderFailure{kUnitPrintPages, QTZ_ERR_PARAM};
      pageFailed = true;
      tellPageNotPrinted(messages_, p, false, QTZ_ERR_PARAM);
    }
    result = device->endPage();
    if (result < 0) {
      device->abortDoc();
      return result;
    }
  }
  result = device->endDoc();
  if (result < 0) {
    device->abortDoc();
    return result;
  }
  return pageFailed ? -1 : 0;
}

}  // namespace ctl
