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

#include <algorithm>
#include <cstring>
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
#include "tfx_band.h"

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

const Reason kRefused{"tfx_jpeg_band", QTZ_ERR_OUT_OF_BOUNDS};

// The control's document exported whole and at half size: drawn, or refused as a frame past its
// band (tfx_jpeg_band, OUT_OF_BOUNDS).
void expectDrawnOrRefused(NorvviewCtrl &control, const std::string &bmp, bool drawn) {
  for (const double zoom : {1.0, 0.5}) {
    SCOPED_TRACE(zoom);
    const int32_t status = control.SavePageAsBmp(bmp, 1, 0, zoom);
    if (drawn) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(lastFailure(control), (Reason{"", 0}));
    } else {
      EXPECT_EQ(status, QTZ_ERR_OUT_OF_BOUNDS);
      EXPECT_EQ(lastFailure(control), kRefused);
    }
  }
}

// The pixels of a 24-bit BMP file the export wrote, top row first (3 bytes each, blue first).
struct BmpPixels {
  int width = 0, height = 0;
  Bytes bytes;
  const uint8_t *at(int x, int y) const {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    return bytes.data() + 54 + stride * static_cast<size_t>(height - 1 - y) + 3 * size_t(x);
  }
};

BmpPixels bmpPixels(const std::string &path) {
  BmpPixels p;
  p.bytes = norvtest::readFile(path);
  if (p.bytes.size() < 54 || bmpDepth(path) != 24) return BmpPixels{};
  p.width = p.bytes[18] | p.bytes[19] << 8;
  p.height = p.bytes[22] | p.bytes[23] << 8;
  return p;
}

// The first `rows` rows of the two drawings hold the same pixels.
void expectTopRowsAlike(const std::string &drawn, const std::string &reference, int rows) {
  const BmpPixels a = bmpPixels(drawn), b = bmpPixels(reference);
  ASSERT_EQ(a.width, b.width);
  ASSERT_GE(a.height, rows);
  ASSERT_GE(b.height, rows);
  for (int y = 0; y < rows; ++y) {
    ASSERT_EQ(std::memcmp(a.at(0, y), b.at(0, y), static_cast<size_t>(a.width) * 3), 0)
        << "row " << y;
  }
}

// A site that counts the pages it was told cannot be shown.
struct NotShownSite final : ControlSite {
  int32_t notShown = 0;
  void invalidate() override {}
  void setCursor(int32_t) override {}
  void showAboutBox() override {}
  void pageNotShown(const gfx::Rect &) override { ++notShown; }
};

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
    expectDrawnOrRefused(control, bmp, c.drawn);
  }
}

// A layer of one strip whose RowsPerStrip lies above its height (TIFF 6.0 allows it), coded at
// that RowsPerStrip as some writers code it (825 x 638 coded at 654 rows), draws the rows of its
// box, exactly as the same frame in a layer of its height draws them: a single strip may be as
// tall as its RowsPerStrip (with its rows rounded up to whole blocks of 16), up to twice its own
// rows (a writer's "all rows in one strip", 2^32 - 1). Taller frames are refused.
TEST(JpegFrames, ASingleStripMayBeCodedAtItsRowsPerStrip) {
  constexpr int kWidth = 90, kHeight = 40;
  struct Case {
    const char *name;
    uint32_t rowsPerStrip;
    int frameRows;
    bool drawn;
  } cases[] = {
      {"RowsPerStrip 56, 56 rows", 56, 56, true},
      {"RowsPerStrip 56, 64 rows (whole blocks)", 56, 64, true},
      {"RowsPerStrip 56, 65 rows", 56, 65, false},
      {"RowsPerStrip 2^32 - 1, 80 rows", 0xFFFFFFFFu, 80, true},
      {"RowsPerStrip 2^32 - 1, 81 rows", 0xFFFFFFFFu, 81, false},
      {"RowsPerStrip of its height, 49 rows", kHeight, 49, false},
  };
  norvtest::TempDir dir("rows");
  ASSERT_TRUE(dir.made());
  const std::string tfx = dir.file("layer.tfx"), bmp = dir.file("page.bmp");
  const std::string alone = dir.file("alone.bmp");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = norvtest::encodeJpeg(norvtest::testPicture(kWidth, c.frameRows, 3, 21),
                                            kWidth, c.frameRows, JpegKind::Raw, false);
    // The frame's rows beyond the layer's, cut to what the layer shows, in a layer of the frame's
    // own height: what the layer of kHeight rows must draw.
    ctl_test::writeMrc(tfx, 13, {{ctl_test::jpegLayer(1, 0, 300, kWidth, c.frameRows, {jpeg})}});
    NorvviewCtrl reference;
    reference.SetFileName(tfx);
    ASSERT_EQ(reference.SavePageAsBmp(alone, 1, 0, 1.0), 0);
    ctl_test::writeMrc(tfx, 13, {{ctl_test::jpegLayer(1, 0, 300, kWidth, kHeight, {jpeg})}});
    const Bytes written =
        ctl_test::withBackgroundRowsPerStrip(norvtest::readFile(tfx), c.rowsPerStrip);
    ASSERT_FALSE(written.empty());
    ASSERT_TRUE(norvtest::writeFile(tfx, written));
    NorvviewCtrl control;
    control.SetFileName(tfx);
    ASSERT_EQ(control.NumPages(), 1);
    expectDrawnOrRefused(control, bmp, c.drawn);
    if (c.drawn) {
      ASSERT_EQ(control.SavePageAsBmp(bmp, 1, 0, 1.0), 0);
      expectTopRowsAlike(bmp, alone, kHeight);
    }
  }
}

