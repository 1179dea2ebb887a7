// JPEG data whose scans take more decoding work than a page may, through the control as a user
// meets it. A decoder passes over every block of a frame in each scan, whatever the scan codes,
// so a progressive stream of a thousand small scans costs seconds to decode: a TIFF-FX colour
// layer of one strip coded so, and one of 64 strips that each take little but together too much
// (also behind a comment segment whose length field says 0, which libjpeg skips before decoding
// every scan), and one of arithmetic-coded refinement scans, each deciding every coefficient of
// every block, are refused from their markers before anything is decoded, with the reason on the
// message channel; so is a plain TIFF page of JPEG strips of many scans, also behind such a
// comment. Layers and pages of the same picture coded as writers code them (libjpeg's progressive
// script, a script of 35 scans, arithmetic coding, restart markers) draw, each exactly as its
// baseline coding draws, and so does a small band of a thousand scans, which costs little.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "message_lines.h"
#include "norvview_ctrl.h"
#include "page_fixtures.h"
#include "pxl_jpeg_survey.h"
#include "qtz_err.h"
#include "render_poll.h"
#include "testkit_files.h"
#include "testkit_jpeg.h"
#include "testkit_large_tiff.h"
#include "tfx_band.h"

namespace ctl {
namespace {

using norvtest::JpegCoding;
using norvtest::JpegKind;
using Bytes = std::vector<uint8_t>;

constexpr const char *kTooMuchWork =
    "page 1 is not drawn: its JPEG bands' scans take more decoding work than a page may";

// The picture of width x height (three components stored unconverted, as an ITULab layer has
// them) coded so; with `scans`, its last scan repeated until the stream holds that many.
Bytes coded(int width, int height, JpegCoding coding, int scans = 0) {
  coding.kind = JpegKind::Raw;
  const Bytes jpeg =
      norvtest::encodeJpeg(norvtest::testPicture(width, height, 3, 17), width, height, coding);
  return scans > 0 ? norvtest::withRepeatedLastScan(jpeg, scans) : jpeg;
}

TEST(JpegWork, ScansPastAPagesWorkAreRefusedAndTheUsualCodingsDraw) {
  constexpr int kSmall = 256;
  enum class Drawn { No, AsBaseline, Yes };
  struct Case {
    const char *name;
    int side, rowsPerStrip;
    Bytes strip;  // every strip of the layer
    Drawn drawn;
  } cases[] = {
      {"1000 scans over 2048 x 2048 in one strip", 2048, 2048,
       coded(2048, 2048, {.scans = norvtest::scriptOfSmallLastScans(3)}, 1000), Drawn::No},
      {"64 strips of 1000 scans over 2048 x 32 each", 2048, 32,
       coded(2048, 32, {.scans = norvtest::scriptOfSmallLastScans(3)}, 1000), Drawn::No},
      {"32 strips of 1000 scans over 1024 x 32 each behind a comment of length 0", 1024, 32,
       norvtest::withShortComment(
           coded(1024, 32, {.scans = norvtest::scriptOfSmallLastScans(3)}, 1000), 0),
       Drawn::No},
      {"40 arithmetic-coded refinement scans over 1024 x 1024", 1024, 1024,
       coded(1024, 1024, {.arithmetic = true, .scans = norvtest::scriptEndingInRefinement(3)}, 40),
       Drawn::No},
      {"libjpeg's progressive script", kSmall, kSmall, coded(kSmall, kSmall, {.progressive = true}),
       Drawn::AsBaseline},
      {"35 scans", kSmall, kSmall,
       coded(kSmall, kSmall, {.scans = norvtest::scriptOfDozensOfScans(3)}), Drawn::AsBaseline},
      {"arithmetic coding", kSmall, kSmall, coded(kSmall, kSmall, {.arithmetic = true}),
       Drawn::AsBaseline},
      {"arithmetic coding, progressive", kSmall, kSmall,
       coded(kSmall, kSmall, {.progressive = true, .arithmetic = true}), Drawn::AsBaseline},
      {"restart markers after every row of blocks", kSmall, kSmall,
       coded(kSmall, kSmall, {.restartRows = 1}), Drawn::AsBaseline},
      {"1000 scans over a small band", kSmall, kSmall,
       coded(kSmall, kSmall, {.scans = norvtest::scriptOfSmallLastScans(3)}, 1000), Drawn::Yes},
  };
  norvtest::TempDir dir("work");
  ASSERT_TRUE(dir.made());
  const std::string tfx = dir.file("layer.tfx"), bmp = dir.file("page.bmp");
  const std::string baseline = dir.file("baseline.bmp");
  ctl_test::writeMrc(
      tfx, 13, {{ctl_test::jpegLayer(1, 0, 300, kSmall, kSmall, {coded(kSmall, kSmall, {})})}});
  {
    NorvviewCtrl control;
    control.SetFileName(tfx);
    ASSERT_EQ(control.SavePageAsBmp(baseline, 1, 0, 1.0), 0);
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.strip.empty());
    const size_t strips = static_cast<size_t>(c.side / c.rowsPerStrip);
    ctl_test::IfdPlan layer =
        ctl_test::jpegLayer(1, 0, 300, static_cast<uint32_t>(c.side), static_cast<uint32_t>(c.side),
                            std::vector<Bytes>(strips, c.strip));
    layer.rowsPerStrip = static_cast<uint32_t>(c.rowsPerStrip);
    ctl_test::writeMrc(tfx, 13, {{layer}});
    ctl_test::MessageLines sink;
    NorvviewCtrl control;
    control.setMessageSink(&sink);
    control.SetFileName(tfx);
    ASSERT_EQ(control.NumPages(), 1);
    const bool drawn = c.drawn != Drawn::No;
    const int32_t status = control.SavePageAsBmp(bmp, 1, 0, drawn ? 1.0 : 0.25);
    EXPECT_EQ(sink.errorsStartingWith(kTooMuchWork), drawn ? 0 : 1);
    if (drawn) {
      EXPECT_EQ(status, 0);
      if (c.drawn == Drawn::AsBaseline) {
        EXPECT_EQ(norvtest::readFile(bmp), norvtest::readFile(baseline));
      }
    } else {
      EXPECT_EQ(status, QTZ_ERR_PARAM);
      EXPECT_STREQ(control.LastRenderFailure().unit, "save_page_bmp");
    }
    control.setMessageSink(nullptr);
  }
}

// A plain TIFF page of grey JPEG strips: 22 strips of 4096 x 256 pixels in 99 scans each (libtiff
// decodes up to 100 a strip), also behind a comment of length 1, is refused before libtiff decodes
// any of them, with the reason on the channel; the same page in libjpeg's progressive script
// draws as its baseline coding does.
TEST(JpegWork, APlainTiffPageOfScansPastAPagesWorkIsRefused) {
  constexpr uint32_t kWidth = 4096, kRows = 256, kHeight = 22 * kRows;
  const Bytes picture = norvtest::testPicture(kWidth, kRows, 1, 5);
  const JpegCoding small{.kind = JpegKind::Grey, .scans = norvtest::scriptOfSmallLastScans(1)};
  const struct {
    const char *name;
    Bytes strip;
    bool drawn;
  } cases[] = {
      {"baseline", norvtest::encodeJpeg(picture, kWidth, kRows, JpegCoding{.kind = JpegKind::Grey}),
       true},
      {"libjpeg's progressive script",
       norvtest::encodeJpeg(picture, kWidth, kRows,
                            JpegCoding{.kind = JpegKind::Grey, .progressive = true}),
       true},
      {"99 scans a strip",
       norvtest::withRepeatedLastScan(norvtest::encodeJpeg(picture, kWidth, kRows, small), 99),
       false},
      {"99 scans a strip behind a comment of length 1",
       norvtest::withShortComment(
           norvtest::withRepeatedLastScan(norvtest::encodeJpeg(picture, kWidth, kRows, small), 99),
           1),
       false},
  };
  norvtest::TempDir dir("tiffwork");
  ASSERT_TRUE(dir.made());
  const std::string tif = dir.file("page.tif"), bmp = dir.file("page.bmp");
  const std::string baseline = dir.file("baseline.bmp");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    norvtest::writeJpegStripTiff(tif, kWidth, kHeight, kRows, 1, {c.strip});
    ctl_test::MessageLines sink;
    NorvviewCtrl control;
    control.setMessageSink(&sink);
    control.SetFileName(tif);
    ASSERT_EQ(control.NumPages(), 1);
    const int32_t status =
        control.SavePageAsBmp(c.drawn && &c == &cases[0] ? baseline : bmp, 1, 0, 0.125);
    int told = 0;
    for (const auto &[kind, line] : sink.lines)
      told += line.find("its JPEG data's scans take more decoding work than a page may") !=
              std::string::npos;
    EXPECT_EQ(told, c.drawn ? 0 : 1);
    EXPECT_EQ(status == 0, c.drawn);
    if (c.drawn && &c != &cases[0]) {
      EXPECT_EQ(norvtest::readFile(bmp), norvtest::readFile(baseline));
    }
    control.setMessageSink(nullptr);
  }
}

