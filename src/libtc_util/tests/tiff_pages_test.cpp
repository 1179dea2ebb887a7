// TIFF pages and caller images as token images: pages of bilevel, grey, palette and RGB files
// made at test time from the test page (Ghostscript, pnmtotiff, tiffcp) read at every quarter
// turn (negative counts too) and compared with tifftopnm's pixels turned by pamflip, palettes
// expanded to their RGB values; the record's fields; the end of a multi-page file; refusals
// (missing files, unreadable layouts, pages over 32,767 pixels, huge ones before they are
// decoded, grey and colour pages past their pixel limit) and failure at every allocation; RGB and
// packed caller images converted, with their stride and type checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "pxl_image.h"
#include "tc_util.h"
#include "tc_util_internal.h"
#include "testkit_files.h"
#include "testkit_image.h"
#include "testkit_large_tiff.h"
#include "testkit_pnm.h"
#include "testkit_state.h"
#include "testkit_tools.h"

namespace {

using norvtest::Pnm;
using norvtest::shellQuote;

class TiffPagesTest : public norvtest::TrackedStateTest {
 protected:
  void SetUp() override {
    norvtest::TrackedStateTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Qtz_initIPWState(state_), 0);
  }
};

// A picture of `colours` colours (0: a gradient of thousands).
Pnm picture(int width, int height, int colours) {
  Pnm p;
  p.kind = '6', p.width = width, p.height = height;
  p.raster.resize(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t *px = p.row(y) + 3 * x;
      const int i = colours == 0 ? x * 5 + y * 3 : ((x / 3) * 7 + (y / 2) * 3) % colours;
      px[0] = uint8_t(i * 37 + 5), px[1] = uint8_t(i * 91 + 11),
      px[2] = uint8_t(colours == 0 ? y * 7 : i * 53 + 17);
    }
  return p;
}

Pnm pnmOf(const std::string &command) {
  const norvtest::ToolRun run = norvtest::runTool(command + " 2>/dev/null");
  return run.status == 0 ? norvtest::parsePnm(run.output) : Pnm{};
}

// Samples of the record's image that differ from the PNM (P4: 1 = black; P5: the sample
// value; P6: the three channels); -1 when the shapes do not fit.
long differences(const TcImage *record, const Pnm &ref) {
  if (record == nullptr || !ref.valid() || record->width != ref.width ||
      record->height != ref.height)
    return -1;
  Pixr *image = record->image;
  long bad = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      if (ref.kind == '6') {
        if (record->channels != 3) return -1;
        for (int c = 0; c < 3; ++c)
          bad += norvtest::pixel(image->channels[c], x, y) != ref.row(y)[3 * x + c];
      } else if (ref.kind == '4') {
        if (record->depth != 1) return -1;
        bad += norvtest::pixel(image, x, y) != ((ref.row(y)[x / 8] >> (7 - x % 8)) & 1u);
      } else {
        if (ref.maxval != (1 << record->depth) - 1) return -1;
        bad += norvtest::pixel(image, x, y) != ref.row(y)[x];
      }
    }
  return bad;
}

struct PageFile {
  std::string name;
  int pages;
  int depth, channels;  // of the token image
  int indexDepth;       // palette pages: depth of the index image; else 0
};

class TiffPageFiles : public TiffPagesTest {
 protected:
  static norvtest::TempDir *dir;
  static std::vector<PageFile> files;