// A frame one column and one row short of its band (849 x 1099 in 850 x 1100) draws what it holds;
// what it lacks is the page's paper in a background (white: ITULab codes of white, not the bytes
// 0xFF, which came out yellow, 255 251 0) and the ink's black in a foreground under its mask (not
// the dark blue of the codes 0), and a part of the band wholly outside the frame draws nothing
// (it was refused as an empty crop).
TEST(JpegFrames, WhatAShortFrameLacksIsPaperOrInk) {
  constexpr int kWidth = 90, kHeight = 40;
  const Bytes frame = norvtest::encodeJpeg(norvtest::testPicture(kWidth - 1, kHeight - 1, 3, 30),
                                           kWidth - 1, kHeight - 1, JpegKind::Raw, false);
  norvtest::TempDir dir("shortframe");
  ASSERT_TRUE(dir.made());
  const std::string tfx = dir.file("layer.tfx"), bmp = dir.file("page.bmp");
  const std::string alone = dir.file("alone.bmp");
  // The background: the frame in a band of its own size, then in one a column and a row larger.
  ctl_test::writeMrc(tfx, 13, {{ctl_test::jpegLayer(1, 0, 300, kWidth - 1, kHeight - 1, {frame})}});
  NorvviewCtrl reference;
  reference.SetFileName(tfx);
  ASSERT_EQ(reference.SavePageAsBmp(alone, 1, 0, 1.0), 0);
  ctl_test::writeMrc(tfx, 13, {{ctl_test::jpegLayer(1, 0, 300, kWidth, kHeight, {frame})}});
  NorvviewCtrl control;
  control.SetFileName(tfx);
  ASSERT_EQ(control.SavePageAsBmp(bmp, 1, 0, 1.0), 0);
  const BmpPixels page = bmpPixels(bmp), own = bmpPixels(alone);
  ASSERT_EQ(page.width, kWidth);
  ASSERT_EQ(page.height, kHeight);
  const uint8_t white[3] = {255, 255, 255};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t *want = x < kWidth - 1 && y < kHeight - 1 ? own.at(x, y) : white;
      ASSERT_EQ(std::memcmp(page.at(x, y), want, 3), 0) << x << "," << y;
    }
  }
  // The band alone: a part in the column the frame lacks is not read, and leaves its target as
  // it was.
  ctl::TfxJpegBand band(frame, ctl::BandBox{0, 0, kWidth, kHeight}, ColourKind::ItuLab, kHeight);
  ctl_test::Colours got;
  EXPECT_TRUE(
      ctl_test::renderColour(&band, Rect{kWidth - 1, 0, kWidth, kHeight}, Extent{1, 1}, &got));
  EXPECT_EQ(std::count(got.pixels.begin(), got.pixels.end(), 0u),
            static_cast<ptrdiff_t>(got.pixels.size()));
  EXPECT_TRUE(
      ctl_test::renderColour(&band, Rect{0, kHeight - 1, kWidth, kHeight}, Extent{1, 1}, &got));
  // A foreground at half the mask's resolution, its frame a column and a row short, under a mask
  // of ink everywhere: read apart and laid on the page at its pitch, its missing pixels are black.
  ctl_test::Bits ink(2 * kWidth, 2 * kHeight);
  for (int y = 0; y < 2 * kHeight; ++y)
    for (int x = 0; x < 2 * kWidth; ++x) ink.set(x, y, 1);
  ctl_test::IfdPlan mask;
  mask.layer = 2;
  mask.colourKind = 1;
  mask.res = 300;
  mask.width = 2 * kWidth;
  mask.height = 2 * kHeight;
  mask.bits = ctl_test::kG4Bits;
  mask.strips.push_back(ctl_test::g4Strip(ink));
  ctl_test::writeMrc(tfx, 13, {{mask, ctl_test::jpegLayer(3, 0, 150, kWidth, kHeight, {frame})}});
  NorvviewCtrl foreground;
  foreground.SetFileName(tfx);
  ASSERT_EQ(foreground.SavePageAsBmp(bmp, 1, 0, 1.0), 0);
  const BmpPixels drawn = bmpPixels(bmp);
  ASSERT_EQ(drawn.width, 2 * kWidth);
  const uint8_t black[3] = {0, 0, 0};
  for (int y = 0; y < 2 * kHeight; ++y) {
    EXPECT_EQ(std::memcmp(drawn.at(2 * kWidth - 1, y), black, 3), 0) << y;
    EXPECT_EQ(std::memcmp(drawn.at(2 * kWidth - 2, y), black, 3), 0) << y;
  }
  for (int x = 0; x < 2 * kWidth; ++x)
    EXPECT_EQ(std::memcmp(drawn.at(x, 2 * kHeight - 1), black, 3), 0) << x;
}

