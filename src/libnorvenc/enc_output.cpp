// The encoder assembly's page output: an ended section's symbols collected and coded as the
// section dictionary, then each page coded in turn (page information, page dictionary, text
// regions, halftone and generic regions, end of stripe, end of page).
//
// The section's symbols are collected by enc_section_symbols.cpp (section symbols first, then
// each page's own); each page's page dictionary holds its own symbols and is freed after the
// page.
//
// With a kept limit (a TIFF-FX output, whose reader keeps every section dictionary of the
// document it has read beside the dictionaries of the page it decodes), the section dictionary
// is written only while the section dictionaries keep at most all but an eighth of the limit
// with it, measured as the decoder counts (QtzJb2_outDictionaryBits), and each page of the
// section keeps its own symbols beside them within the limit. Otherwise nothing of it is
// written: every page codes the shared symbols it uses (those no dictionary written holds) in a
// page dictionary of its own, after its own symbols.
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
// Before its page dictionary is coded, a page's symbols that one instance alone uses may be
// drawn into generic regions and its overlapping generic regions joined (enc_single_shapes.cpp),
// and with MMR coding the bands of its generic regions may become page symbols
// (enc_region_symbols.cpp); its regions are drawn, weighed and coded by enc_page_regions.cpp.
//
// Failures: 10003 an encoder that does not point to itself, a page call without an ended
// section or past its last page, a token without a symbol record, records of the two
// documents that disagree; 1 out of memory (reported); the back end's statuses pass up.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "colour_payload.h"
#include "enc_page.h"
#include "jb2_stream.h"
#include "jbig2_output.h"
#include "qtz_adt_owner_internal.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tcly_deskew_internal.h"

using colcomp::cleanupColors;
using colcomp::encodeColors;
using colcomp::initColors;
using jbig2::QtzJb2_outDictionaryBits;
using jbig2::QtzJbig2_encodeEndOfStripe;
using jbig2::QtzJbig2_encodePageInfo;
using jbig2::QtzJbig2_takeEncodedData;
using tcly::applyClassTemplates;
using tcly::countTokensToBeDeskewed;
using tcly::deskewPageGenericRegions;
using tcly::deskewSectionClasses;
using tcly::rotateTokenPositions;
using tcly::tclyFreeTokenList;

