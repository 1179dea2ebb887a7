// Opens arbitrary bytes as a document in the view control and exports the first pages whole
// as BMP files (the page at 1:1 and at a quarter, the first mask alone), the way a host does:
// the control's page sizes, page builder, page render and bitmap limits all see the input
// before anything it claims is allocated. The document and the BMP go through files in /tmp,
// one set per process. Then the first page is painted the window's way, with a user who moves
// to the next page at one of the render's polls (chosen by the input's length), and painted
// again: the abandoned render must leave no part-drawn bitmap in the page cache.
//
// The file's name decides the reader: built as fuzz_control_tfx the document is named .tfx and
// read as TIFF-FX; built as fuzz_control_tif (FUZZ_DOCUMENT_EXTENSION ".tif") it is read as a
// plain TIFF through libtiff, or as TIFF-FX where its first directory says so.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gfx_memory_device.h"
#include "norvview_ctrl.h"

#ifndef FUZZ_DOCUMENT_EXTENSION
#define FUZZ_DOCUMENT_EXTENSION ".tfx"
#endif

namespace {
constexpr int32_t kMaxPages = 3;
constexpr int32_t kView = 160;

// A site whose user turns the page at the actAt-th poll of a render.
struct PageTurningSite final : ctl::ControlSite {
  ctl::NorvviewCtrl *control = nullptr;
  int32_t polls = 0, actAt = 0;
  void invalidate() override {}
  void setCursor(int32_t) override {}
  void showAboutBox() override {}
  void pollRender() override {
    if (++polls == actAt) control->NextPage();
  }
};

void paintAbandoned(ctl::NorvviewCtrl &control, int32_t actAt) {
  PageTurningSite site;
  site.control = &control;
  site.actAt = actAt;
  control.setSite(&site);
  control.SetZoomFactor(0.25);
  gfx::MemoryDevice device(kView, kView);
  const gfx::Rect bounds{0, 0, kView, kView};
  control.OnDraw(&device, bounds, bounds);
  for (const auto &entry : control.pageList())
    if (entry != nullptr && entry->heldDepth == 0 && entry->bitmap.length() != 0)
      __builtin_trap();  // a part-drawn page kept in the cache
  site.actAt = 0;
  control.OnDraw(&device, bounds, bounds);
  control.setSite(nullptr);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string stem = "/tmp/fuzz_control_" + std::to_string(getpid());
  const std::string path = stem + FUZZ_DOCUMENT_EXTENSION, bmp = stem + ".bmp";
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = fwrite(data, 1, size, f) == size;
  fclose(f);
  if (written) {
    ctl::NorvviewCtrl control;
    control.SetFileName(path);
    const int32_t pages = std::min(control.NumPages(), kMaxPages);
    for (int32_t p = 1; p <= pages; ++p) {
      control.SavePageAsBmp(bmp, p, 0, 1.0);
      control.SavePageAsBmp(bmp, p, 0, 0.25);
      control.SavePageAsBmp(bmp, p, 2, 1.0);
    }
    if (pages > 0) paintAbandoned(control, static_cast<int32_t>(size % 7) + 1);
  }
  remove(path.c_str());
  remove(bmp.c_str());
  return 0;
}
