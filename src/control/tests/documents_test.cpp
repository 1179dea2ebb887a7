// Documents: MrcFile over documents written by the container library and TifFile over plain
// TIFFs written by libtiff (a matrix of depths and several pages): page counts, page sizes,
// bits per pixel, the page table's lifecycle, and files that cannot be read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include "gfx_memory_device.h"
#include "message_lines.h"
#include "mrc_file.h"
#include "mrc_writer.h"
#include "norvview_ctrl.h"
#include "page_fixtures.h"
#include "testkit_files.h"
#include "testkit_pixels.h"
#include "testkit_pnm.h"
#include "testkit_rgb_tiff.h"
#include "testkit_tools.h"
#include "tif_file.h"
#include "tiff_writer.h"

namespace ctl {
namespace {

using ctl_test::TiffPage;
using ctl_test::writeTiff;

using ctl_test::Bytes;
using ctl_test::IfdPlan;
using ctl_test::pattern;
using norvtest::TempFile;

IfdPlan mask(uint32_t width, uint32_t height) {
  IfdPlan p;
  p.layer = 2;
  p.colourKind = 1;
  p.width = width;
  p.height = height;
  p.bits = ctl_test::kJbig2Bits;
  p.globals = pattern(8, width);
  p.refs = {0};
  p.coded = pattern(30, height);
  return p;
}

IfdPlan colour(uint32_t layer, uint32_t res, uint32_t width, uint32_t height) {
  IfdPlan p;
  p.layer = layer;
  p.res = res;
  p.width = width;
  p.height = height;
  p.strips = {pattern(40, layer)};
  return p;
}

// The page drawn whole at 1:1 is the bilevel page's pixels.
void expectDrawnAs(TfxPage *drawn, const ctl_test::Bits &page) {
  ASSERT_NE(drawn, nullptr);
  DibImgBuf dib;
  ASSERT_TRUE(drawn->Render(&dib, Rect{0, 0, page.width, page.height}, 1.0, 0));
  ASSERT_EQ(dib.GetBitsPerPixel(), 1);
  for (int y = 0; y < page.height; ++y) {
    const uint8_t *row = dib.GetData() + int64_t{y} * dib.GetStride();
    for (int x = 0; x < page.width; ++x)
      ASSERT_EQ(norvtest::byteRowBit(row, x), page.get(x, y)) << x << "," << y;
  }
}

TEST(MrcFileTest, MissingOrForeignFileHasNoPages) {
  TempFile text("text");
  norvtest::writeFile(text.name(), std::string("not a TIFF file\n"));
  for (const char *path :
       {"/nonexistent/dir/file.tif", text.path(), static_cast<const char *>(nullptr)}) {
    MrcFile file(path);
    EXPECT_EQ(file.io(), nullptr);
    EXPECT_EQ(file.GetPageCount(), 0);
    EXPECT_EQ(file.GetPageSize(0), kUnknownPair);
    EXPECT_EQ(file.GetPage(0), nullptr);
    file.LoadPage(0);
    file.ReleasePage(0);
  }
}

// A plain TIFF read as a TIFF-FX document (a name without a TIFF extension): a page whose
// data is in a coding the page builder draws no band of (no compression, LZW, PackBits, on any
// layer), whose Group 4 strip the container library does not read (bits stored in reverse
// order, FillOrder 2, or rows stored from another corner, Orientation 2-8) or whose JPEG samples
// are in a colour space the page does not convert (CIE and ICC L*a*b*: drawn as if they were RGB or
// ITULab codes) is refused, not drawn white or in wrong colours as if it were the whole page.
TEST(MrcFileTest, PageItCannotDrawIsRefused) {
  const TiffPage pages[] = {
      {65, 43, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
      {65, 43, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW},
      {64, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS},
      {40, 20, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
      {37, 19, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE},
      {65, 43, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, FILLORDER_LSB2MSB},
      {48, 24, 8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_JPEG},
      {48, 24, 8, 3, PHOTOMETRIC_ICCLAB, COMPRESSION_JPEG},
      {65, 43, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, FILLORDER_MSB2LSB, 0, 0,
       ORIENTATION_BOTRIGHT},
      {48, 24, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, FILLORDER_MSB2LSB, 0, 0,
       ORIENTATION_LEFTTOP},
  };
  for (const TiffPage &p : pages) {
    SCOPED_TRACE(testing::Message() << p.bits << " x " << p.samples << " bits, compression "
                                    << p.compression << ", orientation " << p.orientation);
    TempFile path("plain");
    writeTiff(path.name(), {p}, false);
    ctl_test::MessageLines sink;
    MessageChannel channel;
    channel.setSink(&sink);
    MrcFile file(path.path(), &channel);
    ASSERT_EQ(file.GetPageCount(), 1);
    TfxPage *page = file.GetPage(0);
    // A page refused as it is built is told once on the channel, however often it is asked for.
    EXPECT_EQ(file.GetPage(0), page);
    EXPECT_EQ(sink.errorsStartingWith("page 1 is not drawn: "), page == nullptr ? 1 : 0);
    DibImgBuf dib;
    const bool drawn = page != nullptr && page->Render(&dib,
                                                       Rect{0, 0, static_cast<int32_t>(p.width),
                                                            static_cast<int32_t>(p.height)},
                                                       1.0, 0);
    EXPECT_FALSE(drawn);
  }
}

// A Group 4 or grey JPEG page of a plain TIFF read as a TIFF-FX document draws as tifftopnm reads
// it, stored WhiteIsZero or BlackIsZero (a coded 1, or a JPEG sample 0, then white: a grey JPEG
// page stored so was drawn as its negative): the photometric field decides. A page whose
// directory gives its place on the paper (XPosition, YPosition, as scanners write them) draws
// the same: the page's own directory is the page (it was drawn white, its pixels placed past it).
TEST(MrcFileTest, PageDrawsAsItsPhotometricSays) {
  if (!norvtest::toolAvailable("tifftopnm")) GTEST_SKIP() << "netpbm is not installed";
  const TiffPage pages[] = {
      {65, 43, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
      {65, 43, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4},
      {65, 43, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, FILLORDER_MSB2LSB, 3.9f, 0.52f},
      {48, 24, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG},
      {48, 24, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_JPEG},
  };
  for (const TiffPage &p : pages) {
    SCOPED_TRACE(testing::Message()
                 << "compression " << p.compression << ", photometric " << p.photometric << ", at "
                 << p.xPosition << ", " << p.yPosition);
    TempFile path("photometric");
    writeTiff(path.name(), {p}, false);
    const norvtest::ToolRun run =
        norvtest::runTool("tifftopnm " + norvtest::shellQuote(path.name()) + " 2>/dev/null");
    ASSERT_EQ(run.status, 0);
    const norvtest::Pnm want = norvtest::parsePnm(run.output);
    const bool bilevel = p.bits == 1;
    ASSERT_EQ(want.kind, bilevel ? '4' : '5');
    MrcFile file(path.path());
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    DibImgBuf dib;
    ASSERT_TRUE(page->Render(&dib, Rect{0, 0, want.width, want.height}, 1.0, 0));
    ASSERT_EQ(dib.GetBitsPerPixel(), bilevel ? 1 : 24);
    for (int y = 0; y < want.height; ++y) {
      const uint8_t *row = dib.GetData() + int64_t{y} * dib.GetStride();
      for (int x = 0; x < want.width; ++x) {
        if (bilevel) {
          ASSERT_EQ(norvtest::byteRowBit(row, x), want.sample(x, y)) << x << "," << y;
          continue;
        }
        // Grey in all three bytes, within the codec's rounding.
        for (int channel = 0; channel < 3; ++channel)
          ASSERT_LE(std::abs(row[3 * x + channel] - want.sample(x, y)), 2) << x << "," << y;
      }
    }
  }
}

// A JPEG page of a plain TIFF read as a TIFF-FX document draws in its colours as an outside
// reader shows it, whether its samples are stored RGB (Photometric 2, no colour transform; read by
// tifftopnm) or YCbCr (read by ImageMagick: tifftopnm takes no YCbCr). The RGB page's red and blue
// were drawn swapped and reported as drawn.
TEST(MrcFileTest, JpegPageDrawsInItsColours) {
  if (!norvtest::toolAvailable("tifftopnm") || !norvtest::toolAvailable("tiffcp") ||
      !norvtest::toolAvailable("convert"))
    GTEST_SKIP() << "netpbm, libtiff's tools or ImageMagick are not installed";
  constexpr uint32_t kW = 48, kH = 24;
  TempFile plain("rgb");
  // Red high and falling, green in the middle, blue low and rising: every channel differs.
  norvtest::writeRgbTiff(plain.name(), {{kW, kH}}, [](size_t i, uint32_t) {
    const size_t x = i / 3 % kW, channel = i % 3;
    return channel == 0 ? 230 - x : channel == 1 ? 128 : 20 + x;
  });
  struct Coding {
    const char *tiffcp, *reader;
  };
  for (const Coding c : {Coding{"jpeg:r", "tifftopnm $in 2>/dev/null"},
                         Coding{"jpeg", "convert $in ppm:- 2>/dev/null"}}) {
    SCOPED_TRACE(c.tiffcp);
    TempFile path("jpeg");
    ASSERT_EQ(norvtest::runTool("tiffcp -c " + std::string(c.tiffcp) + " " +
                                norvtest::shellQuote(plain.name()) + " " +
                                norvtest::shellQuote(path.name()))
                  .status,
              0);
    const norvtest::ToolRun run =
        norvtest::runTool("in=" + norvtest::shellQuote(path.name()) + "; " + c.reader);
    ASSERT_EQ(run.status, 0);
    const norvtest::Pnm want = norvtest::parsePnm(run.output);
    ASSERT_EQ(want.kind, '6');
    MrcFile file(path.path());
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    DibImgBuf dib;
    ASSERT_TRUE(page->Render(&dib, Rect{0, 0, want.width, want.height}, 1.0, 0));
    ASSERT_EQ(dib.GetBitsPerPixel(), 24);
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x)
        for (int channel = 0; channel < 3; ++channel) {
          // The bitmap's pixels are blue, green, red.
          const int got = dib.GetData()[int64_t{y} * dib.GetStride() + 3 * x + 2 - channel];
          ASSERT_LE(std::abs(got - want.sample(x, y, channel)), 2)
              << x << "," << y << " channel " << channel;
        }
  }
}

// A TIFF whose last directory's next offset points past the end of the file, or is cut off by
// it (files other tools made and read), opens with its page and draws it (it had no pages).
TEST(MrcFileTest, ChainCutShortKeepsItsPage) {
  const ctl_test::Bits page = ctl_test::randomBits(5, 77, 30);
  TempFile whole("whole");
  ctl_test::writeVaryingStripsTiff(whole.name(), page.width, page.height, COMPRESSION_CCITTFAX4,
                                   PHOTOMETRIC_MINISWHITE, {ctl_test::g4Strip(page)},
                                   {static_cast<uint32_t>(page.height)});
  const std::vector<uint8_t> bytes = norvtest::readFile(whole.name());
  ASSERT_GT(bytes.size(), 4u);
  // That writer puts the directory last: its next offset is the last four bytes.
  std::vector<uint8_t> pastEnd = bytes;
  pastEnd[pastEnd.size() - 4] = 0xFF;
  pastEnd[pastEnd.size() - 3] = 0xFF;
  const std::vector<uint8_t> cutOff(bytes.begin(), bytes.end() - 4);
  for (const auto &[what, content] :
       {std::pair{"next offset past the end", pastEnd}, std::pair{"next offset cut off", cutOff}}) {
    SCOPED_TRACE(what);
    TempFile path("cut");
    ASSERT_TRUE(norvtest::writeFile(path.name(), content));
    MrcFile file(path.path());
    ASSERT_EQ(file.GetPageCount(), 1);
    expectDrawnAs(file.GetPage(0), page);
  }
}

// A Group 4 page whose directory holds a thumbnail of itself in SubIFDs (a reduced-resolution
// image, as other tools write them) draws as the page: the thumbnail was taken as the page's
// background layer and the page refused.
TEST(MrcFileTest, ThumbnailInSubIfdsIsNoLayer) {
  const ctl_test::Bits page = ctl_test::randomBits(9, 70, 33);
  TempFile path("thumbnail");
  TIFF *tiff = TIFFOpen(path.path(), "w");
  ASSERT_NE(tiff, nullptr);
  for (const uint32_t subfileType : {uint32_t{FILETYPE_PAGE}, uint32_t{FILETYPE_REDUCEDIMAGE}}) {
    const bool thumbnail = subfileType == FILETYPE_REDUCEDIMAGE;
    const uint32_t width = thumbnail ? 35 : 70, height = thumbnail ? 16 : 33;
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, subfileType);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    if (!thumbnail) {
      uint64_t slot = 0;  // filled in by libtiff when the next directory is written
      TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, &slot);
    }
    std::vector<uint8_t> row((width + 7) / 8);
    for (uint32_t y = 0; y < height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (uint32_t x = 0; x < width; ++x)
        if (page.get(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tiff));
  }
  TIFFClose(tiff);
  MrcFile file(path.path());
  ASSERT_EQ(file.GetPageCount(), 1);
  expectDrawnAs(file.GetPage(0), page);
}

TEST(MrcFileTest, PageSizesAndPages) {
  TempFile path("doc");
  // Page 0: a 300 dpi mask over a 100 dpi background; page 1: a mask alone; page 2: a colour
  // layer alone; page 3: a mask with a foreground.
  ctl_test::writeMrc(path.name(), 13,
                     {{mask(600, 300), colour(1, 100, 200, 100)},
                      {mask(500, 250)},
                      {colour(1, 300, 320, 160)},
                      {mask(400, 200), colour(3, 150, 200, 100)}});
  MrcFile file(path.path());
  ASSERT_NE(file.io(), nullptr);
  ASSERT_EQ(file.GetPageCount(), 4);
  // Several layers: the mask's size, whatever the background's resolution; one layer: its own.
  EXPECT_EQ(file.GetPageSize(0), (LongPair{600, 300}));
  EXPECT_EQ(file.GetPageSize(1), (LongPair{500, 250}));
  EXPECT_EQ(file.GetPageSize(2), (LongPair{320, 160}));
  EXPECT_EQ(file.GetPageSize(4), kUnknownPair);
  EXPECT_EQ(file.GetPageSize(-1), kUnknownPair);

  struct Row {
    int32_t page;
    LongPair size;
    int32_t bitsPerPixel, layers;
  };
  const Row rows[] = {{0, {600, 300}, 24, 3},
                      {1, {500, 250}, 1, 3},
                      {2, {320, 160}, 24, 1},
                      {3, {400, 200}, 24, 3}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "page " << r.page);
    TfxPage *page = file.GetPage(r.page);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetSize(), r.size);
    EXPECT_EQ(page->GetBitsPerPixel(), r.bitsPerPixel);
    EXPECT_EQ(page->GetLayerCount(), r.layers);
    EXPECT_EQ(file.GetPage(r.page), page) << "a page is built once";
  }
  EXPECT_EQ(file.GetPage(4), nullptr);
  EXPECT_EQ(file.GetPage(-1), nullptr);
  file.LoadPage(7);  // beyond the document: ignored

