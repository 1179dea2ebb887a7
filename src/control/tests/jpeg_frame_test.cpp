// JPEG colour layers whose frame claims more than their band, through the control as a user
// meets them. The background strip of a colour page the converter wrote, replaced by a kilobyte
// whose frame claims a huge image (progressive, baseline, baseline in a scan per component; three
// components and grey), is refused from its header by the export and the paint, at full size and
// zoomed out, with (tfx_jpeg_band, OUT_OF_BOUNDS), and the same control then draws the converter's
// own file.
// Colour pages the converter writes at every side modulo its background's reduction still draw,
// and so do layers of other writers (baseline, progressive, restart markers, grey, subsampled
// YCbCr, the last strip coded at the full strip height, frames coded in whole blocks of 16),
// while frames larger than that are refused. A band of fewer bytes than its box takes refuses its
// page with the reason on the message channel.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "converted_pages.h"
#include "gfx_memory_device.h"
#include "message_lines.h"
#include "mrc_writer.h"
#include "norvview_ctrl.h"
#include "page_fixtures.h"
#include "qtz_err.h"
#include "testkit_files.h"

namespace ctl {
namespace {

using norvtest::JpegKind;
using Bytes = std::vector<uint8_t>;
using Reason = std::pair<std::string, int32_t>;

Reason lastFailure(const NorvviewCtrl &control) {
  const RenderFailure &f = control.LastRenderFailure();
  return {f.unit != nullptr ? f.unit : "", f.status};
}

// The bits per pixel of a BMP file the export wrote (0 when there is none).
int bmpDepth(const std::string &path) {
  const Bytes b = norvtest::readFile(path);
  return b.size() > 29 ? b[28] | b[29] << 8 : 0;
}

// A site that counts the pages it was told cannot be shown.
struct NotShownSite final : ControlSite {
  int32_t notShown = 0;
  void invalidate() override {}
  void setCursor(int32_t) override {}
  void showAboutBox() override {}
  void pageNotShown(const gfx::Rect &) override { ++notShown; }
};

const Reason kRefused{"tfx_jpeg_band", QTZ_ERR_OUT_OF_BOUNDS};

TEST(JpegFrames, AConvertedBackgroundClaimingAHugeFrameIsRefused) {
  using ctl_test::JpegScans;
  struct Case {
    const char *name;
    JpegKind kind;
    JpegScans scans;
    int width, height;
  } cases[] = {
      {"progressive, three components, 11585 x 11585", JpegKind::Raw, JpegScans::Progressive, 11585,
       11585},
      {"baseline, three components, 11585 x 11585", JpegKind::Raw, JpegScans::Baseline, 11585,
       11585},
      {"baseline, a scan per component, 8253 x 11301", JpegKind::Raw, JpegScans::OnePerComponent,
       8253, 11301},
      {"progressive, grey, 8253 x 11301", JpegKind::Grey, JpegScans::Progressive, 8253, 11301},
      {"baseline, grey, 8253 x 11301", JpegKind::Grey, JpegScans::Baseline, 8253, 11301},
      // Past the band by a little more than whole blocks of 16 on one side.
      {"baseline, three components, 217 x 150", JpegKind::Raw, JpegScans::Baseline, 217, 150},
      {"progressive, three components, 200 x 161", JpegKind::Raw, JpegScans::Progressive, 200,
       161}};
  norvtest::TempDir dir("frames");
  ASSERT_TRUE(dir.made());
  const std::string own = dir.file("own.tfx"), bmp = dir.file("page.bmp");
  ASSERT_TRUE(ctl_test::convertColourPage(own, 600, 450, 300));
  NorvviewCtrl control;
  NotShownSite site;
  control.setSite(&site);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string claiming = dir.file("claiming.tfx");
    ctl_test::convertWithBackground(claiming,
                                    ctl_test::claimingJpeg(c.kind, c.scans, c.width, c.height));
    control.SetFileName(claiming);
    ASSERT_EQ(control.NumPages(), 1);
    for (const double zoom : {1.0, 0.25}) {
      EXPECT_EQ(control.SavePageAsBmp(bmp, 1, 0, zoom), QTZ_ERR_OUT_OF_BOUNDS) << zoom;
      EXPECT_EQ(lastFailure(control), kRefused);
    }
    // The window's paint: the page's part is BackColor and the site is told.
    const int32_t told = site.notShown;
    control.SetZoomFactor(0.5);
    gfx::MemoryDevice device(120, 100);
    control.OnDraw(&device, gfx::Rect{0, 0, 120, 100}, gfx::Rect{0, 0, 120, 100});
    EXPECT_EQ(site.notShown, told + 1);
    EXPECT_EQ(lastFailure(control), kRefused);
    // The control goes on: the converter's own document draws in colour.
    control.SetFileName(own);
    EXPECT_EQ(control.SavePageAsBmp(bmp, 1, 0, 1.0), 0);
    EXPECT_EQ(bmpDepth(bmp), 24);
  }
  control.setSite(nullptr);
}

// The converter reduces a colour page's background by its resolution's factor (2 at 200 dpi, 3
// at 300, 4 at 400) with the sides rounded up: pages of every side modulo the factor draw whole
// and zoomed out, in colour, with no failure.
TEST(JpegFrames, ConvertedColourPagesOfEverySideDraw) {
  struct Size {
    float dpi;
    uint32_t width, height;
  } sizes[] = {{300, 300, 240}, {300, 301, 242}, {300, 302, 241}, {200, 200, 160}, {200, 201, 161},
               {400, 400, 320}, {400, 401, 322}, {400, 402, 323}, {400, 403, 321}};
  norvtest::TempDir dir("sides");
  ASSERT_TRUE(dir.made());
  const std::string tfx = dir.file("page.tfx"), bmp = dir.file("page.bmp");
  for (const Size &s : sizes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " at " << s.dpi);
    ASSERT_TRUE(ctl_test::convertColourPage(tfx, s.width, s.height, s.dpi));
    NorvviewCtrl control;
    control.SetFileName(tfx);
    ASSERT_EQ(control.NumPages(), 1);
    for (const double zoom : {1.0, 0.5, 0.25}) {
      EXPECT_EQ(control.SavePageAsBmp(bmp, 1, 0, zoom), 0) << zoom;
      EXPECT_EQ(bmpDepth(bmp), 24);
    }
    EXPECT_EQ(lastFailure(control), (Reason{"", 0}));
  }
}

