// TIFF library binding: opening files by path, descriptor or client procedures with the core
// context first, routing the library's messages for each file to that context, and closing.
//
// libtiff is used through its public interface only. Each file gets a client record from the
// context's pixel allocator set (the record, then a copy of the name) that holds the context,
// the caller's client handle and procedures; the record is libtiff's client data and the
// user value of the file's error and warning handlers (TIFFOpenOptions), so every message the
// library issues for the file arrives here with the file's context. libtiff's process-wide
// handlers are cleared once, so no message ever goes to stderr. The record counts the errors
// libtiff reports for the file: some decoders report a failure and still answer success (the
// JPEG codec's end of a strip), so a reader tells a clean decoding by the count as well. It also
// counts the losses of data that warnings tell (tiffloss.h says which), and keeps the range of
// strips or tiles whose JPEG decoding drew a warning until they are judged.
//
// The record's procedures forward to the caller's; the write procedure notes short writes and
// the close procedure notes failures, so that a close can report a file that did not reach
// the disk (2001) although libtiff's own close returns nothing. A file that is abandoned
// stops writing: libtiff's closing writes are dropped, so the file keeps what it holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pxl_internal.h"
#include "pxl_tiff.h"
#include "tiffloss.h"

struct PxlTiffClient {
  PxlContext *ctx;
  thandle_t handle;
  TIFFReadWriteProc read;
  TIFFReadWriteProc write;
  TIFFSeekProc seek;
  TIFFCloseProc close;
  TIFFSizeProc size;
  TIFFMapFileProc map;
  TIFFUnmapFileProc unmap;
  int32_t keepHandleOpen;  // set by pxlTiffCloseContents: libtiff's close leaves the handle
  int32_t writeFailed;     // a write procedure call stored fewer bytes than asked
  int32_t closeFailed;     // the close procedure failed
  int32_t discardWrites;   // set by pxlTiffAbandon: writes are dropped (and count as done)
  int64_t libraryErrors;   // errors libtiff has reported for the file
  int64_t dataLosses;      // losses of data to the end of a strip or tile, told by warnings
  int64_t jpegFirst;       // the pieces whose JPEG decoding drew a warning, not judged yet
  int64_t jpegLast;        // (none when jpegFirst > jpegLast)
  tdir_t jpegDirectory;    // the directory those pieces belong to
  const char *name;        // copy stored right behind the record
};

namespace {

// Largest single allocation libtiff may make for one of our files (directory arrays, strip
// buffers it allocates itself); file data asking for more is refused by libtiff.
constexpr tmsize_t kMaxLibraryBlock = tmsize_t{1} << 30;
constexpr size_t kLineSize = 512;

void installProcessHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
  });
}

void deliverTiffMessage(PxlContext *ctx, bool error, const char *module, const char *format,
                        va_list args) {
  if (ctx == nullptr || ctx->message == nullptr) return;
  char text[kLineSize];
  std::vsnprintf(text, sizeof text, format, args);
  const char *prefix = error ? (module ? "Disaster in " : "Disaster: ")
                             : (module ? "Minor Problem in " : "Minor Problem: ");
  char line[kLineSize];
  int head = module ? std::snprintf(line, sizeof line, "%s%.200s: ", prefix, module)
                    : std::snprintf(line, sizeof line, "%s", prefix);
  // Room for the text, then ".\n" and the terminator: a long text is cut, the ending kept.
  int room = static_cast<int>(sizeof line) - head - 3;
  std::snprintf(line + head, sizeof line - head, "%.*s.\n", room, text);
  ctx->message(ctx->messageUser, line);
}

