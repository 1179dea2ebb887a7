// The decoding work of a TIFF page's JPEG data, surveyed from the raw bytes of its strips or
// tiles before libtiff's JPEG codec decodes them: the codec's decoder cannot be stopped part way,
// and it decodes a progressive strip of many small scans (each a pass over every block of the
// strip) whatever they cost. One buffer of the largest strip's bytes is read strip after strip; a
// strip or tile whose byte count exceeds the file, or that libtiff cannot read, is left out (the
// page's decoding fails on it).
#include <algorithm>

#include "pxl_internal.h"
#include "pxl_jpeg_survey.h"
#include "pxl_owners_internal.h"
#include "pxl_report_internal.h"
#include "pxl_tiffpage.h"

namespace {

constexpr const char *kUnitTiffJpegWork = "tiff_jpeg_work";

}  // namespace

namespace pxl {

int32_t tiffJpegWork(PxlContext *ctx, TIFF *record, JpegWork *work) {
  if (record == nullptr || work == nullptr) return PXL_FAIL(ctx, kUnitTiffJpegWork, PXL_ERR_NULL);
  *work = JpegWork{};
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(record, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_JPEG) return PXL_OK;
  const bool tiled = TIFFIsTiled(record) != 0;
  const uint32_t count = tiled ? TIFFNumberOfTiles(record) : TIFFNumberOfStrips(record);
  const uint64_t fileSize = TIFFGetSizeProc(record)(TIFFClientdata(record));
  uint64_t largest = 0;
  for (uint32_t s = 0; s < count; ++s) {
    const uint64_t bytes = TIFFGetStrileByteCount(record, s);
    if (bytes <= fileSize) largest = std::max(largest, bytes);
  }
  if (largest == 0) return PXL_OK;
  if (largest > static_cast<uint64_t>(PXL_MAX_FILE_IMAGE_BLOCK))
    return PXL_FAIL(ctx, kUnitTiffJpegWork, PXL_ERR_NO_MEMORY);
  OwnedPixels<uint8_t> raw(ctx, static_cast<uint8_t *>(allocPixels(ctx, largest)));
  if (!raw) return PXL_FAIL(ctx, kUnitTiffJpegWork, PXL_ERR_NO_MEMORY);
  // Past the bound the page is refused whatever the other strips hold: they are not read.
  for (uint32_t s = 0; s < count && work->work <= kMaxJpegWork; ++s) {
    PXL_POLL_OR_RETURN(ctx, kUnitTiffJpegWork);
    const uint64_t bytes = TIFFGetStrileByteCount(record, s);
    if (bytes == 0 || bytes > largest) continue;
    const auto size = static_cast<tmsize_t>(bytes);
    const tmsize_t got = tiled ? TIFFReadRawTile(record, s, raw.get(), size)
                               : TIFFReadRawStrip(record, s, raw.get(), size);
    JpegSurvey survey;
    if (got > 0 && surveyJpeg(raw.get(), static_cast<size_t>(got), &survey))
      addJpegWork(work, survey);
  }
  return PXL_OK;
}

}  // namespace pxl
