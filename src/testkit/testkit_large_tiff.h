// Test support: TIFF files that cost little to make and much to read whole. Blank pages of any
// size, bilevel, 8-bit grey, 8-bit RGB or palette, coded with a scheme libtiff writes (one strip
// coded once through libtiff and its bytes written raw for every strip: a 60000 x 60000 Deflate
// bilevel page takes half a megabyte and a few milliseconds, a 12000 x 12000 ZSTD RGB page 14 KB),
// pages of JPEG strips given as whole streams (a progressive stream of many scans costs far more
// to decode than to store), and a document of many one-row pages built byte by byte (all
// directories share one strip byte).
// Header only: the test program links libtiff.
#ifndef TESTKIT_LARGE_TIFF_H
#define TESTKIT_LARGE_TIFF_H

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testkit_files.h"

namespace norvtest {

namespace large_tiff_detail {

// The fields of a page of width x height in strips of `rows` rows: 1 sample of 1 bit
// (WhiteIsZero), 1 sample of 8 bits (WhiteIsZero grey) or 3 of 8 bits (RGB); with palette, one
// sample of `bits` bits indexing a colour map of shades of red (index 0 black).
inline void setPageFields(TIFF *tiff, uint32_t width, uint32_t height, uint32_t rows,
                          uint16_t compression, uint16_t bits, uint16_t samples,
                          bool palette = false) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               palette        ? PHOTOMETRIC_PALETTE
               : samples == 3 ? PHOTOMETRIC_RGB
                              : PHOTOMETRIC_MINISWHITE);
  if (palette) {
    std::vector<uint16_t> red(size_t{1} << bits), none(red.size(), 0);
    for (size_t i = 0; i < red.size(); ++i) red[i] = static_cast<uint16_t>(i * 65535 / red.size());
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), none.data(), none.data());
  }
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  // The lightest levels: the defaults set up and clear megabytes of tables for every strip.
  if (compression == COMPRESSION_LZMA) TIFFSetField(tiff, TIFFTAG_LZMAPRESET, 0);
  if (compression == COMPRESSION_ZSTD) TIFFSetField(tiff, TIFFTAG_ZSTD_LEVEL, 1);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
}

// The coded bytes of `rows` rows of zero samples of a page `width` wide (white for one sample,
// black for RGB).
inline std::vector<uint8_t> codedBlankStrip(const std::string &scratch, uint32_t width,
                                            uint32_t rows, uint16_t compression, uint16_t bits,
                                            uint16_t samples) {
  std::vector<uint8_t> raw;
  TIFF *tiff = TIFFOpen(scratch.c_str(), "w");
  if (tiff == nullptr) return raw;
  setPageFields(tiff, width, rows, rows, compression, bits, samples);
  std::vector<uint8_t> pixels(static_cast<size_t>(TIFFStripSize64(tiff)), 0);
  const bool written =
      TIFFWriteEncodedStrip(tiff, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())) >= 0;
  TIFFClose(tiff);
  tiff = written ? TIFFOpen(scratch.c_str(), "r") : nullptr;
  if (tiff != nullptr) {
    raw.resize(static_cast<size_t>(TIFFRawStripSize64(tiff, 0)));
    if (TIFFReadRawStrip(tiff, 0, raw.data(), static_cast<tmsize_t>(raw.size())) < 0) raw.clear();
    TIFFClose(tiff);
  }
  std::remove(scratch.c_str());
  return raw;
}

// Writes a page of width x height at 300 dpi in strips of `rows` rows (fields as setPageFields),
// strip s holding the coded bytes strip(s) raw, and ends its directory.
template <typename Strip>
void writeRawPage(TIFF *tiff, uint32_t width, uint32_t height, uint32_t rows, uint16_t compression,
                  uint16_t bits, uint16_t samples, bool palette, Strip strip) {
  setPageFields(tiff, width, height, rows, compression, bits, samples, palette);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const uint32_t strips = (height + rows - 1) / rows;
  for (uint32_t s = 0; s < strips; ++s) {
    const std::vector<uint8_t> &bytes = strip(s);
    ASSERT_GE(TIFFWriteRawStrip(tiff, s, const_cast<uint8_t *>(bytes.data()),
                                static_cast<tmsize_t>(bytes.size())),
              0);
  }
  ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
}

}  // namespace large_tiff_detail

