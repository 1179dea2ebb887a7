// The TIFF page reader's rules beyond what tifftopnm shows: resolutions (units, missing
// values, clamping), palette entries from the high bytes of the file's map (its values for a
// map of 8-bit values), the sample layouts and tilings it refuses, Compression values it cannot
// read, corrupt and hostile strips (short data, byte counts past the end of the file), fax pages
// of other writers read as libtiff reads them, pages of one open file read in any order, and its
// argument checks.
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "jpeg_fixture.h"
#include "pxl_tiff.h"
#include "testkit_coded_tiff.h"
#include "testkit_fax_code.h"
#include "tiffpage_support.h"

namespace {

using iotest::Context;
using tiffpagetest::anySays;
using tiffpagetest::readCountingLosses;
using tiffpagetest::readPage;
using tiffpagetest::rowText;

struct Fields {
  uint32_t width = 16, height = 4;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t sampleFormat = 0;   // written when not 0
  float xres = -1, yres = -1;  // written when not negative
  uint16_t unit = 0;           // written when not 0
  uint32_t tileWidth = 0, tileLength = 0;
  std::vector<uint16_t> map;  // red, green, blue tables
};

// A one-page file written by libtiff with the fields and zero pixels (a value pattern).
bool makeFile(const std::string &path, const Fields &f) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
  if (f.xres >= 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(f.xres));
  if (f.yres >= 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(f.yres));
  if (f.unit != 0) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, f.unit);
  if (f.sampleFormat != 0) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
  if (!f.map.empty()) {
    const size_t n = f.map.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, f.map.data(), f.map.data() + n, f.map.data() + 2 * n);
  }
  bool ok = true;
  if (f.tileWidth != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tileLength);
    std::vector<uint8_t> tile(TIFFTileSize64(tif), 0x5A);
    for (uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; ++t)
      ok = TIFFWriteEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.height);
    std::vector<uint8_t> strip(TIFFStripSize64(tif));
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i * 29 + 3);
    ok = TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// Sets the value of a one-value SHORT or LONG entry of the first directory of a classic
// little-endian TIFF file; with `renamed`, gives the entry that tag number instead.
bool patchEntry(std::vector<uint8_t> &bytes, uint16_t tag, uint32_t value, uint16_t renamed = 0) {
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 8 || bytes[0] != 'I') return false;
  const size_t ifd = u32(4);
  for (uint32_t i = 0; i < u16(ifd); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != tag) continue;
    if (renamed != 0) {
      bytes[entry] = static_cast<uint8_t>(renamed), bytes[entry + 1] = renamed >> 8;
      return true;
    }
    const bool isShort = u16(entry + 2) == TIFF_SHORT;
    for (int k = 0; k < (isShort ? 2 : 4); ++k)
      bytes[entry + 8 + k] = static_cast<uint8_t>(value >> (8 * k));
    return true;
  }
  return false;
}

TEST(TiffRead, Resolution) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("res.tif");
  struct Case {
    float xres, yres;  // -1: the field is missing
    uint16_t unit;
    int32_t x, y;
  };
  const Case cases[] = {
      {100, 100, RESUNIT_CENTIMETER, 16646144, 16646144},  // 254 dpi
      {118.11f, 118.11f, RESUNIT_CENTIMETER, 19660760, 19660760},
      {300, 150, RESUNIT_INCH, 300 << 16, 150 << 16},
      {72, 96, RESUNIT_NONE, 72 << 16, 96 << 16},
      {300, -1, RESUNIT_INCH, 0, 0},  // no YResolution
      {-1, 300, 0, 0, 0},             // no XResolution
      {1e6f, 40000, RESUNIT_INCH, INT32_MAX, INT32_MAX},
      {20000, 20000, RESUNIT_CENTIMETER, INT32_MAX, INT32_MAX},
  };
  for (const Case &k : cases) {
    Fields f;
    f.xres = k.xres < 0 ? 1 : k.xres, f.yres = k.yres < 0 ? 1 : k.yres, f.unit = k.unit;
    ASSERT_TRUE(makeFile(path, f));
    // libtiff writes both resolutions or neither: a missing one is renamed to a private tag.
    std::vector<uint8_t> bytes = iotest::readFile(path);
    if (k.xres < 0) {
      ASSERT_TRUE(patchEntry(bytes, TIFFTAG_XRESOLUTION, 0, 65000));
    }
    if (k.yres < 0) {
      ASSERT_TRUE(patchEntry(bytes, TIFFTAG_YRESOLUTION, 0, 65001));
    }
    ASSERT_TRUE(iotest::writeFile(path, bytes));
    iotest::OwnedImage image(c.ctx);
    ASSERT_EQ(0, readPage(c.ctx, path, 1, &image.pix));
    EXPECT_EQ(k.x, image.pix->xResolution) << k.xres << " " << k.yres << " unit " << k.unit;
    EXPECT_EQ(k.y, image.pix->yResolution) << k.xres << " " << k.yres << " unit " << k.unit;
  }
}

TEST(TiffRead, PaletteTakesTheHighBytesOfTheMap) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("palette.tif");
  for (uint16_t bits : {2, 4, 8}) {
    Fields f;
    f.bits = bits, f.photometric = PHOTOMETRIC_PALETTE;
    const size_t n = size_t{1} << bits;
    for (size_t i = 0; i < 3 * n; ++i) f.map.push_back(static_cast<uint16_t>(i * 2311 + 0xFF));
    ASSERT_TRUE(makeFile(path, f));
    iotest::OwnedImage image(c.ctx);
    ASSERT_EQ(0, readPage(c.ctx, path, 1, &image.pix));
    ASSERT_NE(nullptr, image.pix->colorMap);
    ASSERT_EQ(n, image.pix->colorMap->count);
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(f.map[k * n + i] >> 8, image.pix->colorMap->entries[4 * i + k]) << bits;
  }
}

