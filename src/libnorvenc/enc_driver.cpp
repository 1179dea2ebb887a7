// The document encoding driver: norv_encStart readies a record (error stream, output writer,
// pending-page list, encoder with its first section), norv_encDocument encodes the pages of a
// TIFF file and norv_encPage one caller image. Pages are offered to the open section one by one;
// sections end and go to the writer by the section rule below.
//
// Section rule, with n the pages accepted since norv_encStart, F flushPages and S sectionPages:
// after a page that makes n a multiple of F the section is flushed (ended non-final when there
// is no memory limit, so the next section resumes with its classes), after one that makes n a
// multiple of S it ends final; it also ends final when the dictionary budget refuses a page and
// (with last = 1) after the last page. Each ended section's dictionary bytes and page bytes are
// attached to its writer pages and written.
//
// A page the budget refuses is never lost. Refused before it is added (the budget was already
// spent), the section ends normally and the page is offered again to the next section; added
// but reaching the limit, the section ends with a roll-back that takes it out again, and it is
// offered again likewise. A page that reaches the limit alone in its section is coded alone;
// an empty section cannot refuse a page (10003 if it ever did, rather than retrying forever).
//
// A bilevel output (raw JBIG2, PDF) carries only what the segmentation found as text on a colour
// page; its background layer is not written, and with it the page's picture and every large dark
// shape the segmentation takes for picture (type far larger than the text's, such as headlines;
// solid areas). A colour page whose text holds less than an eighth of the page's ink (an
// engraving with a caption, whose text keeps about a tenth of the words that can be read on the
// page; a page without text whose background is mostly dark, such as a solid black page, whose
// segmentation takes the dark for paper, counts as holding none) is named in a warning when the
// page is accepted, and the call returns NORV_ENC_PICTURE_DROPPED after encoding its pages as
// asked: the output is complete and stays (it is what was asked for), and the caller learns what
// it lacks. A page whose text holds more loses its large shapes all the same, without a warning.
//
// Failures: 2 a null record or a record not started, a TIFF-FX output that would hold more than
// 65,535 pages (found before the document's first page is read) or a page larger than the
// encoder takes (found from its size before it is decoded), 118 a null file, path or image,
// 10000 a log file that cannot be opened, 1 out of memory, else the status of the layer that
// failed. A failure in reading, encoding or writing pages is also reported with the number of
// the page it hit ("Page 2 could not be encoded: ...", "could not be read", "could not be
// written"; the section's pages when it hit a whole section), beside the cause the failing layer
// reported.
// A failed norv_encDocument or norv_encPage abandons the output: nothing more is written to it,
// and the record's clean-up cuts the file back to where the output began and gives the failure,
// so that no part of the document passes for the whole.
#include <cstdio>
#include <cstring>

#include "enc_assembly.h"
#include "enc_driver.h"
#include "jbig2_decoder.h"
#include "output_writer.h"
#include "page_source.h"
#include "pxl_image.h"
#include "pxl_owners_internal.h"
#include "pxl_tiffpage.h"
#include "qtz_image_owner_internal.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

