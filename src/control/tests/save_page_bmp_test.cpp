// SavePageAsBmp: the written files, read back by an outside BMP reader, equal the page's own
// render at the export zoom and layer for 1-, 8- and 24-bit bitmaps and odd widths; the header
// fields and pixel offsets; zooms clamped to at most 1:1; pages outside the document, files
// that cannot be created, pages of unknown size, and failed renders and writes, which leave the
// file name as it was.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>

#include "fake_document.h"
#include "gfx_device.h"
#include "norvview_ctrl.h"
#include "testkit_files.h"
#include "testkit_tools.h"

namespace ctl {
namespace {

using ctl_test::FakeDocument;
using ctl_test::pnmPixel;
using ctl_test::renderPixel;
using norvtest::Pnm;

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

class SaveBmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!norvtest::toolAvailable("bmptopnm")) GTEST_SKIP() << "bmptopnm is not installed";
    ASSERT_TRUE(dir_.made());
  }
  FakeDocument &open(const std::vector<ctl_test::FakePageShape> &pages) {
    auto doc = std::make_unique<FakeDocument>(pages);
    FakeDocument &ref = *doc;
    control_.AttachDocument(std::move(doc), "fake");
    return ref;
  }
  // Calls the member through the dispatch interface, as the viewer does.
  int32_t save(const std::string &path, int32_t page, int32_t layer, double zoom) {
    comp::Variant result;
    const std::array args{comp::Variant::bstr(path), comp::Variant::i4(page),
                          comp::Variant::i4(layer), comp::Variant::r8(zoom)};
    EXPECT_EQ(control_.invoke(kIdSavePageAsBmp, comp::kMethod, args, &result), comp::S_OK);
    return result.asI4();
  }

  norvtest::TempDir dir_{"bmp"};
  NorvviewCtrl control_;
};