int fileError(TIFF *, void *user, const char *module, const char *format, va_list args) {
  auto *client = static_cast<PxlTiffClient *>(user);
  ++client->libraryErrors;
  pxlTiffErrorHandler(client->ctx, module, format, args);
  return 1;
}
int fileWarning(TIFF *tif, void *user, const char *module, const char *format, va_list args) {
  auto *client = static_cast<PxlTiffClient *>(user);
  switch (pxl::tiffloss::classifyWarning(module, format)) {
    case pxl::tiffloss::Told::kDataLost:
      ++client->dataLosses;
      break;
    case pxl::tiffloss::Told::kJpegPieceToJudge: {
      // The piece being decoded: libtiff makes it current before its codec starts on it. A
      // warning before the directory's first piece (on its JPEGTables) names none.
      const bool tiled = TIFFIsTiled(tif) != 0;
      const int64_t piece = tiled ? TIFFCurrentTile(tif) : TIFFCurrentStrip(tif);
      if (piece >= (tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif))) break;
      if (client->jpegDirectory != TIFFCurrentDirectory(tif)) {
        client->jpegFirst = INT64_MAX;  // pieces of another directory were never judged
        client->jpegLast = -1;
        client->jpegDirectory = TIFFCurrentDirectory(tif);
      }
      client->jpegFirst = std::min(client->jpegFirst, piece);
      client->jpegLast = std::max(client->jpegLast, piece);
      break;
    }
    case pxl::tiffloss::Told::kJpegFrameSmall: {
      char text[kLineSize];
      va_list told;
      va_copy(told, args);
      std::vsnprintf(text, sizeof text, format, told);
      va_end(told);
      if (pxl::tiffloss::jpegFrameLosesData(tif, text)) ++client->dataLosses;
      break;
    }
    case pxl::tiffloss::Told::kNothingLost:
      break;
  }
  pxlTiffWarningHandler(client->ctx, module, format, args);
  return 1;
}

// The mode's open flags, or -1 for a mode libtiff does not accept.
int openFlags(const char *mode) {
  if (mode == nullptr) return -1;
  switch (mode[0]) {
    case 'r':
      return mode[1] == '+' ? O_RDWR : O_RDONLY;
    case 'w':
      return O_RDWR | O_CREAT | O_TRUNC;
    case 'a':
      return O_RDWR | O_CREAT;
    default:
      return -1;
  }
}

PxlTiffClient *clientOf(thandle_t data) {
  return static_cast<PxlTiffClient *>(data);
}

tmsize_t clientRead(thandle_t data, void *buffer, tmsize_t count) {
  PxlTiffClient *c = clientOf(data);
  return c->read(c->handle, buffer, count);
}
tmsize_t clientWrite(thandle_t data, void *buffer, tmsize_t count) {
  PxlTiffClient *c = clientOf(data);
  if (c->discardWrites) return count;
  tmsize_t written = c->write(c->handle, buffer, count);
  if (written != count) c->writeFailed = 1;
  return written;
}
toff_t clientSeek(thandle_t data, toff_t offset, int whence) {
  PxlTiffClient *c = clientOf(data);
  return c->seek(c->handle, offset, whence);
}
int clientClose(thandle_t data) {
  PxlTiffClient *c = clientOf(data);
  if (c->keepHandleOpen) return 0;
  int result = c->close(c->handle);
  if (result != 0) c->closeFailed = 1;
  return result;
}
toff_t clientSize(thandle_t data) {
  PxlTiffClient *c = clientOf(data);
  return c->size(c->handle);
}
int clientMap(thandle_t data, void **base, toff_t *size) {
  PxlTiffClient *c = clientOf(data);
  return c->map ? c->map(c->handle, base, size) : 0;
}
void clientUnmap(thandle_t data, void *base, toff_t size) {
  PxlTiffClient *c = clientOf(data);
  if (c->unmap) c->unmap(c->handle, base, size);
}

void freeClient(PxlTiffClient *client) {
  PxlContext *ctx = client->ctx;
  ctx->release[PXL_SET_PIXELS](client, 0, ctx->user[PXL_SET_PIXELS]);
}

int fdOf(thandle_t handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}
thandle_t handleOf(int fd) {
  return reinterpret_cast<thandle_t>(static_cast<intptr_t>(fd));
}

// 0 when every write reached the handle and the close succeeded.
int32_t closeStatus(const PxlTiffClient *client, bool flushed) {
  return (flushed && !client->writeFailed && !client->closeFailed) ? int32_t{PXL_OK}
                                                                   : int32_t{PXL_ERR_FILE_WRITE};
}

// Flushes a writable file and releases libtiff's state; the client record stays.
bool closeLibraryState(TIFF *tif) {
  bool flushed = true;
  if (TIFFGetMode(tif) != O_RDONLY) flushed = TIFFFlush(tif) != 0;
  TIFFClose(tif);
  return flushed;
}

}  // namespace