  static void SetUpTestSuite() {
    dir = new norvtest::TempDir("tctiff");
    files.clear();
    for (const char *tool : {"gs", "tiffcp", "tifftopnm", "pnmtotiff", "pamdepth", "pamflip"})
      if (!norvtest::toolAvailable(tool)) return;
    const std::string bw = norvtest::renderPage(NORV_TEST_DATA "/page.ps", "pbmraw", 30);
    const std::string grey = norvtest::renderPage(NORV_TEST_DATA "/page.ps", "pgmraw", 20);
    if (bw.empty() || grey.empty()) return;
    norvtest::writePnm(dir->file("c2.ppm"), picture(77, 23, 2));
    norvtest::writePnm(dir->file("c4.ppm"), picture(131, 19, 4));
    norvtest::writePnm(dir->file("c16.ppm"), picture(301, 37, 16));
    norvtest::writePnm(dir->file("c200.ppm"), picture(45, 29, 200));
    norvtest::writePnm(dir->file("rgb.ppm"), picture(53, 33, 0));
    const std::string res = " -xresolution 150 -yresolution 75 ";
    const std::vector<std::pair<PageFile, std::string>> makes = {
        {{"bw.tif", 1, 1, 1, 0}, "pnmtotiff -g4 -miniswhite" + res + shellQuote(bw)},
        {{"grey8.tif", 1, 8, 1, 0}, "pnmtotiff -lzw" + res + shellQuote(grey)},
        {{"grey4.tif", 1, 4, 1, 0}, "pamdepth 15 " + shellQuote(grey) + " | pnmtotiff" + res},
        {{"palette1.tif", 1, 8, 3, 1},
         "pnmtotiff -indexbits=1" + res + shellQuote(dir->file("c2.ppm"))},
        {{"palette2.tif", 1, 8, 3, 2},
         "pnmtotiff -indexbits=2" + res + shellQuote(dir->file("c4.ppm"))},
        {{"palette4.tif", 1, 8, 3, 4},
         "pnmtotiff -indexbits=4" + res + shellQuote(dir->file("c16.ppm"))},
        {{"palette8.tif", 1, 8, 3, 8},
         "pnmtotiff -indexbits=8" + res + shellQuote(dir->file("c200.ppm"))},
        {{"rgb.tif", 1, 8, 3, 0}, "pnmtotiff" + res + shellQuote(dir->file("rgb.ppm"))},
    };
    std::string all;
    for (const auto &[file, command] : makes) {
      const std::string path = dir->file(file.name);
      if (norvtest::runTool("{ " + command + " ; } > " + shellQuote(path) + " 2>/dev/null")
              .status != 0)
        return;
      // The palette pictures have few enough colours to be written as palettes.
      TIFF *tif = TIFFOpen(path.c_str(), "r");
      uint16_t photometric = 0;
      const bool read = tif != nullptr && TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
      if (tif != nullptr) TIFFClose(tif);
      if (!read || (photometric == PHOTOMETRIC_PALETTE) != (file.indexDepth != 0)) return;
      files.push_back(file);
      all += " " + shellQuote(path);
    }
    // Every page above in one file, in the same order.
    if (norvtest::runTool("tiffcp" + all + " " + shellQuote(dir->file("all.tif"))).status != 0)
      files.clear();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (files.empty()) GTEST_SKIP() << "Ghostscript, libtiff tools or netpbm missing";
    TiffPagesTest::SetUp();
  }

  // tifftopnm's page turned by pamflip as `turns` quarter turns clockwise do.
  static Pnm expected(const std::string &path, int page, int turns) {
    const char *flips[] = {"", " | pamflip -r270", " | pamflip -r180", " | pamflip -r90"};
    return pnmOf("tmp=$(mktemp) && tiffcp -c none " +
                 shellQuote(path + "," + std::to_string(page - 1)) +
                 " \"$tmp\" && tifftopnm \"$tmp\"" + flips[((turns % 4) + 4) % 4] +
                 "; status=$?; rm -f \"$tmp\"; exit $status");
  }
};

norvtest::TempDir *TiffPageFiles::dir = nullptr;
std::vector<PageFile> TiffPageFiles::files;

TEST_F(TiffPageFiles, EveryPageAtEveryQuarterTurnIsTheTurnedPage) {
  const std::string all = dir->file("all.tif");
  for (size_t i = 0; i < files.size(); ++i) {
    const PageFile &f = files[i];
    const int page = int(i) + 1;
    for (const int turns : {0, 1, 2, 3, 4, -1, -2, -3, -6, 7}) {
      SCOPED_TRACE(f.name + " turns " + std::to_string(turns));
      const Pnm want = expected(all, page, turns);
      ASSERT_TRUE(want.valid());
      TcImage *record = nullptr;
      ASSERT_EQ(tc_readTiffEx(state_, all.c_str(), turns, page, &record), 0);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(differences(record, want), 0);
      EXPECT_EQ(record->depth, f.depth);
      EXPECT_EQ(record->channels, f.channels);
      const bool across = ((turns % 4) + 4) % 2 == 1;
      EXPECT_EQ(record->xResolution, across ? 75 : 150);
      EXPECT_EQ(record->yResolution, across ? 150 : 75);
      Pixr *main = nullptr;
      ASSERT_EQ(pxlGetImageMainChannel(state_->ipwContext, record->image, &main), 0);
      EXPECT_EQ(record->pixels, main->framedData);
      // The index image's stride for palettes, the final image's otherwise.
      const int strideDepth = f.indexDepth != 0 ? f.indexDepth : f.depth;
      EXPECT_GE(int64_t{record->bytesPerRow} * 8, int64_t{record->width + 64} * strideDepth);
      EXPECT_EQ(record->bytesPerRow == norvtest::channel(record->image, 0)->bytesPerRow,
                f.indexDepth == 0 || f.indexDepth == 8);
      // The single-page file's first page through tc_readTiff, from the final image.
      TcImage *first = nullptr;
      ASSERT_EQ(tc_readTiff(state_, dir->file(f.name).c_str(), turns, &first), 0);
      EXPECT_EQ(differences(first, want), 0);
      EXPECT_EQ(first->bytesPerRow, norvtest::channel(first->image, 0)->bytesPerRow);
      EXPECT_EQ(tc_freeImage(state_, first), 0);
      EXPECT_EQ(tc_freeImage(state_, record), 0);
    }
  }
  // One past the last page ends the document: 0 and no record.
  TcImage *record = reinterpret_cast<TcImage *>(&record);
  EXPECT_EQ(tc_readTiffEx(state_, all.c_str(), 0, int(files.size()) + 1, &record), 0);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(tc_freeImage(state_, nullptr), 0);
}

