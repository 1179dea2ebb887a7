// Test support: TIFF documents whose pages libtiff codes in any compression it writes, in strips
// or tiles, each page's pieces (strips or tiles) then copied raw into the document, where the
// middle piece of a page can be spoilt (cut short, overwritten, a JPEG marker or a fax row of no
// code written into it, its JPEG end of image or codes cut off, its JPEG image short of rows or
// columns) and the page can state another Compression value than the one its data was coded in
// (one no reader knows). JPEG pieces can be recoded with restart markers, JPEG tiles at the right
// and bottom edges coded at their part inside the page, as some writers code them (libtiff codes
// whole tiles), and a Deflate or LZW page can be coded with a Predictor. Row y of page p holds the
// bytes pattern(i, y, p). Header only: the test program links libtiff, libjpeg and zlib.
#ifndef TESTKIT_CODED_TIFF_H
#define TESTKIT_CODED_TIFF_H

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testkit_fax_code.h"
#include "testkit_jpeg_recode.h"

namespace norvtest {

// What becomes of the coded bytes of a page's middle piece (piece count / 2).
enum class Spoil {
  kNone,
  kCutShort,         // its first half only
  kOverwriteMiddle,  // its middle third replaced by bytes of no coding
  kOverwriteStart,   // its first half replaced likewise
  kOverwriteEight,   // eight of its bytes replaced likewise, the middle ones unless told
  // Deflate: eight bytes replaced likewise at the first place from the middle on where the damaged
  // zlib stream still decodes past the piece's bytes, and inflated to its end, zlib reports an
  // error (its data check): a reader that stops at the piece's rows takes it for whole.
  kOverwriteEightPastRows,
  kEndOfImage,     // its two middle bytes replaced by a JPEG end-of-image marker (0xFF 0xD9)
  kBadFaxRow,      // Group 3: its middle row starts with a code of no table (withBadRow)
  kNoEndOfImage,   // JPEG: its last two bytes (the end-of-image marker) dropped
  kCodesCutShort,  // JPEG: its end-of-image marker and the last byte of its codes dropped
  kFrameShort,     // JPEG: its JPEG image 8 rows short of its part inside the page
  kFrameNarrow,    // JPEG: its JPEG image 8 columns short of its part inside the page
};

struct CodedTiffPage {
  uint32_t width, height;
  uint16_t bits, samples, photometric, compression;
  uint32_t rowsPerStrip;  // strips of this many rows, unless tileWidth is not 0
  uint32_t tileWidth = 0, tileLength = 0;
  Spoil spoil = Spoil::kNone;
  uint16_t statedCompression = 0;    // the Compression value the document states (0: compression)
  uint32_t group3Options = 0;        // T4Options of a Group 3 page
  int jpegRestartRows = 0;           // JPEG pieces recoded with a restart marker every so many
                                     // MCU rows (0: as libtiff codes them, without)
  bool jpegEdgeTilesInside = false;  // JPEG tiles coded at their part inside the page only
  uint16_t predictor = 0;            // the Predictor of a Deflate or LZW page (0: none stated)
  uint32_t overwrittenAt = 500;      // kOverwriteEight: where the eight bytes are centred, in
                                     // thousandths of the piece
};

namespace coded_tiff_detail {

// Sets the page's layout tags with the given Compression; false when libtiff refuses one.
inline bool setLayout(TIFF *tiff, const CodedTiffPage &page, uint16_t compression) {
  const std::pair<uint32_t, uint32_t> tags[] = {
      {TIFFTAG_IMAGEWIDTH, page.width},        {TIFFTAG_IMAGELENGTH, page.height},
      {TIFFTAG_BITSPERSAMPLE, page.bits},      {TIFFTAG_SAMPLESPERPIXEL, page.samples},
      {TIFFTAG_PHOTOMETRIC, page.photometric}, {TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG},
      {TIFFTAG_COMPRESSION, compression}};
  for (const auto &[tag, value] : tags)
    if (TIFFSetField(tiff, tag, value) != 1) return false;
  const bool tiled = page.tileWidth != 0;
  if (tiled ? TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tileWidth) != 1 ||
                  TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tileLength) != 1
            : TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip) != 1)
    return false;
  if (compression == COMPRESSION_CCITTFAX3 &&
      TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, page.group3Options) != 1)
    return false;
  if (page.predictor != 0 && TIFFSetField(tiff, TIFFTAG_PREDICTOR, page.predictor) != 1)
    return false;
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0);
  if (page.photometric == PHOTOMETRIC_PALETTE) {
    // A ramp from dark red to light blue.
    std::vector<uint16_t> red(size_t{1} << page.bits), green(red.size()), blue(red.size());
    for (size_t i = 0; i < red.size(); ++i) {
      const auto level = static_cast<uint16_t>(i * 65535 / (red.size() - 1));
      red[i] = static_cast<uint16_t>(32768 + level / 2);
      green[i] = level;
      blue[i] = static_cast<uint16_t>(65535 - level / 4);
    }
    if (TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()) != 1)
      return false;
  }
  return true;
}

