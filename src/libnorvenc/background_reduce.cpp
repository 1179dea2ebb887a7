// Background reduction at the factor's pitch (see background_reduce.h). Rows are framed core
// rows of native words: pixel x of a row is byte (frame + x) ^ 3 of it.
#include "background_reduce.h"

#include "pxl_owners_internal.h"
#include "qtz_err.h"
#include "qtz_internal.h"

namespace norvenc {
namespace {

// The page pixels sample i of a side of `side` pixels stands for: every pixel of a last block cut
// short by the side's end, and of a whole block its mean at an even factor, its first pixel at an
// odd one.
struct Span {
  int32_t first;
  int32_t count;
};

Span spanOf(int32_t i, int32_t factor, int32_t side) {
  const int32_t first = i * factor;
  if (side - first < factor) return Span{first, side - first};
  return Span{first, factor % 2 == 0 ? factor : 1};
}

struct Plane {
  uint8_t *rows;
  int32_t frame;
  int32_t bytesPerRow;

  uint8_t *at(int32_t x, int32_t y) const {
    return rows + static_cast<int64_t>(frame + y) * bytesPerRow + ((frame + x) ^ 3);
  }
};

// Channel `channel` of the image: the core's status when it has no such channel (reported
// there), 2 when the channel holds no pixels.
int32_t planeOf(QtzState *state, Pixr *image, int32_t channel, Plane *plane) {
  PxlContext *ctx = state->ipwContext;
  Pixr *one = nullptr;
  if (const int32_t status = pxlGetImageChannel(ctx, image, channel, &one); status != 0)
    return status;
  pxlGetImageFrame(ctx, one, &plane->frame);
  pxlGetImageBytesPerRow(ctx, one, &plane->bytesPerRow);
  pxlGetImageFramedData(ctx, one, &plane->rows);
  return plane->rows != nullptr ? 0 : qtz::report(state, QTZ_ERR_PARAM);
}

void reducePlane(const Plane &from, const Plane &to, int32_t width, int32_t height,
                 int32_t factor) {
  const int32_t samplesX = (width + factor - 1) / factor;
  const int32_t samplesY = (height + factor - 1) / factor;
  for (int32_t j = 0; j < samplesY; ++j) {
    const Span rows = spanOf(j, factor, height);
    for (int32_t i = 0; i < samplesX; ++i) {
      const Span columns = spanOf(i, factor, width);
      uint32_t sum = 0;
      for (int32_t y = rows.first; y < rows.first + rows.count; ++y)
        for (int32_t x = columns.first; x < columns.first + columns.count; ++x)
          sum += *from.at(x, y);
      const uint32_t n = static_cast<uint32_t>(rows.count * columns.count);
      *to.at(i, j) = static_cast<uint8_t>((sum + n / 2) / n);
    }
  }
}

}  // namespace

int32_t reduceBackground(QtzState *state, Pixr *background, int32_t factor, Pixr **out) {
  PxlContext *ctx = state->ipwContext;
  int32_t width = 0, height = 0, depth = 0, channels = 0, xres = 0, yres = 0, colorCode = 0;
  pxlGetImageWidth(ctx, background, &width);
  pxlGetImageHeight(ctx, background, &height);
  pxlGetImageDepth(ctx, background, &depth);
  pxlGetImageChannelCount(ctx, background, &channels);
  pxlGetImageResolution(ctx, background, &xres, &yres);
  pxlGetImageColorCode(ctx, background, &colorCode);
  if (factor < 2 || width < factor || height < factor || depth != 8 ||
      (channels != 1 && channels != 3))
    return qtz::report(state, QTZ_ERR_PARAM);
  pxl::OwnedImage reduced(ctx);
  if (const int32_t status = pxlCreateMultiChannelImage(
          ctx, (width + factor - 1) / factor, (height + factor - 1) / factor, 8, xres / factor,
          yres / factor, 32, channels, colorCode, nullptr, reduced.put());
      status != 0)
    return status;
  for (int32_t c = 0; c < channels; ++c) {
    Plane from{}, to{};
    if (const int32_t status = planeOf(state, background, c, &from); status != 0) return status;
    if (const int32_t status = planeOf(state, reduced.get(), c, &to); status != 0) return status;
    reducePlane(from, to, width, height, factor);
  }
  *out = reduced.release();
  return 0;
}

}  // namespace norvenc
