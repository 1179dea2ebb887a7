// The three option setters of the encoder state. Every argument is a pointer; a null pointer
// keeps its option. Each setter first checks every value it is given and refuses the whole call
// with 2 when one of them cannot work, reported once through the record's library state with a
// message that names the option, its value and the values it takes: page counts between flushes
// or per section below 1 (a remainder by zero later), a resolution override other than -1 or a
// positive value, an output mode other than 1 (standard tables), 2 (MMR and custom Huffman
// tables) or 3 (arithmetic coding), a JPEG quality outside 0 to 100, a background resolution
// below 1, a JPEG scale that is not a finite positive number, a match fraction that is not a
// number from 0 to 1, an error slope that is not finite, shift trials outside the classifier's
// table (0 to 24), a negative error count, radius, class count or token size, and an
// accumulation limit below 1 (a class always holds its first member). Only then are the values
// stored, in the order the options depend on one another (the memory code's adjustment sees the
// new halftone flag and output mode). checkRecordOptions runs the same checks over the record's
// fields, which a caller may also write itself, when an encoding starts.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "enc_driver.h"
#include "norv_enc.h"
#include "qtz_internal.h"

namespace {

constexpr int32_t kNoSymbolMatchingSize = 0xFFFFFF;
constexpr int32_t kMaxShiftTrials = 24;

// Letters of the orientation text: down, up, left, right.
int32_t orientationOf(char letter, int32_t current) {
  switch (letter) {
    case 'D':
    case 'd':
      return 0;
    case 'U':
    case 'u':
      return 1;
    case 'L':
    case 'l':
      return 2;
    case 'R':
    case 'r':
      return 3;
    default:
      return current;
  }
}

// The dictionary memory limit in bytes for a code, lowered by what the JBIG2 output keeps
// besides the dictionaries.
int32_t memoryLimitFor(int32_t code, const NorvEncState *enc) {
  int32_t limit = enc->dictionaryMemoryLimit;
  if (code == 1)
    limit = 1024000;
  else if (code == 2)
    limit = 2048000;
  else if (code != -1)
    limit = 32768000;
  if (limit > 0) {
    limit -= enc->outputMode == 2 ? 8192 : 9216;
    if (enc->jbig2Halftones != 0) limit -= 1024;
  }
  return limit;
}

template <typename T>
void setIfGiven(T &field, const T *value) {
  if (value != nullptr) field = *value;
}

// Refuses the call: 2, reported with the option's name, its value and the values it takes.
int32_t refuse(const NorvEncState *enc, const char *name, const char *value, const char *takes) {
  char text[160];
  std::snprintf(text, sizeof text, "Encoder option %s = %s refused: it takes %s.", name, value,
                takes);
  return qtz::reportText(enc->docState, QTZ_ERR_PARAM, text);
}

// An integer option given with its range (high INT32_MAX: no upper bound).
struct IntRange {
  const char *name;
  const int32_t *value;
  int32_t low, high;
};

// The first given value outside its range refused; 0 when every one is inside.
int32_t checkRanges(const NorvEncState *enc, std::initializer_list<IntRange> ranges) {
  for (const IntRange &r : ranges) {
    if (r.value == nullptr || (*r.value >= r.low && *r.value <= r.high)) continue;
    char value[16], takes[48];
    std::snprintf(value, sizeof value, "%" PRId32, *r.value);
    if (r.high == INT32_MAX)
      std::snprintf(takes, sizeof takes, "%" PRId32 " or more", r.low);
    else
      std::snprintf(takes, sizeof takes, "%" PRId32 " to %" PRId32, r.low, r.high);
    return refuse(enc, r.name, value, takes);
  }
  return QTZ_OK;
}

// A real option: refused unless it is a finite number from low to high.
int32_t checkReal(const NorvEncState *enc, const char *name, const float *value, float low,
                  float high, const char *takes) {
  if (value == nullptr || (std::isfinite(*value) && *value >= low && *value <= high)) return QTZ_OK;
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(*value));
  return refuse(enc, name, text, takes);
}

// The values to check, each null when not given.
struct OptionValues {
  const int32_t *resolutionOverride, *outputMode, *flushPages, *sectionPages;
  const int32_t *jpegQuality, *backgroundDpi;
  const float *jpegScale, *matchFraction, *errorSlope;
  const int32_t *maxClusterErrors, *widthRadius, *heightRadius, *freezeCount, *accumulateLimit;
  const int32_t *countTemplateMinimum, *countImageMinimum, *shiftTrials, *dilationRadius;
  const int32_t *smallTokenSize, *componentSizeLimit;
  // Held by the record only (the setters clamp or turn them into range).
  const int32_t *deskewPrecision, *orientation, *quarterTurns;
};