// A file of blank pages of the given sizes (width, height) at 300 dpi, in strips of 256 rows
// (fewer where that is more than 256 KB of samples, so that the strip is coded fast) coded
// with `compression`, each of `samples` samples of `bits` bits, or palette pages (as
// setPageFields).
inline void writeBlankTiff(const std::string &path,
                           const std::vector<std::pair<uint32_t, uint32_t>> &sizes,
                           uint16_t compression, uint16_t bits, uint16_t samples,
                           bool palette = false) {
  const std::string scratch = path + ".strip";
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  for (const auto &[width, height] : sizes) {
    const uint64_t rowBytes = (uint64_t{width} * bits * samples + 7) / 8;
    const uint32_t rows = static_cast<uint32_t>(
        std::clamp<uint64_t>((uint64_t{1} << 18) / std::max<uint64_t>(rowBytes, 1), 1, 256));
    const std::vector<uint8_t> full = large_tiff_detail::codedBlankStrip(
        scratch, width, std::min(rows, height), compression, bits, samples);
    const std::vector<uint8_t> last =
        height % rows == 0 ? full
                           : large_tiff_detail::codedBlankStrip(scratch, width, height % rows,
                                                                compression, bits, samples);
    ASSERT_FALSE(full.empty());
    ASSERT_FALSE(last.empty());
    const uint32_t strips = (height + rows - 1) / rows;
    large_tiff_detail::writeRawPage(
        tiff, width, height, rows, compression, bits, samples, palette,
        [&](uint32_t s) -> const std::vector<uint8_t> & { return s + 1 == strips ? last : full; });
    if (::testing::Test::HasFatalFailure()) return;
  }
  TIFFClose(tiff);
}

// A one-page file of width x height pixels of `samples` 8-bit samples (WhiteIsZero grey or RGB)
// in JPEG strips (Compression 7) of `rows` rows, strip s holding strips[s % strips.size()]: whole
// JPEG streams, tables included, written raw.
inline void writeJpegStripTiff(const std::string &path, uint32_t width, uint32_t height,
                               uint32_t rows, uint16_t samples,
                               const std::vector<std::vector<uint8_t>> &strips) {
  ASSERT_FALSE(strips.empty());
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  large_tiff_detail::writeRawPage(
      tiff, width, height, rows, COMPRESSION_JPEG, 8, samples, false,
      [&](uint32_t s) -> const std::vector<uint8_t> & { return strips[s % strips.size()]; });
  TIFFClose(tiff);
}

// A WhiteIsZero bilevel file of blank pages of the given sizes (writeBlankTiff).
inline void writeBlankBilevelTiff(const std::string &path,
                                  const std::vector<std::pair<uint32_t, uint32_t>> &sizes,
                                  uint16_t compression) {
  writeBlankTiff(path, sizes, compression, 1, 1);
}

// A little-endian document of `pages` pages, each 8 x 1 white pixels, uncompressed.
inline void writeManyPageTiff(const std::string &path, uint32_t pages) {
  std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto put16 = [&](uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // Tag, type (3 SHORT, 4 LONG) and value of each entry, in tag order.
  const uint32_t entries[][3] = {{256, 4, 8}, {257, 4, 1}, {258, 3, 1}, {259, 3, 1},
                                 {262, 3, 0}, {273, 4, 8}, {278, 4, 1}, {279, 4, 1}};
  constexpr uint32_t kIfdBytes = 2 + sizeof entries / sizeof entries[0] * 12 + 4;
  for (uint32_t p = 0; p < pages; ++p) {
    put16(sizeof entries / sizeof entries[0]);
    for (const auto &e : entries) {
      put16(e[0]);
      put16(e[1]);
      put32(1);
      if (e[1] == 3) {
        put16(e[2]);
        put16(0);
      } else {
        put32(e[2]);
      }
    }
    put32(p + 1 < pages ? static_cast<uint32_t>(bytes.size() + 4) : 0);
  }
  ASSERT_EQ(bytes.size(), 16 + size_t{kIfdBytes} * pages);
  ASSERT_TRUE(writeFile(path, bytes));
}

}  // namespace norvtest

#endif  // TESTKIT_LARGE_TIFF_H
