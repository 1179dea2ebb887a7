// sheetImage: the part of a device-independent bitmap that a printed drawing shows, as an image
// at the bitmap's own resolution, for a printer that scales it onto the sheet itself. A 1-bit
// bitmap of black and white stays 1 bit deep (rows copied bit by bit from the part's first
// column, inverted when white is entry 0, so that entry 0 is black as PDF's 1-bit grey images
// read it); any other bitmap becomes 32-bit RGB through the devices' one rule drawn unscaled.
// A part outside the bitmap, or a header that cannot be drawn, gives a null image.
#include <QImage>

#include "ctq_painter_device.h"

namespace ctq {
namespace {

constexpr size_t kHeaderSize = 40;

// Colour-table entry i as 0xRRGGBB; -1 past the table's end.
int64_t tableEntry(const gfx::Dib &dib, size_t i) {
  const size_t at = kHeaderSize + i * 4;
  if (at + 4 > dib.infoSize) return -1;
  const uint8_t *e = dib.info + at;
  return int64_t{e[2]} << 16 | int64_t{e[1]} << 8 | e[0];
}

// Bit x of a row of bytes in pixel order (the most significant bit first).
bool bitAt(const uint8_t *row, int64_t x) {
  return ((row[x >> 3] >> (7 - (x & 7))) & 1u) != 0;
}

}  // namespace

QImage sheetImage(const gfx::Dib &dib, const gfx::DibBlit &blit) {
  gfx::DibShape shape;
  if (!gfx::dibShape(dib, &shape) || blit.srcWidth <= 0 || blit.srcHeight <= 0) return {};
  const int64_t top = int64_t{shape.height} - blit.srcY - blit.srcHeight;
  if (blit.srcX < 0 || top < 0 || int64_t{blit.srcX} + blit.srcWidth > shape.width ||
      top + blit.srcHeight > shape.height)
    return {};
  constexpr int64_t kBlack = 0, kWhite = 0xFFFFFF;
  const int64_t entry0 = tableEntry(dib, 0), entry1 = tableEntry(dib, 1);
  const bool blackAndWhite = shape.bpp == 1 && ((entry0 == kBlack && entry1 == kWhite) ||
                                                (entry0 == kWhite && entry1 == kBlack));
  if (!blackAndWhite) {
    QImage part(blit.srcWidth, blit.srcHeight, QImage::Format_RGB32);
    if (part.isNull()) return {};
    gfx::blitDib(dib,
                 gfx::DibBlit{0, 0, blit.srcWidth, blit.srcHeight, blit.srcX, blit.srcY,
                              blit.srcWidth, blit.srcHeight},
                 gfx::Raster{reinterpret_cast<uint32_t *>(part.bits()), part.width(), part.height(),
                             part.bytesPerLine() / 4});
    return part;
  }
  QImage part(blit.srcWidth, blit.srcHeight, QImage::Format_Mono);
  if (part.isNull()) return {};
  part.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  part.fill(0);
  const bool invert = entry0 == kWhite;
  for (int32_t j = 0; j < blit.srcHeight; ++j) {
    const int64_t sy = top + j;
    const int64_t stored = shape.topDown ? sy : shape.height - 1 - sy;
    const uint8_t *row = dib.bits + static_cast<uint64_t>(stored) * shape.stride;
    uchar *out = part.scanLine(j);
    for (int32_t i = 0; i < blit.srcWidth; ++i)
      if (bitAt(row, int64_t{blit.srcX} + i) != invert) out[i >> 3] |= uchar(0x80u >> (i & 7));
  }
  return part;
}

}  // namespace ctq
