// Packed-pixel access for tests: the one model of the core's row layout that the kernels are
// checked against. Pixel x of a packed row is `depth` bits (1, 2, 4, 8, 16 or 32) counted from
// the most significant end of its native 32-bit word, so on this little-endian machine the
// pixel-order byte k of a row is stored at byte k ^ 3. Reads and writes go through memcpy, so
// rows need no alignment. Rows of bytes in pixel order (P4, device-independent bitmaps) have
// their own bit access. `Bitmap` is the one packed 1-bit bitmap of the tests, framed or not.
#ifndef NORV_TESTKIT_PIXELS_H
#define NORV_TESTKIT_PIXELS_H

#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace norvtest {

// Bits [bit, bit + n) of a row of 32-bit words, n <= 32 and within one word.
inline uint32_t getBits(const uint8_t *row, int64_t bit, int n) {
  uint32_t word;
  std::memcpy(&word, row + 4 * (bit >> 5), 4);
  const uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
  return (word >> (32 - n - (bit & 31))) & mask;
}
inline void setBits(uint8_t *row, int64_t bit, int n, uint32_t value) {
  uint32_t word;
  std::memcpy(&word, row + 4 * (bit >> 5), 4);
  const uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
  const int shift = 32 - n - static_cast<int>(bit & 31);
  word = (word & ~(mask << shift)) | ((value & mask) << shift);
  std::memcpy(row + 4 * (bit >> 5), &word, 4);
}

// Pixel x of a packed row.
inline uint32_t pixel(const uint8_t *row, int64_t x, int depth) {
  return getBits(row, x * depth, depth);
}
inline void setPixel(uint8_t *row, int64_t x, int depth, uint32_t value) {
  setBits(row, x * depth, depth, value);
}

// Byte k of a packed row in pixel order (the order of a PNM raster row).
inline uint8_t &pixelOrderByte(uint8_t *row, int64_t k) {
  return row[k ^ 3];
}
inline uint8_t pixelOrderByte(const uint8_t *row, int64_t k) {
  return row[k ^ 3];
}

// Bit i of a row of bytes whose first bit is the top bit of byte 0: the order of P4 rasters,
// device-independent bitmaps, TIFF scanlines and the primitives' 1-bit rows (not the words
// above).
inline bool byteRowBit(const uint8_t *row, int64_t i) {
  return (row[i >> 3] >> (7 - (i & 7))) & 1;
}
inline void setByteRowBit(uint8_t *row, int64_t i, bool on) {
  const auto mask = static_cast<uint8_t>(0x80u >> (i & 7));
  row[i >> 3] = static_cast<uint8_t>(on ? row[i >> 3] | mask : row[i >> 3] & ~mask);
}

// The bits of the last pixel-order byte of `width` 1-bit pixels that hold pixels (the first
// pixel at the byte's top bit).
inline uint8_t lastByteMask(int64_t width) {
  return width % 8 == 0 ? 0xFF : static_cast<uint8_t>(0xFF00 >> (width % 8));
}

// Pixels that differ among `width` 1-bit pixels of two packed rows, starting at the first pixel
// of pixel-order byte aByte of a and bByte of b: whole bytes at a time (the tests compare full
// pages).
inline int64_t differingRowPixels(const uint8_t *a, int64_t aByte, const uint8_t *b, int64_t bByte,
                                  int64_t width) {
  const int64_t bytes = (width + 7) / 8;
  int64_t n = 0;
  for (int64_t k = 0; k < bytes; ++k) {
    uint8_t diff = a[(aByte + k) ^ 3] ^ b[(bByte + k) ^ 3];
    if (k + 1 == bytes) diff &= lastByteMask(width);
    n += std::popcount(diff);
  }
  return n;
}

// Pixel (x, y) of 1-bit rows of 32-bit words, `wordsPerRow` words a row apart.
inline bool bitAt(const uint32_t *rows, int64_t wordsPerRow, int64_t x, int64_t y) {
  return pixel(reinterpret_cast<const uint8_t *>(rows + y * wordsPerRow), x, 1) != 0;
}

// A packed 1-bit bitmap in the row layout above (1 = black): the model that tests build
// inputs in and compare results with. Content pixel (x, y) lies `frame` pixels right of and
// below the buffer's origin (frame 0: unframed). A row is the frame's and the content's words
// rounded up to a multiple of `alignWords`, plus `extraWords` of padding after them. Equality
// compares the layout and every word, frame and padding included; `differingPixels` compares
// the content alone. A layout of another `depth` (2, 4, 8, 16 or 32 bits a pixel, the frame
// as many pixels) makes a packed raster of that depth: `sample` and `setSample` reach its
// pixels, and get and set read any sample but 0 as black and write 1.
struct BitmapLayout {
  int32_t frame = 0;
  int32_t alignWords = 1;
  int32_t extraWords = 0;
  int32_t depth = 1;
};
struct Bitmap {
  int32_t width = 0, height = 0, frame = 0, depth = 1, wordsPerRow = 0;
  std::vector<uint32_t> words;  // all rows, the frame's included; zero when made

