// TfxJpegBand: a JPEG background or foreground band, read by the JPEG band decoder straight
// into the target's 24-bit pixels.
//
// The read is whole at reduction (1, 1) and scaled by t = sx = sy otherwise (2 one half,
// 4 one quarter, 8 one eighth; any other t, or sx other than sy, fails), cropped to the part when
// the part leaves some of the band out. YCbCr bands come out blue, green, red, and so do RGB bands
// (their samples unconverted, in the bitmap's order); a grey band stored WhiteIsZero has its
// samples inverted, as TIFF 6.0 has the photometric field decide what a sample means; every other
// colour kind passes its samples unconverted (an ITULab band keeps L, a, b for the page's later
// conversion).
// A read that ends with warnings (damaged data that still gave an image) succeeds.
//
// The frame's size comes from the band's data and may claim far more than the band's box (a
// kilobyte claiming 11585 x 11585 pixels, which a progressive decoder holds whole): a frame past
// frameLimit fails the band with OUT_OF_BOUNDS from its header, before anything is decoded, and so
// do scans that take more work than the band is held to (holdToWork: the work its page counted for
// it; pxl::kMaxJpegWork for a band no page holds), before the scan that passes it is decoded. A
// frame smaller than the band draws what it holds; the part of the band it lacks keeps what the
// target held (the page's paper, or a foreground's ink), and a part wholly outside it is not read.
#include <algorithm>

#include "jpeg_band.h"
#include "pxl_jpeg_survey.h"
#include "qtz_err.h"
#include "qtz_owners_internal.h"
#include "render_poll.h"
#include "tfx_band.h"

namespace ctl {
namespace {

constexpr const char *kUnitTfxJpegBand = "tfx_jpeg_band";

bool readModeOf(Extent reduction, JpegReadMode *mode) {
  if (reduction.width == 1 && reduction.height == 1) {
    *mode = JpegReadMode::Whole;
    return true;
  }
  // The codec scales both axes alike: a part reduced more one way than the other is not read.
  if (reduction.width != reduction.height) return false;
  switch (reduction.width) {
    case 2:
      *mode = JpegReadMode::Half;
      return true;
    case 4:
      *mode = JpegReadMode::Quarter;
      return true;
    case 8:
      *mode = JpegReadMode::Eighth;
      return true;
    default:
      return false;
  }
}

// True for a read that gave its pixels; else records the read's status as the failure (a frame
// past the band's limit, or scans past the work bound, as a refused size).
bool readOk(int32_t status) {
  return status == jpegBandOk || status == jpegBandWarnings ||
         renderFailed(kUnitTfxJpegBand, status == jpegBandTooLarge || status == jpegBandTooCostly
                                            ? QTZ_ERR_OUT_OF_BOUNDS
                                            : status);
}

// True when the part (in band pixels reduced by t) starts past the last reduced pixel of a frame
// within the record's bound: there is nothing to draw. (A frame past the bound is refused by the
// read, whatever part is asked for.)
bool outsideFrame(Rect part, const JpegBandRecord &record, int32_t t) {
  return record.imageWidth <= record.maxImage.width &&
         record.imageHeight <= record.maxImage.height &&
         (part.left >= ceilDiv(record.imageWidth, t) || part.top >= ceilDiv(record.imageHeight, t));
}

int32_t roundedUp(int64_t n) {
  return static_cast<int32_t>(ceilDiv(n, kJpegFrameBlock) * kJpegFrameBlock);
}

// Frees the record once, on every path.
using RecordScope = qtz::Owner<JpegBandRecord, jpegBandFree>;

}  // namespace

Extent TfxJpegBand::frameLimit() const {
  return Extent{roundedUp(box_.width), roundedUp(std::max(box_.height, frameRows_))};
}

bool TfxJpegBand::Render(ImageAdapter *target, Rect rectangle, Extent reduction) {
  ImpImgBuf *t = target != nullptr ? target->asImp() : nullptr;
  JpegReadMode mode;
  if (t == nullptr || !t->valid() || t->GetBitsPerPixel() != 24 || !partOk(rectangle, reduction) ||
      !readModeOf(reduction, &mode))
    return renderFailed(kUnitTfxJpegBand, QTZ_ERR_PARAM);
  JpegBandRecord record;
  if (const int32_t s = jpegBandInit(&record); s != jpegBandOk)
    return renderFailed(kUnitTfxJpegBand, s);
  RecordScope scope(&record);
  record.data = data_.data();
  record.size = data_.size();
  if (!readOk(jpegBandRead(&record, JpegReadMode::Parameters))) return false;
  record.colour = colour_ == ColourKind::YCbCr         ? JpegColour::YCbCrToBgr
                  : colour_ == ColourKind::Rgb         ? JpegColour::RgbToBgr
                  : colour_ == ColourKind::WhiteIsZero ? JpegColour::GreyInverted
                                                       : JpegColour::Unconverted;
  record.pixels = t->GetData();
  record.width = t->GetWidth();
  record.height = t->GetHeight();
  record.padBytes = t->GetStride() - t->GetWidth() * 3;
  record.channels = 3;
  record.maxImage = frameLimit();
  record.maxWork = maxWork_;
  if (cut(rectangle, reduction)) {
    if (outsideFrame(rectangle, record, reduction.width)) return true;
    record.cropped = true;
    record.crop = rectangle;
  }
  return readOk(jpegBandRead(&record, mode));
}

}  // namespace ctl