// A map whose every value is below 256 holds 8-bit values, as some writers store it: taken by
// its high bytes every colour came out black. One value of 256 or more makes it a 16-bit map.
TEST(TiffRead, PaletteOfAnEightBitMapTakesItsValues) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("palette.tif");
  struct Case {
    uint16_t bits;
    uint16_t last;  // the blue table's last value; the other values are below 256
    bool eightBit;
  };
  for (const Case k : {Case{1, 255, true}, Case{2, 200, true}, Case{4, 255, true},
                       Case{8, 17, true}, Case{4, 256, false}, Case{8, 0xFFFF, false}}) {
    SCOPED_TRACE(std::to_string(k.bits) + " bits, last " + std::to_string(k.last));
    Fields f;
    f.bits = k.bits, f.photometric = PHOTOMETRIC_PALETTE;
    const size_t n = size_t{1} << k.bits;
    for (size_t i = 0; i + 1 < 3 * n; ++i)
      f.map.push_back(static_cast<uint16_t>((i * 97 + 5) % 256));
    f.map.push_back(k.last);
    ASSERT_TRUE(makeFile(path, f));
    c.lines.clear();
    iotest::OwnedImage image(c.ctx);
    ASSERT_EQ(0, readPage(c.ctx, path, 1, &image.pix));
    ASSERT_NE(nullptr, image.pix->colorMap);
    ASSERT_EQ(n, image.pix->colorMap->count);
    for (size_t i = 0; i < n; ++i)
      for (size_t channel = 0; channel < 3; ++channel) {
        const uint16_t value = f.map[channel * n + i];
        EXPECT_EQ(k.eightBit ? value : value >> 8, image.pix->colorMap->entries[4 * i + channel]);
      }
    bool warned = false;
    for (const std::string &line : c.lines)
      warned |= line.find("Assuming 8-bit colormap") != std::string::npos;
    EXPECT_EQ(warned, k.eightBit);
  }
}

// A single sample of a Separated page is its ink's coverage (0 none, the most full): as in
// WhiteIsZero, a set pixel of a bilevel page and the low levels of a grey page are paper.
TEST(TiffRead, OneInkSeparationsReadAsWhiteIsZero) {
  Context c;
  iotest::TempDir dir;
  for (uint16_t bits : {1, 2, 4, 8}) {
    Fields ink, whiteIsZero;
    ink.bits = whiteIsZero.bits = bits;
    ink.photometric = PHOTOMETRIC_SEPARATED;
    ASSERT_TRUE(makeFile(dir.file("ink.tif"), ink));
    ASSERT_TRUE(makeFile(dir.file("white.tif"), whiteIsZero));
    iotest::OwnedImage shown(c.ctx), expected(c.ctx);
    ASSERT_EQ(0, readPage(c.ctx, dir.file("ink.tif"), 1, &shown.pix)) << bits;
    ASSERT_EQ(0, readPage(c.ctx, dir.file("white.tif"), 1, &expected.pix)) << bits;
    int64_t differing = 0;
    for (int32_t y = 0; y < expected.pix->height; ++y)
      for (int32_t x = 0; x < expected.pix->width; ++x)
        differing += norvtest::pixel(shown.pix, x, y) != norvtest::pixel(expected.pix, x, y);
    EXPECT_EQ(0, differing) << bits << "-bit";
  }
}

TEST(TiffRead, RefusedLayouts) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("layout.tif");
  struct Case {
    const char *what;
    Fields fields;
    int32_t status;
    const char *says = nullptr;  // in the messages: what is not read
  };
  auto with = [](auto change) {
    Fields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"16-bit grey", with([](Fields &f) { f.bits = 16, f.photometric = 1; }), 106,
       "page 1: 1 sample of 16 bits per pixel is not supported"},
      {"CMYK", with([](Fields &f) { f.bits = 8, f.samples = 4, f.photometric = 5; }), 106,
       "4 samples of 8 bits per pixel"},
      {"YCbCr", with([](Fields &f) { f.bits = 8, f.samples = 3, f.photometric = 6; }), 106,
       "PhotometricInterpretation 6, three samples YCbCr"},
      {"CIELab", with([](Fields &f) { f.bits = 8, f.samples = 3, f.photometric = 8; }), 106,
       "PhotometricInterpretation 8, three samples L*a*b*"},
      {"16-bit RGB", with([](Fields &f) { f.bits = 16, f.samples = 3, f.photometric = 2; }), 106,
       "3 samples of 16 bits"},
      {"two samples", with([](Fields &f) { f.bits = 8, f.samples = 2, f.photometric = 1; }), 106,
       "2 samples of 8 bits"},
      {"two tiles", with([](Fields &f) { f.width = 40, f.tileWidth = f.tileLength = 32; }), 2006},
      // Signed or floating-point samples hold other values than the unsigned levels read.
      {"signed 8-bit grey",
       with([](Fields &f) { f.bits = 8, f.photometric = 1, f.sampleFormat = 2; }), 106,
       "SampleFormat 2"},
      {"signed 4-bit grey",
       with([](Fields &f) { f.bits = 4, f.photometric = 1, f.sampleFormat = 2; }), 106},
      {"signed RGB",
       with([](Fields &f) { f.bits = 8, f.samples = 3, f.photometric = 2, f.sampleFormat = 2; }),
       106},
      {"float grey", with([](Fields &f) { f.bits = 32, f.photometric = 1, f.sampleFormat = 3; }),
       106},
  };
  for (const Case &k : cases) {
    ASSERT_TRUE(makeFile(path, k.fields)) << k.what;
    iotest::OwnedImage image(c.ctx);
    c.lines.clear();
    EXPECT_EQ(k.status, readPage(c.ctx, path, 1, &image.pix)) << k.what;
    EXPECT_EQ(nullptr, image.pix) << k.what;
    if (k.says == nullptr) continue;
    bool said = false;
    for (const std::string &line : c.lines) said |= line.find(k.says) != std::string::npos;
    EXPECT_TRUE(said) << k.what << ": " << k.says;
  }
  // Untyped samples (SampleFormat 4) are read as unsigned levels.
  Fields untyped;
  untyped.bits = 8, untyped.photometric = 1, untyped.sampleFormat = 4;
  ASSERT_TRUE(makeFile(path, untyped));
  {
    iotest::OwnedImage image(c.ctx);
    EXPECT_EQ(0, readPage(c.ctx, path, 1, &image.pix));
    EXPECT_NE(nullptr, image.pix);
  }
  // One tile larger than the image in both directions reads as the image.
  Fields tiled;
  tiled.width = 20, tiled.height = 9, tiled.tileWidth = 32, tiled.tileLength = 16;
  ASSERT_TRUE(makeFile(path, tiled));
  iotest::OwnedImage image(c.ctx);
  ASSERT_EQ(0, readPage(c.ctx, path, 1, &image.pix));
  EXPECT_EQ(20, image.pix->width);
  EXPECT_EQ(9, image.pix->height);
}

