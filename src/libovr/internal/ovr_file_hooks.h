/*
 * Stream adapters of the container library over a caller's C FILE.
 *
 * The stream value that a caller hands to the library is an OvrHookedFile: the FILE, a tracked
 * position and the caller's table of C runtime functions (their signatures are those of fread,
 * fwrite, fseek and ftell, so the runtime's own functions may fill the table). The caller owns
 * and closes the FILE. Every adapter returns -1 for a null record or a failed hook, so that a
 * failure is never taken for position 0.
 *
 * fileWrittenBytes counts the bytes of a file that are not holes, so that a reader can bound its
 * work by what the file holds on disk rather than by the size it claims; fileHoleBytes,
 * fileHolesFitRows and fileHolesFitCodedData ask the same of one range, a strip's bytes or a
 * global data block's.
 */
#ifndef OVR_FILE_HOOKS_H
#define OVR_FILE_HOOKS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "norv_export.h"
#include "ovr_context.h"

NORV_EXTERN_C_BEGIN

typedef struct OvrFileHooks {
  size_t (*read)(void *buffer, size_t size, size_t count, FILE *file);
  size_t (*write)(const void *buffer, size_t size, size_t count, FILE *file);
  int (*seek)(FILE *file, long offset, int origin);
  long (*tell)(FILE *file);
} OvrFileHooks;

typedef struct OvrHookedFile {
  FILE *file;
  int64_t position; /* tracked position: advanced by reads and writes, set by seeks */
  const OvrFileHooks *hooks;
} OvrHookedFile;

/* Reads until count bytes are read or the hook reports end of data; returns the bytes read. */
int64_t fileHookRead(void *record, void *buffer, size_t count);
/* Writes until count bytes are written or the hook writes nothing; returns the bytes written. */
int64_t fileHookWrite(void *record, const void *buffer, size_t count);
/* Seeks from the start of the file; returns the position, or -1. */
int64_t fileHookSeek(void *record, int64_t position);
/* Seeks to the end of the file; returns the end position, or -1. */
int64_t fileHookSeekEnd(void *record);
/* Returns the tracked position without calling a hook. */
int64_t fileHookTell(void *record);

/* The bytes of [0, size) of the file open at fd that are not holes, as the system tells them
 * (SEEK_DATA, SEEK_HOLE): a hole is a range never written, which reads as zeros and holds no
 * blocks on disk. The directories and arrays of a sound file are written bytes, so they lie in
 * what this counts, while a sparse file may claim gigabytes it does not hold. size when fd is
 * negative or the system cannot tell. Each range of data holds a block on disk at least, so
 * asking costs no more than the bytes on disk. The descriptor's offset is kept (a C FILE over it
 * relies on it). */
uint64_t fileWrittenBytes(int fd, uint64_t size);

/* The bytes of [offset, offset + count) of the file open at fd that are holes, counted only until
 * they pass `enough` (the answer is then above enough, not necessarily all of them); 0 when fd is
 * negative or the system cannot tell. The cost and the descriptor's offset as fileWrittenBytes. */
uint64_t fileHoleBytes(int fd, uint64_t offset, uint64_t count, uint64_t enough);

/* Whether the coded data of `rows` rows of `width` pixels of bitsPerPixel bits (a strip or tile),
 * lying at [offset, offset + count) of the file open at fd, has no more of it in holes than any
 * coding of those rows may hold as zeros: twice the rows' bytes uncompressed and 64 KB.
 * Uncompressed rows hold their bytes, literal runs of PackBits twice as many, the stored blocks of
 * Deflate hardly more; fax codes hold no run of twelve 0 bits and JPEG a few 0 bits a block. A
 * sound strip may lie in holes that far (a copy that turns runs of zeros into holes leaves a white
 * page's rows so); one that claims more (a sparse file of a few kilobytes whose strip claims a
 * gigabyte) would cost what it claims to read, and only what it holds on disk is data. Holes are
 * counted only up to that bound; 1 when fd is negative or the system cannot tell. */
int fileHolesFitRows(int fd, uint64_t offset, uint64_t count, uint64_t rows, uint64_t width,
                     uint64_t bitsPerPixel);

/* Whether coded data that no rows bound, lying at [offset, offset + count) of the file open at fd,
 * has at most 64 KB of it in holes: a JBIG2 global data block, read whole. Its MMR codes hold no
 * run of twelve 0 bits, and its arithmetic codes, bytes as varied as a good code makes them, no
 * run of zero bytes as long as a block of the file (4 KB, the least a hole takes): a sound block
 * lies in no hole, even after a copy that turns runs of zeros into holes. One that claims more (a
 * sparse file of a few kilobytes whose block claims a gigabyte) would cost what it claims to read.
 * Holes are counted only up to that bound; 1 when fd is negative or the system cannot tell. */
int fileHolesFitCodedData(int fd, uint64_t offset, uint64_t count);

NORV_EXTERN_C_END

#endif
