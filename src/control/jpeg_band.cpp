// The JPEG band decoder's record interface: the order of the calls (initialise, parameters,
// read, free), the read modes and their scales, and the job handed to the libjpeg shim.
#include "jpeg_band.h"

#include "jpeg_shim.h"

namespace ctl {
namespace {

// The shim's statuses are handed on as the record's.
constexpr bool handedOn(JpegShimStatus shim, JpegBandStatus band) {
  return int32_t{shim} == int32_t{band};
}
// Each shim status equals the band status of the same meaning, so jpegBandRead can hand the shim's
// result back as it is; these checks stop the build if the two enumerations drift apart.
static_assert(handedOn(kJpegShimOk, jpegBandOk) && handedOn(kJpegShimFailed, jpegBandFailed) &&
              handedOn(kJpegShimWarnings, jpegBandWarnings) &&
              handedOn(kJpegShimBadRequest, jpegBandBadRequest) &&
              handedOn(kJpegShimUnsupported, jpegBandUnsupported) &&
              handedOn(kJpegShimTooLarge, jpegBandTooLarge) &&
              handedOn(kJpegShimTooCostly, jpegBandTooCostly));

// Any state other than these two, including the 0 of a default record or a freed one, makes read
// and free answer jpegBandNotReady.
constexpr int32_t kInitialised = 0x4A424E44;  // record states
constexpr int32_t kParametersRead = kInitialised + 1;

// Maps an image read mode to libjpeg's scale denominator; Parameters or any unknown mode gives 0,
// which jpegBandRead refuses as a bad request.
int32_t scaleOf(JpegReadMode mode) {
  switch (mode) {
    case JpegReadMode::Whole:
      return 1;
    case JpegReadMode::Half:
      return 2;
    case JpegReadMode::Quarter:
      return 4;
    case JpegReadMode::Eighth:
      return 8;
    default:
      return 0;
  }
}

JpegShimJob jobOf(const JpegBandRecord &r, int32_t denominator) {
  JpegShimJob job{};
  job.data = r.data;
  job.size = r.size;
  job.scaleDenominator = denominator;
  job.fromYCbCr = r.colour == JpegColour::YCbCrToBgr;
  // Both YCbCr and RGB bands are written blue, green, red; only YCbCr is also converted.
  job.toBgr = r.colour == JpegColour::YCbCrToBgr || r.colour == JpegColour::RgbToBgr;
  job.invertGrey = r.colour == JpegColour::GreyInverted;
  job.cropped = r.cropped;
  job.cropLeft = r.crop.left;
  job.cropTop = r.crop.top;
  job.cropRight = r.crop.right;
  job.cropBottom = r.crop.bottom;
  job.maxImageWidth = r.maxImage.width;
  job.maxImageHeight = r.maxImage.height;
  job.maxWork = r.maxWork;
  job.pixels = r.pixels;
  job.targetWidth = r.width;
  job.targetHeight = r.height;
  // Bytes per target row: a width of 100 with 2 pad bytes gives 300 + 2 = 302.
  job.stride = int64_t{r.width} * 3 + r.padBytes;
  return job;
}

}  // namespace

int32_t jpegBandInit(JpegBandRecord *record) {
  if (record == nullptr) return jpegBandBadRequest;
  *record = JpegBandRecord{};
  record->state = kInitialised;
  return jpegBandOk;
}

int32_t jpegBandRead(JpegBandRecord *record, JpegReadMode mode) {
  if (record == nullptr) return jpegBandBadRequest;
  if (record->state != kInitialised && record->state != kParametersRead) return jpegBandNotReady;
  // A parameter read is allowed again after one has succeeded; a failed one leaves the state as it
  // was.
  if (mode == JpegReadMode::Parameters) {
    JpegShimJob job = jobOf(*record, 1);
    const int32_t status = jpegShimReadHeader(&job);
    if (status != kJpegShimOk) return status;
    record->imageWidth = job.imageWidth;
    record->imageHeight = job.imageHeight;
    record->components = job.components;
    record->progressive = job.progressive;
    record->state = kParametersRead;
    return jpegBandOk;
  }
  const int32_t denominator = scaleOf(mode);
  // The request is checked before the order, so a bad mode or target answers jpegBandBadRequest
  // even on a record whose parameters were never read.
  if (denominator == 0 || record->channels != 3 || record->padBytes < 0) return jpegBandBadRequest;
  if (record->state != kParametersRead) return jpegBandNotReady;
  JpegShimJob job = jobOf(*record, denominator);
  return jpegShimDecode(&job);
}

int32_t jpegBandFree(JpegBandRecord *record) {
  if (record == nullptr) return jpegBandBadRequest;
  if (record->state != kInitialised && record->state != kParametersRead) return jpegBandNotReady;
  // A second free, or a read after this one, then answers jpegBandNotReady.
  record->state = 0;
  return jpegBandOk;
}

}  // namespace ctl
