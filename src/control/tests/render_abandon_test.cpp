// Abandoning the window paint's render: at every poll of a paint, the user moves on (another
// page, zoom, layer, a closed or another document) through the site; the render must stop at
// that poll, leave no part-drawn bitmap in the page cache and nothing allocated (the leak
// check), ask to be painted again, and the next paint must show exactly what a control that was
// in the new view from the start shows. A quarter turn leaves the render going (its unrotated
// drawing is still wanted). Renders outside the window's paint never poll. Drawings and prints
// asked for during a render are made by a separate control and answer as they do after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gfx_device_handles.h"
#include "gfx_memory_device.h"
#include "norvview_ctrl.h"
#include "page_fixtures.h"
#include "testkit_striped_tiff.h"
#include "tiff_writer.h"

namespace ctl_test {
namespace {

using ctl::NorvviewCtrl;
using gfx::MemoryDevice;

// A site whose user acts at the actAt-th poll of a render (0: never).
struct ActingSite final : ctl::ControlSite {
  int32_t polls = 0, actAt = 0, invalidations = 0;
  std::function<void()> act;
  void invalidate() override { ++invalidations; }
  void setCursor(int32_t) override {}
  void showAboutBox() override {}
  void pollRender() override {
    if (++polls == actAt && act) act();
  }
};

struct Move {
  const char *name;
  bool abandons;  // false: the drawing is still wanted (the cache holds unrotated pages)
  std::function<void(NorvviewCtrl &, const std::string &other)> apply;
};

const Move kMoves[] = {
    {"another page", true, [](NorvviewCtrl &c, const std::string &) { c.SetCurrentPage(2); }},
    {"zoom", true,
     [](NorvviewCtrl &c, const std::string &) { c.SetZoomFactor(c.GetZoomFactor() / 3); }},
    {"layer", true, [](NorvviewCtrl &c, const std::string &) { c.SetLayer(2); }},
    {"close", true, [](NorvviewCtrl &c, const std::string &) { c.PurgeAllData(); }},
    {"another document", true,
     [](NorvviewCtrl &c, const std::string &other) { c.SetFileName(other); }},
    {"a quarter turn", false, [](NorvviewCtrl &c, const std::string &) { c.SetOrientation(90); }},
};

constexpr int32_t kBounds = 300;

void openAt(NorvviewCtrl *control, const std::string &path, double zoom = 1.0) {
  control->SetFileName(path);
  control->SetZoomFactor(zoom);
  control->SetViewMode(1);  // one page: the layer selector stays as set
}

std::vector<gfx::Rgb> paint(NorvviewCtrl *control) {
  MemoryDevice device(kBounds, kBounds);
  const gfx::Rect bounds{0, 0, kBounds, kBounds};
  control->OnDraw(&device, bounds, bounds);
  return device.pixels();
}

// Every cached page holds a whole drawing or nothing.
void expectNoPartDrawnPage(const NorvviewCtrl &control) {
  for (const auto &entry : control.pageList()) {
    if (entry == nullptr) continue;
    if (entry->heldDepth != 0) {
      EXPECT_GT(entry->bitmap.length(), 0u);
    } else {
      EXPECT_EQ(entry->bitmap.length(), 0u);
      EXPECT_EQ(entry->held, ctl::Rect{});
    }
  }
}

// Abandons the paint of the first page at zoom at each of its polls with each move.
void abandonAtEveryPoll(const std::string &path, const std::string &other, double zoom = 1.0) {
  NorvviewCtrl counting;
  ActingSite counter;
  openAt(&counting, path, zoom);
  counting.setSite(&counter);
  const std::vector<gfx::Rgb> first = paint(&counting);
  const int32_t polls = counter.polls;
  ASSERT_GE(polls, 3) << "the render polls between its bands, strips and rows";
  // A render that is not the window's own (a BMP export) does not poll.
  counter.polls = 0;
  counting.SavePageAsBmp(path + ".bmp", 1, 0, 1.0);
  EXPECT_EQ(counter.polls, 0);
  std::remove((path + ".bmp").c_str());

  for (const Move &move : kMoves) {
    SCOPED_TRACE(move.name);
    NorvviewCtrl fresh;
    openAt(&fresh, path, zoom);
    move.apply(fresh, other);
    const std::vector<gfx::Rgb> expected = paint(&fresh);
    for (int32_t k = 1; k <= polls; ++k) {
      SCOPED_TRACE(k);
      NorvviewCtrl control;
      ActingSite site;
      openAt(&control, path, zoom);
      control.setSite(&site);
      site.invalidations = 0;
      site.actAt = k;
      site.act = [&] {
        EXPECT_TRUE(control.IsRendering());
        move.apply(control, other);
      };
      paint(&control);
      if (move.abandons) {
        EXPECT_EQ(site.polls, k) << "the render stops at the poll that abandons it";
      } else {
        EXPECT_EQ(site.polls, polls) << "the render goes on to the end";
        EXPECT_NE(control.pageList()[0]->heldDepth, 0);
      }
      EXPECT_FALSE(control.IsRendering());
      EXPECT_GE(site.invalidations, 1) << "a paint of a view that moved on is made again";
      expectNoPartDrawnPage(control);
      EXPECT_EQ(paint(&control) == expected, true) << "the next paint renders afresh";
    }
  }
  // Without a move the paint is the same as the first one.
  NorvviewCtrl again;
  openAt(&again, path, zoom);
  EXPECT_EQ(paint(&again) == first, true);
}

// A TIFF-FX page of a JBIG2 mask over a JPEG background (the fixture's first page), whose
// render polls between bands and inside the JPEG decoding; a plain TIFF as the other document.
TEST_F(ColourPagesTest, AbandonedAtEveryPollOfATiffFxPage) {
  norvtest::TempDir dir("abandon");
  ASSERT_TRUE(dir.made());
  const std::string other = dir.file("other.tif");
  writeTiff(other, {{40, 30, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}}, false);
  abandonAtEveryPoll(path.name(), other);
}

// A plain bilevel TIFF page of many rows, whose render polls every few rows, at 1:1 and shrunk.
TEST(RenderAbandonTest, AbandonedAtEveryPollOfABilevelTiffPage) {
  norvtest::TempDir dir("abandon");
  ASSERT_TRUE(dir.made());
  const std::string doc = dir.file("doc.tif"), other = dir.file("other.tif");
  writeTiff(doc,
            {{64, 400, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
             {48, 300, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}},
            false);
  writeTiff(other, {{40, 30, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}}, false);
  abandonAtEveryPoll(doc, other);
  abandonAtEveryPoll(doc, other, 0.5);  // shrunk as grey: polls around the shrinking too
}

// A plain RGB TIFF page of many strips, read in runs of strips between polls.
TEST(RenderAbandonTest, AbandonedAtEveryPollOfAColourTiffPage) {
  norvtest::TempDir dir("abandon");
  ASSERT_TRUE(dir.made());
  const std::string doc = dir.file("doc.tif"), other = dir.file("other.tif");
  norvtest::writeStripedTiff(
      doc,
      {{50, 260, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 16},
       {50, 260, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 16}},
      [](size_t i, uint32_t y, uint32_t page) { return i * 5 + y * 3 + page; });
  writeTiff(other, {{40, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE}}, false);
  abandonAtEveryPoll(doc, other);
}

// While a render runs, the drawings asked for by the input handled at its polls (a BMP export,
// a copy of the page as a drawing) are made by a separate control: they come out as they do
// after the render, and the render goes on to the end.
TEST(RenderAbandonTest, DrawingsAskedForDuringARenderAreMadeApart) {
  norvtest::TempDir dir("abandon");
  ASSERT_TRUE(dir.made());
  const std::string doc = dir.file("doc.tif");
  writeTiff(doc,
            {{64, 400, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
             {48, 300, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}},
            false);
  NorvviewCtrl control;
  ActingSite site;
  openAt(&control, doc);
  control.setSite(&site);
  std::vector<gfx::Rgb> drawnDuring;
  site.actAt = 2;
  site.act = [&] {
    for (int32_t page : {1, 2})
      control.SavePageAsBmp(dir.file("during" + std::to_string(page)), page, 0, 1.0);
    MemoryDevice device(70, 420);
    control.DrawPages(&device, ctl::Rect{0, 0, 70, 420}, ctl::Rect{0, 0, 70, 420}, 0, 0, 0, 1.0, 0,
                      true, 0, 0);
    drawnDuring = device.pixels();
  };
  paint(&control);
  EXPECT_GT(site.polls, 2) << "the paint went on: nothing moved the view";
  ASSERT_NE(control.pageList()[0], nullptr);
  EXPECT_EQ(control.pageList()[0]->heldDepth, 1);
  for (int32_t page : {1, 2}) {
    control.SavePageAsBmp(dir.file("after"), page, 0, 1.0);
    const std::vector<uint8_t> after = norvtest::readFile(dir.file("after"));
    EXPECT_GT(after.size(), 64u * 300 / 8);
    EXPECT_EQ(norvtest::readFile(dir.file("during" + std::to_string(page))), after) << page;
  }
  MemoryDevice device(70, 420);
  control.DrawPages(&device, ctl::Rect{0, 0, 70, 420}, ctl::Rect{0, 0, 70, 420}, 0, 0, 0, 1.0, 0,
                    true, 0, 0);
  EXPECT_EQ(drawnDuring == device.pixels(), true);
}

// Overwrites the coded strip of the page (0-based) with 0xFF bytes: LZW codes past the table.
void corruptStrip(const std::string &path, tdir_t page) {
  TIFF *tiff = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  ASSERT_EQ(TIFFSetDirectory(tiff, page), 1);
  const uint64_t offset = TIFFGetStrileOffset(tiff, 0), bytes = TIFFGetStrileByteCount(tiff, 0);
  TIFFClose(tiff);
  std::vector<uint8_t> file = norvtest::readFile(path);
  ASSERT_LE(offset + bytes, file.size());
  std::fill_n(file.begin() + static_cast<ptrdiff_t>(offset), bytes, 0xFF);
  ASSERT_TRUE(norvtest::writeFile(path, file));
}

// A print asked for while a render runs is made apart as well: it answers as a print made after
// the render, -1 with the same reason kept when a page of it cannot be drawn (it answered 0, the
// failure of the separate drawing unseen), and the render goes on to the end.
TEST(RenderAbandonTest, APrintAskedForDuringARenderAnswersForItsPages) {
  norvtest::TempDir dir("abandon");
  ASSERT_TRUE(dir.made());
  const std::string doc = dir.file("doc.tif");
  writeTiff(doc,
            {{64, 400, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
             {40, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW}},
            false);
  corruptStrip(doc, 1);
  using Reason = std::pair<std::string, int32_t>;
  const auto reason = [](const NorvviewCtrl &c) {
    const ctl::RenderFailure f = c.LastRenderFailure();
    return Reason(f.unit != nullptr ? f.unit : "", f.status);
  };
  const struct { int32_t from, to, result; } cases[] = {{1, 1, 0}, {1, 2, -1}, {2, 2, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    MemoryDevice printer(80, 80);
    gfx::DeviceHandle handle(&printer);
    NorvviewCtrl after;
    openAt(&after, doc);
    ASSERT_EQ(after.PrintLayerFromTo(handle.get(), 0, c.from, c.to), c.result);

    NorvviewCtrl control;
    ActingSite site;
    openAt(&control, doc);
    control.setSite(&site);
    int32_t printed = 1;
    site.actAt = 2;
    site.act = [&] {
      EXPECT_TRUE(control.IsRendering());
      printed = control.PrintLayerFromTo(handle.get(), 0, c.from, c.to);
    };
    paint(&control);
    EXPECT_GT(site.polls, 2) << "the paint went on";
    EXPECT_EQ(printed, c.result);
    EXPECT_EQ(reason(control), reason(after));
    EXPECT_EQ(control.pageList()[0]->heldDepth, 1);
  }
}

}  // namespace
}  // namespace ctl_test