// The samples of the page's rows top.. from byte `left` of each, `rowBytes` of a row, coded by
// libtiff as one strip in the page's compression and made a complete JPEG stream with its tables.
template <typename Pattern>
void codeJpegFrame(const std::string &scratch, const CodedTiffPage &page, uint32_t p,
                   Pattern pattern, size_t left, uint32_t top, uint32_t width, uint32_t rows,
                   std::vector<uint8_t> *frame) {
  CodedTiffPage layout = page;
  layout.width = width;
  layout.height = layout.rowsPerStrip = rows;
  layout.tileWidth = layout.tileLength = 0;
  TIFF *tiff = TIFFOpen(scratch.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  ASSERT_TRUE(setLayout(tiff, layout, layout.compression));
  const size_t rowBytes = static_cast<size_t>(TIFFScanlineSize64(tiff));
  std::vector<uint8_t> bytes(rowBytes * rows);
  for (uint32_t r = 0; r < rows; ++r)
    for (size_t i = 0; i < rowBytes; ++i)
      bytes[r * rowBytes + i] = static_cast<uint8_t>(pattern(left + i, top + r, p));
  ASSERT_GE(TIFFWriteEncodedStrip(tiff, 0, bytes.data(), static_cast<tmsize_t>(bytes.size())), 0);
  ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
  TIFFClose(tiff);
  tiff = TIFFOpen(scratch.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  std::vector<uint8_t> raw(TIFFGetStrileByteCount(tiff, 0));
  EXPECT_EQ(TIFFReadRawStrip(tiff, 0, raw.data(), static_cast<tmsize_t>(raw.size())),
            static_cast<tmsize_t>(raw.size()));
  uint32_t tableBytes = 0;
  void *tables = nullptr;
  std::vector<uint8_t> shared;
  if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &tableBytes, &tables) == 1)
    shared.assign(static_cast<uint8_t *>(tables), static_cast<uint8_t *>(tables) + tableBytes);
  TIFFClose(tiff);
  std::remove(scratch.c_str());
  *frame = recodedJpeg(shared, raw, 0, false);
  ASSERT_FALSE(frame->empty());
}

