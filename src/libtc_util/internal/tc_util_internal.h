// The token utilities as the other libraries of the module call them: framed page bitmaps to
// insert tokens into, and packed insertion at 32-bit page coordinates.
#ifndef TC_UTIL_INTERNAL_H
#define TC_UTIL_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "pxl_image.h"
#include "qtz_image.h"
#include "qtz_state.h"
#include "tc_util.h"

typedef struct tiff TIFF;  // libtiff's file record

namespace tcutil {

// A zeroed 1-bit pixel block laid out as a core image of width x height with the 32-pixel
// frame (from the state's hooks), wrapped whole as a packed image of (width + 64) x
// (height + 64) pixels. Content goes at x = 32 + *bitOffset, y = 32: *bitOffset is 0, or 32
// when the core pads the content to an 8-byte boundary. 1 out of memory (reported), 118 a
// state without an image-core context, else the core's or the wrapper's status; on failure
// nothing is left allocated. Freed with freeFramedBitmap.
int32_t newFramedBitmap(QtzState *state, int32_t width, int32_t height, int32_t *bitOffset,
                        QtzImage **image);
void freeFramedBitmap(QtzState *state, QtzImage **image);

// InsertBoxPacked at page coordinates that need not fit 16 bits.
int32_t insertPackedAt(QtzImage *page, int64_t x, int64_t y, const QtzTokenBitmap *token,
                       bool framed);

// The one reader of token run lists (the convention is written down in qtz_lltok.h): calls
// run(row, first, length) for every run in order, rows counted from 0; a pair of length 0
// moves to row first, a run with first <= the previous run's first + length begins the next
// row. Stops and gives false as soon as run gives false.
template <typename Run>
bool forEachTokenRun(const uint16_t *runs, int32_t count, Run run) {
  int64_t row = 0, previousEnd = -1;  // column after the previous run; -1 after a marker
  for (int32_t i = 0; i < count; ++i) {
    const int64_t first = runs[2 * i], length = runs[2 * i + 1];
    if (length == 0) {
      row = first;
      previousEnd = -1;
      continue;
    }
    if (previousEnd >= 0 && first <= previousEnd) ++row;
    previousEnd = first + length;
    if (!run(row, first, length)) return false;
  }
  return true;
}

// The largest page a reader hands out, as turned: width x height pixels.
struct TcPageLimit {
  int32_t width, height;
};
// Token coordinates and sizes are 16-bit: what tc_readTiffEx and tc_readTiff hand out.
inline constexpr TcPageLimit kTcTokenPageLimit{32767, 32767};

// Grey and colour pages (more than one bit per pixel: grey, palette and colour samples) cost the
// encoder some 14 bytes and a quarter of a microsecond of processor time a pixel, and a few
// kilobytes of ZSTD or Deflate data hold a page of billions. Such a page is read only up to a
// number of pixels: kTcColourPagePixels, an A3 sheet at 600 dpi (7016 x 9921, 69.6 million) with
// room for a scanner's margins (a 12 x 18 inch sheet at 600 dpi is 77.8 million), unless the
// environment variable kTcColourPagePixelsVariable holds a whole number of pixels from 1 up,
// which replaces it (raises or lowers it) for the encoder and the view control alike; any other
// value but an empty one is ignored, and the process says so on its standard error stream, once
// for each such value.
// Bilevel pages keep their own limits (token coordinates here, the control's band limit there).
inline constexpr int64_t kTcColourPagePixels = 80'000'000;
inline constexpr const char *kTcColourPagePixelsVariable = "NORVVIEW_COLOUR_PAGE_PIXELS";
// The limit in force, read from the environment at every call.
int64_t colourPagePixelLimit();
// The bits a pixel of the current directory's page counts for that limit: BitsPerSample x
// SamplesPerPixel (TIFF 6.0's defaults for absent tags), except that a palette page (Photometric
// 3), which the readers expand to 8-bit RGB whatever the depth of its indices, counts 24.
int64_t colourLimitBits(TIFF *file);
// Whether page `page` (from 1) of width x height pixels of bitsPerPixel bits (colourLimitBits)
// is within the limit: always for 1 bit or less.
// A page past it gets the words "page <n> is <w> x <h> pixels of <b> bits; a grey or colour
// page holds at most <limit> pixels (NORVVIEW_COLOUR_PAGE_PIXELS raises the limit)" in text.
bool colourPageFits(int32_t page, int64_t width, int64_t height, int64_t bitsPerPixel, char *text,
                    size_t size);

// Whether each strip (or tile) of the current directory has no more of its bytes in holes of the
// file (a sparse file's ranges that hold no disk and read as zeros) than its rows can need: twice
// their bytes uncompressed and 64 KB. A piece past that gets the words "its strip <i> claims <n>
// bytes, more of them in holes of the file than its rows can need (...)" in text. Always true
// where the system cannot tell.
bool stripsHeldOnDisk(TIFF *file, char *text, size_t size);

// Page `page` (from 1) of a TIFF file opened with pxlOpenTiffForRead, as tc_readTiffEx reads
// it; a page past the last gives 0 and a null *image. A page larger than `limit` once turned
// is refused (2, "page <n> is <w> x <h> pixels; at most <W> x <H>" with the sides as the file
// stores them), and so is a grey or colour page past colourPagePixelLimit (2, the words of
// colourPageFits) and one whose strips claim holes past what their rows can need (2, "page <n>: "
// and the words of stripsHeldOnDisk), from its directory, before anything of its size is read,
// decoded or allocated. A page whose reading lost data from a damaged point to the end of a strip
// or tile (the core counts such losses for the file, pxl_tiff.h; its messages say where) is
// refused (2000, "page <n>: its data are lost from a damaged point ..."): the core draws it as far
// as it decodes, which is no page to convert. Pages read in order cost the length of the file's
// directory chain once (pxl_tiffpage.h). Statuses as tc_readTiffEx.
int32_t ipReadOpenTiffPage(QtzState *state, TIFF *file, int32_t quarterTurns, int32_t page,
                           TcPageLimit limit, TcImage **image);
// The first image of a file of any type the image core reads, turned and palette-expanded;
// width, height and bytes per row are those of the final image. Statuses as tc_readTiff.
int32_t ipReadImageFile(const char *path, int32_t quarterTurns, int32_t *width, int32_t *height,
                        int32_t *bytesPerRow, Pixr **image, QtzState *state);
// The RGB half of tc_convertToPixr, without its argument checks.
int32_t rgbToPixr(QtzState *state, const QtzImage *image, Pixr **pixr);

}  // namespace tcutil

#endif
