// Pages of image files as core images and token images: one page of a TIFF file (by name, or
// of a file kept open so that pages read in order are each reached from the one before), or the
// first image of a file of any type the image core reads (TIFF, BMP, PNM, Sun raster, PCX), read
// by the image core, turned by a number of quarter turns, palettes expanded into three 8-bit
// channels, and the result described in a TcImage record for the encoder's page loop. A TIFF page
// is first turned as its Orientation (TIFF 6.0, tag 274) says: quarter turns and, for the
// mirrored orientations, its rows reversed; the page's size is checked as turned.
//
// Token coordinates and sizes are 16-bit, so pages wider or taller than 32,767 pixels are
// refused (2) rather than handed on to wrap, with words that name the page, its size and the
// limit; a TIFF page is refused by the size its directory gives, before it is decoded (a
// deflate-coded page of a few hundred kilobytes can hold 60000 x 60000 pixels). Grey and colour
// TIFF pages are also refused (2) by their directory's pixel count past the limit of such pages
// (tc_util_internal.h: 80 million pixels unless NORVVIEW_COLOUR_PAGE_PIXELS says otherwise),
// which the view control applies too, and so are pages whose strips claim more of the file's holes
// than their rows can need (a sparse file of a few kilobytes whose strip claims a gigabyte), which
// libtiff would read whole. Quarter turns are taken modulo 4 with negative counts turning the other
// way (-1 is three quarter turns). A TIFF page of a file kept open whose data were lost from a
// damaged point to the end of a strip or tile, as the core counts such losses, is refused (2000)
// rather than handed on drawn as far as it decoded.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "pxl_image.h"
#include "pxl_imagefile.h"
#include "pxl_owners_internal.h"
#include "pxl_pixops.h"
#include "pxl_rotate.h"
#include "pxl_tiff.h"
#include "pxl_tiffpage.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tc_util_internal.h"