  Bitmap() = default;
  Bitmap(int32_t w, int32_t h, BitmapLayout layout = {})
      : width(w),
        height(h),
        frame(layout.frame),
        depth(layout.depth),
        wordsPerRow(static_cast<int32_t>(
            ((int64_t{w} + 2 * layout.frame) * layout.depth + 32 * layout.alignWords - 1) /
                (32 * layout.alignWords) * layout.alignWords +
            layout.extraWords)),
        words(static_cast<size_t>(wordsPerRow) * static_cast<size_t>(h + 2 * layout.frame)) {}

  // The words of content row y (the row `frame + y` of the buffer).
  uint32_t *row(int64_t y) { return words.data() + (frame + y) * wordsPerRow; }
  const uint32_t *row(int64_t y) const { return words.data() + (frame + y) * wordsPerRow; }
  int32_t bytesPerRow() const { return 4 * wordsPerRow; }
  // The buffer as bytes (its first row first), for calls that take packed rows.
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words.data()); }

  // Sample (x, y) of the content; x and y may reach into the frame.
  uint32_t sample(int64_t x, int64_t y) const {
    return pixel(reinterpret_cast<const uint8_t *>(row(y)), frame + x, depth);
  }
  void setSample(int64_t x, int64_t y, uint32_t value) {
    setPixel(reinterpret_cast<uint8_t *>(row(y)), frame + x, depth, value);
  }
  bool get(int64_t x, int64_t y) const { return sample(x, y) != 0; }
  void set(int64_t x, int64_t y, bool black = true) { setSample(x, y, black ? 1 : 0); }
  // Pixel (x, y), white outside the content.
  bool getClipped(int64_t x, int64_t y) const {
    return x >= 0 && y >= 0 && x < width && y < height && get(x, y);
  }
  // Sets pixel (x, y); nothing outside the content (frame and padding included).
  void setClipped(int64_t x, int64_t y, bool black = true) {
    if (x >= 0 && y >= 0 && x < width && y < height) set(x, y, black);
  }
  // The w x h content rectangle at (x0, y0).
  void fill(int64_t x0, int64_t y0, int64_t w, int64_t h, bool black = true) {
    for (int64_t y = y0; y < y0 + h; ++y)
      for (int64_t x = x0; x < x0 + w; ++x) set(x, y, black);
  }
  // Black content pixels.
  int64_t count() const {
    int64_t n = 0;
    for (int64_t y = 0; y < height; ++y)
      for (int64_t x = 0; x < width; ++x) n += get(x, y);
    return n;
  }

  auto operator<=>(const Bitmap &other) const = default;
};

// A bitmap drawn as text, one string a row ('#' black, anything else white); the width is the
// first row's.
inline Bitmap bitmapFromText(const std::vector<std::string> &rows, BitmapLayout layout = {}) {
  Bitmap bitmap(rows.empty() ? 0 : static_cast<int32_t>(rows[0].size()),
                static_cast<int32_t>(rows.size()), layout);
  for (int64_t y = 0; y < bitmap.height; ++y)
    for (int64_t x = 0; x < bitmap.width; ++x) bitmap.set(x, y, rows[y].at(x) == '#');
  return bitmap;
}

// Content pixels that differ between two bitmaps of one size, whatever their layouts; -1 when
// the sizes differ.
inline int64_t differingPixels(const Bitmap &a, const Bitmap &b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int64_t n = 0;
  if (a.depth == 1 && b.depth == 1 && a.frame % 8 == 0 && b.frame % 8 == 0) {
    for (int64_t y = 0; y < a.height; ++y)
      n += differingRowPixels(reinterpret_cast<const uint8_t *>(a.row(y)), a.frame / 8,
                              reinterpret_cast<const uint8_t *>(b.row(y)), b.frame / 8, a.width);
    return n;
  }
  for (int64_t y = 0; y < a.height; ++y)
    for (int64_t x = 0; x < a.width; ++x) n += a.get(x, y) != b.get(x, y);
  return n;
}

// A deterministic pixel value for (x, y) at a depth: a hash, so neighbouring pixels differ.
inline uint32_t pattern(int64_t x, int64_t y, int depth) {
  const uint32_t h = static_cast<uint32_t>(x * 2654435761u) ^ static_cast<uint32_t>(y * 40503u + 7);
  const uint32_t v = h ^ (h >> 13);
  return depth == 32 ? v : v & ((1u << depth) - 1);
}

}  // namespace norvtest

#endif
