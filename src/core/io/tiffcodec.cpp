// TIFF codec table and core-coder hooks: the table of Compression values, the coder
// parameters taken from the directory, and the strip paths that run the image core's CCITT,
// Lossy Dither and PackBits coders straight on a framed image (see tiffcodec.h).
//
// Decoding reads a strip or tile raw (libtiff checks its place in the file; its byte count
// is bounded by the file size before anything is allocated), reverses the bits of each byte
// for FillOrder 2, and decodes with the final flag: every strip is one complete coding run.
// Rows read one at a time continue the strip's run (resumed lines and bits) and start it
// again when an earlier row or another strip is asked for. Encoding fills a raw buffer and
// appends it to the strip (libtiff's raw strip write) each time it fills, resuming the
// coder, so a strip larger than the buffer is still one code stream.
#include "tiffcodec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ccitt_workers.h"
#include "pxl_ccitt.h"
#include "pxl_internal.h"
#include "pxl_lossydither.h"
#include "pxl_owners_internal.h"
#include "pxl_packbits.h"
#include "pxl_tiff.h"

namespace pxl::tiffcodec {
namespace {

constexpr Codec kCodecs[] = {
    {"Null", 1, Scheme::kLibrary, 0},
    {"LZW", 5, Scheme::kLibrary, 0},
    {"PackBits", 32773, Scheme::kPackBits, 0},
    {"ThunderScan", 32809, Scheme::kLibrary, 0},
    {"NeXT", 32766, Scheme::kLibrary, 0},
    {"JPEG", 6, Scheme::kNotImplemented, 0},
    {"CCITT RLE", 2, Scheme::kMh, 6},
    {"CCITT RLE/W", 32771, Scheme::kMh, 10},
    {"CCITT Group3", 3, Scheme::kMr, 1},
    {"CCITT Group4", 4, Scheme::kMmr, 3},
    {"Lossy Dither", 34670, Scheme::kLossyDither, 0},
    {"JPEG", 7, Scheme::kLibrary, 0},
    {"Deflate", 8, Scheme::kLibrary, 0},
    {"Deflate", 32946, Scheme::kLibrary, 0},
    {"LZMA", 34925, Scheme::kLibrary, 0},
    {"ZSTD", 50000, Scheme::kLibrary, 0},
};

constexpr int32_t kWordAlignedOption = 8;
constexpr uint32_t kTwoDimensionalOption = 1;  // Group3Options bit 0
constexpr uint32_t kFillBitsOption = 4;        // Group3Options bit 2
constexpr int64_t kMinRawBuffer = 8 * 1024;
// Bytes before a fault of Group 3 data in which the 0-bits of the next EOL are looked for.
constexpr int64_t kEolLookBack = 4;
constexpr int64_t kMaxRawBuffer = 1024 * 1024;

bool coreCoder(Scheme scheme) {
  return scheme == Scheme::kMh || scheme == Scheme::kMr || scheme == Scheme::kMmr ||
         scheme == Scheme::kLossyDither || scheme == Scheme::kPackBits;
}

struct Params {
  int32_t width = 0;
  int32_t depth = 1;
  int32_t twoDimensional = 0;
  int32_t k = 0;
  int32_t alignment = PXL_CCITT_ALIGN_NONE;
};

Params readParams(const Coder *c, bool encoding) {
  Params p;
  uint32_t width = 0;
  if (!encoding && TIFFIsTiled(c->tif))
    TIFFGetField(c->tif, TIFFTAG_TILEWIDTH, &width);
  else
    TIFFGetField(c->tif, TIFFTAG_IMAGEWIDTH, &width);
  p.width = width > INT32_MAX ? -1 : static_cast<int32_t>(width);  // the coders refuse -1
  uint16_t bits = 1;
  TIFFGetFieldDefaulted(c->tif, TIFFTAG_BITSPERSAMPLE, &bits);
  p.depth = bits;
  const uint16_t compression = c->codec->compression;
  uint32_t group3 = 0;
  if (compression == COMPRESSION_CCITTFAX3) TIFFGetField(c->tif, TIFFTAG_GROUP3OPTIONS, &group3);
  if (c->codec->options & kWordAlignedOption)
    p.alignment = PXL_CCITT_ALIGN_WORD;
  else if (compression == COMPRESSION_CCITTRLE)
    p.alignment = PXL_CCITT_ALIGN_BYTE;
  else if (compression == COMPRESSION_CCITTFAX3 && (group3 & kFillBitsOption))
    p.alignment = PXL_CCITT_ALIGN_BYTE;
  p.twoDimensional = compression == COMPRESSION_CCITTFAX3 && (group3 & kTwoDimensionalOption);
  if (encoding && p.twoDimensional) {
    float y = 0.0f;
    uint16_t unit = RESUNIT_NONE;
    TIFFGetField(c->tif, TIFFTAG_YRESOLUTION, &y);
    TIFFGetField(c->tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER) y *= 2.54f;
    p.k = y > 150.0f ? 4 : 2;
  }
  return p;
}

// The state record's size and set-up for the coder's scheme and direction (the coders'
// inner layer: full width = width + 64; nothing polls or reports here).
int32_t stateSize(Coder *c, const Params &p, bool encoding, int32_t *size) {
  PxlContext *ctx = c->ctx;
  const int32_t full = p.width < 0 ? -1 : p.width + 64;
  switch (c->codec->scheme) {
    case Scheme::kMh:
    case Scheme::kMr:
    case Scheme::kMmr:
      return encoding ? pxlGetCcittEncoderStateSize(ctx, full, size)
                      : pxlGetCcittDecoderStateSize(ctx, full, size);
    case Scheme::kLossyDither:
      return encoding ? pxlGetLossyDitherEncoderStateSize(ctx, full, size)
                      : pxlGetLossyDitherDecoderStateSize(ctx, full, size);
    case Scheme::kPackBits:
      return encoding ? pxlGetPackBitsEncoderStateSize(ctx, full, p.depth, size)
                      : pxlGetPackBitsDecoderStateSize(ctx, size);
    default:
      return PXL_ERR_PARAM;
  }
}

int32_t initState(Coder *c, const Params &p, bool encoding, void *state, int32_t size) {
  PxlContext *ctx = c->ctx;
  const int32_t full = p.width + 64;
  switch (c->codec->scheme) {
    case Scheme::kMh:
    case Scheme::kMr:
    case Scheme::kMmr:
      return encoding ? pxlInitCcittEncoderState(ctx, static_cast<PxlCcittEncoderState *>(state),
                                                 full, p.twoDimensional, p.k, p.alignment, size)
                      : pxlInitCcittDecoderState(ctx, static_cast<PxlCcittDecoderState *>(state),
                                                 full, p.twoDimensional, p.alignment, size);
    case Scheme::kLossyDither:
      return encoding ? pxlInitLossyDitherEncoderState(
                            ctx, static_cast<PxlLossyDitherEncoderState *>(state), full, size)
                      : pxlInitLossyDitherDecoderState(
                            ctx, static_cast<PxlLossyDitherDecoderState *>(state), full, size);
    case Scheme::kPackBits:
      return encoding ? pxlInitPackBitsEncoderState(
                            ctx, static_cast<PxlPackBitsEncoderState *>(state), full, p.depth, size)
                      : pxlInitPackBitsDecoderState(
                            ctx, static_cast<PxlPackBitsDecoderState *>(state), size);
    default:
      return PXL_ERR_PARAM;
  }
}

// Makes the coder state for a direction on first use (the pre-decode and pre-encode step):
// only in direct mode, with the parameters of the directory.
bool prepare(Coder *c, bool encoding) {
  if (!(c->flags & kDirectImage) || !coreCoder(c->codec->scheme)) return false;
  if (c->state != nullptr && c->encoding == encoding) return true;
  freePixels(c->ctx, c->state);
  c->state = nullptr;
  const Params p = readParams(c, encoding);
  int32_t size = 0;
  if (stateSize(c, p, encoding, &size) != PXL_OK || size <= 0) return false;
  OwnedPixels<void> state(c->ctx, allocPixels(c->ctx, static_cast<size_t>(size)));
  if (!state) return false;
  if (initState(c, p, encoding, state.get(), size) != PXL_OK) return false;
  c->state = state.release();
  c->encoding = encoding;
  c->width = p.width;
  c->depth = p.depth;
  return true;
}

// True when rows [firstRow, firstRow + rowCount) of the image are rows the state can code:
// a framed single-channel image of the state's width and depth.
bool fits(const Coder *c, const Pixr *image, int32_t firstRow, int32_t rowCount) {
  return image != nullptr && image->channelCount == 1 && image->frame == 32 &&
         image->byteOrder == 0 && image->width == c->width && image->depth == c->depth &&
         firstRow >= 0 && rowCount >= 0 && int64_t{firstRow} + rowCount <= image->height;
}

bool reserveRaw(Coder *c, int64_t size) {
  if (size <= c->rawCapacity) return true;
  void *grown = c->raw == nullptr ? allocPixels(c->ctx, static_cast<size_t>(size))
                                  : resizePixels(c->ctx, c->raw, static_cast<size_t>(size));
  if (grown == nullptr) return false;
  c->raw = static_cast<uint8_t *>(grown);
  c->rawCapacity = size;
  return true;
}

// Calls found(first, one) for each run of eleven or more 0-bits followed by a 1-bit (an EOL,
// with any fill before it) in the bytes [from, count) of the data, in order, with the bit
// positions of its first 0-bit and of the 1-bit, until it returns false. A byte that is not 0
// holds at most six 0-bits between its 1-bits, so runs of eleven are found a byte at a time
// from the 0-bits that end the bytes before and those that begin the next byte.
template <typename Found>
void forEachEol(const uint8_t *raw, int64_t count, int64_t from, Found found) {
  int64_t zeros = 0;  // the 0-bits that end the bytes before
  for (int64_t i = from; i < count; ++i) {
    const uint8_t b = raw[i];
    if (b == 0) {
      zeros += 8;
      continue;
    }
    const int lead = std::countl_zero(b);
    if (zeros + lead >= 11 && !found(8 * i - zeros, 8 * i + lead)) return;
    zeros = std::countr_zero(b);
  }
}

// Group 3 data (Compression 3) is read as libtiff reads it: a row is only looked for after an
// EOL, so whatever stands before the strip's first EOL (a row some writers put there without
// one) is skipped up to the first eleven 0-bits. Some writers put no EOLs at all: rows then
// follow one another (see decodeRows), and their code may still hold eleven 0-bits here and
// there (a code's last 0-bits, fill to a byte, the next code's first 0-bits). So a strip is
// taken for one without EOLs when fewer than half its rows can have one: it is read from its
// first bit. Gives false for such a strip, else true with the bytes before the first EOL's
// byte dropped and the bits before it shifted out (*count is updated). *eols: the EOLs found.
bool skipToFirstEol(uint8_t *raw, int64_t *count, int64_t rows, int64_t *eols) {
  int64_t at = -1;  // the first bit of the first run of eleven 0-bits
  *eols = 0;
  forEachEol(raw, *count, 0, [&](int64_t first, int64_t) {
    if (at < 0) at = first;
    ++*eols;
    return true;
  });
  if (at < 0 || 2 * *eols < rows) return false;
  const int64_t bytes = at >> 3;
  const int shift = static_cast<int>(at & 7);
  for (int64_t i = 0; i + bytes < *count; ++i) {
    const uint32_t next = i + bytes + 1 < *count ? raw[i + bytes + 1] : 0;
    raw[i] = static_cast<uint8_t>(raw[i + bytes] << shift | next >> (8 - shift));
  }
  *count -= bytes;
  return true;
}

// The EOLs of the strip's data that begin a row: an EOL that the next EOL follows at once (after
// at most its tag bit: the EOLs of an RTC, trailing EOLs) or that no code follows begins none.
// A strip whose rows each begin with an EOL has as many as it has rows, an RTC or not; one with
// rows coded without an EOL, or an EOL destroyed, has fewer.
int64_t rowEols(const uint8_t *raw, int64_t count) {
  int64_t rows = 0, lastOne = -1;
  forEachEol(raw, count, 0, [&](int64_t first, int64_t one) {
    if (lastOne >= 0 && first > lastOne + 2) ++rows;
    lastOne = one;
    return true;
  });
  if (lastOne < 0) return 0;
  // The last EOL begins a row when a 1-bit of code follows it past its tag bit.
  for (int64_t bit = lastOne + 2; bit < 8 * count; ++bit) {
    if (bit % 8 == 0 && raw[bit / 8] == 0) {
      bit += 7;
      continue;
    }
    if ((raw[bit / 8] >> (7 - bit % 8)) & 1) return rows + 1;
  }
  return rows;
}

// Reads strip or tile `index` raw into the buffer, in first-bit-most-significant order.
bool loadRaw(Coder *c, uint32_t index, bool tile, int64_t rows) {
  c->loaded = -1;
  c->brokenRow = -1;
  c->resyncedRow = -1;
  const uint64_t count = TIFFGetStrileByteCount(c->tif, index);
  const uint64_t fileSize = TIFFGetSizeProc(c->tif)(TIFFClientdata(c->tif));
  if (count > fileSize || count > static_cast<uint64_t>(INT32_MAX)) {
    pxlTiffReportError(c->ctx, TIFFFileName(c->tif), "Byte count %llu of %s %u exceeds the file",
                       static_cast<unsigned long long>(count), tile ? "tile" : "strip", index);
    return false;
  }
  const auto size = static_cast<tmsize_t>(count);
  if (!reserveRaw(c, std::max<int64_t>(size, 1))) return false;
  const tmsize_t got = tile ? TIFFReadRawTile(c->tif, index, c->raw, size)
                            : TIFFReadRawStrip(c->tif, index, c->raw, size);
  if (got != size || size == 0) return false;  // libtiff reported why
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(c->tif, TIFFTAG_FILLORDER, &fillOrder);
  if (fillOrder == FILLORDER_LSB2MSB) TIFFReverseBits(c->raw, size);
  int64_t kept = size, eols = 0;
  c->withoutEols =
      c->codec->compression == COMPRESSION_CCITTFAX3 && !skipToFirstEol(c->raw, &kept, rows, &eols);
  c->rawCount = kept;
  c->rawPosition = 0;
  // A Group 3 strip with an EOL for each of its rows is read as libtiff reads it, a row after
  // each EOL only: code after a row where the next EOL belongs is the rest of that row. The EOLs
  // of an RTC or after the last row do not count: with them, a strip whose EOL was destroyed, or
  // whose rows some lack an EOL, would pass for one, and its rows after the damage would move.
  if (c->codec->scheme == Scheme::kMr)
    static_cast<PxlCcittDecoderState *>(c->state)->eolBeforeEveryLine =
        !c->withoutEols && eols >= rows && rowEols(c->raw, kept) >= rows;
  return true;
}

// Decodes rows [firstRow, firstRow + rowCount) from the unread raw bytes (resume: the rows
// and bits of the last call go on; final: the rows end the strip, so its data ends with them).
int32_t decodeRows(Coder *c, Pixr *image, int32_t firstRow, int32_t rowCount, bool resume,
                   bool final, int32_t *done, int32_t *usedUp, int32_t *consumed) {
  if (!fits(c, image, firstRow, rowCount)) return PXL_ERR_PARAM;
  PxlContext *ctx = c->ctx;
  const uint8_t *input = c->raw + c->rawPosition;
  const auto length = static_cast<int32_t>(c->rawCount - c->rawPosition);
  const int32_t r = resume ? 1 : 0, f = final ? 1 : 0;
  int32_t percent = 0;
  uint8_t *framed = image->framedData;
  const int32_t stride = image->bytesPerRow;
  auto *ccitt = static_cast<PxlCcittDecoderState *>(c->state);
  switch (c->codec->scheme) {
    case Scheme::kMh:
      return pxlDecodeMhLines(ctx, ccitt, framed, firstRow + 32, rowCount, stride, 0, input, length,
                              r, r, f, done, usedUp, &percent, consumed);
    case Scheme::kMr:
      // A Group 3 strip without EOLs holds one-dimensional rows one after another (TIFF 6.0
      // section 11, ITU-T T.4 4.1): each row ends where its runs reach the width. With the
      // fill-bits option each row is padded to a byte, as the modified Huffman rows of
      // Compression 2 are; without it the next row's first code follows at once, which the
      // T.4 decoder reads as a row without an EOL before it.
      if (c->withoutEols && ccitt->alignment == PXL_CCITT_ALIGN_BYTE)
        return pxlDecodeMhLines(ctx, ccitt, framed, firstRow + 32, rowCount, stride, 0, input,
                                length, r, r, f, done, usedUp, &percent, consumed);
      return pxlDecodeMrLines(ctx, ccitt, framed, firstRow + 32, rowCount, stride, 0, input, length,
                              r, r, f, done, usedUp, &percent, consumed);
    case Scheme::kMmr:
      return pxlDecodeMmrLines(ctx, ccitt, framed, firstRow + 32, rowCount, stride, 0, input,
                               length, r, r, f, done, usedUp, &percent, consumed);
    case Scheme::kLossyDither:
      return pxlDecodeLossyDitherLines(ctx, static_cast<PxlLossyDitherDecoderState *>(c->state),
                                       framed, firstRow, rowCount, stride, input, length, r, r, f,
                                       done, usedUp, &percent, consumed);
    case Scheme::kPackBits:
      if (length <= 0) return PXL_ERR_OVERFLOW;
      return pxlDecodePackBitsLines(ctx, static_cast<PxlPackBitsDecoderState *>(c->state), framed,
                                    image->width + 64, 32, firstRow, rowCount, image->depth, stride,
                                    input, length, r, r, f, done, usedUp, &percent, consumed);
    default:
      return PXL_ERR_PARAM;
  }
}

// Clears rows [from, to) of the image (true, for the callers' results).
bool clearRows(Pixr *image, int32_t from, int32_t to) {
  for (int32_t y = from; y < to; ++y)
    std::memset(image->framedData + int64_t{32 + y} * image->bytesPerRow, 0,
                static_cast<size_t>(image->bytesPerRow));
  return true;
}

// The first bit of the first EOL of the loaded data whose 1-bit lies at or after bit `from`, or
// -1: a damaged code may have been read into the 0-bits of that EOL, which are looked for from a
// few bytes before.
int64_t nextEolFrom(const Coder *c, int64_t from) {
  int64_t eol = -1;
  forEachEol(c->raw, c->rawCount, std::max<int64_t>(0, (from >> 3) - kEolLookBack),
             [&](int64_t first, int64_t one) {
               if (one < from) return true;
               eol = first;
               return false;
             });
  return eol;
}

// A row of Group 3 data with an EOL before every row that does not decode (a code of no table, a
// run past the width) keeps the runs decoded before the fault, the rest white (as libtiff shows
// such a one-dimensional row), and is the reference of the next row; decoding goes on at the next
// EOL, as a fax receiver resumes after a line with errors (ITU-T T.4 4.1.2: every line starts
// with an EOL), so the loss stays in that row. A row whose runs fill it before its code ends
// (code stands where the next EOL belongs: damaged code read as runs) stays as decoded, as
// libtiff shows it, and decoding goes on at the next EOL likewise: the EOLs, not the code between
// them, tell where each row belongs, and the damage never makes two rows of one. The next EOL is
// the first whose 1-bit follows the fault. A warning names the row. consumed: the bytes the
// failed call took; final: the rows asked end the strip. False, with nothing changed, for other
// data, when rows remain but no EOL follows (the data break off there), and for a strip whose
// rows do not all follow an EOL: where its rows after the damage begin cannot be told.
bool resumeAtNextEol(Coder *c, Pixr *image, int32_t firstRow, int32_t rowCount, bool final,
                     int32_t consumed) {
  if (c->codec->scheme != Scheme::kMr || c->withoutEols) return false;
  auto *s = static_cast<PxlCcittDecoderState *>(c->state);
  const bool codeAfterRow = s->codeWhereEolBelongs != 0;  // that row was drawn and counted
  const int32_t row = firstRow + s->linesDone - (codeAfterRow ? 1 : 0);
  if (!s->eolBeforeEveryLine) {
    pxlTiffReportWarning(c->ctx, TIFFFileName(c->tif),
                         "%s row %d fails to decode in a strip of fewer EOLs than rows: where "
                         "the rows after it begin cannot be told",
                         c->codec->name, row);
    return false;
  }
  int64_t eol = nextEolFrom(c, (c->rawPosition + consumed) * 8 - s->bits);
  if (eol < 0) {
    if (codeAfterRow || !final || s->linesDone + 1 < rowCount) return false;
    eol = 8 * c->rawCount;  // the strip's last row needs none
  }
  if (codeAfterRow) {
    pxlTiffReportWarning(c->ctx, TIFFFileName(c->tif),
                         "%s row %d does not decode: code follows its end before the next EOL; "
                         "it is drawn as decoded, and decoding goes on at the next EOL",
                         c->codec->name, row);
    ccitt_detail::restartBitsBetweenRows(s);
  } else {
    pxlTiffReportWarning(c->ctx, TIFFFileName(c->tif),
                         "%s row %d does not decode; the rest of it is white, and decoding goes "
                         "on at the next EOL",
                         c->codec->name, row);
    const PxlRowRun *runs = ccitt_detail::codingLine(s);
    uint8_t *bytes = image->framedData + int64_t{32 + row} * image->bytesPerRow + 4;
    if (ccitt_detail::paintLine(s, bytes, runs, runs + s->codingIndex, 0) != PXL_OK)
      clearRows(image, row, row + 1);
    ccitt_detail::skipFailedRow(s, true);
  }
  if (c->resyncedRow < 0) c->resyncedRow = row;
  // The bit stream starts again at the EOL's byte, whose bits before the EOL read as fill.
  c->rawPosition = eol >> 3;
  if (c->rawPosition < c->rawCount) c->raw[c->rawPosition] &= 0xFF >> (eol & 7);
  return true;
}

// Whether code of more rows follows bit `from` of Group 3 data with EOLs, where the strip's rows
// end: an EOL after it that is followed by code (a 1-bit besides the tag bit of two-dimensional
// data) before the next EOL or the end of the data. EOLs one after another (an end of page) and
// fill are no rows; nor is what stands before the first of those EOLs (libtiff skips it).
bool moreRowsFollow(const Coder *c, int64_t from) {
  const int64_t tagBits =
      static_cast<const PxlCcittDecoderState *>(c->state)->twoDimensional != 0 ? 1 : 0;
  int64_t lastOne = -1;  // the 1-bit of the last EOL seen
  bool code = false;
  forEachEol(c->raw, c->rawCount, std::max<int64_t>(0, (from >> 3) - kEolLookBack),
             [&](int64_t first, int64_t one) {
               if (one < from) return true;
               code = lastOne >= 0 && first - lastOne - 1 > tagBits;
               lastOne = one;
               return !code;
             });
  if (code || lastOne < 0) return code;
  const int64_t rest = lastOne + 1 + tagBits;  // the first bit after the last EOL and its tag
  for (int64_t i = rest >> 3; i < c->rawCount; ++i)
    if (c->raw[i] & (i == rest >> 3 ? 0xFF >> (rest & 7) : 0xFF)) return true;
  return false;
}

// Group 3 data with an EOL before every row that went on at an EOL after damage and still hold
// code of more rows once the strip's rows are done: the damage made an EOL of code, so the rows
// after it may each lie a row or more below where they belong, and which do cannot be told. The
// rows from the first damaged one to the end of the strip are white, with a warning, and the file
// counts the loss. Always true (the rows are drawn).
bool misplacedRows(Coder *c, Pixr *image, int32_t firstRow, int32_t rowCount) {
  const int32_t last = firstRow + rowCount - 1;
  pxlTiffReportWarning(c->ctx, TIFFFileName(c->tif),
                       "%s data hold more rows than their strip after the damage at row %d, so "
                       "where the rows after it belong cannot be told; rows %d to %d are white",
                       c->codec->name, c->resyncedRow, c->resyncedRow, last);
  pxlTiffNoteDataLoss(c->tif);
  clearRows(image, c->resyncedRow, last + 1);
  c->brokenRow = last + 1;
  return true;
}

// Whether Group 3 data with EOLs that end before the strip's last row do so with an EOL (and its
// tag bit, two-dimensional): writers that put the EOL after each row rather than before it leave
// that row without code (their first row, before any EOL, is skipped as libtiff skips it), and
// libtiff shows it white ("Premature EOL"). final: the rows asked end the strip.
bool lastRowAfterFinalEol(const Coder *c, int32_t rowsDecoded, int32_t rowCount, bool final) {
  if (c->codec->scheme != Scheme::kMr || c->withoutEols || !final || rowsDecoded + 1 != rowCount)
    return false;
  int64_t lastOne = -1, lastEolOne = -1;  // the data's last 1-bit, and the last EOL's
  for (int64_t i = c->rawCount - 1; i >= 0 && lastOne < 0; --i)
    if (c->raw[i] != 0) lastOne = 8 * i + 7 - std::countr_zero(c->raw[i]);
  forEachEol(c->raw, c->rawCount, std::max<int64_t>(0, (lastOne >> 3) - kEolLookBack),
             [&](int64_t, int64_t one) {
               lastEolOne = one;
               return true;
             });
  const bool tagBit = static_cast<const PxlCcittDecoderState *>(c->state)->twoDimensional != 0;
  return lastOne >= 0 && (lastEolOne == lastOne || (tagBit && lastEolOne + 1 == lastOne));
}

// Fax data that break off inside a strip (an early end of block or return to control, a row that
// does not decode with no EOL to go on at, data that end, also where rows went missing with EOLs
// a damage destroyed) keep the rows decoded before the break and leave the strip's other rows
// white, as libtiff shows such pages, with a warning; the file counts the loss, unless only the
// strip's last row is left after a final EOL. The row they break off in keeps the runs decoded
// before the break. Always true (the rows are drawn).
bool breakOff(Coder *c, Pixr *image, int32_t firstRow, int32_t rowCount, bool final) {
  auto *s = static_cast<PxlCcittDecoderState *>(c->state);
  c->brokenRow = firstRow + s->linesDone;
  if (lastRowAfterFinalEol(c, s->linesDone, rowCount, final)) {
    pxlTiffReportWarning(c->ctx, TIFFFileName(c->tif),
                         "%s data end with an EOL before row %d, which is white", c->codec->name,
                         c->brokenRow);
  } else {
    pxlTiffReportWarning(c->ctx, TIFFFileName(c->tif),
                         "%s data breaks off at row %d; the rest up to row %d is white",
                         c->codec->name, c->brokenRow, firstRow + rowCount - 1);
    pxlTiffNoteDataLoss(c->tif);
  }
  clearRows(image, c->brokenRow, firstRow + rowCount);
  if (c->brokenRow < firstRow + rowCount) {
    const PxlRowRun *runs = ccitt_detail::codingLine(s);
    uint8_t *row = image->framedData + int64_t{32 + c->brokenRow} * image->bytesPerRow + 4;
    if (ccitt_detail::paintLine(s, row, runs, runs + s->codingIndex, 0) != PXL_OK)
      clearRows(image, c->brokenRow, c->brokenRow + 1);
    c->brokenRow++;
  }
  c->brokenRow = std::max(c->brokenRow, firstRow + rowCount);
  return true;
}

// Decodes rows [firstRow, firstRow + rowCount) of the loaded strip; `final` says that the
// strip's data ends with them, `wholeStrip` that they end the strip (PackBits must then have
// used all of its bytes).
bool decodeLoaded(Coder *c, Pixr *image, int32_t firstRow, int32_t rowCount, bool resume,
                  bool final, bool wholeStrip) {
  const Scheme scheme = c->codec->scheme;
  const bool fax = scheme == Scheme::kMh || scheme == Scheme::kMr || scheme == Scheme::kMmr;
  // Rows below the break are cleared once: reading row by row asks for the strip's rows again
  // with each new row, and clearing them all each time would cost the square of the strip.
  if (fax && c->brokenRow >= 0) {
    clearRows(image, std::max(firstRow, c->brokenRow), firstRow + rowCount);
    c->brokenRow = std::max(c->brokenRow, firstRow + rowCount);
    return true;
  }
  int32_t done = 0, usedUp = 0, consumed = 0;
  int32_t status =
      decodeRows(c, image, firstRow, rowCount, resume, final, &done, &usedUp, &consumed);
  while (status == PXL_ERR_DECODE && resumeAtNextEol(c, image, firstRow, rowCount, final, consumed))
    status = decodeRows(c, image, firstRow, rowCount, true, final, &done, &usedUp, &consumed);
  if (fax &&
      (status == PXL_ERR_DECODE || status == PXL_ERR_OVERFLOW || (status == PXL_OK && !done)))
    return breakOff(c, image, firstRow, rowCount, final);
  if (status == PXL_OK && final && c->resyncedRow >= 0 &&
      moreRowsFollow(
          c, (c->rawPosition + consumed) * 8 - static_cast<PxlCcittDecoderState *>(c->state)->bits))
    return misplacedRows(c, image, firstRow, rowCount);
  if (status != PXL_OK) {
    c->loaded = -1;
    return false;
  }
  c->rawPosition += consumed;
  if (!done) return false;
  return c->codec->scheme != Scheme::kPackBits || !wholeStrip || usedUp;
}

uint32_t rowsPerStrip(TIFF *tif) {
  uint32_t rows = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  return rows == 0 ? 1 : rows;
}

// Encodes rows into the raw buffer behind what it holds; the coder's out-parameters.
int32_t encodeRows(Coder *c, Pixr *image, int32_t firstRow, int32_t rowCount, bool resume,
                   int32_t *done, int32_t *written) {
  if (!fits(c, image, firstRow, rowCount)) return PXL_ERR_PARAM;
  PxlContext *ctx = c->ctx;
  uint8_t *output = c->raw + c->rawCount;
  const auto room = static_cast<int32_t>(c->rawCapacity - c->rawCount);
  const int32_t r = resume ? 1 : 0;
  int32_t full = 0, percent = 0;
  const uint8_t *framed = image->framedData;
  const int32_t fullWidth = image->width + 64, stride = image->bytesPerRow, row = firstRow + 32;
  auto *ccitt = static_cast<PxlCcittEncoderState *>(c->state);
  switch (c->codec->scheme) {
    case Scheme::kMh:
      return pxlEncodeMhLines(ctx, ccitt, framed, fullWidth, row, rowCount, stride, output, room, r,
                              r, 0, done, &full, &percent, written);
    case Scheme::kMr:
      return pxlEncodeMrLines(ctx, ccitt, framed, fullWidth, row, rowCount, stride, output, room, r,
                              r, done, &full, &percent, written);
    case Scheme::kMmr:
      return pxlEncodeMmrLines(ctx, ccitt, framed, fullWidth, row, rowCount, stride, output, room,
                               r, r, done, &full, &percent, written);
    case Scheme::kLossyDither:
      return pxlEncodeLossyDitherLines(ctx, static_cast<PxlLossyDitherEncoderState *>(c->state),
                                       framed, fullWidth, row, rowCount, stride, output, room, r, r,
                                       done, &full, &percent, written);
    case Scheme::kPackBits:
      return pxlEncodePackBitsLines(ctx, static_cast<PxlPackBitsEncoderState *>(c->state), framed,
                                    fullWidth, row, rowCount, image->depth, stride, output, room, r,
                                    r, 0, 0, done, &full, &percent, written, nullptr);
    default:
      return PXL_ERR_PARAM;
  }
}

// Appends the buffer's bytes to the strip; false when the file write failed.
bool flushRaw(Coder *c, uint32_t strip) {
  if (c->rawCount == 0) return true;
  const tmsize_t count = static_cast<tmsize_t>(c->rawCount);
  c->rawCount = 0;
  return TIFFWriteRawStrip(c->tif, strip, c->raw, count) == count;
}

// Runs one closing code (EOL or padding) until it fits, flushing the buffer whenever it is
// full: 1, 0 (coder failure) or -1 (write failure).
template <typename Closing>
int writeClosing(Coder *c, uint32_t strip, Closing closing) {
  for (;;) {
    if (c->rawCount == c->rawCapacity && !flushRaw(c, strip)) return -1;
    int32_t written = 0;
    const int32_t status =
        closing(c->raw + c->rawCount, static_cast<int32_t>(c->rawCapacity - c->rawCount), &written);
    c->rawCount += written;
    if (status == PXL_OK) return 1;
    if (status != PXL_ERR_OVERFLOW || c->rawCount == 0) return 0;
    if (!flushRaw(c, strip)) return -1;
  }
}

// The end of a strip (the post-encode step).
int closeStrip(Coder *c, uint32_t strip) {
  PxlContext *ctx = c->ctx;
  auto *ccitt = static_cast<PxlCcittEncoderState *>(c->state);
  auto *dither = static_cast<PxlLossyDitherEncoderState *>(c->state);
  auto eol = [&](uint8_t *out, int32_t room, int32_t *written) {
    return pxlWriteCcittEolRaw(ctx, ccitt, PXL_CCITT_ALIGN_NONE, 0, out, room, written);
  };
  auto pad = [&](uint8_t *out, int32_t room, int32_t *written) {
    return pxlFlushCcittEncoderRaw(ctx, ccitt, out, room, written);
  };
  auto ditherEol = [&](uint8_t *out, int32_t room, int32_t *written) {
    return pxlWriteLossyDitherEolRaw(ctx, dither, out, room, written);
  };
  auto ditherPad = [&](uint8_t *out, int32_t room, int32_t *written) {
    return pxlFlushLossyDitherEncoderRaw(ctx, dither, out, room, written);
  };
  int result = 1;
  switch (c->codec->scheme) {
    case Scheme::kMmr:
      for (int i = 0; i < 2 && result == 1; ++i) result = writeClosing(c, strip, eol);
      return result == 1 ? writeClosing(c, strip, pad) : result;
    case Scheme::kMr:
    case Scheme::kMh:  // rows end aligned: the padding only writes the bytes still held
      return writeClosing(c, strip, pad);
    case Scheme::kLossyDither:
      for (int i = 0; i < 2 && result == 1; ++i) result = writeClosing(c, strip, ditherEol);
      return result == 1 ? writeClosing(c, strip, ditherPad) : result;
    default:
      return 1;
  }
}

}  // namespace

const Codec *findCodec(uint32_t compression) {
  for (const Codec &codec : kCodecs)
    if (codec.compression == compression) return &codec;
  return nullptr;
}

Coder::~Coder() {
  cleanUp(this);
}

bool setUp(Coder *c, PxlContext *ctx, TIFF *tif) {
  cleanUp(c);
  c->ctx = ctx;
  c->tif = tif;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  c->codec = findCodec(compression);
  if (c->codec == nullptr) {
    pxlTiffReportError(ctx, TIFFFileName(tif), "Unknown data compression algorithm %u (0x%x)",
                       compression, compression);
    return false;
  }
  if (coreCoder(c->codec->scheme)) c->flags |= kDirectEncode | kDirectDecode;
  return true;
}

void cleanUp(Coder *c) {
  if (c->ctx != nullptr) {
    freePixels(c->ctx, c->state);
    freePixels(c->ctx, c->raw);
  }
  c->state = nullptr;
  c->raw = nullptr;
  c->rawCapacity = c->rawCount = c->rawPosition = 0;
  c->loaded = -1;
  c->flags &= ~(kDirectEncode | kDirectDecode);
}

void reportNotImplemented(Coder *c, const char *method) {
  pxlTiffReportError(c->ctx, TIFFFileName(c->tif), "%s %s decoding is not implemented",
                     c->codec->name, method);
}

bool decodeStrip(Coder *c, uint32_t strip, Pixr *image) {
  if (!prepare(c, false)) return false;
  const int64_t rows = rowsPerStrip(c->tif);
  const int64_t first = int64_t{strip} * rows;
  if (first >= image->height) return false;
  const auto count = static_cast<int32_t>(std::min<int64_t>(rows, image->height - first));
  if (!loadRaw(c, strip, false, count)) return false;
  return decodeLoaded(c, image, static_cast<int32_t>(first), count, false, true, true);
}

bool decodeTile(Coder *c, uint32_t tile, Pixr *image) {
  if (!prepare(c, false)) return false;
  uint32_t tileLength = 0;
  TIFFGetField(c->tif, TIFFTAG_TILELENGTH, &tileLength);
  // The tile may be longer than the image: only the image's rows are decoded.
  const auto count = static_cast<int32_t>(std::min<int64_t>(tileLength, image->height));
  if (!loadRaw(c, tile, true, count)) return false;
  return decodeLoaded(c, image, 0, count, false, true, count == int64_t{tileLength});
}

bool decodeRow(Coder *c, uint32_t row, Pixr *image) {
  if (!prepare(c, false) || row >= static_cast<uint32_t>(image->height)) return false;
  const int64_t rows = rowsPerStrip(c->tif);
  const int64_t strip = row / rows;
  if (c->loaded != strip || row < static_cast<uint32_t>(c->loadedRow + c->rowsDone)) {
    const int64_t stripRows = std::min<int64_t>(rows, image->height - strip * rows);
    if (!loadRaw(c, static_cast<uint32_t>(strip), false, stripRows)) return false;
    c->loaded = strip;
    c->loadedRow = static_cast<int32_t>(strip * rows);
    c->rowsDone = 0;
  }
  const int32_t count = static_cast<int32_t>(row) - c->loadedRow + 1;
  const int64_t stripEnd = std::min<int64_t>(c->loadedRow + rows, image->height);
  const bool last = row + 1 == stripEnd;
  if (!decodeLoaded(c, image, c->loadedRow, count, c->rowsDone > 0, last, last)) return false;
  c->rowsDone = count;
  return true;
}

int encodeStrip(Coder *c, uint32_t strip, Pixr *image, int32_t firstRow, int32_t rowCount) {
  if (!prepare(c, true)) return 0;
  const int64_t wanted =
      c->rawSize > 0 ? c->rawSize
                     : std::clamp<int64_t>(TIFFStripSize64(c->tif), kMinRawBuffer, kMaxRawBuffer);
  if (!reserveRaw(c, wanted)) return 0;
  c->rawCount = 0;
  for (bool resume = false;; resume = true) {
    if (c->rawCount == c->rawCapacity && !flushRaw(c, strip)) return -1;
    int32_t done = 0, written = 0;
    if (encodeRows(c, image, firstRow, rowCount, resume, &done, &written) != PXL_OK) return 0;
    c->rawCount += written;
    if (done) break;
    if (c->rawCount == 0) return 0;  // no progress in an empty buffer
    if (!flushRaw(c, strip)) return -1;
  }
  const int closed = closeStrip(c, strip);
  if (closed != 1) return closed;
  return flushRaw(c, strip) ? 1 : -1;
}

}  // namespace pxl::tiffcodec
