// TifPage::Render: one directory of a plain TIFF read whole through libtiff, shrunk for
// zoomed-out views, cut to the rectangle and copied into the caller's bitmap.
//
// A page of one 1-bit sample (WhiteIsZero or BlackIsZero, in strips) is read row by row as
// packed bits with 1 = black (a JBIG page strip by strip: libtiff's JBIG codec has no row reads).
// Every other page is read through libtiff's RGBA reader, which widens any sample depth and expands
// palettes: a page of one grey sample becomes 8-bit grey, everything else 24-bit colour; a page
// with an alpha sample is drawn over white, as on paper. Both
// readers deliver the rows as stored; a page whose Orientation (TIFF 6.0, tag 274) is not 1 is then
// turned to how it is meant to be seen: mirrored for 2 and 4, a half turn for 3, and for 5 to 8
// (stored rows are columns of the page) transposed, so that its width and height trade places, as
// the file's page size says (TifFile). The turn is the image core's word-parallel quarter or half
// turn of a copy in the core's word order (colour as three channels), whose rows are taken back
// top-down or bottom-up (the mirrors). Pages larger than kMaxBandPixels are not read, nor grey
// and colour pages past the encoder's pixel limit of such pages (80 million pixels unless
// NORVVIEW_COLOUR_PAGE_PIXELS says otherwise), judged before the directory is read. When shrunk,
// a page is first reduced by the scale's whole part, each pixel the mean of its block (a 1-bit page
// as grey: black 0, white 255), so that every pixel of the page counts; what is left of the scale
// (less than 2) is resampled, grey by the image core's bilinear rescale, colour by the primitives'
// linear resize, to the page size divided by the scale (truncated, at least 1; a quotient a
// rounding error short of a whole number counts as that number, as the callers' page size times
// the zoom does). RenderConverted draws the same
// into a bitmap of its own and hands the monochrome device that drawing at 1 bit. The render poll
// is asked every kRowsPerPoll rows of a bilevel page, before each run of whole strips (or tiles) of
// at least kRowsPerPoll rows that the RGBA reader reads, and before and after shrinking.
//
// A page whose strips are of varying height (StripRowCounts, which libtiff does not know) is
// refused: libtiff would draw its first strip as the whole page and the rest white. A strip or
// tile that fails to read or decode fails the page in both readers, and so does one whose decode
// libtiff tells an error for while answering success (its JPEG codec for a marker of no meaning),
// or whose Deflate stream fails its data check past the rows libtiff took
// (TifFile::CheckDeflateData).
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image_adapter.h"
#include "pxl_dib.h"
#include "pxl_image.h"
#include "pxl_owners_internal.h"
#include "pxl_rotate.h"
#include "qtz_err.h"
#include "qtz_state.h"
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
// blue, green, red; rows of whole 32-bit words, as the image core's row copies take them.

struct Raster {
  int32_t width = 0, height = 0, depth = 0;
  int64_t stride = 0;
  std::vector<uint8_t> pixels;
  // Bytes of a row that hold pixels.
  int64_t rowBytes() const { return (int64_t{width} * depth + 7) / 8; }
  uint8_t *row(int32_t y) { return pixels.data() + y * stride; }
  const uint8_t *row(int32_t y) const { return pixels.data() + y * stride; }
  void size(int32_t w, int32_t h, int32_t d) {
    width = w;
    height = h;
    depth = d;
    stride = (int64_t{w} * d + 31) / 32 * 4;
    pixels.assign(static_cast<size_t>(stride * h), 0);
  }
};

// The rows of a bilevel page in order, as libtiff decodes them: a row at a time, except that
// libtiff's JBIG codec decodes only whole strips (its row reads fail), so a JBIG page is decoded
// a strip at a time and its rows are taken from the strip.
class BilevelRows {
 public:
  explicit BilevelRows(TIFF *tiff) : tiff_(tiff) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    byStrip_ = compression == COMPRESSION_JBIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
  }
  // The bytes of one row (TIFFScanlineSize64), or null when it cannot be read.
  const uint8_t *row(uint32_t y) {
    const uint64_t line = TIFFScanlineSize64(tiff_);
    if (!byStrip_) {
      buffer_.resize(static_cast<size_t>(line));
      return TIFFReadScanline(tiff_, buffer_.data(), y, 0) == 1 ? buffer_.data() : nullptr;
    }
    if (rowsPerStrip_ == 0) return nullptr;
    const uint32_t strip = y / rowsPerStrip_;
    if (strip != strip_) {
      // The strip's decoded size is what libtiff gives for it (at most the page's rows).
      const tmsize_t size = TIFFStripSize(tiff_);
      if (size <= 0) return nullptr;
      buffer_.resize(static_cast<size_t>(size));
      const tmsize_t got = TIFFReadEncodedStrip(tiff_, strip, buffer_.data(), size);
      if (got < 0) return nullptr;
      strip_ = strip;
      stripBytes_ = static_cast<uint64_t>(got);
    }
    const uint64_t at = uint64_t{y % rowsPerStrip_} * line;
    return at + line <= stripBytes_ ? buffer_.data() + at : nullptr;
  }

 private:
  TIFF *tiff_;
  bool byStrip_ = false;
  uint32_t rowsPerStrip_ = UINT32_MAX;
  uint32_t strip_ = UINT32_MAX;
  uint64_t stripBytes_ = 0;
  std::vector<uint8_t> buffer_;
};

