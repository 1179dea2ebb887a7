// ConvertTiff2Tfx through the dispatch interface: a scan converted by the document encoder opens
// in the control as a TIFF-FX document whose page renders to the scan's pixels; the member
// answers the conversion's status when it fails, leaving no output, and leaves the open
// document alone.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_document.h"
#include "norvview_ctrl.h"
#include "testkit_files.h"
#include "testkit_pixels.h"
#include "testkit_rgb_tiff.h"

namespace ctl {
namespace {

using ctl_test::renderPixel;

const std::string kScan = std::string(NORV_TEST_DATA) + "/scan_text300.tif";

// The scan's pixels as libtiff decodes them: true for black.
norvtest::Bitmap scanPixels(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return {};
  uint32_t width = 0, height = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  norvtest::Bitmap rows(static_cast<int32_t>(width), static_cast<int32_t>(height));
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  uint32_t y = 0;
  for (; y < height && TIFFReadScanline(tif, line.data(), y, 0) == 1; ++y)
    for (uint32_t x = 0; x < width; ++x)
      rows.set(x, y,
               norvtest::byteRowBit(line.data(), x) == (photometric == PHOTOMETRIC_MINISWHITE));
  TIFFClose(tif);
  return y == height ? rows : norvtest::Bitmap();
}

int32_t convert(NorvviewCtrl &control, const std::string &in, const std::string &out) {
  comp::Variant result;
  const std::array args{comp::Variant::bstr(in), comp::Variant::bstr(out)};
  EXPECT_EQ(control.invoke(kIdConvertTiff2Tfx, comp::kMethod, args, &result), comp::S_OK);
  return result.asI4();
}

TEST(ConvertTiffTest, ConvertedScanOpensAndRendersAsTheScan) {
  norvtest::TempDir dir("convert");
  const std::string tfx = dir.file("scan.tfx");  // the control opens .tif files as plain TIFF
  NorvviewCtrl control;
  ASSERT_EQ(convert(control, kScan, tfx), 0);
  EXPECT_EQ(control.NumPages(), 0);  // the open document is not changed

  const norvtest::Bitmap scan = scanPixels(kScan);
  ASSERT_GT(scan.height, 0);
  const int32_t width = scan.width, height = scan.height;
  control.SetFileName(tfx);
  ASSERT_EQ(control.NumPages(), 1);
  NorvviewCtrl::Page *page = control.GetCachedPage(0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetSize().x, width);
  EXPECT_EQ(page->GetSize().y, height);
  DibImgBuf bitmap;
  ASSERT_TRUE(page->GetTfxPage()->Render(&bitmap, Rect{0, 0, width, height}, 1.0, 0));
  int64_t black = 0, differing = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const bool ink = renderPixel(bitmap, x, y) == 0x000000;
      black += ink;
      differing += ink != scan.get(x, y);
    }
  EXPECT_GT(black, 1000);
  // The default settings code matching glyphs with one shape: at most a sliver of pixels moves.
  EXPECT_LE(differing, black / 50) << differing << " of " << black;
}

// A colour scan at 300 dpi whose sides are no multiple of 3 (its background kept at 100 dpi): the
// converted page's last column and last row show the scan's colour, not white paper, and the
// background layer alone, drawn at its own resolution, reaches them with samples of its own (its
// sides rounded up).
TEST(ConvertTiffTest, ColourBackgroundCoversTheLastColumnAndRow) {
  constexpr uint32_t kW = 301, kH = 203;
  constexpr std::array<uint8_t, 3> kTan = {218, 190, 136};
  norvtest::TempDir dir("convert");
  const std::string scan = dir.file("tan.tif"), tfx = dir.file("tan.tfx");
  norvtest::writeRgbTiff(scan, {{kW, kH}}, [&](size_t i, uint32_t) { return kTan[i % 3]; });

  NorvviewCtrl control;
  ASSERT_EQ(convert(control, scan, tfx), 0);
  control.SetFileName(tfx);
  ASSERT_EQ(control.NumPages(), 1);
  NorvviewCtrl::Page *page = control.GetCachedPage(0);
  ASSERT_NE(page, nullptr);
  auto tan = [&](uint32_t colour) {
    return std::abs(int((colour >> 16) & 0xFF) - kTan[0]) <= 8 &&
           std::abs(int((colour >> 8) & 0xFF) - kTan[1]) <= 8 &&
           std::abs(int(colour & 0xFF) - kTan[2]) <= 8;
  };
  DibImgBuf composed, background;
  ASSERT_TRUE(page->GetTfxPage()->Render(&composed, Rect{0, 0, kW, kH}, 1.0, 0));
  for (uint32_t y = 0; y < kH; ++y)
    EXPECT_TRUE(tan(renderPixel(composed, kW - 1, y)))
        << "row " << y << ": " << std::hex << renderPixel(composed, kW - 1, y);
  for (uint32_t x = 0; x < kW; ++x)
    EXPECT_TRUE(tan(renderPixel(composed, x, kH - 1))) << "column " << x;
  constexpr int32_t kBw = (kW + 2) / 3, kBh = (kH + 2) / 3;
  ASSERT_TRUE(page->GetTfxPage()->Render(&background, Rect{0, 0, kBw, kBh}, 3.0, 1));
  EXPECT_TRUE(tan(renderPixel(background, kBw - 1, kBh - 1)))
      << std::hex << renderPixel(background, kBw - 1, kBh - 1);
}

// Colour scans whose sides are 0, 1 and 2 modulo the background's reduction (a third at 300 dpi,
// a quarter at 400 dpi), of soft waves of lightness: converted and drawn by the control at 1:1,
// the page is as close to the scan inside, along its right edge and along its bottom edge as a
// background kept at the reduction's pitch allows (mean error per channel; at a third its
// samples are drawn linearly between their places, at a quarter each over its block). A
// background sampled at another pitch, or stretched to the drawn part's sides, shows its content
// shifted by up to a sample towards those edges, and one sampled at its blocks' first pixels but
// repeated over them shows it shifted throughout. A part of the page draws as the whole page
// does there, at twice, at full and at half size.
TEST(ConvertTiffTest, ColourBackgroundKeepsItsPitchToThePageEdges) {
  struct Case {
    uint32_t width, height;
    float dpi;
    double error;  // the largest mean error per channel in each of the three regions
  };
  const Case cases[] = {{240, 150, 300, 1.3}, {241, 151, 300, 1.3}, {242, 152, 300, 1.3},
                        {244, 160, 400, 1.8}, {245, 162, 400, 1.8}, {247, 163, 400, 1.8}};
  // Soft waves of lightness over a tan paper (160 to 250), light enough to stay background.
  auto wave = [](uint32_t x, uint32_t y, size_t channel) {
    constexpr double kTurn = 6.283185307179586;
    const double light = 215 + 25 * std::sin(kTurn * x / 90.0) + 10 * std::sin(kTurn * y / 70.0);
    return static_cast<uint8_t>(std::lround(light - 12.0 * channel));
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.dpi << " dpi");
    const int32_t w = static_cast<int32_t>(c.width), h = static_cast<int32_t>(c.height);
    const int32_t band = static_cast<int32_t>(c.dpi / 50);  // the page's last two samples
    norvtest::TempDir dir("convert");
    const std::string scan = dir.file("waves.tif"), tfx = dir.file("waves.tfx");
    norvtest::writeRgbTiff(
        scan, {{c.width, c.height}},
        [&](size_t i, uint32_t) { return wave(i / 3 % c.width, i / 3 / c.width, i % 3); }, c.dpi);
    NorvviewCtrl control;
    ASSERT_EQ(convert(control, scan, tfx), 0);
    control.SetFileName(tfx);
    ASSERT_EQ(control.NumPages(), 1);
    TfxPage *page = control.GetCachedPage(0)->GetTfxPage();
    ASSERT_NE(page, nullptr);
    DibImgBuf whole;
    ASSERT_TRUE(page->Render(&whole, Rect{0, 0, w, h}, 1.0, 0));
    const char *const regions[] = {"inside", "along the right edge", "along the bottom edge"};
    double sums[3] = {}, counts[3] = {};
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int region = x >= w - band ? 1 : y >= h - band ? 2 : 0;
        const uint32_t got = renderPixel(whole, x, y);
        for (size_t k = 0; k < 3; ++k)
          sums[region] += std::abs(int(got >> (16 - 8 * k) & 0xFF) - wave(x, y, k));
        counts[region] += 3;
      }
    for (int region = 0; region < 3; ++region) {
      EXPECT_LT(sums[region] / counts[region], c.error) << regions[region];
    }
    for (const double zoom : {2.0, 1.0, 0.5}) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom);
      const int32_t zw = static_cast<int32_t>(w * zoom), zh = static_cast<int32_t>(h * zoom);
      const Rect part{zw / 3, zh / 2, zw, zh};
      DibImgBuf all, some;
      ASSERT_TRUE(page->Render(&all, Rect{0, 0, zw, zh}, 1.0 / zoom, 0));
      ASSERT_TRUE(page->Render(&some, part, 1.0 / zoom, 0));
      int32_t differing = 0;
      for (int32_t y = part.top; y < part.bottom; ++y)
        for (int32_t x = part.left; x < part.right; ++x)
          differing += renderPixel(some, x - part.left, y - part.top) != renderPixel(all, x, y);
      EXPECT_EQ(differing, 0);
    }
  }
}

