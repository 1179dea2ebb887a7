// Symbol dictionaries and text regions of the document encoder's JBIG2 output.
//
// A dictionary call writes the symbols not yet emitted (none: nothing is written) as one
// dictionary in coding order (Huffman coded with tables chosen by cost, short symbols padded
// with white rows above them to the height of a taller class where that codes fewer classes for
// less; a region places a symbol by its bottom row, which the padding leaves in place), keeps
// its record (the symbols' sizes and the records they came from) on the section or page list
// and marks the symbols emitted; a failure leaves them unemitted. Section dictionaries form a
// chain: each after the first refers to the one before and exports all its symbols, so the
// handle keeps only the newest record, holding every section symbol in ID order. A text region
// refers to that dictionary, then the page dictionary; an instance's symbol is looked up among
// their records (sorted by record address, so the token document's records are never written
// to), and its top row is its bottom row minus its height plus 1. Positions are 32-bit; a top
// row below -2^31 gives 2. The colour payload coder, when given, receives the instances' tokens
// in coding order after the region is written. A region with lastStripe set releases the page
// dictionaries (retention flag 0 in its referred-to list). What the dictionaries a call would
// write keep in a decoder (the kept bits of its symbol dictionaries) is measured over the same
// layout of dictionaries and padded heights, without writing them.
//
// A Huffman-coded region's symbol-ID code has a line per symbol it lists, and a code table holds
// at most kMaxCodeLines lines: with Huffman text regions no dictionary holds more symbols (the
// rest go to further dictionaries; a section chain that would grow past the limit starts a new
// chain beside it), and a region whose dictionaries hold more together is written as several
// regions, each referring to a run of dictionaries that fits and placing the instances whose
// symbols they hold; their tokens reach the colour payload coder in region order.
#include <algorithm>

#include "jbig2_huffman.h"
#include "jbig2_output_handle.h"
#include "jbig2_report.h"
#include "jbig2_seg_write.h"
#include "qtz_owners_internal.h"