// The first value that cannot work, refused; 0 when there is none.
int32_t checkValues(const NorvEncState *enc, const OptionValues &v) {
  if (v.resolutionOverride != nullptr && *v.resolutionOverride != -1 && *v.resolutionOverride < 1) {
    char value[16];
    std::snprintf(value, sizeof value, "%" PRId32, *v.resolutionOverride);
    return refuse(enc, "resolutionOverride", value, "-1 (none) or 1 or more");
  }
  if (const int32_t status =
          checkRanges(enc, {{"outputMode", v.outputMode, 1, 3},
                            {"flushPages", v.flushPages, 1, INT32_MAX},
                            {"sectionPages", v.sectionPages, 1, INT32_MAX},
                            {"deskewPrecision", v.deskewPrecision, 0, 5},
                            {"orientation", v.orientation, 0, 3},
                            {"quarterTurns", v.quarterTurns, 0, 3},
                            {"jpegQuality", v.jpegQuality, 0, 100},
                            {"backgroundDpi", v.backgroundDpi, 1, INT32_MAX},
                            {"maxClusterErrors", v.maxClusterErrors, 0, INT32_MAX},
                            {"widthRadius", v.widthRadius, 0, INT32_MAX},
                            {"heightRadius", v.heightRadius, 0, INT32_MAX},
                            {"freezeCount", v.freezeCount, 0, INT32_MAX},
                            {"accumulateLimit", v.accumulateLimit, 1, INT32_MAX},
                            {"countTemplateMinimum", v.countTemplateMinimum, 0, INT32_MAX},
                            {"countImageMinimum", v.countImageMinimum, 0, INT32_MAX},
                            {"shiftTrials", v.shiftTrials, 0, kMaxShiftTrials},
                            {"dilationRadius", v.dilationRadius, 0, INT32_MAX},
                            {"smallTokenSize", v.smallTokenSize, 0, INT32_MAX},
                            {"componentSizeLimit", v.componentSizeLimit, 0, INT32_MAX}});
      status != QTZ_OK)
    return status;
  if (const int32_t status =
          checkReal(enc, "jpegScale", v.jpegScale, FLT_MIN, FLT_MAX, "a finite number above 0");
      status != QTZ_OK)
    return status;
  if (const int32_t status =
          checkReal(enc, "matchFraction", v.matchFraction, 0.0f, 1.0f, "a number from 0 to 1");
      status != QTZ_OK)
    return status;
  return checkReal(enc, "errorSlope", v.errorSlope, -FLT_MAX, FLT_MAX, "a finite number");
}

}  // namespace

namespace norvenc {

int32_t checkRecordOptions(const NorvEncState *enc) {
  const NorvEncState &e = *enc;
  return checkValues(
      enc, OptionValues{&e.resolutionOverride, &e.outputMode,         &e.flushPages,
                        &e.sectionPages,       &e.jpegQuality,        &e.backgroundDpi,
                        &e.jpegScale,          &e.matchFraction,      &e.errorSlope,
                        &e.maxClusterErrors,   &e.widthRadius,        &e.heightRadius,
                        &e.freezeCount,        &e.accumulateLimit,    &e.countTemplateMinimum,
                        &e.countImageMinimum,  &e.shiftTrials,        &e.dilationRadius,
                        &e.smallTokenSize,     &e.componentSizeLimit, &e.deskewPrecision,
                        &e.orientation,        &e.quarterTurns});
}

}  // namespace norvenc

