// Image buffers: the pixel block and its resize rule, the bitmap information header with its
// colour tables, Create with the width widening for 8-byte rows, Clear, CopyFrom, FlipRows and
// CropTo.
#include "image_buf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qtz_err.h"
#include "render_poll.h"

namespace ctl {
namespace {

// Unit name passed to renderFailed for each refusal made in this file.
constexpr const char *kUnitImageBuf = "image_buf";

// Header field offsets.
constexpr int32_t kWidthField = 4;
constexpr int32_t kHeightField = 8;
constexpr int32_t kPlanesField = 12;
constexpr int32_t kBitCountField = 14;
constexpr int32_t kXPelsField = 24;
constexpr int32_t kYPelsField = 28;
// Header plus two colour entries; header plus 256 entries.
constexpr size_t kTwoColourBlock = 48;
// 1064 is the 40 header bytes plus 256 four-byte entries, as 48 is 40 plus two. SetBitsPerPixel
// resizes info_ to one of these two sizes.
constexpr size_t kGreyRampBlock = 1064;

// The magnitude of v, held within int32_t.
int32_t magnitude(int32_t v) {
  // The absolute value is taken in 64 bits, so the magnitude of INT32_MIN (2147483648) does not
  // overflow; it is then held to 2147483647. Negative header heights, which mark top-down rows,
  // therefore read as positive sizes.
  return static_cast<int32_t>(std::min<int64_t>(std::llabs(int64_t{v}), INT32_MAX));
}

}  // namespace

// Depths under 8 bits round up to whole bytes by pixels per byte; wider pixels take width * bpp /
// 8. The count then rounds up to the alignment. For example, 10 pixels at 1 bit give 2 bytes,
// padded to 4, and 5 pixels at 24 bits give 15 bytes, padded to 16. Any argument that is not
// positive gives 0.
uint64_t rowBytes(int64_t width, int32_t bpp, int32_t alignment) {
  if (width <= 0 || bpp <= 0 || alignment <= 0) return 0;
  uint64_t bytes = 0;
  if (bpp < 8) {
    const uint64_t perByte = static_cast<uint64_t>(8 / bpp);
    bytes = (static_cast<uint64_t>(width) + perByte - 1) / perByte;
  } else {
    bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp) / 8;
  }
  const auto a = static_cast<uint64_t>(alignment);
  return (bytes + a - 1) / a * a;
}

uint32_t ImageBuf::GetStride() const {
  const int32_t height = GetHeight();
  // After Create and CropTo the block is a whole number of rows of one size, so this division
  // gives that row size exactly.
  return height > 0 ? length_ / static_cast<uint32_t>(height) : 0;
}

void ImageBuf::resizeBlock(uint32_t n) {
  if (n == length_) return;
  if (n == 0) {
    data_.reset();
    length_ = capacity_ = 0;
    return;
  }
  // A new block is allocated whenever n differs from the capacity. Growing within the same
  // capacity only zeroes the new tail.
  if (n != capacity_) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[n]);
    const uint32_t kept = data_ ? std::min(length_, n) : 0;
    if (kept != 0) std::memcpy(block.get(), data_.get(), kept);
    std::memset(block.get() + kept, 0, n - kept);
    data_ = std::move(block);
    capacity_ = n;
  } else if (n > length_) {
    std::memset(data_.get() + length_, 0, n - length_);
  }
  length_ = n;
}

// info_ starts as 48 zero bytes, so biBitCount reads 0. SetBitsPerPixel(24) below therefore does
// not return early and writes the white and black table. Offset 0 gets the header size 40.
DibImgBuf::DibImgBuf() : info_(kTwoColourBlock, 0) {
  setField32(0, kHeaderSize);
  info_[kPlanesField] = 1;
  setField32(kXPelsField, kPixelsPerMetre);
  setField32(kYPelsField, kPixelsPerMetre);
  SetBitsPerPixel(24);
}

