// TifPage::Render: one directory of a plain TIFF read whole through libtiff, shrunk for
// zoomed-out views, cut to the rectangle and copied into the caller's bitmap.
//
// A page of one 1-bit sample (WhiteIsZero or BlackIsZero, in strips) is read row by row as
// packed bits with 1 = black. Every other page is read through libtiff's RGBA reader, which
// widens any sample depth and expands palettes: a page of one grey sample becomes 8-bit grey,
// everything else 24-bit colour. Both readers deliver the rows as stored; a page whose Orientation
// (TIFF 6.0, tag 274) is not 1 is then turned to how it is meant to be seen: mirrored for 2 and
// 4, a half turn for 3, and for 5 to 8 (stored rows are columns of the page) transposed, so that
// its width and height trade places, as the file's page size says (TifFile). Pages larger than
// kMaxBandPixels are not read. When shrunk, a
// 1-bit page is first widened to grey (black 0, white 255); grey pages are resampled by the
// image core's bilinear rescale, colour pages by the primitives' linear resize, to the page
// size divided by the scale (truncated, at least 1). RenderConverted draws the same into a
// bitmap of its own and hands the monochrome device that drawing at 1 bit. The render poll is
// asked every kRowsPerPoll rows of a bilevel page, before each run of whole strips (or tiles)
// of at least kRowsPerPoll rows that the RGBA reader reads, and before and after shrinking.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image_adapter.h"
#include "qtz_err.h"
#include "render_poll.h"
#include "tfx_band.h"
#include "tif_file.h"
#include "tif_page.h"
#include "word_order.h"

namespace ctl {
namespace {

constexpr const char *kUnitTifPageRender = "tif_page_render";

// Rows of a page read between two questions to the render poll (at least).
constexpr int32_t kRowsPerPoll = 64;

// Packed rows: 1-bit (bit 7 of byte 0 the leftmost pixel, 1 = black), 8-bit grey or 24-bit
// blue, green, red.

struct Raster {
  int32_t width = 0, height = 0, depth = 0;
  int64_t stride = 0;
  std::vector<uint8_t> pixels;
  uint8_t *row(int32_t y) { return pixels.data() + y * stride; }
  const uint8_t *row(int32_t y) const { return pixels.data() + y * stride; }
  void size(int32_t w, int32_t h, int32_t d) {
    width = w;
    height = h;
    depth = d;
    stride = d == 1 ? (int64_t{w} + 7) / 8 : int64_t{w} * d / 8;
    pixels.assign(static_cast<size_t>(stride * h), 0);
  }
};

bool readBilevel(TIFF *tiff, uint16_t photometric, Raster *out) {
  if (TIFFScanlineSize64(tiff) < static_cast<uint64_t>(out->stride))
    return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tiff)));
  for (int32_t y = 0; y < out->height; ++y) {
    if (y % kRowsPerPoll == 0 && renderAbandoned()) return false;
    if (TIFFReadScanline(tiff, line.data(), static_cast<uint32_t>(y), 0) != 1)
      return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
    uint8_t *row = out->row(y);
    std::memcpy(row, line.data(), static_cast<size_t>(out->stride));
    if (photometric == PHOTOMETRIC_MINISBLACK)
      for (int64_t i = 0; i < out->stride; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (out->width % 8 != 0)
      row[out->stride - 1] &= static_cast<uint8_t>(0xFF << (8 - out->width % 8));
  }
  return true;
}

// Rows read through libtiff's RGBA reader at a time: whole strips (or tiles) of at least
// kRowsPerPoll rows, so that no strip is decoded twice.
uint32_t rgbaChunkRows(TIFF *tiff, uint32_t height) {
  uint32_t unit = height;
  if (TIFFIsTiled(tiff))
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
  if (unit == 0 || unit >= height) return height;
  const uint64_t rows = (uint64_t{kRowsPerPoll} + unit - 1) / unit * unit;
  return static_cast<uint32_t>(std::min<uint64_t>(rows, height));
}

