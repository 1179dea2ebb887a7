// The encoder state record: made with every default by norv_initEncState, freed with what hangs
// on it by norv_cleanEncState (pending page sources, then the output writer, which finishes and
// closes the output file, then the record).
//
// Clean-up also destroys the encoder, closes a log file the encoding start opened and gives the
// library state its error stream back.
//
// Failures: 118 for a null state or out-pointer, 1 when the record cannot be allocated, 2 for a
// null address at clean-up; the writer's close status is passed on once everything is freed.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "enc_assembly.h"
#include "enc_driver.h"
#include "norv_enc.h"
#include "output_writer.h"
#include "qtz_internal.h"
#include "tok_lossy_internal.h"

namespace {

size_t readHook(void *buffer, size_t size, size_t count, FILE *file) {
  return std::fread(buffer, size, count, file);
}
size_t writeHook(const void *buffer, size_t size, size_t count, FILE *file) {
  return std::fwrite(buffer, size, count, file);
}

void setDefaults(NorvEncState *enc, QtzState *state) {
  *enc = NorvEncState{};
  enc->encoder = nullptr;
  enc->componentSizeLimit = 1;
  enc->tokenOption1 = 10;
  enc->deskewPrecision = 3;
  enc->orientation = 0;
  enc->quarterTurns = 0;
  enc->jbig2Halftones = 0;
  enc->resolutionOverride = -1;
  enc->outputMode = 2;
  enc->tenthLimit = 1;
  enc->dictionaryMemoryLimit = -1;
  const TokOptions &lossy = kTokDefaultOptions;
  enc->matchFraction = lossy.matchFraction;
  enc->maxClusterErrors = lossy.maxClusterErrors;
  enc->widthRadius = lossy.widthRadius;
  enc->heightRadius = lossy.heightRadius;
  enc->freezeCount = lossy.freezeCount;
  enc->accumulateLimit = lossy.accumulateLimit;
  enc->countTemplateMinimum = lossy.countTemplateMinimum;
  enc->countImageMinimum = lossy.countImageMinimum;
  enc->shiftTrials = lossy.shiftTrials;
  enc->errorOffset = lossy.errorOffset;
  enc->errorKnee = lossy.errorKnee;
  enc->smallTokenSize = lossy.smallTokenSize;
  enc->errorSlope = lossy.errorSlope;
  enc->dilationRadius = lossy.dilationRadius;
  enc->tokFlags = lossy.flags;
  enc->lossyState = state;
  const NorvDocGroup &doc = kNorvDocDefaults;
  enc->docState = state;
  enc->docComponentSizeLimit = doc.componentSizeLimit;
  enc->docWords[0] = doc.words[0];
  enc->docWords[1] = doc.words[1];
  enc->docOption = doc.option;
  enc->docOption2 = doc.option2;
  std::copy(std::begin(doc.flags), std::end(doc.flags), enc->docFlags);
  enc->jpegScale = 1.0f;
  enc->jpegQualityCopy = 90;
  enc->jpegQuality = 90;
  enc->backgroundDpi = 100;
  enc->output.file = nullptr;
  enc->output.seek = std::fseek;
  enc->output.tell = std::ftell;
  enc->output.read = readHook;
  enc->output.write = writeHook;
  enc->output.eof = std::feof;
  enc->flushPages = 50;
  enc->defaultDpi = 300;
  enc->sectionPages = 100;
}

}  // namespace

extern "C" int32_t norv_initEncState(QtzState *state, NorvEncState **enc) {
  if (state == nullptr) return QTZ_ERR_NULL;
  if (enc == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  auto *record = static_cast<NorvEncState *>(qtz::allocate(state, sizeof(NorvEncState)));
  if (record == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  setDefaults(record, state);
  *enc = record;
  return QTZ_OK;
}

extern "C" int32_t norv_cleanEncState(QtzState *state, NorvEncState **enc) {
  if (enc == nullptr) return qtz::report(state, QTZ_ERR_PARAM);
  NorvEncState *record = *enc;
  if (record == nullptr) return QTZ_OK;
  // Pending page sources, the encoder, then the writer, which finishes and closes the output.
  norvenc::releaseEncoding(state, record);
  int32_t status = QTZ_OK;
  if (record->writer != nullptr) status = norvenc::closeWriter(record->writer);
  record->writer = nullptr;
  norvenc::restoreErrorStream(state, record);
  qtz::release(state, record);
  *enc = nullptr;
  return status;
}