TEST(TiffRead, UnreadableCompressionsAndCorruptStrips) {
  Context c;
  iotest::TempDir dir;
  const std::string base = dir.file("base.tif"), path = dir.file("patched.tif");
  ASSERT_TRUE(makeFile(base, Fields{}));
  struct Case {
    uint32_t compression;
    const char *message;
  };
  for (const Case &k : {Case{6, "JPEG strip decoding is not implemented"},
                        Case{12345, "Unknown data compression algorithm 12345 (0x3039)"}}) {
    std::vector<uint8_t> bytes = iotest::readFile(base);
    ASSERT_TRUE(patchEntry(bytes, TIFFTAG_COMPRESSION, k.compression));
    ASSERT_TRUE(iotest::writeFile(path, bytes));
    c.lines.clear();
    iotest::OwnedImage image(c.ctx);
    EXPECT_EQ(2000, readPage(c.ctx, path, 1, &image.pix));
    bool said = false;
    for (const std::string &line : c.lines) said |= line.find(k.message) != std::string::npos;
    EXPECT_TRUE(said) << k.message;
  }

  // A Group 4 page whose byte count lies past the end of the file.
  iotest::OwnedImage page(c.ctx);
  ASSERT_EQ(0, pxlCreateImage(c.ctx, 200, 100, 1, 0, 0, 32, &page.pix));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) norvtest::setPixel(page.pix, x, y, (x * x + y * 3) % 7 == 0);
  ASSERT_EQ(0, pxlWriteTiff(c.ctx, page.pix, base.c_str(), 4, 1, 0));
  for (uint32_t patched : {0x7FFFFFF0u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bytes = iotest::readFile(base);
    ASSERT_TRUE(patchEntry(bytes, TIFFTAG_STRIPBYTECOUNTS, patched));
    ASSERT_TRUE(iotest::writeFile(path, bytes));
    for (int32_t scanline : {0, 1}) {
      iotest::OwnedImage image(c.ctx);
      c.tracked.tracker.lastRequest = 0;
      EXPECT_EQ(2000, readPage(c.ctx, path, 1, &image.pix, scanline)) << patched;
      EXPECT_EQ(nullptr, image.pix);
      EXPECT_LT(c.tracked.tracker.lastRequest, size_t{1} << 20) << patched;
    }
  }
}

// Fax pages whose data breaks off inside a strip (cut short, an end of block after the first
// rows, rows that do not decode) show the rows before the break and white after it, as libtiff
// reads them, in both reading modes, with a warning; the file counts the loss.
TEST(TiffRead, FaxDataThatBreaksOffShowsWhatDecodes) {
  Context c;
  iotest::TempDir dir;
  struct Case {
    const char *name;
    std::string path;
  };
  std::vector<Case> cases = {
      {"fewer rows than the page", std::string(NORV_TEST_DATA) + "/ccitt/ccitt_tolessrows.tif"}};
  // A written Group 4 page cut to half its strip's bytes.
  iotest::OwnedImage page(c.ctx);
  ASSERT_EQ(0, pxlCreateImage(c.ctx, 200, 100, 1, 0, 0, 32, &page.pix));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) norvtest::setPixel(page.pix, x, y, (x * x + y * 3) % 7 == 0);
  const std::string base = dir.file("base.tif"), cut = dir.file("cut.tif");
  ASSERT_EQ(0, pxlWriteTiff(c.ctx, page.pix, base.c_str(), 4, 1, 0));
  TIFF *tif = TIFFOpen(base.c_str(), "r");
  ASSERT_NE(nullptr, tif);
  const uint64_t count = TIFFGetStrileByteCount(tif, 0);
  TIFFClose(tif);
  std::vector<uint8_t> bytes = iotest::readFile(base);
  ASSERT_TRUE(patchEntry(bytes, TIFFTAG_STRIPBYTECOUNTS, static_cast<uint32_t>(count / 2)));
  ASSERT_TRUE(iotest::writeFile(cut, bytes));
  cases.push_back({"strip cut short", cut});
  // Hand-made code: an end of block after two rows of four; a row of no code after one.
  const std::string eofb = dir.file("eofb.tif"), bad = dir.file("bad.tif");
  ASSERT_TRUE(norvtest::writeFaxTiff(eofb,
                                     norvtest::bits("001 0111 11 1  1 1 000000000001 000000000001"),
                                     8, 4, COMPRESSION_CCITTFAX4));
  cases.push_back({"end of block", eofb});
  ASSERT_TRUE(norvtest::writeFaxTiff(bad, norvtest::bits("001 0111 11 1  0000001 0000000 1"), 8, 3,
                                     COMPRESSION_CCITTFAX4));
  cases.push_back({"bad code", bad});
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<std::string> expected = norvtest::libtiffPageRows(k.path);
    ASSERT_FALSE(expected.empty());
    for (int32_t scanline : {0, 1}) {
      c.lines.clear();
      iotest::OwnedImage image(c.ctx);
      int64_t losses = 0;
      ASSERT_EQ(0, readCountingLosses(c.ctx, k.path, scanline, &image.pix, &losses));
      ASSERT_EQ(expected.size(), static_cast<size_t>(image.pix->height));
      for (int32_t y = 0; y < image.pix->height; ++y)
        ASSERT_EQ(expected[y], rowText(image.pix, y)) << "row " << y << " scanline " << scanline;
      EXPECT_TRUE(anySays(c.lines, "breaks off"));
      EXPECT_EQ(losses, 1) << "scanline " << scanline;
    }
  }
}

