/*
 * Makes test pages and the TIFF files around them for the encoder's tests, with helpers to damage
 * those files and to read pages back. Glyph pages come from a seeded pseudo-random layout of small
 * connected glyphs. Colour, engraved and dithered pages are built on top of that layout or beside
 * it. writeTiff turns the pages into one libtiff directory each. spoilTiffPage and cutTiffInPage
 * then damage a named directory by walking a little-endian file's directory chain, and
 * readTiffPages, jbig2decPages and pnmOfDecodedPage turn encoded or decoded output back into PNM
 * rasters for comparison.
 */
#include "driver_support.h"

#include <tiffio.h>

#include <cstdio>

#include "testkit_files.h"
#include "testkit_tools.h"
#include "writer_support.h"

namespace enctest {
namespace {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 12;

// Glyph k: a left stem, bars chosen by the bits of k + 1, a right stem for half of them; every
// part touches the stem, so a glyph is one connected component.
void drawGlyph(norvtest::Bitmap &p, int left, int top, int k) {
  // Example: k = 4 gives bits 5, which draws the bars at rows 0 and 10, no right stem and no
  // blocks.
  const int bits = k + 1;
  for (int y = 0; y < kGlyphHeight; ++y) {
    p.setClipped(left, top + y);
    p.setClipped(left + 1, top + y);
  }
  // Each bar is two rows high and runs from column 2 to the glyph's right edge, so it joins the
  // two-column stem.
  const int rows[3] = {0, kGlyphHeight / 2, kGlyphHeight - 2};
  for (int b = 0; b < 3; ++b) {
    if ((bits >> b & 1) == 0) continue;
    for (int x = 2; x < kGlyphWidth; ++x) {
      p.setClipped(left + x, top + rows[b]);
      p.setClipped(left + x, top + rows[b] + 1);
    }
  }
  if ((bits & 8) != 0) {
    for (int y = 0; y < kGlyphHeight; ++y) p.setClipped(left + kGlyphWidth - 1, top + y);
  }
  // Higher bits: 2 x 2 blocks beside the stem, rows 3, 8 and 10 down.
  const int blocks[3] = {3, 8, 10};
  for (int b = 0; b < 3; ++b) {
    // Each block spans columns 2 and 3, so it touches the stem at column 1.
    if ((bits >> (4 + b) & 1) == 0) continue;
    for (int y = 0; y < 2; ++y)
      for (int x = 2; x < 4; ++x) p.setClipped(left + x, top + blocks[b] - 1 + y);
  }
}

// The page of glyphPage as a bitmap.
norvtest::Bitmap glyphBitmap(int width, int height, uint32_t seed, int alphabet, int firstShape) {
  norvtest::Bitmap p(width, height);
  // A linear congruential sequence, so the same seed always lays out the same page.
  uint32_t x = seed * 2654435761u + 12345u;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    // The high 16 bits are returned because they vary more than the low ones.
    return x >> 16;
  };
  // Text lines are 18 rows apart, and a line is drawn only when the glyph plus two spare rows fits
  // above the bottom edge.
  for (int top = 4; top + kGlyphHeight + 2 <= height; top += kGlyphHeight + 6) {
    int left = 4;
    while (true) {
      const int letters = 2 + static_cast<int>(next() % 5);
      // Words hold 2 to 6 letters at a 10-pixel pitch, and a word that would leave less than a
      // 4-pixel right margin ends the line. Example: at width 100, a 3-letter word starting at
      // left 4 needs 4 + 30 + 4 = 38 pixels, so it fits.
      if (left + letters * (kGlyphWidth + 2) + 4 > width) break;
      for (int i = 0; i < letters; ++i) {
        drawGlyph(p, left, top, firstShape + static_cast<int>(next() % alphabet));
        left += kGlyphWidth + 2;
      }
      // With the 2-pixel gap already after the last letter, this leaves 8 pixels between words.
      left += 6;
    }
  }
  return p;
}

}  // namespace

norvtest::Pnm glyphPage(int width, int height, uint32_t seed, int alphabet, int firstShape) {
  return norvtest::pnmFromBitmap(glyphBitmap(width, height, seed, alphabet, firstShape));
}

