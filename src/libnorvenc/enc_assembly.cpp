// The encoder assembly's life and sections: the option groups read out of the encoder state,
// the encoder built over its own library state (JBIG2 back-end table, lossy and
// compressed-document option copies, token document, compressed document, JBIG2 output) and
// destroyed, sections opened and ended, the dictionary budget tested before each page, and
// pages added whole, band by band or as the text components of a colour page.
//
// Sections: every end leaves the restart flag set, since both documents keep their classifiers
// (or the knowledge that they must start anew) in the ended section records: the next start
// hands those records back. A flush with no memory limit ends the section non-final, so the
// classes coded so far carry into the next section; any other end is final.
//
// Failures: 10003 for a record that does not point to itself; 118 for a budget test without
// section records; 1 out of memory (reported); the layers' statuses pass up unchanged.
#include <cstdio>

#include "enc_assembly.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tcly_grey_internal.h"

using jbig2::jbig2FillOutOps;

namespace norvenc {
namespace {

constexpr uint32_t kLossyFlags = TOK_FLAG_MEMBER_RECORDS | TOK_FLAG_REALIGN;  // 0x18
constexpr float kDefaultJpegScale = 1.0f;
constexpr int32_t kDefaultJpegQuality = 75;
constexpr char kCleanUpWarning[] = "Problem cleaning up; continuing anyway.";

bool valid(const NorvEncoder *encoder) {
  return encoder != nullptr && encoder->self == encoder;
}

// The lossy option copy: the group's classifier settings (or the defaults), the rest the
// encoder's.
TokOptions lossyCopy(const TokOptions *group, QtzState *state) {
  TokOptions o = group != nullptr ? *group : kTokDefaultOptions;
  o.dilationCode = 0;
  o.flags = kLossyFlags;
  o.state = state;
  o.endSectionHook = nullptr;
  o.hookUserData = nullptr;
  return o;
}

NorvDocGroup docCopy(const NorvDocGroup *group, QtzState *state, uint8_t verbose) {
  NorvDocGroup d = kNorvDocDefaults;
  if (group != nullptr) {
    d = *group;
  } else {
    d.verbose = verbose;
  }
  d.classifier.state = state;
  return d;
}

// Closes the three layers that exist (the compressed document with the section record its
// last end handed out, then the token document likewise, then the JBIG2 output); whether every
// one closed cleanly.
bool closeLayers(NorvEncoder *encoder) {
  bool clean = true;
  dropSectionOutput(encoder);
  if (encoder->tdc != nullptr) clean &= tdcFreeDoc(&encoder->tdc, encoder->tdcSection) == QTZ_OK;
  encoder->tdcSection = nullptr;
  if (encoder->doc != nullptr) clean &= tcly_doc_end(encoder->doc, encoder->section) == QTZ_OK;
  encoder->doc = nullptr;
  encoder->section = nullptr;
  if (encoder->out != nullptr) clean &= tcly_out_end(encoder->out) == QTZ_OK;
  encoder->out = nullptr;
  return clean;
}

// Frees the option copies, the table and the record, then the encoder's state.
void freeEncoder(NorvEncoder *encoder) {
  QtzState *state = encoder->state;
  qtz::release(state, encoder->docOptions);
  qtz::release(state, encoder->lossy);
  qtz::release(state, encoder->ops);
  encoder->self = nullptr;
  qtz::release(state, encoder);
  Qtz_cleanupQtzState(&state);
}

// An encoder not handed out: its layers closed, then the record freed with its state.
void abandonEncoder(NorvEncoder *encoder) {
  closeLayers(encoder);
  freeEncoder(encoder);
}
using UnfinishedEncoder = qtz::Owner<NorvEncoder, abandonEncoder>;

using qtz::OwnedState;

}  // namespace

NorvTokenGroup norvTokenGroupOf(const NorvEncState &e) {
  return NorvTokenGroup{.componentSizeLimit = e.componentSizeLimit,
                        .tokenOption1 = e.tokenOption1,
                        .deskewPrecision = e.deskewPrecision,
                        .orientation = e.orientation,
                        .quarterTurns = e.quarterTurns,
                        .jbig2Halftones = e.jbig2Halftones,
                        .resolutionOverride = e.resolutionOverride,
                        .spare = {e.spare[0], e.spare[1]},
                        .deskewTokens = e.deskewTokens,
                        .pageDictFlagOff = e.pageDictFlagOff,
                        .outputMode = e.outputMode,
                        .tenthLimit = e.tenthLimit,
                        .dictionaryMemoryLimit = e.dictionaryMemoryLimit,
                        .verbose = e.verbose,
                        .writePdf = e.writePdf};
}

TokOptions norvLossyGroupOf(const NorvEncState &e) {
  return TokOptions{.matchFraction = e.matchFraction,
                    .maxClusterErrors = e.maxClusterErrors,
                    .widthRadius = e.widthRadius,
                    .heightRadius = e.heightRadius,
                    .freezeCount = e.freezeCount,
                    .accumulateLimit = e.accumulateLimit,
                    .countTemplateMinimum = e.countTemplateMinimum,
                    .countImageMinimum = e.countImageMinimum,
                    .shiftTrials = e.shiftTrials,
                    .errorOffset = e.errorOffset,
                    .errorKnee = e.errorKnee,
                    .smallTokenSize = e.smallTokenSize,
                    .errorSlope = e.errorSlope,
                    .dilationRadius = e.dilationRadius,
                    .dilationCode = 0,
                    .flags = e.tokFlags,
                    .state = e.lossyState,
                    .endSectionHook = nullptr,
                    .hookUserData = e.hookUserData};
}

NorvDocGroup norvDocGroupOf(const NorvEncState &e) {
  return NorvDocGroup{
      .classifier = {.flags = static_cast<uint32_t>(e.docFirstWord), .state = e.docState},
      .componentSizeLimit = e.docComponentSizeLimit,
      .words = {e.docWords[0], e.docWords[1]},
      .option = e.docOption,
      .option2 = e.docOption2,
      .flags = {e.docFlags[0], e.docFlags[1], e.docFlags[2], e.docFlags[3]},
      .jbig2Halftones = e.docJbig2Halftones,
      .verbose = e.docVerbose,
      .trailingWords = {e.docTrailingWords[0], e.docTrailingWords[1]},
      .quiet = e.quiet};
}

NorvJpegGroup norvJpegGroupOf(const NorvEncState &e) {
  return NorvJpegGroup{.scale = e.jpegScale,
                       .qualityCopy = e.jpegQualityCopy,
                       .quality = e.jpegQuality,
                       .backgroundDpi = e.backgroundDpi,
                       .noSymbolMatching = e.noSymbolMatching};
}

int32_t buildEncoder(NorvEncoder **encoder, const QtzAllocTable *allocTable,
                     const QtzPoolCallbacks *poolCallbacks, const NorvTokenGroup *tokenGroup,
                     const TokOptions *lossyGroup, const NorvDocGroup *docGroup,
                     const NorvJpegGroup *jpegGroup) {
  if (encoder == nullptr || tokenGroup == nullptr) return QTZ_ERR_NULL;
  OwnedState heldState;
  int32_t status = Qtz_initQtzState(heldState.put(), allocTable, poolCallbacks, stderr,
                                    Qtz_fileErrPrinter, 1, 1);
  if (status != QTZ_OK) return status;
  QtzState *state = heldState.get();
  UnfinishedEncoder owned(
      static_cast<NorvEncoder *>(qtz::allocateZeroed(state, 1, sizeof(NorvEncoder))));
  if (!owned) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  heldState.release();  // the encoder's record frees its state from here on
  NorvEncoder *made = owned.get();
  made->self = made;
  made->state = state;
  made->verbose = tokenGroup->verbose;
  made->keptLimit = -1;
  made->ops = static_cast<TclyOutOps *>(qtz::allocateZeroed(state, 1, sizeof(TclyOutOps)));
  made->lossy = static_cast<TokOptions *>(qtz::allocate(state, sizeof(TokOptions)));
  made->docOptions = static_cast<NorvDocGroup *>(qtz::allocate(state, sizeof(NorvDocGroup)));
  if (made->ops == nullptr || made->lossy == nullptr || made->docOptions == nullptr)
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  jbig2FillOutOps(made->ops);
  *made->lossy = lossyCopy(lossyGroup, state);
  *made->docOptions = docCopy(docGroup, state, tokenGroup->verbose);
  made->jpeg = jpegGroup != nullptr ? QtzTdcJpegParams{jpegGroup->scale, jpegGroup->qualityCopy}
                                    : QtzTdcJpegParams{kDefaultJpegScale, kDefaultJpegQuality};

  const NorvTokenGroup &t = *tokenGroup;
  const NorvDocGroup &d = *made->docOptions;
  status = tcly_doc_init(state, &made->doc, 1, t.jbig2Halftones, t.componentSizeLimit,
                         t.resolutionOverride, t.tenthLimit, made->lossy, t.deskewTokens,
                         t.deskewPrecision, t.orientation, t.dictionaryMemoryLimit, t.verbose);
  if (status == QTZ_OK)
    status = QtzTdc_initDoc(state, &made->tdc, d.flags[0], d.flags[1], d.jbig2Halftones,
                            d.componentSizeLimit, static_cast<uint16_t>(d.option), 0, &made->jpeg,
                            &made->docOptions->classifier, d.trailingWords[0], d.verbose);
  if (status == QTZ_OK)
    status = tcly_out_init(state, &made->out, 1, t.writePdf, &made->jpeg, t.tokenOption1,
                           t.spare[0], t.pageDictFlagOff, t.outputMode, t.verbose, made->ops);
  if (status != QTZ_OK) return status;
  *encoder = owned.release();
  return QTZ_OK;
}

int32_t destroyEncoder(NorvEncoder *encoder) {
  if (encoder == nullptr) return QTZ_OK;
  if (!valid(encoder)) return QTZ_ERR_ASSERT;
  // The warning goes out while the state that carries the sink still exists.
  if (!closeLayers(encoder)) qtz::reportText(encoder->state, QTZ_MSG_WARNING, kCleanUpWarning);
  freeEncoder(encoder);
  return QTZ_OK;
}

int32_t startEncoderSection(NorvEncoder *encoder) {
  if (!valid(encoder)) return QTZ_ERR_ASSERT;
  if (encoder->sectionOpen != 0) return QTZ_OK;
  // What the ended section's output kept goes before its records are reused.
  dropSectionOutput(encoder);
  TclySection *previous = nullptr;
  QtzTdcSection *previousTdc = nullptr;
  if (encoder->restart != 0) {
    previous = encoder->section;
    previousTdc = encoder->tdcSection;
    // An output the compressed document will not resume (its classifier ended with the
    // section) is freed here: a reused section must come back without one.
    if (previousTdc != nullptr && encoder->tdc->classifier == nullptr &&
        previousTdc->output != nullptr) {
      for (QtzAdtListNode *n = previousTdc->output->head; n != nullptr; n = n->next) {
        auto *cls = static_cast<QtzLlClass *>(n->data);
        if (cls->members != nullptr) QtzAdt_liFree(cls->members);
        cls->members = nullptr;
      }
      QtzLlTokFreeOutput(previousTdc->output, encoder->state);
      previousTdc->output = nullptr;
    }
  }
  int32_t status =
      tcly_doc_startSection(encoder->doc, previous, encoder->pageCount, encoder->verbose);
  if (status == QTZ_OK) status = QtzTdc_startSection(encoder->tdc, previousTdc, encoder->verbose);
  if (status != QTZ_OK) return status;
  encoder->section = encoder->doc->section;
  encoder->tdcSection = encoder->tdc->section;
  encoder->sectionOpen = 1;
  encoder->restart = 0;
  return QTZ_OK;
}

int32_t checkSectionBudget(NorvEncoder *encoder, uint8_t *refuse) {
  if (!valid(encoder)) return QTZ_ERR_ASSERT;
  const TclyDoc *doc = encoder->doc;
  if (refuse == nullptr || doc == nullptr || doc->section == nullptr || encoder->tdc == nullptr ||
      encoder->tdc->section == nullptr)
    return QTZ_ERR_NULL;
  encoder->overflow = 0;
  *refuse = 0;
  const int32_t limit = doc->memoryLimit;
  if (limit <= 0) return QTZ_OK;
  const int64_t estimate =
      int64_t{doc->section->runningEstimate} + int64_t{doc->section->compressedEstimate};
  if (estimate >= limit) {
    encoder->overflow = 1;
    *refuse = 1;
  } else if (0.9 * static_cast<double>(limit) <= static_cast<double>(estimate)) {
    *refuse = 1;
  }
  return QTZ_OK;
}

namespace {

// A page has been added to the open section: it counts, and the token document's flag says
// whether it brought the budget to its limit.
PageTake pageTaken(NorvEncoder *encoder) {
  ++encoder->pageCount;
  encoder->overflow = encoder->doc->section->overflow;
  return encoder->overflow != 0 ? PageTake::kTakenToRollBack : PageTake::kTaken;
}

// Classes taken out of the classifier for their grey samples that could not be put back: the
// page fails, so they go with their samples (and member records where the classifier keeps
// them).
void freeTakenClasses(NorvEncoder *encoder, QtzAdtList *classes) {
  TclyDoc *doc = encoder->doc;
  tcly::dropGreySamples(encoder->state, classes);
  tokFreeOutput(doc->tokenizer, classes, (doc->lossy.flags & TOK_FLAG_MEMBER_RECORDS) != 0);
}
using OwnedTakenClasses = qtz::Owner<QtzAdtList, freeTakenClasses, NorvEncoder>;

// The frame every page goes through: validity, an open section, the budget (a refused page
// gives 0 and kRefused), then the page itself, then the token document's flag.
template <typename AddFn>
int32_t addPage(NorvEncoder *encoder, PageTake *take, AddFn add) {
  if (!valid(encoder)) return QTZ_ERR_ASSERT;
  if (take == nullptr) return qtz::report(encoder->state, QTZ_ERR_NULL);
  uint8_t refuse = 0;
  int32_t status = checkSectionBudget(encoder, &refuse);
  if (status != QTZ_OK) return qtz::report(encoder->state, status);
  if (refuse != 0) {
    *take = PageTake::kRefused;
    return QTZ_OK;
  }
  status = add();
  if (status != QTZ_OK) return status;
  *take = pageTaken(encoder);
  return QTZ_OK;
}

}  // namespace

int32_t addBilevelPage(NorvEncoder *encoder, const NorvPageSource *page, PageTake *take) {
  if (valid(encoder) && page == nullptr) return qtz::report(encoder->state, QTZ_ERR_NULL);
  return addPage(encoder, take, [&] {
    return tcly_doc_addMonoPage(page->pixels, encoder->doc, encoder->tdc, page->width, page->height,
                                page->bytesPerRow, page->xdpi, page->ydpi, encoder->pageCount, 0);
  });
}

int32_t addColorTokensPage(NorvEncoder *encoder, QtzSCTextComponent *components,
                           int32_t componentCount, const NorvPageSource *page,
                           const QtzImage *greyImage, PageTake *take) {
  if (valid(encoder) && page == nullptr) return qtz::report(encoder->state, QTZ_ERR_NULL);
  return addPage(encoder, take, [&] {
    TclyDoc *doc = encoder->doc;
    const int32_t pageNumber = encoder->pageCount;
    int32_t status = tcly_doc_addColorTokens(components, componentCount, doc, encoder->tdc,
                                             page->width, page->height, page->bytesPerRow,
                                             page->xdpi, page->ydpi, pageNumber, 0);
    if (status != QTZ_OK || greyImage == nullptr) return status;
    // The classes come out for the grey patches of this page's members and go back in; they
    // go back also when the gathering fails. Those not put back stay with their owner.
    OwnedTakenClasses classes(encoder);
    status = tokEndSectionPartial(doc->tokenizer, classes.put());
    if (status != QTZ_OK) return qtz::report(encoder->state, status);
    const int32_t gathered = tcly::gatherGreySamples(encoder->state, greyImage, classes.get(),
                                                     doc->page.tokens, pageNumber);
    status = tokReinsertClasses(doc->tokenizer, classes.get());
    if (status != QTZ_OK) return qtz::report(encoder->state, status);
    classes.release();  // put back whole, the list freed
    return gathered;
  });
}

int32_t addColorTokensPagePlain(NorvEncoder *encoder, QtzSCTextComponent *components,
                                int32_t componentCount, const NorvPageSource *page,
                                PageTake *take) {
  return addColorTokensPage(encoder, components, componentCount, page, nullptr, take);
}

int32_t addMonoBand(NorvEncoder *encoder, const uint8_t *framedRows, int32_t width,
                    int32_t rowCount, int32_t bytesPerRow, int32_t pageHeight, int32_t xdpi,
                    int32_t ydpi, uint8_t newPage, uint8_t lastBand, PageTake *take) {
  if (!valid(encoder)) return QTZ_ERR_ASSERT;
  if (take == nullptr) return qtz::report(encoder->state, QTZ_ERR_NULL);
  if (newPage != 0) {
    uint8_t refuse = 0;
    int32_t status = checkSectionBudget(encoder, &refuse);
    if (status != QTZ_OK) return qtz::report(encoder->state, status);
    encoder->bandRefused = refuse;
    if (refuse == 0) {
      status = tcly_startPage(encoder->doc, encoder->tdc, encoder->pageCount, width, pageHeight,
                              xdpi, ydpi);
      if (status != QTZ_OK) return status;
    }
  }
  // The bands of a refused page are passed over up to its last.
  if (encoder->bandRefused != 0) {
    *take = PageTake::kRefused;
    return QTZ_OK;
  }
  int32_t status =
      tcly_encBufferInPage(encoder->doc, framedRows, width, rowCount, bytesPerRow, 32, lastBand, 0);
  if (status != QTZ_OK) return status;
  if (lastBand != 0) {
    status = tcly_endPage(encoder->doc, encoder->tdc);
    if (status != QTZ_OK) return status;
  }
  *take = lastBand != 0 ? pageTaken(encoder) : PageTake::kTaken;
  return QTZ_OK;
}

int32_t closeSection(NorvEncoder *encoder, int32_t mode) {
  if (!valid(encoder)) return QTZ_ERR_ASSERT;
  if (encoder->sectionOpen == 0) return qtz::report(encoder->state, QTZ_ERR_NULL);
  TclyOutput *out = encoder->out;
  const int32_t limit = encoder->doc->memoryLimit;
  uint8_t final = 1;
  if (mode == NORV_CLOSE_FINAL) {
    out->final = 1;
  } else if (limit < 0) {
    final = 0;
    out->final = 0;
  } else if (limit > 0) {
    out->final = 1;
  }
  TclySection *section = nullptr;
  QtzTdcSection *tdcSection = nullptr;
  int32_t status = QTZ_OK;
  if (encoder->overflow != 0) {
    status = tcly_doc_endSectionRollBack(encoder->doc, &section, encoder->verbose);
    if (status == QTZ_OK)
      status = QtzTdc_endSectionRollBack(encoder->tdc, &tdcSection, encoder->verbose);
    if (status != QTZ_OK) return status;
    encoder->overflow = 0;
    --encoder->pageCount;
    final = 1;
  } else {
    status = tcly_doc_endSection(encoder->doc, &section, final, encoder->verbose);
    if (status == QTZ_OK)
      status = QtzTdc_endSection(encoder->tdc, &tdcSection, final, encoder->verbose);
    if (status != QTZ_OK) return status;
  }
  encoder->section = section;
  encoder->tdcSection = tdcSection;
  encoder->sectionFinal = final;
  encoder->sectionOpen = 0;
  encoder->restart = 1;
  encoder->pageIndex = 0;
  return QTZ_OK;
}

int32_t refineClassTemplates(NorvEncoder *encoder) {
  if (!valid(encoder)) return QTZ_ERR_ASSERT;
  if (encoder->section == nullptr || encoder->sectionOpen != 0)
    return qtz::report(encoder->state, QTZ_ERR_NULL);
  return tcly::refineClassTemplates(encoder->state, encoder->section->classes);
}

}  // namespace norvenc
