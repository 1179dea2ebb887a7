// The strips or tiles of a TIFF file's current directory read raw, one after another, into one
// buffer of the largest strip's or tile's bytes, for the readers that judge a page's coded data
// before or after libtiff decodes it (tiff_jpeg_work.cpp, tiff_deflate_check.cpp).
//
// A strip or tile whose byte count is 0 or exceeds the file, or that libtiff cannot read raw, is
// left out (libtiff refuses it when it decodes the page). No buffer is had for a largest one past
// PXL_MAX_FILE_IMAGE_BLOCK (1, no memory). The progress poll is asked before each one.
#ifndef NORV_TIFF_RAW_STRILES_H
#define NORV_TIFF_RAW_STRILES_H

#include <tiffio.h>

#include <algorithm>
#include <cstdint>

#include "pxl_imagefile.h"
#include "pxl_internal.h"
#include "pxl_owners_internal.h"
#include "pxl_report_internal.h"

namespace pxl {

// What a visit answers to stop the walk there, with success.
inline constexpr int32_t kStopReadingStriles = -1;

// Calls visit(index, bytes, count) for each strip or tile read: PXL_OK goes on to the next,
// kStopReadingStriles ends the walk (0), any other status fails it (reported for `unit`).
template <typename Visit>
int32_t readRawStriles(PxlContext *ctx, TIFF *tif, const char *unit, Visit visit) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
  uint64_t largest = 0;
  for (uint32_t s = 0; s < count; ++s) {
    const uint64_t bytes = TIFFGetStrileByteCount(tif, s);
    if (bytes <= fileSize) largest = std::max(largest, bytes);
  }
  if (largest == 0) return PXL_OK;
  if (largest > static_cast<uint64_t>(PXL_MAX_FILE_IMAGE_BLOCK))
    return PXL_FAIL(ctx, unit, PXL_ERR_NO_MEMORY);
  OwnedPixels<uint8_t> raw(ctx, static_cast<uint8_t *>(allocPixels(ctx, largest)));
  if (!raw) return PXL_FAIL(ctx, unit, PXL_ERR_NO_MEMORY);
  for (uint32_t s = 0; s < count; ++s) {
    PXL_POLL_OR_RETURN(ctx, unit);
    const uint64_t bytes = TIFFGetStrileByteCount(tif, s);
    if (bytes == 0 || bytes > largest) continue;
    const auto size = static_cast<tmsize_t>(bytes);
    const tmsize_t got = tiled ? TIFFReadRawTile(tif, s, raw.get(), size)
                               : TIFFReadRawStrip(tif, s, raw.get(), size);
    if (got <= 0) continue;
    const int32_t status = visit(s, raw.get(), static_cast<size_t>(got));
    if (status == kStopReadingStriles) return PXL_OK;
    if (status != PXL_OK) return PXL_FAIL(ctx, unit, status);
  }
  return PXL_OK;
}

}  // namespace pxl

#endif
