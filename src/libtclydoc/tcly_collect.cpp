// The component collector of the page-to-token step (see tcly_collect.h).
#include "tcly_collect.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tcly_runs.h"

namespace tcly {
namespace {

// Initial room reserved for small-token boxes by startCollector; the buffer grows beyond this as
// components arrive.
constexpr int32_t kFirstBoxes = 5000;
constexpr int32_t kEstimateOverhead = 32;

// Estimated bytes of a bitmap as 4-byte words per row times rows, plus a fixed overhead; for
// example 2 words by 10 rows gives 2*10*4+32 = 112.
int32_t bytesOf(int32_t wordsPerRow, int32_t height) {
  return wordsPerRow * height * 4 + kEstimateOverhead;
}

// A generic region keeps its runs as (row, first, last) triples, in chain order.
int32_t collectGeneric(Collector &c, TclyToken *token, int32_t x, int32_t y, int32_t runCount,
                       const PxlRunNode *chain) {
  // Six bytes per run hold the three uint16 values, each relative to the component's (x, y)
  // corner.
  auto *runs = static_cast<uint16_t *>(qtz::allocate(c.state, 6 * static_cast<size_t>(runCount)));
  if (runs == nullptr) return qtz::report(c.state, QTZ_ERR_NO_MEMORY);
  token->runs = runs;
  int32_t i = 0;
  // The loop also stops at the chain's end, so runCount is rewritten with the number actually
  // stored.
  for (const PxlRunNode *run = chain; run != nullptr && i < runCount; run = run->next, ++i) {
    runs[3 * i] = static_cast<uint16_t>(run->row - y);
    runs[3 * i + 1] = static_cast<uint16_t>(run->start - x);
    runs[3 * i + 2] = static_cast<uint16_t>(run->end - x);
  }
  token->runCount = i;
  // If this add fails, the token is not the list's tail, and collectComponent releases it.
  return QtzAdt_liAdd(c.generics.get(), token, nullptr);
}

// A small token: a box, a position and a lossless class of the compressed document; its runs
// go top row first, left to right, as (first, length) pairs.
int32_t collectSmall(Collector &c, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t runCount, const PxlRunNode *chain) {
  QtzState *state = c.state;
  QtzCCPosBlock *positions = c.compressed->positions;
  // The slot is counted only by keepNextSlot after the class is added, so a failure leaves it
  // unused.
  QtzCCBox *box = c.boxes.nextSlot();
  if (box == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  // The position array grows by half when full, before items[count] is written below.
  if (positions->count == positions->capacity &&
      !qtz::growByHalf(state, positions->items, positions->capacity))
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  qtz::OwnedBlock<uint16_t> runs(
      state, static_cast<uint16_t *>(qtz::allocate(state, 4 * static_cast<size_t>(runCount))));
  if (!runs) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  // The chain runs bottom-up and right to left, so filling from the last pair backwards yields top
  // row first, left to right; the length is inclusive, for example start 44 and end 48 give 5.
  int32_t i = runCount;
  for (const PxlRunNode *run = chain; run != nullptr && i > 0; run = run->next) {
    --i;
    runs.get()[2 * i] = static_cast<uint16_t>(run->start - x);
    runs.get()[2 * i + 1] = static_cast<uint16_t>(run->end - run->start + 1);
  }
  *box = QtzCCBox{0, 0, static_cast<uint16_t>(x - kFrame),
                  static_cast<uint16_t>(y - kFrame + height - 1 + c.rowOffset)};
  // c.boxes.size() is read before keepNextSlot, so it is the index this box will take.
  positions->items[positions->count] = QtzCCPosition{c.boxes.size(), c.page->tdcPageCount};
  QtzCCComponent component{runs.get(), runCount, static_cast<uint16_t>(width),
                           static_cast<uint16_t>(height), static_cast<uint32_t>(positions->count)};
  const int32_t classesBefore = c.compressed->tokens->count;
  int32_t status = QtzCC_tokenAddCC(state, c.compressed->classifier, c.compressed->tokens,
                                    &component, &box->token);
  // A null component.runs after the call means the classifier took the run block, so the local
  // owner lets go of it; otherwise it is freed on return.
  if (component.runs == nullptr) runs.release();
  if (status != QTZ_OK) return status;
  ++positions->count;
  c.boxes.keepNextSlot();
  // Estimates grow only when the add created a new class, found by comparing the class count
  // before and after.
  if (c.options->memoryLimit > 0 && c.compressed->tokens->count > classesBefore)
    c.compressedEstimate += bytesOf((width + 31) / 32, height);
  return QTZ_OK;
}

// A token: its bitmap drawn from the runs, then the lossy classifier.
int32_t collectToken(Collector &c, TclyToken *token, int32_t x, int32_t y, int32_t runCount,
                     const PxlRunNode *chain) {
  QtzState *state = c.state;
  auto *bits = static_cast<uint32_t *>(qtz::allocateZeroed(
      state, static_cast<size_t>(token->wordsPerRow) * token->height, sizeof(uint32_t)));
  if (bits == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t i = 0;
  for (const PxlRunNode *run = chain; run != nullptr && i < runCount; run = run->next, ++i)
    fillSpan(bits + int64_t{run->row - y} * token->wordsPerRow, run->start - x, run->end - x);
  token->bits = bits;
  token->ownsBits = 1;
  // Counted as 4 bytes per word of the zeroed bitmap, whoever later owns the rows.
  c.pageTokenMemory += int64_t{4} * token->wordsPerRow * token->height;
  // Listing the token before classifying it means a later failure leaves it in the list, so
  // collectComponent does not release it twice.
  if (int32_t status = QtzAdt_liAdd(c.tokens.get(), token, nullptr); status != QTZ_OK)
    return status;
  int32_t classesBefore = 0;
  if (int32_t status = tokGetClassCount(c.tokenizer, &classesBefore); status != QTZ_OK)
    return status;
  const TokInputToken input{token->width, token->height, bits, token->wordsPerRow,
                            reinterpret_cast<uintptr_t>(token)};
  // From here on the classifier owns the rows unless it copies them.
  if (c.options->classifierCopiesRows == 0) {
    token->bits = nullptr;
    token->ownsBits = 0;
  }
  if (int32_t status = tokAddToken(c.tokenizer, &input); status != QTZ_OK) return status;
  // Counted only after the classifier accepted the token.
  ++c.tokenCount;
  int32_t classesAfter = 0;
  if (int32_t status = tokGetClassCount(c.tokenizer, &classesAfter); status != QTZ_OK)
    return status;
  if (c.options->memoryLimit > 0 && classesAfter > classesBefore)
    c.dictionaryEstimate += bytesOf(token->wordsPerRow, token->height);
  return QTZ_OK;
}

}  // namespace

int32_t collectComponent(PxlContext *, void *user, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t, int32_t runCount, PxlRunNode *chain) {
  Collector &c = *static_cast<Collector *>(user);
  const int32_t small = c.options->smallTokenSize;
  // A small token needs both sides under smallTokenSize and within the generic limits; anything
  // over either limit becomes a generic region below.
  if (width < small && height < small && width <= c.maxWidth && height <= c.maxHeight)
    return collectSmall(c, x, y, width, height, runCount, chain);
  TclyToken *token = nullptr;
  if (int32_t status = tclyTakeToken(c.state, &token); status != QTZ_OK) return status;
  token->width = static_cast<uint16_t>(width);
  token->height = static_cast<uint16_t>(height);
  token->wordsPerRow = static_cast<uint16_t>((width + 31) / 32);
  token->page = c.page->pageNumber;
  // Page coordinates: the frame removed and the stripe's offset added.
  token->x = x - kFrame;
  token->y = y - kFrame + c.rowOffset;
  const bool generic = width > c.maxWidth || height > c.maxHeight;
  const int32_t status = generic ? collectGeneric(c, token, x, y, runCount, chain)
                                 : collectToken(c, token, x, y, runCount, chain);
  // A token that reached its list goes with the list.
  QtzAdtList *list = generic ? c.generics.get() : c.tokens.get();
  // The tail check tells whether the token reached its list; tokens that did not are released
  // here.
  if (status != QTZ_OK && (list->tail == nullptr || list->tail->data != token))
    tclyReleaseToken(c.state, token);
  return status;
}

int32_t startCollector(Collector &c) {
  // Any failure of the reservation or either list is reported as out of memory.
  if (!c.boxes.reserve(kFirstBoxes) || QtzAdt_liNew(c.tokens.put(), c.state) != QTZ_OK ||
      QtzAdt_liNew(c.generics.put(), c.state) != QTZ_OK)
    return qtz::report(c.state, QTZ_ERR_NO_MEMORY);
  return QTZ_OK;
}

void finishCollector(Collector &c, TclyPageBoxes *out) {
  // The count is read first, since releasing the buffer hands it away.
  const int32_t boxCount = c.boxes.size();
  out->boxes = c.boxes.release();
  out->tokens = c.tokens.release();
  out->generics = c.generics.release();
  out->tokenCount = c.tokenCount;
  out->boxCount = boxCount;
  out->dictionaryEstimate = c.dictionaryEstimate;
  out->compressedEstimate = c.compressedEstimate;
  // The running total is 64-bit but the output field is 32-bit, so it is capped at INT32_MAX.
  out->pageTokenMemory = static_cast<int32_t>(std::min<int64_t>(c.pageTokenMemory, INT32_MAX));
  // Byte estimates of the box and position records, one of each per small token.
  out->compressedPageEstimates[0] = boxCount * static_cast<int32_t>(sizeof(QtzCCBox));
  out->compressedPageEstimates[1] = boxCount * static_cast<int32_t>(sizeof(QtzCCPosition));
}

}  // namespace tcly