// The rows as stored, top-down: asked for the page's own orientation, the reader flips nothing.
bool readRgba(TIFF *tiff, uint16_t orientation, bool grey, Raster *out) {
  char message[1024];
  TIFFRGBAImage reader;
  if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&reader, tiff, 0, message))
    return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
  reader.req_orientation = orientation;
  const uint32_t height = static_cast<uint32_t>(out->height);
  const uint32_t chunk = rgbaChunkRows(tiff, height);
  std::vector<uint32_t> rgba(static_cast<size_t>(out->width) * chunk);
  bool ok = true;
  for (uint32_t top = 0; ok && top < height; top += chunk) {
    const uint32_t rows = std::min(chunk, height - top);
    reader.row_offset = static_cast<int>(top);
    reader.col_offset = 0;
    ok = !renderAbandoned() &&
         (TIFFRGBAImageGet(&reader, rgba.data(), static_cast<uint32_t>(out->width), rows) == 1 ||
          renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM));
    for (uint32_t y = 0; ok && y < rows; ++y) {
      const uint32_t *src = rgba.data() + static_cast<size_t>(y) * out->width;
      uint8_t *row = out->row(static_cast<int32_t>(top + y));
      for (int32_t x = 0; x < out->width; ++x) {
        if (grey) {
          row[x] = static_cast<uint8_t>(TIFFGetR(src[x]));
        } else {
          row[3 * x] = static_cast<uint8_t>(TIFFGetB(src[x]));
          row[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(src[x]));
          row[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(src[x]));
        }
      }
    }
  }
  TIFFRGBAImageEnd(&reader);
  return ok;
}

// Pixel (x, y) of a raster of depth 1 (1 = black), 8 or 24 as one value, and back.
uint32_t pixelAt(const Raster &r, int32_t x, int32_t y) {
  const uint8_t *row = r.row(y);
  switch (r.depth) {
    case 1:
      return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 8:
      return row[x];
    default:
      return uint32_t{row[3 * x]} | uint32_t{row[3 * x + 1]} << 8 | uint32_t{row[3 * x + 2]} << 16;
  }
}

void setPixel(Raster *r, int32_t x, int32_t y, uint32_t value) {
  uint8_t *row = r->row(y);
  switch (r->depth) {
    case 1:
      if (value != 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      break;
    case 8:
      row[x] = static_cast<uint8_t>(value);
      break;
    default:
      row[3 * x] = static_cast<uint8_t>(value);
      row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
  }
}

// The stored raster turned as its Orientation says (TIFF 6.0: where row 0 and column 0 of the
// stored image lie on the page as seen). For orientations 1 to 8: whether a stored row is a
// column of the page (5 to 8), and whether the stored x and y run against the page's.
struct Turn {
  bool transposed, flipX, flipY;
};
constexpr Turn kTurns[8] = {{false, false, false}, {false, true, false}, {false, true, true},
                            {false, false, true},  {true, false, false}, {true, false, true},
                            {true, true, true},    {true, true, false}};

void applyOrientation(uint16_t orientation, Raster *image) {
  if (orientation <= ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) return;
  const Turn turn = kTurns[orientation - 1];
  const int32_t w = image->width, h = image->height;
  Raster seen;
  seen.size(turn.transposed ? h : w, turn.transposed ? w : h, image->depth);
  for (int32_t y = 0; y < seen.height; ++y)
    for (int32_t x = 0; x < seen.width; ++x) {
      // Pixel (x, y) of the page as seen comes from stored pixel (sx, sy).
      const int32_t u = turn.transposed ? y : x, v = turn.transposed ? x : y;
      const int32_t sx = turn.flipX ? w - 1 - u : u, sy = turn.flipY ? h - 1 - v : v;
      setPixel(&seen, x, y, pixelAt(*image, sx, sy));
    }
  *image = std::move(seen);
}

bool readStored(TIFF *tiff, uint16_t orientation, Raster *out) {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  if (width < 1 || height < 1 || width > kMaxBandSide || height > kMaxBandSide ||
      int64_t{width} * height > kMaxBandPixels)
    return renderFailed(kUnitTifPageRender, QTZ_ERR_OUT_OF_BOUNDS);
  const bool grey = samples == 1 && (photometric == PHOTOMETRIC_MINISWHITE ||
                                     photometric == PHOTOMETRIC_MINISBLACK);
  if (grey && bits == 1 && !TIFFIsTiled(tiff)) {
    out->size(static_cast<int32_t>(width), static_cast<int32_t>(height), 1);
    return readBilevel(tiff, photometric, out);
  }
  out->size(static_cast<int32_t>(width), static_cast<int32_t>(height), grey ? 8 : 24);
  return readRgba(tiff, orientation, grey, out);
}

bool readDirectory(TIFF *tiff, Raster *out) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  if (!readStored(tiff, orientation, out)) return false;
  applyOrientation(orientation, out);
  return true;
}