extern "C" {

void pxlTiffWarningHandler(PxlContext *ctx, const char *module, const char *format, va_list args) {
  deliverTiffMessage(ctx, false, module, format, args);
}

void pxlTiffErrorHandler(PxlContext *ctx, const char *module, const char *format, va_list args) {
  deliverTiffMessage(ctx, true, module, format, args);
}

void pxlTiffReportError(PxlContext *ctx, const char *module, const char *format, ...) {
  va_list args;
  va_start(args, format);
  deliverTiffMessage(ctx, true, module, format, args);
  va_end(args);
}

void pxlTiffReportWarning(PxlContext *ctx, const char *module, const char *format, ...) {
  va_list args;
  va_start(args, format);
  deliverTiffMessage(ctx, false, module, format, args);
  va_end(args);
}

TIFF *pxlTiffClientOpen(PxlContext *ctx, const char *name, const char *mode, thandle_t handle,
                        TIFFReadWriteProc readProc, TIFFReadWriteProc writeProc,
                        TIFFSeekProc seekProc, TIFFCloseProc closeProc, TIFFSizeProc sizeProc,
                        TIFFMapFileProc mapProc, TIFFUnmapFileProc unmapProc) {
  static const char kModule[] = "TIFFClientOpen";
  installProcessHandlers();
  if (name == nullptr) name = "";
  if (openFlags(mode) < 0) {
    pxlTiffReportError(ctx, kModule, "\"%s\": Bad mode", mode ? mode : "");
    return nullptr;
  }
  if (readProc == nullptr || writeProc == nullptr || seekProc == nullptr || closeProc == nullptr ||
      sizeProc == nullptr) {
    pxlTiffReportError(ctx, kModule, "%s: Missing client procedure", name);
    return nullptr;
  }
  const size_t nameLength = std::strlen(name);
  void *block = nullptr;
  if (ctx != nullptr)
    block = ctx->allocate[PXL_SET_PIXELS](sizeof(PxlTiffClient) + nameLength + 1, 0,
                                          ctx->user[PXL_SET_PIXELS]);
  TIFFOpenOptions *options = block ? TIFFOpenOptionsAlloc() : nullptr;
  if (options == nullptr) {
    pxlTiffReportError(ctx, kModule, "%s: Out of memory (TIFF structure)", name);
    if (block != nullptr) ctx->release[PXL_SET_PIXELS](block, 0, ctx->user[PXL_SET_PIXELS]);
    closeProc(handle);
    return nullptr;
  }
  std::memset(block, 0, sizeof(PxlTiffClient) + nameLength + 1);
  auto *client = static_cast<PxlTiffClient *>(block);
  char *nameCopy = static_cast<char *>(block) + sizeof(PxlTiffClient);
  std::memcpy(nameCopy, name, nameLength);
  *client = PxlTiffClient{.ctx = ctx,
                          .handle = handle,
                          .read = readProc,
                          .write = writeProc,
                          .seek = seekProc,
                          .close = closeProc,
                          .size = sizeProc,
                          .map = mapProc,
                          .unmap = unmapProc,
                          .keepHandleOpen = 0,
                          .writeFailed = 0,
                          .closeFailed = 0,
                          .discardWrites = 0,
                          .libraryErrors = 0,
                          .dataLosses = 0,
                          .jpegFirst = INT64_MAX,
                          .jpegLast = -1,
                          .jpegDirectory = 0,
                          .name = nameCopy};

  TIFFOpenOptionsSetErrorHandlerExtR(options, fileError, client);
  TIFFOpenOptionsSetWarningHandlerExtR(options, fileWarning, client);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryBlock);
  TIFF *tif = TIFFClientOpenExt(nameCopy, mode, client, clientRead, clientWrite, clientSeek,
                                clientClose, clientSize, clientMap, clientUnmap, options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) {
    // libtiff reported why; its failed open leaves the handle to us.
    closeProc(handle);
    freeClient(client);
  }
  return tif;
}

TIFF *pxlTiffFdOpen(PxlContext *ctx, int fd, const char *name, const char *mode) {
  TIFF *tif = pxlTiffClientOpen(ctx, name, mode, handleOf(fd), pxlTiffReadProc, pxlTiffWriteProc,
                                pxlTiffSeekProc, pxlTiffCloseProc, pxlTiffSizeProc, pxlTiffMapProc,
                                pxlTiffUnmapProc);
  if (tif != nullptr) TIFFSetFileno(tif, fd);
  return tif;
}