TEST_F(TiffPageFiles, EveryFailedAllocationLeavesNoRecord) {
  const std::string palette = dir->file("palette4.tif");
  for (const bool first : {false, true}) {
    for (long n = 1;; ++n) {
      TcImage *record = nullptr;
      norvtest::heap.failAt = norvtest::heap.requests + n;
      const int32_t status = first ? tc_readTiff(state_, palette.c_str(), 1, &record)
                                   : tc_readTiffEx(state_, palette.c_str(), 1, 1, &record);
      norvtest::heap.failAt = -1;
      if (status == 0) {
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(tc_freeImage(state_, record), 0);
        break;
      }
      EXPECT_EQ(record, nullptr) << n;
      ASSERT_LT(n, 1000);
    }
  }
}

// A one-page file written by libtiff: width x height zero samples of the given layout.
bool writeTiff(const std::string &path, uint32_t width, uint32_t height, uint16_t bits,
               uint16_t samples, double xres) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, xres);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<uint8_t> strip(size_t(TIFFStripSize64(tif)), 0);
  const bool ok = TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) >= 0;
  TIFFClose(tif);
  return ok;
}

// A page stored with an Orientation other than 1 (TIFF 6.0: where its stored rows and columns lie
// on the page as seen) is read as ImageMagick's -auto-orient shows it, before the caller's turns:
// mirrored, turned half way, and for 5 to 8 transposed with its resolutions traded. Bilevel and
// RGB pages (read by different paths), through both readers. Such pages were converted as stored.
TEST_F(TiffPagesTest, OrientedPagesAreReadAsTheyAreSeen) {
  if (!norvtest::toolAvailable("convert")) GTEST_SKIP() << "ImageMagick missing";
  norvtest::TempDir dir("tcorient");
  struct Case {
    std::string path;
    bool bilevel;
    uint16_t orientation;
  };
  std::vector<Case> cases;
  std::mt19937 rng(17);
  for (const bool bilevel : {true, false}) {
    for (uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT;
         ++orientation) {
      const Case c{dir.file("page" + std::to_string(cases.size()) + ".tif"), bilevel, orientation};
      const uint32_t width = bilevel ? 37 : 23, height = bilevel ? 13 : 19;
      TIFF *tiff = TIFFOpen(c.path.c_str(), "w");
      ASSERT_NE(tiff, nullptr);
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, bilevel ? 1 : 3);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
      TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
      TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
      TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 150.0f);
      TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 75.0f);
      TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
      std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tiff)));
      for (uint32_t y = 0; y < height; ++y) {
        for (uint8_t &b : row) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
      }
      ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
      TIFFClose(tiff);
      cases.push_back(c);
    }
  }
  // One ImageMagick run per kind for every page as seen (bilevel pages as grey: ImageMagick takes
  // seconds to write a PBM), and the transposed bilevel page (5) turned by a caller's quarter
  // turn after its orientation's.
  const Case transposed = cases[ORIENTATION_LEFTTOP - 1];
  for (const bool bilevel : {true, false}) {
    std::string command = "convert";
    for (const Case &c : cases)
      if (c.bilevel == bilevel) command += " " + shellQuote(c.path);
    command += " -auto-orient";
    if (bilevel) command += " '(' " + shellQuote(transposed.path) + " -auto-orient -rotate 90 ')'";
    command += std::string(" +adjoin ") + (bilevel ? "pgm:" : "ppm:") +
               shellQuote(dir.file(bilevel ? "seen-1-%02d" : "seen-3-%02d"));
    ASSERT_EQ(norvtest::runTool(command + " 2>&1").status, 0);
  }
  cases.push_back(transposed);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    const int turns = i + 1 == cases.size() ? 1 : 0;
    SCOPED_TRACE(testing::Message() << (c.bilevel ? "bilevel" : "RGB") << ", orientation "
                                    << c.orientation << ", turns " << turns);
    // The bilevel pages come first, then the RGB pages; the turned page is the ninth bilevel one.
    const size_t kindIndex = i + 1 == cases.size() ? 8 : c.bilevel ? i : i - 8;
    char name[16];
    std::snprintf(name, sizeof name, "seen-%d-%02zu", c.bilevel ? 1 : 3, kindIndex);
    bool ok = false;
    const std::vector<uint8_t> bytes = norvtest::readFile(dir.file(name), &ok);
    ASSERT_TRUE(ok);
    const Pnm seen = norvtest::parsePnm(bytes);
    ASSERT_TRUE(seen.valid());
    const Pnm want = c.bilevel ? norvtest::bitmapPnmFromGrey(seen) : seen;  // bitmap: 1 = black
    const bool across = (c.orientation >= ORIENTATION_LEFTTOP) != (turns == 1);
    TcImage *record = nullptr;
    ASSERT_EQ(tc_readTiffEx(state_, c.path.c_str(), turns, 1, &record), 0);
    EXPECT_EQ(differences(record, want), 0);
    EXPECT_EQ(record->xResolution, across ? 75 : 150);
    EXPECT_EQ(record->yResolution, across ? 150 : 75);
    EXPECT_EQ(tc_freeImage(state_, record), 0);
    TcImage *first = nullptr;
    ASSERT_EQ(tc_readTiff(state_, c.path.c_str(), turns, &first), 0);
    EXPECT_EQ(differences(first, want), 0);
    EXPECT_EQ(tc_freeImage(state_, first), 0);
  }
}

