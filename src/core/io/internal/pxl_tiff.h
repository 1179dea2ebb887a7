/*
 * TIFF library binding of the image core: every TIFF file opened here belongs to the core
 * context that opened it. The library's error and warning messages for the file reach that
 * context's message callback as one line ("Disaster in MODULE: text.\n" for errors,
 * "Minor Problem in MODULE: text.\n" for warnings; "Disaster: " / "Minor Problem: " without a
 * module), and blocks that the image core allocates for a file come from the context's pixel
 * allocator set. libtiff's own working memory stays libtiff's.
 *
 * A file is opened by path, over a C runtime descriptor, or over client procedures; the
 * client record (PxlTiffClient) that carries the context, the client handle and the
 * procedures is libtiff's client data for the file. pxlTiffClose flushes, closes and frees
 * everything and returns a status: 2001 when a pending write, the flush or the close of the
 * handle failed. pxlTiffCloseContents releases libtiff's state but keeps the handle open and
 * the client record allocated for the caller's own close.
 */
#ifndef PXL_TIFF_H
#define PXL_TIFF_H

#include <stdarg.h>
#include <tiffio.h>

#include "pxl_context.h"

NORV_EXTERN_C_BEGIN

enum { PXL_ERR_FILE_WRITE = 2001 };

typedef struct PxlTiffClient PxlTiffClient;

/* Opening. Each returns the open file or null; failures are reported through ctx. */
TIFF *pxlTiffOpen(PxlContext *ctx, const char *path, const char *mode);
TIFF *pxlTiffFdOpen(PxlContext *ctx, int fd, const char *name, const char *mode);
TIFF *pxlTiffClientOpen(PxlContext *ctx, const char *name, const char *mode, thandle_t handle,
                        TIFFReadWriteProc readProc, TIFFReadWriteProc writeProc,
                        TIFFSeekProc seekProc, TIFFCloseProc closeProc, TIFFSizeProc sizeProc,
                        TIFFMapFileProc mapProc, TIFFUnmapFileProc unmapProc);

/* Closing: 0, or 2001 when a pending write, the flush or the close of the handle failed. */
int32_t pxlTiffClose(TIFF *tif);
/* Releases the file without writing anything more (pending data and the directory are
 * dropped; what the file holds stays), closes the handle and frees the record. */
void pxlTiffAbandon(TIFF *tif);
/* Releases libtiff's state of the file; the handle stays open and *client keeps the record,
 * which the caller ends with pxlTiffReleaseClient. 0 or 2001 as pxlTiffClose. */
int32_t pxlTiffCloseContents(TIFF *tif, PxlTiffClient **client);
/* Closes the client handle through the record's close procedure and frees the record;
 * 2001 when the close procedure fails. */
int32_t pxlTiffReleaseClient(PxlTiffClient *client);

/* The context of a file opened here (null otherwise). */
PxlContext *pxlTiffGetContext(TIFF *tif);
/* How many errors libtiff has reported for a file opened here (0 for null): taken before and
 * after a decoding, a difference tells a failure that libtiff's answer may not (a decoder that
 * reports an error and still answers success). Core coders' reports do not count. */
int64_t pxlTiffLibraryErrors(TIFF *tif);
/* How many times a decoding of the file's data has lost picture data from a damaged point to the
 * end of a strip or tile (0 for null), told only by warnings: a coder that breaks off, libtiff's
 * PackBits decoder whose runs overrun their strip, a piece's JPEG image that lacks rows or columns
 * of the piece's part inside the image, JPEG data whose decoding libjpeg does not resynchronise
 * before the piece ends (pxlTiffSettleJpegLosses). Such a page is drawn as far as
 * it decodes; a reader that must not pass it for whole compares the count before and after. */
int64_t pxlTiffDataLosses(TIFF *tif);
/* Counts one such loss for the file (a core coder that tells it in its own warning). */
void pxlTiffNoteDataLoss(TIFF *tif);
/* libtiff's JPEG codec passes on only the first of libjpeg's warnings for a strip or tile, and
 * the first may not tell whether data were lost: the pieces whose decoding drew one are kept,
 * and this judges them, for the current directory, by decoding each again with every message
 * read (tiffloss.cpp). A piece found lost is named in a warning and counted as above. 0, or 1
 * (no memory), 2000 (a piece that cannot be read again) or a progress abort. */
int32_t pxlTiffSettleJpegLosses(PxlContext *ctx, TIFF *tif);

/* Client procedures over a C runtime file descriptor held in the client handle. */
tmsize_t pxlTiffReadProc(thandle_t handle, void *buffer, tmsize_t count);
tmsize_t pxlTiffWriteProc(thandle_t handle, void *buffer, tmsize_t count);
toff_t pxlTiffSeekProc(thandle_t handle, toff_t offset, int whence);
int pxlTiffCloseProc(thandle_t handle);
toff_t pxlTiffSizeProc(thandle_t handle);
int pxlTiffMapProc(thandle_t handle, void **base, toff_t *size);
void pxlTiffUnmapProc(thandle_t handle, void *base, toff_t size);

/* The message handlers: the formatted line goes to ctx's message callback (nothing happens
 * without a context or callback). */
void pxlTiffWarningHandler(PxlContext *ctx, const char *module, const char *format, va_list args);
void pxlTiffErrorHandler(PxlContext *ctx, const char *module, const char *format, va_list args);
/* The same, with variable arguments. */
void pxlTiffReportError(PxlContext *ctx, const char *module, const char *format, ...);
void pxlTiffReportWarning(PxlContext *ctx, const char *module, const char *format, ...);

NORV_EXTERN_C_END

#endif