// The page's JPEG tiles that reach past the page recoded at their part inside it, when the page
// says so, and the middle piece's JPEG image made short of rows or columns (Spoil::kFrameShort,
// kFrameNarrow).
template <typename Pattern>
void codeJpegFrames(const std::string &scratch, const CodedTiffPage &page, uint32_t p,
                    Pattern pattern, std::vector<std::vector<uint8_t>> *pieces) {
  const bool tiled = page.tileWidth != 0;
  const uint32_t pieceWidth = tiled ? page.tileWidth : page.width;
  const uint32_t pieceRows = tiled ? page.tileLength : page.rowsPerStrip;
  const uint32_t across = (page.width + pieceWidth - 1) / pieceWidth;
  const size_t sampleBytes = page.samples;  // JPEG pages of 8-bit samples
  for (uint32_t k = 0; k < pieces->size(); ++k) {
    const uint32_t left = k % across * pieceWidth, top = k / across * pieceRows;
    uint32_t width = std::min(pieceWidth, page.width - left);
    uint32_t rows = std::min(pieceRows, page.height - top);
    const bool middle = k == pieces->size() / 2;
    const bool shortened = middle && page.spoil == Spoil::kFrameShort;
    const bool narrowed = middle && page.spoil == Spoil::kFrameNarrow;
    if (shortened || narrowed) {
      uint32_t &side = shortened ? rows : width;
      ASSERT_GT(side, 8u);
      side -= 8;
    } else if (!page.jpegEdgeTilesInside || (width == pieceWidth && rows == pieceRows)) {
      continue;
    }
    codeJpegFrame(scratch, page, p, pattern, left * sampleBytes, top, width, rows, &(*pieces)[k]);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The page's pieces as libtiff codes them (and the JPEG tables they share, if any).
template <typename Pattern>
void codePieces(const std::string &scratch, const CodedTiffPage &page, uint32_t p, Pattern pattern,
                std::vector<std::vector<uint8_t>> *pieces, std::vector<uint8_t> *jpegTables) {
  TIFF *tiff = TIFFOpen(scratch.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  ASSERT_TRUE(setLayout(tiff, page, page.compression));
  const bool tiled = page.tileWidth != 0;
  const size_t rowBytes = static_cast<size_t>(TIFFScanlineSize64(tiff));
  const size_t pieceRowBytes = tiled ? static_cast<size_t>(TIFFTileRowSize64(tiff)) : rowBytes;
  const uint32_t pieceRows = tiled ? page.tileLength : page.rowsPerStrip;
  const uint32_t across = tiled ? (page.width + page.tileWidth - 1) / page.tileWidth : 1;
  const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t top = k / across * pieceRows;
    const size_t left = size_t{k % across} * pieceRowBytes;
    // A strip stops at the page's last row; a tile is whole, its bytes past the page 0.
    const uint32_t rows = tiled ? pieceRows : std::min(pieceRows, page.height - top);
    std::vector<uint8_t> bytes(pieceRowBytes * rows);
    for (uint32_t r = 0; r < rows && top + r < page.height; ++r)
      for (size_t i = 0; i < pieceRowBytes && left + i < rowBytes; ++i)
        bytes[r * pieceRowBytes + i] = static_cast<uint8_t>(pattern(left + i, top + r, p));
    const auto size = static_cast<tmsize_t>(bytes.size());
    ASSERT_GE(tiled ? TIFFWriteEncodedTile(tiff, k, bytes.data(), size)
                    : TIFFWriteEncodedStrip(tiff, k, bytes.data(), size),
              0)
        << "piece " << k;
  }
  ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
  TIFFClose(tiff);
  // Read back as written ("c"): libtiff would read a single uncompressed strip of more than 8 KB
  // as strips of a few rows each, the first of which was taken for the whole piece.
  tiff = TIFFOpen(scratch.c_str(), "rc");
  ASSERT_NE(tiff, nullptr);
  pieces->assign(count, {});
  for (uint32_t k = 0; k < count; ++k) {
    (*pieces)[k].resize(TIFFGetStrileByteCount(tiff, k));
    const auto size = static_cast<tmsize_t>((*pieces)[k].size());
    EXPECT_EQ(tiled ? TIFFReadRawTile(tiff, k, (*pieces)[k].data(), size)
                    : TIFFReadRawStrip(tiff, k, (*pieces)[k].data(), size),
              size);
  }
  uint32_t tableBytes = 0;
  void *tables = nullptr;
  jpegTables->clear();
  if (page.compression == COMPRESSION_JPEG &&
      TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &tableBytes, &tables) == 1)
    jpegTables->assign(static_cast<uint8_t *>(tables), static_cast<uint8_t *>(tables) + tableBytes);
  TIFFClose(tiff);
  std::remove(scratch.c_str());
  if (page.compression == COMPRESSION_JPEG) {
    codeJpegFrames(scratch, page, p, pattern, pieces);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (page.jpegRestartRows > 0)
    for (std::vector<uint8_t> &piece : *pieces) {
      piece = recodedJpeg(*jpegTables, piece, page.jpegRestartRows, false);
      ASSERT_FALSE(piece.empty());
    }
}

// What inflating a zlib stream gives: the bytes decoded (at most `limit`) and whether zlib reported
// an error before its end or the limit.
struct Inflated {
  size_t bytes = 0;
  bool failed = false;
};

inline Inflated inflated(const std::vector<uint8_t> &stream, size_t limit) {
  z_stream z{};
  Inflated out;
  if (inflateInit(&z) != Z_OK) return Inflated{0, true};
  std::vector<uint8_t> window(64 * 1024);
  z.next_in = const_cast<uint8_t *>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  for (int result = Z_OK; result == Z_OK && out.bytes < limit;) {
    z.next_out = window.data();
    z.avail_out = static_cast<uInt>(std::min(window.size(), limit - out.bytes));
    result = inflate(&z, Z_NO_FLUSH);
    out.bytes += static_cast<size_t>(z.next_out - window.data());
    out.failed = result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR;
  }
  inflateEnd(&z);
  return out;
}

// The stream with eight bytes replaced at the first place from the middle on where it decodes
// past the bytes it held and, inflated to its end, fails; empty when there is none.
inline std::vector<uint8_t> overwrittenPastRows(const std::vector<uint8_t> &stream) {
  const size_t whole = inflated(stream, SIZE_MAX).bytes;
  for (size_t at = stream.size() / 2; at + 8 <= stream.size(); ++at) {
    std::vector<uint8_t> damaged = stream;
    for (size_t i = at; i < at + 8; ++i) damaged[i] = static_cast<uint8_t>(i * 37 + 11);
    const Inflated rows = inflated(damaged, whole + 1);
    if (rows.bytes > whole && !rows.failed && inflated(damaged, SIZE_MAX).failed) return damaged;
  }
  return {};
}

inline void spoil(std::vector<uint8_t> &bytes, const CodedTiffPage &page) {
  const size_t size = bytes.size();
  const auto overwrite = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  };
  switch (page.spoil) {
    case Spoil::kNone:
      break;
    case Spoil::kCutShort:
      bytes.resize(size / 2);
      break;
    case Spoil::kOverwriteMiddle:
      overwrite(size / 3, size * 2 / 3);
      break;
    case Spoil::kOverwriteStart:
      overwrite(0, size / 2);
      break;
    case Spoil::kOverwriteEight: {
      ASSERT_GE(size, size_t{8});
      const size_t centre = std::clamp<size_t>(size * page.overwrittenAt / 1000, 4, size - 4);
      overwrite(centre - 4, centre + 4);
      break;
    }
    case Spoil::kOverwriteEightPastRows:
      bytes = overwrittenPastRows(bytes);
      ASSERT_FALSE(bytes.empty());
      break;
    case Spoil::kEndOfImage:
      bytes[size / 2] = 0xFF;
      bytes[size / 2 + 1] = 0xD9;
      break;
    case Spoil::kNoEndOfImage:
      bytes.resize(size - 2);
      break;
    case Spoil::kCodesCutShort:
      bytes.resize(size - 3);
      break;
    case Spoil::kFrameShort:  // coded so (codeJpegFrames)
    case Spoil::kFrameNarrow:
      break;
    case Spoil::kBadFaxRow:
      bytes = withBadRow(bytes, static_cast<int>(page.rowsPerStrip / 2),
                         (page.group3Options & GROUP3OPT_2DENCODING) != 0);
      ASSERT_FALSE(bytes.empty());
      break;
  }
}

}  // namespace coded_tiff_detail

