// PNM images for tests, independent of the library's own reader and writer: the binary kinds
// P4 (1 bit, 1 = black, rows padded to whole bytes), P5 (grey) and P6 (RGB) with one byte per
// sample (maxval 1 to 255; pamdepth writes the smaller ones),
// as Ghostscript and the netpbm tools write them. Header comments are skipped; exactly one
// whitespace byte separates the header from the raster. A parse failure gives kind 0. P4
// rasters convert to and from the packed bitmaps of testkit_pixels.h.
#ifndef NORV_TESTKIT_PNM_H
#define NORV_TESTKIT_PNM_H

#include <cstdint>
#include <string>
#include <vector>

#include "testkit_pixels.h"

namespace norvtest {

struct Pnm {
  char kind = 0;  // '4', '5' or '6'; 0: none
  int width = 0;
  int height = 0;
  int maxval = 255;             // P5 and P6
  std::vector<uint8_t> raster;  // rows of rowBytes() bytes, top row first

  int rowBytes() const { return kind == '4' ? (width + 7) / 8 : kind == '6' ? 3 * width : width; }
  // The depth of an image holding the samples as they are: 1 for P4, 2 or 4 for P5 of maxval
  // up to 3 or 15, otherwise 8 (per channel for P6).
  int depth() const {
    return kind == '4' ? 1 : kind == '5' && maxval <= 3 ? 2 : kind == '5' && maxval <= 15 ? 4 : 8;
  }
  bool valid() const { return kind != 0; }
  bool operator==(const Pnm &other) const = default;
  const uint8_t *row(int y) const { return raster.data() + static_cast<size_t>(y) * rowBytes(); }
  uint8_t *row(int y) { return raster.data() + static_cast<size_t>(y) * rowBytes(); }
  // Sample c of pixel (x, y): the P4 bit (1 = black), or the P5 or P6 byte.
  int sample(int x, int y, int c = 0) const {
    const uint8_t *r = row(y);
    return kind == '4' ? byteRowBit(r, x) : r[(kind == '6' ? 3 * x : x) + c];
  }
};

Pnm parsePnm(const std::vector<uint8_t> &bytes);
// Every PNM of bytes holding PNMs one after another (as a decoder writes the pages of a
// document to one stream), up to the first that does not parse.
std::vector<Pnm> parsePnms(const std::vector<uint8_t> &bytes);
Pnm readPnm(const std::string &path);
// The file's bytes: header "P<kind>\n<width> <height>\n[<maxval>\n]" and the raster.
std::vector<uint8_t> formatPnm(const Pnm &image);
bool writePnm(const std::string &path, const Pnm &image);
// Pixels that differ between two P4 rasters of one size (the padding bits of each row are not
// pixels); -1 when the kinds or sizes differ.
int64_t differingPixels(const Pnm &a, const Pnm &b);

// A P4 raster as a bitmap of `layout` (black pixels set; the row padding is not read), and a
// bitmap's content as a P4 raster (padding bits zero); kind 0 / an empty bitmap for other kinds.
Bitmap bitmapFromPnm(const Pnm &pnm, BitmapLayout layout = {});
Pnm pnmFromBitmap(const Bitmap &bitmap);
// `width` pixels of a 1-bit packed row (testkit_pixels.h) from the first pixel of its pixel-order
// byte firstByte, as a P4 row at out (padding bits zero): whole bytes at a time.
void packedRowToP4(const uint8_t *row, int64_t firstByte, int64_t width, uint8_t *out);
// `width` pixels from one 1-bit packed row to another, from the first pixel of pixel-order byte
// fromByte to that of toByte, whole bytes at a time; the bits after the last pixel in its byte
// are cleared.
void copyPackedPixels(const uint8_t *from, int64_t fromByte, uint8_t *to, int64_t toByte,
                      int64_t width);
// A P5 raster of a bilevel picture (as ImageMagick writes one as grey) as a P4 raster: samples
// below half the maxval black; kind 0 for other kinds.
Pnm bitmapPnmFromGrey(const Pnm &grey);

}  // namespace norvtest

#endif