bool readBilevel(TIFF *tiff, uint16_t photometric, Raster *out) {
  const int64_t bytes = out->rowBytes();
  if (TIFFScanlineSize64(tiff) < static_cast<uint64_t>(bytes))
    return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
  BilevelRows rows(tiff);
  for (int32_t y = 0; y < out->height; ++y) {
    if (y % kRowsPerPoll == 0 && renderAbandoned()) return false;
    const uint8_t *line = rows.row(static_cast<uint32_t>(y));
    if (line == nullptr) return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
    uint8_t *row = out->row(y);
    std::memcpy(row, line, static_cast<size_t>(bytes));
    if (photometric == PHOTOMETRIC_MINISBLACK)
      for (int64_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (out->width % 8 != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - out->width % 8));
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
  const uint32_t height = static_cast<uint32_t>(out->height);
  const uint32_t chunk = rgbaChunkRows(tiff, height);
  // Made before the reader, which holds blocks of libtiff's until it is ended.
  std::vector<uint32_t> rgba(static_cast<size_t>(out->width) * chunk);
  TIFFRGBAImage reader;
  // Stop on error: a strip that fails to decode fails the page (the reader would go on and
  // show the rows it could not decode as if they were the page's).
  if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&reader, tiff, 1, message))
    return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
  reader.req_orientation = orientation;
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
        // The reader's colours are multiplied by their alpha (unassociated alpha too: the reader
        // multiplies it in); the page lies on white paper, so what is transparent shows the
        // paper, not black: c + (255 - a), at most 255 as c is at most a. Pages without alpha
        // have a = 255.
        const uint32_t paper = 255 - TIFFGetA(src[x]);
        if (grey) {
          row[x] = static_cast<uint8_t>(TIFFGetR(src[x]) + paper);
        } else {
          row[3 * x] = static_cast<uint8_t>(TIFFGetB(src[x]) + paper);
          row[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(src[x]) + paper);
          row[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(src[x]) + paper);
        }
      }
    }
  }
  TIFFRGBAImageEnd(&reader);
  return ok;
}

// How the stored raster is turned as its Orientation says (TIFF 6.0: where row 0 and column 0
// of the stored image lie on the page as seen), for orientations 1 to 8: clockwise quarter turns
// (90: seen (x, y) = stored (y, h-1-x); 270: stored (w-1-y, x)), then whether the turned rows are
// taken bottom-up. A mirror left to right (2) is a half turn taken bottom-up; a transposition (5)
// is three quarter turns taken bottom-up.
struct Turn {
  int32_t quarterTurns;
  bool bottomUp;
};
constexpr Turn kTurns[8] = {{0, false}, {2, true},  {2, false}, {0, true},
                            {3, true},  {1, false}, {1, true},  {3, false}};

// Rows between a 1-, 8- or 24-bit raster and a framed core image of its size and depth (24 bits
// as three 8-bit channels, red first): each row's bytes in or out of the core's word order,
// colour pixels split into or merged from the channels.
enum class RowCopy { kIntoImage, kOutTopDown, kOutBottomUp };