  // Released pages are built again on their next use.
  file.ReleasePage(1);
  ASSERT_NE(file.GetPage(1), nullptr);
  EXPECT_EQ(file.GetPage(1)->GetSize(), (LongPair{500, 250}));
  file.ReleaseAllPages();
  ASSERT_NE(file.GetPage(3), nullptr);
  EXPECT_EQ(file.GetPage(3)->GetBitsPerPixel(), 24);
}

TEST(TifFileTest, PagesOfEveryDepth) {
  TempFile path("matrix");
  struct Case {
    TiffPage page;
    int32_t bitsPerPixel;
  };
  const Case cases[] = {
      {{99, 51, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4}, 1},
      {{33, 17, 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}, 0},
      {{31, 15, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}, 4},
      {{21, 11, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE}, 4},
      {{45, 23, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW}, 8},
      {{45, 23, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS}, 8},
      {{17, 9, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}, 0},
      {{37, 19, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE}, 24},
      {{37, 19, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE}, 32},
      {{13, 7, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE}, 0},
  };
  std::vector<TiffPage> pages;
  for (const Case &c : cases) pages.push_back(c.page);
  writeTiff(path.name(), pages, false);

  TifFile file(path.path());
  ASSERT_EQ(file.GetPageCount(), static_cast<int32_t>(std::size(cases)));
  for (int32_t i = 0; i < file.GetPageCount(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(testing::Message() << "directory " << i);
    const LongPair size{c.page.width, c.page.height};
    EXPECT_EQ(file.GetPageSize(i), size);
    EXPECT_EQ(file.GetBitsPerPixel(i), c.bitsPerPixel);
    TfxPage *page = file.GetPage(i);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetSize(), size);
    EXPECT_EQ(page->GetBitsPerPixel(), c.bitsPerPixel);
    EXPECT_EQ(page->GetLayerCount(), 1);
  }
  // Asking out of order selects the right directory again.
  EXPECT_EQ(file.GetPageSize(0), (LongPair{99, 51}));
  EXPECT_EQ(file.GetBitsPerPixel(7), 24);
  const int32_t count = file.GetPageCount();
  EXPECT_EQ(file.GetPageSize(count), (LongPair{0, 0}));
  EXPECT_EQ(file.GetPageSize(-1), (LongPair{0, 0}));
  EXPECT_EQ(file.GetBitsPerPixel(count), 0);
  EXPECT_EQ(file.GetPage(count), nullptr);

  // A released page is not made again.
  file.ReleasePage(2);
  file.LoadPage(2);
  EXPECT_EQ(file.GetPage(2), nullptr);
  EXPECT_NE(file.GetPage(3), nullptr);
  EXPECT_EQ(file.GetPageCount(), count);
}

// The view's questions about a long document read no directory: sizes and depths come from
// the open's walk, so the geometry of all pages (the total height, a position on the last page)
// reads none, and drawing a page reads its own directory once (re-reading every directory for
// each geometry question cost the chain's length each time the view changed).
TEST(TifFileTest, GeometryOfALongChainReadsNoDirectory) {
  norvtest::TempDir dir("chain");
  ASSERT_TRUE(dir.made());
  std::vector<TiffPage> pages(300, TiffPage{16, 8, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE});
  pages.back() = TiffPage{24, 12, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE};
  writeTiff(dir.file("chain.tif"), pages, false);
  NorvviewCtrl control;
  control.SetFileName(dir.file("chain.tif"));
  ASSERT_EQ(control.NumPages(), 300);
  const auto *file = dynamic_cast<const TifFile *>(control.document());
  ASSERT_NE(file, nullptr);
  const int64_t before = file->directoryReads();
  control.SetZoomFactor(1.0);
  EXPECT_EQ(control.GetTotalHeight(), 299 * 8 + 12 + 300 * 10);
  control.SetYPosition(control.GetTotalHeight() - 5);
  EXPECT_EQ(control.GetCurrentPage(), 300);
  EXPECT_EQ(control.GetCurrentPageWidth(), 24);
  EXPECT_EQ(control.GetYPosition(), control.GetTotalHeight() - 5);
  EXPECT_EQ(control.LayersOnPage(300), 1);
  EXPECT_EQ(file->directoryReads(), before);
  control.SetViewMode(1);
  control.SetModalYPosition(0);  // the last page's top
  gfx::MemoryDevice device(40, 40);
  control.OnDraw(&device, gfx::Rect{0, 0, 40, 40}, gfx::Rect{0, 0, 40, 40});
  ASSERT_NE(control.pageList()[299], nullptr);
  EXPECT_EQ(control.pageList()[299]->heldDepth, 8);
  EXPECT_EQ(file->directoryReads(), before + 1);
}

// Without BitsPerSample and SamplesPerPixel a page is bilevel (the TIFF defaults).
TEST(TifFileTest, AbsentDepthTagsMeanOneBit) {
  TempFile path("defaults");
  writeTiff(path.name(), {{64, 8, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE}}, true);
  TifFile file(path.path());
  ASSERT_EQ(file.GetPageCount(), 1);
  EXPECT_EQ(file.GetBitsPerPixel(0), 1);
}

// A page whose Group 4 strips are of varying height (StripRowCounts) named as a plain TIFF opens as
// the TIFF-FX document it is and draws whole; libtiff, which does not know the tag, drew its first
// strip as the whole page and the rest white, reported as drawn: the plain reader refuses it.
TEST(TifFileTest, StripsOfVaryingHeightOpenAsTiffFx) {
  const ctl_test::Bits page = ctl_test::randomBits(11, 150, 96);
  const std::vector<uint32_t> heights = {40, 17, 39};
  std::vector<Bytes> strips;
  int top = 0;
  for (const uint32_t rows : heights) {
    strips.push_back(ctl_test::g4Strip(ctl_test::rowsOf(page, top, static_cast<int>(rows))));
    top += static_cast<int>(rows);
  }
  norvtest::TempDir dir("varying");
  const std::string path = dir.file("varying.tif");
  ctl_test::writeVaryingStripsTiff(path, page.width, page.height, COMPRESSION_CCITTFAX4,
                                   PHOTOMETRIC_MINISWHITE, strips, heights);
  const Rect whole{0, 0, page.width, page.height};
  {
    TifFile plain(path.c_str());
    EXPECT_TRUE(plain.IsTiffFx());
    ASSERT_EQ(plain.GetPageCount(), 1);
    DibImgBuf dib;
    EXPECT_FALSE(plain.GetPage(0)->Render(&dib, whole, 1.0, 0));
  }
  NorvviewCtrl control;
  control.SetFileName(path);
  EXPECT_FALSE(control.GetIsTiff());
  EXPECT_EQ(control.NumPages(), 1);
  MrcFile file(path.c_str());
  expectDrawnAs(file.GetPage(0), page);
}

TEST(TifFileTest, UnreadableFileHasNoPages) {
  TempFile text("text");
  norvtest::writeFile(text.name(), std::string("II*\\0 but nothing more"));
  ctl_test::MessageLines sink;
  MessageChannel channel;
  channel.setSink(&sink);
  testing::internal::CaptureStderr();
  for (const char *path : {"/nonexistent/dir/file.tif", text.path()}) {
    TifFile file(path, &channel);
    EXPECT_EQ(file.GetPageCount(), 0);
    EXPECT_EQ(file.GetPageSize(0), (LongPair{0, 0}));
    EXPECT_EQ(file.GetBitsPerPixel(0), 0);
    EXPECT_EQ(file.GetPage(0), nullptr);
  }
  // libtiff's complaints come through the file's error sink into the message channel, one
  // error line each, and none reaches the terminal.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_GE(sink.lines.size(), 2u);
  for (const auto &[kind, line] : sink.lines) {
    EXPECT_EQ(kind, comp::kMessageError) << line;
    EXPECT_FALSE(line.empty());
  }
}

}  // namespace
}  // namespace ctl