namespace norvenc {
namespace {

// A colour page whose text holds less than this share of its ink is mostly picture. The colour
// scans tried: text pages 0.41 to 0.58, engravings below 0.04 (72 to 300 dpi). A text page
// resampled to letters far larger than its resolution suggests scores as low (below 0.01): the
// segmentation takes none of them for text, and the bilevel output lacks them indeed.
constexpr float kPictureInkShare = 0.125f;

// What happened to an offered page.
struct PageOutcome {
  bool accepted = false;
  bool sectionFull = false;     // the open section must end before another page
  bool pictureDropped = false;  // a bilevel output leaves out the picture of this accepted page
};

// Names the pages a failure hit (first to last, numbered as the warnings number them) in a
// report beside the cause that the failing layer reported, so that the failure of one page of a
// long document can be told; what says what was not done ("read", "encoded"). The status passes
// on.
int32_t pagesFailed(QtzState *state, int32_t status, int32_t first, int32_t last,
                    const char *what) {
  char text[200];
  if (first == last)
    std::snprintf(text, sizeof text, "Page %d could not be %s: %s.", first, what,
                  Qtz_getErrStr(status));
  else
    std::snprintf(text, sizeof text, "Pages %d to %d could not be %s: %s.", first, last, what,
                  Qtz_getErrStr(status));
  return qtz::reportText(state, status, text);
}

int32_t pageFailed(QtzState *state, int32_t status, int32_t page, const char *what) {
  return pagesFailed(state, status, page, page, what);
}

// The page's tokens to the encoder: a bilevel page whole, a colour page's text components
// after the split (which also puts its background layer on the writer page and gives the text's
// share of the page's ink; a bilevel page's is 1). core is taken; *take says what the encoder
// did with the page.
int32_t addToEncoder(QtzState *state, NorvEncState *enc, Pixr *core, NorvWriterPage *page,
                     const NorvPageSource *source, PageTake *take, float *textInkShare) {
  pxl::OwnedImage image(state->ipwContext, core);
  if (source->bytesPerRow != 0) return addBilevelPage(enc->encoder, source, take);
  HeldArray made{state, 0};
  OwnedTextComponents components(&made);
  qtz::OwnedImage grey;
  if (const int32_t status =
          splitColorPage(state, image.release(), page, enc->backgroundDpi, enc->jpegQuality,
                         enc->componentSizeLimit, components.put(), &made.count,
                         enc->greyTemplates != 0 ? grey.put() : nullptr, textInkShare);
      status != 0)
    return status;
  const int32_t status =
      addColorTokensPage(enc->encoder, components.get(), made.count, source, grey.get(), take);
  // The encoder holds the component bitmaps unless it refused the page; the array stays here.
  if (status != 0 || *take != PageTake::kRefused) made.count = 0;
  return status;
}

// Offers a page (its core image and source record, both taken) to the open section. The
// source's pixels go with the page's core image whatever the outcome.
int32_t offerPage(QtzState *state, NorvEncState *enc, Pixr *core, NorvPageSource *offered,
                  PageOutcome *outcome) {
  *outcome = PageOutcome{};
  qtz::OwnedBlock<NorvPageSource> source(state, offered);
  pxl::OwnedImage image(state->ipwContext, core);
  OwnedWriterPage page(enc->writer);
  if (const int32_t status = newWriterPage(enc->writer, source->width, source->height, page.put());
      status != 0)
    return status;
  NorvEncoder *encoder = enc->encoder;
  PageTake take = PageTake::kRefused;
  float textInkShare = 1.0f;
  const int32_t added =
      addToEncoder(state, enc, image.release(), page.get(), source.get(), &take, &textInkShare);
  source->pixels = nullptr;
  if (added != 0) return added;
  const bool alone = enc->pendingPages->count == 0;
  switch (take) {
    case PageTake::kRefused:
      if (alone) return qtz::reportText(state, QTZ_ERR_ASSERT, "An empty section refused a page");
      // Nothing of this page is in the section: it ends normally, without a roll-back.
      encoder->overflow = 0;
      outcome->sectionFull = true;
      return QTZ_OK;
    case PageTake::kTakenToRollBack:
      outcome->sectionFull = true;
      // With other pages the section's close rolls this one back; alone it is coded alone.
      if (!alone) return QTZ_OK;
      encoder->overflow = 0;
      break;
    case PageTake::kTaken:
      break;
  }
  QtzAdtListNode *node = nullptr;
  if (QtzAdt_liAdd(enc->pendingPages, source.get(), &node) != 0)
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  if (const int32_t status = addWriterPage(enc->writer, page.get()); status != 0) {
    QtzAdt_liRem(node);
    return status;
  }
  source.release();
  page.release();
  ++enc->pageCount;
  outcome->accepted = true;
  if (enc->writeRawJbig2 != 0 && textInkShare < kPictureInkShare) {
    outcome->pictureDropped = true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Page %d is mostly picture or large dark shapes: a bilevel output keeps what was "
                  "found as text on it (%d %% of its ink); pictures and large dark shapes, large "
                  "type among them, are left out.",
                  enc->pageCount, static_cast<int>(textInkShare * 100.0f + 0.5f));
    qtz::reportText(state, QTZ_MSG_WARNING, text);
  }
  return QTZ_OK;
}

// The end of an encoding call that encoded its pages as asked.
int32_t encodedAsAsked(bool pictureDropped) {
  return pictureDropped ? int32_t{NORV_ENC_PICTURE_DROPPED} : int32_t{QTZ_OK};
}

// The JBIG2 bytes of the k-th page of the ended section as its writer page's mask layer.
int32_t attachPageData(QtzState *state, NorvEncState *enc, const NorvPageSource *source,
                       int32_t k) {
  uint8_t *data = nullptr;
  size_t length = 0, payloadLength = 0;
  if (const int32_t status = encodeSectionPages(enc->encoder, &data, &length, &payloadLength);
      status != 0)
    return status;
  qtz::OwnedBlock<uint8_t> bytes(state, data);
  if (payloadLength > length) return qtz::report(state, QTZ_ERR_ASSERT);
  qtz::OwnedBlock<NorvLayerRecord> record(
      state, static_cast<NorvLayerRecord *>(qtz::allocate(state, sizeof(NorvLayerRecord))));
  if (!record) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  *record.get() = NorvLayerRecord{.width = source->width,
                                  .height = source->height,
                                  .x = 0,
                                  .y = 0,
                                  .xdpi = source->xdpi,
                                  .ydpi = source->ydpi,
                                  .data = data,
                                  .length = length - payloadLength,
                                  .payloadLength = payloadLength,
                                  .layer = kLayerMask,
                                  .quality = 0};
  NorvWriterPage *page = nullptr;
  if (const int32_t status = getWriterPage(enc->writer, k, &page); status != 0) return status;
  if (const int32_t status = attachMaskLayer(page, record.get()); status != 0) return status;
  record.release();
  bytes.release();
  return QTZ_OK;
}

// Ends the open section (final, or a flush), hands its pages to the writer, writes it and opens
// the next section. Every pending page source is freed. A failure names the page it hit, or the
// section's pages when it hit the section.
int32_t writeOpenSection(QtzState *state, NorvEncState *enc, bool endOfSection) {
  NorvEncoder *encoder = enc->encoder;
  const int32_t last = enc->pageCount;
  const int32_t first = last - enc->pendingPages->count + 1;
  auto failed = [&](int32_t status) {
    return first > last ? status : pagesFailed(state, status, first, last, "encoded");
  };
  const bool refine = enc->greyTemplates != 0;
  const int32_t mode = endOfSection || refine ? NORV_CLOSE_FINAL : NORV_CLOSE_FLUSH;
  if (const int32_t status = closeSection(encoder, mode); status != 0) return failed(status);
  if (refine) {
    if (const int32_t status = refineClassTemplates(encoder); status != 0) return failed(status);
  }
  // After a roll-back the section holds exactly the pages waiting here.
  if (encoder->section == nullptr || encoder->section->pageCount != enc->pendingPages->count)
    return qtz::reportText(state, QTZ_ERR_ASSERT, "Section and pending pages differ");
  const uint8_t final = endOfSection ? 1 : 0;
  qtz::OwnedBlock<uint8_t> globals(state);
  size_t globalsLength = 0;
  if (const int32_t status = encodeSectionGlobals(encoder, final, globals.put(), &globalsLength);
      status != 0)
    return failed(status);
  if (const int32_t status = setSectionGlobals(enc->writer, globals.get(), globalsLength);
      status != 0)
    return failed(status);
  globals.release();
  int32_t k = 1;
  for (QtzAdtListNode *node = enc->pendingPages->head; node != nullptr; ++k) {
    auto *source = static_cast<NorvPageSource *>(node->data);
    if (const int32_t status = attachPageData(state, enc, source, k); status != 0)
      return pageFailed(state, status, first + k - 1, "encoded");
    qtz::release(state, source);
    QtzAdt_liRemAndNext(node, &node);
  }
  if (const int32_t status = writeSection(enc->writer, final); status != 0)
    return first > last ? status : pagesFailed(state, status, first, last, "written");
  return startEncoderSection(encoder);
}

// The section rule after a page was offered: with pages pending, the open section ends when the
// page count reaches a multiple of sectionPages, the budget is reached or no page follows
// (`lastInput`); else it is flushed at a multiple of flushPages; else it stays open.
int32_t applySectionRule(QtzState *state, NorvEncState *enc, bool sectionFull, bool lastInput) {
  if (enc->pendingPages->count == 0) return QTZ_OK;
  const int32_t n = enc->pageCount;
  const bool end = n % enc->sectionPages == 0 || sectionFull || lastInput;
  if (!end && n % enc->flushPages != 0) return QTZ_OK;
  return writeOpenSection(state, enc, end);
}

// 2 (reported) unless the record was started: encoder, writer and pending list present.
int32_t checkStarted(QtzState *state, const NorvEncState *enc) {
  if (enc == nullptr || enc->encoder == nullptr || enc->writer == nullptr ||
      enc->pendingPages == nullptr)
    return qtz::report(state, QTZ_ERR_PARAM);
  return QTZ_OK;
}

NorvPageSource *newSource(QtzState *state) {
  return static_cast<NorvPageSource *>(qtz::allocate(state, sizeof(NorvPageSource)));
}

int32_t openRecordWriter(QtzState *state, NorvEncState *enc) {
  if (enc->writer != nullptr) return QTZ_OK;
  if (enc->writeRawJbig2 == 0) return openTfxWriter(state, &enc->output, &enc->writer);
  if (enc->writePdf != 0) return openPdfWriter(state, &enc->output, &enc->writer);
  return openJbig2FileWriter(state, &enc->output, &enc->writer);
}

// Reports "I can't open error log file "<path>" for writing." as 10000.
int32_t logOpenFailed(QtzState *state, const char *logPath) {
  constexpr char kFormat[] = "I can't open error log file \"%s\" for writing.\n";
  const size_t size = std::strlen(logPath) + sizeof kFormat;
  qtz::OwnedBlock<char> text(state, static_cast<char *>(qtz::allocate(state, size)));
  if (!text) return qtz::report(state, 10000);
  std::snprintf(text.get(), size, kFormat, logPath);
  return qtz::reportText(state, 10000, text.get());
}

int32_t startRecord(QtzState *state, NorvEncState *enc) {
  if (const int32_t status = checkRecordOptions(enc); status != 0) return status;
  if (const int32_t status = openRecordWriter(state, enc); status != 0) return status;
  if (enc->pendingPages == nullptr && QtzAdt_liNew(&enc->pendingPages, state) != 0)
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  if (const int32_t status = buildRecordEncoder(state, enc); status != 0) return status;
  // The view control reads a TIFF-FX document: it holds every block of global data the
  // document's pages refer to, and a page's own dictionaries beside them, within its decoders'
  // kept limit.
  if (enc->writeRawJbig2 == 0) enc->encoder->keptLimit = kJbig2DefaultKeptLimit;
  return QTZ_OK;
}

}  // namespace