TEST_F(SaveBmpTest, FilesReadBackAsThePageRender) {
  struct Case {
    int64_t width, height;
    int32_t pageBpp, layer;
    double zoom;
    int32_t fileBpp;  // depth of the render, and so of the file
    double used;      // the zoom the export uses
  };
  const Case cases[] = {
      {37, 21, 1, 0, 1.0, 1, 1.0},    // 1 bit, width not a multiple of 8 or 32
      {64, 9, 1, 0, 4.0, 1, 1.0},     // zoom above 1 exports at 1:1
      {50, 30, 1, 0, -0.5, 8, 0.5},   // negative zoom: its magnitude; a reduced 1-bit page is grey
      {33, 17, 24, 0, 1.0, 24, 1.0},  // 24-bit rows padded (99 bytes to 100)
      {41, 23, 24, 3, 0.75, 24, 0.75},    // another layer at a reduced zoom
      {40, 24, 24, 2, 1.0, 1, 1.0},       // a mask layer renders 1 bit
      {500, 300, 24, 0, 0.001, 24, 0.01}  // zoom clamped to 0.01
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bpp " << c.pageBpp
                                    << " layer " << c.layer << " zoom " << c.zoom);
    FakeDocument &doc = open({{8, 8}, {c.width, c.height, c.pageBpp}});
    const std::string path = dir_.file("page.bmp");
    ASSERT_EQ(save(path, 2, c.layer, c.zoom), 0);

    const Rect r{0, 0, static_cast<int32_t>(c.width * c.used),
                 static_cast<int32_t>(c.height * c.used)};
    DibImgBuf expected;
    ASSERT_TRUE(doc.page(1).Render(&expected, r, 1.0 / c.used, c.layer));
    ASSERT_EQ(expected.GetBitsPerPixel(), c.fileBpp);

    const std::vector<uint8_t> bytes = norvtest::readFile(path);
    ASSERT_GE(bytes.size(), 54u);
    const uint32_t q = c.fileBpp == 1 ? 8 : c.fileBpp == 8 ? 1024 : 0;
    const uint32_t stride = (static_cast<uint32_t>(r.width()) * c.fileBpp + 31) / 32 * 4;
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(le32(bytes, 2), bytes.size());
    EXPECT_EQ(le32(bytes, 10), 54 + q);  // 62, 1078 or 54
    EXPECT_EQ(bytes.size(), 54 + q + uint64_t{stride} * r.height());
    EXPECT_EQ(le32(bytes, 14), 40u);
    EXPECT_EQ(static_cast<int32_t>(le32(bytes, 18)), r.width());
    EXPECT_EQ(static_cast<int32_t>(le32(bytes, 22)), r.height());  // positive: bottom-up
    EXPECT_EQ(le32(bytes, 38), 3937u);
    EXPECT_EQ(le32(bytes, 42), 3937u);

    const norvtest::ToolRun run = norvtest::runTool("bmptopnm " + norvtest::shellQuote(path));
    ASSERT_EQ(run.status, 0) << run.errors;
    const Pnm pnm = norvtest::parsePnm(run.output);
    ASSERT_TRUE(pnm.valid());
    ASSERT_EQ(pnm.width, r.width());
    ASSERT_EQ(pnm.height, r.height());
    int mismatches = 0;
    for (int32_t y = 0; y < r.height(); ++y)
      for (int32_t x = 0; x < r.width(); ++x)
        mismatches += pnmPixel(pnm, x, y) != renderPixel(expected, x, y);
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(SaveBmpTest, NothingWrittenAndFailures) {
  // No document: every page is outside.
  const std::string path = dir_.file("none.bmp");
  EXPECT_EQ(save(path, 1, 0, 1.0), 0);
  EXPECT_FALSE(std::ifstream(path).good());

  open({{20, 10}, {0, 0}, {5, 0}});
  for (int32_t page : {0, -1, 4}) {
    EXPECT_EQ(save(path, page, 0, 1.0), 0);
    EXPECT_FALSE(std::ifstream(path).good()) << page;
  }
  // A file that cannot be created.
  EXPECT_EQ(save(dir_.file("missing/dir/page.bmp"), 1, 0, 1.0), -1);
  EXPECT_EQ(save("", 1, 0, 1.0), -1);

  // Pages of no size, or too small for the zoom, leave the created file empty.
  bool ok = false;
  for (auto [page, zoom] : {std::pair{2, 1.0}, {3, 1.0}, {1, 0.01}}) {
    ASSERT_EQ(save(path, page, 0, zoom), 0);
    EXPECT_TRUE(norvtest::readFile(path, &ok).empty()) << page;
    EXPECT_TRUE(ok);
  }
}

// A TIFF-FX page whose mask is stored in tiles narrower than the page (which the container does
// not read as strips) has no size the document can read: the page is refused, and its export
// answers the refusal and writes nothing (it was an empty file and success). Its twin in strips
// is written.
TEST_F(SaveBmpTest, PageOfUnreadableSizeIsRefused) {
  for (const bool tiled : {true, false}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    const std::string name = dir_.file(tiled ? "tiled.tif" : "strips.tif");
    TIFF *tiff = TIFFOpen(name.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
    const uint32_t layer[2] = {2, 1};  // ImageLayer: the mask, its first stripe
    TIFFSetField(tiff, TIFFTAG_IMAGELAYER, layer);
    const std::vector<uint8_t> rows(8 * 32, 0x0F);
    if (tiled) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 32);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, 32);
      const std::vector<uint8_t> tile(4 * 32, 0x0F);
      for (uint32_t t = 0; t < 2; ++t)
        ASSERT_GE(TIFFWriteEncodedTile(tiff, t, const_cast<uint8_t *>(tile.data()), 4 * 32), 0);
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 32);
      ASSERT_GE(TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t *>(rows.data()), 8 * 32), 0);
    }
    TIFFClose(tiff);

    control_.SetFileName(name);
    ASSERT_EQ(control_.NumPages(), 1);
    const std::string path = dir_.file("page.bmp");
    std::remove(path.c_str());
    if (tiled) {
      EXPECT_EQ(save(path, 1, 0, 1.0), QTZ_ERR_PARAM);
      EXPECT_FALSE(std::ifstream(path).good());
      EXPECT_STREQ(control_.LastRenderFailure().unit, "save_page_bmp");
    } else {
      ASSERT_EQ(save(path, 1, 0, 1.0), 0);
      const Pnm shown =
          norvtest::parsePnm(norvtest::runTool("bmptopnm " + path + " 2>/dev/null").output);
      ASSERT_EQ(shown.width, 64);
      ASSERT_EQ(shown.height, 32);
      // Columns 4-7 of every byte black: 0x0F in the rows, min-is-white.
      for (int x = 0; x < 8; ++x) EXPECT_EQ(pnmPixel(shown, x, 5) == 0, x >= 4) << x;
    }
  }
}

