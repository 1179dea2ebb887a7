// A TIFF-FX colour page whose colour layer the document's strip budget refuses, through the
// control as a user meets it. Strips may share bytes, but all the strips of a document's IFDs may
// hand out at most eight times the file's bytes and a megabyte: a background of 23 band strips
// (a stripe IFD each) that all name one progressive stream hands out far more, and the container
// library leaves the stripes past the budget out of the page. Drawn without them, with status 0,
// the page would pass for whole: it is refused, the reason on the message channel and the render
// failing. The same page whose strips hold a stream of their own rows each draws with its
// background.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message_lines.h"
#include "norvview_ctrl.h"
#include "page_fixtures.h"
#include "qtz_err.h"
#include "testkit_files.h"
#include "testkit_jpeg.h"
#include "testkit_sparse_tiff.h"

namespace ctl {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 1536, kBandRows = 64, kBands = 23, kHeight = kBands * kBandRows;
// The bytes of a band's strip that is to name another's.
constexpr size_t kPlaceholderBytes = 1001;

// A page of a Group 4 mask of kBands strips over a 300 dpi JPEG background of one stripe IFD a
// band, each of one strip (as the container library lays out a colour layer under a mask).
ctl_test::PagePlan colourPage(const std::vector<Bytes> &strips) {
  ctl_test::IfdPlan mask;
  mask.layer = 2;
  mask.colourKind = 1;
  mask.bits = ctl_test::kG4Bits;
  mask.width = kWidth;
  mask.height = kHeight;
  mask.rowsPerStrip = kBandRows;
  Bits marks(static_cast<int>(kWidth), static_cast<int>(kHeight));
  for (uint32_t y = 8; y < kHeight; y += 40)
    for (uint32_t x = y % 64; x < kWidth; x += 96)
      marks.set(static_cast<int>(x), static_cast<int>(y), true);
  for (uint32_t b = 0; b < kBands; ++b)
    mask.strips.push_back(
        ctl_test::g4Strip(ctl_test::rowsOf(marks, static_cast<int>(b * kBandRows), kBandRows)));
  ctl_test::PagePlan page = {mask};
  for (uint32_t b = 0; b < strips.size(); ++b)
    page.push_back(ctl_test::jpegLayer(1, b * kBandRows, 300, kWidth, kBandRows, {strips[b]}));
  return page;
}

// The document's bytes with every strip of kPlaceholderBytes naming the bytes of the strip of
// `count` bytes instead.
Bytes sharingOneStrip(Bytes file, uint32_t count) {
  const std::vector<norvtest::TiffPiece> pieces = norvtest::tiffPieces(file);
  const auto shared = std::find_if(pieces.begin(), pieces.end(), [&](const auto &piece) {
    return !piece.globalBlock && piece.count == count;
  });
  EXPECT_NE(shared, pieces.end());
  if (shared == pieces.end()) return file;
  const auto store = [&](size_t at, int bytes, uint32_t value) {
    for (int k = 0; k < bytes; ++k) file[at + k] = static_cast<uint8_t>(value >> (8 * k));
  };
  for (const norvtest::TiffPiece &piece : pieces) {
    if (piece.globalBlock || piece.count != kPlaceholderBytes) continue;
    store(piece.offsetAt, piece.offsetBytes, shared->offset);
    store(piece.countAt, piece.countBytes, count);
  }
  return file;
}

TEST(StripBudget, AColourLayerPastTheDocumentsStripBudgetRefusesItsPage) {
  const Bytes picture = norvtest::testPicture(kWidth, kHeight, 3, 23);
  norvtest::TempDir dir("budget");
  ASSERT_TRUE(dir.made());
  const std::string shared = dir.file("shared.tfx"), own = dir.file("own.tfx");
  const std::string maskOnly = dir.file("mask.tfx");
  // One progressive stream of the first band, which every band's strip names.
  const Bytes stream = norvtest::encodeJpeg(
      Bytes(picture.begin(), picture.begin() + size_t{kWidth} * kBandRows * 3), kWidth, kBandRows,
      norvtest::JpegCoding{.kind = norvtest::JpegKind::Raw, .progressive = true, .quality = 100});
  std::vector<Bytes> strips(kBands);
  for (uint32_t b = 0; b < kBands; ++b) strips[b] = ctl_test::pattern(kPlaceholderBytes, b);
  strips[0] = stream;
  ctl_test::writeMrc(shared, 13, {colourPage(strips)});
  const Bytes sharing =
      sharingOneStrip(norvtest::readFile(shared), static_cast<uint32_t>(stream.size()));
  ASSERT_TRUE(norvtest::writeFile(shared, sharing));
  // Past the budget: the strips name the stream once for each band.
  ASSERT_GT(uint64_t{kBands} * stream.size(), 8 * sharing.size() + (uint64_t{1} << 20));
  // Each band's strip a stream of its own rows; and the mask alone.
  for (uint32_t b = 0; b < kBands; ++b)
    strips[b] = ctl_test::jpegRows(picture, kWidth, static_cast<int>(b * kBandRows), kBandRows);
  ctl_test::writeMrc(own, 13, {colourPage(strips)});
  ctl_test::writeMrc(maskOnly, 13, {colourPage({})});

  const auto saved = [&](const std::string &path, ctl_test::MessageLines *sink, int32_t *status,
                         RenderFailure *failure) {
    NorvviewCtrl control;
    control.setMessageSink(sink);
    control.SetFileName(path);
    EXPECT_EQ(control.NumPages(), 1);
    const std::string bmp = path + ".bmp";
    *status = control.SavePageAsBmp(bmp, 1, 0, 0.25);
    *failure = control.LastRenderFailure();
    control.setMessageSink(nullptr);
    return norvtest::readFile(bmp);
  };
  ctl_test::MessageLines sink;
  int32_t status = -1;
  RenderFailure failure;
  const Bytes drawnMask = saved(maskOnly, &sink, &status, &failure);
  ASSERT_EQ(status, 0);
  const Bytes drawnOwn = saved(own, &sink, &status, &failure);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(drawnOwn.empty());
  EXPECT_NE(drawnOwn, drawnMask) << "the background is drawn";
  EXPECT_TRUE(sink.lines.empty());

  const Bytes drawnShared = saved(shared, &sink, &status, &failure);
  EXPECT_EQ(status, QTZ_ERR_PARAM);
  EXPECT_TRUE(drawnShared.empty()) << "drawn without the stripes left out";
  EXPECT_STREQ(failure.unit != nullptr ? failure.unit : "", "save_page_bmp");
  EXPECT_EQ(sink.errorsStartingWith("page 1 is not drawn: a layer's strips hand out more bytes "
                                    "than the document's strips may"),
            1)
      << (sink.lines.empty() ? "" : sink.lines.front().second);
}

}  // namespace
}  // namespace ctl
