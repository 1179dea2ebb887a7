// Image-core images for tests: content rows and pixels of framed images (pixel (x, y) of the
// content lies frame pixels right of and below the framed origin), the channels of a
// multi-channel image, and conversion between images and PNM rasters (P4 1-bit, P5 2, 4 or
// 8-bit grey, P6 as three 8-bit channels) through the packed layout of testkit_pixels.h. A raster
// made from an image carries the bits after each 1-bit row's last pixel, so comparing it checks the
// row tails as well. 1-bit images convert to and from the packed bitmaps of testkit_pixels.h.
#ifndef NORV_TESTKIT_IMAGE_H
#define NORV_TESTKIT_IMAGE_H

#include <cstdint>

#include "pxl_image.h"
#include "testkit_pixels.h"
#include "testkit_pnm.h"

namespace norvtest {

inline Pixr *channel(Pixr *image, int c) {
  return image->channelCount == 1 ? image : image->channels[c];
}

// Framed row `frame + y` (the row of content row y).
inline uint8_t *rowOf(const Pixr *image, int64_t y) {
  return image->framedData + (image->frame + y) * int64_t{image->bytesPerRow};
}

// The byte of content row y that holds its first pixel (the frame is whole bytes wide).
inline uint8_t *contentRowOf(const Pixr *image, int64_t y) {
  return rowOf(image, y) + image->frame * image->depth / 8;
}

// Content pixel (x, y) of a one-channel image.
inline uint32_t pixel(const Pixr *image, int64_t x, int64_t y) {
  return pixel(rowOf(image, y), image->frame + x, image->depth);
}
inline void setPixel(Pixr *image, int64_t x, int64_t y, uint32_t value) {
  setPixel(rowOf(image, y), image->frame + x, image->depth, value);
}

// A new image of the PNM's size and depth (1-bit for P4; 2, 4 or 8-bit for P5 by its maxval,
// the samples stored as they are; three 8-bit channels for P6) at `dpi`, holding its pixels;
// null when the image cannot be made.
Pixr *imageFromPnm(PxlContext *ctx, const Pnm &pnm, int dpi);
// The content of a 1, 2, 4 or 8-bit or three-channel 8-bit image as a PNM raster of `kind`
// (a P5 of a 2 or 4-bit image has maxval 3 or 15, its samples as they are).
Pnm pnmFromImage(Pixr *image, char kind);
// A new 1-bit image (resolution 0) holding a bitmap's content; null when it cannot be
// made. The content of a 1-bit image as an unframed bitmap.
Pixr *imageFromBitmap(PxlContext *ctx, const Bitmap &bitmap);
Bitmap bitmapFromImage(const Pixr *image);

}  // namespace norvtest

#endif