void widenToGrey(Raster *image) {
  Raster grey;
  grey.size(image->width, image->height, 8);
  for (int32_t y = 0; y < image->height; ++y) {
    const uint8_t *src = image->row(y);
    uint8_t *dst = grey.row(y);
    for (int32_t x = 0; x < image->width; ++x) dst[x] = (src[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
  *image = std::move(grey);
}

// Bilinear resample of a grey or colour raster to width x height.
bool shrink(Raster *image, int32_t width, int32_t height) {
  Raster out;
  out.size(width, height, image->depth);
  DibImgBuf from, to;
  if (image->depth == 8) {
    PixlabImgBuf source(image->width, image->height, 8, &from);
    PixlabImgBuf target(width, height, 8, &to);
    if (!source.valid() || !target.valid()) return false;
    for (int32_t y = 0; y < image->height; ++y) {
      uint8_t *row = source.GetData() + int64_t{y} * source.GetStride();
      for (int32_t x = 0; x < image->width; ++x) row[x ^ 3] = image->row(y)[x];
    }
    if (!source.ResizeInto(&target)) return false;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *row = target.GetData() + int64_t{y} * target.GetStride();
      for (int32_t x = 0; x < width; ++x) out.row(y)[x] = coreByte(row, x);
    }
  } else {
    ImpImgBuf source(image->width, image->height, 24, &from);
    ImpImgBuf target(width, height, 24, &to);
    if (!source.valid() || !target.valid()) return false;
    for (int32_t y = 0; y < image->height; ++y)
      std::memcpy(source.GetData() + int64_t{y} * source.GetStride(), image->row(y),
                  static_cast<size_t>(image->stride));
    if (!source.ResizeInto(&target)) return false;
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(out.row(y), target.GetData() + int64_t{y} * target.GetStride(),
                  static_cast<size_t>(out.stride));
  }
  *image = std::move(out);
  return true;
}

// Bits [left, left + width) of a packed row into the start of dst.
void copyBits(const uint8_t *src, int32_t left, int32_t width, uint8_t *dst) {
  const int32_t shift = left % 8;
  const uint8_t *s = src + left / 8;
  const int32_t bytes = (width + 7) / 8;
  const int32_t available = (left + width + 7) / 8 - left / 8;
  for (int32_t i = 0; i < bytes; ++i) {
    const uint32_t hi = s[i];
    const uint32_t lo = i + 1 < available ? s[i + 1] : 0;
    dst[i] = static_cast<uint8_t>(((hi << 8 | lo) << shift) >> 8);
  }
  if (width % 8 != 0) dst[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
}

}  // namespace

bool TifPage::Render(DibImgBuf *buffer, Rect rectangle, double scale, int32_t) {
  if (buffer == nullptr || file_ == nullptr || file_->tiff() == nullptr ||
      file_->state() == nullptr || !(scale > 0) || !file_->SelectDirectory(directory_))
    return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
  Raster image;
  if (!readDirectory(file_->tiff(), &image)) return false;
  if (scale > 1) {
    if (renderAbandoned()) return false;
    if (image.depth == 1) widenToGrey(&image);
    const int32_t w = std::max<int32_t>(1, static_cast<int32_t>(image.width / scale));
    const int32_t h = std::max<int32_t>(1, static_cast<int32_t>(image.height / scale));
    if (!shrink(&image, w, h) || renderAbandoned()) return false;
  }
  // The rectangle, clamped to the image; one that misses it draws nothing.
  const Rect cut{std::max(rectangle.left, 0), std::max(rectangle.top, 0),
                 std::min(rectangle.right, image.width), std::min(rectangle.bottom, image.height)};
  if (cut.width() == 0 || cut.height() == 0)
    return renderFailed(kUnitTifPageRender, QTZ_ERR_OUT_OF_BOUNDS);
  if (!buffer->Create(Extent{cut.width(), cut.height()}, image.depth, 4)) return false;
  const int64_t stride = buffer->GetStride();
  for (int32_t y = 0; y < cut.height(); ++y) {
    const uint8_t *src = image.row(cut.top + y);
    uint8_t *dst = buffer->GetData() + y * stride;
    if (image.depth == 1)
      copyBits(src, cut.left, cut.width(), dst);
    else
      std::memcpy(dst, src + int64_t{cut.left} * image.depth / 8,
                  static_cast<size_t>(cut.width()) * image.depth / 8);
  }
  return true;
}

bool TifPage::RenderConverted(DibImgBuf *buffer, Rect rectangle, double scale, int32_t selector) {
  if (buffer == nullptr) return renderFailed(kUnitTifPageRender, QTZ_ERR_NULL);
  DibImgBuf drawing;
  return Render(&drawing, rectangle, scale, selector) &&
         drawingToBinary(drawing, drawing.GetSize(), buffer);
}

}  // namespace ctl