template <typename Pattern>
void writeCodedTiff(const std::string &path, const std::vector<CodedTiffPage> &pages,
                    Pattern pattern) {
  std::vector<std::vector<std::vector<uint8_t>>> pieces(pages.size());
  std::vector<std::vector<uint8_t>> jpegTables(pages.size());
  for (uint32_t p = 0; p < pages.size(); ++p) {
    coded_tiff_detail::codePieces(path + ".coded", pages[p], p, pattern, &pieces[p],
                                  &jpegTables[p]);
    if (::testing::Test::HasFatalFailure()) return;
  }
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  for (uint32_t p = 0; p < pages.size(); ++p) {
    const CodedTiffPage &page = pages[p];
    const uint16_t stated = page.statedCompression != 0 ? page.statedCompression : page.compression;
    ASSERT_TRUE(coded_tiff_detail::setLayout(tiff, page, stated)) << "page " << p;
    if (!jpegTables[p].empty()) {
      ASSERT_EQ(TIFFSetField(tiff, TIFFTAG_JPEGTABLES, static_cast<uint32_t>(jpegTables[p].size()),
                             jpegTables[p].data()),
                1);
    }
    for (uint32_t k = 0; k < pieces[p].size(); ++k) {
      std::vector<uint8_t> bytes = pieces[p][k];
      if (k == pieces[p].size() / 2) coded_tiff_detail::spoil(bytes, page);
      if (::testing::Test::HasFatalFailure()) return;
      const auto size = static_cast<tmsize_t>(bytes.size());
      ASSERT_EQ(page.tileWidth != 0 ? TIFFWriteRawTile(tiff, k, bytes.data(), size)
                                    : TIFFWriteRawStrip(tiff, k, bytes.data(), size),
                size)
          << "page " << p << " piece " << k;
    }
    ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
  }
  TIFFClose(tiff);
}