// A render that fails, a page that cannot be built for want of memory (it threw out of the export,
// its temporary file left beside the name) or a write that fails (a full disk) answers its failure
// and leaves the name as it was: an earlier file whole, no file where there was none, never part
// of a bitmap.
TEST_F(SaveBmpTest, FailuresLeaveTheNameAsItWas) {
  FakeDocument &doc = open({{37, 21}});
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  struct Case {
    const char *what;
    bool failing, oversized, outOfMemory;
    uint64_t diskBytes;  // 0: no limit
    int32_t status;
  };
  const Case cases[] = {
      {"render fails", true, false, false, 0, QTZ_ERR_PARAM},
      {"bitmap refused", false, true, false, 0, QTZ_ERR_OUT_OF_BOUNDS},
      {"page out of memory", false, false, true, 0, QTZ_ERR_NO_MEMORY},
      {"disk full", false, false, false, 100, 12000 + EFBIG},
  };
  for (const Case &c : cases) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (existing ? ", over a file" : ""));
      const std::string path = dir_.file("failed.bmp");
      std::remove(path.c_str());
      if (existing) {
        ASSERT_TRUE(norvtest::writeFile(path, old));
      }
      doc.page(0).failing = c.failing;
      doc.page(0).oversized = c.oversized;
      doc.outOfMemory = c.outOfMemory ? std::set<int32_t>{0} : std::set<int32_t>{};
      int32_t status = 0;
      {
        std::optional<norvtest::FileSizeLimit> limit;
        if (c.diskBytes != 0) limit.emplace(c.diskBytes);
        EXPECT_NO_THROW(status = save(path, 1, 0, 1.0));
      }
      EXPECT_EQ(status, c.status);
      bool ok = false;
      const std::vector<uint8_t> after = norvtest::readFile(path, &ok);
      EXPECT_EQ(ok, existing);
      if (existing) {
        EXPECT_EQ(after, old);
      }
      EXPECT_EQ(norvtest::listDirectory(dir_.path()),
                existing ? std::vector<std::string>{"failed.bmp"} : std::vector<std::string>{});
    }
  }
  // The same page written once nothing fails.
  doc.page(0).failing = doc.page(0).oversized = false;
  doc.outOfMemory.clear();
  EXPECT_EQ(save(dir_.file("failed.bmp"), 1, 0, 1.0), 0);
  EXPECT_GT(norvtest::readFile(dir_.file("failed.bmp")).size(), 54u);
}

// The control keeps why an export's render failed: the failure point's unit and status, or the
// export's own refusal when none told one; a later export that succeeds keeps it.
TEST_F(SaveBmpTest, FailedRenderKeepsItsReason) {
  FakeDocument &doc = open({{20, 10}});
  const std::string path = dir_.file("page.bmp");
  auto failure = [&] {
    const RenderFailure f = control_.LastRenderFailure();
    return std::pair<std::string, int32_t>(f.unit != nullptr ? f.unit : "", f.status);
  };
  ASSERT_EQ(save(path, 1, 0, 1.0), 0);
  EXPECT_EQ(failure(), (std::pair<std::string, int32_t>{"", 0}));
  doc.page(0).oversized = true;
  ASSERT_EQ(save(path, 1, 0, 1.0), QTZ_ERR_OUT_OF_BOUNDS);
  EXPECT_EQ(failure(), (std::pair<std::string, int32_t>{"image_buf", QTZ_ERR_OUT_OF_BOUNDS}));
  doc.page(0).oversized = false;
  ASSERT_EQ(save(path, 1, 0, 1.0), 0);
  EXPECT_EQ(failure(), (std::pair<std::string, int32_t>{"image_buf", QTZ_ERR_OUT_OF_BOUNDS}));
  doc.page(0).failing = true;
  ASSERT_EQ(save(path, 1, 0, 1.0), QTZ_ERR_PARAM);
  EXPECT_EQ(failure(), (std::pair<std::string, int32_t>{"save_page_bmp", QTZ_ERR_PARAM}));
}

}  // namespace
}  // namespace ctl
