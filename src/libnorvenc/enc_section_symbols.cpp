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
using tdc::tdcMakeSectionBitmaps;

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

// Whether the two documents hold the same pages.
bool documentsAgree(const TclySection *section, const QtzTdcSection *tdcSection) {
  if (tdcSection == nullptr || tdcSection->pageCount != section->pageCount) return false;
  for (int32_t i = 0; i < section->pageCount; ++i)
    if (tdcSection->pages[i].pageNumber != section->pages[i].pageNumber) return false;
  return true;
}

// The section's lossy classes not coded before, and where their records go: the section's
// records from 0 on, each page's from its page table entry's `first` on (`next` holds a cursor
// per page).
struct ClassPlaces {
  TclySection *section;
  bool carried;
  NorvPageSymbols *perPage;
  int32_t *next;
};

// Calls f(class, its record's index, whether it is a page's own) for every class with a place,
// in list order; stops at the first failure.
template <typename F>
int32_t forEachPlacedClass(const ClassPlaces &p, F &&f) {
  for (int32_t i = 0; i < p.section->pageCount; ++i) p.next[i] = p.perPage[i].first;
  int32_t nextShared = 0;
  QtzAdtList *classes = p.section->classes;
  for (QtzAdtListNode *c = classes != nullptr ? classes->head : nullptr; c != nullptr;
       c = c->next) {
    auto *cls = static_cast<TokOutClass *>(c->data);
    if (cls->head.user != 0) continue;
    const int32_t place = placeOfClass(cls, p.section, p.carried);
    if (place == kPlaceNowhere) continue;
    const int32_t at = place == kPlaceSection ? nextShared++ : p.next[place]++;
    if (int32_t status = f(cls, at, place != kPlaceSection); status != QTZ_OK) return status;
  }
  return QTZ_OK;
}

// Counts the classes of each page (perPage[i].count) and returns those of the section.
int32_t countClasses(const ClassPlaces &p) {
  int32_t shared = 0;
  QtzAdtList *classes = p.section->classes;
  for (QtzAdtListNode *c = classes != nullptr ? classes->head : nullptr; c != nullptr;
       c = c->next) {
    const auto *cls = static_cast<const TokOutClass *>(c->data);
    if (cls->head.user != 0) continue;
    const int32_t place = placeOfClass(cls, p.section, p.carried);
    if (place == kPlaceSection) ++shared;
    if (place >= 0) ++p.perPage[place].count;
  }
  return shared;
}

// Each page's share of the array after the section's records: its lossy classes (counted in
// perPage[i].count), its compressed-document bitmaps, its small tokens; returns the total.
int64_t layOutPages(const TclySection *section, const QtzTdcSection *tdcSection,
                    int32_t sectionCount, NorvPageSymbols *perPage) {
  int64_t total = sectionCount;
  for (int32_t i = 0; i < section->pageCount; ++i) {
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
  return total;
}

// A page's records besides its lossy classes: its compressed-document bitmaps (taken over) and
// its small tokens (their bitmaps taken over where they own them, else copied), which then
// point to their records.
int32_t fillPageRecords(QtzState *state, const TclyPageRecord &page, QtzTdcPageRecord &record,
                        const NorvPageSymbols &own, uint8_t pageFlag, TclySymbolRecord *symbols) {
  for (int32_t k = 0; k < record.symbolCount; ++k)
    symbols[own.tdcFirst + k] = takeRecord(record.symbols[k], pageFlag);
  if (page.colour == 0 || page.smallTokens == nullptr) return QTZ_OK;
  int32_t k = own.smallFirst;
  for (QtzAdtListNode *n = page.smallTokens->head; n != nullptr; n = n->next, ++k) {
    auto *token = static_cast<TclyToken *>(n->data);
    if (token->bits != nullptr && token->ownsBits != 0) {
      symbols[k] =
          symbolRecord(token->bits, token->width, token->height, token->wordsPerRow, pageFlag);
      token->ownsBits = 0;
    } else if (int32_t status = copyRecord(state, token->bits, token->width, token->height,
                                           token->wordsPerRow, pageFlag, &symbols[k]);
               status != QTZ_OK) {
      return status;
    }
    token->symbol = &symbols[k];
  }
  return QTZ_OK;
}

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
  if (!documentsAgree(section, tdcSection))
    return qtz::reportText(state, QTZ_ERR_ASSERT, "The two documents disagree on the pages");
  const bool carried = section->final == 0 || section->overflow != 0;
  const uint8_t pageFlag = encoder->out->pageDictFlagOff == 0 ? 1 : 0;
  qtz::OwnedBlock<NorvPageSymbols> table(
      state, static_cast<NorvPageSymbols *>(qtz::allocateZeroed(
                 state, static_cast<size_t>(std::max(pages, 1)), sizeof(NorvPageSymbols))));
  qtz::OwnedBlock<int32_t> cursors(
      state, static_cast<int32_t *>(
                 qtz::allocate(state, sizeof(int32_t) * static_cast<size_t>(std::max(pages, 1)))));
  if (!table || !cursors) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const ClassPlaces places{section, carried, table.get(), cursors.get()};
  const int32_t lossyShared = countClasses(places);
  HeldArray sharedCount{state, 0};
  OwnedBitmaps<QtzTokenBitmap> shared(&sharedCount);  // the bitmaps tdcMakeSectionBitmaps made
  if (tdcSection->output != nullptr) {
    const int32_t freeAll = encoder->tdc->classifier == nullptr ? 1 : 0;
    int32_t status = tdcMakeSectionBitmaps(state, tdcSection->output, tdcSection, shared.put(),
                                           &sharedCount.count, freeAll, 0, nullptr);
    if (status != QTZ_OK) return status;
  }
  const int32_t sectionCount = lossyShared + sharedCount.count;
  const int64_t total = layOutPages(section, tdcSection, sectionCount, table.get());
  if (total > INT32_MAX / static_cast<int64_t>(sizeof(TclySymbolRecord)))
    return qtz::report(state, QTZ_ERR_NO_MEMORY);

  // The records. Bitmaps are made into the array as it fills, so a failure frees those made.
  HeldArray recordCount{state, static_cast<int32_t>(total)};
  OwnedSymbols records(&recordCount, static_cast<TclySymbolRecord *>(qtz::allocateZeroed(
                                         state, static_cast<size_t>(std::max<int64_t>(total, 1)),
                                         sizeof(TclySymbolRecord))));
  if (!records) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  TclySymbolRecord *symbols = records.get();
  int32_t status = forEachPlacedClass(places, [&](TokOutClass *cls, int32_t at, bool own) {
    return copyRecord(state, cls->head.rows, cls->head.width, cls->head.height,
                      cls->head.wordsPerRow, own ? pageFlag : 0, &symbols[at]);
  });
  if (status != QTZ_OK) return status;
  for (int32_t i = 0; i < sharedCount.count; ++i)
    symbols[lossyShared + i] = takeRecord(shared.get()[i], 0);
  for (int32_t i = 0; i < pages && status == QTZ_OK; ++i)
    status = fillPageRecords(state, section->pages[i], tdcSection->pages[i], table.get()[i],
                             pageFlag, symbols);
  if (status != QTZ_OK) return status;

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
  forEachPlacedClass(places, [&](TokOutClass *cls, int32_t at, bool) {
    cls->head.user = reinterpret_cast<uintptr_t>(&symbols[at]);
    return QTZ_OK;
  });
  for (int32_t i = 0; i < pages; ++i) section->pages[i].privateSymbolCount = table.get()[i].count;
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