// Fax pages from other writers read as libtiff reads their strips, in both reading modes: a
// Group 3 page whose strip begins with a row not preceded by an EOL (libtiff looks for a row
// only after an EOL, and skips it), with a row cut short by an early EOL in the middle (the
// rest of that row white) and an empty last row: libtiff shows the page with warnings, and the
// file counts no loss; and a page whose Compression says Group 3 while its strip holds no EOL at
// all, read as rows without EOLs until they break off (libtiff 4.5 refuses such a strip), a loss.
TEST(TiffRead, FaxPagesFromOtherWritersReadAsLibtiffReadsThem) {
  Context c;
  const std::string dir = std::string(NORV_TEST_DATA) + "/ccitt/";
  const std::string early = dir + "ccitt_g3aoe.tif";
  const std::vector<std::string> expected = norvtest::libtiffPageRows(early);
  ASSERT_EQ(expected.size(), 2328u);
  for (int32_t scanline : {0, 1}) {
    iotest::OwnedImage image(c.ctx);
    int64_t losses = -1;
    ASSERT_EQ(0, readCountingLosses(c.ctx, early, scanline, &image.pix, &losses));
    EXPECT_EQ(losses, 0);
    ASSERT_EQ(static_cast<size_t>(image.pix->height), expected.size());
    ASSERT_EQ(image.pix->width, 1728);
    for (int32_t y = 0; y < image.pix->height; ++y)
      ASSERT_EQ(expected[y], rowText(image.pix, y)) << "row " << y << " scanline " << scanline;
  }
  // Its rows are byte-aligned one-dimensional rows (Group3Options 4) without EOLs, of which the
  // first is 1700 pixels wide and the second longer: row 0 reads as libtiff reads the same
  // bytes as the one row of a Compression 2 page, and the data break off in row 1.
  const std::string noEol = dir + "incorrect-compression-rle-as-g3.tif";
  iotest::TempDir made;
  const std::string asRle = made.file("rle.tif");
  ASSERT_TRUE(norvtest::copyFaxStrips(
      noEol, asRle, COMPRESSION_CCITTRLE, 0, [](const std::vector<uint8_t> &raw) { return raw; },
      1));
  const std::vector<std::string> rle = norvtest::libtiffPageRows(asRle);
  ASSERT_EQ(rle.size(), 1u);
  for (int32_t scanline : {0, 1}) {
    c.lines.clear();
    iotest::OwnedImage image(c.ctx);
    int64_t losses = -1;
    ASSERT_EQ(0, readCountingLosses(c.ctx, noEol, scanline, &image.pix, &losses)) << scanline;
    EXPECT_EQ(losses, 1) << scanline;
    EXPECT_EQ(rle[0], rowText(image.pix, 0)) << scanline;
    bool said = false;
    for (const std::string &line : c.lines)
      said |= line.find("breaks off at row 1;") != std::string::npos;
    EXPECT_TRUE(said);
  }
}

// Group 3 pages (Compression 3) as libtiff codes them, one- and two-dimensional, with and
// without fill bits, read pixel for pixel as libtiff reads them; and the one-dimensional page
// with its EOLs taken out (Group3Options 0: each row's code follows the last at once; with the
// fill-bits option 4 each row's code is padded to a byte), which reads as the page it was made
// from. Three strips, short and long runs (extended make-up codes), both reading modes.
TEST(TiffRead, Group3PagesWithAndWithoutEols) {
  Context c;
  iotest::TempDir dir;
  constexpr int kWidth = 2650, kHeight = 20, kRowsPerStrip = 8;
  const std::vector<uint8_t> rows = norvtest::faxTestRows(kWidth, kHeight, 84);
  for (const norvtest::Group3PageForm &k : norvtest::kGroup3PageForms) {
    SCOPED_TRACE(k.name);
    const std::string page = dir.file("page.tif");
    const std::vector<std::string> expected = norvtest::writeGroup3TestPage(
        dir.file("coded.tif"), page, rows, kWidth, kHeight, kRowsPerStrip, k.making);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kHeight));
    for (int32_t scanline : {0, 1}) {
      c.lines.clear();
      iotest::OwnedImage image(c.ctx);
      ASSERT_EQ(0, readPage(c.ctx, page, 1, &image.pix, scanline)) << scanline;
      ASSERT_EQ(image.pix->height, kHeight);
      for (int32_t y = 0; y < kHeight; ++y)
        ASSERT_EQ(expected[y], rowText(image.pix, y)) << "row " << y << " scanline " << scanline;
      EXPECT_TRUE(c.lines.empty()) << c.lines.front();
    }
  }
}