namespace {

using tcutil::TcPageLimit;

bool oddTurns(int32_t quarterTurns) {
  return (quarterTurns & 1) != 0;
}

// 0 when page `page` of width x height (as stored) fits the limit once turned; else 2, reported
// with the page's size and the limit, both as the file stores the page.
int32_t checkPageSize(QtzState *state, int32_t page, int64_t width, int64_t height,
                      int32_t quarterTurns, TcPageLimit limit) {
  const bool odd = oddTurns(quarterTurns);
  const int64_t maxWidth = odd ? limit.height : limit.width;
  const int64_t maxHeight = odd ? limit.width : limit.height;
  if (width <= maxWidth && height <= maxHeight) return 0;
  char text[120];
  std::snprintf(text, sizeof text, "page %d is %lld x %lld pixels; at most %lld x %lld", page,
                static_cast<long long>(width), static_cast<long long>(height),
                static_cast<long long>(maxWidth), static_cast<long long>(maxHeight));
  return qtz::reportText(state, QTZ_ERR_PARAM, text);
}

// 0 when page `page` of the current directory, width x height as stored, fits the limit once
// turned and, as a grey or colour page, the pixel limit of such pages (colourPageFits), and its
// strips claim no more of the file's holes than their rows can need (stripsHeldOnDisk); else 2,
// reported with the words of the check it failed.
int32_t checkDirectory(QtzState *state, TIFF *file, int32_t page, int64_t width, int64_t height,
                       int32_t quarterTurns, TcPageLimit limit) {
  if (const int32_t status = checkPageSize(state, page, width, height, quarterTurns, limit);
      status != 0)
    return status;
  char text[256];
  if (!tcutil::colourPageFits(page, width, height, tcutil::colourLimitBits(file), text,
                              sizeof text))
    return qtz::reportText(state, QTZ_ERR_PARAM, text);
  char why[200];
  if (tcutil::stripsHeldOnDisk(file, why, sizeof why)) return 0;
  std::snprintf(text, sizeof text, "page %d: %s", page, why);
  return qtz::reportText(state, QTZ_ERR_PARAM, text);
}

// Refuses page `page` (2000), whose reading lost data from a damaged point to the end of a strip
// or tile (the file's messages before say where): the core draws such a page as far as it
// decodes, which is no page to convert.
int32_t refuseLostData(QtzState *state, int32_t page) {
  char text[180];
  std::snprintf(
      text, sizeof text,
      "page %d: its data are lost from a damaged point to the end of a strip or tile (the "
      "messages before say where); the page is not converted without them",
      page);
  return qtz::reportText(state, PXL_ERR_FILE_READ, text);
}

// Replaces the image with its turn by quarterTurns (any sign) quarter turns clockwise.
int32_t turn(PxlContext *ctx, pxl::OwnedImage &image, int32_t quarterTurns) {
  pxl::OwnedImage turned(ctx);
  int32_t status = 0;
  switch (((quarterTurns % 4) + 4) % 4) {
    case 0:
      return 0;
    case 1:
      status = pxlRotate90(ctx, image.get(), turned.put());
      break;
    case 2:
      status = pxlRotate180(ctx, image.get(), turned.put());
      break;
    default:
      status = pxlRotate270(ctx, image.get(), turned.put());
      break;
  }
  if (status != 0) return status;
  image.reset(turned.release());
  return 0;
}

// How a page stored with a TIFF 6.0 Orientation (1 to 8) is turned to how it is meant to be seen:
// clockwise quarter turns, then its rows taken bottom-up (the mirrored orientations).
struct OrientationTurn {
  int32_t quarterTurns;
  bool bottomUp;
};
constexpr OrientationTurn kOrientationTurns[8] = {{0, false}, {2, true},  {2, false}, {0, true},
                                                  {3, true},  {1, false}, {1, true},  {3, false}};

// The turn of the current directory's Orientation (1 when absent or outside 1 to 8).
OrientationTurn orientationTurn(TIFF *file) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(file, TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
    orientation = ORIENTATION_TOPLEFT;
  return kOrientationTurns[orientation - 1];
}

// Reverses the order of the image's rows, in every channel.
void reverseRows(PxlContext *ctx, Pixr *image) {
  int32_t channels = 0, height = 0, stride = 0;
  pxlGetImageChannelCount(ctx, image, &channels);
  pxlGetImageHeight(ctx, image, &height);
  for (int32_t c = 0; c < std::max(channels, 1); ++c) {
    Pixr *plane = image;
    if (channels > 1 && pxlGetImageChannel(ctx, image, c, &plane) != 0) continue;
    uint8_t *rows = nullptr;
    pxlGetImageData(ctx, plane, &rows);
    pxlGetImageBytesPerRow(ctx, plane, &stride);
    for (int32_t y = 0; y < height / 2; ++y)
      std::swap_ranges(rows + int64_t{y} * stride, rows + int64_t{y + 1} * stride,
                       rows + int64_t{height - 1 - y} * stride);
  }
}

// Replaces the stored page with the page as its orientation shows it.
int32_t applyOrientation(PxlContext *ctx, pxl::OwnedImage &image, OrientationTurn orientation) {
  if (const int32_t status = turn(ctx, image, orientation.quarterTurns); status != 0) return status;
  if (orientation.bottomUp) reverseRows(ctx, image.get());
  return 0;
}

// Replaces an image that has a colour map with its three-channel RGB expansion.
int32_t expandPalette(PxlContext *ctx, pxl::OwnedImage &image) {
  PxlColorMap *map = nullptr;
  if (int32_t status = pxlGetImageColormap(ctx, image.get(), &map); status != 0) return status;
  if (map == nullptr) return 0;
  pxl::OwnedImage expanded(ctx);
  if (int32_t status = pxlPaletteToPlanes(ctx, image.get(), nullptr, map, expanded.put());
      status != 0)
    return status;
  image.reset(expanded.release());
  return 0;
}

// Fills a record from the image (which it then owns).
void describe(PxlContext *ctx, Pixr *image, int32_t width, int32_t height, int32_t bytesPerRow,
              TcImage *record) {
  int32_t xResolution = 0, yResolution = 0;
  pxlGetImageResolution(ctx, image, &xResolution, &yResolution);
  record->width = width;
  record->height = height;
  record->xResolution = xResolution >> 16;
  record->yResolution = yResolution >> 16;
  record->bytesPerRow = bytesPerRow;
  pxlGetImageDepth(ctx, image, &record->depth);
  pxlGetImageChannelCount(ctx, image, &record->channels);
  pxlGetImageFramedData(ctx, image, &record->pixels);
  record->image = image;
}

// Refuses an image read whole that is too large for token coordinates once turned, then turns
// it: as its orientation says, then by the caller's turns.
int32_t checkAndTurn(QtzState *state, pxl::OwnedImage &read, OrientationTurn orientation,
                     int32_t quarterTurns) {
  PxlContext *ctx = state->ipwContext;
  int32_t w = 0, h = 0;
  pxlGetImageWidth(ctx, read.get(), &w);
  pxlGetImageHeight(ctx, read.get(), &h);
  if (const int32_t status = checkPageSize(state, 1, w, h, orientation.quarterTurns + quarterTurns,
                                           tcutil::kTcTokenPageLimit);
      status != 0)
    return status;
  if (const int32_t status = applyOrientation(ctx, read, orientation); status != 0) return status;
  return turn(ctx, read, quarterTurns);
}

// A TIFF file's first page refused by its directory's size before it is decoded; 0 for a page
// that fits and for a file that is not TIFF (the reader then says what it makes of it). The
// page's orientation is given (none for a file that is not TIFF).
int32_t checkFirstTiffPage(QtzState *state, const char *path, int32_t quarterTurns,
                           OrientationTurn *orientation) {
  *orientation = kOrientationTurns[0];
  PxlContext *ctx = state->ipwContext;
  int32_t type = PXL_FILE_UNKNOWN;
  if (FILE *stream = std::fopen(path, "rb")) {
    pxlSniffImageFile(ctx, stream, &type);
    std::fclose(stream);
  }
  if (type != PXL_FILE_TIFF) return 0;
  pxl::OwnedTiff file(ctx);
  uint32_t width = 0, height = 0;
  int32_t found = 0;
  if (const int32_t status = pxlOpenTiffForRead(ctx, path, file.put()); status != 0) return status;
  if (const int32_t status = pxlGetTiffPageSize(ctx, file.get(), 1, &width, &height, &found);
      status != 0 || found == 0)
    return status;
  *orientation = orientationTurn(file.get());
  return checkDirectory(state, file.get(), 1, width, height,
                        orientation->quarterTurns + quarterTurns, tcutil::kTcTokenPageLimit);
}

// Hands out the image with its width, height and the given bytes per row.
void handOut(PxlContext *ctx, pxl::OwnedImage &read, int32_t stride, int32_t *width,
             int32_t *height, int32_t *bytesPerRow, Pixr **image) {
  pxlGetImageWidth(ctx, read.get(), width);
  pxlGetImageHeight(ctx, read.get(), height);
  *bytesPerRow = stride;
  *image = read.release();
}

bool outputsGiven(const char *path, int32_t *width, int32_t *height, int32_t *bytesPerRow,
                  Pixr **image) {
  return image != nullptr && path != nullptr && width != nullptr && height != nullptr &&
         bytesPerRow != nullptr;
}

}  // namespace

