// The TIFF-FX writer: each written section becomes pages of a mixed raster content document
// (container document kind 13) through the container library. Per page: one JBIG2 mask IFD
// (Compression 34715) whose single referring strip holds the JBIG2 page data followed by the
// colour-token payload (a tail-strip IFD of colour kind 7 describes the payload), then one IFD
// per JPEG colour layer with all its rows in one strip. A section's dictionary bytes become one
// block of global data, written with the section's first mask; every strip refers to every block
// written before it, in writing order, so a page may use the dictionaries of earlier sections.
// The number of blocks is not limited (the reader finds blocks by index).
//
// Failures: those of the shared writer (output_writer.h) and the container's statuses unchanged
// (2001 for a write it could not make), except that a failed seek (2002, 2003) of a stream whose
// pending bytes could not be written (its error indicator set: a full disk fails the write that
// a stdio seek makes first) is that write's failure, 2001. The first failing container call ends
// the section and leaves the document unfinished: later sections give the same status without
// writing, and the close still closes the container document and the file, each exactly once.
#include <cerrno>
#include <cstdio>

#include "output_writer.h"
#include "ovr_document.h"
#include "ovr_write.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

namespace norvenc {

namespace {

constexpr uint32_t kMixedRasterJbig2 = 13;  // container document kind
constexpr uint32_t kBilevelKind = 1;
constexpr uint32_t kColourKind = 7;  // tail strips and JPEG layers
constexpr uint32_t kJbig2CompressionTag = 34715;
constexpr uint32_t kJbig2Bits = 1024;
constexpr uint32_t kJpegBits = 16;
constexpr uint32_t kColourSpace = 8;
constexpr uint32_t kFirstIdSlots = 8;

// The container's status, with a seek that failed on a stream whose write failed taken as the
// write's failure.
int32_t containerStatus(const NorvOutputWriter *writer, int32_t status) {
  const bool seek = status == OVR_ERR_SEEK || status == OVR_ERR_SEEK_END;
  if (seek && writer->io.file != nullptr && std::ferror(writer->io.file) != 0) return OVR_ERR_WRITE;
  return status;
}

int32_t keepGlobalId(NorvOutputWriter *writer, uint32_t id) {
  if (writer->globalCount == writer->globalCapacity) {
    const uint32_t grown = writer->globalCapacity == 0 ? kFirstIdSlots : writer->globalCapacity * 2;
    void *block = qtz::resize(writer->state, writer->globalIds, size_t{grown} * sizeof(uint32_t));
    if (block == nullptr) return qtz::report(writer->state, QTZ_ERR_NO_MEMORY);
    writer->globalIds = static_cast<uint32_t *>(block);
    writer->globalCapacity = grown;
  }
  writer->globalIds[writer->globalCount++] = id;
  return QTZ_OK;
}

// The section's dictionary bytes as a block of global data, once.
int32_t writeSectionGlobals(NorvOutputWriter *writer) {
  NorvSectionRecord *section = writer->section;
  if (section->globals == nullptr) return QTZ_OK;
  // Room for the index first, so that a block written is always referred to.
  int32_t status = keepGlobalId(writer, 0);
  if (status != QTZ_OK) return status;
  --writer->globalCount;
  uint32_t id = 0;
  status = ovrAddGlobalData(writer->document, section->globals, section->globalsLength,
                            section->globalsLength, &id);
  if (status != QTZ_OK) return status;
  writer->globalIds[writer->globalCount++] = id;
  qtz::release(writer->state, section->globals);
  section->globals = nullptr;
  section->globalsLength = 0;
  return QTZ_OK;
}

int32_t writeMask(NorvOutputWriter *writer, OvrPageHandle *page, const NorvLayerRecord *m) {
  OvrIfdHandle *ifd = nullptr;
  int32_t status = ovrAddIfd(page, m->layer, kBilevelKind, m->x, m->y, m->xdpi, m->ydpi, m->width,
                             m->height, m->height, nullptr, &ifd);
  if (status == QTZ_OK) status = ovrSetCompressionTag(ifd, kJbig2CompressionTag);
  uint32_t bits = kJbig2Bits;
  uint32_t quality = static_cast<uint32_t>(m->quality);
  if (status == QTZ_OK) status = ovrSetCoding(ifd, 0, &bits, &quality, &kColourSpace);
  if (status == QTZ_OK) status = writeSectionGlobals(writer);
  // Before the first block of global data the strip refers to none (the index list must still
  // be given).
  const uint32_t noIds[1] = {0};
  const uint32_t *ids = writer->globalIds != nullptr ? writer->globalIds : noIds;
  if (status == QTZ_OK)
    status = ovrWriteReferringStrip(ifd, m->data, m->length + m->payloadLength, ids,
                                    writer->globalCount);
  if (status == QTZ_OK && m->payloadLength > 0) {
    OvrIfdHandle *tail = nullptr;
    status = ovrAddTailStripIfd(ifd, static_cast<uint32_t>(m->length), kColourKind, &tail);
  }
  if (status == QTZ_OK) status = ovrEndIfd(ifd);
  return status;
}

int32_t writeColourLayer(OvrPageHandle *page, const NorvLayerRecord *c) {
  OvrIfdHandle *ifd = nullptr;
  int32_t status = ovrAddIfd(page, c->layer, kColourKind, c->x, c->y, c->xdpi, c->ydpi, c->width,
                             c->height, c->height, nullptr, &ifd);
  uint32_t bits = kJpegBits;
  uint32_t quality = static_cast<uint32_t>(c->quality);
  if (status == QTZ_OK) status = ovrSetCoding(ifd, 0, &bits, &quality, &kColourSpace);
  size_t written = 0;
  if (status == QTZ_OK)
    status = ovrWriteStrip(ifd, 0, static_cast<uint32_t>(c->height), c->data, c->length, &written);
  if (status == QTZ_OK) status = ovrEndIfd(ifd);
  return status;
}

int32_t writePage(NorvOutputWriter *writer, const NorvWriterPage *p) {
  OvrPageHandle *page = nullptr;
  int32_t status = ovrAddPage(writer->document, -1, &page);
  if (status == QTZ_OK && p->mask != nullptr) status = writeMask(writer, page, p->mask);
  for (QtzAdtListNode *n = p->colourLayers->head; n != nullptr && status == QTZ_OK; n = n->next)
    status = writeColourLayer(page, static_cast<const NorvLayerRecord *>(n->data));
  if (status == QTZ_OK) status = ovrEndPage(page);
  return status;
}

// The container's stream over the writer's file: the file hooks over writer->stream, with the
// system's reason for a call that fails kept in writer->streamError where the call returns (the
// first such reason: the container stops at a failed call). errno is cleared before each call,
// so that a hook that fails without setting it leaves no reason rather than one a call that
// succeeded left behind.
template <typename Call, typename Failed>
int64_t keepingReason(void *record, Call call, Failed failed) {
  auto *writer = static_cast<NorvOutputWriter *>(record);
  errno = 0;
  const int64_t result = call(&writer->stream);
  const int error = errno;
  if (failed(result) && writer->streamError == 0) writer->streamError = error;
  return result;
}

int64_t tfxStreamRead(void *record, void *buffer, size_t count) {
  return fileHookRead(&static_cast<NorvOutputWriter *>(record)->stream, buffer, count);
}

int64_t tfxStreamWrite(void *record, const void *buffer, size_t count) {
  return keepingReason(
      record, [&](OvrHookedFile *stream) { return fileHookWrite(stream, buffer, count); },
      [count](int64_t put) { return put < 0 || static_cast<uint64_t>(put) != count; });
}

int64_t tfxStreamSeek(void *record, int64_t position) {
  return keepingReason(
      record, [position](OvrHookedFile *stream) { return fileHookSeek(stream, position); },
      [](int64_t at) { return at < 0; });
}

int64_t tfxStreamSeekEnd(void *record) {
  return keepingReason(record, fileHookSeekEnd, [](int64_t at) { return at < 0; });
}

int64_t tfxStreamTell(void *record) {
  return fileHookTell(&static_cast<NorvOutputWriter *>(record)->stream);
}

// A writer whose open failed: freed with its I/O context (the file stays the caller's).
void abandonTfxWriter(NorvOutputWriter *writer) {
  if (writer->ioContext != nullptr) ovrDestroyIoContext(writer->ioContext);
  freeWriter(writer);
}
using OwnedTfxWriter = qtz::Owner<NorvOutputWriter, abandonTfxWriter>;

}  // namespace

int32_t openTfxWriter(QtzState *state, const NorvOutputIo *io, NorvOutputWriter **writer) {
  if (writer == nullptr) return qtz::report(state, QTZ_ERR_ASSERT);
  OwnedTfxWriter made;
  int32_t status = makeWriter(state, io, WriterKind::Tfx, made.put());
  if (status != QTZ_OK) return status;
  status = ovrCreateIoContext(0, &made->ioContext);
  if (status == QTZ_OK)
    status = ovrCreateDocument(made->ioContext, kMixedRasterJbig2, made.get(), 0, 0, tfxStreamRead,
                               tfxStreamWrite, tfxStreamSeek, tfxStreamSeekEnd, tfxStreamTell,
                               &made->document);
  // The document's header is written at once: a write that fails is told as a section's is.
  if (status != QTZ_OK)
    return outputFailed(made.get(), containerStatus(made.get(), status), made->streamError);
  *writer = made.release();
  return QTZ_OK;
}

int32_t writeTfxSection(NorvOutputWriter *writer) {
  if (writer == nullptr || writer->document == nullptr) return QTZ_ERR_ASSERT;
  int32_t status = writer->failure;
  for (QtzAdtListNode *n = writer->section->pages->head; n != nullptr && status == QTZ_OK;
       n = n->next)
    status = writePage(writer, static_cast<const NorvWriterPage *>(n->data));
  if (writer->failure == 0)
    status = outputFailed(writer, containerStatus(writer, status), writer->streamError);
  endSection(writer);
  return status;
}

int32_t closeTfxWriter(NorvOutputWriter *writer) {
  if (writer == nullptr || writer->document == nullptr) return QTZ_ERR_ASSERT;
  // Both container calls run whatever the other gives; the first failure is the result.
  const int32_t finished = ovrCloseDocument(writer->document);
  const int32_t destroyed = ovrDestroyIoContext(writer->ioContext);
  writer->document = nullptr;
  writer->ioContext = nullptr;
  outputFailed(writer, containerStatus(writer, finished), writer->streamError);
  outputFailed(writer, containerStatus(writer, destroyed), 0);
  const int32_t status = closeFile(writer);
  freeWriter(writer);
  return status;
}

}  // namespace norvenc
