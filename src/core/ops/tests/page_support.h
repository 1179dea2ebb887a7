// Test support for the operations tests: blank and patterned framed images (the test kit's
// pixel access and PNM conversions serve them), and the pages of tests/data rendered by
// Ghostscript.
#ifndef NORV_OPS_PAGE_SUPPORT_H
#define NORV_OPS_PAGE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "pxl_image.h"
#include "testkit_image.h"
#include "testkit_pixels.h"
#include "testkit_pnm.h"
#include "testkit_tools.h"

namespace pagetest {

using norvtest::Pnm;

inline std::string dataFile(const char *name) {
  return std::string(NORV_TEST_DATA) + "/" + name;
}

// A tests/data page rendered at dpi into a width x height raster (its path; cached per run).
inline std::string renderedPage(const char *page, const char *device, int dpi, int width,
                                int height) {
  return norvtest::renderPage(
      dataFile(page), device, dpi,
      "-g" + std::to_string(width) + "x" + std::to_string(height) + " -dFIXEDMEDIA");
}

// The PNM that a shell command writes.
inline Pnm pnmFrom(const std::string &command) {
  return norvtest::parsePnm(norvtest::runTool(command).output);
}

using norvtest::pixel;
using norvtest::setPixel;

inline Pixr *blankImage(PxlContext *ctx, int w, int h, int depth, int xdpi = 300, int ydpi = 300) {
  Pixr *p = nullptr;
  EXPECT_EQ(0, pxlCreateImage(ctx, w, h, depth, xdpi << 16, ydpi << 16, 32, &p));
  return p;
}

inline Pixr *patternedImage(PxlContext *ctx, int w, int h, int depth) {
  Pixr *p = blankImage(ctx, w, h, depth);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) setPixel(p, x, y, norvtest::pattern(x, y, depth));
  return p;
}

// Number of set pixels of a 1-bit image.
inline int64_t countSet(Pixr *p) {
  int64_t n = 0;
  for (int y = 0; y < p->height; ++y)
    for (int x = 0; x < p->width; ++x) n += pixel(p, x, y);
  return n;
}

}  // namespace pagetest

#endif
