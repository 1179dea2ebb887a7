// Strips of a TIFF page against the holes of its file: whether each strip (or tile) of the current
// directory has no more of its bytes in holes of the file than its rows can need, judged from the
// directory before anything of the page is read. libtiff reads a strip whole (up to ten times its
// decoded size) before it decodes it, so a sparse file of a few kilobytes whose strip claims a
// gigabyte in a hole would cost the converter and the view control what it claims to read; such a
// page is refused by both (the reasons for the bound are those of fileHolesFitRows). A page whose
// strips all lie in one range of data, as every page of a file without holes does, costs two
// seeks of the system; otherwise each strip costs a few.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>

#include "ovr_file_hooks.h"
#include "tc_util_internal.h"

namespace {

// The rows and width of a whole strip or tile and the bits of a pixel of the current directory (a
// separate plane's strip counts every sample: the bound is only larger).
struct PieceRows {
  uint32_t rows = 0, width = 0;
  uint64_t bitsPerPixel = 1;
};

PieceRows pieceRows(TIFF *file, bool tiled) {
  PieceRows p;
  uint32_t height = 0;
  uint16_t bits = 1, samples = 1;
  TIFFGetField(file, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(file, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(file, TIFFTAG_SAMPLESPERPIXEL, &samples);
  p.bitsPerPixel = uint64_t{bits} * samples;
  if (tiled) {
    TIFFGetField(file, TIFFTAG_TILEWIDTH, &p.width);
    TIFFGetField(file, TIFFTAG_TILELENGTH, &p.rows);
  } else {
    TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetFieldDefaulted(file, TIFFTAG_ROWSPERSTRIP, &p.rows);
    p.rows = std::min(p.rows, height);
  }
  return p;
}

}  // namespace

namespace tcutil {

bool stripsHeldOnDisk(TIFF *file, char *text, size_t size) {
  const int fd = TIFFFileno(file);
  const bool tiled = TIFFIsTiled(file) != 0;
  const uint32_t pieces = tiled ? TIFFNumberOfTiles(file) : TIFFNumberOfStrips(file);
  uint64_t first = UINT64_MAX, last = 0;
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(file, i), count = TIFFGetStrileByteCount(file, i);
    first = std::min(first, offset);
    last = std::max(last, offset + std::min(count, UINT64_MAX - offset));
  }
  if (first >= last || fileHoleBytes(fd, first, last - first, 0) == 0) return true;
  const PieceRows p = pieceRows(file, tiled);
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(file, i), count = TIFFGetStrileByteCount(file, i);
    if (fileHolesFitRows(fd, offset, count, p.rows, p.width, p.bitsPerPixel)) continue;
    std::snprintf(text, size,
                  "its %s %u claims %llu bytes, more of them in holes of the file than its rows "
                  "can need (a sparse file holds only what is written)",
                  tiled ? "tile" : "strip", i, static_cast<unsigned long long>(count));
    return false;
  }
  return true;
}

}  // namespace tcutil