TEST_F(TiffPagesTest, RefusalsAndRecordEdges) {
  norvtest::TempDir dir("tctiff_edges");
  struct Case {
    const char *name;
    uint32_t width, height;
    uint16_t bits, samples;
    int32_t status;  // of both readers
  } cases[] = {
      {"fits.tif", 32767, 3, 1, 1, 0},  {"tall.tif", 5, 32767, 8, 1, 0},
      {"wide.tif", 32768, 1, 1, 1, 2},  {"high.tif", 1, 32768, 1, 1, 2},
      {"grey16.tif", 8, 2, 16, 1, 106}, {"two.tif", 8, 2, 8, 2, 106},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.file(k.name);
    ASSERT_TRUE(writeTiff(path, k.width, k.height, k.bits, k.samples, 300.5));
    for (const int turns : {0, 1}) {
      TcImage *a = nullptr, *b = nullptr;
      EXPECT_EQ(tc_readTiff(state_, path.c_str(), turns, &a), k.status);
      EXPECT_EQ(tc_readTiffEx(state_, path.c_str(), turns, 1, &b), k.status);
      EXPECT_EQ(a == nullptr, k.status != 0);
      EXPECT_EQ(b == nullptr, k.status != 0);
      if (a != nullptr) {
        EXPECT_EQ(a->width, turns == 0 ? int32_t(k.width) : int32_t(k.height));
        EXPECT_EQ(a->xResolution, turns == 0 ? 300 : 200);  // 300.5 dpi drops its fraction
        EXPECT_EQ(a->yResolution, turns == 0 ? 200 : 300);
      }
      tc_freeImage(state_, a);
      tc_freeImage(state_, b);
    }
  }
  TcImage *record = nullptr;
  EXPECT_EQ(tc_readTiff(state_, dir.file("missing.tif").c_str(), 0, &record), 2000);
  EXPECT_EQ(tc_readTiffEx(state_, dir.file("missing.tif").c_str(), 0, 1, &record), 2000);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(tc_readTiff(state_, dir.file("fits.tif").c_str(), 0, nullptr), 118);
  EXPECT_EQ(tc_readTiffEx(state_, nullptr, 0, 1, &record), 118);
  EXPECT_NE(errors_.text().find("118"), std::string::npos) << errors_.text();
}

// Pages past the token limit are refused by their directory's size before anything of their
// size is decoded: Deflate-coded blank pages of half a megabyte that hold billions of pixels
// give 2 through both readers, at any turn, with words that name the page, its size and the
// limit, and no allocation of a megabyte.
TEST_F(TiffPagesTest, PagesPastTheLimitAreRefusedBeforeTheyAreDecoded) {
  norvtest::TempDir dir("tctiff_huge");
  const std::string path = dir.file("huge.tif");
  norvtest::writeBlankBilevelTiff(path, {{64, 32}, {60000, 60000}, {32768, 300}, {40, 40000}},
                                  COMPRESSION_ADOBE_DEFLATE);
  struct Case {
    int32_t page, turns;
    const char *words;  // "" for a page that is read
  } cases[] = {
      {1, 1, ""},
      {2, 0, "page 2 is 60000 x 60000 pixels; at most 32767 x 32767"},
      {3, 3, "page 3 is 32768 x 300 pixels; at most 32767 x 32767"},
      {4, 2, "page 4 is 40 x 40000 pixels; at most 32767 x 32767"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.page);
    const size_t before = norvtest::heap.sizes.size();
    TcImage *record = nullptr;
    const int32_t status = tc_readTiffEx(state_, path.c_str(), c.turns, c.page, &record);
    EXPECT_EQ(status, *c.words == 0 ? 0 : 2);
    EXPECT_EQ(record == nullptr, status != 0);
    tc_freeImage(state_, record);
    for (size_t i = before; i < norvtest::heap.sizes.size(); ++i)
      EXPECT_LT(norvtest::heap.sizes[i], size_t{1} << 20) << "request " << i - before;
    if (*c.words != 0) {
      EXPECT_NE(errors_.text().find(c.words), std::string::npos) << errors_.text();
    }
  }
  // The first page of the file alone, through the reader of any file type.
  const std::string single = dir.file("single.tif");
  norvtest::writeBlankBilevelTiff(single, {{60000, 60000}}, COMPRESSION_ADOBE_DEFLATE);
  const size_t before = norvtest::heap.sizes.size();
  TcImage *record = nullptr;
  EXPECT_EQ(tc_readTiff(state_, single.c_str(), 1, &record), 2);
  EXPECT_EQ(record, nullptr);
  for (size_t i = before; i < norvtest::heap.sizes.size(); ++i)
    EXPECT_LT(norvtest::heap.sizes[i], size_t{1} << 20) << "request " << i - before;
  EXPECT_NE(errors_.text().find("page 1 is 60000 x 60000 pixels; at most 32767 x 32767"),
            std::string::npos)
      << errors_.text();
}