// A failed conversion answers its status and leaves the output name as it was: absent, or the
// file that had it before (a missing scan, a directory that does not exist, a full disk).
TEST(ConvertTiffTest, FailedConversionAnswersItsStatusAndLeavesNoFile) {
  norvtest::TempDir dir("convert");
  NorvviewCtrl control;
  const std::string out = dir.file("out.tfx");
  EXPECT_EQ(convert(control, dir.file("missing.tif"), out), 2000);
  EXPECT_EQ(convert(control, kScan, dir.file("no/dir/out.tfx")), 12000 + ENOENT);
  EXPECT_TRUE(norvtest::listDirectory(dir.path()).empty());
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "earlier file" : "no earlier file");
    if (existing) {
      ASSERT_TRUE(norvtest::writeFile(out, std::string("old")));
    }
    int32_t status = 0;
    {
      norvtest::FileSizeLimit disk(2000);
      status = convert(control, kScan, out);
    }
    EXPECT_NE(status, 0);
    EXPECT_EQ(norvtest::listDirectory(dir.path()),
              existing ? std::vector<std::string>{"out.tfx"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(norvtest::readFile(out), std::vector<uint8_t>({'o', 'l', 'd'}));
    }
  }
  EXPECT_EQ(control.NumPages(), 0);
}

}  // namespace
}  // namespace ctl