// Group 3 strips whose first EOL stands at any bit: the row before it (written without an EOL)
// is skipped from exactly the first bit of the EOL's run of 0-bits, whether that run lies in
// one byte and the next, covers a whole 0 byte (also between two others), starts the strip or
// follows a run of ten 0-bits that is no EOL; the rows read equal libtiff's in both reading modes.
TEST(TiffRead, Group3StripsSkipToTheirFirstEolAtAnyBit) {
  Context c;
  iotest::TempDir dir;
  // The row after the EOL: white 2, black 3, white 3.
  const std::string row = " 0111 10 1000";
  const struct {
    const char *name;
    std::string code;
  } cases[] = {
      {"EOL from bit 5, over a whole 0 byte", "10011 000000000001" + row},
      {"EOL from bit 3, inside two bytes", "011 000000000001" + row},
      {"EOL from bit 7, over a whole 0 byte into a third", "1111111 000000000001" + row},
      {"EOL at the start", "000000000001" + row},
      {"fill 0-bits before the EOL", "10011 0000000 000000000001" + row},
      {"ten 0-bits that are no EOL first", "1 0000000000 1 000000000001" + row},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.file("g3.tif");
    ASSERT_TRUE(norvtest::writeFaxTiff(path, norvtest::bits(k.code), 8, 1, COMPRESSION_CCITTFAX3));
    const std::vector<std::string> expected = norvtest::libtiffPageRows(path);
    ASSERT_EQ(expected.size(), 1u);
    for (int32_t scanline : {0, 1}) {
      iotest::OwnedImage image(c.ctx);
      ASSERT_EQ(0, readPage(c.ctx, path, 1, &image.pix, scanline)) << scanline;
      EXPECT_EQ(expected[0], rowText(image.pix, 0)) << "scanline " << scanline;
    }
  }
}

// Hand-made Group 3 code (with EOLs) of 8-pixel rows, some of which do not decode: the rows,
// those a warning names, whether the data break off (no EOL after the fault), and the rows read
// where libtiff reads others.
struct Group3FaultPage {
  const char *name;
  uint32_t t4Options;
  std::string code;
  int rows;
  int badRows;  // rows named in warnings
  bool breaksOff;
  std::vector<std::string> expected = {};  // the rows, where libtiff's are not
};

// The faults of the test below, one page each.
std::vector<Group3FaultPage> group3FaultPages() {
  // EOL; EOL with the tag of a one- or two-dimensional row; rows: white 3 black 2 white 3, all
  // black, black at both ends; a code of no table.
  const std::string eol = " 000000000001 ", eol1 = eol + "1 ", eol2 = eol + "0 ";
  const std::string r0 = "1000 11 1000", r2 = "00110101 000101", r3 = "00110101 010 1110 010";
  const std::string bad = " 0000000001 ";
  return {
      {"1-D, at a row's start", 0, eol + r0 + eol + bad + eol + r2 + eol + r3, 4, 1, false},
      {"1-D, after white 2 black 3", 0, eol + r0 + eol + "0111 10" + bad + eol + r2 + eol + r3, 4,
       1, false},
      {"1-D, bits of no meaning before the EOL", 0,
       eol + r0 + eol + bad + "1011 0110 1" + eol + r2 + eol + r3, 4, 1, false},
      // White 3, then 000010 and the EOL's first 0-bit read as black 10, past the width: libtiff
      // looks for the next EOL after the code and loses the row after it.
      {"1-D, a code read into the next EOL",
       0,
       eol + r0 + eol + "1000 000010" + eol + r2 + eol + r3,
       4,
       1,
       false,
       {"...##...", "........", "########", "#......#"}},
      {"1-D, two rows", 0, eol + bad + eol + r2 + eol + "0111" + bad + eol + r3, 4, 2, false},
      {"1-D, in the last row", 0, eol + r0 + eol + r2 + eol + "0111 10" + bad, 3, 1, false},
      // V0 opens a black run at 3, then the fault; the next row, H white 2 black 2 and V0, refers
      // to it (V0 against the black run libtiff would draw: the same row).
      {"2-D, in the black phase",
       GROUP3OPT_2DENCODING,
       eol1 + r0 + eol2 + "1" + bad + eol2 + "001 0111 11 1" + eol1 + r3,
       4,
       1,
       false,
       {"...##...", "........", "..##....", "#......#"}},
      // The next row, V0 V0 against the all-white row: white.
      {"2-D with fill bits, at a row's start",
       GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS,
       eol1 + r0 + " 0000" + eol2 + bad + " 000" + eol2 + "1" + eol1 + r2,
       4,
       1,
       false,
       {"...##...", "........", "........", "########"}},
      {"1-D, no EOL after the fault", 0, eol + r0 + eol + "0111 10" + bad + " 1011 0110", 3, 0,
       true},
  };
}

// The page written to path and read in both reading modes: its rows (libtiff's, or the page's
// own), a warning for each row that does not decode, and a break-off told and counted as a loss
// only where the data break off.
void expectGroup3FaultPageRead(Context &c, const std::string &path, const Group3FaultPage &k) {
  ASSERT_TRUE(norvtest::writeFaxTiff(path, norvtest::bits(k.code), 8, k.rows, COMPRESSION_CCITTFAX3,
                                     k.t4Options));
  const std::vector<std::string> expected =
      k.expected.empty() ? norvtest::libtiffPageRows(path) : k.expected;
  for (int32_t scanline : {0, 1}) {
    c.lines.clear();
    iotest::OwnedImage image(c.ctx);
    int64_t losses = -1;
    ASSERT_EQ(0, readCountingLosses(c.ctx, path, scanline, &image.pix, &losses)) << scanline;
    if (!k.breaksOff) {
      ASSERT_EQ(expected.size(), static_cast<size_t>(k.rows));
      for (int32_t y = 0; y < k.rows; ++y)
        EXPECT_EQ(expected[y], rowText(image.pix, y)) << "row " << y << " scanline " << scanline;
    }
    const auto named = std::count_if(c.lines.begin(), c.lines.end(), [](const std::string &l) {
      return l.find("does not decode") != std::string::npos;
    });
    EXPECT_EQ(named, k.badRows) << "scanline " << scanline;
    EXPECT_EQ(anySays(c.lines, "breaks off"), k.breaksOff) << "scanline " << scanline;
    EXPECT_EQ(losses, k.breaksOff ? 1 : 0) << "scanline " << scanline;
  }
}