// The pixel limit of grey and colour pages as a table: an A3 sheet at 600 dpi in colour or grey
// fits the default, one pixel past 80 million does not, bilevel pages are not held to it and
// sides whose product passes 64 bits are refused. The environment variable replaces the default
// when it holds a whole number from 1 up, and is ignored otherwise.
TEST(ColourPageLimit, AdmitsA3At600DpiAndTakesTheEnvironmentsNumber) {
  struct Case {
    const char *environment;  // null: unset
    int64_t width, height, bits;
    bool fits;
  } cases[] = {
      {nullptr, 7016, 9921, 24, true},
      {nullptr, 9921, 7016, 8, true},
      {nullptr, 8000, 10000, 24, true},
      {nullptr, 8000, 10001, 8, false},
      {nullptr, 80000001, 1, 4, false},
      {nullptr, 60000, 60000, 1, true},
      {nullptr, 4294967295, 4294967295, 32, false},
      {"100000000", 9000, 9000, 24, true},
      {"1000", 40, 25, 8, true},
      {"1000", 40, 26, 8, false},
      {"0", 8000, 10001, 24, false},
      {"-5", 7016, 9921, 24, true},
      {"12abc", 40, 26, 8, true},
      {"", 8000, 10001, 24, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.environment ? c.environment : "(unset)") << ": "
                                    << c.width << " x " << c.height << " x " << c.bits);
    if (c.environment != nullptr)
      setenv(tcutil::kTcColourPagePixelsVariable, c.environment, 1);
    else
      unsetenv(tcutil::kTcColourPagePixelsVariable);
    char text[200] = "";
    EXPECT_EQ(tcutil::colourPageFits(3, c.width, c.height, c.bits, text, sizeof text), c.fits);
    if (!c.fits) {
      const std::string limit = std::to_string(tcutil::colourPagePixelLimit());
      EXPECT_EQ(std::string(text), "page 3 is " + std::to_string(c.width) + " x " +
                                       std::to_string(c.height) + " pixels of " +
                                       std::to_string(c.bits) +
                                       " bits; a grey or colour page holds at most " + limit +
                                       " pixels (NORVVIEW_COLOUR_PAGE_PIXELS raises the limit)");
    }
  }
  unsetenv(tcutil::kTcColourPagePixelsVariable);
  EXPECT_EQ(tcutil::colourPagePixelLimit(), 80000000);
}

// A value of the environment variable and the limit it gives.
struct Setting {
  const char *value;  // null: unset
  int64_t limit;
};

// What a process of its own (a child) says on its standard error stream while it reads the
// limit twice under each setting in turn; "limit N under V" when a read gives another limit.
std::string warningsOf(const std::vector<Setting> &settings) {
  norvtest::TempDir dir("tcenv");
  const std::string said = dir.file("stderr");
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(2);
    for (const Setting &s : settings) {
      if (s.value != nullptr)
        setenv(tcutil::kTcColourPagePixelsVariable, s.value, 1);
      else
        unsetenv(tcutil::kTcColourPagePixelsVariable);
      for (int read = 0; read < 2; ++read) {
        const int64_t limit = tcutil::colourPagePixelLimit();
        if (limit != s.limit) {
          std::fprintf(stderr, "limit %lld under %s\n", static_cast<long long>(limit),
                       s.value != nullptr ? s.value : "(unset)");
        }
      }
    }
    _exit(0);
  }
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "the child failed";
  const std::vector<uint8_t> bytes = norvtest::readFile(said);
  return std::string(bytes.begin(), bytes.end());
}

