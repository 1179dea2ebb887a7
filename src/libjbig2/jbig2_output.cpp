// The output handle of the document encoder's JBIG2 data: opening and closing it, the coding
// options of its mode, page information, end of stripe, end of page, immediate generic
// regions and the bytes they take (a trial coding counted byte by byte), and the hand-over of the
// bytes written so far with a fresh sink whose segment numbers run on.
//
// Resolutions become pixels per metre (dpi x 39.37007874015748 + 0.5, truncated); a value that
// does not fit 32 bits gives 2. A page whose colour flag is 0 is declared striped with the
// maximum stripe size height - 1, capped at the 15 bits the field holds. MMR-coded generic
// regions are written band by band, leaving out white rows at their ends and cutting them where
// a white row follows a row of two or more black runs, which a common reader's MMR decoder
// draws with that row's runs. A hand-over makes the
// new sink and stream before it takes the old one apart, so a failure leaves a handle that can
// still be closed.
#include <cstring>

#include "jbig2_generic.h"
#include "jbig2_generic_encode.h"
#include "jbig2_output_handle.h"
#include "jbig2_report.h"
#include "jbig2_seg_write.h"
#include "pxl_image.h"
#include "qtz_owners_internal.h"

namespace jbig2 {

namespace {

// Defaults of the stream, then the bytes the mode sets (see the header of jbig2_output.h).
void applyMode(Jb2Options *o, int32_t mode) {
  if (mode == 3) {
    o->arithmeticGeneric = 1, o->arithmeticText = 1;
    o->dictCustomTables = 1, o->dictFixedTables = 0;
    o->textCustomTables = 1, o->textFixedTables = 0;
    o->textBottomLeftOnly = 1, o->textNeverTransposed = 1;
    o->genericTemplate = 2;
    o->atX[0] = 2, o->atY[0] = -1;
    o->tpgdon = 0;
    return;
  }
  o->arithmeticGeneric = 0, o->arithmeticText = 0;
  // Mode 1: the standard tables and layout; else tables and layout chosen per segment.
  const bool fixed = mode == 1;
  o->dictCustomTables = !fixed, o->dictFixedTables = fixed;
  o->textCustomTables = !fixed, o->textFixedTables = fixed;
  o->textBottomLeftOnly = fixed, o->textNeverTransposed = fixed;
}

// A new memory sink and a stream over it with the mode's options.
int32_t newStream(QtzState *state, int32_t mode, Jb2File **out) {
  OwnedMemSink sink;
  int32_t status = memSinkNew(state, sink.put());
  if (status != 0) return status;
  Jb2File *stream = nullptr;
  if ((status = jb2NewStream(nullptr, sink.get(), state, &stream)) != 0) return status;
  sink.release();  // the stream's from here on
  setModeOptions(stream, mode);
  *out = stream;
  return 0;
}

// Closes the stream's sink and frees the stream; *blocks (when given) receives the sink's
// blocks, else they are freed unread.
int32_t endStream(Jb2File *stream, QtzAdtList **blocks) {
  QtzState *state = stream->state;
  QtzAdtList *list = nullptr;
  const int32_t status = memSinkClose(stream->sink, &list);
  jb2FreeStream(stream);
  if (blocks != nullptr && status == 0) {
    *blocks = list;
  } else {
    memSinkFreeBlocks(state, list);
  }
  return status;
}

int32_t pixelsPerMetre(QtzState *state, int32_t dpi, uint32_t *out) {
  const double ppm = static_cast<double>(dpi) * 39.37007874015748 + 0.5;
  if (ppm < 0.0 || ppm >= 4294967296.0)
    return jbReport(state, kJbParam, "page information: resolution %d dpi", dpi);
  *out = static_cast<uint32_t>(ppm);
  return 0;
}

}  // namespace

void setModeOptions(Jb2File *stream, int32_t mode) {
  applyMode(jb2GetOptions(stream), mode);
}

void freeDictList(QtzState *state, QtzAdtList **list) {
  if (*list == nullptr) return;
  for (QtzAdtListNode *node = (*list)->head; node != nullptr; node = node->next) {
    auto *dict = static_cast<Jbig2SymbolDictRecord *>(node->data);
    jbFree(state, dict->header.refs);
    jbFree(state, dict->header.retain);
    jbFree(state, dict->symbols);
    jbFree(state, dict);
  }
  QtzAdt_liFree(*list);
  *list = nullptr;
}

void freeSectionDicts(QtzJb2Output *handle) {
  freeDictList(handle->state, &handle->globalDicts);
  jbFree(handle->state, handle->globalIndex);
  handle->globalIndex = nullptr;
  handle->globalSymbols = 0;
}

int32_t QtzJb2_outOpen(const void *optionBlock, QtzState *state, int32_t mode, int32_t,
                       uint8_t singlePage, QtzJb2Output **handle, void **user) {
  if (handle == nullptr) return qtz::report(state, kJbNull);
  qtz::OwnedBlock<QtzJb2Output> out(state, jbAllocArray<QtzJb2Output>(state, 1));
  if (!out) return qtz::report(state, kJbNoMemory);
  const int32_t status = newStream(state, mode, &out->stream);
  if (status != 0) return status;
  out->optionBlock = optionBlock;
  out->state = state;
  out->mode = mode;
  out->singlePage = singlePage;
  if (user != nullptr) *user = nullptr;
  *handle = out.release();
  return 0;
}

int32_t QtzJb2_outClose(QtzJb2Output *handle, void *) {
  if (handle == nullptr) return 0;
  QtzState *state = handle->state;
  Jbig2SegHeader end{};
  int32_t status = writeEndOfFile(handle->stream, &end);
  const int32_t closed = endStream(handle->stream, nullptr);
  if (status == 0) status = closed;
  freeSectionDicts(handle);
  freeDictList(state, &handle->pageDicts);
  jbFree(state, handle);
  return status;
}

int32_t QtzJb2_outEndOfPage(QtzJb2Output *handle, void *) {
  if (handle->singlePage) return 0;
  Jbig2SegHeader end{};
  end.page = handle->pageNumber;
  return writeEndOfPage(handle->stream, &end);
}

int32_t QtzJb2_outFree(void *dictionary, QtzJb2Output *handle, void *) {
  freeSectionDicts(handle);
  jbFree(handle->state, dictionary);
  return 0;
}

void jbig2FillOutOps(TclyOutOps *ops) {
  ops->open = QtzJb2_outOpen;
  ops->close = QtzJb2_outClose;
  ops->endOfPage = QtzJb2_outEndOfPage;
  ops->unused = nullptr;
  ops->textRegion = QtzJb2_outTextRegion;
  ops->sectionDict = QtzJb2_outSymbolDict;
  ops->pageDict = QtzJb2_outPageSymbolDict;
  ops->genericRegion = QtzJb2_outGenericRegion;
  ops->freeDict = QtzJb2_outFree;
  ops->user = nullptr;
}

int32_t QtzJbig2_encodePageInfo(int32_t width, int32_t height, int32_t xdpi, int32_t ydpi,
                                QtzJb2Output *handle, const uint8_t *colour) {
  QtzState *state = handle->state;
  if (width < 1 || height < 1)
    return jbReport(state, kJbParam, "page information: page of %d x %d", width, height);
  Jbig2PageRecord page{};
  page.header.page = pageAssociation(handle, int32_t{handle->pageNumber} + 1);
  page.info.width = static_cast<uint32_t>(width);
  page.info.height = static_cast<uint32_t>(height);
  int32_t status = pixelsPerMetre(state, xdpi, &page.info.xres);
  if (status == 0) status = pixelsPerMetre(state, ydpi, &page.info.yres);
  if (status != 0) return status;
  if (colour != nullptr && *colour == 0) {
    page.info.striped = 1;
    page.info.maxStripe = static_cast<uint16_t>(height - 1 > 0x7FFF ? 0x7FFF : height - 1);
  }
  if ((status = writePageInfo(handle->stream, &page)) != 0) return status;
  handle->pageNumber++;
  return 0;
}

int32_t QtzJbig2_encodeEndOfStripe(int32_t endRow, int32_t pageNumber, QtzJb2Output *handle) {
  Jbig2EndOfStripeRecord record{};
  record.header.page = pageAssociation(handle, pageNumber);
  record.endRow = endRow;
  return writeEndOfStripe(handle->stream, &record);
}

namespace {

// The trial coder's bytes: counted, and kept in `code` when given (noMemory set, and the bytes
// no longer kept, when it cannot grow).
struct TrialBytes {
  int64_t *count;
  qtz::GrowableArray<uint8_t> *code;
  bool noMemory;
};

bool trialByte(uint8_t byte, void *user) {
  auto *trial = static_cast<TrialBytes *>(user);
  ++*trial->count;
  if (trial->code == nullptr || trial->noMemory) return true;
  uint8_t *slot = trial->code->nextSlot();
  if (slot == nullptr) {
    trial->noMemory = true;
    return true;
  }
  *slot = byte;
  trial->code->keepNextSlot();
  return true;
}

// What a kept code starts with: the coder's parameters as the region's flags byte and AT bytes
// hold them (the stream's options may change between the trial and the write: halftone regions
// move the AT pixel).
int32_t parameterBytes(const Jbig2GenericTemplate &params, uint8_t out[9]) {
  out[0] = static_cast<uint8_t>((params.tmpl << 1) | (params.tpgdon ? 0x08 : 0));
  const int n = params.tmpl == 0 ? 4 : 1;
  for (int i = 0; i < n; ++i) {
    out[1 + 2 * i] = static_cast<uint8_t>(params.atx[i]);
    out[2 + 2 * i] = static_cast<uint8_t>(params.aty[i]);
  }
  return 1 + 2 * n;
}

// An immediate generic region of the given size at (x, y) on the handle's page, coded as the
// stream's options say; its image or code is the caller's to set.
Jbig2GenericRegionRecord regionRecord(QtzJb2Output *handle, int32_t width, int32_t height,
                                      int32_t x, int32_t y) {
  Jbig2GenericRegionRecord record{};
  record.header.type = kSegGenericImmediate;
  record.header.page = pageAssociation(handle, handle->pageNumber);
  record.region = {width, height, x, y, kOpOr};
  const Jb2Options &options = *jb2GetOptions(handle->stream);
  record.mmr = options.arithmeticGeneric == 0;
  if (!record.mmr) record.params = optionsTemplate(options);
  return record;
}

// One immediate generic region of the image at (x, y), coded as the stream's options say.
int32_t writeGenericSegment(QtzJb2Output *handle, const QtzImage *image, int32_t x, int32_t y) {
  Jbig2GenericRegionRecord record = regionRecord(handle, image->hdr.width, image->hdr.height, x, y);
  record.hasImage = 1;
  record.image = image;
  return encodeGenericRegion(handle->stream, &record);
}

// The image at (x, y): one arithmetic-coded region, or, MMR coded, one region per band of
// forEachMmrBand (no white rows at either end, none that a common reader draws wrong); an
// all-white image then writes nothing.
int32_t writeGenericRegion(QtzJb2Output *handle, const QtzImage *image, int32_t x, int32_t y) {
  if (jb2GetOptions(handle->stream)->arithmeticGeneric != 0 || image->hdr.height <= 0)
    return writeGenericSegment(handle, image, x, y);
  const Jbig2Bitmap bitmap = bitmapOf(const_cast<QtzImage *>(image));
  int32_t status = 0;
  forEachMmrBand(bitmap.words, bitmap.width, bitmap.height, bitmap.wordsPerRow,
                 [&](int32_t first, int32_t end) {
                   if (status != 0) return;
                   // The band: the image's own row table from row `first` on.
                   QtzImage band = *image;
                   band.rows = image->rows + first;
                   band.hdr.height = end - first;
                   status = writeGenericSegment(handle, &band, x, y + first);
                 });
  return status;
}

}  // namespace

int32_t QtzJbig2_contextCount(QtzJb2Output *handle) {
  const Jb2Options &options = *jb2GetOptions(handle->stream);
  return options.arithmeticGeneric != 0 ? genericContextCount(options.genericTemplate) : 0;
}

int32_t QtzJbig2_regionBytes(QtzJb2Output *handle, const uint32_t *rows, int32_t width,
                             int32_t height, int32_t wordsPerRow, int32_t perBand, int64_t *bytes,
                             uint8_t *contexts, qtz::GrowableArray<uint8_t> *keep) {
  *bytes = 0;
  QtzState *state = handle->state;
  const Jb2Options &options = *jb2GetOptions(handle->stream);
  if (options.arithmeticGeneric != 0) {
    // The MQ code counted byte by byte (with its end marker), and the AT bytes of the flags.
    const Jbig2GenericTemplate params = optionsTemplate(options);
    TrialBytes trial{bytes, keep, false};
    uint8_t parameters[9];
    const int32_t count = parameterBytes(params, parameters);
    for (int32_t i = 0; keep != nullptr && i < count; ++i) {
      uint8_t *slot = keep->nextSlot();
      if (slot == nullptr) return qtz::report(state, kJbNoMemory);
      *slot = parameters[i];
      keep->keepNextSlot();
    }
    MqEncoder encoder;
    mq::mqEncInit(&encoder, trialByte, &trial, state);
    const int32_t status = encodeBitmapArith(rows, width, height, wordsPerRow, &params, contexts,
                                             handle->stream, &encoder);
    if (status != 0) return status;
    mq::mqFlush(&encoder);
    if (trial.noMemory) return qtz::report(state, kJbNoMemory);
    if (perBand >= 0) *bytes += perBand + (count - 1);  // the AT bytes beside the flags byte
    return 0;
  }
  qtz::OwnedBlock<uint8_t> code(state, nullptr);
  int32_t size = 0;
  if (perBand < 0) {
    const int32_t status =
        mmrCodeBitmap(state, rows, width, height, wordsPerRow, false, &code, &size);
    *bytes = size;
    return status;
  }
  int32_t status = 0;
  forEachMmrBand(rows, width, height, wordsPerRow, [&](int32_t first, int32_t end) {
    if (status != 0) return;
    status = mmrCodeBitmap(state, rows + int64_t{first} * wordsPerRow, width, end - first,
                           wordsPerRow, false, &code, &size);
    *bytes += perBand + size;
  });
  return status;
}

void QtzJbig2_mmrBands(const uint32_t *rows, int32_t width, int32_t height, int32_t wordsPerRow,
                       const std::function<void(int32_t first, int32_t end)> &band) {
  forEachMmrBand(rows, width, height, wordsPerRow, band);
}

int32_t QtzJbig2_encodeGenericRegion(const QtzImage *image, int32_t, int32_t x, int32_t y,
                                     QtzJb2Output *handle, void *) {
  if (image == nullptr) return qtz::report(handle->state, kJbNoMemory);
  return writeGenericRegion(handle, image, x, y);
}

bool QtzJbig2_codedAsOptions(QtzJb2Output *handle, const uint8_t *code, size_t length) {
  const Jb2Options &options = *jb2GetOptions(handle->stream);
  if (options.arithmeticGeneric == 0 || code == nullptr) return false;
  uint8_t parameters[9];
  const int32_t count = parameterBytes(optionsTemplate(options), parameters);
  return length >= size_t(count) && std::memcmp(code, parameters, size_t(count)) == 0;
}

int32_t QtzJbig2_encodeCodedRegion(QtzJb2Output *handle, int32_t width, int32_t height, int32_t x,
                                   int32_t y, const uint8_t *code, size_t length) {
  if (!QtzJbig2_codedAsOptions(handle, code, length))
    return jbReport(handle->state, kJbAssert, "a coded region not of the stream's coder");
  Jbig2GenericRegionRecord record = regionRecord(handle, width, height, x, y);
  uint8_t parameters[9];
  const int32_t count = parameterBytes(record.params, parameters);
  record.precoded = code + count;
  record.precodedLength = length - size_t(count);
  return encodeGenericRegion(handle->stream, &record);
}

int32_t QtzJb2_outGenericRegion(QtzAdtList *regions, int32_t, int32_t key, QtzAdtList *images,
                                QtzJb2Output *handle, void *) {
  if (regions == nullptr || images == nullptr) return 0;
  QtzState *state = handle->state;
  QtzAdtListNode *r = regions->head, *i = images->head;
  while (r != nullptr && i != nullptr) {
    auto *entry = static_cast<TclyGenericEntry *>(r->data);
    if (entry->key != key) {
      r = r->next, i = i->next;
      continue;
    }
    auto *image = static_cast<Pixr *>(i->data);
    uint8_t *pixels = nullptr;
    int32_t status = pxlGetImageData(state->ipContext, image, &pixels);
    if (status != 0) return status;
    Jb2Options *options = jb2GetOptions(handle->stream);
    // AT pixel 1 two periods to the left, where a signed byte still reaches it, for this region
    // only: the regions written after it keep the stream's, which their trial codings used.
    const int8_t streamAtX = options->atX[0], streamAtY = options->atY[0];
    if (options->arithmeticGeneric != 0 && entry->period > 0 && entry->period <= 64) {
      options->atX[0] = static_cast<int8_t>(-2 * entry->period);
      options->atY[0] = 0;
    }
    QtzImage *wrapped = nullptr;
    status = QtzImage_wrapAll(state, pixels, QTZ_IMAGE_PACKED, entry->width, entry->height,
                              image->bytesPerRow, &wrapped);
    if (status == 0) status = writeGenericRegion(handle, wrapped, entry->x, entry->y);
    options->atX[0] = streamAtX;
    options->atY[0] = streamAtY;
    if (wrapped == nullptr) return status;
    void *unwrapped = nullptr;
    QtzImage_unwrapAll(wrapped, &unwrapped);
    if (status != 0) return status;
    pxlDestroyImage(state->ipContext, &image);
    jbFree(state, entry);
    QtzAdtListNode *nextRegion = nullptr, *nextImage = nullptr;
    QtzAdt_liRemAndNext(r, &nextRegion);
    QtzAdt_liRemAndNext(i, &nextImage);
    r = nextRegion, i = nextImage;
  }
  return 0;
}

Jb2File *QtzJbig2_outputStream(QtzJb2Output *handle) {
  return handle != nullptr ? handle->stream : nullptr;
}

int32_t QtzJbig2_takeEncodedData(QtzJb2Output *handle, uint8_t **buffer, size_t *length) {
  QtzState *state = handle->state;
  Jb2File *fresh = nullptr;
  int32_t status = newStream(state, handle->mode, &fresh);
  if (status != 0) return status;
  jb2SetNextSegmentNumber(fresh, handle->stream->nextSegment);
  OwnedSinkBlocks blocks(state);
  status = endStream(handle->stream, blocks.put());
  handle->stream = fresh;
  if (status != 0) return status;
  size_t total = 0;
  for (QtzAdtListNode *n = blocks ? blocks->head : nullptr; n != nullptr; n = n->next)
    total += static_cast<SinkBlock *>(n->data)->used;
  uint8_t *out = nullptr;
  if (total > 0) {
    out = static_cast<uint8_t *>(qtz::allocate(state, total));
    if (out == nullptr) return qtz::report(state, kJbNoMemory);
    size_t at = 0;
    for (QtzAdtListNode *n = blocks->head; n != nullptr; n = n->next) {
      const auto *block = static_cast<const SinkBlock *>(n->data);
      std::memcpy(out + at, block->data, block->used);
      at += block->used;
    }
  }
  *buffer = out;
  *length = total;
  return 0;
}

}  // namespace jbig2
