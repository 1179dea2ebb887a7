// The section's symbols: an ended section's lossy classes and the compressed document's
// bitmaps collected into one array of TclySymbolRecord, with each page's share of it.
//
// Symbols of a section, in one array of TclySymbolRecord:
//   - section symbols first: lossy classes not coded before whose members lie on two or more of
//     the section's pages, then the compressed document's shared bitmaps (small tokens whose
//     class is used on several pages);
//   - then each page's own symbols: its lossy classes used on it alone, its compressed-document
//     page-local bitmaps, and (colour pages) one record per small token kept by position.
// A class coded in an earlier section of a carried run (flush without a memory limit) keeps
// its record and is not coded again. When the section's classes carry into the next section
// (a non-final end, or one that overflowed), a class with two or more members is a section
// symbol even when its members share one page: the token document keeps only coded classes
// with members across a restart, and page dictionaries do not outlive their page.
// Every record owns its bitmap. The array goes to the token document's section outputs, which
// free the section symbols' bitmaps when their dictionaries are no longer referred to; the
// page symbols' bitmaps are freed as soon as their page dictionary is written.
//
// Failures: 10003 records of the two documents that disagree; 1 out of memory (reported); the
// compressed document's statuses pass up.
#include <algorithm>
#include <bit>
#include <cstring>

#include "compdoc_tdc.h"
#include "enc_page.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

using tcly::tclyFreeSymbolList;

