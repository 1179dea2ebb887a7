// Test support: colour pages as the encoder writes them (an RGB scan converted into a TIFF-FX of
// a text mask over a JPEG background at a reduced resolution), and such a document with its
// background strip replaced by other JPEG bytes (one claiming a frame far larger than the band),
// appended to the file, the strip's offset and byte count rewritten in place (the encoder writes
// little-endian files whose layers are SubIFDs, the background's strip a single one), or with its
// background's RowsPerStrip rewritten (to one above its height).
#ifndef CTL_TEST_CONVERTED_PAGES_H
#define CTL_TEST_CONVERTED_PAGES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "enc_convert.h"
#include "testkit_files.h"
#include "testkit_jpeg.h"
#include "testkit_rgb_tiff.h"

namespace ctl_test {

using norvtest::encodeJpeg;
using norvtest::encodeJpegComponentScans;
using norvtest::JpegKind;
using norvtest::testPicture;
using norvtest::withFrameSize;

// Converts a colour page of width x height at dpi (a gradient with dark bars for text) into the
// TIFF-FX at path; false when the conversion fails.
inline bool convertColourPage(const std::string &path, uint32_t width, uint32_t height, float dpi) {
  norvtest::TempFile scan("scan");
  norvtest::writeRgbTiff(
      scan.name(), {{width, height}},
      [&](size_t i, uint32_t) {
        const size_t pixel = i / 3, x = pixel % width, y = pixel / width;
        if (y % 40 >= 30 && y % 40 < 36 && x % 50 < 40) return 20u;  // a line of "words"
        return static_cast<uint32_t>(96 + (x * 97 + y * 53 + (i % 3) * 40) % 150);
      },
      dpi);
  return norvenc::convertTiffFileToTfx(scan.path(), path.c_str()) == 0;
}

namespace detail {

inline uint32_t load(const std::vector<uint8_t> &b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
  return v;
}

inline void store32(std::vector<uint8_t> *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first value of the entry at `entry` (inline when the values fit its 4 bytes).
inline uint32_t firstValue(const std::vector<uint8_t> &b, size_t entry) {
  const uint32_t type = load(b, entry + 2, 2), count = load(b, entry + 4, 4);
  const int size = type == 3 ? 2 : 4;
  const size_t at = uint64_t{count} * size <= 4 ? entry + 8 : load(b, entry + 8, 4);
  return load(b, at, size);
}

// The entries (their offsets) of every IFD of layer 1 under the directory at ifd that carry tag.
inline void backgroundEntries(const std::vector<uint8_t> &b, uint32_t ifd, uint32_t tag, int depth,
                              std::vector<size_t> *found) {
  const uint32_t entries = load(b, ifd, 2);
  size_t at = 0;
  bool background = false;
  for (uint32_t e = 0; e < entries; ++e) {
    const size_t entry = ifd + 2 + size_t{e} * 12;
    const uint32_t code = load(b, entry, 2), n = load(b, entry + 4, 4);
    if (code == tag && n == 1) at = entry;
    if (code == 34732) background = firstValue(b, entry) == 1;  // ImageLayer
    if (code == 330 && depth == 0) {                            // SubIFDs
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t sub =
            n == 1 ? load(b, entry + 8, 4) : load(b, load(b, entry + 8, 4) + 4 * k, 4);
        backgroundEntries(b, sub, tag, 1, found);
      }
    }
  }
  if (background && at != 0) found->push_back(at);
}

// The entries of tag of every background IFD of the document (its pages' chain and their
// SubIFDs).
inline std::vector<size_t> backgroundEntries(const std::vector<uint8_t> &b, uint32_t tag) {
  std::vector<size_t> found;
  for (uint32_t ifd = load(b, 4, 4); ifd != 0 && ifd + 2 < b.size();
       ifd = load(b, ifd + 2 + size_t{load(b, ifd, 2)} * 12, 4))
    backgroundEntries(b, ifd, tag, 0, &found);
  return found;
}

}  // namespace detail

// The document with the background strip of every page replaced by jpeg; empty when it holds no
// background in one strip.
inline std::vector<uint8_t> withBackgroundStrip(std::vector<uint8_t> tfx,
                                                const std::vector<uint8_t> &jpeg) {
  if (tfx.size() < 8 || tfx[0] != 'I' || tfx[1] != 'I') return {};
  const std::vector<size_t> offsets = detail::backgroundEntries(tfx, 273);
  const std::vector<size_t> counts = detail::backgroundEntries(tfx, 279);
  if (offsets.empty() || offsets.size() != counts.size()) return {};
  const auto offset = static_cast<uint32_t>(tfx.size());
  tfx.insert(tfx.end(), jpeg.begin(), jpeg.end());
  for (size_t i = 0; i < offsets.size(); ++i) {
    detail::store32(&tfx, offsets[i] + 8, offset);
    detail::store32(&tfx, counts[i] + 8, static_cast<uint32_t>(jpeg.size()));
  }
  return tfx;
}

// The document with the RowsPerStrip of every background IFD set to rows (stored as a LONG);
// empty when it has none. The container library's writer keeps it at the layer's height at most,
// which TIFF 6.0 does not ask.
inline std::vector<uint8_t> withBackgroundRowsPerStrip(std::vector<uint8_t> tfx, uint32_t rows) {
  if (tfx.size() < 8 || tfx[0] != 'I' || tfx[1] != 'I') return {};
  const std::vector<size_t> entries = detail::backgroundEntries(tfx, 278);
  if (entries.empty()) return {};
  for (const size_t entry : entries) {
    tfx[entry + 2] = 4;  // LONG
    tfx[entry + 3] = 0;
    detail::store32(&tfx, entry + 8, rows);
  }
  return tfx;
}

// How a small JPEG is coded: baseline, progressive, or baseline with three components in a scan
// each (which a decoder holds whole, as it does a progressive image).
enum class JpegScans { Baseline, Progressive, OnePerComponent };

// A 64 x 48 picture of kind coded so, its frame header claiming width x height.
inline std::vector<uint8_t> claimingJpeg(JpegKind kind, JpegScans scans, int width, int height) {
  const std::vector<uint8_t> picture = testPicture(64, 48, kind == JpegKind::Grey ? 1 : 3, 7);
  return withFrameSize(scans == JpegScans::OnePerComponent
                           ? encodeJpegComponentScans(picture, 64, 48)
                           : encodeJpeg(picture, 64, 48, kind, scans == JpegScans::Progressive),
                       width, height);
}

// A colour page of 600 x 450 at 300 dpi converted into path, its background (200 x 150) replaced
// by jpeg.
inline void convertWithBackground(const std::string &path, const std::vector<uint8_t> &jpeg) {
  ASSERT_TRUE(convertColourPage(path, 600, 450, 300));
  const std::vector<uint8_t> tfx = withBackgroundStrip(norvtest::readFile(path), jpeg);
  ASSERT_FALSE(tfx.empty());
  ASSERT_TRUE(norvtest::writeFile(path, tfx));
}

}  // namespace ctl_test

#endif