namespace jbig2 {

namespace {

using DictOwner = qtz::OwnedBlock<Jbig2SymbolDictRecord>;

// Whether the handle's dictionaries pad their symbols: Huffman dictionaries, not with the fixed
// tables (their DH table has no step of 0, so encodeSymbolDict cannot split the classes padding
// joins where a common reader would misdraw their collective bitmaps).
bool padsSymbols(const QtzJb2Output *handle) {
  const Jb2Options &options = handle->stream->options;
  return options.arithmeticGeneric == 0 && options.dictFixedTables == 0;
}

// The heights a dictionary of symbols of these heights codes them at (heights[count..2 count)
// receives them): raised by paddedClassHeights where the handle pads, else their own.
int32_t codedHeights(const QtzJb2Output *handle, int32_t *heights, int32_t count) {
  if (!padsSymbols(handle)) {
    std::copy(heights, heights + count, heights + count);
    return 0;
  }
  return paddedClassHeights(handle->state, heights, count, heights + count);
}

// Huffman dictionaries: the records whose height paddedClassHeights raises get a copy of their
// bitmap with white rows above it (in *padding, which the caller keeps until the dictionary is
// written) and that height.
int32_t padSymbols(const QtzJb2Output *handle, Jbig2Symbol *records, int32_t count,
                   qtz::OwnedBlock<uint32_t> *padding) {
  QtzState *state = handle->state;
  qtz::OwnedBlock<int32_t> heights(state, jbAllocArray<int32_t>(state, 2 * size_t(count)));
  if (!heights) return qtz::report(state, kJbNoMemory);
  int32_t *targets = heights.get() + count;
  for (int32_t k = 0; k < count; ++k) heights.get()[k] = records[k].height;
  int32_t status = codedHeights(handle, heights.get(), count);
  if (status != 0) return status;
  size_t words = 0;
  for (int32_t k = 0; k < count; ++k)
    if (targets[k] != records[k].height) words += size_t(targets[k]) * records[k].wordsPerRow;
  if (words == 0) return 0;
  padding->reset(static_cast<uint32_t *>(qtz::allocateZeroed(state, words, sizeof(uint32_t))));
  if (!*padding) return qtz::report(state, kJbNoMemory);
  uint32_t *at = padding->get();
  for (int32_t k = 0; k < count; ++k) {
    Jbig2Symbol &r = records[k];
    if (targets[k] == r.height) continue;
    const size_t above = size_t(targets[k] - r.height) * r.wordsPerRow;
    std::copy(r.bitmap, r.bitmap + size_t(r.height) * r.wordsPerRow, at + above);
    r.bitmap = at;
    r.height = targets[k];
    at += size_t(targets[k]) * r.wordsPerRow;
  }
  return 0;
}

int32_t unemitted(const TclySymbolRecord *symbols, int32_t count) {
  int32_t fresh = 0;
  for (int32_t i = 0; symbols != nullptr && i < count; ++i) fresh += symbols[i].emitted == 0;
  return fresh;
}

Jbig2SymbolDictRecord *newestDictionary(const QtzAdtList *list) {
  return list != nullptr && list->tail != nullptr
             ? static_cast<Jbig2SymbolDictRecord *>(list->tail->data)
             : nullptr;
}

// Writes the first `fresh` symbols not yet emitted as one dictionary and appends its record to
// *list. With chain set and a dictionary already on the list, the new one refers to the newest of
// them and exports its symbols before its own; its record then stands for the whole chain (the
// previous symbols followed by the new ones) and the previous record leaves the list, so that a
// text region needs to refer to one section dictionary however many flushes wrote one.
int32_t writeDictionary(QtzJb2Output *handle, TclySymbolRecord *symbols, int32_t count,
                        int32_t page, bool chain, int32_t fresh, QtzAdtList **list,
                        int32_t *written) {
  QtzState *state = handle->state;
  *written = 0;
  if (fresh == 0) return 0;
  Jbig2SymbolDictRecord *previous = chain ? newestDictionary(*list) : nullptr;
  const int32_t inherited = previous != nullptr ? previous->numSymbols : 0;
  DictOwner dict(state, jbAllocArray<Jbig2SymbolDictRecord>(state, 1));
  qtz::OwnedBlock<Jbig2Symbol> records(
      state, jbAllocArray<Jbig2Symbol>(state, static_cast<size_t>(fresh)));
  qtz::OwnedBlock<Jbig2Symbol> joined(
      state, jbAllocArray<Jbig2Symbol>(state, static_cast<size_t>(int64_t{inherited} + fresh)));
  if (!dict || !records || !joined) return qtz::report(state, kJbNoMemory);
  int32_t n = 0;
  for (int32_t i = 0; i < count && n < fresh; ++i) {
    TclySymbolRecord &s = symbols[i];
    if (s.emitted != 0) continue;
    records.get()[n++] = {
        s.width, s.height, s.bitmap, s.wordsPerRow, reinterpret_cast<uintptr_t>(&s), 0, 0};
  }
  qtz::OwnedBlock<uint32_t> padding(state, nullptr);
  if (padsSymbols(handle)) {
    const int32_t padded = padSymbols(handle, records.get(), fresh, &padding);
    if (padded != 0) return padded;
  }
  dict->header.type = kSegSymbolDict;
  dict->header.page = page;
  dict->numSymbols = fresh;
  dict->symbols = records.get();
  Jb2File *stream = handle->stream;
  const Jbig2SymbolDictRecord *inputs[1] = {previous};
  int32_t status = 0;
  if (previous != nullptr) {
    const Jbig2SegHeader *refs[1] = {&previous->header};
    status = segAddReferences(stream, &dict->header, refs, 1);
    if (status == 0) dict->header.retain[0] = 1;
    dict->exportInputs = true;
  }
  if (status == 0)
    status = encodeSymbolDict(stream, dict.get(), previous != nullptr ? inputs : nullptr,
                              previous != nullptr ? 1 : 0, nullptr, nullptr, true);
  freeSegReferences(stream, &dict->header);
  if (status != 0) return status;
  if (*list == nullptr && (status = QtzAdt_liNew(list, state)) != 0) return status;
  if ((status = QtzAdt_liAdd(*list, dict.get(), nullptr)) != 0) return status;
  Jbig2Symbol *all = joined.release();
  if (previous != nullptr) std::copy(previous->symbols, previous->symbols + inherited, all);
  std::copy(records.get(), records.get() + fresh, all + inherited);
  for (int32_t i = inherited; i < inherited + fresh; ++i) {
    reinterpret_cast<TclySymbolRecord *>(all[i].user0)->emitted = 1;
    all[i].bitmap = nullptr;  // the bitmap stays the token document's
  }
  dict->symbols = all;
  dict->numSymbols = inherited + fresh;
  dict.release();
  *written = fresh;
  if (previous != nullptr) {
    QtzAdt_liRem((*list)->tail->prev);
    jbFree(state, previous->symbols);
    jbFree(state, previous);
  }
  return 0;
}

// The most symbols one text region may list: a Huffman-coded region's symbol-ID code has one
// line per symbol of the dictionaries it refers to.
int64_t regionSymbolLimit(const QtzJb2Output *handle) {
  return handle->stream->options.arithmeticText != 0 ? INT64_MAX : kMaxCodeLines;
}

// The dictionaries that hold `fresh` symbols not yet emitted so that a text region can list each
// whole: each holds at most regionSymbolLimit symbols, so that a chain (newest: the symbols of
// its newest dictionary, -1 for none or when the dictionaries are not chained) that would grow
// past it starts a new one beside it and the rest of the symbols go to further dictionaries.
// step(inherited, n) for each in turn: the symbols it re-exports from the chain dictionary it
// extends (0 when it extends none) and how many of the fresh ones it takes; the first failure
// of step ends the walk. Only the first can extend the chain: every one but the last is full.
template <typename Step>
int32_t forEachDictionary(const QtzJb2Output *handle, int32_t fresh, int64_t newest, Step step) {
  const int64_t limit = regionSymbolLimit(handle);
  for (int64_t inherited = newest >= 0 && newest < limit ? newest : 0; fresh > 0; inherited = 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(fresh, limit - inherited));
    if (const int32_t status = step(inherited, n); status != 0) return status;
    fresh -= n;
  }
  return 0;
}

// The symbols of the newest dictionary of a chained list; -1 for none or unchained dictionaries.
int64_t newestChainCount(const QtzAdtList *list, bool chain) {
  const Jbig2SymbolDictRecord *newest = chain ? newestDictionary(list) : nullptr;
  return newest != nullptr ? newest->numSymbols : -1;
}

// Writes every symbol not yet emitted in the dictionaries forEachDictionary lays out (a chain and
// the one started beside it both stay on the list). *written counts the symbols written, also
// when a later dictionary fails.
int32_t writeDictionaries(QtzJb2Output *handle, TclySymbolRecord *symbols, int32_t count,
                          int32_t page, bool chain, QtzAdtList **list, int32_t *written) {
  *written = 0;
  return forEachDictionary(handle, unemitted(symbols, count), newestChainCount(*list, chain),
                           [&](int64_t inherited, int32_t n) {
                             int32_t done = 0;
                             const int32_t status = writeDictionary(handle, symbols, count, page,
                                                                    inherited > 0, n, list, &done);
                             *written += done;
                             return status;
                           });
}

int32_t listLength(const QtzAdtList *list) {
  int32_t n = 0;
  for (const QtzAdtListNode *node = list != nullptr ? list->head : nullptr; node != nullptr;
       node = node->next)
    ++n;
  return n;
}

// The dictionaries a text region refers to: section ones first, then page ones.
struct RegionDicts {
  const Jbig2SymbolDictRecord **dicts = nullptr;
  int32_t count = 0;
  int32_t globalCount = 0;
};

// Symbol records of every dictionary, sorted by the address of the record they came from.
bool byOrigin(const Jbig2Symbol *a, const Jbig2Symbol *b) {
  return a->user0 < b->user0;
}

const Jbig2Symbol *findSymbol(const Jbig2Symbol *const *sorted, int64_t count,
                              const TclySymbolRecord *origin) {
  const auto key = reinterpret_cast<uintptr_t>(origin);
  const Jbig2Symbol *const *end = sorted + count;
  const Jbig2Symbol *const *at = std::lower_bound(
      sorted, end, key, [](const Jbig2Symbol *s, uintptr_t k) { return s->user0 < k; });
  return at != end && (*at)->user0 == key ? *at : nullptr;
}

// What the instance-order callback of the text encoder collects: the instances' tokens in
// coding order (the instance's extra word is its index in the caller's array).
struct TokenOrder {
  const TclyTextInstance *instances;
  const QtzTokenBitmap **tokens;
};

int32_t collectTokens(const Jbig2SymbolInstance *const *ordered, int32_t count, void *user) {
  auto *order = static_cast<TokenOrder *>(user);
  for (int32_t i = 0; i < count; ++i) order->tokens[i] = order->instances[ordered[i]->extra].token;
  return 0;
}

// One text region segment over the dictionaries dicts[0..n) (the first `sections` of them
// section dictionaries, kept; page ones released with the last stripe) and its instances; the
// tokens of the instances go to tokens in coding order.
struct RegionWrite {
  const TclyTextInstance *instances;  // the caller's, which the placed ones index
  Jbig2RegionInfo place;
  int32_t pageAssociation;
  uint8_t lastStripe;
};

int32_t writeTextRegion(Jb2File *stream, const RegionWrite &w,
                        const Jbig2SymbolDictRecord *const *dicts, int32_t n, int32_t sections,
                        Jbig2SymbolInstance *placed, int32_t count, const QtzTokenBitmap **tokens) {
  QtzState *state = stream->state;
  Jbig2TextRegionRecord region{};
  region.header.type = kSegTextImmediate;
  region.header.page = w.pageAssociation;
  region.region = w.place;
  region.numInstances = count;
  region.instances = placed;
  qtz::OwnedBlock<const Jbig2SegHeader *> refs(
      state, jbAllocArray<const Jbig2SegHeader *>(state, static_cast<size_t>(n)));
  if (!refs) return qtz::report(state, kJbNoMemory);
  for (int32_t i = 0; i < n; ++i) refs.get()[i] = &dicts[i]->header;
  int32_t status = segAddReferences(stream, &region.header, refs.get(), n);
  if (status == 0) {
    for (int32_t i = 0; i < n; ++i)
      region.header.retain[i] = i < sections || w.lastStripe == 0 ? 1 : 0;
    TokenOrder order{w.instances, tokens};
    status = encodeTextRegion(stream, &region, dicts, collectTokens, &order, false);
  }
  freeSegReferences(stream, &region.header);
  return status;
}

// The dictionary of dicts[0..n) that holds the symbol record.
int32_t dictionaryOf(const Jbig2SymbolDictRecord *const *dicts, int32_t n,
                     const Jbig2Symbol *symbol) {
  for (int32_t d = 0; d < n; ++d)
    if (symbol >= dicts[d]->symbols && symbol < dicts[d]->symbols + dicts[d]->numSymbols) return d;
  return -1;
}

// More symbols than one region may list: the dictionaries are taken in order into runs that a
// region can list (each dictionary alone fits, as the dictionary writer keeps them so), and each
// run with instances gets a region of its own with the instances whose symbols it holds; the
// tokens follow in region order.
int32_t writeTextRegions(Jb2File *stream, const RegionWrite &w,
                         const Jbig2SymbolDictRecord *const *dicts, int32_t dictCount,
                         int32_t sections, int64_t limit, Jbig2SymbolInstance *placed,
                         int32_t count, const QtzTokenBitmap **tokens) {
  QtzState *state = stream->state;
  qtz::OwnedBlock<Jbig2SymbolInstance> run(
      state, jbAllocArray<Jbig2SymbolInstance>(state, static_cast<size_t>(count)));
  qtz::OwnedBlock<int32_t> owner(state, jbAllocArray<int32_t>(state, static_cast<size_t>(count)));
  if (!run || !owner) return qtz::report(state, kJbNoMemory);
  for (int32_t i = 0; i < count; ++i) {
    owner.get()[i] = dictionaryOf(dicts, dictCount, placed[i].symbol);
    if (owner.get()[i] < 0)
      return jbReport(state, kJbAssert, "text region: instance %d outside its dictionaries", i);
  }
  int32_t done = 0;
  for (int32_t first = 0, last = 0; first < dictCount; first = last) {
    int64_t listed = 0;
    while (last < dictCount && (last == first || listed + dicts[last]->numSymbols <= limit))
      listed += dicts[last++]->numSymbols;
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
      if (owner.get()[i] >= first && owner.get()[i] < last) run.get()[n++] = placed[i];
    if (n == 0) continue;
    const int32_t status =
        writeTextRegion(stream, w, dicts + first, last - first, std::max(0, sections - first),
                        run.get(), n, tokens + done);
    if (status != 0) return status;
    done += n;
  }
  return 0;
}

}  // namespace

