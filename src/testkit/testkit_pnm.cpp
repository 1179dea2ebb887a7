// Parsing and writing of binary PNM images for tests, and P4 rasters to and from the kit's
// packed bitmaps and from grey rasters of bilevel pictures.
#include "testkit_pnm.h"

#include <bit>
#include <cctype>
#include <cstring>

#include "testkit_files.h"

namespace norvtest {

namespace {

// The PNM that starts at pos; pos is left after its raster (kind 0 on failure).
Pnm parsePnmAt(const std::vector<uint8_t> &bytes, size_t &pos) {
  // Skips whitespace and '#' comments. A comment runs up to its '\n', and the next pass consumes
  // that '\n' as whitespace. The loop stops at the first other byte or at the end.
  auto skip = [&] {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(bytes[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  };
  // Gives -1 when no digit stands at pos. Digits stop being taken once v reaches 1000000, so v
  // never overflows. A longer digit run then fails the size checks or the parse that follows.
  auto number = [&]() -> long {
    skip();
    long v = 0;
    const size_t start = pos;
    while (pos < bytes.size() && std::isdigit(bytes[pos]) && v < 1000000)
      v = v * 10 + (bytes[pos++] - '0');
    return pos == start ? -1 : v;
  };
  Pnm image;
  // Three bytes are needed from pos: 'P', the kind digit and at least one more.
  if (bytes.size() < pos + 3 || bytes[pos] != 'P') return {};
  const char kind = static_cast<char>(bytes[pos + 1]);
  if (kind != '4' && kind != '5' && kind != '6') return {};
  pos += 2;
  const long width = number(), height = number();
  if (width <= 0 || height <= 0 || width > 100000 || height > 100000) return {};
  // P4 headers carry no maxval, so 255 is used: it passes the range check below and matches the
  // struct's default.
  const long maxval = kind == '4' ? 255 : number();
  if (maxval < 1 || maxval > 255) return {};
  // Exactly one byte is taken here rather than calling skip(), because the raster's first bytes
  // may themselves be whitespace values.
  if (pos >= bytes.size() || !std::isspace(bytes[pos])) return {};
  ++pos;  // the single whitespace before the raster
  image.kind = kind;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.maxval = static_cast<int>(maxval);
  // For example, P4 of width 10 and height 3 gives rowBytes 2, so 6 bytes. The 100000 limits keep
  // even P6 sizes far inside size_t.
  const size_t size = static_cast<size_t>(image.rowBytes()) * image.height;
  // pos is at most bytes.size() here, so the difference cannot wrap. A short raster fails the
  // parse instead of being padded.
  if (bytes.size() - pos < size) return {};
  image.raster.assign(bytes.begin() + static_cast<long>(pos),
                      bytes.begin() + static_cast<long>(pos + size));
  // Leaves pos on the byte after the raster, where parsePnms expects the next 'P'.
  pos += size;
  return image;
}

}  // namespace

Pnm parsePnm(const std::vector<uint8_t> &bytes) {
  size_t pos = 0;
  return parsePnmAt(bytes, pos);
}

std::vector<Pnm> parsePnms(const std::vector<uint8_t> &bytes) {
  std::vector<Pnm> images;
  size_t pos = 0;
  while (pos < bytes.size()) {
    Pnm image = parsePnmAt(bytes, pos);
    // A failed parse ends the list: bytes after the last good image are ignored.
    if (!image.valid()) break;
    images.push_back(std::move(image));
  }
  return images;
}

Pnm readPnm(const std::string &path) {
  bool ok = false;
  const std::vector<uint8_t> bytes = readFile(path, &ok);
  // A read failure gives kind 0, the same as a parse failure.
  return ok ? parsePnm(bytes) : Pnm{};
}

std::vector<uint8_t> formatPnm(const Pnm &image) {
  // The maxval line is left out for P4, matching what the parser expects.
  std::string header = std::string("P") + image.kind + "\n" + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n" +
                       (image.kind == '4' ? "" : std::to_string(image.maxval) + "\n");
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), image.raster.begin(), image.raster.end());
  return bytes;
}

bool writePnm(const std::string &path, const Pnm &image) {
  return writeFile(path, formatPnm(image));
}

int64_t differingPixels(const Pnm &a, const Pnm &b) {
  if (a.kind != '4' || b.kind != '4' || a.width != b.width || a.height != b.height) return -1;
  const size_t bytes = static_cast<size_t>(a.rowBytes());
  // Guards the last-byte step below, which indexes byte i and needs at least one byte per row.
  if (bytes == 0) return 0;
  const uint8_t lastMask = lastByteMask(a.width);
  int64_t n = 0;
  // Eight bytes at a time up to the row's last byte, then byte by byte, then the last byte's
  // pixels (the end-to-end tests compare hundreds of full pages).
  for (int y = 0; y < a.height; ++y) {
    const uint8_t *p = a.row(y), *q = b.row(y);
    size_t i = 0;
    // The test is i + 8 < bytes rather than <=, so the row's last byte is never in a word. With 17
    // bytes, words start at 0 and 8 and byte 16 is masked. With 8 bytes, bytes 0 to 6 go one by
    // one and byte 7 is masked.
    for (; i + 8 < bytes; i += 8) {
      uint64_t u, v;
      // memcpy reads the eight bytes at any alignment. Byte order does not matter, since only the
      // popcount of the XOR is used.
      std::memcpy(&u, p + i, 8);
      std::memcpy(&v, q + i, 8);
      n += std::popcount(u ^ v);
    }
    for (; i + 1 < bytes; ++i) n += std::popcount(static_cast<uint8_t>(p[i] ^ q[i]));
    // The mask drops each row's padding bits, so they never count as differing pixels.
    n += std::popcount(static_cast<uint8_t>((p[i] ^ q[i]) & lastMask));
  }
  return n;
}

Bitmap bitmapFromPnm(const Pnm &pnm, BitmapLayout layout) {
  if (pnm.kind != '4') return {};
  Bitmap bitmap(pnm.width, pnm.height, layout);
  // Fast path: a 1-bit bitmap whose frame fills whole bytes, so content bytes line up with P4
  // bytes.
  if (bitmap.depth == 1 && bitmap.frame % 8 == 0) {
    // The content starts on a byte: P4 byte k of a row is the row's pixel-order byte k after
    // the frame's bytes (whole bytes at a time; the page tests convert full pages).
    const int64_t first = bitmap.frame / 8, bytes = pnm.rowBytes();
    for (int y = 0; y < pnm.height && bytes > 0; ++y) {
      const uint8_t *in = pnm.row(y);
      uint8_t *row = reinterpret_cast<uint8_t *>(bitmap.row(y));
      for (int64_t k = 0; k < bytes; ++k) pixelOrderByte(row, first + k) = in[k];
      // Clears the bits after the last pixel in the row's last content byte, since the P4 padding
      // may hold anything.
      pixelOrderByte(row, first + bytes - 1) &= lastByteMask(pnm.width);
    }
    return bitmap;
  }
  // Any other layout is handled pixel by pixel through set().
  for (int y = 0; y < pnm.height; ++y)
    for (int x = 0; x < pnm.width; ++x)
      if (byteRowBit(pnm.row(y), x)) bitmap.set(x, y);
  return bitmap;
}

Pnm pnmFromBitmap(const Bitmap &bitmap) {
  Pnm pnm;
  // A bitmap with no pixels gives kind 0.
  if (bitmap.width <= 0 || bitmap.height <= 0) return pnm;
  pnm.kind = '4';
  pnm.width = static_cast<int>(bitmap.width);
  pnm.height = static_cast<int>(bitmap.height);
  // The raster starts zeroed, so the slow path only sets black bits and the padding stays zero.
  pnm.raster.assign(static_cast<size_t>(pnm.rowBytes()) * pnm.height, 0);
  if (bitmap.depth == 1 && bitmap.frame % 8 == 0) {
    for (int y = 0; y < pnm.height; ++y)
      packedRowToP4(reinterpret_cast<const uint8_t *>(bitmap.row(y)), bitmap.frame / 8, pnm.width,
                    pnm.row(y));
    return pnm;
  }
  for (int y = 0; y < pnm.height; ++y)
    for (int x = 0; x < pnm.width; ++x)
      if (bitmap.get(x, y)) setByteRowBit(pnm.row(y), x, true);
  return pnm;
}

void packedRowToP4(const uint8_t *row, int64_t firstByte, int64_t width, uint8_t *out) {
  // For example, width 10 gives 2 bytes, and the mask keeps only the 2 pixels of the second byte.
  const int64_t bytes = (width + 7) / 8;
  for (int64_t k = 0; k < bytes; ++k) out[k] = pixelOrderByte(row, firstByte + k);
  // The bytes > 0 test keeps width 0 from writing out[-1].
  if (bytes > 0) out[bytes - 1] &= lastByteMask(width);
}

void copyPackedPixels(const uint8_t *from, int64_t fromByte, uint8_t *to, int64_t toByte,
                      int64_t width) {
  const int64_t bytes = (width + 7) / 8;
  for (int64_t k = 0; k < bytes; ++k)
    pixelOrderByte(to, toByte + k) = pixelOrderByte(from, fromByte + k);
  // Clears the bits after the last pixel in the destination's last byte, as in packedRowToP4.
  if (bytes > 0) pixelOrderByte(to, toByte + bytes - 1) &= lastByteMask(width);
}

Pnm bitmapPnmFromGrey(const Pnm &grey) {
  Pnm pnm;
  // Only P5 is accepted; any other kind gives kind 0.
  if (grey.kind != '5') return pnm;
  pnm.kind = '4';
  pnm.width = grey.width;
  pnm.height = grey.height;
  pnm.raster.assign(static_cast<size_t>(pnm.rowBytes()) * pnm.height, 0);
  for (int y = 0; y < pnm.height; ++y)
    for (int x = 0; x < pnm.width; ++x)
      if (2 * grey.sample(x, y) < grey.maxval) setByteRowBit(pnm.row(y), x, true);
  return pnm;
}

}  // namespace norvtest
