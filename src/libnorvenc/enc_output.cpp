// The encoder assembly's page output: an ended section's symbols collected and coded as the
// section dictionary, then each page coded in turn (page information, page dictionary, text
// regions, halftone and generic regions, end of stripe, end of page).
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
// With token deskew, the section's large classes get a deskewed variant per page whose skew
// they exceed (coded in a page dictionary of that page), each page's large generic regions are
// turned, and its token positions are turned about the page centre before its regions are
// coded.
//
// A bilevel page is coded as two stripes split at the page's split row R: rows 0 to R - 1,
// closed by an end-of-stripe segment carrying R - 1 (ITU-T T.88 7.4.10: the end row is the
// last row of the stripe), then rows R to height - 1. Instances (text-region reference corner:
// the bottom-left pixel) and generic regions whose bottom row lies above R go to the first
// stripe. A split row outside 1 to height - 1 codes the page as one stripe. A colour page is one
// text region with the colours of its instances collected behind the JBIG2 bytes.
//
// A page symbol that one instance alone uses is drawn into a generic region instead of being
// coded in the page dictionary and placed by a text region: into the page's generic region whose
// box holds it, or else into a region of single shapes of its text line (MMR) or of its stripe
// (arithmetic coding) when the measured bytes of such regions are fewer than the shapes cost as
// symbols, or else (MMR) into a generic region beside it, whose box grows to hold it, when that
// region's measured bytes grow by less than the shapes cost as symbols (foldSingleShapes).
// Regions are measured by coding them as they are written (QtzJbig2_regionBytes: MMR, or the MQ
// coder with the stream's template, AT pixel and TPGDON); arithmetic coded, a region written
// with the box and pixels of such a trial coding takes its code (enc_kept_codes.h), so the
// largest regions, weighed alone and joined, are not coded once more when written. Generic regions
// of one stripe whose rows overlap (the page's, and those of single shapes' lines) are then coded
// as one where that measures fewer bytes (joinRegions). Where the page codes a page dictionary, the
// bands in which these regions are MMR coded become symbols of it, placed by the text regions,
// rather than generic region segments (regionsAsSymbols; MMR only).
//
// Failures: 10003 an encoder that does not point to itself, a page call without an ended
// section or past its last page, a token without a symbol record, records of the two
// documents that disagree; 1 out of memory (reported); the back end's statuses pass up.
#include <algorithm>
#include <bit>
#include <cstring>

#include "colour_payload.h"
#include "compdoc_tdc.h"
#include "enc_assembly.h"
#include "enc_kept_codes.h"
#include "jb2_stream.h"
#include "jbig2_output.h"
#include "qtz_adt_owner_internal.h"
#include "qtz_blat.h"
#include "qtz_halftone.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tcly_deskew_internal.h"

using colcomp::cleanupColors;
using colcomp::encodeColors;
using colcomp::initColors;
using jbig2::jb2GetOptions;
using jbig2::QtzJbig2_codedAsOptions;
using jbig2::QtzJbig2_contextCount;
using jbig2::QtzJbig2_encodeCodedRegion;
using jbig2::QtzJbig2_encodeEndOfStripe;
using jbig2::QtzJbig2_encodeGenericRegion;
using jbig2::QtzJbig2_encodePageInfo;
using jbig2::QtzJbig2_mmrBands;
using jbig2::QtzJbig2_outputStream;
using jbig2::QtzJbig2_regionBytes;
using jbig2::QtzJbig2_takeEncodedData;
using norvenc::findKeptCode;
using norvenc::HeldArray;
using norvenc::keepCode;
using norvenc::KeptBox;
using tcly::applyClassTemplates;
using tcly::countTokensToBeDeskewed;
using tcly::deskewPageGenericRegions;
using tcly::deskewSectionClasses;
using tcly::drawRuns;
using tcly::rotateTokenPositions;
using tcly::tclyFreeSymbolList;
using tcly::tclyFreeTokenList;
using tcly::tclyPlacedBottomRow;
using tcly::tclyReleaseToken;
using tdc::tdcMakeSectionBitmaps;