int32_t DibImgBuf::field32(int32_t offset) const {
  const uint8_t *p = info_.data() + offset;
  // The value is assembled little-endian, byte 0 lowest, so it matches the bitmap header whatever
  // the host's byte order.
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

void DibImgBuf::setField32(int32_t offset, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) info_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t DibImgBuf::GetWidth() const {
  return magnitude(field32(kWidthField));
}

int32_t DibImgBuf::GetHeight() const {
  return magnitude(field32(kHeightField));
}

int32_t DibImgBuf::headerHeight() const {
  return field32(kHeightField);
}

int32_t DibImgBuf::GetBitsPerPixel() const {
  return info_[kBitCountField] | info_[kBitCountField + 1] << 8;
}

void DibImgBuf::SetBitsPerPixel(int32_t bpp) {
  // An unchanged depth returns here, and the colour table is kept as it is.
  if (GetBitsPerPixel() == bpp) return;
  info_[kBitCountField] = static_cast<uint8_t>(bpp);
  info_[kBitCountField + 1] = static_cast<uint8_t>(bpp >> 8);
  if (bpp == 1 || bpp == 24 || bpp == 32) {
    info_.resize(kTwoColourBlock);
    // Entry 0 white (blue, green, red, 0), entry 1 black.
    const uint8_t table[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    std::memcpy(info_.data() + kHeaderSize, table, sizeof table);
  } else if (bpp == 8) {
    info_.resize(kGreyRampBlock);
    for (int i = 0; i < 256; ++i) {
      uint8_t *entry = info_.data() + kHeaderSize + 4 * i;
      entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
      entry[3] = 0;
    }
  }
}

bool DibImgBuf::Create(Extent size, int32_t bpp, int32_t rowAlignment) {
  // Any alignment other than 4 or 8 falls back to 4.
  const int32_t alignment = rowAlignment == 4 || rowAlignment == 8 ? rowAlignment : 4;
  // Widening example: 1 bit at width 10 gives 4 bytes under the 4-byte rule and 8 under alignment
  // 8. The loop stops at width 33, where both rules give 8. At most 64 steps are taken.
  int64_t width = magnitude(size.width);
  const int32_t height = magnitude(size.height);
  // Widen until the 4-byte rule of the header gives the same row size as the alignment.
  for (int i = 0; i < 64 && alignment != 4 &&
                  rowBytes(width, bpp, 4) != rowBytes(width, bpp, alignment) && width < INT32_MAX;
       ++i)
    ++width;
  // n is computed in 64 bits. A 24-bit image of 10000 x 10000 asks for 300000000 bytes, which is
  // over kMaxImageBytes, so it is refused before the header or the block changes.
  const uint64_t n = rowBytes(width, bpp, alignment) * static_cast<uint64_t>(height);
  if (n > kMaxImageBytes) return renderFailed(kUnitImageBuf, QTZ_ERR_OUT_OF_BOUNDS);
  setField32(kWidthField, static_cast<int32_t>(width));
  // A negative biHeight marks the rows as stored top-down.
  setField32(kHeightField, -height);
  SetBitsPerPixel(bpp);
  rowAlignment_ = alignment;
  resizeBlock(static_cast<uint32_t>(n));
  return true;
}

void DibImgBuf::Clear() {
  // Width 0 makes rowBytes give 0, so the block is freed while the height and depth stay in the
  // header.
  Create(Extent{0, GetHeight()}, GetBitsPerPixel(), rowAlignment_);
}

bool DibImgBuf::CopyFrom(const DibImgBuf &source) {
  // This always uses alignment 4. The source's bytes are copied as stored, up to the length of the
  // shorter of the two blocks.
  if (!Create(source.GetSize(), source.GetBitsPerPixel(), 4)) return false;
  const uint32_t n = std::min(length_, source.length());
  if (n != 0) std::memcpy(data_.get(), source.GetData(), n);
  return true;
}

void DibImgBuf::FlipRows() {
  const int32_t height = GetHeight();
  const uint32_t stride = GetStride();
  if (stride != 0) {
    uint8_t *data = data_.get();
    // Row r swaps with row height - 1 - r. With height 5, rows 0 and 4 swap, then rows 1 and 3,
    // and row 2 stays where it is.
    for (int32_t r = 0; r < height / 2; ++r)
      std::swap_ranges(data + uint64_t{stride} * r, data + uint64_t{stride} * (r + 1),
                       data + uint64_t{stride} * (height - 1 - r));
  }
  setField32(kHeightField, -field32(kHeightField));
}

void DibImgBuf::CropTo(Extent size) {
  const int32_t width = std::clamp(size.width, 0, GetWidth());
  const int32_t height = std::clamp(size.height, 0, GetHeight());
  const int32_t bpp = GetBitsPerPixel();
  const uint64_t from = GetStride();
  const uint64_t to = rowBytes(width, bpp, 4);
  // The picture's top row is the first stored row top-down, the last bottom-up; the kept rows
  // move toward the block's start (to <= from), so each lands where no row still unread lies.
  const bool topDown = headerHeight() < 0;
  // Example: a bottom-up buffer 100 rows high cropped to 60 keeps stored rows 40 to 99, which hold
  // the picture's top 60 rows. A 24-bit row of 10 pixels padded to 32 bytes becomes 24 bytes when
  // the width is cropped to 7.
  const uint64_t first = topDown ? 0 : static_cast<uint64_t>(GetHeight() - height);
  uint8_t *data = data_.get();
  if (to != 0)
    for (uint64_t r = 0; r < static_cast<uint64_t>(height); ++r)
      std::memmove(data + r * to, data + (first + r) * from, to);
  setField32(kWidthField, width);
  setField32(kHeightField, topDown ? -height : height);
  rowAlignment_ = 4;
  // The block shrinks to the packed rows, so GetStride afterwards gives the new row size.
  resizeBlock(static_cast<uint32_t>(to * static_cast<uint64_t>(height)));
}

}  // namespace ctl
