// Plain TIFF files for tests, written by libtiff: one strip per directory, pixels 0x5A, in the
// page's fill order; and a page of strips of varying height, written byte by byte.
#ifndef CTL_TEST_TIFF_WRITER_H
#define CTL_TEST_TIFF_WRITER_H

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "mrc_writer.h"
#include "testkit_files.h"

namespace ctl_test {

// One directory of a plain TIFF.
struct TiffPage {
  uint32_t width, height;
  uint16_t bits, samples, photometric, compression;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  // XPosition and YPosition in inches (written when either is not 0).
  float xPosition = 0, yPosition = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;  // written when not 1
};

inline void writeTiff(const std::string &path, const std::vector<TiffPage> &pages,
                      bool noDepthTags) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  for (const TiffPage &p : pages) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
    if (!noDepthTags) {
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, p.bits);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    }
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, p.fillOrder);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, p.height);
    if (p.orientation != ORIENTATION_TOPLEFT)
      TIFFSetField(tiff, TIFFTAG_ORIENTATION, p.orientation);
    if (p.xPosition != 0 || p.yPosition != 0) {
      TIFFSetField(tiff, TIFFTAG_XPOSITION, p.xPosition);
      TIFFSetField(tiff, TIFFTAG_YPOSITION, p.yPosition);
    }
    if (p.samples == 4) {
      const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (p.photometric == PHOTOMETRIC_PALETTE) {
      std::vector<uint16_t> map(size_t{1} << p.bits, 0);
      TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    const uint64_t rowBytes = (uint64_t{p.width} * p.bits * p.samples + 7) / 8;
    Bytes pixels(rowBytes * p.height, 0x5A);
    ASSERT_GE(TIFFWriteEncodedStrip(tiff, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())),
              0);
    ASSERT_TRUE(TIFFWriteDirectory(tiff));
  }
  TIFFClose(tiff);
}

// One bilevel page whose coded strips have the given heights, described by StripRowCounts (559,
// TIFF-FX) instead of RowsPerStrip, written byte by byte (libtiff writes no StripRowCounts): a
// little-endian header, the strips, the three strip arrays, then the directory.
inline void writeVaryingStripsTiff(const std::string &path, uint32_t width, uint32_t height,
                                   uint16_t compression, uint16_t photometric,
                                   const std::vector<Bytes> &strips,
                                   const std::vector<uint32_t> &stripRows) {
  ASSERT_EQ(strips.size(), stripRows.size());
  Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto put16 = [&](uint16_t v) {
    file.push_back(static_cast<uint8_t>(v));
    file.push_back(static_cast<uint8_t>(v >> 8));
  };
  std::vector<uint32_t> offsets, counts;
  for (const Bytes &s : strips) {
    offsets.push_back(static_cast<uint32_t>(file.size()));
    counts.push_back(static_cast<uint32_t>(s.size()));
    file.insert(file.end(), s.begin(), s.end());
    if (file.size() % 2 != 0) file.push_back(0);
  }
  const auto putArray = [&](const std::vector<uint32_t> &values) {
    const auto at = static_cast<uint32_t>(file.size());
    for (uint32_t v : values) put32(v);
    return at;
  };
  const uint32_t n = static_cast<uint32_t>(strips.size());
  // Arrays of one value are held in their entries.
  const uint32_t offsetsAt = n == 1 ? offsets[0] : putArray(offsets);
  const uint32_t countsAt = n == 1 ? counts[0] : putArray(counts);
  const uint32_t rowsAt = n == 1 ? stripRows[0] : putArray(stripRows);
  const uint32_t ifd = static_cast<uint32_t>(file.size());
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(ifd >> (8 * i));
  constexpr uint16_t kShort = 3, kLong = 4;
  const struct {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[] = {
      {256, kLong, 1, width},        {257, kLong, 1, height},       {258, kShort, 1, 1},
      {259, kShort, 1, compression}, {262, kShort, 1, photometric}, {273, kLong, n, offsetsAt},
      {277, kShort, 1, 1},           {279, kLong, n, countsAt},     {559, kLong, n, rowsAt}};
  put16(static_cast<uint16_t>(std::size(entries)));
  for (const auto &e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    if (e.type == kShort) {
      put16(static_cast<uint16_t>(e.value));
      put16(0);
    } else {
      put32(e.value);
    }
  }
  put32(0);
  ASSERT_TRUE(norvtest::writeFile(path, file));
}

}  // namespace ctl_test

#endif