namespace tcutil {

int64_t colourPagePixelLimit() {
  const char *given = std::getenv(kTcColourPagePixelsVariable);
  if (given == nullptr || given[0] == '\0') return kTcColourPagePixels;
  const char *end = given + std::strlen(given);
  int64_t pixels = 0;
  const auto [stop, error] = std::from_chars(given, end, pixels);
  if (error == std::errc() && stop == end && pixels >= 1) return pixels;
  // Said once for each such value (by a hash of it): the limit is read at every page, and the
  // refusal of a page past it tells the user to set the variable.
  uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (const char *c = given; c != end; ++c)
    hash = (hash ^ static_cast<uint8_t>(*c)) * 1099511628211u;
  static std::atomic<uint64_t> told{0};
  if (told.exchange(hash) != hash)
    std::fprintf(stderr,
                 "%s=\"%.40s\" is not a whole number of pixels from 1 up: ignored, grey and colour "
                 "pages hold at most %lld pixels\n",
                 kTcColourPagePixelsVariable, given, static_cast<long long>(kTcColourPagePixels));
  return kTcColourPagePixels;
}

int64_t colourLimitBits(TIFF *file) {
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetFieldDefaulted(file, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(file, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &photometric);
  // Expanded to three 8-bit channels (expandPalette; the control's RGBA reader likewise).
  if (photometric == PHOTOMETRIC_PALETTE) return 24;
  return int64_t{bits} * samples;
}

bool colourPageFits(int32_t page, int64_t width, int64_t height, int64_t bitsPerPixel, char *text,
                    size_t size) {
  const int64_t limit = colourPagePixelLimit();
  // width <= limit / height: width x height <= limit without overflow, whatever the sides.
  if (bitsPerPixel <= 1 || width <= 0 || height <= 0 || width <= limit / height) return true;
  std::snprintf(text, size,
                "page %d is %lld x %lld pixels of %lld bits; a grey or colour page holds at most "
                "%lld pixels (%s raises the limit)",
                page, static_cast<long long>(width), static_cast<long long>(height),
                static_cast<long long>(bitsPerPixel), static_cast<long long>(limit),
                kTcColourPagePixelsVariable);
  return false;
}

int32_t ipReadOpenTiffPage(QtzState *state, TIFF *file, int32_t quarterTurns, int32_t page,
                           TcPageLimit limit, TcImage **image) {
  *image = nullptr;
  PxlContext *ctx = state->ipwContext;
  uint32_t storedWidth = 0, storedHeight = 0;
  int32_t found = 0;
  if (int32_t status = pxlGetTiffPageSize(ctx, file, page, &storedWidth, &storedHeight, &found);
      status != 0 || found == 0)
    return status;
  // The page's directory is current: its orientation turns the page before the caller's turns.
  const OrientationTurn orientation = orientationTurn(file);
  if (int32_t status = checkDirectory(state, file, page < 1 ? 1 : page, storedWidth, storedHeight,
                                      orientation.quarterTurns + quarterTurns, limit);
      status != 0)
    return status;
  const int64_t losses = pxlTiffDataLosses(file);
  pxl::OwnedImage read(ctx);
  if (int32_t status = pxlReadTiffPage(ctx, file, page, 0, read.put()); status != 0) return status;
  if (!read) return 0;
  if (pxlTiffDataLosses(file) != losses) return refuseLostData(state, page < 1 ? 1 : page);
  if (int32_t status = applyOrientation(ctx, read, orientation); status != 0) return status;
  if (int32_t status = turn(ctx, read, quarterTurns); status != 0) return status;
  int32_t stride = 0;
  pxlGetImageBytesPerRow(ctx, read.get(), &stride);
  if (int32_t status = expandPalette(ctx, read); status != 0) return status;
  qtz::OwnedBlock<TcImage> record(state,
                                  static_cast<TcImage *>(qtz::allocate(state, sizeof(TcImage))));
  if (!record) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t width = 0, height = 0, bytesPerRow = 0;
  Pixr *kept = nullptr;
  handOut(ctx, read, stride, &width, &height, &bytesPerRow, &kept);
  describe(ctx, kept, width, height, bytesPerRow, record.get());
  *image = record.release();
  return 0;
}

int32_t ipReadImageFile(const char *path, int32_t quarterTurns, int32_t *width, int32_t *height,
                        int32_t *bytesPerRow, Pixr **image, QtzState *state) {
  if (!outputsGiven(path, width, height, bytesPerRow, image))
    return qtz::report(state, QTZ_ERR_NULL);
  *image = nullptr;
  PxlContext *ctx = state->ipwContext;
  if (ctx == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  OrientationTurn orientation;
  if (const int32_t status = checkFirstTiffPage(state, path, quarterTurns, &orientation);
      status != 0)
    return status;
  pxl::OwnedImage read(ctx);
  if (int32_t status = pxlReadImageFile(ctx, path, 1, read.put()); status != 0) return status;
  // Every reader that succeeds hands out an image; a file without one is unreadable.
  if (!read) return qtz::report(state, PXL_ERR_FILE_READ);
  if (int32_t status = checkAndTurn(state, read, orientation, quarterTurns); status != 0)
    return status;
  if (int32_t status = expandPalette(ctx, read); status != 0) return status;
  int32_t stride = 0;
  pxlGetImageBytesPerRow(ctx, read.get(), &stride);
  handOut(ctx, read, stride, width, height, bytesPerRow, image);
  return 0;
}

}  // namespace tcutil

extern "C" int32_t tc_readTiffEx(QtzState *state, const char *path, int32_t quarterTurns,
                                 int32_t page, TcImage **image) {
  if (state == nullptr) return QTZ_ERR_NULL;
  if (image == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  *image = nullptr;
  PxlContext *ctx = state->ipwContext;
  if (path == nullptr || ctx == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  pxl::OwnedTiff file(ctx);
  if (int32_t status = pxlOpenTiffForRead(ctx, path, file.put()); status != 0) return status;
  return tcutil::ipReadOpenTiffPage(state, file.get(), quarterTurns, page,
                                    tcutil::kTcTokenPageLimit, image);
}

extern "C" int32_t tc_readTiff(QtzState *state, const char *path, int32_t quarterTurns,
                               TcImage **image) {
  if (state == nullptr) return QTZ_ERR_NULL;
  if (image == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  *image = nullptr;
  qtz::OwnedBlock<TcImage> record(state,
                                  static_cast<TcImage *>(qtz::allocate(state, sizeof(TcImage))));
  if (!record) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t width = 0, height = 0, bytesPerRow = 0;
  Pixr *read = nullptr;
  int32_t status =
      tcutil::ipReadImageFile(path, quarterTurns, &width, &height, &bytesPerRow, &read, state);
  if (status != 0) return status;
  describe(state->ipwContext, read, width, height, bytesPerRow, record.get());
  *image = record.release();
  return 0;
}

extern "C" int32_t tc_freeImage(QtzState *state, TcImage *image) {
  if (image == nullptr) return 0;
  if (state == nullptr) return QTZ_ERR_NULL;
  if (image->image != nullptr) {
    if (int32_t status = pxlDestroyImage(state->ipwContext, &image->image); status != 0)
      return status;
  }
  qtz::release(state, image);
  return 0;
}