int32_t QtzJb2_outSymbolDict(TclySymbolRecord *symbols, int32_t count, const void *,
                             void **newDictionary, int32_t, int32_t, QtzJb2Output *handle, void *) {
  int32_t written = 0;
  const int32_t status =
      writeDictionaries(handle, symbols, count, 0, true, &handle->globalDicts, &written);
  handle->globalSymbols += written;  // also of the dictionaries written before a failure
  if (written > 0) {
    jbFree(handle->state, handle->globalIndex);
    handle->globalIndex = nullptr;
  }
  if (status != 0) return status;
  if (newDictionary != nullptr) *newDictionary = nullptr;
  return 0;
}

int32_t QtzJb2_outPageSymbolDict(TclySymbolRecord *symbols, int32_t count, int32_t, int32_t,
                                 int32_t, int32_t, int32_t, const void *, void **newDictionary,
                                 int32_t, int32_t, QtzJb2Output *handle, void *) {
  int32_t written = 0;
  const int32_t status = writeDictionaries(handle, symbols, count, pageAssociation(handle, 0),
                                           false, &handle->pageDicts, &written);
  if (status != 0) return status;
  if (written > 0) handle->pageSymbols = written;
  if (newDictionary != nullptr) *newDictionary = nullptr;
  return 0;
}