TIFF *pxlTiffOpen(PxlContext *ctx, const char *path, const char *mode) {
  static const char kModule[] = "TIFFOpen";
  installProcessHandlers();
  const int flags = openFlags(mode);
  if (flags < 0) {
    pxlTiffReportError(ctx, kModule, "\"%s\": Bad mode", mode ? mode : "");
    return nullptr;
  }
  const int fd = path ? ::open(path, flags | O_CLOEXEC, 0666) : -1;
  if (fd < 0) {
    pxlTiffReportError(ctx, kModule, "%s: Cannot open", path ? path : "");
    return nullptr;
  }
  return pxlTiffFdOpen(ctx, fd, path, mode);
}

int32_t pxlTiffClose(TIFF *tif) {
  if (tif == nullptr) return PXL_OK;
  PxlTiffClient *client = clientOf(TIFFClientdata(tif));
  const bool flushed = closeLibraryState(tif);
  const int32_t status = closeStatus(client, flushed);
  freeClient(client);
  return status;
}

void pxlTiffAbandon(TIFF *tif) {
  if (tif == nullptr) return;
  PxlTiffClient *client = clientOf(TIFFClientdata(tif));
  client->discardWrites = 1;
  closeLibraryState(tif);
  freeClient(client);
}

int32_t pxlTiffCloseContents(TIFF *tif, PxlTiffClient **out) {
  if (tif == nullptr || out == nullptr) return PXL_ERR_PARAM;
  PxlTiffClient *client = clientOf(TIFFClientdata(tif));
  client->keepHandleOpen = 1;
  const bool flushed = closeLibraryState(tif);
  *out = client;
  return closeStatus(client, flushed);
}

int32_t pxlTiffReleaseClient(PxlTiffClient *client) {
  if (client == nullptr) return PXL_OK;
  const int32_t status =
      client->close(client->handle) == 0 ? int32_t{PXL_OK} : int32_t{PXL_ERR_FILE_WRITE};
  freeClient(client);
  return status;
}

PxlContext *pxlTiffGetContext(TIFF *tif) {
  return tif ? clientOf(TIFFClientdata(tif))->ctx : nullptr;
}

int64_t pxlTiffLibraryErrors(TIFF *tif) {
  return tif ? clientOf(TIFFClientdata(tif))->libraryErrors : 0;
}

int64_t pxlTiffDataLosses(TIFF *tif) {
  return tif ? clientOf(TIFFClientdata(tif))->dataLosses : 0;
}

void pxlTiffNoteDataLoss(TIFF *tif) {
  if (tif != nullptr) ++clientOf(TIFFClientdata(tif))->dataLosses;
}

tmsize_t pxlTiffReadProc(thandle_t handle, void *buffer, tmsize_t count) {
  return ::read(fdOf(handle), buffer, static_cast<size_t>(count));
}

tmsize_t pxlTiffWriteProc(thandle_t handle, void *buffer, tmsize_t count) {
  return ::write(fdOf(handle), buffer, static_cast<size_t>(count));
}

toff_t pxlTiffSeekProc(thandle_t handle, toff_t offset, int whence) {
  return static_cast<toff_t>(::lseek(fdOf(handle), static_cast<off_t>(offset), whence));
}

int pxlTiffCloseProc(thandle_t handle) {
  return ::close(fdOf(handle));
}

toff_t pxlTiffSizeProc(thandle_t handle) {
  struct stat info;
  if (::fstat(fdOf(handle), &info) != 0) return 0;
  return static_cast<toff_t>(info.st_size);
}

int pxlTiffMapProc(thandle_t, void **, toff_t *) {
  return 0;
}

void pxlTiffUnmapProc(thandle_t, void *, toff_t) {}

}  // extern "C"

namespace pxl::tiffloss {

bool takeJpegPieces(TIFF *tif, uint32_t *first, uint32_t *last) {
  PxlTiffClient *client = clientOf(TIFFClientdata(tif));
  const int64_t from = std::max<int64_t>(client->jpegFirst, 0), to = client->jpegLast;
  client->jpegFirst = INT64_MAX;
  client->jpegLast = -1;
  if (from > to || to > UINT32_MAX || client->jpegDirectory != TIFFCurrentDirectory(tif))
    return false;
  *first = static_cast<uint32_t>(from);
  *last = static_cast<uint32_t>(to);
  return true;
}

}  // namespace pxl::tiffloss