// A page libtiff codes with the options, in strips of 10 rows, the sixth row of each strip
// spoilt, read in both reading modes: those rows white, every other row as coded, the last
// spoilt row named in a warning, and no loss.
void expectSpoiltGroup3StripsRead(Context &c, iotest::TempDir &dir, uint32_t options) {
  constexpr int kWidth = 300, kHeight = 30;
  const std::vector<uint8_t> rows = norvtest::faxTestRows(kWidth, kHeight, 17);
  const std::string coded = dir.file("coded.tif"), page = dir.file("page.tif");
  ASSERT_TRUE(norvtest::writeLibtiffFaxPage(coded, rows, kWidth, kHeight, 10, COMPRESSION_CCITTFAX3,
                                            options));
  ASSERT_TRUE(norvtest::copyFaxStrips(
      coded, page, COMPRESSION_CCITTFAX3, options, [&](const std::vector<uint8_t> &raw) {
        return norvtest::withBadRow(raw, 5, options & GROUP3OPT_2DENCODING);
      }));
  std::vector<std::string> expected = norvtest::libtiffPageRows(coded);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kHeight));
  for (const int y : {5, 15, 25}) expected[y] = std::string(kWidth, '.');
  for (int32_t scanline : {0, 1}) {
    c.lines.clear();
    iotest::OwnedImage image(c.ctx);
    int64_t losses = -1;
    ASSERT_EQ(0, readCountingLosses(c.ctx, page, scanline, &image.pix, &losses));
    for (int32_t y = 0; y < kHeight; ++y)
      ASSERT_EQ(expected[y], rowText(image.pix, y)) << "row " << y << " scanline " << scanline;
    EXPECT_TRUE(anySays(c.lines, "row 25 does not decode"));
    EXPECT_EQ(losses, 0);
  }
}

// Group 3 rows (with EOLs) that do not decode keep the runs decoded before the fault, the rest
// white, and decoding goes on at the next EOL (a fax line with errors), in both reading modes: a
// warning names each such row, and the file counts no loss. Hand-made code of 8-pixel rows (a
// code of no table: nine 0-bits and a 1-bit), one-dimensional rows as libtiff reads them: the
// fault at a row's start, after some of its runs, before bits of no meaning, in two rows, in the
// last row; a code read into the 0-bits of the next EOL does not make decoding skip that EOL, as
// libtiff does. Two-dimensional rows: libtiff takes seven 0-bits for an EOL inside the row, fills
// the rest with the colour at that point and goes on at the next 1-bit; here the black run open
// at the fault is left out and the next row refers to the row as drawn. Pages libtiff codes in
// strips, one row of each strip spoilt, show every other row as coded. Where no EOL follows, the
// data break off and the loss counts.
TEST(TiffRead, Group3RowsThatDoNotDecodeGoOnAtTheNextEol) {
  Context c;
  iotest::TempDir dir;
  for (const Group3FaultPage &k : group3FaultPages()) {
    SCOPED_TRACE(k.name);
    expectGroup3FaultPageRead(c, dir.file("g3.tif"), k);
  }
  // Pages libtiff codes, in strips of 10 rows, the sixth row of each strip spoilt: white.
  for (const uint32_t options :
       {0u, uint32_t{GROUP3OPT_2DENCODING}, uint32_t{GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS}}) {
    SCOPED_TRACE(options);
    expectSpoiltGroup3StripsRead(c, dir, options);
  }
}

// JPEG strips (complete streams, as some writers store them) whose damage libtiff's JPEG codec
// tells only in warnings: a page is drawn as far as it decodes, and the file counts a loss where
// data are lost to a strip's end (an end of image written inside the scan; a JPEG image fewer
// rows high than its strip, whose last rows libtiff never decodes), naming the strip, and none
// where nothing is lost (bytes of no meaning before the start of scan). Grey pages and RGB pages
// (libtiff's RGBA reader), three strips of 16 rows, the middle one damaged.
TEST(TiffRead, JpegStripsThatLoseDataToTheirEndCountALoss) {
  Context c;
  iotest::TempDir dir;
  constexpr int kWidth = 32, kRows = 16, kStrips = 3;
  enum class Damage { kNone, kEndOfImage, kFewerRows, kBytesBeforeScan };
  const struct {
    const char *name;
    Damage damage;
    int64_t losses;
    const char *said;
  } cases[] = {
      {"whole", Damage::kNone, 0, nullptr},
      {"an end of image inside", Damage::kEndOfImage, 1, "JPEG data of strip 1 are lost"},
      {"a JPEG image of fewer rows", Damage::kFewerRows, 1, "Improper JPEG strip/tile size"},
      {"bytes before the start of scan", Damage::kBytesBeforeScan, 0, "extraneous bytes"},
  };
  for (const int components : {1, 3}) {
    for (const auto &k : cases) {
      SCOPED_TRACE(std::string(k.name) + (components == 1 ? ", grey" : ", RGB"));
      const std::string path = dir.file("jpeg.tif");
      TIFF *tif = TIFFOpen(path.c_str(), "w");
      ASSERT_NE(tif, nullptr);
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kRows * kStrips);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, components);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                   components == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
      for (int strip = 0; strip < kStrips; ++strip) {
        const bool damaged = strip == 1;
        const int rows = damaged && k.damage == Damage::kFewerRows ? kRows / 2 : kRows;
        std::vector<uint8_t> samples(size_t{kWidth} * rows * components);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7 % 251);
        std::vector<uint8_t> data =
            jpegtest::referenceEncode(samples, kWidth, rows, components, 80, 0, true);
        ASSERT_FALSE(data.empty());
        const uint8_t startOfScan[] = {0xFF, 0xDA};
        const auto scan =
            std::search(data.begin(), data.end(), std::begin(startOfScan), std::end(startOfScan));
        const size_t inside = (data.size() + static_cast<size_t>(scan - data.begin())) / 2;
        if (damaged && k.damage == Damage::kEndOfImage) {
          data[inside] = 0xFF;
          data[inside + 1] = 0xD9;
        } else if (damaged && k.damage == Damage::kBytesBeforeScan) {
          data.insert(scan, {0x12, 0x34, 0x56});
        }
        ASSERT_EQ(TIFFWriteRawStrip(tif, strip, data.data(), static_cast<tmsize_t>(data.size())),
                  static_cast<tmsize_t>(data.size()));
      }
      TIFFClose(tif);
      for (int32_t scanline : {0, 1}) {
        c.lines.clear();
        iotest::OwnedImage image(c.ctx);
        int64_t losses = -1;
        ASSERT_EQ(0, readCountingLosses(c.ctx, path, scanline, &image.pix, &losses));
        ASSERT_NE(image.pix, nullptr);
        EXPECT_EQ(losses, k.losses);
        if (k.said != nullptr) {
          EXPECT_TRUE(anySays(c.lines, k.said));
        }
      }
    }
  }
}

