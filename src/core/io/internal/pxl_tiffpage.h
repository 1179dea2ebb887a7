/*
 * TIFF pages as core images.
 *
 * pxlReadTiff reads one page (directory) of a TIFF file into a new image with a 32-pixel
 * frame: one sample of 1, 2, 4 or 8 bits gives a single-channel image of that depth, three
 * 8-bit RGB samples a three-channel image (colour code 1; channels red, green, blue, rows
 * as stored). Resolutions are 16.16 dots per inch (ResolutionUnit 3 converted from
 * centimetres; a missing resolution gives 0 for both; values beyond the 16.16 range are
 * clamped). 1-bit images hold 1 for black: BlackIsZero data is inverted whatever its
 * compression (the CCITT coders' black-run codes are 1 bits, which BlackIsZero makes white,
 * as TIFF 6.0 reads them). Grey WhiteIsZero data, and the ink coverage of a one-sample Separated
 * page, is inverted; palette pages get a colour map of 2^depth entries (the high bytes of the
 * file's 16-bit values). Strips or a single tile are read; bilevel schemes and PackBits are decoded
 * by the core's own coders straight into the image (row by row with scanlineMode set), everything
 * else by libtiff into the image's memory, turned into the core's word order in place. page:
 * 1-based (1 and below read the first directory); a page past the last gives 0 and leaves *image
 * null (a chain that loops back ends there), while a page whose directory, or one before it, lies
 * past the end of a file cut short gives 2005. *image must be null (120); source and image must
 * not be null (118). Statuses: 2000 the file cannot be opened or a read fails, 100 JPEG data
 * whose scans take more decoding work than a page may (tiffJpegWork), 106 an unsupported
 * sample layout (or three samples that are not RGB, or samples of several bits that are signed or
 * floating-point), 2006 more than one tile, 1 no memory or a page larger than the file readers'
 * limits (pxl_imagefile.h), or the status of a failing core operation or progress abort. The same
 * in steps, for reading many pages of one file: pxlOpenTiffForRead opens the file (2000 when it
 * cannot; 118 null arguments), pxlReadTiffPage reads a page of the open file as pxlReadTiff does
 * (118 a null record), and pxlAbandonTiff closes it. The open file remembers its current directory:
 * a later page is reached by reading on from there, so the pages of a file read in order cost the
 * length of its chain once (an earlier page starts again from the first directory). Reading a page
 * leaves its directory current. Every page's rows come as the file stores them, whatever its
 * Orientation: a reader that shows pages turns them. pxlGetTiffPageSize makes the directory of a
 * page current as pxlReadTiffPage does and gives its ImageWidth and ImageLength without decoding
 * anything, so that a reader can refuse a page by its size before it costs memory; *found is 0 (and
 * the sizes 0) for a page past the last, and a page the file cuts short gives 2005 as above.
 * pxlCountTiffPages counts the directories of an open file along its chain (one that loops counts
 * up to the loop) without reading them; the current directory stays. Both give 118 for a null
 * argument. pxlTiffDirectoryBesidePages tells whether the current directory holds an image beside
 * the pages (TIFF 6.0: NewSubfileType bit 0, a reduced-resolution copy such as the thumbnail some
 * scanners write beside each page, or the older SubfileType 2; bit 2, a transparency mask).
 * pxlTiffTilesFitPage tells whether the current directory's tiles are no larger than its page
 * needs (1 also for a page in strips): a tile of at most the pixels of the page with its sides
 * rounded up to 16 (TIFF 6.0 tile sides are multiples of 16), or of 2^22 pixels (the one tile
 * writers give a small page); pxlReadTiffPage refuses a page of larger tiles (106) before
 * anything of their size is read.
 * A palette page's ColorMap whose every value is below 256 is taken as 8-bit values, as some
 * writers store it (with the warning "Assuming 8-bit colormap"), not by its high bytes.
 * A strip or tile that libtiff decodes, in any sample layout, fails the page (2000) when libtiff
 * answers failure or reports an error for it: no page is handed out with such a strip's rows.
 * So does one of Deflate data whose zlib stream fails its data check, or breaks, past the rows
 * libtiff decoded of it (pxl::tiffDeflateDamage), with an error that names the strip or tile.
 * Damage told only in warnings leaves the page as far as it decodes (fax data that break off:
 * the rest of the strip white; a Group 3 row that does not decode: the rest of the row white,
 * decoding going on at the next EOL, so that each later row stays where its EOL puts it; where
 * that cannot be told after a damage, in a strip of fewer EOLs than rows or one that still
 * holds more rows when its rows are done, the rest of the strip white) and counts the losses of
 * data to the end of a strip or tile for the open file (pxlTiffDataLosses, pxl_tiff.h), which a
 * reader that must not pass such a page for whole compares before and after.
 *
 * pxlWriteTiff writes a framed image (one channel of 1, 2, 4 or 8 bits, or an RGB set of
 * three 8-bit channels) as a new one-page TIFF file. Compression: 1, 2 (CCITT RLE), 3 (Group
 * 3, with group3Options as Group3Options), 4 (Group 4), 5 (LZW), 32773 (PackBits) or 34670
 * (Lossy Dither); RGB sets are always written uncompressed. oneStrip writes a single strip,
 * else RowsPerStrip is 8196 / bytes per row (at least 1). 1-bit images are WhiteIsZero, deeper
 * ones BlackIsZero, images with a colour map palette pages. Statuses: 118 null path, 2001
 * the file cannot be made or any write, the directory or the close fails, 108 another
 * compression, 106 another layout, 12 an RGB row size that is not width x 3, 1 no memory,
 * 1000 to 1004 a failed image validation (the image must be framed).
 * The inner steps: pxlOpenTiffForWrite opens (creates or truncates) the file,
 * pxlWriteTiffImage writes the page and its directory into an open file, pxlAbandonTiff
 * releases a file after a failure without writing more (what was written stays) or closes a
 * file opened for reading.
 */
