// The decoding work of a TIFF page's JPEG data, surveyed from the raw bytes of its strips or
// tiles before libtiff's JPEG codec decodes them: the codec's decoder cannot be stopped part way,
// and it decodes a progressive strip of many small scans (each a pass over every block of the
// strip) whatever they cost. One buffer of the largest strip's bytes is read strip after strip
// (tiff_raw_striles.h); a strip or tile whose byte count exceeds the file, or that libtiff cannot
// read, is left out (the page's decoding fails on it).
#include "pxl_jpeg_survey.h"
#include "pxl_report_internal.h"
#include "pxl_tiffpage.h"
#include "tiff_raw_striles.h"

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
  // Past the bound the page is refused whatever the other strips hold: they are not read.
  return readRawStriles(ctx, record, kUnitTiffJpegWork,
                        [&](uint32_t, const uint8_t *bytes, size_t count) {
                          JpegSurvey survey;
                          if (surveyJpeg(bytes, count, &survey)) addJpegWork(work, survey);
                          return work->work <= kMaxJpegWork ? int32_t{PXL_OK} : kStopReadingStriles;
                        });
}

}  // namespace pxl
