// Documents whose file changes on disk while the control holds them open: cut short (a copy
// that was still being written, a disk that filled) or written over with other bytes. The pages
// the file no longer holds are refused with a failed render's status and a line on the message
// channel, a page the file still holds draws as before, and nothing crashes: plain TIFF
// documents and TIFF-FX documents made by the conversion entry alike.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gfx_device_handles.h"
#include "gfx_memory_device.h"
#include "message_lines.h"
#include "norvview_ctrl.h"
#include "testkit_fax_code.h"
#include "testkit_files.h"
#include "testkit_rgb_tiff.h"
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

// A site whose paint's render cuts the file short at the cutAt-th poll (0: never), counting the
// polls and the pages painted as not shown.
struct CuttingSite final : ControlSite {
  int32_t polls = 0, cutAt = 0, notShown = 0;
  std::function<void()> cut;
  void invalidate() override {}
  void setCursor(int32_t) override {}
  void showAboutBox() override {}
  void pollRender() override {
    if (++polls == cutAt) cut();
  }
  void pageNotShown(const gfx::Rect &) override { ++notShown; }
};

// A control with the file open, one page in view at 1:1, painting through the site.
void openForPainting(NorvviewCtrl *control, const std::string &path, CuttingSite *site) {
  control->SetFileName(path);
  control->SetViewMode(1);
  control->setSite(site);
}

// The control's window paint.
std::vector<gfx::Rgb> paint(NorvviewCtrl *control) {
  gfx::MemoryDevice device(300, 300);
  control->OnDraw(&device, gfx::Rect{0, 0, 300, 300}, gfx::Rect{0, 0, 300, 300});
  return device.pixels();
}

// A plain TIFF cut short while its page is drawn (a scanner program rewriting the file, a copy in
// progress) and written whole again, over and over: each paint's render cuts the file at one of
// its polls (between runs of rows or strips, after the page's directory was read), to nothing or
// to where the page's strip starts. libtiff read the file through a mapping of it, and the first
// read past the new end killed the process (SIGBUS). A cut paint shows the page as the whole file
// does (all of it was read before the cut) or not at all, the failure told and kept with nothing
// part-drawn in the page cache; the control's next paint, of the file whole again, shows the page.
TEST_F(ChangedFileTest, PlainTiffCutShortWhileItsPageIsDrawn) {
  const TiffPage pages[] = {
      {1024, 256, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},  // read a row at a time
      {256, 128, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}};  // by libtiff's RGBA reader
  const std::string path = dir_.file("drawn.tif");
  for (const TiffPage &page : pages) {
    SCOPED_TRACE(testing::Message() << page.bits << "-bit page");
    ctl_test::writeTiff(path, {page}, false);
    const std::vector<uint8_t> whole = norvtest::readFile(path);
    CuttingSite counter;
    NorvviewCtrl reference;
    openForPainting(&reference, path, &counter);
    const std::vector<gfx::Rgb> shown = paint(&reference);
    ASSERT_EQ(counter.notShown, 0);
    ASSERT_GE(counter.polls, 2);
    int32_t failed = 0;
    for (const uint64_t cut : {uint64_t{0}, firstStripOffset(path, 0)}) {
      for (int32_t k = 1; k <= counter.polls; ++k) {
        SCOPED_TRACE(testing::Message() << "cut to " << cut << " bytes at poll " << k);
        CuttingSite site;
        site.cutAt = k;
        site.cut = [&] { cutShort(path, cut); };
        NorvviewCtrl control;
        openForPainting(&control, path, &site);
        const std::vector<gfx::Rgb> painted = paint(&control);
        if (site.notShown == 0) {
          EXPECT_EQ(painted == shown, true);
        } else {
          ++failed;
          EXPECT_NE(control.LastRenderFailure().status, 0);
          EXPECT_EQ(control.pageList().at(0)->heldDepth, 0);
          EXPECT_EQ(control.pageList().at(0)->bitmap.length(), 0u);
        }
        ASSERT_TRUE(norvtest::writeFile(path, whole));
        site.notShown = 0;
        EXPECT_EQ(paint(&control) == shown, true);
        EXPECT_EQ(site.notShown, 0);
      }
    }
    EXPECT_GT(failed, 0);
  }
}