norvtest::Pnm colourPage(int width, int height) {
  norvtest::Pnm p;
  p.kind = '6';
  p.width = width;
  p.height = height;
  p.raster.assign(static_cast<size_t>(p.rowBytes()) * height, 0);
  const norvtest::Bitmap text = glyphBitmap(width, height, 7, 12, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t *px = p.row(y) + 3 * x;
      const bool ink = text.get(x, y);
      const bool block = x >= width * 3 / 4 && y >= height * 2 / 3;
      // Ink is dark blue and the bottom-right block is red. The paper's red rises from 230 to 249
      // across the page, so at x = width / 2 it is 240.
      px[0] = ink ? 20 : block ? 200 : static_cast<uint8_t>(230 + x * 20 / width);
      px[1] = ink ? 30 : block ? 30 : static_cast<uint8_t>(230 + y * 20 / height);
      px[2] = ink ? 120 : block ? 40 : 225;
    }
  }
  return p;
}

norvtest::Pnm engravedColourPage(int width, int height, int textRows) {
  norvtest::Pnm p = colourPage(width, height);
  // Rows above textRows keep the plain colour page.
  for (int y = textRows; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((x + y) % 5 < 2 || (x - y + 5 * height) % 5 < 2) {
        uint8_t *px = p.row(y) + 3 * x;
        px[0] = px[1] = px[2] = 40;
      }
  return p;
}

norvtest::Pnm ditheredPage(int width, int height, bool grey, uint32_t seed) {
  // Bayer's 8 x 8 threshold order.
  static const int kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  norvtest::Pnm p;
  p.kind = grey ? '5' : '6';
  p.width = width;
  p.height = height;
  p.raster.assign(static_cast<size_t>(p.rowBytes()) * height, 0);
  const int channels = grey ? 1 : 3;
  const uint8_t dark[3] = {61, 60, 150}, light[3] = {199, 200, 120};
  uint32_t noise = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // One step per pixel in row-major order, so a seed fixes every pixel.
      noise = noise * 1103515245u + 12345u;
      // Light paper, darker down the page (a tenth to a quarter of the pixels dark), and noise.
      const int level = 58 - 10 * y / height + static_cast<int>(noise >> 28) - 8;
      // noise >> 28 is 0 to 15, so the level runs 50 to 65 at the top and about 41 to 56 at the
      // bottom, against thresholds 0 to 63.
      const bool ink = level <= kBayer[y % 8][x % 8];
      for (int c = 0; c < channels; ++c)
        p.row(y)[x * channels + c] = grey ? (ink ? dark[0] : light[0]) : ink ? dark[c] : light[c];
    }
  return p;
}

bool writeTiff(const std::string &path, const std::vector<SourcePage> &pages) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  bool ok = true;
  for (const SourcePage &page : pages) {
    const norvtest::Pnm &r = page.raster;
    const bool bilevel = r.kind == '4', grey = r.kind == '5';
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(r.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(r.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bilevel || grey ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 bilevel ? PHOTOMETRIC_MINISWHITE
                 : grey  ? PHOTOMETRIC_MINISBLACK
                         : PHOTOMETRIC_RGB);
    // Bilevel pages are Group 4 with min-is-white, which matches P4's 1-is-black bits. All other
    // pages are left uncompressed.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Each page is written as a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(r.height));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page.subfileType);
    if (page.xdpi > 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xdpi);
    if (page.ydpi > 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.ydpi);
    // The unit is set whenever either resolution is given.
    if (page.xdpi > 0 || page.ydpi > 0) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(static_cast<size_t>(r.rowBytes()));
    for (int y = 0; y < r.height && ok; ++y) {
      // The row is copied into a scratch buffer because TIFFWriteScanline takes a non-const buffer
      // and the raster is const.
      std::copy(r.row(y), r.row(y) + r.rowBytes(), row.begin());
      ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    // Once a write fails, ok stays false, so later pages write no rows and the function returns
    // false.
    ok = ok && TIFFWriteDirectory(tif) == 1;
  }
  TIFFClose(tif);
  return ok;
}

namespace {

// The little-endian value of `size` bytes at `at`.
uint32_t load(const std::vector<uint8_t> &bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int k = size - 1; k >= 0; --k) value = value << 8 | bytes[at + size_t(k)];
  return value;
}

// The offset of directory `index` (from 0) of a little-endian TIFF file's bytes; 0 when the
// file is not one or its chain ends before it.
size_t directoryOffset(const std::vector<uint8_t> &bytes, int index) {
  // Only the first byte is checked for the little-endian order mark. Offset 0 also means failure,
  // since the header occupies it.
  if (bytes.size() < 8 || bytes[0] != 'I') return 0;
  size_t ifd = load(bytes, 4, 4);
  for (int k = 0; k < index && ifd != 0 && ifd + 2 <= bytes.size(); ++k) {
    // Each directory is a two-byte entry count, twelve-byte entries, and then a four-byte offset
    // to the next directory.
    const size_t next = ifd + 2 + size_t(load(bytes, ifd, 2)) * 12;
    ifd = next + 4 <= bytes.size() ? load(bytes, next, 4) : 0;
  }
  return ifd + 2 <= bytes.size() ? ifd : 0;
}

}  // namespace

