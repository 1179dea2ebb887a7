// The conversion entry: a TIFF scan file to a TIFF-FX file with the encoder's defaults, every
// page through norv_encDocument, the file finished by the record's clean-up (which closes it
// through the writer; the file is closed here only when no writer took it).
//
// The output goes through an output file (norv_openOutputFile): it takes the output's name
// only once the whole document is written and closed, and a failed conversion abandons it, so
// the output name names the whole document or stays as it was (absent, or what had the name
// before). A link is followed where the kernel would follow it, a regular file keeps its
// permission bits, and a FIFO, a device or a file of several names is written in place rather
// than replaced by a regular file. An output that is the input file itself (the same device and
// inode, whatever the name) is refused: the finished output would replace, or be written over,
// the document it is read from.
#include "enc_convert.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>

#include "norv_enc.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

namespace norvenc {
namespace {

constexpr int32_t kWriteFailed = 2001;

void closeFile(FILE *file) {
  std::fclose(file);
}
using OwnedFile = qtz::Owner<FILE, closeFile>;

// Whether both paths name one existing file.
bool sameFile(const char *a, const char *b) {
  struct stat first {
  }, second{};
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Runs the record over the open output file; the record is cleaned up on every path.
int32_t encodeInto(QtzState *state, FILE *output, const char *tiffPath) {
  OwnedFile file(output);
  NorvEncState *enc = nullptr;
  if (const int32_t status = norv_initEncState(state, &enc); status != 0) return status;
  int32_t status = norv_encStart(state, enc, output, nullptr);
  // The writer took the file when it opened; otherwise it is still ours to close.
  if (enc->writer != nullptr) file.release();
  file.reset();
  if (status == 0) status = norv_encDocument(state, enc, tiffPath, 1);
  const int32_t cleaned = norv_cleanEncState(state, &enc);
  return status != 0 ? status : cleaned;
}

}  // namespace

int32_t encodeTiffFileToTfx(const char *tiffPath, const char *tfxPath, QtzState *state) {
  if (state == nullptr) return QTZ_ERR_NULL;
  if (tiffPath == nullptr || tfxPath == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  if (sameFile(tiffPath, tfxPath))
    return qtz::reportText(state, QTZ_ERR_PARAM, "The output file is the input file");
  NorvOutputFile *output = nullptr;
  FILE *file = nullptr;
  if (const int32_t status = norv_openOutputFile(state, tfxPath, &output, &file); status != 0)
    return status;
  const int32_t status = encodeInto(state, file, tiffPath);
  const int32_t placed = norv_closeOutputFile(state, &output, status == QTZ_OK, nullptr);
  return status != QTZ_OK ? status : placed;
}

int32_t describeConversionFailure(const char *inputPath, const char *outputPath, int32_t status,
                                  char *text, size_t size, const char *reason) {
  if (text == nullptr || size == 0) return 0;
  if (status == 0) {
    text[0] = '\0';
    return 0;
  }
  const char *in = inputPath != nullptr ? inputPath : "(none)";
  const char *out = outputPath != nullptr ? outputPath : "(none)";
  const char *why = reason != nullptr && reason[0] != '\0' ? reason : Qtz_getErrStr(status);
  return std::snprintf(text, size, "Could not convert \"%s\" to \"%s\": %s (status %d).", in, out,
                       why, status);
}

namespace {

// The first failure the layers report: its status and its text.
struct FirstFailure {
  int32_t code = 0;
  char text[256] = "";
};

// The state's printer of a conversion: keeps the first failure (the stream is its FirstFailure)
// and drops every other message.
void keepFirstFailure(void *stream, int32_t code, const char *format, ...) {
  auto *first = static_cast<FirstFailure *>(stream);
  if (first == nullptr || code <= 0 || first->code != 0 || format == nullptr) return;
  first->code = code;
  va_list args;
  va_start(args, format);
  std::vsnprintf(first->text, sizeof first->text, format, args);
  va_end(args);
}

}  // namespace

int32_t convertTiffFileToTfx(const char *inputPath, const char *outputPath) {
  QtzState *state = nullptr;
  // The layers' messages are dropped: the caller gets one sentence on the standard error stream,
  // which gives the system's reason for a failed write (a full disk) as the writer reported it.
  FirstFailure first;
  int32_t status = Qtz_initQtzState(&state, nullptr, nullptr, &first, keepFirstFailure, 1, 1);
  if (status == 0) status = encodeTiffFileToTfx(inputPath, outputPath, state);
  if (state != nullptr) Qtz_cleanupQtzState(&state);
  if (status != 0) {
    char message[kConversionMessageSize];
    const bool writeFailed = status == kWriteFailed && first.code == status;
    describeConversionFailure(inputPath, outputPath, status, message, sizeof message,
                              writeFailed ? first.text : nullptr);
    std::fprintf(stderr, "%s\n", message);
  }
  return status;
}

}  // namespace norvenc
