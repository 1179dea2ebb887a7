// Plain TIFF pages rendered against netpbm's tifftopnm (widened to 8 bits per sample by
// pamdepth): a matrix of depths, photometrics and compressions at 1:1, whole and cut (rows
// top-down, a rectangle past the page clipped to it), and zoomed out by 2 (1-bit pages as
// grey, each value within those of the source pixels around its block); a rectangle that
// misses the page fails and leaves the buffer alone; tall pages read in several runs of strips
// come out as whole reads do. Pages with an Orientation other than 1 are drawn turned (against
// ImageMagick's -auto-orient); pages stored with reversed bits (FillOrder 2) draw in a document
// of other pages whatever page came before. For a monochrome device each page is its drawing
// converted to 1 bit. JPEG pages that lack nothing inside the image, although the decoders warn,
// draw as their intact copies.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "message_lines.h"
#include "norvview_ctrl.h"
#include "page_fixtures.h"
#include "testkit_coded_tiff.h"
#include "testkit_files.h"
#include "testkit_pixels.h"
#include "testkit_pnm.h"
#include "testkit_tools.h"
#include "tif_file.h"

namespace ctl {
namespace {

using norvtest::TempFile;

struct TiffCase {
  const char *name;
  uint32_t width, height;
  uint16_t bits, samples, photometric, compression;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  uint32_t tileSide = 0;  // 0: strips of 7 rows
};

// One directory of c at the file's current position: smooth ramps with noise (so that averages
// mean something), in strips or tiles.
void writePage(TIFF *tiff, const TiffCase &c, uint32_t seed) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, c.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, c.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, c.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, c.orientation);
  TIFFSetField(tiff, TIFFTAG_FILLORDER, c.fillOrder);
  if (c.tileSide != 0) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, c.tileSide);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, c.tileSide);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 7);
  }
  std::mt19937 rng(seed);
  if (c.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<uint16_t> map[3];
    for (auto &m : map)
      for (uint32_t i = 0; i < (1u << c.bits); ++i)
        m.push_back(static_cast<uint16_t>(rng() & 0xFF00));
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  const size_t rowBytes = (size_t{c.width} * c.bits * c.samples + 7) / 8;
  std::vector<uint8_t> image(rowBytes * c.height);
  for (uint32_t y = 0; y < c.height; ++y)
    for (size_t i = 0; i < rowBytes; ++i)
      image[y * rowBytes + i] = static_cast<uint8_t>((i * 7 + y * 5) ^ (rng() & 0x11));
  if (c.tileSide == 0) {
    for (uint32_t y = 0; y < c.height; ++y)
      ASSERT_EQ(TIFFWriteScanline(tiff, image.data() + y * rowBytes, y, 0), 1);
  } else {
    // Tiles of whole bytes (the side is a multiple of 8), the parts past the page zero.
    const size_t tileRowBytes = size_t{c.tileSide} * c.bits * c.samples / 8;
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)));
    for (uint32_t top = 0; top < c.height; top += c.tileSide)
      for (uint32_t left = 0; left < c.width; left += c.tileSide) {
        std::fill(tile.begin(), tile.end(), 0);
        const size_t from = size_t{left} * c.bits * c.samples / 8;
        for (uint32_t y = 0; y < c.tileSide && top + y < c.height; ++y)
          std::memcpy(tile.data() + y * tileRowBytes, image.data() + (top + y) * rowBytes + from,
                      std::min(tileRowBytes, rowBytes - from));
        ASSERT_GT(TIFFWriteTile(tiff, tile.data(), left, top, 0, 0), 0);
      }
  }
}

void writeTiff(const std::string &path, const TiffCase &c, uint32_t seed) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  writePage(tiff, c, seed);
  TIFFClose(tiff);
}

norvtest::Pnm reference(const std::string &path, bool bitmap) {
  const std::string command = "tifftopnm " + norvtest::shellQuote(path) + " 2>/dev/null" +
                              (bitmap ? "" : " | pamdepth 255");
  const norvtest::ToolRun run = norvtest::runTool(command);
  EXPECT_EQ(run.status, 0) << command;
  return norvtest::parsePnm(run.output);
}

int channels(const norvtest::Pnm &p) {
  return p.kind == '6' ? 3 : 1;
}

// Sample ch of pixel (x, y) of the render (1-bit: 1 black; colour pixels stored blue, green,
// red), beside the reference's (Pnm::sample).

int dibSample(const DibImgBuf &b, int x, int y, int ch) {
  const uint8_t *row = b.GetData() + int64_t{y} * b.GetStride();
  switch (b.GetBitsPerPixel()) {
    case 1:
      return norvtest::byteRowBit(row, x);
    case 8:
      return row[x];
    default:
      return row[3 * x + 2 - ch];
  }
}