// A background of 90 x 40 pixels in strips of 16 rows (16, 16 and 8), each strip coded by
// another writer's rule: frames of the band's size, the last strip at the full strip height,
// frames in whole blocks of 16 (96 columns); one row or column past that, or a huge frame, is
// refused.
TEST(JpegFrames, LayersOfOtherWritersDrawAndLargerFramesAreRefused) {
  constexpr int kWidth = 90, kHeight = 40, kRowsPerStrip = 16;
  struct Case {
    const char *name;
    JpegKind kind;
    bool progressive;
    int restartRows;
    int frameWidth;
    int frameRows[3];
    bool drawn;
  } cases[] = {
      {"baseline", JpegKind::Raw, false, 0, 90, {16, 16, 8}, true},
      {"progressive", JpegKind::Raw, true, 0, 90, {16, 16, 8}, true},
      {"restart markers after every row of blocks", JpegKind::Raw, false, 1, 90, {16, 16, 8}, true},
      {"grey", JpegKind::Grey, false, 0, 90, {16, 16, 8}, true},
      {"YCbCr subsampled 2 x 2", JpegKind::YCbCr, false, 0, 90, {16, 16, 8}, true},
      {"the last strip at the full strip height", JpegKind::Raw, false, 0, 90, {16, 16, 16}, true},
      {"whole blocks of 16", JpegKind::YCbCr, true, 0, 96, {16, 16, 16}, true},
      {"the last strip taller than the others", JpegKind::Raw, false, 0, 90, {16, 16, 17}, false},
      {"a strip taller than its band", JpegKind::Raw, true, 0, 90, {16, 17, 8}, false},
      {"a column past whole blocks", JpegKind::Raw, false, 0, 97, {16, 16, 8}, false},
      {"a huge progressive frame", JpegKind::Raw, true, 0, 11585, {16, 11585, 8}, false},
  };
  norvtest::TempDir dir("writers");
  ASSERT_TRUE(dir.made());
  const std::string tfx = dir.file("layer.tfx"), bmp = dir.file("page.bmp");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int components = c.kind == JpegKind::Grey ? 1 : 3;
    std::vector<Bytes> strips;
    for (int s = 0; s < 3; ++s) {
      // A huge frame is claimed by the header of a small one.
      const int w = std::min(c.frameWidth, 128), h = std::min(c.frameRows[s], 32);
      Bytes jpeg = norvtest::encodeJpeg(norvtest::testPicture(w, h, components, 11 + s), w, h,
                                        c.kind, c.progressive, 85, c.restartRows);
      strips.push_back(norvtest::withFrameSize(std::move(jpeg), c.frameWidth, c.frameRows[s]));
    }
    ctl_test::IfdPlan layer = ctl_test::jpegLayer(1, 0, 300, kWidth, kHeight, std::move(strips));
    layer.rowsPerStrip = kRowsPerStrip;
    ctl_test::writeMrc(tfx, 13, {{layer}});
    NorvviewCtrl control;
    control.SetFileName(tfx);
    ASSERT_EQ(control.NumPages(), 1);
    for (const double zoom : {1.0, 0.5}) {
      SCOPED_TRACE(zoom);
      const int32_t status = control.SavePageAsBmp(bmp, 1, 0, zoom);
      if (c.drawn) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lastFailure(control), (Reason{"", 0}));
      } else {
        EXPECT_EQ(status, QTZ_ERR_OUT_OF_BOUNDS);
        EXPECT_EQ(lastFailure(control), kRefused);
      }
    }
  }
}

