// Losses of data that libtiff's decoders tell only in warnings: which warnings lose data from a
// damaged point to the end of a strip or tile, and the judging of JPEG pieces. (libtiff's other
// decoders report such damage as errors, which fail the page by themselves.)
//
// libtiff's PackBits decoder warns when a run would fill more bytes than the strip holds
// ("Discarding N bytes to avoid buffer overrun"; "Terminating PackBitsDecode due to lack of
// data" when the data end inside a run): the runs no longer match the strip's rows, so what
// follows the damage is lost, and the image core's own PackBits decoder refuses such a strip of
// a one-sample page.
//
// libtiff's JPEG codec warns when a strip's or tile's JPEG image is smaller than the piece
// ("Improper JPEG strip/tile size"): the rows or columns past it are never decoded. It also hands
// on libjpeg's messages through the warning handler (module "JPEGLib"), but libjpeg's default
// policy shows only the first warning of each strip or tile, and the first does not tell whether
// the decoding resynchronised afterwards (at a restart marker) or lost everything after it, nor
// whether a loss followed bytes of no meaning skipped ahead of a marker. So a piece whose decoding
// drew any libjpeg warning is kept by the binding and judged here once the page is read: its raw
// data (after the directory's JPEGTables) are decoded again with every message read by symbol
// (jpegloss.h). One found lost is named in a warning ("JPEG data of strip 2 are lost from a
// damaged point to its end") and counted for the file.
#include "tiffloss.h"

#include <algorithm>
#include <cstring>

#include "jpegloss.h"
#include "pxl_imagefile.h"
#include "pxl_internal.h"
#include "pxl_owners_internal.h"
#include "pxl_tiff.h"

namespace {

constexpr const char *kUnitTiffloss = "tiffloss";
constexpr char kPackBitsModule[] = "PackBitsDecode";
constexpr char kJpegModule[] = "JPEGLib";
// libtiff's format names the byte count with its own conversion ("%ld" or "%lld"): the text
// around it is compared.
constexpr char kOverrunHead[] = "Discarding ";
constexpr char kOverrunTail[] = " bytes to avoid buffer overrun";
constexpr char kRunCutShort[] = "Terminating PackBitsDecode due to lack of data.";
constexpr char kJpegSetUpModule[] = "JPEGPreDecode";
constexpr char kJpegTooSmall[] = "Improper JPEG strip/tile size";

bool endsWith(const char *text, const char *tail) {
  const size_t length = std::strlen(text), tailLength = std::strlen(tail);
  return length >= tailLength && std::strcmp(text + length - tailLength, tail) == 0;
}

// Whether libjpeg's decoding of a piece of the current directory lost data to the piece's end:
// 0 with *lost, else the status (no memory, or the piece cannot be read again).
int32_t judgeJpegPiece(PxlContext *ctx, TIFF *tif, uint32_t piece, bool tiled, bool *lost) {
  *lost = false;
  const uint64_t count = TIFFGetStrileByteCount(tif, piece);
  const uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
  // A piece past the file was refused by libtiff's own reading; there is nothing to judge.
  if (count == 0 || count > fileSize || count > static_cast<uint64_t>(INT32_MAX)) return PXL_OK;
  pxl::OwnedPixels<uint8_t> raw(
      ctx, static_cast<uint8_t *>(pxl::allocPixels(ctx, static_cast<size_t>(count))));
  if (!raw) return PXL_TRACE(ctx, kUnitTiffloss, PXL_ERR_NO_MEMORY);
  const auto size = static_cast<tmsize_t>(count);
  const tmsize_t got = tiled ? TIFFReadRawTile(tif, piece, raw.get(), size)
                             : TIFFReadRawStrip(tif, piece, raw.get(), size);
  if (got <= 0) return PXL_TRACE(ctx, kUnitTiffloss, PXL_ERR_FILE_READ);  // libtiff said why
  uint32_t tableBytes = 0;
  const uint8_t *tables = nullptr;
  if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tableBytes, &tables) != 1) tableBytes = 0;
  *lost = pxl::judgeJpegData(tables, tableBytes, raw.get(), static_cast<size_t>(got)) !=
          pxl::JpegVerdict::kWhole;
  return PXL_OK;
}

}  // namespace

namespace pxl::tiffloss {

Told classifyWarning(const char *module, const char *format) {
  if (module == nullptr || format == nullptr) return Told::kNothingLost;
  if (std::strcmp(module, kJpegModule) == 0) return Told::kJpegPieceToJudge;
  if (std::strcmp(module, kJpegSetUpModule) == 0 &&
      std::strncmp(format, kJpegTooSmall, sizeof kJpegTooSmall - 1) == 0)
    return Told::kDataLost;
  if (std::strcmp(module, kPackBitsModule) == 0 &&
      ((std::strncmp(format, kOverrunHead, sizeof kOverrunHead - 1) == 0 &&
        endsWith(format, kOverrunTail)) ||
       std::strcmp(format, kRunCutShort) == 0))
    return Told::kDataLost;
  return Told::kNothingLost;
}

}  // namespace pxl::tiffloss

extern "C" int32_t pxlTiffSettleJpegLosses(PxlContext *ctx, TIFF *tif) {
  uint32_t first = 0, last = 0;
  if (tif == nullptr || !pxl::tiffloss::takeJpegPieces(tif, &first, &last)) return PXL_OK;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (pieces == 0 || first >= pieces) return PXL_OK;
  last = std::min(last, pieces - 1);
  for (uint32_t piece = first; piece <= last; ++piece) {
    PXL_POLL_OR_RETURN(ctx, kUnitTiffloss);
    bool lost = false;
    if (const int32_t status = judgeJpegPiece(ctx, tif, piece, tiled, &lost); status != PXL_OK)
      return PXL_FAIL(ctx, kUnitTiffloss, status);
    if (!lost) continue;
    pxlTiffReportWarning(ctx, TIFFFileName(tif),
                         "JPEG data of %s %u are lost from a damaged point to its end",
                         tiled ? "tile" : "strip", piece);
    pxlTiffNoteDataLoss(tif);
  }
  return PXL_OK;
}