namespace {

bool valid(const NorvEncoder *encoder) {
  return encoder != nullptr && encoder->self == encoder;
}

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

// A symbol record over packed rows, not yet coded.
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

// Frees the bitmaps of records [first, first + count) and clears them.
void releaseBitmaps(QtzState *state, TclySymbolRecord *symbols, int32_t first, int32_t count) {
  for (int32_t i = first; i < first + count; ++i) {
    qtz::release(state, symbols[i].bitmap);
    symbols[i].bitmap = nullptr;
  }
}

// An array of records that each own a bitmap (`bits`), freed with what is left in them.
template <typename Record>
void releaseBitmapArray(HeldArray *held, Record *items) {
  for (int32_t i = 0; i < held->count; ++i) qtz::release(held->state, items[i].bits);
  qtz::release(held->state, items);
}
template <typename Record>
using OwnedBitmaps = qtz::Owner<Record, releaseBitmapArray<Record>, HeldArray>;

// A section's symbol array, freed with the bitmaps made into it.
void releaseSymbolArray(HeldArray *held, TclySymbolRecord *symbols) {
  releaseBitmaps(held->state, symbols, 0, held->count);
  qtz::release(held->state, symbols);
}
using OwnedSymbols = qtz::Owner<TclySymbolRecord, releaseSymbolArray, HeldArray>;

// Builds the section's symbol array and page table (see the file comment); on success the
// encoder holds both and every coded class points to its record.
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

// Frees the page-private bitmaps still held, points the page-private classes back at no
// record (they are not coded for later sections), and frees the page table.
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

// One instance of a text region: the symbol placed by its left column and bottom row, kept on
// the page (left column at least 0 and the symbol inside the width where it fits; bottom row
// as tclyPlacedBottomRow keeps it).
TclyTextInstance placedInstance(const TclySymbolRecord *symbol, const QtzTokenBitmap *token,
                                int64_t left, int64_t bottom, const TclyPageRecord &page) {
  if (left + symbol->width > page.width) left = int64_t{page.width} - symbol->width;
  if (left < 0) left = 0;
  const int32_t y = tclyPlacedBottomRow(bottom, symbol->height, page.height);
  return TclyTextInstance{symbol, token, static_cast<int32_t>(left), y};
}

bool above(const TclyTextInstance &a, const TclyTextInstance &b) {
  return a.y != b.y ? a.y < b.y : a.x < b.x;
}

// The page's instances, sorted by bottom row: its lossy tokens, the compressed document's
// boxes, its small tokens. tokens (colour pages) receives one token record per instance whose
// colour is the instance's.
int32_t buildInstances(NorvEncoder *encoder, int32_t index, TclyTextInstance **out,
                       QtzTokenBitmap **tokensOut, int32_t *countOut) {
  QtzState *state = encoder->state;
  const TclyPageRecord &page = encoder->section->pages[index];
  const QtzTdcPageRecord &record = encoder->tdcSection->pages[index];
  const NorvPageSymbols &own = encoder->pageSymbols[index];
  const int64_t count = int64_t{page.tokens != nullptr ? page.tokens->count : 0} + record.boxCount +
                        (page.smallTokens != nullptr ? page.smallTokens->count : 0);
  qtz::OwnedBlock<TclyTextInstance> instances(
      state,
      static_cast<TclyTextInstance *>(qtz::allocate(
          state, sizeof(TclyTextInstance) * static_cast<size_t>(std::max<int64_t>(count, 1)))));
  qtz::OwnedBlock<QtzTokenBitmap> tokens(state, nullptr);
  if (page.colour != 0)
    tokens.reset(static_cast<QtzTokenBitmap *>(qtz::allocateZeroed(
        state, static_cast<size_t>(std::max<int64_t>(count, 1)), sizeof(QtzTokenBitmap))));
  if (!instances || (page.colour != 0 && !tokens)) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t n = 0;
  auto add = [&](const TclyToken *token) -> int32_t {
    if (token->symbol == nullptr)
      return qtz::reportText(state, QTZ_ERR_ASSERT, "A token without a symbol record");
    const QtzTokenBitmap *colour = nullptr;
    if (tokens) {
      QtzTokenBitmap &t = tokens.get()[n];
      t.colour = reinterpret_cast<uint8_t *>(const_cast<uint16_t *>(token->colour));
      t.width = token->symbol->width;
      t.height = token->symbol->height;
      colour = &t;
    }
    instances.get()[n++] = placedInstance(token->symbol, colour, token->x, token->y, page);
    return QTZ_OK;
  };
  for (const QtzAdtList *list : {page.tokens, page.smallTokens})
    for (const QtzAdtListNode *t = list != nullptr ? list->head : nullptr; t != nullptr;
         t = t->next)
      if (int32_t status = add(static_cast<const TclyToken *>(t->data)); status != QTZ_OK)
        return status;
  for (int32_t b = 0; b < record.boxCount; ++b) {
    const QtzCCBox &box = record.boxes[b];
    const int64_t at = box.flags != 0 ? int64_t{own.tdcFirst} + box.token
                                      : int64_t{encoder->tdcSharedFirst} + box.token;
    const bool inRange = box.flags != 0 ? box.token < uint32_t(own.smallFirst - own.tdcFirst)
                                        : box.token < uint32_t(encoder->tdcSharedCount);
    if (!inRange) return qtz::reportText(state, QTZ_ERR_ASSERT, "A box without a symbol record");
    instances.get()[n++] = placedInstance(&encoder->symbols[at], nullptr, box.x, box.yBottom, page);
  }
  std::sort(instances.get(), instances.get() + n, above);
  *out = instances.release();
  *tokensOut = tokens.release();
  *countOut = n;
  return QTZ_OK;
}

// The bottom row of a generic region: it keeps its top row while it has its run list, and its
// bottom row once deskewing drew and turned it.
int64_t bottomRowOf(const TclyToken *region) {
  return region->runs != nullptr ? int64_t{region->y} + region->height - 1 : region->y;
}

// What is drawn into a generic region besides its own pixels: a symbol instance that is not
// placed by a text region (the symbol and its top-left pixel on the page), or another generic
// region of the page (`joined`, drawn at its own place; the symbol is null) coded as part of it.
struct FoldedShape {
  const TclyToken *region;
  const TclySymbolRecord *symbol;
  int32_t x;
  int64_t y;
  const TclyToken *joined;
};

// The top row of a generic region.
int64_t topRowOf(const TclyToken *region) {
  return bottomRowOf(region) - region->height + 1;
}

// The top row of a symbol instance (its y is the bottom row).
int64_t topRowOf(const TclyTextInstance &in) {
  return int64_t{in.y} - in.symbol->height + 1;
}

// Draws a generic region's pixels from its runs or its own bitmap, its top-left pixel at (dx, dy)
// of the rows.
void drawRegionPixels(QtzState *state, const TclyToken *region, uint32_t *rows, int32_t wordsPerRow,
                      int32_t width, int32_t height, int32_t dx, int32_t dy) {
  if (region->runs != nullptr) {
    drawRuns(rows, wordsPerRow, region->runs, region->runCount, dx, dy);
  } else if (region->bits != nullptr) {
    QtzBlat_blitBitsOrClip(rows, wordsPerRow, 0, 0, width, height, region->bits,
                           region->wordsPerRow, region->width, region->height, dx, dy, state);
  }
}

// A generic region as it is coded: the smallest box that holds the region's own box and the
// shapes folded into it, and its pixels (`drawn` when they had to be drawn, else the region's
// own bitmap).
struct DrawnRegion {
  explicit DrawnRegion(QtzState *state) : drawn(state) {}
  int64_t left = 0, top = 0;
  int32_t width = 0, height = 0, wordsPerRow = 0;
  const uint32_t *rows = nullptr;
  qtz::OwnedBlock<uint32_t> drawn;
};

// Draws the region from its runs, or takes its own bitmap when it has one; the folded shapes and
// joined regions of the region are ORed in.
int32_t drawRegion(QtzState *state, const TclyToken *region, const FoldedShape *folded,
                   int32_t foldedCount, DrawnRegion &out) {
  const int64_t regionTop = topRowOf(region);
  int64_t left = region->x, top = regionTop, right = int64_t{region->x} + region->width;
  int64_t bottom = bottomRowOf(region);
  bool shapes = false;
  for (int32_t i = 0; i < foldedCount; ++i) {
    const FoldedShape &f = folded[i];
    if (f.region != region) continue;
    shapes = true;
    if (f.joined != nullptr) {
      left = std::min<int64_t>(left, f.joined->x), top = std::min(top, topRowOf(f.joined));
      right = std::max<int64_t>(right, int64_t{f.joined->x} + f.joined->width);
      bottom = std::max(bottom, bottomRowOf(f.joined));
      continue;
    }
    left = std::min<int64_t>(left, f.x), top = std::min(top, f.y);
    right = std::max<int64_t>(right, int64_t{f.x} + f.symbol->width);
    bottom = std::max(bottom, f.y + f.symbol->height - 1);
  }
  out.left = left, out.top = top;
  out.width = static_cast<int32_t>(right - left);
  out.height = static_cast<int32_t>(bottom - top + 1);
  out.rows = region->bits;
  out.wordsPerRow = region->wordsPerRow;
  if (region->runs == nullptr && region->bits != nullptr && !shapes) return QTZ_OK;
  const int32_t wordsPerRow = (out.width + 31) / 32;
  out.drawn.reset(static_cast<uint32_t *>(qtz::allocateZeroed(
      state, std::max<size_t>(size_t(wordsPerRow) * size_t(out.height), 1), sizeof(uint32_t))));
  if (!out.drawn) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  drawRegionPixels(state, region, out.drawn.get(), wordsPerRow, out.width, out.height,
                   static_cast<int32_t>(region->x - left), static_cast<int32_t>(regionTop - top));
  for (int32_t i = 0; i < foldedCount; ++i) {
    const FoldedShape &f = folded[i];
    if (f.region != region) continue;
    if (f.joined != nullptr) {
      drawRegionPixels(state, f.joined, out.drawn.get(), wordsPerRow, out.width, out.height,
                       static_cast<int32_t>(f.joined->x - left),
                       static_cast<int32_t>(topRowOf(f.joined) - top));
      continue;
    }
    QtzBlat_blitBitsOrClip(out.drawn.get(), wordsPerRow, 0, 0, out.width, out.height,
                           f.symbol->bitmap, f.symbol->wordsPerRow, f.symbol->width,
                           f.symbol->height, static_cast<int32_t>(f.x - left),
                           static_cast<int32_t>(f.y - top), state);
  }
  out.rows = out.drawn.get();
  out.wordsPerRow = wordsPerRow;
  return QTZ_OK;
}

KeptBox boxOf(const DrawnRegion &drawn) {
  return {drawn.left, drawn.top, drawn.width, drawn.height};
}

// The bytes of a region's generic regions (QtzJbig2_regionBytes, with the page's bytes beside a
// band); arithmetic coded, the coding is kept for the region's write.
int32_t weighRegion(NorvEncoder *encoder, const uint32_t *rows, int32_t wordsPerRow,
                    const KeptBox &box, int64_t *bytes) {
  QtzJb2Output *handle = encoder->out->handle;
  if (encoder->keptCodes == nullptr)
    return QtzJbig2_regionBytes(handle, rows, box.width, box.height, wordsPerRow,
                                encoder->bandBytes, bytes);
  qtz::GrowableArray<uint8_t> code(encoder->state);
  const int32_t status = QtzJbig2_regionBytes(handle, rows, box.width, box.height, wordsPerRow,
                                              encoder->bandBytes, bytes, nullptr, &code);
  if (status != QTZ_OK) return status;
  return keepCode(encoder->state, encoder->keptCodes, box, rows, wordsPerRow, code.data(),
                  code.size());
}

// One generic region of the page with its folded shapes as immediate generic regions.
int32_t codeGenericRegion(NorvEncoder *encoder, const TclyToken *region, const FoldedShape *folded,
                          int32_t foldedCount) {
  QtzState *state = encoder->state;
  DrawnRegion drawn(state);
  int32_t status = drawRegion(state, region, folded, foldedCount, drawn);
  if (status != QTZ_OK) return status;
  // Weighed with these pixels and coded as the stream's options now say: the code of that trial.
  int32_t length = 0;
  if (const uint8_t *code =
          findKeptCode(encoder->keptCodes, boxOf(drawn), drawn.rows, drawn.wordsPerRow, &length);
      code != nullptr && QtzJbig2_codedAsOptions(encoder->out->handle, code, size_t(length)))
    return QtzJbig2_encodeCodedRegion(encoder->out->handle, drawn.width, drawn.height,
                                      static_cast<int32_t>(drawn.left),
                                      static_cast<int32_t>(drawn.top), code, size_t(length));
  QtzImage *image = nullptr;
  status = QtzImage_wrapAll(state, const_cast<uint32_t *>(drawn.rows), QTZ_IMAGE_PACKED,
                            drawn.width, drawn.height, drawn.wordsPerRow * 4, &image);
  if (status != QTZ_OK) return status;
  status = QtzJbig2_encodeGenericRegion(image, 2, static_cast<int32_t>(drawn.left),
                                        static_cast<int32_t>(drawn.top), encoder->out->handle,
                                        encoder->out->ops.user);
  void *unwrapped = nullptr;
  QtzImage_unwrapAll(image, &unwrapped);
  return status;
}

// The bytes of the region's generic regions with its folded shapes (weighRegion).
int32_t regionBytes(NorvEncoder *encoder, const TclyToken *region, const FoldedShape *folded,
                    int32_t foldedCount, int64_t *bytes) {
  QtzState *state = encoder->state;
  DrawnRegion drawn(state);
  const int32_t status = drawRegion(state, region, folded, foldedCount, drawn);
  if (status != QTZ_OK) return status;
  return weighRegion(encoder, drawn.rows, drawn.wordsPerRow, boxOf(drawn), bytes);
}

// Whether the region is coded as part of another one.
bool joinedRegion(const TclyToken *region, const FoldedShape *folded, int32_t foldedCount) {
  for (int32_t i = 0; i < foldedCount; ++i)
    if (folded[i].joined == region) return true;
  return false;
}

// The generic regions of one stripe: those whose bottom row lies above `below` (every one with
// INT64_MAX), each coded and taken off the list.
int32_t codeGenericRegions(NorvEncoder *encoder, QtzAdtList *generics, int64_t below,
                           const FoldedShape *folded, int32_t foldedCount) {
  QtzAdtListNode *n = generics != nullptr ? generics->head : nullptr;
  while (n != nullptr) {
    auto *region = static_cast<TclyToken *>(n->data);
    if (bottomRowOf(region) >= below) {
      n = n->next;
      continue;
    }
    int32_t status = joinedRegion(region, folded, foldedCount)
                         ? QTZ_OK
                         : codeGenericRegion(encoder, region, folded, foldedCount);
    if (status != QTZ_OK) return status;
    tclyReleaseToken(encoder->state, region);
    QtzAdt_liRemAndNext(n, &n);
  }
  return QTZ_OK;
}

// The halftone regions of stripe `key`: pattern dictionary and halftone region with the
// halftone option, else generic regions of their bilevel copies.
int32_t codeHalftones(NorvEncoder *encoder, TclyPageRecord &page, int32_t key, int32_t pageNumber) {
  if (page.halftones == nullptr || page.halftoneData == nullptr || page.halftones->count == 0)
    return QTZ_OK;
  TclyOutput *out = encoder->out;
  if (encoder->doc->jbig2Halftones != 0)
    return encodeHalftoneJBig2(&page.halftones, page.halftoneData,
                               QtzJbig2_outputStream(out->handle), key, pageNumber, encoder->state);
  return out->ops.genericRegion(page.halftones, 2, key, page.halftoneData, out->handle,
                                out->ops.user);
}

// The deskewed class variants the page's tokens use, coded as a page dictionary of their own:
// copies of the variant records (the variants keep their bitmaps) in one array, which the
// tokens then point to; `copies` holds the array until the page is written.
int32_t codeDeskewedVariants(NorvEncoder *encoder, const TclyPageRecord &page,
                             qtz::OwnedBlock<TclySymbolRecord> &copies) {
  QtzState *state = encoder->state;
  if (encoder->deskewedVariants == nullptr || encoder->deskewedVariants->count == 0 ||
      page.tokens == nullptr || page.tokens->count == 0)
    return QTZ_OK;
  const TclySymbolRecord *begin = encoder->symbols;
  const TclySymbolRecord *end = begin + encoder->symbolCount;
  auto isVariant = [&](const TclyToken *t) {
    return t->symbol != nullptr && (t->symbol < begin || t->symbol >= end);
  };
  const auto tokenCount = static_cast<size_t>(page.tokens->count);
  qtz::OwnedBlock<TclySymbolRecord *> used(
      state, static_cast<TclySymbolRecord **>(qtz::allocate(state, sizeof(void *) * tokenCount)));
  if (!used) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  size_t n = 0;
  for (QtzAdtListNode *t = page.tokens->head; t != nullptr; t = t->next) {
    auto *token = static_cast<TclyToken *>(t->data);
    if (isVariant(token)) used.get()[n++] = token->symbol;
  }
  if (n == 0) return QTZ_OK;
  TclySymbolRecord **first = used.get();
  std::sort(first, first + n);
  n = static_cast<size_t>(std::unique(first, first + n) - first);
  copies.reset(static_cast<TclySymbolRecord *>(qtz::allocate(state, sizeof(TclySymbolRecord) * n)));
  if (!copies) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (size_t i = 0; i < n; ++i) {
    copies.get()[i] = *first[i];
    copies.get()[i].emitted = 0;
  }
  for (QtzAdtListNode *t = page.tokens->head; t != nullptr; t = t->next) {
    auto *token = static_cast<TclyToken *>(t->data);
    if (!isVariant(token)) continue;
    const size_t at =
        static_cast<size_t>(std::lower_bound(first, first + n, token->symbol) - first);
    token->symbol = &copies.get()[at];
  }
  TclyOutput *out = encoder->out;
  void *unused = nullptr;
  return out->ops.pageDict(copies.get(), static_cast<int32_t>(n), page.width, page.height,
                           page.xdpi, page.ydpi, 0, out->dictionary, &unused, 0, 0, out->handle,
                           out->ops.user);
}

// The page's token positions turned about the page centre by its skew.
int32_t rotatePageTokens(QtzState *state, const TclyPageRecord &page) {
  if (page.tokens == nullptr || page.tokens->count == 0) return QTZ_OK;
  qtz::OwnedBlock<TclyToken *> tokens(
      state, static_cast<TclyToken **>(
                 qtz::allocate(state, sizeof(void *) * static_cast<size_t>(page.tokens->count))));
  if (!tokens) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t n = 0;
  for (QtzAdtListNode *t = page.tokens->head; t != nullptr; t = t->next)
    tokens.get()[n++] = static_cast<TclyToken *>(t->data);
  rotateTokenPositions(tokens.get(), n, page.width, page.height, page.skewAngle);
  return QTZ_OK;
}

// Whether the page's generic regions are MMR coded (else by the MQ coder).
bool mmrRegions(const NorvEncoder *encoder) {
  return jb2GetOptions(QtzJbig2_outputStream(encoder->out->handle))->arithmeticGeneric == 0;
}

// What single shapes cost as symbols, in bits beside their share of the dictionary's collective
// bitmaps: per shape its symbol ID, and its placement in the text region and width in the
// dictionary (about 9 bits of strip and offset codes measured on scanned book pages, and a few
// of width). The choice is not sensitive to it: any value from 8 to 40 moves the scanned pages'
// total by less than 0.1 %.
constexpr int64_t kSymbolBitsBesideId = 14;

// Single shapes (the instances at `members`) drawn into one region: its box and bitmap, and
// the bytes of its generic regions (`bytes`, negative when the box is too large for a region of
// the page).
struct ShapeRegion {
  uint32_t *bits;  // owned by the array holding the region
  int64_t left, top, width, height;
  int32_t wordsPerRow;
  int64_t bytes;
};

int32_t drawShapes(NorvEncoder *encoder, const TclyTextInstance *instances, const int32_t *members,
                   int32_t n, ShapeRegion &region) {
  QtzState *state = encoder->state;
  int64_t left = INT64_MAX, right = 0, top = INT64_MAX, bottom = 0;
  for (int32_t m = 0; m < n; ++m) {
    const TclyTextInstance &in = instances[members[m]];
    left = std::min<int64_t>(left, in.x);
    right = std::max<int64_t>(right, int64_t{in.x} + in.symbol->width);
    top = std::min(top, topRowOf(in));
    bottom = std::max<int64_t>(bottom, in.y);
  }
  region.bytes = -1;
  if (n == 0 || right - left > UINT16_MAX || bottom - top + 1 > UINT16_MAX) return QTZ_OK;
  region.left = left, region.top = top, region.width = right - left;
  region.height = bottom - top + 1;
  region.wordsPerRow = static_cast<int32_t>((region.width + 31) / 32);
  region.bits = static_cast<uint32_t *>(qtz::allocateZeroed(
      state, std::max<size_t>(size_t(region.wordsPerRow) * size_t(region.height), 1), 4));
  if (region.bits == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (int32_t m = 0; m < n; ++m) {
    const TclyTextInstance &in = instances[members[m]];
    const TclySymbolRecord &s = *in.symbol;
    QtzBlat_blitBitsOrClip(region.bits, region.wordsPerRow, 0, 0, int32_t(region.width),
                           int32_t(region.height), s.bitmap, s.wordsPerRow, s.width, s.height,
                           int32_t(in.x - left), int32_t(topRowOf(in) - top), state);
  }
  return weighRegion(encoder, region.bits, region.wordsPerRow,
                     {left, top, int32_t(region.width), int32_t(region.height)}, &region.bytes);
}

// White columns between single shapes side by side in an arithmetic-coded row: no pixel's
// context (template 2 reaches two columns either way) then sees another shape, as none sees
// another symbol in a dictionary.
constexpr int64_t kShapeGap = 3;

// The bytes single shapes cost as symbols: their bitmaps side by side on one bottom row coded
// as the page's generic regions are, and the bits above per shape. MMR codes the row (about
// the shapes' share of the collective bitmaps); with `trained` contexts (arithmetic coding: the
// contexts after the page's symbols that stay in its dictionary), the MQ coder codes the row
// with the shapes kShapeGap columns apart from a copy of them, as the dictionary would code
// their bitmaps after the others'.
int32_t symbolBytes(NorvEncoder *encoder, const TclyTextInstance *instances, const int32_t *members,
                    int32_t n, const uint8_t *trained, int64_t *bytes) {
  QtzState *state = encoder->state;
  const int64_t gap = trained != nullptr ? kShapeGap : 0;
  int64_t width = 0;
  int32_t height = 0;
  for (int32_t m = 0; m < n; ++m) {
    width += instances[members[m]].symbol->width + (m > 0 ? gap : 0);
    height = std::max<int32_t>(height, instances[members[m]].symbol->height);
  }
  const auto symbols = static_cast<uint32_t>(encoder->symbolCount);
  const int64_t idBits = symbols > 1 ? std::bit_width(symbols - 1) : 0;
  *bytes = (n * (idBits + kSymbolBitsBesideId) + 7) / 8;
  if (width == 0 || height == 0) return QTZ_OK;
  if (width > INT32_MAX / 2) {
    *bytes = INT64_MAX / 2;  // never cheaper than a region
    return QTZ_OK;
  }
  const auto wordsPerRow = static_cast<int32_t>((width + 31) / 32);
  qtz::OwnedBlock<uint32_t> side(state, static_cast<uint32_t *>(qtz::allocateZeroed(
                                            state, size_t(wordsPerRow) * size_t(height), 4)));
  const int32_t contextCount = QtzJbig2_contextCount(encoder->out->handle);
  qtz::OwnedBlock<uint8_t> contexts(
      state, trained != nullptr
                 ? static_cast<uint8_t *>(qtz::allocate(state, size_t(std::max(contextCount, 1))))
                 : nullptr);
  if (!side || (trained != nullptr && !contexts)) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  if (trained != nullptr) std::memcpy(contexts.get(), trained, size_t(contextCount));
  int64_t at = 0;
  for (int32_t m = 0; m < n; ++m) {
    const TclySymbolRecord &s = *instances[members[m]].symbol;
    QtzBlat_blitBitsOrClip(side.get(), wordsPerRow, 0, 0, int32_t(width), height, s.bitmap,
                           s.wordsPerRow, s.width, s.height, int32_t(at), height - s.height, state);
    at += s.width + gap;
  }
  int64_t code = 0;
  const int32_t status = QtzJbig2_regionBytes(encoder->out->handle, side.get(), int32_t(width),
                                              height, wordsPerRow, -1, &code, contexts.get());
  *bytes += code;
  return status;
}

// The generic regions of single shapes that no region of the page holds: each its place (left
// column, bottom row), size and bitmap (owned), and its stripe (1 or 2).
// The owner of the regions points at `held`: the record is never copied or moved.
struct LineRegions {
  HeldArray held;  // the state, and how many regions there are
  OwnedBitmaps<TclyToken> regions{&held};
  qtz::OwnedBlock<uint8_t> stripes{held.state};
  void add(ShapeRegion &region, uint8_t stripe) {
    TclyToken &line = regions.get()[held.count];
    line = TclyToken{};
    line.width = static_cast<uint16_t>(region.width);
    line.height = static_cast<uint16_t>(region.height);
    line.bits = region.bits;
    region.bits = nullptr;
    line.wordsPerRow = static_cast<uint16_t>(region.wordsPerRow);
    line.x = static_cast<int32_t>(region.left);
    line.y = static_cast<int32_t>(region.top + region.height - 1);
    stripes.get()[held.count++] = stripe;
  }
};

// The single shapes of one stripe that no region holds (`shapes`, sorted by top row), grouped
// into text lines (shapes whose rows overlap). Of three ways, the one of fewest bytes by the
// measures above: each line a region of its own or symbols, whichever costs less; all the
// shapes in one region; the lines that are cheaper as regions in one region, the others
// symbols. MMR cuts a region into bands at white rows after rows of two or more runs, so one
// region over many lines saves segment headers only where lines are not parted that way. The MQ
// coder codes the white rows between lines for almost nothing and a region's contexts learn
// from all its lines, so a region per line only pays its segment and its contexts' learning
// again: arithmetic coded, the stripe's shapes are weighed as one line (one region, or symbols;
// on the scanned pages that choice was within 0.1 % of the best of the three ways, at a third
// of the trial coding). drop[i] is set for the instances that go to regions; lineBytes[j]
// receives the measured bytes of the j-th line region.
int32_t foldStripe(NorvEncoder *encoder, const TclyTextInstance *instances, int32_t *shapes,
                   int32_t n, uint8_t stripe, const uint8_t *trained, LineRegions &lines,
                   uint8_t *drop, int64_t *lineBytes) {
  QtzState *state = encoder->state;
  qtz::OwnedBlock<int32_t> ends(
      state, static_cast<int32_t *>(qtz::allocate(state, 4 * size_t(std::max(n, 1)))));
  if (!ends) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const bool weighLines = mmrRegions(encoder);
  int32_t lineCount = 0;
  for (int32_t start = 0; start < n;) {
    int64_t bottom = instances[shapes[start]].y;
    int32_t stop = start + 1;
    while (stop < n && topRowOf(instances[shapes[stop]]) <= bottom)
      bottom = std::max<int64_t>(bottom, instances[shapes[stop++]].y);
    ends.get()[lineCount++] = stop;
    start = stop;
  }
  // One region per line, then one of all the shapes and one of the lines cheaper as regions.
  HeldArray weighedCount{state, lineCount + 2};
  OwnedBitmaps<ShapeRegion> weighed(
      &weighedCount, static_cast<ShapeRegion *>(
                         qtz::allocateZeroed(state, size_t(lineCount) + 2, sizeof(ShapeRegion))));
  if (!weighed) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  ShapeRegion *line = weighed.get();
  ShapeRegion &all = line[lineCount], &some = line[lineCount + 1];
  // Per line: region or symbols.
  int64_t separate = 0, symbolsOfRest = 0;
  int32_t cheaper = 0;  // shapes of the lines cheaper as regions, moved to the front
  qtz::OwnedBlock<int32_t> chosen(
      state, static_cast<int32_t *>(qtz::allocate(state, 4 * size_t(std::max(n, 1)))));
  if (!chosen) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (int32_t l = 0, start = 0; l < lineCount; start = ends.get()[l++]) {
    const int32_t count = ends.get()[l] - start;
    int64_t asSymbols = 0;
    line[l].bytes = -1;
    int32_t status =
        weighLines ? drawShapes(encoder, instances, shapes + start, count, line[l]) : QTZ_OK;
    if (status == QTZ_OK)
      status = symbolBytes(encoder, instances, shapes + start, count, trained, &asSymbols);
    if (status != QTZ_OK) return status;
    if (line[l].bytes >= 0 && line[l].bytes < asSymbols) {
      separate += line[l].bytes;
      for (int32_t m = start; m < ends.get()[l]; ++m) chosen.get()[cheaper++] = shapes[m];
    } else {
      separate += asSymbols;
      symbolsOfRest += asSymbols;
      line[l].bytes = -1;
    }
  }
  // One line: its region is the region of all the shapes (and of those cheaper as regions).
  all.bytes = some.bytes = -1;
  int32_t status = lineCount > 1 || !weighLines ? drawShapes(encoder, instances, shapes, n, all)
                                                : int32_t{QTZ_OK};
  if (status == QTZ_OK && cheaper > 0 && cheaper < n)
    status = drawShapes(encoder, instances, chosen.get(), cheaper, some);
  if (status != QTZ_OK) return status;
  const int64_t allBytes = all.bytes >= 0 ? all.bytes : INT64_MAX;
  const int64_t someBytes = some.bytes >= 0 ? some.bytes + symbolsOfRest : INT64_MAX;
  auto add = [&](ShapeRegion &region) {
    lineBytes[lines.held.count] = region.bytes;
    lines.add(region, stripe);
  };
  if (allBytes < separate && allBytes <= someBytes) {
    add(all);
    for (int32_t m = 0; m < n; ++m) drop[shapes[m]] = 1;
  } else if (someBytes < separate) {
    add(some);
    for (int32_t m = 0; m < cheaper; ++m) drop[chosen.get()[m]] = 1;
  } else {
    for (int32_t l = 0, start = 0; l < lineCount; start = ends.get()[l++]) {
      if (line[l].bytes < 0) continue;
      add(line[l]);
      for (int32_t m = start; m < ends.get()[l]; ++m) drop[shapes[m]] = 1;
    }
  }
  return QTZ_OK;
}

// How far from a generic region's box a single shape may lie and still be weighed for the region
// (on the scanned pages measured, 8 to 40 pixels save about the same, 0 or 100 less).
constexpr int64_t kNearRegion = 20;

// The single shapes at loose[0 .. *looseCount) left as symbols (drop not set) that reach into a
// generic region's box or lie within kNearRegion pixels of it (on printed music the notes that
// hang below a staff, slurs and braces beside the staves' region): each region takes all those
// near it, its box grown to hold them, when its MMR bytes grow by fewer than the shapes cost as
// symbols (two codings of the region per region with such shapes). A region keeps to its
// stripe: a region of the first stripe takes no shape that reaches the split row, one of the
// second none that reaches above both the split row and the region's own top. Taken shapes are
// appended to folded (*n grows), marked in drop and leave the loose list. weighed[i] receives the
// bytes of the page's i-th generic region as it is left, where it was weighed.
int32_t foldNearShapes(NorvEncoder *encoder, const TclyPageRecord &page,
                       const TclyTextInstance *instances, int32_t *loose, int32_t *looseCount,
                       FoldedShape *folded, int32_t *n, uint8_t *drop, int64_t *weighed) {
  QtzState *state = encoder->state;
  if (*looseCount == 0 || page.generics == nullptr) return QTZ_OK;
  qtz::OwnedBlock<int32_t> near(
      state, static_cast<int32_t *>(qtz::allocate(state, 4 * size_t(*looseCount))));
  if (!near) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const int64_t split = page.splitRow;
  const bool striped = split > 0 && split < page.height;
  int32_t at = 0;
  for (const QtzAdtListNode *g = page.generics->head; g != nullptr; g = g->next, ++at) {
    const auto *region = static_cast<const TclyToken *>(g->data);
    const int64_t regionBottom = bottomRowOf(region);
    const int64_t regionTop = topRowOf(region);
    const bool second = striped && regionBottom >= split;
    int32_t k = 0;
    for (int32_t j = 0; j < *looseCount; ++j) {
      const TclyTextInstance &in = instances[loose[j]];
      const int64_t top = topRowOf(in);
      if (drop[loose[j]] != 0 || int64_t{in.x} + in.symbol->width + kNearRegion <= region->x ||
          in.x >= int64_t{region->x} + region->width + kNearRegion ||
          in.y + kNearRegion < regionTop || top > regionBottom + kNearRegion)
        continue;
      if (striped && (second ? top < std::min(split, regionTop) : in.y >= split)) continue;
      near.get()[k++] = loose[j];
    }
    if (k == 0) continue;
    int64_t before = 0, after = 0, asSymbols = 0;
    int32_t status = regionBytes(encoder, region, folded, *n, &before);
    for (int32_t m = 0; m < k; ++m) {
      const TclyTextInstance &in = instances[near.get()[m]];
      folded[*n + m] = {region, in.symbol, in.x, topRowOf(in), nullptr};
    }
    if (status == QTZ_OK) status = regionBytes(encoder, region, folded, *n + k, &after);
    if (status == QTZ_OK)
      status = symbolBytes(encoder, instances, near.get(), k, nullptr, &asSymbols);
    if (status != QTZ_OK) return status;
    weighed[at] = before;
    if (after - before >= asSymbols) continue;
    weighed[at] = after;
    *n += k;
    for (int32_t m = 0; m < k; ++m) drop[near.get()[m]] = 1;
  }
  int32_t kept = 0;
  for (int32_t j = 0; j < *looseCount; ++j)
    if (drop[loose[j]] == 0) loose[kept++] = loose[j];
  *looseCount = kept;
  return QTZ_OK;
}

// Generic regions of one stripe whose rows overlap (on printed music a brace beside its staves,
// the scan's edge beside the page's content) are coded as one region where that measures fewer
// bytes than the two apart: rows shared by the two are coded once, with one segment header and
// one first row against white instead of two. Regions are taken in list order; each is weighed
// against the regions after it not yet joined, then against the regions of single shapes' lines
// (foldStripe), with the rows it has grown to so far. A joined region is appended to folded (*n
// grows) as drawn into the region it joins, and the shapes folded into it move to that region;
// it is freed with the others of its kind but writes no segment. alone[i] holds the bytes of the
// page's i-th generic region (then of the line regions) as coded alone, or -1 until weighed.
constexpr int64_t kJoinedWhite = int64_t{1} << 18;

int32_t joinRegions(NorvEncoder *encoder, const TclyPageRecord &page, const LineRegions &lines,
                    FoldedShape *folded, int32_t *n, int64_t *alone) {
  if (page.generics == nullptr || page.generics->count + lines.held.count < 2) return QTZ_OK;
  const int32_t regions = page.generics->count + lines.held.count;
  QtzState *state = encoder->state;
  qtz::OwnedBlock<int32_t> moved(  // shapes of the region weighed for joining
      state, static_cast<int32_t *>(qtz::allocate(state, 4 * size_t(std::max(*n, 1)))));
  if (!moved) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const bool mmr = mmrRegions(encoder);
  auto bytesAlone = [&](const TclyToken *r, int32_t at, int64_t *bytes) {
    int32_t status = QTZ_OK;
    if (alone[at] < 0) status = regionBytes(encoder, r, folded, *n, &alone[at]);
    *bytes = alone[at];
    return status;
  };
  const int64_t split = page.splitRow;
  const bool striped = split > 0 && split < page.height;
  auto secondStripe = [&](const TclyToken *r) { return striped && bottomRowOf(r) >= split; };
  int32_t at = 0;
  for (const QtzAdtListNode *a = page.generics->head; a != nullptr; a = a->next, ++at) {
    const auto *region = static_cast<const TclyToken *>(a->data);
    if (joinedRegion(region, folded, *n)) continue;
    int64_t top = topRowOf(region), bottom = bottomRowOf(region);
    int64_t left = region->x, right = int64_t{region->x} + region->width;
    // The later regions of the list, then the line regions.
    const QtzAdtListNode *c = a->next;
    for (int32_t otherAt = at + 1; otherAt < regions; ++otherAt) {
      const TclyToken *other = c != nullptr ? static_cast<const TclyToken *>(c->data)
                                            : &lines.regions.get()[otherAt - page.generics->count];
      if (c != nullptr) c = c->next;
      if (secondStripe(other) != secondStripe(region) || topRowOf(other) > bottom ||
          bottomRowOf(other) < top || joinedRegion(other, folded, *n))
        continue;
      const int64_t joinedLeft = std::min<int64_t>(left, other->x);
      const int64_t joinedRight = std::max<int64_t>(right, int64_t{other->x} + other->width);
      const int64_t added =
          (joinedRight - joinedLeft) *
              (std::max(bottom, bottomRowOf(other)) - std::min(top, topRowOf(other)) + 1) -
          (right - left) * (bottom - top + 1) - int64_t{other->width} * other->height;
      if (!mmr && added > kJoinedWhite) continue;
      int64_t mine = 0, apart = 0, together = 0;
      int32_t status = bytesAlone(region, at, &mine);
      if (status == QTZ_OK) status = bytesAlone(other, otherAt, &apart);
      int32_t shapes = 0;
      for (int32_t i = 0; i < *n; ++i) {
        if (folded[i].region != other) continue;
        folded[i].region = region;
        moved.get()[shapes++] = i;
      }
      folded[*n] = {region, nullptr, 0, 0, other};
      if (status == QTZ_OK) status = regionBytes(encoder, region, folded, *n + 1, &together);
      if (status != QTZ_OK) return status;
      if (together >= mine + apart) {
        for (int32_t m = 0; m < shapes; ++m) folded[moved.get()[m]].region = other;
        continue;
      }
      ++*n;
      alone[at] = together;
      top = std::min(top, topRowOf(other)), bottom = std::max(bottom, bottomRowOf(other));
      left = joinedLeft, right = joinedRight;
    }
  }
  return QTZ_OK;
}

// The page's own symbols that one instance alone uses are drawn into generic regions rather
// than coded in the page dictionary and placed by a text region. One whose box lies inside one
// of the page's generic regions is drawn into that region (*folded receives those shapes): in
// the region's code it costs about what its bitmap does in a dictionary, and its width,
// symbol-ID code, placement and ID are saved (on printed music, whose staves make one generic
// region, most marks are single). The others go, stripe by stripe, to regions of their text
// lines (MMR) or of their stripe (arithmetic coding) where the measured bytes are fewer
// (foldStripe; on the scanned book pages measured most shapes are single, and their lines'
// regions take 4 to 14 % fewer bytes than their symbols with MMR; arithmetic coded, the nine
// scanned pages lose 3.5 % lossless, 0.7 % lossy). With MMR, those left as symbols may then go
// to a generic region beside them (foldNearShapes); arithmetic coded, that saved 8 bytes of the
// nine scanned pages lossless and cost 37 lossy, at two trial codings of each region with such
// shapes, and is not done. The folded symbols are marked emitted, so the page dictionary leaves
// them out, and their instances leave the list (its order kept).
int32_t foldSingleShapes(NorvEncoder *encoder, int32_t b, TclyTextInstance *instances,
                         int32_t *count, qtz::OwnedBlock<FoldedShape> &folded, int32_t *foldedCount,
                         LineRegions &lines) {
  QtzState *state = encoder->state;
  const TclyPageRecord &page = encoder->section->pages[b];
  const NorvPageSymbols &own = encoder->pageSymbols[b];
  TclySymbolRecord *first = encoder->symbols + own.first, *end = first + own.count;
  const size_t slots = size_t(std::max(*count, 1));
  qtz::OwnedBlock<int32_t> uses(
      state, static_cast<int32_t *>(
                 qtz::allocateZeroed(state, size_t(std::max(own.count, 1)), sizeof(int32_t))));
  qtz::OwnedBlock<int32_t> loose(state, static_cast<int32_t *>(qtz::allocate(state, 4 * slots)));
  qtz::OwnedBlock<uint8_t> drop(state,
                                static_cast<uint8_t *>(qtz::allocateZeroed(state, slots, 1)));
  const size_t regions = page.generics != nullptr ? size_t(page.generics->count) : 0;
  // Shapes, then joined regions: the page's and at most one line region per shape.
  folded.reset(static_cast<FoldedShape *>(
      qtz::allocate(state, sizeof(FoldedShape) * (2 * slots + regions))));
  lines.regions.reset(static_cast<TclyToken *>(qtz::allocate(state, sizeof(TclyToken) * slots)));
  lines.stripes.reset(static_cast<uint8_t *>(qtz::allocate(state, slots)));
  // The bytes of the page's generic regions and then of the line regions, once weighed.
  qtz::OwnedBlock<int64_t> weighed(
      state, static_cast<int64_t *>(qtz::allocate(state, 8 * (slots + regions))));
  if (!uses || !loose || !drop || !folded || !lines.regions || !lines.stripes || !weighed)
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  std::fill(weighed.get(), weighed.get() + slots + regions, int64_t{-1});
  auto ownIndex = [&](const TclySymbolRecord *s) { return s >= first && s < end ? s - first : -1; };
  for (int32_t i = 0; i < *count; ++i)
    if (const auto k = ownIndex(instances[i].symbol); k >= 0) uses.get()[k]++;
  // Arithmetic coding: the dictionary's contexts after the page's symbols used more than once.
  qtz::OwnedBlock<uint8_t> trained(state, nullptr);
  if (!mmrRegions(encoder)) {
    const int32_t contextCount = QtzJbig2_contextCount(encoder->out->handle);
    trained.reset(
        static_cast<uint8_t *>(qtz::allocateZeroed(state, size_t(std::max(contextCount, 1)), 1)));
    if (!trained) return qtz::report(state, QTZ_ERR_NO_MEMORY);
    for (int32_t k = 0; k < own.count; ++k) {
      const TclySymbolRecord &s = first[k];
      if (uses.get()[k] < 2 || s.bitmap == nullptr) continue;
      int64_t unused = 0;
      if (int32_t status = QtzJbig2_regionBytes(encoder->out->handle, s.bitmap, s.width, s.height,
                                                s.wordsPerRow, -1, &unused, trained.get());
          status != QTZ_OK)
        return status;
    }
  }
  const int32_t split = page.splitRow;
  const bool striped = split > 0 && split < page.height;
  auto stripeOf = [&](const TclyTextInstance &in) -> uint8_t {
    return striped && in.y >= split ? 2 : 1;
  };
  // Arithmetic coded, a shape inside a region is weighed with the others of its stripe: in the
  // region's contexts it may cost more than in the dictionary's trained ones (on a rendered page
  // of 600 dpi two shapes drawn into a region cost 65 bytes more than as symbols).
  const QtzAdtList *holding = trained ? nullptr : page.generics;
  int32_t n = 0, looseCount = 0;
  for (int32_t i = 0; i < *count; ++i) {
    const TclyTextInstance &in = instances[i];
    const auto k = ownIndex(in.symbol);
    if (k < 0 || uses.get()[k] != 1) continue;
    const TclyToken *inside = nullptr;
    const int64_t top = topRowOf(in);
    for (const QtzAdtListNode *g = holding != nullptr ? holding->head : nullptr; g != nullptr;
         g = g->next) {
      const auto *region = static_cast<const TclyToken *>(g->data);
      const int64_t regionTop = topRowOf(region);
      if (in.x >= region->x && in.x + in.symbol->width <= int64_t{region->x} + region->width &&
          top >= regionTop && in.y <= bottomRowOf(region)) {
        inside = region;
        break;
      }
    }
    if (inside == nullptr) {
      // A line region stays inside its stripe: a shape of the second stripe reaching above
      // the split stays a symbol.
      if (stripeOf(in) == 1 || top >= split) loose.get()[looseCount++] = i;
      continue;
    }
    drop.get()[i] = 1;
    folded.get()[n++] = {inside, in.symbol, in.x, top, nullptr};
  }
  // By stripe, then top row.
  int32_t *order = loose.get();
  std::sort(order, order + looseCount, [&](int32_t a, int32_t c) {
    const uint8_t sa = stripeOf(instances[a]), sc = stripeOf(instances[c]);
    if (sa != sc) return sa < sc;
    const int64_t ta = topRowOf(instances[a]), tc = topRowOf(instances[c]);
    return ta != tc ? ta < tc : a < c;
  });
  for (int32_t start = 0; start < looseCount;) {
    const uint8_t stripe = stripeOf(instances[order[start]]);
    int32_t stop = start + 1;
    while (stop < looseCount && stripeOf(instances[order[stop]]) == stripe) ++stop;
    const int32_t status = foldStripe(encoder, instances, order + start, stop - start, stripe,
                                      trained.get(), lines, drop.get(), weighed.get() + regions);
    if (status != QTZ_OK) return status;
    start = stop;
  }
  if (int32_t status = mmrRegions(encoder)
                           ? foldNearShapes(encoder, page, instances, loose.get(), &looseCount,
                                            folded.get(), &n, drop.get(), weighed.get())
                           : int32_t{QTZ_OK};
      status != QTZ_OK)
    return status;
  if (int32_t status = joinRegions(encoder, page, lines, folded.get(), &n, weighed.get());
      status != QTZ_OK)
    return status;
  int32_t kept = 0;
  for (int32_t i = 0; i < *count; ++i) {
    if (drop.get()[i] == 0) {
      instances[kept++] = instances[i];
      continue;
    }
    first[ownIndex(instances[i].symbol)].emitted = 1;
  }
  *count = kept;
  *foldedCount = n;
  return QTZ_OK;
}

// What a band of a generic region takes as a page symbol beside its code: its height, width and
// code size in the dictionary and its place and ID in the text region (measured on the scanned
// pages: 10 to 11 bytes a band).
constexpr int32_t kBandSymbolBytes = 11;

// MMR coding: the bands in which the page's generic regions and line regions would be coded
// (QtzJbig2_mmrBands) become symbols of the page dictionary, each placed once by the text region
// of its stripe, instead of generic region segments. A band's MMR code is the same in either
// place (alone in its height class, or beside bands of its height, whose union the dictionary
// splits where a common reader would misdraw it); as a symbol it costs its height, width and
// code size and its place in the text region (on the scanned pages some 12 bytes), as a segment
// its header, region information and flags (29 bytes). Only where the page codes a page
// dictionary and the band's stripe a text region anyway: a region with a band reaching out of
// its stripe, or in a stripe without instances, stays a generic region.
void releaseDrawnBitmaps(QtzState *state, qtz::GrowableArray<uint32_t *> *drawn) {
  for (int32_t i = 0; i < drawn->size(); ++i) qtz::release(state, drawn->data()[i]);
}
using OwnedDrawnBitmaps = qtz::Owner<qtz::GrowableArray<uint32_t *>, releaseDrawnBitmaps, QtzState>;

// The owner of the drawn bitmaps points at `drawn`: the record is never copied or moved.
struct RegionSymbols {
  QtzState *state;
  qtz::GrowableArray<uint32_t *> drawn;         // region bitmaps drawn for the bands
  OwnedDrawnBitmaps drawnHeld{state, &drawn};   // gives them back
  qtz::GrowableArray<const TclyToken *> taken;  // the regions coded as bands
  qtz::OwnedBlock<TclySymbolRecord> records;    // copies of the page's own symbols, then bands
  int32_t count = 0;
  explicit RegionSymbols(QtzState *s) : state(s), drawn(s), taken(s), records(s, nullptr) {}
  RegionSymbols(const RegionSymbols &) = delete;
  RegionSymbols &operator=(const RegionSymbols &) = delete;
};

// One band of a region: its rows within the region's drawn bitmap and its place on the page.
struct RegionBand {
  const uint32_t *rows;
  int32_t width, height, wordsPerRow;
  int64_t left, top;
};

int32_t regionsAsSymbols(NorvEncoder *encoder, int32_t b,
                         qtz::OwnedBlock<TclyTextInstance> &instances, int32_t *count,
                         qtz::OwnedBlock<FoldedShape> &folded, int32_t *foldedCount,
                         const LineRegions &lines, RegionSymbols &out) {
  QtzState *state = encoder->state;
  const TclyPageRecord &page = encoder->section->pages[b];
  const NorvPageSymbols &own = encoder->pageSymbols[b];
  TclySymbolRecord *first = encoder->symbols + own.first;
  int32_t fresh = 0;
  for (int32_t i = 0; i < own.count; ++i) fresh += first[i].emitted == 0 ? 1 : 0;
  if (fresh == 0 || encoder->regionSegmentsOnly != 0) return QTZ_OK;
  const int64_t split = page.splitRow;
  const bool striped = split > 0 && split < page.height;
  int32_t inStripe[2] = {0, 0};
  for (int32_t i = 0; i < *count; ++i) inStripe[striped && instances.get()[i].y >= split]++;
  qtz::GrowableArray<RegionBand> bands(state);
  auto weigh = [&](const TclyToken *region, bool second) -> int32_t {
    if (inStripe[second ? 1 : 0] == 0) return QTZ_OK;
    DrawnRegion drawn(state);
    int32_t status = drawRegion(state, region, folded.get(), *foldedCount, drawn);
    if (status != QTZ_OK) return status;
    qtz::GrowableArray<RegionBand> mine(state);
    bool inside = true;
    QtzJbig2_mmrBands(drawn.rows, drawn.width, drawn.height, drawn.wordsPerRow,
                      [&](int32_t from, int32_t end) {
                        const int64_t top = drawn.top + from, bottom = drawn.top + end - 1;
                        if (striped && (second ? top < split : bottom >= split)) inside = false;
                        RegionBand *slot = mine.nextSlot();
                        if (slot == nullptr) {
                          status = qtz::report(state, QTZ_ERR_NO_MEMORY);
                          return;
                        }
                        *slot = {drawn.rows + int64_t{from} * drawn.wordsPerRow,
                                 drawn.width,
                                 end - from,
                                 drawn.wordsPerRow,
                                 drawn.left,
                                 top};
                        mine.keepNextSlot();
                      });
    if (status != QTZ_OK) return status;
    if (!inside || mine.size() == 0) return QTZ_OK;
    if (!bands.reserve(bands.size() + mine.size())) return qtz::report(state, QTZ_ERR_NO_MEMORY);
    for (int32_t k = 0; k < mine.size(); ++k) {
      *bands.nextSlot() = mine.data()[k];
      bands.keepNextSlot();
    }
    uint32_t **slot = out.drawn.nextSlot();
    const TclyToken **taken = out.taken.nextSlot();
    if (slot == nullptr || taken == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
    *slot = drawn.drawn.release();
    out.drawn.keepNextSlot();
    *taken = region;
    out.taken.keepNextSlot();
    return QTZ_OK;
  };
  for (const QtzAdtListNode *g = page.generics != nullptr ? page.generics->head : nullptr;
       g != nullptr; g = g->next) {
    const auto *region = static_cast<const TclyToken *>(g->data);
    if (joinedRegion(region, folded.get(), *foldedCount)) continue;
    if (int32_t status = weigh(region, striped && bottomRowOf(region) >= split); status != QTZ_OK)
      return status;
  }
  for (int32_t i = 0; i < lines.held.count; ++i) {
    const TclyToken *region = &lines.regions.get()[i];
    if (joinedRegion(region, folded.get(), *foldedCount)) continue;
    if (int32_t status = weigh(region, lines.stripes.get()[i] == 2); status != QTZ_OK)
      return status;
  }
  const int32_t n = bands.size();
  if (n == 0) return QTZ_OK;
  out.records.reset(static_cast<TclySymbolRecord *>(
      qtz::allocate(state, sizeof(TclySymbolRecord) * (size_t(own.count) + size_t(n)))));
  qtz::OwnedBlock<TclyTextInstance> grown(
      state, static_cast<TclyTextInstance *>(
                 qtz::allocate(state, sizeof(TclyTextInstance) * (size_t(*count) + size_t(n)))));
  qtz::OwnedBlock<FoldedShape> marks(
      state, static_cast<FoldedShape *>(qtz::allocate(
                 state, sizeof(FoldedShape) * (size_t(*foldedCount) + size_t(out.taken.size())))));
  if (!out.records || !grown || !marks) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  TclySymbolRecord *records = out.records.get();
  std::copy(first, first + own.count, records);
  for (int32_t j = 0; j < n; ++j) {
    const RegionBand &band = bands.data()[j];
    records[own.count + j] = symbolRecord(
        const_cast<uint32_t *>(band.rows), static_cast<uint16_t>(band.width),
        static_cast<uint16_t>(band.height), static_cast<uint16_t>(band.wordsPerRow), 1);
  }
  out.count = own.count + n;
  TclyTextInstance *placed = grown.get();
  for (int32_t i = 0; i < *count; ++i) {
    placed[i] = instances.get()[i];
    const TclySymbolRecord *s = placed[i].symbol;
    if (s >= first && s < first + own.count) placed[i].symbol = records + (s - first);
  }
  for (int32_t j = 0; j < n; ++j) {
    const RegionBand &band = bands.data()[j];
    placed[*count + j] =
        TclyTextInstance{&records[own.count + j], nullptr, static_cast<int32_t>(band.left),
                         static_cast<int32_t>(band.top + band.height - 1)};
  }
  *count += n;
  std::stable_sort(placed, placed + *count, above);
  instances.reset(grown.release());
  std::copy(folded.get(), folded.get() + *foldedCount, marks.get());
  for (int32_t i = 0; i < out.taken.size(); ++i)
    marks.get()[(*foldedCount)++] = {nullptr, nullptr, 0, 0, out.taken.data()[i]};
  folded.reset(marks.release());
  return QTZ_OK;
}

// The line regions of one stripe.
int32_t codeLineRegions(NorvEncoder *encoder, const LineRegions &lines, uint8_t stripe,
                        const FoldedShape *folded, int32_t foldedCount) {
  for (int32_t i = 0; i < lines.held.count; ++i) {
    if (lines.stripes.get()[i] != stripe ||
        joinedRegion(&lines.regions.get()[i], folded, foldedCount))
      continue;
    if (int32_t status = codeGenericRegion(encoder, &lines.regions.get()[i], nullptr, 0);
        status != QTZ_OK)
      return status;
  }
  return QTZ_OK;
}

// Page b of the ended section (see the file comment).
int32_t encodeOnePage(NorvEncoder *encoder, int32_t b) {
  QtzState *state = encoder->state;
  TclyOutput *out = encoder->out;
  TclyPageRecord &page = encoder->section->pages[b];
  const NorvPageSymbols &own = encoder->pageSymbols[b];
  int32_t status = QTZ_OK;
  if (encoder->doc->deskew != nullptr && page.skewAngle != 0.0f) {
    if ((status = deskewPageGenericRegions(state, &page)) != QTZ_OK) return status;
  }
  encoder->colourFlag = page.colour != 0 ? 1 : 0;
  out->ops.user = &encoder->colourFlag;
  status = QtzJbig2_encodePageInfo(page.width, page.height, page.xdpi, page.ydpi, out->handle,
                                   &encoder->colourFlag);
  if (status != QTZ_OK) return status;
  TclyTextInstance *instanceArray = nullptr;
  QtzTokenBitmap *tokenArray = nullptr;
  int32_t count = 0;
  qtz::OwnedBlock<TclyTextInstance> instances(state, nullptr);
  qtz::OwnedBlock<QtzTokenBitmap> tokens(state, nullptr);
  auto build = [&] {
    const int32_t built = buildInstances(encoder, b, &instanceArray, &tokenArray, &count);
    instances.reset(instanceArray);
    tokens.reset(tokenArray);
    return built;
  };
  // Shapes fold into generic regions only where the page's tokens keep their places (no token
  // deskew); regions become page symbols only where they are MMR coded.
  const bool fold = page.colour == 0 && encoder->doc->deskew == nullptr && own.count > 0 &&
                    encoder->keepSingleShapes == 0;
  const bool mmr = mmrRegions(encoder);
  qtz::OwnedBlock<FoldedShape> folded(state, nullptr);
  int32_t foldedCount = 0;
  encoder->bandBytes =
      encoder->regionSegmentsOnly != 0 || !mmr ? jbig2::kRegionSegmentBytes : kBandSymbolBytes;
  LineRegions lines{{state, 0}};
  if (fold && ((status = build()) != QTZ_OK ||
               (status = foldSingleShapes(encoder, b, instances.get(), &count, folded, &foldedCount,
                                          lines)) != QTZ_OK))
    return status;
  RegionSymbols regionSymbols(state);
  if (fold && mmr &&
      (status = regionsAsSymbols(encoder, b, instances, &count, folded, &foldedCount, lines,
                                 regionSymbols)) != QTZ_OK)
    return status;
  void *pageDictionary = nullptr;
  if (own.count > 0) {
    TclySymbolRecord *pageSymbols =
        regionSymbols.count > 0 ? regionSymbols.records.get() : encoder->symbols + own.first;
    const int32_t pageSymbolCount = regionSymbols.count > 0 ? regionSymbols.count : own.count;
    status = out->ops.pageDict(pageSymbols, pageSymbolCount, page.width, page.height, page.xdpi,
                               page.ydpi, 0, out->dictionary, &pageDictionary, 0, 0, out->handle,
                               out->ops.user);
    if (status != QTZ_OK) return status;
    // The copies were coded: the page's own records are emitted as they are.
    if (regionSymbols.count > 0)
      for (int32_t i = 0; i < own.count; ++i)
        encoder->symbols[own.first + i].emitted = pageSymbols[i].emitted;
    // The dictionary keeps the symbols' sizes; their bitmaps are no longer needed (the folded
    // shapes' once their regions are written).
    if (!fold) releaseBitmaps(state, encoder->symbols, own.first, own.count);
  }
  qtz::OwnedBlock<TclySymbolRecord> variants(state, nullptr);
  if ((status = codeDeskewedVariants(encoder, page, variants)) != QTZ_OK) return status;
  if (encoder->doc->deskew != nullptr && page.skewAngle != 0.0f) {
    if ((status = rotatePageTokens(state, page)) != QTZ_OK) return status;
  }
  if (!fold && (status = build()) != QTZ_OK) return status;
  const void *dictionary = pageDictionary != nullptr ? pageDictionary : out->dictionary;
  const int32_t pageNumber = page.pageNumber + 1;

  if (page.colour != 0) {
    QtzColorState *colours = nullptr;
    if ((status = initColors(&colours, encoder->verbose, state)) != QTZ_OK) return status;
    TclyColourOrder order{encodeColors, &encoder->colourPayload, 0, colours};
    status =
        out->ops.textRegion(instances.get(), count, page.width, page.height, page.xdpi, page.ydpi,
                            &order, pageNumber, dictionary, 1, out->handle, nullptr);
    cleanupColors(colours);
    encoder->colourPayloadLength = order.size;
    if (status != QTZ_OK) return status;
  } else {
    const int32_t split = page.splitRow;
    const bool striped = split > 0 && split < page.height;
    const int32_t rows = striped ? split : page.height;
    int32_t first = 0;
    while (first < count && (!striped || instances.get()[first].y < split)) ++first;
    const int32_t top = 0;
    status =
        out->ops.textRegion(instances.get(), first, page.width, rows, page.xdpi, page.ydpi, nullptr,
                            pageNumber, dictionary, striped ? 0 : 1, out->handle, &top);
    if (status == QTZ_OK) status = codeHalftones(encoder, page, 1, pageNumber);
    if (status == QTZ_OK && !striped) status = codeHalftones(encoder, page, 2, pageNumber);
    if (status == QTZ_OK)
      status = codeGenericRegions(encoder, page.generics, striped ? split : INT64_MAX, folded.get(),
                                  foldedCount);
    if (status == QTZ_OK) status = codeLineRegions(encoder, lines, 1, folded.get(), foldedCount);
    if (status == QTZ_OK && striped) {
      status = QtzJbig2_encodeEndOfStripe(split - 1, pageNumber, out->handle);
      for (int32_t i = first; i < count; ++i) instances.get()[i].y -= split;
      if (status == QTZ_OK)
        status = out->ops.textRegion(instances.get() + first, count - first, page.width,
                                     page.height - split, page.xdpi, page.ydpi, nullptr, pageNumber,
                                     dictionary, 1, out->handle, &split);
      if (status == QTZ_OK) status = codeHalftones(encoder, page, 2, pageNumber);
      if (status == QTZ_OK)
        status = codeGenericRegions(encoder, page.generics, INT64_MAX, folded.get(), foldedCount);
      if (status == QTZ_OK) status = codeLineRegions(encoder, lines, 2, folded.get(), foldedCount);
    }
    if (status != QTZ_OK) return status;
    tclyFreeTokenList(state, page.generics);
    page.generics = nullptr;
    if (fold) releaseBitmaps(state, encoder->symbols, own.first, own.count);
  }
  if (pageDictionary != nullptr) {
    status = out->ops.freeDict(pageDictionary, out->handle, out->ops.user);
    if (status != QTZ_OK) return status;
  }
  return out->ops.endOfPage(out->handle, out->ops.user);
}

// After the section's last page: its page-private records go, and a final section's
// dictionaries are forgotten (the next section codes its symbols anew).
int32_t finishSection(NorvEncoder *encoder) {
  finishPrivateSymbols(encoder);
  TclyOutput *out = encoder->out;
  int32_t status = QTZ_OK;
  if (encoder->sectionFinal != 0) {
    status = out->ops.freeDict(out->dictionary, out->handle, out->ops.user);
    out->dictionary = nullptr;
  }
  if (status == QTZ_OK && out->final != 0)
    status = out->ops.freeDict(nullptr, out->handle, nullptr);
  return status;
}

// The per-page deskewed variants of the section's large classes (every class with members has
// a record by now, so none is left to the private list).
int32_t deskewClasses(NorvEncoder *encoder) {
  QtzState *state = encoder->state;
  TclySection *section = encoder->section;
  qtz::OwnedList privateList;
  if (QtzAdt_liNew(privateList.put(), state) != QTZ_OK ||
      QtzAdt_liNew(&encoder->deskewedVariants, state) != QTZ_OK)
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const int32_t status =
      deskewSectionClasses(encoder->doc->deskew, privateList.get(), section->pages,
                           section->pageCount, section->classes, encoder->deskewedVariants);
  if (status == QTZ_OK && privateList->count != 0)
    return qtz::reportText(state, QTZ_ERR_ASSERT, "A deskewed class without a symbol record");
  return status;
}

}  // namespace

namespace norvenc {

void dropSectionOutput(NorvEncoder *encoder) {
  finishPrivateSymbols(encoder);
  qtz::release(encoder->state, encoder->colourPayload);
  encoder->colourPayload = nullptr;
  encoder->colourPayloadLength = 0;
}

int32_t encodeSectionGlobals(NorvEncoder *encoder, uint8_t, uint8_t **data, size_t *length) {
  if (!valid(encoder)) return QTZ_ERR_ASSERT;
  QtzState *state = encoder->state;
  if (data == nullptr || length == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  if (encoder->section == nullptr || encoder->sectionOpen != 0)
    return qtz::reportText(state, QTZ_ERR_ASSERT, "No ended section to encode");
  norvenc::dropSectionOutput(encoder);
  TclyOutput *out = encoder->out;
  out->page = encoder->section->pages;
  encoder->pageIndex = 0;
  if (encoder->section->pageCount == 0) {
    *data = nullptr;
    *length = 0;
    return finishSection(encoder);
  }
  TclySection *section = encoder->section;
  TclyDeskewContext *deskew = encoder->doc->deskew;
  int32_t status = QTZ_OK;
  if (deskew != nullptr)
    status = countTokensToBeDeskewed(deskew, section->pages, section->pageCount, section->classes);
  if (status == QTZ_OK) status = collectSectionSymbols(encoder);
  if (status != QTZ_OK) return status;
  if (encoder->sectionSymbolCount > 0) {
    void *dictionary = nullptr;
    status = out->ops.sectionDict(encoder->symbols, encoder->sectionSymbolCount, out->dictionary,
                                  &dictionary, 0, 0, out->handle, out->ops.user);
    if (status != QTZ_OK) return status;
    if (dictionary != nullptr) {
      if (out->dictionary != nullptr) {
        status = out->ops.freeDict(out->dictionary, out->handle, out->ops.user);
        if (status != QTZ_OK) return status;
      }
      out->dictionary = dictionary;
    }
  }
  status = applyClassTemplates(state, section->classes);
  if (status == QTZ_OK && deskew != nullptr) status = deskewClasses(encoder);
  if (status != QTZ_OK) return status;
  return QtzJbig2_takeEncodedData(out->handle, data, length);
}

int32_t encodeSectionPages(NorvEncoder *encoder, uint8_t **data, size_t *length,
                           size_t *payloadLength) {
  if (!valid(encoder)) return QTZ_ERR_ASSERT;
  QtzState *state = encoder->state;
  if (data == nullptr || length == nullptr || payloadLength == nullptr)
    return qtz::report(state, QTZ_ERR_NULL);
  const TclySection *section = encoder->section;
  if (section == nullptr || encoder->sectionOpen != 0 || encoder->pageSymbols == nullptr ||
      encoder->pageIndex >= section->pageCount)
    return qtz::reportText(state, QTZ_ERR_ASSERT, "No page of an ended section to encode");
  TclyOutput *out = encoder->out;
  qtz::OwnedBlockList kept(state, nullptr);
  if (!mmrRegions(encoder) && QtzAdt_liNew(kept.put(), state) != QTZ_OK)
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  encoder->keptCodes = kept.get();
  int32_t status = encodeOnePage(encoder, encoder->pageIndex);
  encoder->keptCodes = nullptr;
  if (status != QTZ_OK) return status;
  ++encoder->pageIndex;
  uint8_t *bytes = nullptr;
  size_t size = 0;
  if ((status = QtzJbig2_takeEncodedData(out->handle, &bytes, &size)) != QTZ_OK) return status;
  qtz::OwnedBlock<uint8_t> owned(state, bytes);
  const size_t payload = encoder->colourPayload != nullptr ? encoder->colourPayloadLength : 0;
  if (payload > 0) {
    auto *grown = static_cast<uint8_t *>(qtz::resize(state, owned.get(), size + payload));
    if (grown == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
    owned.release();
    owned.reset(grown);
    std::memcpy(grown + size, encoder->colourPayload, payload);
  }
  qtz::release(state, encoder->colourPayload);
  encoder->colourPayload = nullptr;
  encoder->colourPayloadLength = 0;
  if (encoder->pageIndex == section->pageCount) {
    if ((status = finishSection(encoder)) != QTZ_OK) return status;
  } else {
    ++out->page;
  }
  *data = owned.release();
  *length = size + payload;
  *payloadLength = payload;
  return QTZ_OK;
}

}  // namespace norvenc