int32_t copyRows(PxlContext *ctx, Pixr *image, Raster *raster, RowCopy copy) {
  const int32_t planes = raster->depth == 24 ? 3 : 1;
  uint8_t *data[3] = {};
  int32_t stride = 0;
  for (int32_t c = 0; c < planes; ++c) {
    Pixr *plane = image;
    if (planes == 3)
      if (const int32_t s = pxlGetImageChannel(ctx, image, c, &plane); s != 0) return s;
    if (const int32_t s = pxlGetImageData(ctx, plane, &data[c]); s != 0) return s;
    if (const int32_t s = pxlGetImageBytesPerRow(ctx, plane, &stride); s != 0) return s;
  }
  const bool into = copy == RowCopy::kIntoImage;
  for (int32_t y = 0; y < raster->height; ++y) {
    const int64_t at = int64_t{copy == RowCopy::kOutBottomUp ? raster->height - 1 - y : y} * stride;
    uint8_t *row = raster->row(y);
    if (planes == 3) {
      (into ? pxlBgrToPlanesRow : pxlPlanesToBgrRow)(ctx, row, data[0] + at, data[1] + at,
                                                     data[2] + at, raster->width);
    } else if (const int32_t s = pxlConvertRowsFlipped(ctx, row, data[0] + at, 1, 0,
                                                       static_cast<int32_t>(raster->stride), stride,
                                                       into ? 0 : 1);
               s != 0) {
      return s;
    }
  }
  return 0;
}

// The stored raster turned to the page as seen, by the image core's word-parallel quarter and
// half turns; the turned rows are copied out in the order the orientation asks. Each copy is let
// go as soon as the next holds the page, so that no more than two copies of it are held at once.
bool applyOrientation(PxlContext *ctx, uint16_t orientation, Raster *image) {
  if (orientation <= ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) return true;
  const Turn turn = kTurns[orientation - 1];
  const int32_t width = image->width, height = image->height, depth = image->depth;
  pxl::OwnedImage stored(ctx), turned(ctx);
  if (const int32_t s = depth == 24
                            ? pxlCreateMultiChannelImage(ctx, width, height, 8, 100, 100, 32, 3, 1,
                                                         nullptr, stored.put())
                            : pxlCreateImage(ctx, width, height, depth, 100, 100, 32, stored.put());
      s != 0)
    return renderFailed(kUnitTifPageRender, s);
  if (const int32_t s = copyRows(ctx, stored.get(), image, RowCopy::kIntoImage); s != 0)
    return renderFailed(kUnitTifPageRender, s);
  *image = Raster{};
  int32_t status = 0;
  switch (turn.quarterTurns) {
    case 1:
      status = pxlRotate90(ctx, stored.get(), turned.put());
      break;
    case 2:
      status = pxlRotate180(ctx, stored.get(), turned.put());
      break;
    case 3:
      status = pxlRotate270(ctx, stored.get(), turned.put());
      break;
    default:
      turned.reset(stored.release());
  }
  if (status != 0) return renderFailed(kUnitTifPageRender, status);
  stored.reset();
  const bool across = turn.quarterTurns % 2 != 0;
  image->size(across ? height : width, across ? width : height, depth);
  if (const int32_t s = copyRows(ctx, turned.get(), image,
                                 turn.bottomUp ? RowCopy::kOutBottomUp : RowCopy::kOutTopDown);
      s != 0)
    return renderFailed(kUnitTifPageRender, s);
  return true;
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
  // libtiff would read the first strip as the whole page (or each strip as RowsPerStrip rows).
  if (hasStripRowCounts(tiff)) return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
  const bool grey = samples == 1 && (photometric == PHOTOMETRIC_MINISWHITE ||
                                     photometric == PHOTOMETRIC_MINISBLACK);
  if (grey && bits == 1 && !TIFFIsTiled(tiff)) {
    out->size(static_cast<int32_t>(width), static_cast<int32_t>(height), 1);
    return readBilevel(tiff, photometric, out);
  }
  out->size(static_cast<int32_t>(width), static_cast<int32_t>(height), grey ? 8 : 24);
  return readRgba(tiff, orientation, grey, out);
}

bool readDirectory(PxlContext *ctx, TIFF *tiff, Raster *out) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  return readStored(tiff, orientation, out) && applyOrientation(ctx, orientation, out);
}

