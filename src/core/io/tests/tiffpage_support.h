// Test support of the TIFF page tests: reading a page with pxlReadTiff (also through the file
// kept open, with the losses of data it counted), the reference pixels of a page as netpbm's
// tifftopnm decodes it, comparing an image with them, rows of 1-bit pages as text, and looking
// for a text in message lines.
#ifndef NORV_TEST_TIFFPAGE_SUPPORT_H
#define NORV_TEST_TIFFPAGE_SUPPORT_H

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "io_support.h"
#include "pxl_tiff.h"
#include "pxl_tiffpage.h"
#include "testkit_fax_code.h"
#include "testkit_image.h"
#include "testkit_pnm.h"

namespace tiffpagetest {

using norvtest::Pnm;

// pxlReadTiff of `page` (1-based) into *image.
inline int32_t readPage(PxlContext *ctx, const std::string &path, int32_t page, Pixr **image,
                        int32_t scanlineMode = 0) {
  std::string copy = path;
  char *name = copy.data();
  return pxlReadTiff(ctx, &name, page, scanlineMode, image);
}

// Page 1 of the file read through the file kept open, with the losses of data the file counted.
inline int32_t readCountingLosses(PxlContext *ctx, const std::string &path, int32_t scanline,
                                  Pixr **image, int64_t *losses) {
  TIFF *file = nullptr;
  if (const int32_t status = pxlOpenTiffForRead(ctx, path.c_str(), &file); status != 0)
    return status;
  const int32_t status = pxlReadTiffPage(ctx, file, 1, scanline, image);
  *losses = pxlTiffDataLosses(file);
  pxlAbandonTiff(file);
  return status;
}

// Writes fax code (a bit string, as testkit_fax_code.h reads it) as the one strip of a page of
// width x height pixels in Compression 3 with the T4Options, and gives the rows a reader of the
// page must show: `shown` where given, else libtiff's; empty when the page cannot be written.
inline std::vector<std::string> writeGroup3CodePage(const std::string &path,
                                                    const std::string &code, int width, int height,
                                                    uint32_t t4Options,
                                                    std::vector<std::string> shown = {}) {
  if (!norvtest::writeFaxTiff(path, norvtest::bits(code), width, height, COMPRESSION_CCITTFAX3,
                              t4Options))
    return {};
  return shown.empty() ? norvtest::libtiffPageRows(path) : shown;
}

// Row y of a 1-bit page as text ('#' black).
inline std::string rowText(const Pixr *page, int32_t y) {
  std::string row;
  for (int32_t x = 0; x < page->width; ++x) row += norvtest::pixel(page, x, y) ? '#' : '.';
  return row;
}

// Whether any of the lines holds the text.
inline bool anySays(const std::vector<std::string> &lines, const std::string &text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &line) { return line.find(text) != std::string::npos; });
}

// tifftopnm's decoding of page `page` (1-based), taken out of the file uncompressed by tiffcp
// (copying it as it is would code JPEG data again).
inline Pnm reference(const std::string &path, int32_t page) {
  const norvtest::ToolRun run = norvtest::runTool(
      "tmp=$(mktemp) && tiffcp -c none " +
      norvtest::shellQuote(path + "," + std::to_string(page - 1)) +
      " \"$tmp\" && tifftopnm \"$tmp\" 2>/dev/null; status=$?; rm -f \"$tmp\"; exit $status");
  return run.status == 0 ? norvtest::parsePnm(run.output) : Pnm{};
}

// Pixels of the image that differ from the reference by more than `tolerance` (per sample);
// -1 when the kinds or sizes do not fit. 1-bit images are compared with P4 (1 = black),
// palette images through their colour map with P6, grey images with P5 of maxval 2^depth - 1,
// RGB sets with P6. An image without a colour map is compared as the kit's raster of it (made
// whole bytes at a time: the files are full pages).
inline long differences(Pixr *image, const Pnm &ref, int tolerance = 0) {
  if (image == nullptr || !ref.valid()) return -1;
  const Pixr *main = norvtest::channel(image, 0);
  if (main->width != ref.width || main->height != ref.height) return -1;
  const PxlColorMap *map = image->colorMap;
  if (image->channelCount == 3 || map == nullptr) {
    const char kind = image->channelCount == 3 ? '6' : image->depth == 1 ? '4' : '5';
    if (ref.kind != kind) return -1;
    if (kind == '5' && ref.maxval != (1 << image->depth) - 1) return -1;
    const Pnm own = norvtest::pnmFromImage(image, kind);
    if (kind == '4') return norvtest::differingPixels(own, ref);
    if (own.raster.size() != ref.raster.size()) return -1;
    const uint8_t *a = own.raster.data(), *b = ref.raster.data();
    long bad = 0;
    for (size_t i = 0; i < ref.raster.size(); ++i) bad += std::abs(a[i] - b[i]) > tolerance;
    return bad;
  }
  if (ref.kind != '6' || ref.maxval != 255) return -1;
  long bad = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const uint32_t index = norvtest::pixel(image, x, y);
      if (index >= map->count) return -1;
      for (int c = 0; c < 3; ++c)
        bad += std::abs(map->entries[4 * index + c] - ref.row(y)[3 * x + c]) > tolerance;
    }
  return bad;
}

}  // namespace tiffpagetest

#endif