namespace norvenc {

namespace {

bool valid(const NorvEncoder *encoder) {
  return encoder != nullptr && encoder->self == encoder;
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

// The records of instances that no dictionary written so far holds (shared symbols whose section
// dictionary the kept limit left unwritten, in this section or an earlier one of its run), coded
// as a page dictionary of copies, each once, in the order the instances first use them; those
// instances then point to the copies, which `copies` holds until the page is written.
int32_t codeBorrowedSymbols(NorvEncoder *encoder, const TclyPageRecord &page,
                            TclyTextInstance *instances, int32_t count,
                            qtz::OwnedBlock<TclySymbolRecord> &copies) {
  QtzState *state = encoder->state;
  struct Use {
    const TclySymbolRecord *record;
    int32_t instance;
  };
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) n += instances[i].symbol->emitted == 0 ? 1 : 0;
  if (n == 0) return QTZ_OK;
  qtz::OwnedBlock<Use> uses(state,
                            static_cast<Use *>(qtz::allocate(state, sizeof(Use) * size_t(n))));
  qtz::OwnedBlock<int32_t> heads(
      state, static_cast<int32_t *>(qtz::allocate(state, sizeof(int32_t) * size_t(n))));
  if (!uses || !heads) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  Use *use = uses.get();
  for (int32_t i = 0, k = 0; i < count; ++i)
    if (instances[i].symbol->emitted == 0) use[k++] = {instances[i].symbol, i};
  // By record, then by instance: each record's uses together, its first use first.
  std::sort(use, use + n, [](const Use &a, const Use &b) {
    return a.record != b.record ? std::less<>()(a.record, b.record) : a.instance < b.instance;
  });
  int32_t records = 0;
  for (int32_t k = 0; k < n; ++k)
    if (k == 0 || use[k].record != use[k - 1].record) heads.get()[records++] = k;
  int32_t *head = heads.get();
  std::sort(head, head + records,
            [&](int32_t a, int32_t b) { return use[a].instance < use[b].instance; });
  copies.reset(static_cast<TclySymbolRecord *>(
      qtz::allocate(state, sizeof(TclySymbolRecord) * size_t(records))));
  if (!copies) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (int32_t r = 0; r < records; ++r) {
    TclySymbolRecord &copy = copies.get()[r];
    copy = *use[head[r]].record;
    for (int32_t k = head[r]; k < n && use[k].record == use[head[r]].record; ++k)
      instances[use[k].instance].symbol = &copy;
  }
  TclyOutput *out = encoder->out;
  void *unused = nullptr;
  return out->ops.pageDict(copies.get(), records, page.width, page.height, page.xdpi, page.ydpi, 0,
                           out->dictionary, &unused, 0, 0, out->handle, out->ops.user);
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

// What a page's text and generic regions are coded from.
struct PageRegions {
  TclyTextInstance *instances;  // sorted by bottom row
  int32_t count;
  const FoldedShape *folded;
  int32_t foldedCount;
  const LineRegions *lines;
  const void *dictionary;
  int32_t pageNumber;
};

// A colour page: one text region, the colours of its instances collected behind the JBIG2 bytes.
int32_t codeColourPage(NorvEncoder *encoder, const TclyPageRecord &page, const PageRegions &r) {
  TclyOutput *out = encoder->out;
  QtzColorState *colours = nullptr;
  if (int32_t status = initColors(&colours, encoder->verbose, encoder->state); status != QTZ_OK)
    return status;
  TclyColourOrder order{encodeColors, &encoder->colourPayload, 0, colours};
  const int32_t status =
      out->ops.textRegion(r.instances, r.count, page.width, page.height, page.xdpi, page.ydpi,
                          &order, r.pageNumber, r.dictionary, 1, out->handle, nullptr);
  cleanupColors(colours);
  encoder->colourPayloadLength = order.size;
  return status;
}

// A bilevel page in its stripes (see the file comment): each stripe's text region, halftone
// regions, generic regions and line regions, the first closed by an end of stripe.
int32_t codeBilevelStripes(NorvEncoder *encoder, TclyPageRecord &page, const PageRegions &r) {
  TclyOutput *out = encoder->out;
  const int32_t split = page.splitRow;
  const bool striped = split > 0 && split < page.height;
  const int32_t rows = striped ? split : page.height;
  int32_t first = 0;
  while (first < r.count && (!striped || r.instances[first].y < split)) ++first;
  const int32_t top = 0;
  int32_t status =
      out->ops.textRegion(r.instances, first, page.width, rows, page.xdpi, page.ydpi, nullptr,
                          r.pageNumber, r.dictionary, striped ? 0 : 1, out->handle, &top);
  if (status == QTZ_OK) status = codeHalftones(encoder, page, 1, r.pageNumber);
  if (status == QTZ_OK && !striped) status = codeHalftones(encoder, page, 2, r.pageNumber);
  if (status == QTZ_OK)
    status = codeGenericRegions(encoder, page.generics, striped ? split : INT64_MAX, r.folded,
                                r.foldedCount);
  if (status == QTZ_OK) status = codeLineRegions(encoder, *r.lines, 1, r.folded, r.foldedCount);
  if (status != QTZ_OK || !striped) return status;
  status = QtzJbig2_encodeEndOfStripe(split - 1, r.pageNumber, out->handle);
  for (int32_t i = first; i < r.count; ++i) r.instances[i].y -= split;
  if (status == QTZ_OK)
    status = out->ops.textRegion(r.instances + first, r.count - first, page.width,
                                 page.height - split, page.xdpi, page.ydpi, nullptr, r.pageNumber,
                                 r.dictionary, 1, out->handle, &split);
  if (status == QTZ_OK) status = codeHalftones(encoder, page, 2, r.pageNumber);
  if (status == QTZ_OK)
    status = codeGenericRegions(encoder, page.generics, INT64_MAX, r.folded, r.foldedCount);
  if (status == QTZ_OK) status = codeLineRegions(encoder, *r.lines, 2, r.folded, r.foldedCount);
  return status;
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
  qtz::OwnedBlock<TclySymbolRecord> borrowed(state, nullptr);
  if ((status = codeBorrowedSymbols(encoder, page, instances.get(), count, borrowed)) != QTZ_OK)
    return status;
  const void *dictionary = pageDictionary != nullptr ? pageDictionary : out->dictionary;
  const int32_t pageNumber = page.pageNumber + 1;

  const PageRegions regions{instances.get(), count,      folded.get(), foldedCount,
                            &lines,          dictionary, pageNumber};
  status = page.colour != 0 ? codeColourPage(encoder, page, regions)
                            : codeBilevelStripes(encoder, page, regions);
  if (status != QTZ_OK) return status;
  if (page.colour == 0) {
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

// With a kept limit, a page's own dictionaries keep at least this share of it whatever the
// section dictionaries keep (they keep at most the rest): an eighth, 2^25 bits (4 MB) of the
// view control's limit, is more than twice what the own dictionaries of any of the scanned and
// rendered test pages keep (13.8 million bits, a lossless page of printed music).
constexpr int64_t kPageShare = 8;

// Whether the section's symbols go into a section dictionary, and what it keeps in a decoder
// (*bits, counted with a kept limit only): always without a kept limit; with one, when the
// section dictionaries with it keep at most all but a kPageShare-th of the limit, and each page
// of the section keeps its own symbols beside them within the limit.
int32_t sectionDictionaryFits(NorvEncoder *encoder, bool *fits, int64_t *bits) {
  *fits = true;
  *bits = 0;
  const int64_t limit = encoder->keptLimit;
  if (limit < 0) return QTZ_OK;
  QtzJb2Output *handle = encoder->out->handle;
  int32_t status =
      QtzJb2_outDictionaryBits(handle, encoder->symbols, encoder->sectionSymbolCount, true, bits);
  if (status != QTZ_OK) return status;
  const int64_t kept = encoder->sectionKept + *bits;
  *fits = kept <= limit - limit / kPageShare;
  for (int32_t i = 0; i < encoder->section->pageCount && *fits; ++i) {
    const NorvPageSymbols &own = encoder->pageSymbols[i];
    int64_t page = 0;
    status =
        QtzJb2_outDictionaryBits(handle, encoder->symbols + own.first, own.count, false, &page);
    if (status != QTZ_OK) return status;
    *fits = kept + page <= limit;
  }
  return QTZ_OK;
}

}  // namespace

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
  bool fits = true;
  int64_t bits = 0;
  if (encoder->sectionSymbolCount > 0 &&
      (status = sectionDictionaryFits(encoder, &fits, &bits)) != QTZ_OK)
    return status;
  if (encoder->sectionSymbolCount > 0 && fits) {
    void *dictionary = nullptr;
    status = out->ops.sectionDict(encoder->symbols, encoder->sectionSymbolCount, out->dictionary,
                                  &dictionary, 0, 0, out->handle, out->ops.user);
    if (status != QTZ_OK) return status;
    encoder->sectionKept += bits;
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
  OwnedKeptCodes kept(state, nullptr);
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