namespace norvenc {

namespace {

const TokOutMember *memberOf(const QtzAdtListNode *node) {
  return static_cast<const TokOutMember *>(node->data);
}

const TclyToken *tokenOf(const QtzAdtListNode *node) {
  return reinterpret_cast<const TclyToken *>(memberOf(node)->user);
}

// Where a lossy class not yet coded goes: the section dictionary (kPlaceSection), the page of
// the given index within the section, or nowhere (kPlaceNowhere: no members, or a member on no
// page of the section).
constexpr int32_t kPlaceSection = -1;
constexpr int32_t kPlaceNowhere = -2;

int32_t placeOfClass(const TokOutClass *cls, const TclySection *section, bool carried) {
  if (cls->members == nullptr || cls->members->head == nullptr) return kPlaceNowhere;
  const int32_t firstPage = section->pages[0].pageNumber;
  int32_t page = -1;
  for (const QtzAdtListNode *m = cls->members->head; m != nullptr; m = m->next) {
    const TclyToken *token = tokenOf(m);
    const int64_t index = int64_t{token->page} - firstPage;
    if (index < 0 || index >= section->pageCount) return kPlaceNowhere;
    if (page >= 0 && page != index) return kPlaceSection;
    page = static_cast<int32_t>(index);
  }
  if (carried && cls->members->count >= 2) return kPlaceSection;
  return page;
}

// A record owning a copy of packed rows.
int32_t copyRecord(QtzState *state, const uint32_t *rows, uint16_t width, uint16_t height,
                   uint16_t wordsPerRow, uint8_t pageFlag, TclySymbolRecord *record) {
  const size_t words = size_t{wordsPerRow} * height;
  auto *bitmap = static_cast<uint32_t *>(qtz::allocate(state, std::max<size_t>(words, 1) * 4));
  if (bitmap == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  if (words > 0) std::memcpy(bitmap, rows, words * 4);
  *record = symbolRecord(bitmap, width, height, wordsPerRow, pageFlag);
  return QTZ_OK;
}

// A record taking a compressed-document bitmap over (the bitmap's pointer is cleared).
TclySymbolRecord takeRecord(QtzTokenBitmap &bitmap, uint8_t pageFlag) {
  const TclySymbolRecord record =
      symbolRecord(bitmap.bits, bitmap.width, bitmap.height, bitmap.wordsPerRow, pageFlag);
  bitmap.bits = nullptr;
  return record;
}

// A section's symbol array, freed with the bitmaps made into it.
void releaseSymbolArray(HeldArray *held, TclySymbolRecord *symbols) {
  releaseBitmaps(held->state, symbols, 0, held->count);
  qtz::release(held->state, symbols);
}
using OwnedSymbols = qtz::Owner<TclySymbolRecord, releaseSymbolArray, HeldArray>;

}  // namespace

TclySymbolRecord symbolRecord(uint32_t *bitmap, uint16_t width, uint16_t height,
                              uint16_t wordsPerRow, uint8_t pageFlag) {
  return TclySymbolRecord{.bitmap = bitmap,
                          .link = nullptr,
                          .pageFlag = pageFlag,
                          .width = width,
                          .height = height,
                          .wordsPerRow = wordsPerRow,
                          .emitted = 0,
                          .memberCount = 0};
}

void releaseBitmaps(QtzState *state, TclySymbolRecord *symbols, int32_t first, int32_t count) {
  for (int32_t i = first; i < first + count; ++i) {
    qtz::release(state, symbols[i].bitmap);
    symbols[i].bitmap = nullptr;
  }
}

int32_t collectSectionSymbols(NorvEncoder *encoder) {
  QtzState *state = encoder->state;
  TclySection *section = encoder->section;
  QtzTdcSection *tdcSection = encoder->tdcSection;
  const int32_t pages = section->pageCount;
  if (tdcSection == nullptr || tdcSection->pageCount != pages)
    return qtz::reportText(state, QTZ_ERR_ASSERT, "The two documents disagree on the pages");
  for (int32_t i = 0; i < pages; ++i)
    if (tdcSection->pages[i].pageNumber != section->pages[i].pageNumber)
      return qtz::reportText(state, QTZ_ERR_ASSERT, "The two documents disagree on the pages");
  const bool carried = section->final == 0 || section->overflow != 0;
  const uint8_t pageFlag = encoder->out->pageDictFlagOff == 0 ? 1 : 0;

  qtz::OwnedBlock<NorvPageSymbols> table(
      state, static_cast<NorvPageSymbols *>(qtz::allocateZeroed(
                 state, static_cast<size_t>(std::max(pages, 1)), sizeof(NorvPageSymbols))));
  if (!table) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  NorvPageSymbols *perPage = table.get();

  // Counts: lossy classes per place, then the compressed document's bitmaps.
  int32_t lossyShared = 0;
  QtzAdtList *classes = section->classes;
  for (QtzAdtListNode *c = classes != nullptr ? classes->head : nullptr; c != nullptr;
       c = c->next) {
    const auto *cls = static_cast<const TokOutClass *>(c->data);
    if (cls->head.user != 0) continue;
    const int32_t place = placeOfClass(cls, section, carried);
    if (place == kPlaceSection) ++lossyShared;
    if (place >= 0) ++perPage[place].count;
  }
  HeldArray sharedCount{state, 0};
  OwnedBitmaps<QtzTokenBitmap> shared(&sharedCount);  // the bitmaps tdcMakeSectionBitmaps made
  if (tdcSection->output != nullptr) {
    const int32_t freeAll = encoder->tdc->classifier == nullptr ? 1 : 0;
    int32_t status = tdcMakeSectionBitmaps(state, tdcSection->output, tdcSection, shared.put(),
                                           &sharedCount.count, freeAll, 0, nullptr);
    if (status != QTZ_OK) return status;
  }
  const int32_t sectionCount = lossyShared + sharedCount.count;
  int64_t total = sectionCount;
  for (int32_t i = 0; i < pages; ++i) {
    const TclyPageRecord &page = section->pages[i];
    NorvPageSymbols &p = perPage[i];
    const int32_t lossyOwn = p.count;
    const int32_t small =
        page.colour != 0 && page.smallTokens != nullptr ? page.smallTokens->count : 0;
    p.first = static_cast<int32_t>(total);
    p.tdcFirst = p.first + lossyOwn;
    p.smallFirst = p.tdcFirst + tdcSection->pages[i].symbolCount;
    p.count = lossyOwn + tdcSection->pages[i].symbolCount + small;
    total += p.count;
  }
  if (total > INT32_MAX / static_cast<int64_t>(sizeof(TclySymbolRecord)))
    return qtz::report(state, QTZ_ERR_NO_MEMORY);

  // The records. Bitmaps are made into the array as it fills, so a failure frees those made.
  HeldArray recordCount{state, static_cast<int32_t>(total)};
  OwnedSymbols records(&recordCount, static_cast<TclySymbolRecord *>(qtz::allocateZeroed(
                                         state, static_cast<size_t>(std::max<int64_t>(total, 1)),
                                         sizeof(TclySymbolRecord))));
  if (!records) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  TclySymbolRecord *symbols = records.get();
  int32_t nextShared = 0;
  int32_t *nextOwn = nullptr;  // per page: the next lossy page record
  qtz::OwnedBlock<int32_t> cursors(
      state, static_cast<int32_t *>(
                 qtz::allocate(state, sizeof(int32_t) * static_cast<size_t>(std::max(pages, 1)))));
  if (!cursors) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  nextOwn = cursors.get();
  for (int32_t i = 0; i < pages; ++i) nextOwn[i] = perPage[i].first;
  for (QtzAdtListNode *c = classes != nullptr ? classes->head : nullptr; c != nullptr;
       c = c->next) {
    const auto *cls = static_cast<const TokOutClass *>(c->data);
    if (cls->head.user != 0) continue;
    const int32_t place = placeOfClass(cls, section, carried);
    if (place == kPlaceNowhere) continue;
    const int32_t at = place == kPlaceSection ? nextShared++ : nextOwn[place]++;
    const int32_t status =
        copyRecord(state, cls->head.rows, cls->head.width, cls->head.height, cls->head.wordsPerRow,
                   place == kPlaceSection ? 0 : pageFlag, &symbols[at]);
    if (status != QTZ_OK) return status;
  }
  for (int32_t i = 0; i < sharedCount.count; ++i)
    symbols[lossyShared + i] = takeRecord(shared.get()[i], 0);
  for (int32_t i = 0; i < pages; ++i) {
    QtzTdcPageRecord &record = tdcSection->pages[i];
    for (int32_t k = 0; k < record.symbolCount; ++k)
      symbols[perPage[i].tdcFirst + k] = takeRecord(record.symbols[k], pageFlag);
    const TclyPageRecord &page = section->pages[i];
    if (page.colour == 0 || page.smallTokens == nullptr) continue;
    int32_t k = perPage[i].smallFirst;
    for (QtzAdtListNode *n = page.smallTokens->head; n != nullptr; n = n->next, ++k) {
      auto *token = static_cast<TclyToken *>(n->data);
      int32_t status = QTZ_OK;
      if (token->bits != nullptr && token->ownsBits != 0) {
        symbols[k] =
            symbolRecord(token->bits, token->width, token->height, token->wordsPerRow, pageFlag);
        token->ownsBits = 0;
      } else {
        status = copyRecord(state, token->bits, token->width, token->height, token->wordsPerRow,
                            pageFlag, &symbols[k]);
      }
      if (status != QTZ_OK) return status;
      token->symbol = &symbols[k];
    }
  }

  // The section's array goes to the token document's outputs, which own it from here.
  qtz::OwnedBlock<TclySectionOutput> output(
      state, static_cast<TclySectionOutput *>(qtz::allocate(state, sizeof(TclySectionOutput))));
  if (!output) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  *output.get() = TclySectionOutput{symbols, sectionCount};
  if (QtzAdt_liAdd(encoder->doc->outputs, output.get(), nullptr) != QTZ_OK)
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  output.release();
  records.release();

  // Coded classes point to their records (page-private ones until their section is written).
  nextShared = 0;
  for (int32_t i = 0; i < pages; ++i) nextOwn[i] = perPage[i].first;
  for (QtzAdtListNode *c = classes != nullptr ? classes->head : nullptr; c != nullptr;
       c = c->next) {
    auto *cls = static_cast<TokOutClass *>(c->data);
    if (cls->head.user != 0) continue;
    const int32_t place = placeOfClass(cls, section, carried);
    if (place == kPlaceNowhere) continue;
    const int32_t at = place == kPlaceSection ? nextShared++ : nextOwn[place]++;
    cls->head.user = reinterpret_cast<uintptr_t>(&symbols[at]);
  }
  for (int32_t i = 0; i < pages; ++i) section->pages[i].privateSymbolCount = perPage[i].count;
  encoder->symbols = symbols;
  encoder->symbolCount = static_cast<int32_t>(total);
  encoder->sectionSymbolCount = sectionCount;
  encoder->tdcSharedFirst = lossyShared;
  encoder->tdcSharedCount = sharedCount.count;
  encoder->pageSymbols = table.release();
  return QTZ_OK;
}

void finishPrivateSymbols(NorvEncoder *encoder) {
  QtzState *state = encoder->state;
  TclySymbolRecord *symbols = encoder->symbols;
  if (symbols != nullptr) {
    const int32_t first = encoder->sectionSymbolCount;
    releaseBitmaps(state, symbols, first, encoder->symbolCount - first);
    const TclySymbolRecord *begin = symbols + first, *end = symbols + encoder->symbolCount;
    QtzAdtList *classes = encoder->section != nullptr ? encoder->section->classes : nullptr;
    for (QtzAdtListNode *c = classes != nullptr ? classes->head : nullptr; c != nullptr;
         c = c->next) {
      auto *cls = static_cast<TokOutClass *>(c->data);
      const auto *record = reinterpret_cast<const TclySymbolRecord *>(cls->head.user);
      if (record >= begin && record < end) cls->head.user = 0;
    }
  }
  encoder->symbols = nullptr;
  encoder->symbolCount = 0;
  encoder->sectionSymbolCount = 0;
  tclyFreeSymbolList(state, encoder->deskewedVariants);
  encoder->deskewedVariants = nullptr;
  qtz::release(state, encoder->pageSymbols);
  encoder->pageSymbols = nullptr;
}

}  // namespace norvenc