bool spoilTiffPage(const std::string &path, int index) {
  std::vector<uint8_t> bytes = norvtest::readFile(path);
  const size_t ifd = directoryOffset(bytes, index);
  if (ifd == 0) return false;
  const uint32_t entries = load(bytes, ifd, 2);
  for (uint32_t e = 0; e < entries && ifd + 2 + (e + 1) * 12 <= bytes.size(); ++e) {
    const size_t entry = ifd + 2 + e * 12;
    if (load(bytes, entry, 2) != TIFFTAG_COMPRESSION) continue;
    // A SHORT value sits inline at the start of the entry's four-byte value field. The page's data
    // now states Deflate coding it was not written in.
    bytes[entry + 8] = COMPRESSION_ADOBE_DEFLATE;
    bytes[entry + 9] = 0;
    return norvtest::writeFile(path, bytes);
  }
  return false;
}

bool cutTiffInPage(const std::string &path, int index) {
  const std::vector<uint8_t> bytes = norvtest::readFile(path);
  const size_t ifd = directoryOffset(bytes, index);
  // Truncation keeps only the directory's entry count and its first entry.
  if (ifd == 0 || ifd + 2 + 12 > bytes.size()) return false;
  return norvtest::writeFile(path,
                             std::vector<uint8_t>(bytes.begin(), bytes.begin() + ifd + 2 + 12));
}

bool writeEmptyTiff(const std::string &path) {
  // A valid little-endian header whose first-directory offset is 0, so the file has no pages.
  return norvtest::writeFile(path, std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0});
}

std::vector<norvtest::Pnm> readTiffPages(const std::string &path) {
  std::vector<norvtest::Pnm> pages;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return pages;
  do {
    uint32_t width = 0, height = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    norvtest::Pnm p;
    p.kind = '4';
    p.width = int(width);
    p.height = int(height);
    p.raster.assign(static_cast<size_t>(p.rowBytes()) * height, 0);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < height; ++y) {
      // One unreadable row discards every page read so far.
      if (TIFFReadScanline(tif, row.data(), y, 0) != 1) return {};
      // Only rowBytes of a one-bit page are copied, and any photometric other than min-is-white is
      // inverted so that 1 always means black.
      for (int b = 0; b < p.rowBytes(); ++b)
        p.row(int(y))[b] = photometric == PHOTOMETRIC_MINISWHITE ? row[b] : uint8_t(~row[b]);
      // Bits past the last column are not part of the page.
      if (width % 8 != 0) p.row(int(y))[p.rowBytes() - 1] &= uint8_t(0xFF00 >> (width % 8));
    }
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  return pages;
}

std::vector<norvtest::Pnm> jbig2decPages(const std::string &path) {
  const norvtest::ToolRun run =
      norvtest::runTool("jbig2dec -q -t pbm -o - " + norvtest::shellQuote(path) + " 2>/dev/null");
  // A nonzero exit status yields no pages, and the tool's error messages are discarded.
  if (run.status != 0) return {};
  return norvtest::parsePnms(run.output);
}

norvtest::Pnm pnmOfDecodedPage(const QtzImage *page) {
  norvtest::Pnm p;
  // A page with no positive size yields a default Pnm.
  if (page->hdr.width <= 0 || page->hdr.height <= 0) return p;
  p.kind = '4', p.width = page->hdr.width, p.height = page->hdr.height;
  p.raster.resize(static_cast<size_t>(p.rowBytes()) * p.height);
  for (int y = 0; y < p.height; ++y)
    norvtest::packedRowToP4(page->rows[y + page->hdr.yoff], 0, p.width, p.row(y));
  return p;
}

}  // namespace enctest
