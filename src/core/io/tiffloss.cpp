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
// ("Improper JPEG strip/tile size, expected 256x256, got 232x256"): the rows or columns past it
// are never decoded. That loses data only where they lie inside the image: libtiff expects a
// strip's rows only as far as the image goes, but a tile whole, and writers code the tiles at the
// right and bottom edges at their part inside the image, all of which decodes. So the piece's
// part inside the image (in the samples of its plane: the chroma planes of a subsampled YCbCr page
// kept apart hold fewer) is compared with the JPEG image's size the message gives. It also hands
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
#include <cstdio>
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
// Where the message gives the JPEG image's size (whatever conversion libtiff's format uses).
constexpr char kJpegFrameSize[] = ", got ";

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

uint32_t sidesIn(uint32_t length, uint32_t side) {
  return length / side + (length % side != 0 ? 1 : 0);
}

// The width and height of the current strip's or tile's part inside the image, in the samples of
// its plane; false when the directory does not say.
bool pieceInsideImage(TIFF *tif, uint32_t *width, uint32_t *height) {
  uint32_t imageWidth = 0, imageLength = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &imageWidth) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &imageLength) != 1 || imageWidth == 0 ||
      imageLength == 0)
    return false;
  uint32_t left = 0, top = 0, pieceWidth = imageWidth, pieceLength = imageLength;
  uint64_t plane = 0;
  if (TIFFIsTiled(tif)) {
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &pieceWidth) != 1 ||
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &pieceLength) != 1 || pieceWidth == 0 ||
        pieceLength == 0)
      return false;
    const uint64_t across = sidesIn(imageWidth, pieceWidth);
    const uint64_t perPlane = across * sidesIn(imageLength, pieceLength);
    const uint64_t tile = TIFFCurrentTile(tif);
    plane = tile / perPlane;
    left = static_cast<uint32_t>(tile % perPlane % across * pieceWidth);
    top = static_cast<uint32_t>(tile % perPlane / across * pieceLength);
  } else {
    uint32_t rows = imageLength;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    pieceLength = std::clamp<uint32_t>(rows, 1, imageLength);
    const uint64_t perPlane = sidesIn(imageLength, pieceLength), strip = TIFFCurrentStrip(tif);
    plane = strip / perPlane;
    top = static_cast<uint32_t>(strip % perPlane * pieceLength);
  }
  if (left >= imageWidth || top >= imageLength) return false;
  *width = std::min(pieceWidth, imageWidth - left);
  *height = std::min(pieceLength, imageLength - top);
  uint16_t planar = PLANARCONFIG_CONTIG, photometric = 0, across = 1, down = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (planar == PLANARCONFIG_SEPARATE && plane > 0 && photometric == PHOTOMETRIC_YCBCR &&
      TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down) == 1 && across > 0 &&
      down > 0) {
    *width = sidesIn(*width, across);
    *height = sidesIn(*height, down);
  }
  return true;
}

}  // namespace

namespace pxl::tiffloss {

bool jpegFrameLosesData(TIFF *tif, const char *message) {
  const char *size = message != nullptr ? std::strstr(message, kJpegFrameSize) : nullptr;
  unsigned frameWidth = 0, frameHeight = 0;
  uint32_t width = 0, height = 0;
  if (size == nullptr ||
      std::sscanf(size + sizeof kJpegFrameSize - 1, "%ux%u", &frameWidth, &frameHeight) != 2 ||
      !pieceInsideImage(tif, &width, &height))
    return true;
  return frameWidth < width || frameHeight < height;
}

Told classifyWarning(const char *module, const char *format) {
  if (module == nullptr || format == nullptr) return Told::kNothingLost;
  if (std::strcmp(module, kJpegModule) == 0) return Told::kJpegPieceToJudge;
  if (std::strcmp(module, kJpegSetUpModule) == 0 &&
      std::strncmp(format, kJpegTooSmall, sizeof kJpegTooSmall - 1) == 0)
    return Told::kJpegFrameSmall;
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