// A JPEG band of fewer bytes than any coding of its box takes (a flat picture of its size coded
// progressively with optimal tables takes more) is damaged: its page is refused with the reason
// on the message channel, never drawn without the band as if whole (it was left out, the page
// drawn white with status 0). A flat band of that size, coded as writers code it, draws.
TEST(JpegFrames, ABandOfTooFewBytesForItsBoxRefusesItsPage) {
  constexpr int kWidth = 1200, kHeight = 1000;
  const Bytes flat(size_t{kWidth} * kHeight * 3, 190);
  struct Case {
    const char *name;
    Bytes strip;
    bool drawn;
  } cases[] = {
      {"a flat band coded progressively",
       norvtest::encodeJpeg(flat, kWidth, kHeight, JpegKind::YCbCr, true, 75), true},
      {"the header of a small picture claiming the band's size",
       norvtest::withFrameSize(
           norvtest::encodeJpeg(norvtest::testPicture(32, 32, 3, 5), 32, 32, JpegKind::Raw, false),
           kWidth, kHeight),
       false},
  };
  norvtest::TempDir dir("short");
  ASSERT_TRUE(dir.made());
  const std::string tfx = dir.file("layer.tfx"), bmp = dir.file("page.bmp");
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ctl_test::writeMrc(tfx, 13,
                       {{ctl_test::jpegLayer(1, 0, 300, kWidth, kHeight, {std::move(c.strip)})}});
    ctl_test::MessageLines sink;
    NorvviewCtrl control;
    control.setMessageSink(&sink);
    control.SetFileName(tfx);
    ASSERT_EQ(control.NumPages(), 1);
    EXPECT_EQ(control.SavePageAsBmp(bmp, 1, 0, 0.25) == 0, c.drawn);
    EXPECT_EQ(sink.errorsStartingWith("page 1 is not drawn: a JPEG band holds too few bytes"),
              c.drawn ? 0 : 1);
    control.setMessageSink(nullptr);
  }
  // The converter's colour page (a mask over the background), its background strip replaced by
  // 16 x 16 pixels claiming the band's 800 x 600: the page is refused, not drawn as its text on
  // white.
  const std::string converted = dir.file("converted.tfx");
  ASSERT_TRUE(ctl_test::convertColourPage(converted, 1600, 1200, 200));
  const Bytes tiny = norvtest::withFrameSize(
      norvtest::encodeJpeg(norvtest::testPicture(16, 16, 3, 5), 16, 16, JpegKind::Raw, false), 800,
      600);
  ASSERT_LT(tiny.size(), 700u);  // 700 bytes code at most 424,000 of the band's 480,000 pixels
  ASSERT_TRUE(norvtest::writeFile(
      converted, ctl_test::withBackgroundStrip(norvtest::readFile(converted), tiny)));
  ctl_test::MessageLines sink;
  NorvviewCtrl control;
  control.setMessageSink(&sink);
  control.SetFileName(converted);
  ASSERT_EQ(control.NumPages(), 1);
  EXPECT_NE(control.SavePageAsBmp(bmp, 1, 0, 0.25), 0);
  EXPECT_EQ(sink.errorsStartingWith("page 1 is not drawn: a JPEG band holds too few bytes"), 1);
  control.setMessageSink(nullptr);
}

}  // namespace
}  // namespace ctl
