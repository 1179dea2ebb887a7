// Halftone-like bitmaps for the fax codec tests: pages of many short runs as dithered and
// screened photographs give them (an ordered dither, clustered dots, noise, a checkerboard whose
// lines hold as many runs as a line can, wide bars beside single pixels), drawn over a grey ramp;
// and a photograph-like picture under an ordered dither, as the colour pages' tests lay it on a
// page in two grey levels or two colours.
#ifndef TESTKIT_HALFTONES_H
#define TESTKIT_HALFTONES_H

#include <cmath>
#include <cstdint>
#include <random>

#include "testkit_pixels.h"

namespace norvtest {

struct HalftonePattern {
  const char *name;
  bool (*black)(int32_t x, int32_t y, std::mt19937 &random);
};

inline constexpr int kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// A grey ramp across the page, darker down it (0 to 63).
inline int32_t greyRamp(int32_t x, int32_t y) {
  return (x * 7 + y * 3) % 64;
}

inline constexpr HalftonePattern kHalftonePatterns[] = {
    {"ordered dither",
     [](int32_t x, int32_t y, std::mt19937 &) { return greyRamp(x, y) > kBayer8[y % 8][x % 8]; }},
    {"clustered dots",
     [](int32_t x, int32_t y, std::mt19937 &) {
       const int32_t dx = (x + y) % 8 - 4, dy = (x - y + 800) % 8 - 4;
       return dx * dx + dy * dy < greyRamp(x, y) / 2;
     }},
    {"noise", [](int32_t, int32_t, std::mt19937 &random) { return (random() & 1) != 0; }},
    {"checkerboard", [](int32_t x, int32_t y, std::mt19937 &) { return ((x + y) & 1) != 0; }},
    // Make-up codes, pass modes and runs that reach either edge.
    {"bars and specks",
     [](int32_t x, int32_t y, std::mt19937 &random) {
       return (x / 67 + y / 5) % 2 != 0 ? x % 97 != 3 : random() % 29 == 0;
     }},
};

// A photograph-like tone of page pixel (x, y), 0 (light) to 64 (dark): light and shade that
// change smoothly over a few hundred pixels, every tone somewhere on a page of 600 x 400 pixels.
inline int32_t photoTone(int32_t x, int32_t y) {
  const double t = 32.0 + 22.0 * std::sin(x / 61.0) * std::cos(y / 47.0) +
                   10.0 * std::sin((x + 2.0 * y) / 113.0);
  return t < 0 ? 0 : t > 64 ? 64 : static_cast<int32_t>(t);
}

// Whether pixel (x, y) is ink in the ordered dither (Bayer 8 x 8) of photoTone.
inline bool ditheredPhotoInk(int32_t x, int32_t y) {
  return photoTone(x, y) > kBayer8[y % 8][x % 8];
}

inline Bitmap halftoneBitmap(const HalftonePattern &p, int32_t width, int32_t height,
                             uint32_t seed) {
  std::mt19937 random(seed);
  Bitmap b(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) b.set(x, y, p.black(x, y, random));
  return b;
}

}  // namespace norvtest

#endif