int32_t buildRecordEncoder(QtzState *state, NorvEncState *enc) {
  if (enc->encoder != nullptr) return QTZ_OK;
  if (const int32_t status = checkRecordOptions(enc); status != 0) return status;
  const NorvTokenGroup tokens = norvTokenGroupOf(*enc);
  const TokOptions lossy = norvLossyGroupOf(*enc);
  const NorvDocGroup doc = norvDocGroupOf(*enc);
  const NorvJpegGroup jpeg = norvJpegGroupOf(*enc);
  OwnedEncoder encoder;
  if (const int32_t status =
          buildEncoder(encoder.put(), &state->alloc, nullptr, &tokens, &lossy, &doc, &jpeg);
      status != 0)
    return status;
  if (const int32_t status = startEncoderSection(encoder.get()); status != 0) return status;
  enc->encoder = encoder.release();
  return QTZ_OK;
}

void setErrorStream(QtzState *state, NorvEncState *enc, void *stream) {
  if (state->errSink == nullptr) return;
  if (enc->errStreamSaved == 0) {
    enc->savedErrStream = state->errSink->stream;
    enc->errStreamSaved = 1;
  }
  state->errSink->stream = stream;
}

void restoreErrorStream(QtzState *state, NorvEncState *enc) {
  if (enc->errStreamSaved != 0 && state->errSink != nullptr)
    state->errSink->stream = enc->savedErrStream;
  enc->errStreamSaved = 0;
  enc->savedErrStream = nullptr;
  if (enc->logFile != nullptr) std::fclose(enc->logFile);
  enc->logFile = nullptr;
}

