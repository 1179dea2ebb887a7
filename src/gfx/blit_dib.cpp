// Drawing a part of a device-independent bitmap into a 32-bit raster by the devices' one rule:
// destination pixel i of a row takes source column srcX + floor(i * srcWidth / destWidth), and
// destination row j takes source row srcTop + floor(j * srcHeight / destHeight), where srcTop
// counts from the top of the picture (srcY counts from its bottom). Source pixels outside the
// picture and destination pixels outside the raster are skipped. Header fields are read byte by
// byte (little-endian); a header that is short, compressed or of another depth than 1, 8, 24 or
// 32 bits, or whose rows do not fit the pixel block, draws nothing. All positions are 64-bit.
// The source column is stepped from one destination column to the next (a quotient and a
// remainder, no division per pixel); the columns inside the picture are one stretch, since the
// source column never decreases; a destination row that takes the same source row as the row
// drawn before it copies that row's stretch; colour-table entries are looked up in a table made
// once per call.
#include <algorithm>

#include "gfx_device.h"

namespace gfx {
namespace {

constexpr size_t kHeaderSize = 40;

int32_t load32(const uint8_t *p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

// Entry i of the colour table as 0xFFRRGGBB; black past the table's end.
uint32_t tableColour(const Dib &dib, uint32_t index) {
  const size_t at = kHeaderSize + size_t{index} * 4;
  if (at + 4 > dib.infoSize) return 0xFF000000u;
  const uint8_t *e = dib.info + at;
  return 0xFF000000u | uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0];
}

// The source column srcX + floor(i * srcWidth / destWidth) of destination column i, walked
// from column to column.
class ColumnWalk {
 public:
  ColumnWalk(const DibBlit &blit, int64_t i)
      : step_(int64_t{blit.srcWidth} / blit.destWidth),
        stepRest_(int64_t{blit.srcWidth} % blit.destWidth),
        divisor_(blit.destWidth) {
    const int64_t scaled = i * blit.srcWidth;
    column_ = blit.srcX + scaled / divisor_;
    rest_ = scaled % divisor_;
  }
  int64_t column() const { return column_; }
  void next() {
    column_ += step_;
    rest_ += stepRest_;
    if (rest_ >= divisor_) {
      rest_ -= divisor_;
      ++column_;
    }
  }

 private:
  int64_t step_, stepRest_, divisor_;
  int64_t column_ = 0, rest_ = 0;
};

// Draws `count` destination pixels from source row `row`, the first at the walk's column.
template <int Bpp>
void drawRow(const uint8_t *row, const uint32_t *table, ColumnWalk walk, uint32_t *out,
             int64_t count) {
  for (int64_t k = 0; k < count; ++k, walk.next()) {
    const int64_t x = walk.column();
    if constexpr (Bpp == 1) {
      out[k] = table[(row[x >> 3] >> (7 - (x & 7))) & 1u];
    } else if constexpr (Bpp == 8) {
      out[k] = table[row[x]];
    } else {
      const uint8_t *p = row + x * (Bpp / 8);
      out[k] = 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
  }
}

using RowDrawer = void (*)(const uint8_t *, const uint32_t *, ColumnWalk, uint32_t *, int64_t);

RowDrawer rowDrawer(int32_t bpp) {
  switch (bpp) {
    case 1:
      return drawRow<1>;
    case 8:
      return drawRow<8>;
    case 24:
      return drawRow<24>;
    default:
      return drawRow<32>;
  }
}

}  // namespace

bool dibShape(const Dib &dib, DibShape *shape) {
  if (dib.info == nullptr || dib.infoSize < kHeaderSize || dib.bits == nullptr) return false;
  if (load32(dib.info) < static_cast<int32_t>(kHeaderSize) || load32(dib.info + 16) != 0)
    return false;
  const int32_t width = load32(dib.info + 4);
  const int64_t height = load32(dib.info + 8);
  const int32_t bpp = dib.info[14] | dib.info[15] << 8;
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  if (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  const uint64_t stride = (uint64_t(width) * uint64_t(bpp) + 31) / 32 * 4;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
  if (stride * rows > dib.bitsSize) return false;
  *shape = DibShape{width, static_cast<int32_t>(rows), bpp, height < 0, stride};
  return true;
}

void blitDib(const Dib &dib, const DibBlit &blit, const Raster &raster, int32_t originX,
             int32_t originY) {
  DibShape shape;
  if (!dibShape(dib, &shape)) return;
  if (blit.destWidth <= 0 || blit.destHeight <= 0 || blit.srcWidth <= 0 || blit.srcHeight <= 0)
    return;
  const int64_t srcTop = int64_t{shape.height} - blit.srcY - blit.srcHeight;
  // Destination columns and rows inside the raster, relative to the destination's corner.
  const int64_t x0 = int64_t{blit.destX} - originX, y0 = int64_t{blit.destY} - originY;
  const int64_t iFirst = std::max<int64_t>(0, -x0);
  const int64_t iEnd = std::min<int64_t>(blit.destWidth, raster.width - x0);
  const int64_t jFirst = std::max<int64_t>(0, -y0);
  const int64_t jEnd = std::min<int64_t>(blit.destHeight, raster.height - y0);
  if (iFirst >= iEnd || jFirst >= jEnd) return;
  // The stretch of destination columns whose source column lies inside the picture.
  ColumnWalk walk(blit, iFirst);
  int64_t i = iFirst;
  for (; i < iEnd && walk.column() < 0; ++i) walk.next();
  const ColumnWalk first = walk;
  const int64_t iLo = i;
  for (; i < iEnd && walk.column() < shape.width; ++i) walk.next();
  const int64_t count = i - iLo;
  if (count <= 0) return;
  uint32_t table[256];
  if (shape.bpp <= 8) {
    for (uint32_t entry = 0; entry < (1u << shape.bpp); ++entry)
      table[entry] = tableColour(dib, entry);
  }
  const RowDrawer draw = rowDrawer(shape.bpp);
  const uint32_t *drawn = nullptr;  // the stretch of the row drawn last
  int64_t drawnFrom = -1;           // and the source row it took
  for (int64_t j = jFirst; j < jEnd; ++j) {
    const int64_t sy = srcTop + j * blit.srcHeight / blit.destHeight;
    if (sy < 0 || sy >= shape.height) continue;
    uint32_t *out = raster.pixels + (y0 + j) * raster.stride + x0 + iLo;
    if (sy == drawnFrom) {
      std::copy(drawn, drawn + count, out);
    } else {
      const int64_t storedRow = shape.topDown ? sy : shape.height - 1 - sy;
      draw(dib.bits + static_cast<uint64_t>(storedRow) * shape.stride, table, first, out, count);
    }
    drawn = out;
    drawnFrom = sy;
  }
}

}  // namespace gfx