// Test pages of 64 x 48 pixels in strips of 16 rows: an RGB page (in tiles of 32 x 16 when
// tiled) and a page of one sample of the given bits.
constexpr uint32_t kCodedWidth = 64, kCodedHeight = 48;

inline CodedTiffPage codedColourPage(uint16_t compression, bool tiled, Spoil spoil = Spoil::kNone) {
  return CodedTiffPage{.width = kCodedWidth,
                       .height = kCodedHeight,
                       .bits = 8,
                       .samples = 3,
                       .photometric = PHOTOMETRIC_RGB,
                       .compression = compression,
                       .rowsPerStrip = 16,
                       .tileWidth = tiled ? 32u : 0u,
                       .tileLength = 16,
                       .spoil = spoil};
}

inline CodedTiffPage codedSinglePage(uint16_t bits, uint16_t photometric, uint16_t compression,
                                     Spoil spoil) {
  return CodedTiffPage{.width = kCodedWidth,
                       .height = kCodedHeight,
                       .bits = bits,
                       .samples = 1,
                       .photometric = photometric,
                       .compression = compression,
                       .rowsPerStrip = 16,
                       .spoil = spoil};
}

// The samples of such pages: light colour gradients (or grey levels, palette indices) crossed by
// dark strokes; sparse marks on bilevel pages.
inline uint8_t codedSample(const CodedTiffPage &page, size_t i, uint32_t y) {
  if (page.bits == 1) return (i + y / 4) % 3 == 0 ? 0x3C : 0x00;
  const size_t x = i / page.samples;
  if ((x / 3 + y / 5) % 7 == 0) return 30;
  if (page.samples == 1) return static_cast<uint8_t>(160 + (x + y) % 90);
  const size_t channel = i % page.samples;
  return static_cast<uint8_t>(channel == 0 ? 150 + x : channel == 1 ? 180 + y : 230 - x / 2);
}

// A document of an undamaged uncompressed colour page and then `second`, of those samples.
inline void writeSecondPageDocument(const std::string &path, const CodedTiffPage &second) {
  const std::vector<CodedTiffPage> pages = {codedColourPage(COMPRESSION_NONE, false), second};
  writeCodedTiff(path, pages,
                 [&](size_t i, uint32_t y, uint32_t p) { return codedSample(pages[p], i, y); });
}

}  // namespace norvtest

#endif  // TESTKIT_CODED_TIFF_H