// A value that is no whole number of pixels from 1 up keeps the default limit, and the process
// says so once for the value, however often it reads it (a good value between changes nothing);
// unset, empty and good values say nothing.
TEST(ColourPageLimit, ValueThatIsIgnoredIsSaidOnceOnStandardError) {
  const auto ignored = [](const std::string &value) {
    return "NORVVIEW_COLOUR_PAGE_PIXELS=\"" + value +
           "\" is not a whole number of pixels from 1 up: ignored, grey and colour pages hold at "
           "most 80000000 pixels\n";
  };
  struct Case {
    std::vector<Setting> settings;
    std::string said;
  } cases[] = {
      {{{"0", 80000000}, {"-1", 80000000}, {"abc", 80000000}, {"1e9", 80000000}},
       ignored("0") + ignored("-1") + ignored("abc") + ignored("1e9")},
      {{{"1e9", 80000000}, {"150000000", 150000000}, {"1e9", 80000000}}, ignored("1e9")},
      {{{"99999999999999999999", 80000000}}, ignored("99999999999999999999")},
      {{{nullptr, 80000000}, {"", 80000000}, {"1000", 1000}, {"150000000", 150000000}}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings.front().value != nullptr ? c.settings.front().value : "(unset)");
    EXPECT_EQ(warningsOf(c.settings), c.said);
  }
}

// Grey and colour pages of a few kilobytes of ZSTD, Deflate or LZMA data that hold more pixels
// than the limit of such pages are refused by their directory, through both readers, before
// anything of their size is allocated: the state's heap holds less than a megabyte at its
// peak, under a cap of 32 MB that fails any decoding of them. A palette page of 1-bit indices
// is such a page (it is read as RGB). Pages within the limit (also a limit lowered through the
// environment) are read.
TEST_F(TiffPagesTest, GreyAndColourPagesPastTheirLimitAreRefusedBeforeTheyAreDecoded) {
  norvtest::TempDir dir("tctiff_deep");
  const std::string path = dir.file("deep.tif");
  struct Case {
    uint16_t samples, compression;
    uint32_t width, height;
    const char *environment;  // null: the default limit
    const char *words;        // "" for a page that is read
    bool palette = false;     // one sample of 1-bit colour map indices
  } cases[] = {
      {1, COMPRESSION_ZSTD, 20000, 20000, nullptr,
       "page 1 is 20000 x 20000 pixels of 8 bits; a grey or colour page holds at most 80000000 "
       "pixels (NORVVIEW_COLOUR_PAGE_PIXELS raises the limit)"},
      {3, COMPRESSION_ZSTD, 12000, 12000, nullptr, "page 1 is 12000 x 12000 pixels of 24 bits"},
      {3, COMPRESSION_ADOBE_DEFLATE, 8000, 10001, nullptr, "page 1 is 8000 x 10001 pixels"},
      {1, COMPRESSION_LZMA, 30000, 30000, nullptr, "page 1 is 30000 x 30000 pixels of 8 bits"},
      {3, COMPRESSION_LZMA, 40, 26, "1000", "at most 1000 pixels"},
      {1, COMPRESSION_ADOBE_DEFLATE, 40, 25, "1000", ""},
      {3, COMPRESSION_ZSTD, 64, 32, nullptr, ""},
      {1, COMPRESSION_ADOBE_DEFLATE, 12000, 12000, nullptr,
       "page 1 is 12000 x 12000 pixels of 24 bits", true},
      {1, COMPRESSION_ADOBE_DEFLATE, 40, 26, "1000", "at most 1000 pixels", true},
      {1, COMPRESSION_ADOBE_DEFLATE, 64, 32, nullptr, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.samples);
    norvtest::writeBlankTiff(path, {{c.width, c.height}}, c.compression, c.palette ? 1 : 8,
                             c.samples, c.palette);
    if (c.environment != nullptr) setenv(tcutil::kTcColourPagePixelsVariable, c.environment, 1);
    for (const bool anyType : {false, true}) {
      norvtest::heap.peakBytes = norvtest::heap.liveBytes;
      norvtest::heap.capBytes = int64_t{32} << 20;
      TcImage *record = nullptr;
      const int32_t status = anyType ? tc_readTiff(state_, path.c_str(), 0, &record)
                                     : tc_readTiffEx(state_, path.c_str(), 0, 1, &record);
      norvtest::heap.capBytes = -1;
      EXPECT_EQ(status, *c.words == 0 ? 0 : 2) << errors_.text();
      EXPECT_EQ(record == nullptr, status != 0);
      tc_freeImage(state_, record);
      if (*c.words == 0) continue;
      EXPECT_LT(norvtest::heap.peakBytes, int64_t{1} << 20);
      EXPECT_NE(errors_.text().find(c.words), std::string::npos) << errors_.text();
    }
    unsetenv(tcutil::kTcColourPagePixelsVariable);
  }
}