void releaseEncoding(QtzState *state, NorvEncState *enc) {
  if (enc->pendingPages != nullptr) {
    for (QtzAdtListNode *node = enc->pendingPages->head; node != nullptr; node = node->next)
      qtz::release(state, node->data);
    QtzAdt_liFree(enc->pendingPages);
    enc->pendingPages = nullptr;
  }
  if (enc->encoder != nullptr) {
    qtz::release(enc->encoder->state, enc->bandedGlobals);
    qtz::release(enc->encoder->state, enc->bandedPage);
    if (destroyEncoder(enc->encoder) != QTZ_OK)
      qtz::reportText(state, QTZ_MSG_WARNING, "Problem cleaning up; continuing anyway.");
  }
  enc->bandedGlobals = nullptr;
  enc->bandedPage = nullptr;
  enc->encoder = nullptr;
}

}  // namespace norvenc

extern "C" int32_t norv_encStart(QtzState *state, NorvEncState *enc, FILE *outFile,
                                 const char *logPath) {
  if (state == nullptr) return QTZ_ERR_NULL;
  if (enc == nullptr) return qtz::report(state, QTZ_ERR_PARAM);
  if (outFile == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  enc->output.file = outFile;
  enc->pageCount = 0;
  bool openedLog = false;
  if (enc->quiet != 0) {
    norvenc::setErrorStream(state, enc, nullptr);
  } else if (logPath != nullptr && std::strcmp(logPath, "stderr") == 0) {
    norvenc::setErrorStream(state, enc, stderr);
  } else if (logPath != nullptr) {
    FILE *log = std::fopen(logPath, "w");
    if (log == nullptr) return norvenc::logOpenFailed(state, logPath);
    if (enc->logFile != nullptr) std::fclose(enc->logFile);
    enc->logFile = log;
    norvenc::setErrorStream(state, enc, log);
    openedLog = true;
  }
  const int32_t status = norvenc::startRecord(state, enc);
  if (status != 0 && openedLog) norvenc::restoreErrorStream(state, enc);
  return status;
}

namespace norvenc {
namespace {

// 0 when the file's pages fit the output after the pages it already holds; else 2, reported with
// the count and the limit. Only a TIFF-FX document limits its pages.
int32_t checkPageCount(QtzState *state, const NorvEncState *enc, TIFF *file) {
  if (enc->writeRawJbig2 != 0) return QTZ_OK;
  int64_t pages = 0;
  if (const int32_t status = pxlCountTiffPages(state->ipwContext, file, &pages); status != 0)
    return status;
  if (enc->pageCount + pages <= kTfxMaxPages) return QTZ_OK;
  char text[160];
  if (enc->pageCount == 0)
    std::snprintf(text, sizeof text, "the document is %lld pages; at most %lld in a TIFF-FX file",
                  static_cast<long long>(pages), static_cast<long long>(kTfxMaxPages));
  else
    std::snprintf(text, sizeof text,
                  "the document is %lld pages after %d already encoded; at most %lld in a TIFF-FX "
                  "file",
                  static_cast<long long>(pages), enc->pageCount,
                  static_cast<long long>(kTfxMaxPages));
  return qtz::reportText(state, QTZ_ERR_PARAM, text);
}

// Every page of the TIFF file to the open section, by the section rule. The file stays open
// over the loop, so each page is reached from the one before. Thumbnails and masks beside the
// pages are passed over (readSourcePage); a file that holds nothing else has its images read as
// its pages. A document whose pages the output cannot hold is refused before its first page is
// read.
int32_t encodeDocument(QtzState *state, NorvEncState *enc, const char *tiffPath, int32_t last) {
  PxlContext *ctx = state->ipwContext;
  if (ctx == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  pxl::OwnedTiff file(ctx);
  if (const int32_t status = pxlOpenTiffForRead(ctx, tiffPath, file.put()); status != 0)
    return status;
  if (const int32_t status = checkPageCount(state, enc, file.get()); status != 0) return status;
  bool pictureDropped = false;
  int32_t besideSkipped = 0;
  bool skipBeside = true, anyPage = false;
  for (int32_t directory = 0;;) {
    qtz::OwnedBlock<NorvPageSource> source(state, newSource(state));
    if (!source) return qtz::report(state, QTZ_ERR_NO_MEMORY);
    TcImage *image = nullptr;
    if (const int32_t status = readSourcePage(state, file.get(), source.get(), &directory,
                                              skipBeside ? &besideSkipped : nullptr, &image,
                                              enc->quarterTurns, enc->defaultDpi);
        status != 0)
      return pageFailed(state, status, enc->pageCount + 1, "read");
    if (image == nullptr && !anyPage && besideSkipped > 0 && skipBeside) {
      // Only thumbnails or masks: they are what the file shows.
      skipBeside = false;
      directory = 0;
      continue;
    }
    anyPage = anyPage || image != nullptr;
    const bool exhausted = image == nullptr;
    PageOutcome outcome;
    if (exhausted) {
      source.reset();
    } else {
      // The page's core image goes on alone; the record is freed here.
      Pixr *core = image->image;
      image->image = nullptr;
      tc_freeImage(state, image);
      if (const int32_t status = offerPage(state, enc, core, source.release(), &outcome);
          status != 0)
        return pageFailed(state, status, enc->pageCount + 1, "encoded");
      // A refused page is read again into the next section.
      if (outcome.accepted) ++directory;
      pictureDropped = pictureDropped || outcome.pictureDropped;
    }
    if (const int32_t status =
            applySectionRule(state, enc, outcome.sectionFull, last == 1 && exhausted);
        status != 0)
      return status;
    if (exhausted) return encodedAsAsked(pictureDropped);
  }
}

// The caller's image to the open section, by the section rule.
int32_t encodeImage(QtzState *state, NorvEncState *enc, const QtzImage *image, int32_t last) {
  PageOutcome outcome;
  // A page refused by the open section ends it and goes into the next one; a fresh section
  // always takes it (or fails).
  while (!outcome.accepted) {
    pxl::OwnedImage core(state->ipwContext);
    if (const int32_t status = tc_convertToPixr(state, image, core.put()); status != 0)
      return status;
    NorvPageSource *source = newSource(state);
    if (source == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
    describeSource(state, core.get(), enc->defaultDpi, source);
    if (const int32_t status = offerPage(state, enc, core.release(), source, &outcome); status != 0)
      return pageFailed(state, status, enc->pageCount + 1, "encoded");
    if (!outcome.accepted) {
      if (const int32_t status = writeOpenSection(state, enc, true); status != 0) return status;
    }
  }
  if (const int32_t status = applySectionRule(state, enc, outcome.sectionFull, last == 1);
      status != 0)
    return status;
  return encodedAsAsked(outcome.pictureDropped);
}

// An encoding call: the record and its input checked, then encode(); a failure leaves the
// output abandoned (see the head of the file).
template <typename Input, typename Encode>
int32_t encodingCall(QtzState *state, NorvEncState *enc, const Input *input, Encode encode) {
  if (state == nullptr) return QTZ_ERR_NULL;
  if (const int32_t status = checkStarted(state, enc); status != 0) return status;
  if (input == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  const int32_t status = encode();
  if (status != 0 && status != NORV_ENC_PICTURE_DROPPED) abandonOutput(enc->writer, status);
  return status;
}

}  // namespace
}  // namespace norvenc

extern "C" int32_t norv_encDocument(QtzState *state, NorvEncState *enc, const char *tiffPath,
                                    int32_t last) {
  return norvenc::encodingCall(state, enc, tiffPath,
                               [&] { return norvenc::encodeDocument(state, enc, tiffPath, last); });
}

extern "C" int32_t norv_encPage(QtzState *state, NorvEncState *enc, const QtzImage *image,
                                int32_t last) {
  return norvenc::encodingCall(state, enc, image,
                               [&] { return norvenc::encodeImage(state, enc, image, last); });
}
