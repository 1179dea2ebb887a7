// TfxG4Band: a CCITT Group 4 (ITU-T T.6) mask band.
//
// The band's data is decoded by the fax decoder into the content rows of a framed 1-bit image
// of the band's size, made in the target's core context; then the shared mask steps cut,
// reduce and copy it. Data that ends before the band's last row leaves the rows after it
// white; corrupt data fails the band, and so does a band whose strip could not be read. A
// layer stored BlackIsZero has its decoded pixels inverted, as TIFF 6.0 has the photometric
// field decide what a bit means for every compression.
#include <climits>

#include "ccitt_internal.h"
#include "pxl_image.h"
#include "pxl_owners_internal.h"
#include "pxl_transfer.h"
#include "qtz_err.h"
#include "render_poll.h"
#include "tfx_band.h"

using fax::g4DecodeIntoBitmap;

namespace ctl {
namespace {

constexpr const char *kUnitG4Band = "g4_band";

}  // namespace

bool TfxG4Band::Render(ImageAdapter *target, Rect rectangle, Extent reduction) {
  if (!partOk(rectangle, reduction) || !clearTarget(target) || state_ == nullptr || !read_)
    return renderFailed(kUnitG4Band, QTZ_ERR_PARAM);
  if (data_.size() > INT32_MAX) return renderFailed(kUnitG4Band, QTZ_ERR_OUT_OF_BOUNDS);
  PxlContext *ctx = target->asPixlab()->context();
  pxl::OwnedImage image(ctx);
  uint8_t *content = nullptr;
  int32_t s = pxlCreateImage(ctx, box_.width, box_.height, 1, 100, 100, 32, image.put());
  if (s == 0) s = pxlGetImageData(ctx, image.get(), &content);
  if (s != 0) return renderFailed(kUnitG4Band, s);
  auto *rows = reinterpret_cast<uint32_t *>(content);
  s = g4DecodeIntoBitmap(rows, box_.width, box_.height, image->bytesPerRow / 4, 0, box_.width - 1,
                         box_.height - 1, data_.data(), static_cast<int32_t>(data_.size()), 0,
                         nullptr, state_);
  if (s == 0 && blackIsZero_) s = pxlInvertImageInPlace(ctx, image.get());
  if (s != 0) return renderFailed(kUnitG4Band, s);
  return finish(ctx, image.get(), target, rectangle, reduction);
}

}  // namespace ctl
