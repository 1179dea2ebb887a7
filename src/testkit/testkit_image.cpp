// Conversion between image-core images and PNM rasters or the kit's packed bitmaps. 1-bit and
// 8-bit rows of rasters go as whole bytes (pixel-order byte k of a content row is stored at
// k ^ 3); 2 and 4-bit samples, colour channels and bitmaps pixel by pixel.
#include "testkit_image.h"

namespace norvtest {

Pixr *imageFromPnm(PxlContext *ctx, const Pnm &pnm, int dpi) {
  if (!pnm.valid()) return nullptr;
  Pixr *image = nullptr;
  const int32_t resolution = dpi << 16;
  const int32_t status = pnm.kind == '6'
                             ? pxlCreateMultiChannelImage(ctx, pnm.width, pnm.height, 8, resolution,
                                                          resolution, 32, 3, 1, nullptr, &image)
                             : pxlCreateImage(ctx, pnm.width, pnm.height, pnm.depth(), resolution,
                                              resolution, 32, &image);
  if (status != 0) return nullptr;
  for (int y = 0; y < pnm.height; ++y) {
    const uint8_t *in = pnm.row(y);
    if (pnm.kind == '6') {
      // An 8-bit channel's pixel x is its row's pixel-order byte frame + x.
      for (int c = 0; c < 3; ++c) {
        const Pixr *plane = image->channels[c];
        uint8_t *row = rowOf(plane, y);
        for (int x = 0; x < pnm.width; ++x) pixelOrderByte(row, plane->frame + x) = in[3 * x + c];
      }
      continue;
    }
    if (image->depth == 2 || image->depth == 4) {
      for (int x = 0; x < pnm.width; ++x) setPixel(image, x, y, in[x]);
      continue;
    }
    // Whole bytes in pixel order; a 1-bit row keeps no pixels past the width.
    uint8_t *row = contentRowOf(image, y);
    for (int k = 0; k < pnm.rowBytes(); ++k) pixelOrderByte(row, k) = in[k];
    if (pnm.kind == '4') pixelOrderByte(row, pnm.rowBytes() - 1) &= lastByteMask(pnm.width);
  }
  return image;
}

Pnm pnmFromImage(Pixr *image, char kind) {
  Pixr *first = channel(image, 0);
  Pnm pnm;
  pnm.kind = kind;
  pnm.width = first->width;
  pnm.height = first->height;
  const bool fewBits = kind == '5' && (first->depth == 2 || first->depth == 4);
  if (fewBits) pnm.maxval = (1 << first->depth) - 1;
  pnm.raster.assign(static_cast<size_t>(pnm.rowBytes()) * pnm.height, 0);
  for (int y = 0; y < pnm.height; ++y) {
    uint8_t *out = pnm.row(y);
    if (fewBits) {
      for (int x = 0; x < pnm.width; ++x) out[x] = static_cast<uint8_t>(pixel(image, x, y));
      continue;
    }
    if (kind == '6') {
      for (int c = 0; c < 3; ++c) {
        const Pixr *plane = image->channels[c];
        if (plane->depth != 8) {
          for (int x = 0; x < pnm.width; ++x)
            out[3 * x + c] = static_cast<uint8_t>(pixel(plane, x, y));
          continue;
        }
        const uint8_t *row = rowOf(plane, y);
        for (int x = 0; x < pnm.width; ++x) out[3 * x + c] = pixelOrderByte(row, plane->frame + x);
      }
      continue;
    }
    // Whole bytes in pixel order, so the bits after a 1-bit row's last pixel come along.
    const uint8_t *row = contentRowOf(image, y);
    for (int k = 0; k < pnm.rowBytes(); ++k) out[k] = pixelOrderByte(row, k);
  }
  return pnm;
}

Pixr *imageFromBitmap(PxlContext *ctx, const Bitmap &bitmap) {
  Pixr *image = nullptr;
  if (pxlCreateImage(ctx, static_cast<int32_t>(bitmap.width), static_cast<int32_t>(bitmap.height),
                     1, 0, 0, 32, &image) != 0)
    return nullptr;
  if (bitmap.depth == 1 && bitmap.frame % 8 == 0 && image->frame % 8 == 0) {
    // Both contents start on a byte: whole pixel-order bytes at a time.
    for (int64_t y = 0; y < bitmap.height; ++y)
      copyPackedPixels(reinterpret_cast<const uint8_t *>(bitmap.row(y)), bitmap.frame / 8,
                       rowOf(image, y), image->frame / 8, bitmap.width);
    return image;
  }
  for (int64_t y = 0; y < bitmap.height; ++y)
    for (int64_t x = 0; x < bitmap.width; ++x)
      if (bitmap.get(x, y)) setPixel(image, x, y, 1);
  return image;
}

Bitmap bitmapFromImage(const Pixr *image) {
  Bitmap bitmap(image->width, image->height);
  if (image->depth == 1 && image->frame % 8 == 0) {
    for (int64_t y = 0; y < bitmap.height; ++y)
      copyPackedPixels(rowOf(image, y), image->frame / 8,
                       reinterpret_cast<uint8_t *>(bitmap.row(y)), 0, bitmap.width);
    return bitmap;
  }
  for (int64_t y = 0; y < bitmap.height; ++y)
    for (int64_t x = 0; x < bitmap.width; ++x)
      if (pixel(image, x, y) != 0) bitmap.set(x, y);
  return bitmap;
}

}  // namespace norvtest