int32_t QtzJb2_outDictionaryBits(QtzJb2Output *handle, const TclySymbolRecord *symbols,
                                 int32_t count, bool section, int64_t *bits) {
  QtzState *state = handle->state;
  *bits = 0;
  const int32_t fresh = unemitted(symbols, count);
  if (fresh == 0) return 0;
  qtz::OwnedBlock<int32_t> heights(state, jbAllocArray<int32_t>(state, 2 * size_t(fresh)));
  if (!heights) return qtz::report(state, kJbNoMemory);
  int32_t next = 0;  // where the symbols not yet laid out begin
  // Each dictionary's fresh symbols in order, as writeDictionary takes them.
  auto each = [&](int32_t n, auto f) {
    for (int32_t k = 0; k < n; ++next)
      if (symbols[next].emitted == 0) f(symbols[next], k++);
  };
  return forEachDictionary(
      handle, fresh, newestChainCount(handle->globalDicts, section),
      [&](int64_t inherited, int32_t n) {
        const int32_t first = next;
        each(n, [&](const TclySymbolRecord &s, int32_t k) { heights.get()[k] = s.height; });
        if (const int32_t status = codedHeights(handle, heights.get(), n); status != 0)
          return status;
        next = first;
        int64_t kept = inherited * jbSymbolBits(0, 0);
        each(n, [&](const TclySymbolRecord &s, int32_t k) {
          kept += jbSymbolBits(s.width, heights.get()[n + k]);
        });
        *bits += kept;
        return 0;
      });
}

