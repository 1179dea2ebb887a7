// The end of a TIFF page's Deflate data (Compression 8 or 32946), checked after libtiff decoded
// it: each strip or tile is inflated again with zlib, its output thrown away, to the end of its
// zlib stream (RFC 1950), where the Adler-32 of what it decoded is compared with the stream's.
// libtiff stops inflating a piece once it has the piece's rows: bytes overwritten inside the
// stream decode to other rows (to the piece's end) without a complaint when the damaged stream
// runs on past the rows, and the data check that would tell it is never reached.
//
// A piece loses data when its stream fails its data check or breaks (data zlib cannot decode)
// before its end, or when it ends before the rows libtiff asked of it (libtiff fails those
// itself). A piece whose stream ends short of its check, within the rows or after them (no
// final block, or the Adler-32 trailer missing or cut), cannot be judged and passes, as do the
// bytes after a complete stream (a writer's padding). The work is bounded by the pieces'
// decoded sizes: a stream that decodes to more than twice its piece's whole size (a last strip
// may hold all RowsPerStrip rows of data, as some writers code it) is not judged further. One
// buffer of the largest piece's bytes (each bounded by the file's size) is read piece after
// piece (tiff_raw_striles.h); zlib's blocks and the output window come from the context's pixel
// set. A piece libtiff cannot read raw, or whose byte count is 0 or past the file, is left out
// (libtiff refused it when decoding).
#include <zlib.h>

#include <algorithm>

#include "pxl_internal.h"
#include "pxl_owners_internal.h"
#include "pxl_report_internal.h"
#include "pxl_tiffpage.h"
#include "tiff_raw_striles.h"

namespace {

constexpr const char *kUnitTiffDeflateCheck = "tiff_deflate_check";
// The output window each inflate call writes into (and overwrites).
constexpr uint64_t kWindowBytes = 64 * 1024;
constexpr const char *kEndsBeforeRows = "the data end before the rows";

void *zlibAllocate(void *ctx, uInt items, uInt size) {
  return pxl::allocPixels(static_cast<PxlContext *>(ctx), size_t{items} * size);
}

void zlibRelease(void *ctx, void *block) {
  pxl::freePixels(static_cast<PxlContext *>(ctx), block);
}

void endInflate(PxlContext *, z_stream *stream) {
  inflateEnd(stream);
}
using StartedInflate = pxl::Owner<z_stream, endInflate>;

// The bytes libtiff decodes for a piece (needed) and the piece's whole size (full): a tile's
// size; a strip's rows to the page's end, and all its RowsPerStrip rows.
struct PieceSizes {
  uint64_t needed = 0, full = 0;
};

PieceSizes pieceSizes(TIFF *tif, uint32_t piece) {
  if (TIFFIsTiled(tif)) {
    const uint64_t size = TIFFTileSize64(tif);
    return PieceSizes{size, size};
  }
  uint32_t height = 0, rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::min(rowsPerStrip, height);
  if (rowsPerStrip == 0) return PieceSizes{};
  // Separate planes repeat the page's strips once per sample.
  const uint32_t perPlane = (height - 1) / rowsPerStrip + 1;
  const uint64_t top = uint64_t{piece % perPlane} * rowsPerStrip;
  const auto rows = static_cast<uint32_t>(std::min<uint64_t>(rowsPerStrip, height - top));
  return PieceSizes{TIFFVStripSize64(tif, rows), TIFFVStripSize64(tif, rowsPerStrip)};
}

// Inflates a piece's stream to its end: null when it is whole or cannot be judged, else why it
// loses data (zlib's message, or kEndsBeforeRows). 1 when zlib finds no memory.
int32_t inflateToEnd(z_stream *stream, const uint8_t *raw, size_t count, PieceSizes sizes,
                     uint8_t *window, const char **loss) {
  *loss = nullptr;
  if (inflateReset(stream) != Z_OK) return PXL_ERR_INTERNAL;
  stream->next_in = const_cast<uint8_t *>(raw);  // zlib reads it only
  stream->avail_in = static_cast<uInt>(count);
  const uint64_t limit = 2 * sizes.full;
  uint64_t decoded = 0;
  // Past the limit by a byte at most: the window never reaches further.
  while (decoded <= limit) {
    const auto room = static_cast<uInt>(std::min(kWindowBytes, limit + 1 - decoded));
    stream->next_out = window;
    stream->avail_out = room;
    const int result = inflate(stream, Z_NO_FLUSH);
    decoded += room - stream->avail_out;
    switch (result) {
      case Z_STREAM_END:
        if (decoded < sizes.needed) *loss = kEndsBeforeRows;
        return PXL_OK;
      case Z_DATA_ERROR:
      case Z_NEED_DICT:
        *loss = stream->msg != nullptr ? stream->msg : "a preset dictionary is asked for";
        return PXL_OK;
      case Z_MEM_ERROR:
        return PXL_ERR_NO_MEMORY;
      case Z_OK:
      case Z_BUF_ERROR:
        break;
      default:
        return PXL_ERR_INTERNAL;
    }
    // The bytes ran out before the stream's end: judged only by the rows it gave.
    if (stream->avail_in == 0 && stream->avail_out != 0) {
      if (decoded < sizes.needed) *loss = kEndsBeforeRows;
      return PXL_OK;
    }
  }
  return PXL_OK;
}

}  // namespace

namespace pxl {

int32_t tiffDeflateDamage(PxlContext *ctx, TIFF *record, DeflateDamage *damage) {
  if (record == nullptr || damage == nullptr)
    return PXL_FAIL(ctx, kUnitTiffDeflateCheck, PXL_ERR_NULL);
  *damage = DeflateDamage{};
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(record, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) return PXL_OK;
  OwnedPixels<uint8_t> window(ctx, static_cast<uint8_t *>(allocPixels(ctx, kWindowBytes)));
  if (!window) return PXL_FAIL(ctx, kUnitTiffDeflateCheck, PXL_ERR_NO_MEMORY);
  z_stream stream{};
  stream.zalloc = zlibAllocate;
  stream.zfree = zlibRelease;
  stream.opaque = ctx;
  const int started = inflateInit(&stream);
  if (started != Z_OK)
    return PXL_FAIL(ctx, kUnitTiffDeflateCheck,
                    started == Z_MEM_ERROR ? PXL_ERR_NO_MEMORY : PXL_ERR_INTERNAL);
  StartedInflate ending(ctx, &stream);
  const bool tiled = TIFFIsTiled(record) != 0;
  return readRawStriles(
      ctx, record, kUnitTiffDeflateCheck, [&](uint32_t piece, const uint8_t *bytes, size_t count) {
        const char *loss = nullptr;
        const int32_t status =
            inflateToEnd(&stream, bytes, count, pieceSizes(record, piece), window.get(), &loss);
        if (status != PXL_OK || loss == nullptr) return status;
        *damage = DeflateDamage{.piece = piece, .tiled = tiled, .loss = loss};
        return kStopReadingStriles;
      });
}

}  // namespace pxl