extern "C" int32_t norv_setGeneralEncOptions(
    NorvEncState *enc, const uint8_t *g1, const uint8_t *g2, const int32_t *g3, const int32_t *g4,
    const char *const *g5, const int32_t *g6, const int32_t *g7, const uint8_t *g8,
    const uint8_t *g9, const uint8_t *g10, const int32_t *g11, const uint8_t *g12,
    const uint8_t *g13, const int32_t *g14, const int32_t *g15, const uint8_t *g16,
    const uint8_t *g17, const uint8_t *g18) {
  if (enc == nullptr) return QTZ_ERR_PARAM;
  OptionValues given{};
  given.resolutionOverride = g4, given.outputMode = g7;
  given.flushPages = g14, given.sectionPages = g15;
  if (const int32_t status = checkValues(enc, given); status != QTZ_OK) return status;
  setIfGiven(enc->writePdf, g18);
  setIfGiven(enc->quiet, g12);
  if (g13 != nullptr) {
    enc->noSymbolMatching = *g13;
    if (*g13 != 0) enc->smallTokenSize = kNoSymbolMatchingSize;
  }
  if (g1 != nullptr) {
    enc->jbig2Halftones = *g1;
    enc->docJbig2Halftones = *g1;
  }
  setIfGiven(enc->deskewTokens, g2);
  if (g4 != nullptr) {
    enc->resolutionOverride = *g4;
    // -1 (no override) is no resolution for pages without one.
    if (*g4 > 0) enc->defaultDpi = *g4;
  }
  if (g5 != nullptr && *g5 != nullptr) enc->orientation = orientationOf(**g5, enc->orientation);
  if (g3 != nullptr) enc->deskewPrecision = *g3 < 0 ? 0 : *g3 > 5 ? 5 : *g3;
  if (g6 != nullptr) enc->quarterTurns = ((*g6 % 4) + 4) % 4;
  setIfGiven(enc->outputMode, g7);
  setIfGiven(enc->pageDictFlagOff, g8);
  if (g9 != nullptr) enc->tenthLimit = *g9 == 0 ? 1 : 0;
  if (g10 != nullptr) {
    enc->verbose = *g10;
    enc->docVerbose = *g10;
  }
  if (g11 != nullptr) enc->dictionaryMemoryLimit = memoryLimitFor(*g11, enc);
  setIfGiven(enc->flushPages, g14);
  setIfGiven(enc->sectionPages, g15);
  setIfGiven(enc->greyTemplates, g16);
  setIfGiven(enc->writeRawJbig2, g17);
  return QTZ_OK;
}

extern "C" int32_t norv_setJpegOptions(NorvEncState *enc, const int32_t *j1, const int32_t *j2,
                                       const float *j3) {
  if (enc == nullptr) return QTZ_ERR_PARAM;
  OptionValues given{};
  given.jpegQuality = j1, given.backgroundDpi = j2, given.jpegScale = j3;
  if (const int32_t status = checkValues(enc, given); status != QTZ_OK) return status;
  if (j1 != nullptr) {
    enc->jpegQualityCopy = *j1;
    enc->jpegQuality = *j1;
  }
  setIfGiven(enc->backgroundDpi, j2);
  setIfGiven(enc->jpegScale, j3);
  return QTZ_OK;
}

extern "C" int32_t norv_setTokenOptions(NorvEncState *enc, const int32_t *t1, const float *t2,
                                        const int32_t *t3, const int32_t *t4, const int32_t *t5,
                                        const int32_t *t6, const int32_t *t7, const int32_t *t8,
                                        const int32_t *t9, const int32_t *t10, const int32_t *t11,
                                        const int32_t *t12, const float *t13, const int32_t *t14,
                                        const int32_t *t15, const int32_t *t16) {
  if (enc == nullptr) return QTZ_ERR_PARAM;
  OptionValues given{};
  given.matchFraction = t2, given.maxClusterErrors = t3, given.widthRadius = t4;
  given.heightRadius = t5, given.freezeCount = t6, given.accumulateLimit = t7;
  given.countTemplateMinimum = t8, given.countImageMinimum = t9, given.shiftTrials = t10;
  given.errorSlope = t13, given.dilationRadius = t14, given.smallTokenSize = t15;
  given.componentSizeLimit = t16;
  if (const int32_t status = checkValues(enc, given); status != QTZ_OK) return status;
  if (t16 != nullptr) {
    enc->componentSizeLimit = *t16;
    enc->docComponentSizeLimit = *t16;
  }
  setIfGiven(enc->tokenOption1, t1);
  setIfGiven(enc->matchFraction, t2);
  setIfGiven(enc->maxClusterErrors, t3);
  setIfGiven(enc->widthRadius, t4);
  setIfGiven(enc->heightRadius, t5);
  setIfGiven(enc->freezeCount, t6);
  setIfGiven(enc->accumulateLimit, t7);
  setIfGiven(enc->countTemplateMinimum, t8);
  setIfGiven(enc->countImageMinimum, t9);
  setIfGiven(enc->shiftTrials, t10);
  setIfGiven(enc->errorOffset, t11);
  setIfGiven(enc->errorKnee, t12);
  setIfGiven(enc->errorSlope, t13);
  setIfGiven(enc->dilationRadius, t14);
  if (t15 != nullptr)
    enc->smallTokenSize = enc->noSymbolMatching != 0 ? kNoSymbolMatchingSize : *t15;
  return QTZ_OK;
}