// JPEG pieces as libtiff codes them that libjpeg or libtiff warn of, read counting the file's
// losses: a piece lacks data only where scanlines inside the image were still to come. A strip
// without its end of image (its codes all there) and tiles at the right and bottom edges coded at
// their part inside the page (libtiff expects whole tiles) lose nothing and read as the intact
// copy; a piece cut by the last byte of its codes, or whose JPEG image is 8 rows or columns
// short of its part inside the page, loses one. RGB pages in strips and in tiles of 32 x 32 (80 x
// 48: the right column and bottom row 16 pixels inside, the middle tile at the bottom), and a
// grey page of one tile of 48 x 48 (40 x 24 inside).
TEST(TiffRead, JpegPiecesLoseDataOnlyWhereRowsOrColumnsInsideTheImageAreMissing) {
  using norvtest::CodedTiffPage;
  using norvtest::Spoil;
  Context c;
  iotest::TempDir dir;
  CodedTiffPage tiles = norvtest::codedColourPage(COMPRESSION_JPEG, true);
  tiles.width = 80;
  tiles.tileWidth = tiles.tileLength = 32;
  CodedTiffPage oneTile =
      norvtest::codedSinglePage(8, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, Spoil::kNone);
  oneTile.width = 40;
  oneTile.height = 24;
  oneTile.tileWidth = oneTile.tileLength = 48;
  const CodedTiffPage pages[] = {norvtest::codedColourPage(COMPRESSION_JPEG, false), tiles,
                                 oneTile};
  const struct {
    const char *name;
    Spoil spoil;
    int64_t losses;
  } spoils[] = {{"edge tiles at their part inside", Spoil::kNone, 0},
                {"no end of image", Spoil::kNoEndOfImage, 0},
                {"cut by the last byte of its codes", Spoil::kCodesCutShort, 1},
                {"8 rows short", Spoil::kFrameShort, 1},
                {"8 columns short", Spoil::kFrameNarrow, 1}};
  const auto read = [&](CodedTiffPage page, iotest::OwnedImage &image, int32_t scanline) {
    const std::string path = dir.file("pieces.tif");
    norvtest::writeCodedTiff(path, {page}, [&](size_t i, uint32_t y, uint32_t) {
      return norvtest::codedSample(page, i, y);
    });
    int64_t losses = -1;
    EXPECT_EQ(0, readCountingLosses(c.ctx, path, scanline, &image.pix, &losses));
    EXPECT_NE(image.pix, nullptr);
    return losses;
  };
  for (const CodedTiffPage &page : pages) {
    for (const int32_t scanline : {0, 1}) {
      iotest::OwnedImage intact(c.ctx);
      ASSERT_EQ(read(page, intact, scanline), 0);
      ASSERT_NE(intact.pix, nullptr);
      const char kind = page.samples == 3 ? '6' : '5';
      for (const auto &k : spoils) {
        SCOPED_TRACE(testing::Message() << page.samples << " samples, tiles of " << page.tileWidth
                                        << ", " << k.name << ", scanline " << scanline);
        CodedTiffPage framed = page;
        framed.spoil = k.spoil;
        framed.jpegEdgeTilesInside = true;
        iotest::OwnedImage image(c.ctx);
        EXPECT_EQ(read(framed, image, scanline), k.losses);
        if (k.losses == 0 && image.pix != nullptr) {
          EXPECT_EQ(norvtest::pnmFromImage(image.pix, kind).raster,
                    norvtest::pnmFromImage(intact.pix, kind).raster);
        }
      }
    }
  }
}

// Pages of one open file: forward from the page before, the same page again, past the last
// (no image, and the file stays usable), back to an earlier page; each read equals the page
// read from a file opened for it alone. A chain that loops back ends where it loops.
// A file of `count` 8-bit grey pages written by libtiff: page n is 8 x n pixels wide, 3 high,
// and holds the byte n in every position.
bool writeNumberedPages(const std::string &path, uint32_t count) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8 * (i + 1));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t{8});
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
    std::vector<uint8_t> strip(size_t{24} * (i + 1), static_cast<uint8_t>(i + 1));
    ok = TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0 &&
         TIFFWriteDirectory(tif) == 1;
  }
  TIFFClose(tif);
  return ok;
}

// The offset of directory `index` (from 0) of a little-endian classic TIFF file.
size_t directoryOffset(const std::vector<uint8_t> &bytes, int index) {
  const auto u32 = [&](size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
  };
  size_t ifd = u32(4);
  for (int i = 0; i < index; ++i) ifd = u32(ifd + 2 + 12 * (bytes[ifd] | bytes[ifd + 1] << 8));
  return ifd;
}