// The band of `jpeg` (side x side) held to its survey's work draws as the band alone does; held
// to one less, it draws nothing and fails the render with (tfx_jpeg_band, OUT_OF_BOUNDS).
void expectHeldToItsWork(const Bytes &jpeg, int side) {
  pxl::JpegSurvey survey;
  ASSERT_TRUE(pxl::surveyJpeg(jpeg.data(), jpeg.size(), &survey));
  const Rect whole{0, 0, side, side};
  TfxJpegBand alone(jpeg, BandBox{0, 0, side, side}, ColourKind::ItuLab, side);
  ctl_test::Colours expected;
  ASSERT_TRUE(ctl_test::renderColour(&alone, whole, Extent{1, 1}, &expected));
  for (const int64_t less : {0, 1}) {
    SCOPED_TRACE(less);
    TfxJpegBand band(jpeg, BandBox{0, 0, side, side}, ColourKind::ItuLab, side);
    band.holdToWork(survey.work - less);
    RenderPollScope scope(nullptr);
    ctl_test::Colours got;
    EXPECT_EQ(ctl_test::renderColour(&band, whole, Extent{1, 1}, &got), less == 0);
    if (less == 0) {
      EXPECT_EQ(got.pixels, expected.pixels);
      EXPECT_EQ(scope.failure().unit, nullptr);
    } else {
      EXPECT_EQ(std::count(got.pixels.begin(), got.pixels.end(), 0u),
                static_cast<ptrdiff_t>(got.pixels.size()));
      EXPECT_STREQ(scope.failure().unit, "tfx_jpeg_band");
      EXPECT_EQ(scope.failure().status, QTZ_ERR_OUT_OF_BOUNDS);
    }
  }
}

// A JPEG band is held to the work its page counted for it, so that the page's bands together
// decode no more than the page's work, whatever the decoder finds in their data: the decoder
// counts each scan as the survey does (repeats out of the progression too), and stops before the
// scan that passes the band's work.
TEST(JpegWork, ABandIsHeldToTheWorkItsPageCounted) {
  constexpr int kSide = 64;
  const struct {
    const char *name;
    Bytes jpeg;
  } streams[] = {
      {"libjpeg's progressive script", coded(kSide, kSide, {.progressive = true})},
      {"arithmetic-coded refinements repeated",
       coded(kSide, kSide, {.arithmetic = true, .scans = norvtest::scriptEndingInRefinement(3)},
             12)},
  };
  for (const auto &stream : streams) {
    SCOPED_TRACE(stream.name);
    expectHeldToItsWork(stream.jpeg, kSide);
  }
}

}  // namespace
}  // namespace ctl