TEST(TifRenderTest, PagesOfEveryDepthAsTifftopnmReadsThem) {
  if (!norvtest::toolAvailable("tifftopnm") || !norvtest::toolAvailable("pamdepth"))
    GTEST_SKIP() << "netpbm is not installed";
  const TiffCase cases[] = {
      {"1-bit G4", 99, 51, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
      {"1-bit black is zero", 64, 20, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
      {"2-bit grey", 33, 17, 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
      {"4-bit grey", 31, 15, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
      {"8-bit grey LZW", 45, 23, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
      {"8-bit white is zero", 30, 12, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
      {"16-bit grey", 17, 9, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
      {"4-bit palette", 21, 11, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE},
      {"8-bit palette", 45, 23, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS},
      {"RGB", 37, 19, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE},
      {"RGB deflate", 40, 22, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE},
      // Tall pages, read in runs of whole strips (70 rows of 7-row strips).
      {"8-bit grey LZW, tall", 45, 151, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
      {"RGB deflate, tall", 40, 144, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE},
  };
  uint32_t seed = 1;
  for (const TiffCase &c : cases) {
    SCOPED_TRACE(c.name);
    TempFile path("page");
    writeTiff(path.name(), c, seed++);
    const bool bitmap = c.bits == 1 && c.samples == 1;
    const norvtest::Pnm want = reference(path.name(), bitmap);
    ASSERT_EQ(want.width, static_cast<int>(c.width));
    TifFile file(path.path());
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);

    // 1:1, the whole page and a part reaching past its right edge.
    for (const Rect r : {Rect{0, 0, w, h}, Rect{3, 2, w + 10, h - 1}}) {
      DibImgBuf dib;
      ASSERT_TRUE(page->Render(&dib, r, 1.0, 0));
      const Rect cut{r.left, r.top, std::min(r.right, w), r.bottom};
      ASSERT_EQ(dib.GetSize(), (Extent{cut.width(), cut.height()}));
      ASSERT_EQ(dib.GetBitsPerPixel(), bitmap ? 1 : channels(want) == 3 ? 24 : 8);
      for (int y = 0; y < cut.height(); ++y)
        for (int x = 0; x < cut.width(); ++x)
          for (int ch = 0; ch < channels(want); ++ch)
            ASSERT_EQ(dibSample(dib, x, y, ch), want.sample(cut.left + x, cut.top + y, ch))
                << x << "," << y;
    }

    // Zoomed out by 2: half the size (truncated), bilevel pages as grey.
    DibImgBuf dib;
    ASSERT_TRUE(page->Render(&dib, Rect{0, 0, w / 2, h / 2}, 2.0, 0));
    ASSERT_EQ(dib.GetSize(), (Extent{w / 2, h / 2}));
    ASSERT_EQ(dib.GetBitsPerPixel(), channels(want) == 3 ? 24 : 8);
    // Each resampled value lies within the values of the source pixels around its block.
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x)
        for (int ch = 0; ch < channels(want); ++ch) {
          int lo = 255, hi = 0;
          for (int sy = std::max(2 * y - 1, 0); sy <= std::min(2 * y + 2, h - 1); ++sy)
            for (int sx = std::max(2 * x - 1, 0); sx <= std::min(2 * x + 2, w - 1); ++sx) {
              const int v = want.sample(sx, sy, ch);
              const int grey = bitmap ? (v ? 0 : 255) : v;
              lo = std::min(lo, grey);
              hi = std::max(hi, grey);
            }
          const int got = dibSample(dib, x, y, ch);
          ASSERT_TRUE(got >= lo - 1 && got <= hi + 1) << x << "," << y << ": " << got;
        }

    // A rectangle that misses the page draws nothing.
    DibImgBuf untouched;
    EXPECT_FALSE(page->Render(&untouched, Rect{w + 5, 0, w + 20, 4}, 1.0, 0));
    EXPECT_EQ(untouched.GetSize(), (Extent{0, 0}));
  }
}

// A page whose Orientation is not 1 is drawn turned as the tag says, as ImageMagick's
// -auto-orient turns it (tifftopnm does not transpose 5 to 8): mirrored, turned half way, and
// for 5 to 8 transposed, the page's size with width and height traded. Bilevel, grey and colour
// pages alike (they are read by different paths), whole and cut. One ImageMagick run turns the
// eight pages of a kind; bilevel pages come out as grey (ImageMagick takes seconds to write a
// PBM), made a bitmap again sample by sample.
TEST(TifRenderTest, OrientationTurnsThePageAsImageMagickDoes) {
  if (!norvtest::toolAvailable("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const TiffCase kinds[] = {
      {"1-bit G4", 37, 13, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
      {"8-bit grey LZW", 29, 11, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
      {"RGB tiled", 23, 19, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, FILLORDER_MSB2LSB, 16},
      // Both sides past the 32-pixel blocks the bilevel turns work in, neither a multiple of 8.
      {"1-bit black is zero", 71, 45, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
  };
  uint32_t seed = 70;
  for (const TiffCase &kind : kinds) {
    norvtest::TempDir dir("orient");
    std::vector<std::string> paths;
    std::string command = "convert";
    for (uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT;
         ++orientation) {
      TiffCase c = kind;
      c.orientation = orientation;
      paths.push_back(dir.file("page" + std::to_string(orientation) + ".tif"));
      writeTiff(paths.back(), c, seed++);
      command += " " + norvtest::shellQuote(paths.back());
    }
    const bool bitmap = kind.bits == 1;
    const norvtest::ToolRun run =
        norvtest::runTool(command + " -auto-orient " + (kind.samples == 1 ? "pgm:-" : "ppm:-"));
    ASSERT_EQ(run.status, 0) << kind.name;
    const std::vector<norvtest::Pnm> seen = norvtest::parsePnms(run.output);
    ASSERT_EQ(seen.size(), paths.size()) << kind.name;
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(testing::Message() << kind.name << ", orientation " << i + 1);
      const norvtest::Pnm want = bitmap ? norvtest::bitmapPnmFromGrey(seen[i]) : seen[i];
      ASSERT_TRUE(want.valid());
      TifFile file(paths[i].c_str());
      EXPECT_EQ(file.GetPageSize(0), (LongPair{want.width, want.height}));
      TfxPage *page = file.GetPage(0);
      ASSERT_NE(page, nullptr);
      for (const Rect r : {Rect{0, 0, want.width, want.height}, Rect{2, 3, want.width - 1, 9}}) {
        DibImgBuf dib;
        ASSERT_TRUE(page->Render(&dib, r, 1.0, 0));
        ASSERT_EQ(dib.GetSize(), (Extent{r.width(), r.height()}));
        for (int y = 0; y < r.height(); ++y)
          for (int x = 0; x < r.width(); ++x)
            for (int ch = 0; ch < channels(want); ++ch)
              ASSERT_EQ(dibSample(dib, x, y, ch), want.sample(r.left + x, r.top + y, ch))
                  << x << "," << y;
      }
    }
  }
}

// Pages stored with FillOrder 2 (bits reversed) and no CCITT compression, and an uncompressed
// tiled page (which libtiff reads only from a buffer of the tile's size), in a document of other
// pages, each drawn as tifftopnm reads it whichever page was drawn before (libtiff refused a
// reversed page after one read from a mapping of the file, and a page of strips larger than the
// tile would not fit the tiled page's buffer).
TEST(TifRenderTest, ReversedBitPagesBesideOtherPages) {
  if (!norvtest::toolAvailable("tifftopnm") || !norvtest::toolAvailable("pamdepth") ||
      !norvtest::toolAvailable("tiffcp"))
    GTEST_SKIP() << "netpbm or libtiff's tools are not installed";
  const TiffCase pages[] = {
      {"1-bit G4", 99, 51, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
      {"1-bit reversed", 65, 43, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 1,
       FILLORDER_LSB2MSB},
      {"1-bit", 64, 20, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
      {"8-bit grey LZW reversed", 300, 40, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1,
       FILLORDER_LSB2MSB},
      {"RGB", 37, 19, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE},
      {"1-bit PackBits reversed", 45, 23, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, 1,
       FILLORDER_LSB2MSB},
      {"RGB tiled", 23, 19, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, FILLORDER_MSB2LSB, 16},
  };
  norvtest::TempDir dir("reversed");
  const std::string document = dir.file("document.tif");
  {
    TIFF *tiff = TIFFOpen(document.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    uint32_t seed = 90;
    for (const TiffCase &c : pages) {
      writePage(tiff, c, seed++);
      ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
  }
  std::vector<norvtest::Pnm> wanted;
  for (size_t k = 0; k < std::size(pages); ++k) {
    const std::string one = dir.file("page" + std::to_string(k) + ".tif");
    ASSERT_EQ(
        norvtest::runTool("tiffcp " + norvtest::shellQuote(document + "," + std::to_string(k)) +
                          " " + norvtest::shellQuote(one))
            .status,
        0);
    wanted.push_back(reference(one, pages[k].bits == 1));
  }
  TifFile file(document.c_str());
  ASSERT_EQ(file.GetPageCount(), static_cast<int32_t>(std::size(pages)));
  // Every page after every kind of page: forwards, then backwards.
  std::vector<size_t> order;
  for (size_t k = 0; k < std::size(pages); ++k) order.push_back(k);
  for (size_t k = std::size(pages); k-- > 0;) order.push_back(k);
  for (const size_t k : order) {
    SCOPED_TRACE(pages[k].name);
    const norvtest::Pnm &want = wanted[k];
    DibImgBuf dib;
    ASSERT_TRUE(file.GetPage(static_cast<int32_t>(k))
                    ->Render(&dib, Rect{0, 0, want.width, want.height}, 1.0, 0));
    ASSERT_EQ(dib.GetSize(), (Extent{want.width, want.height}));
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x)
        for (int ch = 0; ch < channels(want); ++ch)
          ASSERT_EQ(dibSample(dib, x, y, ch), want.sample(x, y, ch)) << x << "," << y;
  }
}

// Thumbnails (NewSubfileType bit 0) before, between and after the pages and a transparency mask
// (bit 2) are no pages: the document has its pages only, each drawn as tifftopnm reads its
// directory. A file of nothing but thumbnails shows them.
TEST(TifRenderTest, ThumbnailsAndMasksBesideThePagesAreNoPages) {
  if (!norvtest::toolAvailable("tifftopnm") || !norvtest::toolAvailable("tiffcp"))
    GTEST_SKIP() << "netpbm or libtiff's tools are not installed";
  const TiffCase page = {"page", 99, 51, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4};
  const TiffCase small = {"thumbnail", 25, 13, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE};
  struct Directory {
    const TiffCase *kind;
    uint32_t subfileType;
  };
  struct Case {
    const char *name;
    std::vector<Directory> directories;
    std::vector<int> pages;  // the directories shown, in order
  };
  const Case cases[] = {
      {"thumbnails and a mask",
       {{&small, 1}, {&page, 2}, {&small, 1}, {&page, 2}, {&page, 4}, {&small, 1}},
       {1, 3}},
      {"only thumbnails", {{&small, 1}, {&small, 1}}, {0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    norvtest::TempDir dir("beside");
    const std::string document = dir.file("document.tif");
    {
      TIFF *tiff = TIFFOpen(document.c_str(), "w");
      ASSERT_NE(tiff, nullptr);
      uint32_t seed = 30;
      for (const Directory &d : c.directories) {
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, d.subfileType);
        writePage(tiff, *d.kind, seed++);
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
      }
      TIFFClose(tiff);
    }
    TifFile file(document.c_str());
    ASSERT_EQ(file.GetPageCount(), static_cast<int32_t>(c.pages.size()));
    for (size_t k = 0; k < c.pages.size(); ++k) {
      const std::string one = dir.file("page.tif");
      ASSERT_EQ(norvtest::runTool(
                    "tiffcp " + norvtest::shellQuote(document + "," + std::to_string(c.pages[k])) +
                    " " + norvtest::shellQuote(one))
                    .status,
                0);
      const norvtest::Pnm want = reference(one, c.directories[c.pages[k]].kind->bits == 1);
      DibImgBuf dib;
      ASSERT_TRUE(file.GetPage(static_cast<int32_t>(k))
                      ->Render(&dib, Rect{0, 0, want.width, want.height}, 1.0, 0));
      ASSERT_EQ(dib.GetSize(), (Extent{want.width, want.height})) << "page " << k;
      for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
          ASSERT_EQ(dibSample(dib, x, y, 0), want.sample(x, y, 0)) << x << "," << y;
    }
  }
}

// A bilevel page coded JBIG by libtiff's own codec (tiffcp -c jbig, which writes one strip),
// whose rows libtiff decodes only a whole strip at a time, draws as tifftopnm reads it,
// min-is-white and min-is-black (it was refused: libtiff's row reads fail on it).
TEST(TifRenderTest, JbigPagesAsTifftopnmReadsThem) {
  if (!norvtest::toolAvailable("tifftopnm") || !norvtest::toolAvailable("tiffcp"))
    GTEST_SKIP() << "netpbm or libtiff's tools are not installed";
  if (TIFFIsCODECConfigured(COMPRESSION_JBIG) == 0) GTEST_SKIP() << "libtiff has no JBIG codec";
  for (const uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
    SCOPED_TRACE(testing::Message() << "photometric " << photometric);
    norvtest::TempDir dir("jbig");
    const std::string plain = dir.file("plain.tif"), one = dir.file("one.tif"),
                      jbig = dir.file("jbig.tif");
    writeTiff(plain, {"1-bit", 83, 40, 1, 1, photometric, COMPRESSION_NONE}, 7);
    // The codec codes a page of one strip, copied strip to strip.
    ASSERT_EQ(norvtest::runTool("tiffcp -r 40 " + norvtest::shellQuote(plain) + " " +
                                norvtest::shellQuote(one) + " && tiffcp -c jbig " +
                                norvtest::shellQuote(one) + " " + norvtest::shellQuote(jbig))
                  .status,
              0);
    const norvtest::Pnm want = reference(jbig, true);
    ASSERT_EQ(want.width, 83);
    ASSERT_EQ(want.height, 40);
    TifFile file(jbig.c_str());
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    DibImgBuf dib;
    ASSERT_TRUE(page->Render(&dib, Rect{0, 0, 83, 40}, 1.0, 0));
    ASSERT_EQ(dib.GetBitsPerPixel(), 1);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 83; ++x)
        ASSERT_EQ(dibSample(dib, x, y, 0), want.sample(x, y, 0)) << x << "," << y;
  }
}

// Zoomed out, a page is drawn at the size the control asks for, the page's size times the zoom
// truncated, also where the quotient by the scale (1 / zoom) falls a rounding error short of a
// whole number (1000 x 0.03 = 30, 1000 / (1 / 0.03) = 29.999...): the drawing lacked the last
// column and row, the exported file was a pixel smaller than the page at that zoom. The export
// holds the page's drawing pixel for pixel.
TEST(TifRenderTest, ZoomedOutPageHasTheSizeOfTheZoom) {
  if (!norvtest::toolAvailable("bmptopnm")) GTEST_SKIP() << "bmptopnm is not installed";
  struct ZoomCase {
    TiffCase page;
    double zoom;
  };
  const ZoomCase cases[] = {
      {{"1-bit G4", 1000, 900, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4}, 0.03},
      {{"8-bit grey", 500, 1700, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW}, 0.03},
      {{"RGB", 90, 170, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE}, 0.7},
      {{"RGB", 1000, 500, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW}, 0.03},
  };
  norvtest::TempDir dir("zoomed");
  uint32_t seed = 120;
  for (const ZoomCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.page.name << " at " << c.zoom);
    const std::string path = dir.file("page.tif");
    writeTiff(path, c.page, seed++);
    const Extent size{static_cast<int32_t>(c.page.width * c.zoom),
                      static_cast<int32_t>(c.page.height * c.zoom)};
    TifFile file(path.c_str());
    DibImgBuf dib;
    ASSERT_TRUE(
        file.GetPage(0)->Render(&dib, Rect{0, 0, size.width, size.height}, 1.0 / c.zoom, 0));
    EXPECT_EQ(dib.GetSize(), size);

    NorvviewCtrl control;
    control.SetFileName(path);
    const std::string bmp = dir.file("page.bmp");
    ASSERT_EQ(control.SavePageAsBmp(bmp, 1, 0, c.zoom), 0);
    const norvtest::ToolRun run = norvtest::runTool("bmptopnm " + norvtest::shellQuote(bmp));
    ASSERT_EQ(run.status, 0) << run.errors;
    const norvtest::Pnm saved = norvtest::parsePnm(run.output);
    ASSERT_EQ((Extent{saved.width, saved.height}), size);
    const Extent drawn = dib.GetSize();
    for (int y = 0; y < std::min(size.height, drawn.height); ++y)
      for (int x = 0; x < std::min(size.width, drawn.width); ++x)
        for (int ch = 0; ch < channels(saved); ++ch)
          ASSERT_EQ(saved.sample(x, y, ch), dibSample(dib, x, y, ch)) << x << "," << y;
  }
}

// Zoomed out, every pixel of the page counts: by a whole factor each pixel of the drawing is the
// mean of its block (1-bit pages as grey, black 0 and white 255), and between whole factors every
// pixel lies within the means of the blocks of the factor below the scale. The pages are one-pixel
// lines three columns apart, which a resample that reads only the pixels nearest each sample point
// draws as solid lines or not at all (thin strokes of a scanned page at a quarter of its size broke
// up or vanished). Bilevel, grey and colour pages, whose sides are no multiples of the factors.
TEST(TifRenderTest, ZoomedOutPageAveragesEveryPixel) {
  struct Kind {
    const char *name;
    uint16_t bits, samples, photometric;
    uint8_t ink[3], paper[3];  // the lines and what lies between them
  };
  const Kind kinds[] = {
      {"1-bit", 1, 1, PHOTOMETRIC_MINISWHITE, {0, 0, 0}, {255, 255, 255}},
      {"8-bit grey", 8, 1, PHOTOMETRIC_MINISBLACK, {10, 10, 10}, {240, 240, 240}},
      {"RGB", 8, 3, PHOTOMETRIC_RGB, {200, 30, 10}, {20, 220, 250}},
  };
  constexpr int kWidth = 47, kHeight = 29;
  const auto isInk = [](int x) { return x % 3 == 0; };
  for (const Kind &kind : kinds) {
    TempFile path("lines");
    {
      TIFF *tiff = TIFFOpen(path.name().c_str(), "w");
      ASSERT_NE(tiff, nullptr);
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.bits);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, kind.samples);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, kind.photometric);
      TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight);
      std::vector<uint8_t> row(static_cast<size_t>(kWidth) * kind.samples);
      for (int y = 0; y < kHeight; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < kWidth; ++x)
          for (int c = 0; c < kind.samples; ++c) {
            if (kind.bits == 1)
              row[x / 8] |= static_cast<uint8_t>(isInk(x) ? 0x80 >> (x % 8) : 0);
            else
              row[static_cast<size_t>(x) * kind.samples + c] =
                  isInk(x) ? kind.ink[c] : kind.paper[c];
          }
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
      }
      TIFFClose(tiff);
    }
    TifFile file(path.path());
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    const int outChannels = kind.samples;
    // The mean of channel c over columns [left, left + k) (the lines run the page's height).
    const auto blockMean = [&](int left, int k, int c) {
      double sum = 0;
      for (int x = left; x < left + k; ++x) sum += isInk(x) ? kind.ink[c] : kind.paper[c];
      return sum / k;
    };
    for (const double scale : {2.0, 3.0, 4.0, 2.5, 4.5}) {
      SCOPED_TRACE(testing::Message() << kind.name << " at scale " << scale);
      const int w = static_cast<int>(kWidth / scale), h = static_cast<int>(kHeight / scale);
      DibImgBuf dib;
      ASSERT_TRUE(page->Render(&dib, Rect{0, 0, w, h}, scale, 0));
      ASSERT_EQ(dib.GetSize(), (Extent{w, h}));
      ASSERT_EQ(dib.GetBitsPerPixel(), outChannels == 3 ? 24 : 8);
      const int k = static_cast<int>(scale);
      for (int c = 0; c < outChannels; ++c) {
        double lo = 255, hi = 0;
        for (int left = 0; left + k <= kWidth; left += k) {
          lo = std::min(lo, blockMean(left, k, c));
          hi = std::max(hi, blockMean(left, k, c));
        }
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int got = dibSample(dib, x, y, c);
            if (scale == k)
              ASSERT_NEAR(got, blockMean(x * k, k, c), 1.0) << x << "," << y << " channel " << c;
            else
              ASSERT_TRUE(got >= lo - 1 && got <= hi + 1)
                  << x << "," << y << " channel " << c << ": " << got;
          }
      }
    }
  }
}

// A page with an alpha sample lies on white paper: a pixel of colour c and alpha a is drawn as
// c x a / 255 + 255 - a (unassociated alpha), or c + 255 - a where c is stored multiplied
// (associated alpha): transparent pixels white, opaque ones their colour. Such pages were drawn
// over black. Colour and grey pages, at 1:1 and zoomed out by 2.
TEST(TifRenderTest, PagesWithAlphaLieOnWhitePaper) {
  struct Case {
    const char *name;
    uint16_t samples, photometric, extra;
  };
  const Case cases[] = {
      {"RGB, unassociated alpha", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA},
      {"RGB, associated alpha", 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA},
      // (libtiff's RGBA reader takes the alpha of a grey page only when it is associated.)
      {"grey, associated alpha", 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_ASSOCALPHA},
  };
  constexpr int kWidth = 16, kHeight = 6;
  const uint8_t alphas[] = {0, 1, 64, 128, 200, 255};
  // Colour channel c of pixel x as stored (unassociated), before any alpha is applied.
  const auto colour = [](int x, int c) { return static_cast<uint8_t>(40 + 13 * x + 70 * c); };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const int colours = k.samples - 1;
    const bool associated = k.extra == EXTRASAMPLE_ASSOCALPHA;
    TempFile path("alpha");
    {
      TIFF *tiff = TIFFOpen(path.name().c_str(), "w");
      ASSERT_NE(tiff, nullptr);
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, k.samples);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, k.photometric);
      TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &k.extra);
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight);
      for (int y = 0; y < kHeight; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < kWidth; ++x) {
          const uint8_t a = alphas[y];
          for (int c = 0; c < colours; ++c)
            row.push_back(associated ? static_cast<uint8_t>(colour(x, c) * a / 255) : colour(x, c));
          row.push_back(a);
        }
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
      }
      TIFFClose(tiff);
    }
    TifFile file(path.path());
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    // Pixel (x, y) over white, channel c of the drawing (a grey page's three alike).
    const auto onPaper = [&](int x, int y, int c) {
      const int a = alphas[y];
      const int stored = colour(x, colours == 3 ? c : 0);
      return (associated ? stored * a / 255 : stored * a / 255.0) + 255 - a;
    };
    DibImgBuf dib;
    ASSERT_TRUE(page->Render(&dib, Rect{0, 0, kWidth, kHeight}, 1.0, 0));
    ASSERT_EQ(dib.GetBitsPerPixel(), 24);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(dibSample(dib, x, y, c), onPaper(x, y, c), 1.0) << x << "," << y;
    // Halved, each pixel the mean of its 2 x 2 block as drawn over white.
    DibImgBuf half;
    ASSERT_TRUE(page->Render(&half, Rect{0, 0, kWidth / 2, kHeight / 2}, 2.0, 0));
    for (int y = 0; y < kHeight / 2; ++y)
      for (int x = 0; x < kWidth / 2; ++x)
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) sum += onPaper(2 * x + dx, 2 * y + dy, c);
          ASSERT_NEAR(dibSample(half, x, y, c), sum / 4, 2.0) << x << "," << y;
        }
  }
}