// The first image of each file type the image core reads, made by netpbm from one picture,
// against the PNM it was made from: tc_readTiff reads them all, tc_readTiffEx TIFF only.
TEST_F(TiffPagesTest, FirstImageOfEveryFileTypeConverts) {
  for (const char *tool : {"ppmtopgm", "pgmtopbm", "ppmtobmp", "pnmtorast", "rasttopnm", "ppmtopcx",
                           "pnmtotiff", "pamflip"})
    if (!norvtest::toolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  norvtest::TempDir dir("tcfiles");
  const std::string ppm = dir.file("p.ppm"), pgm = dir.file("p.pgm"), pbm = dir.file("p.pbm");
  ASSERT_TRUE(norvtest::writePnm(ppm, picture(45, 23, 0)));
  ASSERT_EQ(norvtest::runTool("ppmtopgm " + shellQuote(ppm) + " > " + shellQuote(pgm)).status, 0);
  ASSERT_EQ(
      norvtest::runTool("pgmtopbm -threshold " + shellQuote(pgm) + " > " + shellQuote(pbm)).status,
      0);
  // pnmtorast drops the last pixels of 1-bit rows that do not end on a byte boundary, so the
  // Sun raster files are compared with rasttopnm's reading of them.
  struct Case {
    const char *name;
    std::string made, reference;  // commands making the file and the PNM it must read as
  } cases[] = {
      {"bilevel.pbm", "cat " + shellQuote(pbm), "cat " + shellQuote(pbm)},
      {"grey.pgm", "cat " + shellQuote(pgm), "cat " + shellQuote(pgm)},
      {"colour.ppm", "cat " + shellQuote(ppm), "cat " + shellQuote(ppm)},
      {"bilevel.bmp", "ppmtobmp " + shellQuote(pbm), "cat " + shellQuote(pbm)},
      {"colour.bmp", "ppmtobmp -bpp=24 " + shellQuote(ppm), "cat " + shellQuote(ppm)},
      {"bilevel.ras", "pnmtorast -standard " + shellQuote(pbm), "rasttopnm"},
      {"bilevel-rle.ras", "pnmtorast -rle " + shellQuote(pbm), "rasttopnm"},
      {"bilevel.pcx", "ppmtopcx " + shellQuote(pbm), "cat " + shellQuote(pbm)},
      {"colour.tif", "pnmtotiff " + shellQuote(ppm), "cat " + shellQuote(ppm)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.file(k.name);
    ASSERT_EQ(norvtest::runTool(k.made + " > " + shellQuote(path) + " 2>/dev/null").status, 0);
    const std::string reference =
        k.reference == "rasttopnm" ? "rasttopnm " + shellQuote(path) : k.reference;
    const Pnm unturned = pnmOf(reference);
    ASSERT_TRUE(unturned.valid());
    ASSERT_EQ(unturned.width, 45);
    for (const int turns : {0, 1}) {
      TcImage *record = nullptr;
      ASSERT_EQ(tc_readTiff(state_, path.c_str(), turns, &record), 0);
      const Pnm want = turns == 0 ? unturned : pnmOf(reference + " | pamflip -r270");
      EXPECT_EQ(differences(record, want), 0);
      EXPECT_EQ(record->bytesPerRow, norvtest::channel(record->image, 0)->bytesPerRow);
      EXPECT_EQ(tc_freeImage(state_, record), 0);
    }
    TcImage *page = nullptr;
    const bool tiff = std::string(k.name).ends_with(".tif");
    EXPECT_EQ(tc_readTiffEx(state_, path.c_str(), 0, 1, &page) == 0, tiff);
    tc_freeImage(state_, page);
  }
  // A file of no known type, and an allocation failure at every step of a BMP read.
  const std::string text = dir.file("text.txt");
  ASSERT_TRUE(norvtest::writeFile(text, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  TcImage *record = nullptr;
  EXPECT_EQ(tc_readTiff(state_, text.c_str(), 0, &record), 2);
  EXPECT_EQ(record, nullptr);
  const std::string bmp = dir.file("colour.bmp");
  for (long n = 1;; ++n) {
    norvtest::heap.failAt = norvtest::heap.requests + n;
    const int32_t status = tc_readTiff(state_, bmp.c_str(), 3, &record);
    norvtest::heap.failAt = -1;
    if (status == 0) {
      EXPECT_EQ(tc_freeImage(state_, record), 0);
      break;
    }
    EXPECT_EQ(record, nullptr) << n;
    ASSERT_LT(n, 1000);
  }
}

// Caller images: RGB (with offsets) and packed pages against their source pixels.
TEST_F(TiffPagesTest, CallerImagesConvertPixelForPixel) {
  std::mt19937 random(43);
  for (const int width : {1, 31, 32, 33, 100}) {
    SCOPED_TRACE(width);
    QtzImage *rgb = nullptr, *packed = nullptr;
    ASSERT_EQ(QtzImage_newOffset(state_, QTZ_IMAGE_RGB, width, 5, 3, 7, &rgb), 0);
    ASSERT_EQ(QtzImage_newAligned(state_, QTZ_IMAGE_PACKED, width, 5, &packed), 0);
    for (int y = 7; y < 12; ++y)
      for (int x = 3; x < 3 + width; ++x)
        for (int c = 0; c < 3; ++c) rgb->rows[y][3 * x + c] = uint8_t(random());
    // Bits past the width are set too: they must not reach the image.
    for (int y = 0; y < 5; ++y)
      for (int i = 0; i < packed->hdr.bytesPerLine; ++i) packed->rows[y][i] = uint8_t(random());
    Pixr *fromRgb = nullptr, *fromPacked = nullptr;
    ASSERT_EQ(tc_convertToPixr(state_, rgb, &fromRgb), 0);
    ASSERT_EQ(tc_convertToPixr(state_, packed, &fromPacked), 0);
    ASSERT_EQ(fromRgb->channelCount, 3);
    EXPECT_EQ(fromPacked->depth, 1);
    EXPECT_EQ(fromPacked->xResolution, 300 << 16);
    EXPECT_EQ(fromPacked->frame, 32);
    for (int y = 0; y < 5; ++y) {
      const auto *words = reinterpret_cast<const uint32_t *>(packed->rows[y]);
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(norvtest::pixel(fromRgb->channels[c], x, y), rgb->rows[7 + y][3 * (3 + x) + c]);
        ASSERT_EQ(norvtest::pixel(fromPacked, x, y), (words[x / 32] >> (31 - x % 32)) & 1u);
      }
      for (int x = width; x < 32; ++x) ASSERT_EQ(norvtest::pixel(fromPacked, x, y), 0u);
    }
    // Every channel's frame (and whatever lies past the content) holds 0, never what the
    // allocator left there.
    for (int c = 0; c < 3; ++c) {
      const Pixr *ch = fromRgb->channels[c];
      for (int fy = 0; fy < ch->height + 64; ++fy)
        for (int fx = 0; fx < ch->bytesPerRow; ++fx) {
          const bool content = fy >= 32 && fy < ch->height + 32 && fx >= 32 && fx < ch->width + 32;
          if (!content) {
            ASSERT_EQ(norvtest::pixel(ch->framedData + int64_t{fy} * ch->bytesPerRow, fx, 8), 0u)
                << "channel " << c << " framed (" << fx << ", " << fy << ")";
          }
        }
    }
    pxlDestroyImage(state_->ipwContext, &fromRgb);
    pxlDestroyImage(state_->ipwContext, &fromPacked);
    // Strides that do not hold whole words of the row.
    const int32_t stride = packed->hdr.bytesPerLine;
    for (const int32_t bad : {stride - 4, stride + 2, 0}) {
      packed->hdr.bytesPerLine = bad;
      Pixr *out = nullptr;
      EXPECT_EQ(tc_convertToPixr(state_, packed, &out), 2) << bad;
      EXPECT_EQ(out, nullptr);
    }
    packed->hdr.bytesPerLine = stride;
    QtzImage_free(rgb);
    QtzImage_free(packed);
  }
  QtzImage *grey = nullptr, *wide = nullptr;
  ASSERT_EQ(QtzImage_new(state_, QTZ_IMAGE_GREY8, 4, 4, &grey), 0);
  ASSERT_EQ(QtzImage_new(state_, QTZ_IMAGE_PACKED, 32768, 1, &wide), 0);
  Pixr *out = nullptr;
  EXPECT_EQ(tc_convertToPixr(state_, grey, &out), 2);
  EXPECT_EQ(tc_convertToPixr(state_, wide, &out), 2);
  EXPECT_EQ(tc_convertToPixr(state_, nullptr, &out), 2);
  EXPECT_EQ(tc_convertToPixr(state_, grey, nullptr), 2);
  EXPECT_EQ(out, nullptr);
  QtzImage_free(grey);
  QtzImage_free(wide);
}

TEST_F(TiffPagesTest, ConversionFailsCleanlyAtEveryAllocation) {
  QtzImage *rgb = nullptr;
  ASSERT_EQ(QtzImage_new(state_, QTZ_IMAGE_RGB, 40, 6, &rgb), 0);
  for (long n = 1;; ++n) {
    Pixr *out = nullptr;
    norvtest::heap.failAt = norvtest::heap.requests + n;
    const int32_t status = tc_convertToPixr(state_, rgb, &out);
    norvtest::heap.failAt = -1;
    if (status == 0) {
      pxlDestroyImage(state_->ipwContext, &out);
      break;
    }
    EXPECT_EQ(out, nullptr);
    ASSERT_LT(n, 100);
  }
  QtzImage_free(rgb);
}

}  // namespace