// The sample of channel c of pixel x of a 1-, 8- or 24-bit row (1-bit pixels as grey: black 0,
// white 255).
uint32_t rasterSample(const uint8_t *row, int32_t depth, int32_t x, int32_t c) {
  if (depth == 1) return (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  return depth == 8 ? row[x] : row[3 * x + c];
}

// The raster reduced by a whole factor: each pixel the rounded mean of a factor x factor block,
// one pixel per whole block (blocks cut by the right or bottom edge are left out, as the TIFF-FX
// pages' reductions leave them), at least one per side, averaged over what the page has when it
// is smaller than a block. A 1-bit raster becomes 8-bit grey. A bilinear resample alone reads
// only the few pixels around each sample point: at a quarter of the size most columns and rows
// of a page are never read, and thin strokes of text and lines drop out or break up.
void averageBlocks(Raster *image, int32_t factor) {
  const int32_t depth = image->depth, channels = depth == 24 ? 3 : 1;
  Raster out;
  out.size(std::max(1, image->width / factor), std::max(1, image->height / factor),
           depth == 1 ? 8 : depth);
  std::vector<uint64_t> sums(static_cast<size_t>(out.width) * channels);
  for (int32_t by = 0; by < out.height; ++by) {
    std::fill(sums.begin(), sums.end(), 0);
    const int32_t top = by * factor, rows = std::min(factor, image->height - top);
    for (int32_t y = top; y < top + rows; ++y) {
      const uint8_t *src = image->row(y);
      for (int32_t bx = 0; bx < out.width; ++bx) {
        const int32_t left = bx * factor, right = std::min(left + factor, image->width);
        for (int32_t x = left; x < right; ++x)
          for (int32_t c = 0; c < channels; ++c)
            sums[static_cast<size_t>(bx) * channels + c] += rasterSample(src, depth, x, c);
      }
    }
    uint8_t *dst = out.row(by);
    for (int32_t bx = 0; bx < out.width; ++bx) {
      const uint64_t count =
          uint64_t{static_cast<uint32_t>(std::min(factor, image->width - bx * factor))} *
          static_cast<uint32_t>(rows);
      for (int32_t c = 0; c < channels; ++c) {
        const size_t i = static_cast<size_t>(bx) * channels + c;
        dst[i] = static_cast<uint8_t>((sums[i] + count / 2) / count);
      }
    }
  }
  *image = std::move(out);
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
                  static_cast<size_t>(image->rowBytes()));
    if (!source.ResizeInto(&target)) return false;
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(out.row(y), target.GetData() + int64_t{y} * target.GetStride(),
                  static_cast<size_t>(out.rowBytes()));
  }
  *image = std::move(out);
  return true;
}

// How far a quotient by the scale may fall short of a whole number and still count as it.
constexpr double kRoundingAllowance = 1e-6;

// A side of the page divided by the scale, truncated, at least 1. The callers work out the
// rectangle they ask for as the page's size times the zoom (1 / scale), truncated; a quotient a
// rounding error short of a whole number (1000 / (1 / 0.03) = 29.999...) counts as that number,
// so that the drawing is never a pixel short of such a rectangle. Sides are at most kMaxBandSide,
// so the quotient's own error is far below the allowance.
int32_t reducedSide(int32_t side, double scale) {
  return std::max<int32_t>(1, static_cast<int32_t>(side / scale + kRoundingAllowance));
}

// The whole factor a page is first reduced by: the scale truncated, at least 1, with the same
// allowance (a scale of 2.9999999 reduces by 3).
int32_t wholeFactor(double scale) {
  return std::max<int32_t>(1, static_cast<int32_t>(scale + kRoundingAllowance));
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
  if (buffer == nullptr || file_ == nullptr || file_->state() == nullptr || !(scale > 0))
    return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
  // Judged from the directory as the file was opened, before anything is read or decoded.
  if (!file_->WithinColourPageLimit(directory_, !limitTold_)) {
    limitTold_ = true;
    return renderFailed(kUnitTifPageRender, QTZ_ERR_OUT_OF_BOUNDS);
  }
  if (!file_->SelectDirectory(directory_)) return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
  Raster image;
  const int64_t errorsBefore = file_->libraryErrors();
  if (!readDirectory(file_->state()->ipwContext, file_->tiff(), &image)) return false;
  // A decode libtiff told an error of failed, whatever it answered: its rows are not the page's.
  if (file_->libraryErrors() != errorsBefore)
    return renderFailed(kUnitTifPageRender, QTZ_ERR_PARAM);
  // Nor are those of a Deflate strip whose stream fails its data check past them.
  if (const int32_t s = file_->CheckDeflateData(directory_); s != 0)
    return renderFailed(kUnitTifPageRender, s);
  if (scale > 1) {
    if (renderAbandoned()) return false;
    const int32_t w = reducedSide(image.width, scale), h = reducedSide(image.height, scale);
    // By the whole factor first (a 1-bit page widened to grey), then what is left of the scale,
    // less than 2, bilinear.
    const int32_t factor = wholeFactor(scale);
    if (factor > 1 || image.depth == 1) averageBlocks(&image, factor);
    if ((image.width != w || image.height != h) && !shrink(&image, w, h)) return false;
    if (renderAbandoned()) return false;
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
