// Test support: plain TIFF documents written row by row in strips of a chosen height, any
// sample layout and coding, whose row y of page p holds the bytes pattern(i, y, p). Header only:
// the test program links libtiff.
#ifndef TESTKIT_STRIPED_TIFF_H
#define TESTKIT_STRIPED_TIFF_H

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

namespace norvtest {

struct StripedPage {
  uint32_t width, height;
  uint16_t bits, samples, photometric, compression;
  uint32_t rowsPerStrip;
};

template <typename Pattern>
void writeStripedTiff(const std::string &path, const std::vector<StripedPage> &pages,
                      Pattern pattern) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  for (uint32_t p = 0; p < pages.size(); ++p) {
    const StripedPage &page = pages[p];
    const std::pair<uint32_t, uint32_t> tags[] = {
        {TIFFTAG_IMAGEWIDTH, page.width},          {TIFFTAG_IMAGELENGTH, page.height},
        {TIFFTAG_BITSPERSAMPLE, page.bits},        {TIFFTAG_SAMPLESPERPIXEL, page.samples},
        {TIFFTAG_PHOTOMETRIC, page.photometric},   {TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG},
        {TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip}, {TIFFTAG_COMPRESSION, page.compression}};
    for (const auto &[tag, value] : tags) ASSERT_EQ(TIFFSetField(tiff, tag, value), 1) << tag;
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tiff)));
    for (uint32_t y = 0; y < page.height; ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(pattern(i, y, p));
      ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
  }
  TIFFClose(tiff);
}

}  // namespace norvtest

#endif  // TESTKIT_STRIPED_TIFF_H