// For a monochrome device: a bilevel page at 1:1 as Render draws it, every other drawing (grey,
// palette, colour, shrunk) converted to 1 bit, whole and cut; a rectangle that misses the page
// fails and leaves the buffer as it was.
TEST(TifRenderTest, MonochromeDevice) {
  const TiffCase cases[] = {
      {"1-bit G4", 99, 51, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
      {"4-bit grey", 31, 15, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
      {"8-bit grey LZW", 45, 23, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
      {"8-bit palette", 45, 23, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS},
      {"RGB", 37, 19, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE},
  };
  uint32_t seed = 40;
  for (const TiffCase &c : cases) {
    TempFile path("page");
    writeTiff(path.name(), c, seed++);
    TifFile file(path.path());
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
    for (const double scale : {1.0, 2.0}) {
      for (const Rect r : {Rect{0, 0, w, h}, Rect{3, 2, w + 10, h - 1}}) {
        SCOPED_TRACE(testing::Message() << c.name << " scale " << scale << " from " << r.left);
        DibImgBuf drawing, mono;
        ASSERT_TRUE(page->Render(&drawing, r, scale, 0));
        ASSERT_TRUE(page->RenderConverted(&mono, r, scale, 0));
        ctl_test::expectMonochromeOf(drawing, mono, drawing.GetSize());
        if (drawing.GetBitsPerPixel() == 1) {
          ASSERT_EQ(mono.GetSize(), drawing.GetSize());
          ASSERT_EQ(mono.length(), drawing.length());
          EXPECT_EQ(std::memcmp(mono.GetData(), drawing.GetData(), mono.length()), 0);
        }
      }
    }
    DibImgBuf mono;
    ASSERT_TRUE(page->RenderConverted(&mono, Rect{0, 0, 8, 8}, 1.0, 0));
    const Extent size = mono.GetSize();
    const std::vector<uint8_t> before(mono.GetData(), mono.GetData() + mono.length());
    EXPECT_FALSE(page->RenderConverted(&mono, Rect{w + 5, 0, w + 20, 4}, 1.0, 0)) << c.name;
    EXPECT_FALSE(page->RenderConverted(nullptr, Rect{0, 0, 8, 8}, 1.0, 0));
    EXPECT_EQ(mono.GetSize(), size);
    EXPECT_EQ(std::vector<uint8_t>(mono.GetData(), mono.GetData() + mono.length()), before);
  }
}

// A page whose middle strip libtiff cannot decode fails its render, also where libtiff answers
// success while it tells an error (its JPEG codec, for data overwritten inside a strip: the
// strip's rest undecoded, the page drawn half grey with status 0), and where its Deflate stream,
// with eight bytes overwritten, runs on past the strip's rows and fails its data check there,
// which libtiff never reaches (rows to the strip's end drawn in colours of no meaning, status 0):
// the channel names the strip. The same pages undamaged draw.
TEST(TifRenderTest, PagesWhoseStripsDoNotDecodeFailTheirRender) {
  using norvtest::Spoil;
  struct Case {
    const char *name;
    uint16_t bits, samples, photometric, compression;
    Spoil spoil = Spoil::kOverwriteMiddle;
    uint16_t predictor = 0;
    uint32_t tileWidth = 0;
    const char *said = nullptr;  // the start of the error line that names the damage
  } cases[] = {
      {"grey JPEG", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG},
      {"colour JPEG", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG},
      {"grey LZW", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
      {"colour Deflate", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
       Spoil::kOverwriteEightPastRows, 0, 0, "page 1: the Deflate data of strip 1 are damaged: "},
      {"colour old Deflate tiles with differencing", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_DEFLATE,
       Spoil::kOverwriteEightPastRows, PREDICTOR_HORIZONTAL, 32,
       "page 1: the Deflate data of tile 3 are damaged: "},
      {"bilevel Deflate", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE,
       Spoil::kOverwriteEightPastRows, 0, 0, "page 1: the Deflate data of strip 1 are damaged: "},
  };
  norvtest::TempDir dir("spoilt");
  ASSERT_TRUE(dir.made());
  const std::string path = dir.file("page.tif"), bmp = dir.file("page.bmp");
  const auto written = [&] {
    bool ok = false;
    return !norvtest::readFile(bmp, &ok).empty() && ok;
  };
  for (const Case &c : cases) {
    for (const Spoil spoil : {Spoil::kNone, c.spoil}) {
      SCOPED_TRACE(testing::Message() << c.name << (spoil == Spoil::kNone ? "" : ", spoilt"));
      norvtest::CodedTiffPage page{64, 48,          c.bits, c.samples, c.photometric, c.compression,
                                   16, c.tileWidth, 16};
      page.spoil = spoil;
      page.predictor = c.predictor;
      norvtest::writeCodedTiff(path, {page}, [&](size_t i, uint32_t y, uint32_t) {
        const size_t x = i / c.samples;
        return static_cast<uint8_t>((x / 3 + y / 5) % 7 == 0 ? 30
                                                             : 150 + (x + y + i % 3 * 40) % 90);
      });
      ctl_test::MessageLines sink;
      NorvviewCtrl control;
      control.setMessageSink(&sink);
      control.SetFileName(path);
      ASSERT_EQ(control.NumPages(), 1);
      std::remove(bmp.c_str());
      const int32_t status = control.SavePageAsBmp(bmp, 1, 0, 1.0);
      if (spoil == Spoil::kNone) {
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(written());
        continue;
      }
      EXPECT_NE(status, 0);
      EXPECT_FALSE(written());
      const char *unit = control.LastRenderFailure().unit;
      EXPECT_STREQ(unit != nullptr ? unit : "", "tif_page_render");
      if (c.said != nullptr) {
        EXPECT_GE(sink.errorsStartingWith(path + ": " + c.said), 1);
      }
    }
  }
}

// JPEG pages that lack nothing inside the image although libjpeg or libtiff warn draw as their
// intact copies: a strip without its end of image, tiles at the right and bottom edges coded at
// their part inside the page (80 x 48 in tiles of 32 x 32: the last column and row 16 inside).
TEST(TifRenderTest, JpegPagesThatLackNothingInsideTheImageDrawAsTheirIntactCopies) {
  norvtest::CodedTiffPage strips{64, 48, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 16};
  strips.spoil = norvtest::Spoil::kNoEndOfImage;
  norvtest::CodedTiffPage tiles{80, 48, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 16, 32, 32};
  tiles.jpegEdgeTilesInside = true;
  norvtest::TempDir dir("lacking");
  ASSERT_TRUE(dir.made());
  const std::string path = dir.file("page.tif"), bmp = dir.file("page.bmp");
  for (const norvtest::CodedTiffPage &page : {strips, tiles}) {
    SCOPED_TRACE(page.tileWidth != 0 ? "tiles" : "strips");
    std::vector<uint8_t> drawn[2];
    for (const bool intact : {false, true}) {
      norvtest::CodedTiffPage written = page;
      if (intact) {
        written.spoil = norvtest::Spoil::kNone;
        written.jpegEdgeTilesInside = false;
      }
      norvtest::writeCodedTiff(path, {written}, [&](size_t i, uint32_t y, uint32_t) {
        return norvtest::codedSample(written, i, y);
      });
      NorvviewCtrl control;
      control.SetFileName(path);
      ASSERT_EQ(control.NumPages(), 1);
      ASSERT_EQ(control.SavePageAsBmp(bmp, 1, 0, 1.0), 0);
      drawn[intact] = norvtest::readFile(bmp);
    }
    EXPECT_FALSE(drawn[0].empty());
    EXPECT_EQ(drawn[0], drawn[1]);
  }
}

}  // namespace
}  // namespace ctl
