// Test support of the encoding driver: source pages made as PNM rasters and written as TIFF
// files through libtiff (bilevel pages Group 4, grey and colour pages uncompressed, resolution
// tags optional), pages read back from TIFF through libtiff, and encoded output decoded by
// jbig2dec.
#ifndef NORV_DRIVER_SUPPORT_H
#define NORV_DRIVER_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "qtz_image.h"
#include "testkit_pnm.h"

namespace enctest {

// A page to write: its raster (P4: 1 = black, or P6), its resolution tags (0: no tag) and its
// NewSubfileType (a page; bit 0 marks a reduced-resolution image, bit 2 a transparency mask).
struct SourcePage {
  norvtest::Pnm raster;
  float xdpi = 300;
  float ydpi = 300;
  uint32_t subfileType = 2;  // one page of a multi-page file
};

// A small bilevel page of glyph-like shapes (8 x 12, each one connected component; 127
// distinct shapes): rows of "words" drawn from the `alphabet` shapes from firstShape on, the
// choice driven by seed (the same arguments give the same page).
norvtest::Pnm glyphPage(int width, int height, uint32_t seed, int alphabet = 12,
                        int firstShape = 0);

// A colour page: a light background gradient with dark blue text-like strokes and a red block.
norvtest::Pnm colourPage(int width, int height);

// colourPage with everything below its first `textRows` rows covered by an engraving: dark
// cross-hatching, two pixels wide every five, all one component.
norvtest::Pnm engravedColourPage(int width, int height, int textRows);

// A dithered scan in two levels: light paper growing darker down the page with noise, through an
// 8 x 8 ordered dither, as grey samples (61 and 199) or RGB (two colours); mostly small dots
// apart from each other. The same arguments give the same page.
norvtest::Pnm ditheredPage(int width, int height, bool grey, uint32_t seed);

// Writes the pages as one multi-page TIFF file (P4 bilevel, P5 grey, P6 RGB); false when libtiff
// fails.
bool writeTiff(const std::string &path, const std::vector<SourcePage> &pages);
// A TIFF file whose header points at no directory (a document of no pages).
bool writeEmptyTiff(const std::string &path);
// Marks page `index` (from 0) of a little-endian TIFF file as coded with a compression the page
// reader does not take (Deflate); false when the page or its compression entry is not found.
bool spoilTiffPage(const std::string &path, int index);
// Cuts a little-endian TIFF file short after the first entry of page `index`'s directory (from
// 0), as a copy broken off there leaves it; false when the page is not found.
bool cutTiffInPage(const std::string &path, int index);

// Every page of a bilevel TIFF file as P4 rasters, decoded by libtiff.
std::vector<norvtest::Pnm> readTiffPages(const std::string &path);

// A page our decoder made (packed 32-bit words, pixel x at bit 31 - x % 32 of word x / 32) as
// a P4 raster.
norvtest::Pnm pnmOfDecodedPage(const QtzImage *page);

// The pages of a raw JBIG2 file as jbig2dec decodes them (empty when it fails).
std::vector<norvtest::Pnm> jbig2decPages(const std::string &path);

}  // namespace enctest

#endif