int32_t QtzJb2_outTextRegion(const TclyTextInstance *instances, int32_t count, int32_t width,
                             int32_t height, int32_t, int32_t, TclyColourOrder *colours,
                             int32_t pageNumber, const void *, uint8_t lastStripe,
                             QtzJb2Output *handle, const int32_t *topRow) {
  QtzState *state = handle->state;
  if (count < 0 || (count > 0 && instances == nullptr))
    return jbReport(state, kJbAssert, "text region: %d instances", count);

  const int32_t globalCount = listLength(handle->globalDicts);
  const int32_t dictCount = globalCount + listLength(handle->pageDicts);
  qtz::OwnedBlock<const Jbig2SymbolDictRecord *> dicts(
      state, jbAllocArray<const Jbig2SymbolDictRecord *>(state, static_cast<size_t>(dictCount)));
  if (!dicts) return qtz::report(state, kJbNoMemory);
  int64_t symbolCount = 0;
  int32_t d = 0;
  for (const QtzAdtList *list : {handle->globalDicts, handle->pageDicts})
    for (const QtzAdtListNode *n = list != nullptr ? list->head : nullptr; n != nullptr;
         n = n->next) {
      dicts.get()[d] = static_cast<const Jbig2SymbolDictRecord *>(n->data);
      symbolCount += dicts.get()[d++]->numSymbols;
    }
  // Nothing to place and no symbol to place: a page without symbol-coded tokens has no text
  // region (its symbol-ID code could not be built from no symbols).
  if (count == 0 && symbolCount == 0) return 0;

  // The symbols sorted by the record they came from: the section ones once per section
  // dictionary (kept in the handle, as every region of the section looks them up), the page
  // ones per region.
  int64_t sectionCount = 0;
  for (int32_t i = 0; i < globalCount; ++i) sectionCount += dicts.get()[i]->numSymbols;
  auto sortSymbols = [](const Jbig2SymbolDictRecord *const *from, int32_t n,
                        const Jbig2Symbol **to) {
    int64_t at = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t k = 0; k < from[i]->numSymbols; ++k) to[at++] = &from[i]->symbols[k];
    std::sort(to, to + at, byOrigin);
  };
  if (handle->globalIndex == nullptr && sectionCount > 0) {
    handle->globalIndex =
        jbAllocArray<const Jbig2Symbol *>(state, static_cast<size_t>(sectionCount));
    if (handle->globalIndex == nullptr) return qtz::report(state, kJbNoMemory);
    sortSymbols(dicts.get(), globalCount, handle->globalIndex);
  }
  const int64_t pageCount = symbolCount - sectionCount;
  qtz::OwnedBlock<const Jbig2Symbol *> sorted(
      state, jbAllocArray<const Jbig2Symbol *>(state, static_cast<size_t>(pageCount)));
  qtz::OwnedBlock<Jbig2SymbolInstance> placed(
      state, jbAllocArray<Jbig2SymbolInstance>(state, static_cast<size_t>(count)));
  qtz::OwnedBlock<const QtzTokenBitmap *> tokens(
      state, jbAllocArray<const QtzTokenBitmap *>(state, static_cast<size_t>(count)));
  if (!sorted || !placed || !tokens) return qtz::report(state, kJbNoMemory);
  sortSymbols(dicts.get() + globalCount, dictCount - globalCount, sorted.get());

  for (int32_t i = 0; i < count; ++i) {
    const TclyTextInstance &in = instances[i];
    const Jbig2Symbol *symbol = findSymbol(handle->globalIndex, sectionCount, in.symbol);
    if (symbol == nullptr) symbol = findSymbol(sorted.get(), pageCount, in.symbol);
    if (symbol == nullptr)
      return jbReport(state, kJbAssert, "text region: instance %d has no symbol", i);
    const int64_t top = int64_t{in.y} - symbol->height + 1;
    if (top < INT32_MIN) return jbReport(state, kJbParam, "text region: instance %d above", i);
    placed.get()[i] = {in.x, static_cast<int32_t>(top), symbol, nullptr, static_cast<uintptr_t>(i)};
  }

  const RegionWrite w{instances,
                      {width, height, 0, topRow != nullptr ? *topRow : 0, kOpOr},
                      pageAssociation(handle, pageNumber),
                      lastStripe};
  const int64_t limit = regionSymbolLimit(handle);
  const int32_t status =
      symbolCount <= limit
          ? writeTextRegion(handle->stream, w, dicts.get(), dictCount, globalCount, placed.get(),
                            count, tokens.get())
          : writeTextRegions(handle->stream, w, dicts.get(), dictCount, globalCount, limit,
                             placed.get(), count, tokens.get());
  if (status != 0) return status;

  if (colours != nullptr && colours->collect != nullptr && count > 0) {
    const int32_t collected =
        colours->collect(tokens.get(), static_cast<uint32_t>(count), colours->colours,
                         colours->payload, &colours->size, state);
    if (collected != 0) return collected;
  }
  if (lastStripe != 0) {
    freeDictList(state, &handle->pageDicts);
    handle->pageSymbols = 0;
  }
  return 0;
}

}  // namespace jbig2
