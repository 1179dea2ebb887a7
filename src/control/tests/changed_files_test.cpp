// Documents whose file changes on disk while the control holds them open: cut short (a copy
// that was still being written, a disk that filled) or written over with other bytes. The pages
// the file no longer holds are refused with a failed render's status and a line on the message
// channel, a page the file still holds draws as before, and nothing crashes: plain TIFF
// documents and TIFF-FX documents made by the conversion entry alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "message_lines.h"
#include "norvview_ctrl.h"
#include "testkit_fax_code.h"
#include "testkit_files.h"
#include "testkit_tools.h"
#include "tiff_writer.h"

namespace ctl {
namespace {

using ctl_test::TiffPage;

// A page of 8-bit grey, uncompressed: 40,000 bytes of strip, so that a document of several of
// them spans many memory pages.
constexpr TiffPage kGreyPage{200, 200, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE};

struct Lines final : comp::MessageSink {
  std::vector<std::pair<int32_t, std::string>> lines;
  void message(int32_t kind, const char *text) override { lines.emplace_back(kind, text); }
};

void cutShort(const std::string &path, uintmax_t size) {
  std::error_code error;
  std::filesystem::resize_file(path, size, error);
  ASSERT_FALSE(error) << error.message();
}

// Where the strips of directory `index` start.
uint64_t firstStripOffset(const std::string &path, tdir_t index) {
  TIFF *tiff = TIFFOpen(path.c_str(), "r");
  uint64_t *offsets = nullptr;
  const bool read = tiff != nullptr && TIFFSetDirectory(tiff, index) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) == 1;
  const uint64_t offset = read ? offsets[0] : 0;
  if (tiff != nullptr) TIFFClose(tiff);
  EXPECT_NE(offset, 0u) << path;
  return offset;
}

class ChangedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    control_.setMessageSink(&lines_);
  }
  // Exports page k at 1:1; the export's status.
  int32_t exportPage(int32_t k) { return control_.SavePageAsBmp(dir_.file("page.bmp"), k, 0, 1.0); }
  // A plain TIFF of three grey pages written at path and opened in the control.
  void openThreeGreyPages(const std::string &path) {
    ctl_test::writeTiff(path, {kGreyPage, kGreyPage, kGreyPage}, false);
    control_.SetFileName(path);
    ASSERT_EQ(control_.NumPages(), 3);
  }
  // Pages 1 to `whole` draw, the later ones are refused with a status, the reason kept and an
  // error line, in any order and again.
  void expectWholePages(int32_t whole) {
    const int32_t count = control_.NumPages();
    std::vector<int32_t> order;
    for (int32_t k = count; k >= 1; --k) order.push_back(k);
    for (int32_t k = 1; k <= count; ++k) order.push_back(k);
    for (const int32_t k : order) {
      SCOPED_TRACE(testing::Message() << "page " << k);
      lines_.lines.clear();
      const int32_t status = exportPage(k);
      if (k <= whole) {
        EXPECT_EQ(status, 0);
        continue;
      }
      EXPECT_NE(status, 0);
      EXPECT_EQ(control_.LastRenderFailure().status, status);
      EXPECT_GT(lines_.errorsStartingWith(""), 0);
    }
  }

  norvtest::TempDir dir_{"changed"};
  ctl_test::MessageLines lines_;
  NorvviewCtrl control_;
};

// A plain TIFF of three pages cut short where the second page's strip starts (libtiff writes a
// page's strip, then its directory), then to nothing, then written whole again. libtiff reads
// the file through a mapping of it: a read past the new end faulted the process.
TEST_F(ChangedFileTest, PlainTiffCutShortWhileOpen) {
  const std::string path = dir_.file("doc.tif");
  openThreeGreyPages(path);
  ASSERT_EQ(exportPage(3), 0);
  cutShort(path, firstStripOffset(path, 1));
  expectWholePages(1);
  cutShort(path, 0);
  expectWholePages(0);
  // Written whole again (the copy finished), every page draws again.
  ctl_test::writeTiff(path, {kGreyPage, kGreyPage, kGreyPage}, false);
  expectWholePages(3);
}

// The same file written over in place with a shorter document whose first page is as before and
// whose second is of another size: the first page draws, the second is not drawn as the page the
// view was given, the third is gone.
TEST_F(ChangedFileTest, PlainTiffWrittenOverWhileOpen) {
  const std::string path = dir_.file("doc.tif");
  openThreeGreyPages(path);
  ASSERT_EQ(exportPage(2), 0);
  TiffPage smaller = kGreyPage;
  smaller.width = 100;
  ctl_test::writeTiff(path, {kGreyPage, smaller}, false);
  expectWholePages(1);
}

// Three bilevel pages of noise (each a few kilobytes coded, more than a read buffer holds) as a
// plain TIFF.
void writeNoisePages(const std::string &path) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  std::mt19937 rng(5);
  for (int page = 0; page < 3; ++page) {
    constexpr int kWidth = 256, kHeight = 256;
    norvtest::setFaxPageTags(tiff, kWidth, kHeight, COMPRESSION_NONE, 0, kHeight);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
    std::vector<uint8_t> pixels(kWidth / 8 * kHeight);
    for (uint8_t &byte : pixels) byte = static_cast<uint8_t>(rng());
    ASSERT_GE(TIFFWriteEncodedStrip(tiff, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())),
              0);
    ASSERT_TRUE(TIFFWriteDirectory(tiff));
  }
  TIFFClose(tiff);
}

// A TIFF-FX document (made by the conversion entry) cut short at three quarters, half and to its
// header while open: each page draws as it did before or is refused with the status its reason
// keeps, and a document cut to its header does not draw every page.
TEST_F(ChangedFileTest, TiffFxCutShortWhileOpen) {
  const std::string plain = dir_.file("noise.tif"), path = dir_.file("noise.tfx");
  writeNoisePages(plain);
  ASSERT_EQ(control_.ConvertTiff2Tfx(plain, path), 0);
  std::vector<std::vector<uint8_t>> before;
  {
    NorvviewCtrl whole;
    whole.SetFileName(path);
    ASSERT_EQ(whole.NumPages(), 3);
    for (int32_t k = 1; k <= 3; ++k) {
      ASSERT_EQ(whole.SavePageAsBmp(dir_.file("page.bmp"), k, 0, 1.0), 0);
      before.push_back(norvtest::readFile(dir_.file("page.bmp")));
    }
  }
  const uintmax_t size = std::filesystem::file_size(path);
  control_.SetFileName(path);
  ASSERT_EQ(control_.NumPages(), 3);
  int32_t refused = 0;
  for (const uintmax_t cut : {size * 3 / 4, size / 2, uintmax_t{8}}) {
    cutShort(path, cut);
    for (int32_t k = 3; k >= 1; --k) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << ", page " << k);
      const int32_t status = exportPage(k);
      if (status == 0) {
        EXPECT_EQ(norvtest::readFile(dir_.file("page.bmp")), before[k - 1]);
      } else {
        EXPECT_EQ(control_.LastRenderFailure().status, status);
        refused += cut == 8;
      }
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace ctl