TEST(TiffRead, PagesOfAnOpenFileInAnyOrder) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("pages.tif");
  constexpr int kPages = 5;
  ASSERT_TRUE(writeNumberedPages(path, kPages));
  TIFF *file = nullptr;
  ASSERT_EQ(0, pxlOpenTiffForRead(c.ctx, path.c_str(), &file));
  for (const int32_t page : {0, 1, 2, 3, 3, 5, 6, 9, 5, 4, 2, 6, 1}) {
    SCOPED_TRACE(page);
    iotest::OwnedImage read(c.ctx), alone(c.ctx);
    ASSERT_EQ(0, pxlReadTiffPage(c.ctx, file, page, 0, &read.pix));
    ASSERT_EQ(0, readPage(c.ctx, path, page, &alone.pix));
    if (page > kPages) {
      EXPECT_EQ(read.pix, nullptr);
      EXPECT_EQ(alone.pix, nullptr);
      continue;
    }
    ASSERT_NE(read.pix, nullptr);
    ASSERT_NE(alone.pix, nullptr);
    const int32_t n = std::max(page, 1);
    int32_t width = 0;
    ASSERT_EQ(0, pxlGetImageWidth(c.ctx, read.pix, &width));
    EXPECT_EQ(width, 8 * n);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(norvtest::pixel(read.pix, x, y), uint32_t(n)) << x << "," << y;
        ASSERT_EQ(norvtest::pixel(alone.pix, x, y), uint32_t(n)) << x << "," << y;
      }
  }
  pxlAbandonTiff(file);

  // The last directory pointing back to the first: three pages, then the end.
  std::vector<uint8_t> bytes = iotest::readFile(path);
  const size_t ifd = directoryOffset(bytes, 2);
  const size_t next = ifd + 2 + 12 * (bytes[ifd] | bytes[ifd + 1] << 8);
  for (int k = 0; k < 4; ++k) bytes[next + k] = bytes[4 + k];
  const std::string looped = dir.file("looped.tif");
  iotest::writeFile(looped, bytes);
  ASSERT_EQ(0, pxlOpenTiffForRead(c.ctx, looped.c_str(), &file));
  for (const int32_t page : {1, 2, 3, 4, 3}) {
    SCOPED_TRACE(page);
    iotest::OwnedImage read(c.ctx);
    ASSERT_EQ(0, pxlReadTiffPage(c.ctx, file, page, 0, &read.pix));
    EXPECT_EQ(read.pix == nullptr, page == 4);
  }
  pxlAbandonTiff(file);

  Pixr *image = nullptr;
  EXPECT_EQ(118, pxlOpenTiffForRead(c.ctx, nullptr, &file));
  EXPECT_EQ(118, pxlOpenTiffForRead(c.ctx, path.c_str(), nullptr));
  EXPECT_EQ(2000, pxlOpenTiffForRead(c.ctx, dir.file("missing.tif").c_str(), &file));
  EXPECT_EQ(118, pxlReadTiffPage(c.ctx, nullptr, 1, 0, &image));
}

// A file cut short in the directory chain (its fourth page's directory wholly or partly past
// the end, as a copy cut off after its third page leaves it) still reads its first three
// pages; the fourth and every later page are refused with 2005, in sizes and in pixels, and not
// answered as pages past the last (which would end a document there, its last pages lost).
TEST(TiffRead, PagesPastACutDirectoryAreRefused) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("pages.tif");
  ASSERT_TRUE(writeNumberedPages(path, 5));
  const std::vector<uint8_t> whole = iotest::readFile(path);
  const size_t fourth = directoryOffset(whole, 3);
  struct Cut {
    const char *name;
    size_t keep;  // bytes of the file kept
  };
  const Cut cuts[] = {{"directory past the end", fourth},
                      {"entry count cut", fourth + 1},
                      {"entries cut", fourth + 2 + 12 * 3}};
  for (const Cut &cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string cutPath = dir.file("cut.tif");
    iotest::writeFile(cutPath, std::vector<uint8_t>(whole.begin(), whole.begin() + cut.keep));
    TIFF *file = nullptr;
    ASSERT_EQ(0, pxlOpenTiffForRead(c.ctx, cutPath.c_str(), &file));
    for (const int32_t page : {1, 2, 3, 4, 5, 3, 1, 4}) {
      SCOPED_TRACE(page);
      iotest::OwnedImage read(c.ctx);
      uint32_t width = 0, height = 0;
      int32_t found = 0;
      if (page <= 3) {
        ASSERT_EQ(0, pxlGetTiffPageSize(c.ctx, file, page, &width, &height, &found));
        EXPECT_EQ(found, 1);
        EXPECT_EQ(width, uint32_t(8 * page));
        ASSERT_EQ(0, pxlReadTiffPage(c.ctx, file, page, 0, &read.pix));
        ASSERT_NE(read.pix, nullptr);
        EXPECT_EQ(norvtest::pixel(read.pix, 0, 0), uint32_t(page));
        continue;
      }
      EXPECT_EQ(2005, pxlGetTiffPageSize(c.ctx, file, page, &width, &height, &found));
      EXPECT_EQ(found, 0);
      EXPECT_EQ(2005, pxlReadTiffPage(c.ctx, file, page, 0, &read.pix));
      EXPECT_EQ(read.pix, nullptr);
      EXPECT_EQ(2005, readPage(c.ctx, cutPath, page, &read.pix));
    }
    pxlAbandonTiff(file);
  }
}

TEST(TiffRead, Arguments) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("args.tif");
  ASSERT_TRUE(makeFile(path, Fields{}));
  Pixr *image = nullptr;
  EXPECT_EQ(118, pxlReadTiff(c.ctx, nullptr, 1, 0, &image));
  char *none = nullptr;
  EXPECT_EQ(118, pxlReadTiff(c.ctx, &none, 1, 0, &image));
  std::string copy = path;
  char *name = copy.data();
  EXPECT_EQ(118, pxlReadTiff(c.ctx, &name, 1, 0, nullptr));
  iotest::OwnedImage held(c.ctx);
  ASSERT_EQ(0, pxlReadTiff(c.ctx, &name, 1, 0, &held.pix));
  Pixr *before = held.pix;
  EXPECT_EQ(120, pxlReadTiff(c.ctx, &name, 1, 0, &held.pix));
  EXPECT_EQ(before, held.pix);
  c.lines.clear();
  EXPECT_EQ(2000, readPage(c.ctx, dir.file("missing.tif"), 1, &image));
  EXPECT_EQ(nullptr, image);
  ASSERT_FALSE(c.lines.empty());
  EXPECT_NE(std::string::npos, c.lines.back().find("File:tiffio"));
}

}  // namespace