#ifndef PXL_TIFFPAGE_H
#define PXL_TIFFPAGE_H

#include <tiffio.h>

#include "pxl_imagefile.h"

NORV_EXTERN_C_BEGIN

enum { PXL_ERR_MANY_TILES = 2006 };

int32_t pxlReadTiff(PxlContext *ctx, char **source, int32_t page, int32_t scanlineMode,
                    Pixr **image);
int32_t pxlOpenTiffForRead(PxlContext *ctx, const char *path, TIFF **record);
int32_t pxlReadTiffPage(PxlContext *ctx, TIFF *record, int32_t page, int32_t scanlineMode,
                        Pixr **image);
int32_t pxlGetTiffPageSize(PxlContext *ctx, TIFF *record, int32_t page, uint32_t *width,
                           uint32_t *height, int32_t *found);
int32_t pxlCountTiffPages(PxlContext *ctx, TIFF *record, int64_t *count);
int32_t pxlTiffDirectoryBesidePages(TIFF *record);
int32_t pxlTiffTilesFitPage(TIFF *record);

int32_t pxlWriteTiff(PxlContext *ctx, Pixr *image, const char *path, int32_t compression,
                     int32_t oneStrip, int32_t group3Options);
int32_t pxlOpenTiffForWrite(PxlContext *ctx, const char *path, TIFF **record);
int32_t pxlWriteTiffImage(PxlContext *ctx, Pixr *image, int32_t compression, int32_t oneStrip,
                          int32_t group3Options, TIFF *record);
void pxlAbandonTiff(TIFF *record);

NORV_EXTERN_C_END

#ifdef __cplusplus
#include "pxl_jpeg_survey.h"
#include "pxl_owners_internal.h"

namespace pxl {
inline void abandonTiff(PxlContext *, TIFF *record) {
  pxlAbandonTiff(record);
}
// The decoding work of the current directory's JPEG data (Compression 7; none for any other), as
// pxl_jpeg_survey.h counts it, summed over its strips or tiles from their raw bytes, so that a
// reader can refuse a page whose work does not fit (jpegWorkFitsPage) before libtiff decodes any of
// it. The sum stops once past kMaxJpegWork. 1 when no buffer of the largest strip's bytes can be
// had, 118 null arguments.
int32_t tiffJpegWork(PxlContext *ctx, TIFF *record, JpegWork *work);
// The first strip or tile of a page whose Deflate data lose data, and why (loss null: none).
struct DeflateDamage {
  uint32_t piece = 0;
  bool tiled = false;
  const char *loss = nullptr;  // zlib's message ("incorrect data check"), or that the data end
                               // before the rows libtiff decodes of the piece
};
// Inflates each strip or tile of the current directory's Deflate data (Compression 8 or 32946;
// nothing for any other) to the end of its zlib stream, where its data check is, which libtiff
// does not reach once it has the piece's rows: *damage names the first piece whose stream fails
// its data check, breaks before its end or ends before its rows. A stream that ends short of its
// check, or decodes past twice its piece's whole size, passes (it cannot be judged). 1 no memory,
// 118 null arguments, or the progress abort.
int32_t tiffDeflateDamage(PxlContext *ctx, TIFF *record, DeflateDamage *damage);
// An open TIFF file, closed at the end of the scope (nothing more written) unless released.
using OwnedTiff = Owner<TIFF, abandonTiff>;
}  // namespace pxl
#endif

#endif