// The same while another thread cuts the file short and writes it whole again, over and over,
// as another program would: every export of the page, in a loop for as long as the other thread
// runs, gives the page as the whole file does or a failed render's status with its reason kept.
TEST_F(ChangedFileTest, PlainTiffCutShortByAnotherThreadWhileExported) {
  const std::string path = dir_.file("busy.tif");
  ctl_test::writeTiff(path, {{1024, 256, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE}}, false);
  const std::vector<uint8_t> whole = norvtest::readFile(path);
  control_.SetFileName(path);
  ASSERT_EQ(control_.NumPages(), 1);
  ASSERT_EQ(exportPage(1), 0);
  const std::vector<uint8_t> shown = norvtest::readFile(dir_.file("page.bmp"));
  std::atomic<bool> done{false};
  std::thread cutter([&] {
    for (int round = 0; round < 200; ++round) {
      std::error_code ignored;
      std::filesystem::resize_file(path, 8, ignored);
      norvtest::writeFile(path, whole);
    }
    done = true;
  });
  int32_t exports = 0;
  while (!done || exports == 0) {
    ++exports;
    const int32_t status = exportPage(1);
    if (status == 0) {
      EXPECT_EQ(norvtest::readFile(dir_.file("page.bmp")), shown);
    } else {
      EXPECT_EQ(control_.LastRenderFailure().status, status);
    }
  }
  cutter.join();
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

// Where the data of the JPEG-coded layer of the first page (its background) starts and ends: the
// first strip's offset and the last strip's end, as libtiff reads the layer's directory.
std::pair<uint64_t, uint64_t> backgroundData(const std::string &path) {
  std::pair<uint64_t, uint64_t> data{0, 0};
  TIFF *tiff = TIFFOpen(path.c_str(), "r");
  uint16_t count = 0;
  uint64_t *layers = nullptr;
  if (tiff != nullptr && TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &layers) == 1) {
    const std::vector<uint64_t> offsets(layers, layers + count);
    for (const uint64_t layer : offsets) {
      uint16_t coding = 0;
      uint64_t *starts = nullptr, *counts = nullptr;
      if (TIFFSetSubDirectory(tiff, layer) != 1 ||
          TIFFGetField(tiff, TIFFTAG_COMPRESSION, &coding) != 1 || coding != COMPRESSION_JPEG ||
          TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &starts) != 1 ||
          TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1)
        continue;
      const uint32_t strips = TIFFNumberOfStrips(tiff);
      data = {starts[0], starts[strips - 1] + counts[strips - 1]};
    }
  }
  if (tiff != nullptr) TIFFClose(tiff);
  EXPECT_LT(data.first, data.second) << path;
  return data;
}

// A colour TIFF-FX page (made by the conversion entry from an RGB scan: a text mask, its colours
// and a JPEG background, which the file holds last) cut short inside its background's data: the
// page keeps its size and is refused, never drawn without its background (black text on white).
// The view says that it cannot be shown, the printed sheet stays blank and the job fails, the
// export fails with the reason kept, and the message channel says why.
TEST_F(ChangedFileTest, ColourPageCutShortInsideItsBackgroundIsRefused) {
  constexpr uint32_t kW = 240, kH = 160;
  const std::string scan = dir_.file("colour.tif"), whole = dir_.file("colour.tfx");
  // A blue-green ground under dark bars of "text".
  norvtest::writeRgbTiff(scan, {{kW, kH}}, [](size_t i, uint32_t) {
    const size_t x = i / 3 % kW, y = i / 3 / kW, channel = i % 3;
    if (y % 20 < 8 && x % 16 < 10 && x > 20 && x < 220) return size_t{20};
    return channel == 0 ? 60 + x / 4 : channel == 1 ? 160 : 220 - y / 2;
  });
  ASSERT_EQ(control_.ConvertTiff2Tfx(scan, whole), 0);
  const std::vector<uint8_t> bytes = norvtest::readFile(whole);
  const auto [start, end] = backgroundData(whole);
  ASSERT_EQ(end, bytes.size());
  for (const uint64_t cut : {start + 1, (start + end) / 2, end - 55, end - 1}) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << bytes.size());
    const std::string path = dir_.file("cut.tfx");
    ASSERT_TRUE(
        norvtest::writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)));
    CuttingSite site;
    ctl_test::MessageLines lines;
    NorvviewCtrl control;
    control.setMessageSink(&lines);
    openForPainting(&control, path, &site);
    ASSERT_EQ(control.NumPages(), 1);
    EXPECT_EQ(control.OpenFailure(), "");
    control.SetZoomFactor(1.0);
    EXPECT_EQ(control.GetCurrentPageWidth(), static_cast<int32_t>(kW));
    paint(&control);
    EXPECT_EQ(site.notShown, 1);
    gfx::MemoryDevice sheet(300, 300);
    const gfx::DeviceHandle printer(&sheet);
    EXPECT_EQ(control.PrintLayerFromTo(printer.get(), 0, 1, 1), -1);
    EXPECT_EQ(sheet.pixels(), std::vector<gfx::Rgb>(sheet.pixels().size(), 0xFFFFFF));
    const int32_t status = control.SavePageAsBmp(dir_.file("page.bmp"), 1, 0, 1.0);
    EXPECT_NE(status, 0);
    EXPECT_EQ(control.LastRenderFailure().status, status);
    EXPECT_EQ(lines.errorsStartingWith("page 1 is not drawn: the file is cut short"), 1);
  }
}

}  // namespace
}  // namespace ctl