// A Huffman-coded JPEG band of fewer bytes than any such coding of its frame takes (each block
// codes in a bit at least: a flat picture of its size coded progressively with optimal tables
// takes more) is damaged: its page is refused with the reason on the message channel, never drawn
// without the band as if whole (it was left out, the page drawn white with status 0). Flat bands
// of that size coded as writers code them draw, each as the first does: with arithmetic coding a
// flat band of any size takes about a hundred bytes, which no bound by its bytes may refuse.
TEST(JpegFrames, ABandOfTooFewBytesForItsBoxRefusesItsPage) {
  constexpr int kWidth = 1200, kHeight = 1000;
  const Bytes flat(size_t{kWidth} * kHeight * 3, 190), flatGrey(size_t{kWidth} * kHeight, 190);
  const Bytes arithmetic = norvtest::encodeJpeg(
      flat, kWidth, kHeight, norvtest::JpegCoding{.kind = JpegKind::YCbCr, .arithmetic = true});
  ASSERT_LT(arithmetic.size(), 700u);
  struct Case {
    const char *name;
    Bytes strip;
    bool drawn;
  } cases[] = {
      {"a flat band coded progressively",
       norvtest::encodeJpeg(flat, kWidth, kHeight, JpegKind::YCbCr, true, 75), true},
      {"a flat band coded with arithmetic coding", arithmetic, true},
      {"a flat band coded with arithmetic coding, progressive",
       norvtest::encodeJpeg(
           flat, kWidth, kHeight,
           norvtest::JpegCoding{.kind = JpegKind::YCbCr, .progressive = true, .arithmetic = true}),
       true},
      {"the header of a small picture claiming the band's size",
       norvtest::withFrameSize(
           norvtest::encodeJpeg(norvtest::testPicture(32, 32, 3, 5), 32, 32, JpegKind::Raw, false),
           kWidth, kHeight),
       false},
  };
  norvtest::TempDir dir("short");
  ASSERT_TRUE(dir.made());
  const std::string tfx = dir.file("layer.tfx"), bmp = dir.file("page.bmp");
  const std::string first = dir.file("first.bmp");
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
    if (c.drawn && &c == &cases[0]) {
      ASSERT_TRUE(norvtest::writeFile(first, norvtest::readFile(bmp)));
    } else if (c.drawn) {
      EXPECT_EQ(norvtest::readFile(bmp), norvtest::readFile(first));
    }
    control.setMessageSink(nullptr);
  }
  {
    // A flat grey band with arithmetic coding: 127 bytes for 850 x 1100.
    const Bytes grey =
        norvtest::encodeJpeg(Bytes(size_t{850} * 1100, 153), 850, 1100,
                             norvtest::JpegCoding{.kind = JpegKind::Grey, .arithmetic = true});
    ASSERT_LT(grey.size(), 200u);
    ctl_test::writeMrc(tfx, 13, {{ctl_test::jpegLayer(1, 0, 100, 850, 1100, {grey})}});
    NorvviewCtrl control;
    control.SetFileName(tfx);
    ASSERT_EQ(control.NumPages(), 1);
    EXPECT_EQ(control.SavePageAsBmp(bmp, 1, 0, 1.0), 0);
    EXPECT_EQ(lastFailure(control), (Reason{"", 0}));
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
