// Text region segments (types 4, 6 and 7; ITU-T T.88 6.4 and 7.4.3) written from planned
// instances: the instance loop of 6.4.5 in the encoding direction (strip steps DT, first S of
// each strip FS, S steps DS ending each strip with OOB, T within the strip, symbol ID), with
// the arithmetic coders IADT, IAFS, IADS, IAIT and IAID, or Huffman tables and the symbol-ID
// code of 7.4.3.1.7 (code lengths from the use counts, run coded with 35 run codes whose own
// lengths are limited to the 4 bits they are written in).
//
// Huffman tables chosen by cost: the region is planned in each layout the options allow (rows,
// or columns with REFCORNER TOPLEFT), each strip size and SBDSOFFSET near the commonest gap, and
// the plan whose values and tables take the fewest bits is coded; with fixed tables or the caller's
// order the planner's estimates stand. Arithmetic regions in planned order take the strip size
// and SBDSOFFSET whose coding, measured with the real coders in a counting sink, is shortest.
//
// Huffman tables: a dry run over the instances counts the DT, DS and FS values on the
// candidates (FS: B.6, B.7; DS: B.8 to B.10; DT: B.11 to B.13 and a table of this program with
// a lower range line for the steps below 1 that only caller-ordered regions take); the
// cheapest wins, or a custom table when allowed and cheaper with its segment, or, when a step
// below 1 occurred, a custom table over that fourth candidate. Custom tables are made only while
// the region's referred-to segments stay at four or fewer, so that its header never takes the
// long form of the referred-to count (readers disagree on that form's retention bytes). Symbol IDs
// run over the referred-to dictionaries in order; a symbol is found by its address inside one of
// their arrays. Positions are limited to 2^24 from the region's origin so that every coded value
// fits 32 bits; sizes and positions are held in 32 bits throughout (pages of any height).
#include <algorithm>
#include <functional>
#include <utility>

#include "jbig2_huffman.h"
#include "jbig2_report.h"
#include "jbig2_symbol_encode.h"
#include "jbig2_value_encode.h"
#include "qtz_owners_internal.h"

namespace jbig2 {

namespace {

// The longest symbol-ID code written (see writeSymbolIdTable); its codes are enough for every
// symbol a region may list.
constexpr int32_t kSymbolIdMaxLength = 16;
static_assert((int64_t{1} << kSymbolIdMaxLength) > kMaxCodeLines);

constexpr uint8_t N = kLineNormal;
// The fourth DT candidate: steps 1 to 140 in ranges of their own, a lower range line for steps
// below 1 and an upper one above 140. Its prefix lengths always come from the counts.
const Jbig2CodeLine kDtLines[] = {{0, 1, 0, 0, N},           {0, 2, 0, 0, N},
                                  {0, 3, 0, 0, N},           {0, 4, 0, 0, N},
                                  {0, 5, 0, 1, N},           {0, 7, 0, 3, N},
                                  {0, 15, 0, 1, N},          {0, 17, 0, 2, N},
                                  {0, 21, 0, 3, N},          {0, 29, 0, 4, N},
                                  {0, 45, 0, 5, N},          {0, 77, 0, 6, N},
                                  {0, 0, 0, 32, kLineLower}, {0, 141, 0, 32, kLineUpper}};

const Jbig2CodeTable *lowStepDtCandidate() {
  static const Jbig2CodeTable kTable = [] {
    Jbig2CodeTable t{};
    t.hasLower = 1;
    t.hasUpper = 1;
    t.numLines = static_cast<int32_t>(std::size(kDtLines));
    t.lines = kDtLines;
    return t;
  }();
  return &kTable;
}

enum ValueKind { kDt, kFs, kDs, kIt, kId };

// Where each symbol of the referred-to dictionaries lies: the dictionaries by address.
struct DictSpan {
  const Jbig2Symbol *first;
  const Jbig2Symbol *end;
  uint32_t firstId;
};

struct TextPlan {
  Jbig2TextLayout layout{};
  const Jbig2SymbolInstance *base = nullptr;  // the record's instances
  const Jbig2SymbolInstance **order = nullptr;
  Jbig2OrderKey *keys = nullptr;  // the sorts' scratch, per instance (planned order only)
  uint32_t *ids = nullptr;        // per instance of the record
  uint32_t numSymbols = 0;
  int32_t count = 0;
};

// Calls visit(kind, value, oob) for every value the region codes, in coding order.
template <typename Visit>
int32_t walkInstances(const TextPlan &p, Visit &&visit) {
  const int32_t shift = p.layout.logStrips;
  int64_t stripT = p.layout.stripT, firstS = 0, predicted = 0;
  int32_t status = visit(kDt, -(stripT >> shift), false);
  for (int32_t k = 0; k < p.count && status == 0; ++k) {
    const Jbig2SymbolInstance &in = *p.order[k];
    const Jbig2InstanceKey key = instanceKey(p.layout, in);
    if (k > 0 && (key.t >> shift) == (stripT >> shift)) {
      status = visit(kDs, key.s - predicted, false);
    } else {
      if (k > 0) status = visit(kDs, 0, true);
      if (status == 0) status = visit(kDt, (key.t - stripT) >> shift, false);
      if (status == 0) status = visit(kFs, key.s - firstS, false);
      firstS = key.s;
      stripT = (key.t >> shift) * (int64_t{1} << shift);
    }
    if (status == 0 && shift > 0) status = visit(kIt, key.t - stripT, false);
    if (status == 0) status = visit(kId, p.ids[&in - p.base], false);
    predicted = key.s + key.size - 1 + p.layout.dsOffset;
  }
  if (status == 0 && p.count > 0) status = visit(kDs, 0, true);
  return status;
}

// Symbol IDs of the instances and their use counts; 10003 for a symbol of no dictionary.
int32_t assignSymbolIds(Jb2File *stream, const Jbig2TextRegionRecord *r,
                        const Jbig2SymbolDictRecord *const *dicts, TextPlan *p,
                        qtz::OwnedBlock<uint32_t> *useCounts) {
  QtzState *state = stream->state;
  const int32_t numDicts = r->header.refCount;
  qtz::OwnedBlock<DictSpan> spans(state,
                                  jbAllocArray<DictSpan>(state, static_cast<size_t>(numDicts)));
  if (!spans) return qtz::report(state, kJbNoMemory);
  int64_t total = 0;
  for (int32_t i = 0; i < numDicts; ++i) {
    const Jbig2SymbolDictRecord *d = dicts[i];
    if (d == nullptr || d->header.type != kSegSymbolDict || d->header.number != r->header.refs[i] ||
        d->numSymbols < 0 || (d->numSymbols > 0 && d->symbols == nullptr))
      return jbReport(state, kJbAssert,
                      "text region: referred-to segment %d is not the dictionary given", i);
    spans.get()[i] = {d->symbols, d->symbols + d->numSymbols, static_cast<uint32_t>(total)};
    total += d->numSymbols;
    if (total > (int64_t{1} << 24))
      return jbReport(state, kJbParam, "text region: more than 2^24 symbols");
  }
  const std::less<const Jbig2Symbol *> before;
  std::sort(spans.get(), spans.get() + numDicts,
            [&before](const DictSpan &a, const DictSpan &b) { return before(a.first, b.first); });
  p->numSymbols = static_cast<uint32_t>(total);
  p->ids = jbAllocArray<uint32_t>(state, static_cast<size_t>(r->numInstances));
  useCounts->reset(jbAllocArray<uint32_t>(state, p->numSymbols));
  if (p->ids == nullptr || !*useCounts) return qtz::report(state, kJbNoMemory);
  for (int32_t k = 0; k < r->numInstances; ++k) {
    const Jbig2Symbol *symbol = r->instances[k].symbol;
    // The last dictionary starting at or before the symbol.
    const DictSpan *span = std::upper_bound(
        spans.get(), spans.get() + numDicts, symbol,
        [&before](const Jbig2Symbol *s, const DictSpan &d) { return before(s, d.first); });
    if (span == spans.get() || !before(symbol, (span - 1)->end))
      return jbReport(state, kJbAssert, "text region: instance %d names a symbol of no dictionary",
                      k);
    --span;
    p->ids[k] = span->firstId + static_cast<uint32_t>(symbol - span->first);
    useCounts->get()[p->ids[k]]++;
  }
  return 0;
}

// Positions and sizes every coded value of which fits 32 bits.
int32_t checkInstances(QtzState *state, const Jbig2TextRegionRecord *r) {
  for (int32_t k = 0; k < r->numInstances; ++k) {
    const Jbig2SymbolInstance &in = r->instances[k];
    if (in.symbol == nullptr || !jbSizeOk(in.symbol->width, in.symbol->height))
      return jbReport(state, kJbParam, "text region: instance %d has no symbol of a coded size", k);
    if (in.x < -kJbMaxSide || in.x > kJbMaxSide || in.y < -kJbMaxSide || in.y > kJbMaxSide)
      return jbReport(state, kJbParam, "text region: instance %d at (%d, %d) out of range", k, in.x,
                      in.y);
  }
  return 0;
}

int32_t planTextRegion(Jb2File *stream, const Jbig2TextRegionRecord *r, bool keepOrder,
                       TextPlan *p) {
  QtzState *state = stream->state;
  const Jb2Options &options = stream->options;
  Jbig2TextLayout &layout = p->layout;
  int32_t status = 0;
  if (keepOrder) {
    if (options.textBottomLeftOnly)
      return jbReport(state, kJbParam, "text region: caller's order needs TOPLEFT");
    layout.refCorner = 1;
  } else if (!options.textNeverTransposed) {
    status = chooseTransposed(r->instances, r->numInstances, r->region.width, r->region.height,
                              state, &layout.transposed);
    if (status != 0) return status;
    if (layout.transposed && options.textBottomLeftOnly)
      return jbReport(state, kJbAssert, "text region: transposed with reference corner fixed");
    layout.refCorner = layout.transposed ? 1 : 0;
  }
  if ((status = chooseStripsAndOffset(r->instances, r->numInstances, &layout, state)) != 0)
    return status;
  p->order = jbAllocArray<const Jbig2SymbolInstance *>(state, static_cast<size_t>(r->numInstances));
  if (p->order == nullptr) return qtz::report(state, kJbNoMemory);
  for (int32_t k = 0; k < r->numInstances; ++k) p->order[k] = &r->instances[k];
  if (!keepOrder) {
    p->keys = jbAllocArray<Jbig2OrderKey>(state, static_cast<size_t>(r->numInstances));
    if (p->keys == nullptr) return qtz::report(state, kJbNoMemory);
    sortTextInstances(layout, p->order, r->numInstances, p->keys);
    return 0;
  }
  // One strip starting just above the first row.
  int64_t lowest = r->numInstances > 0 ? INT64_MAX : 0;
  for (int32_t k = 0; k < r->numInstances; ++k)
    lowest = std::min(lowest, instanceKey(layout, r->instances[k]).t);
  layout.logStrips = 0;
  layout.stripT = lowest - 1;
  return 0;
}

// The Huffman tables of a region: FS, DS and DT, standard or custom (owned in custom[]).
struct TextTables {
  explicit TextTables(QtzState *state)
      : custom{OwnedHuffTable(state), OwnedHuffTable(state), OwnedHuffTable(state)} {}
  const Jbig2CodeTable *fs = nullptr, *ds = nullptr, *dt = nullptr;
  OwnedHuffTable custom[3];  // FS, DS, DT
};

// The region's FS, DS and DT values counted on their candidates (groups[k] of sizes[k]
// collectors, FS, DS, DT); *stepBelowOne when a DT value is below 1. Most values repeat (gaps
// between glyphs, strip steps): they are tallied, then weighed once per value.
int32_t collectRegionValues(const TextPlan &p, Jbig2ValueCollector *const *groups,
                            const int32_t *sizes, bool *stepBelowOne) {
  ValueTally tallies[3] = {};
  for (int k = 0; k < 3; ++k) tallies[k].collectors = groups[k], tallies[k].n = sizes[k];
  ValueTally *fs = tallies, *ds = fs + 1, *dt = fs + 2;
  int32_t status = walkInstances(p, [&](ValueKind kind, int64_t value, bool oob) {
    const auto v = static_cast<int32_t>(value);
    if (kind == kFs) return fs->add(v, oob);
    if (kind == kDs) return ds->add(v, oob);
    if (kind != kDt) return 0;
    *stepBelowOne = *stepBelowOne || value < 1;
    return dt->add(v, oob);
  });
  for (int k = 0; k < 3 && status == 0; ++k) status = tallies[k].flush();
  return status;
}

// The region's candidate tables: FS 0-1, DS 2-4, DT 5-8 (the fourth the step-below-1 one).
constexpr int32_t kTextCandidates = 9;

void releaseTextCandidates(QtzState *state, Jbig2ValueCollector *candidates) {
  freeValueCollectors(&candidates, kTextCandidates, state);
}
using OwnedTextCandidates = qtz::Owner<Jbig2ValueCollector, releaseTextCandidates, QtzState>;

int32_t newTextCandidates(QtzState *state, OwnedTextCandidates *out) {
  const Jbig2CodeTable *candidates[kTextCandidates] = {
      standardTable(6),  standardTable(7),  standardTable(8),
      standardTable(9),  standardTable(10), standardTable(11),
      standardTable(12), standardTable(13), lowStepDtCandidate()};
  return newValueCollectors(candidates, kTextCandidates, state, out->put());
}

// The plan's FS, DS and DT values counted afresh on the candidates.
int32_t countTextValues(const TextPlan &p, Jbig2ValueCollector *c, bool *stepBelowOne) {
  clearValueCollectors(c, kTextCandidates);
  Jbig2ValueCollector *const groups[3] = {c, c + 2, c + 5};
  const int32_t sizes[3] = {2, 3, 4};
  *stepBelowOne = false;
  return collectRegionValues(p, groups, sizes, stepBelowOne);
}

// How a plan's FS, DS and DT values are coded, and the bits they and the T offsets within
// strips take (custom tables' segments included).
struct TextChoice {
  HuffChoice kinds[3];  // FS, DS, DT
  uint64_t bits;
};

// At most `slots` custom tables are chosen (a segment header carries four referred-to segments
// in its short form, and the region already refers to its dictionaries): the step-below-1 DT
// table first, then FS, DS and DT in that order while slots remain.
int32_t weighTextTables(QtzState *state, const Jb2Options &options, Jbig2ValueCollector *c,
                        bool stepBelowOne, int32_t slots, TextChoice *choice) {
  *choice = TextChoice{};
  if (stepBelowOne && --slots < 0)
    return jbReport(state, kJbAssert, "text region: no referred-to slot for its DT table");
  const bool customTables = options.textCustomTables != 0;
  auto weigh = [&](int32_t first, int32_t n, HuffChoice *kind) {
    const int32_t status = weighHuffTables(c + first, n, customTables && slots > 0, state, kind);
    kind->candidate += first;
    slots -= kind->custom ? 1 : 0;
    return status;
  };
  int32_t status = weigh(0, 2, &choice->kinds[0]);
  if (status == 0) status = weigh(2, 3, &choice->kinds[1]);
  if (status == 0 && !stepBelowOne) status = weigh(5, 3, &choice->kinds[2]);
  if (status == 0 && stepBelowOne) {
    Jbig2ValueCollector &low = c[8];
    uint64_t custom = 0;
    status = customHuffCost(low.counter.table, low.counts, low.lengths, state, &custom);
    choice->kinds[2] = HuffChoice{8, true, custom + customTableSegmentBits(low.counter.table)};
  }
  for (const HuffChoice &kind : choice->kinds) choice->bits += kind.bits;
  return status;
}

// Counts the plan's values and weighs its tables; the bits add the T offsets within strips,
// logStrips bits per instance.
int32_t weighPlan(Jb2File *stream, const TextPlan &p, int32_t slots, Jbig2ValueCollector *c,
                  TextChoice *choice) {
  bool stepBelowOne = false;
  int32_t status = countTextValues(p, c, &stepBelowOne);
  if (status == 0)
    status = weighTextTables(stream->state, stream->options, c, stepBelowOne, slots, choice);
  choice->bits += uint64_t(p.count) * uint64_t(p.layout.logStrips);
  return status;
}

// The tables of the plan as it stands: its values counted and weighed, the chosen tables made.
int32_t makePlanTables(Jb2File *stream, const TextPlan &p, int32_t slots, Jbig2ValueCollector *c,
                       TextTables *t) {
  TextChoice choice{};
  int32_t status = weighPlan(stream, p, slots, c, &choice);
  const Jbig2CodeTable **tables[3] = {&t->fs, &t->ds, &t->dt};
  for (int k = 0; k < 3 && status == 0; ++k)
    status = makeChosenTable(c, choice.kinds[k], stream->state, tables[k], t->custom[k].put());
  return status;
}

// The region's tables: the fixed ones (B.6, B.8, B.11), or those of least cost.
int32_t chooseTextRegionTables(Jb2File *stream, const TextPlan &p, int32_t slots, TextTables *t) {
  QtzState *state = stream->state;
  OwnedTextCandidates c(state);
  int32_t status = newTextCandidates(state, &c);
  if (status != 0) return status;
  if (stream->options.textFixedTables != 0) {
    bool stepBelowOne = false;
    if ((status = countTextValues(p, c.get(), &stepBelowOne)) != 0) return status;
    t->fs = standardTable(6), t->ds = standardTable(8), t->dt = standardTable(11);
    if (stepBelowOne)
      return jbReport(state, kJbParam, "text region: strip step below 1 with fixed tables");
    return 0;
  }
  return makePlanTables(stream, p, slots, c.get(), t);
}

// Huffman tables chosen by cost (not fixed, instances in planned order): for each layout the
// options allow (not transposed with REFCORNER BOTTOMLEFT; transposed with TOPLEFT), each strip
// size (1, 2, 4 or 8 rows) and SBDSOFFSET the commonest gap or one either side of it, the
// instances are ordered and their tables weighed, and the plan whose values and tables take the
// fewest bits is kept (the earlier on equal bits); its tables alone are made. The planner's
// estimates misjudge regions that hold an instance far larger than the others (a band of a
// generic region beside glyphs): it counts one more instance in the band's left column and
// cannot weigh the steps that follow it.
int32_t chooseLayoutByCost(Jb2File *stream, const Jbig2TextRegionRecord *r, int32_t slots,
                           TextPlan *p, TextTables *best) {
  QtzState *state = stream->state;
  const Jb2Options &options = stream->options;
  OwnedTextCandidates c(state);
  int32_t status = newTextCandidates(state, &c);
  if (status != 0) return status;
  const int32_t layouts =
      options.textBottomLeftOnly != 0 || options.textNeverTransposed != 0 ? 1 : 2;
  uint64_t bestBits = UINT64_MAX;
  int32_t bestPlan = INT32_MAX;  // the earlier plan wins on equal bits
  Jbig2TextLayout bestLayout = p->layout;
  for (int32_t transposed = 0; transposed < layouts; ++transposed) {
    Jbig2TextLayout &layout = p->layout;
    layout.transposed = transposed != 0;
    layout.refCorner = transposed != 0 ? 1 : 0;
    status = chooseStripsAndOffset(r->instances, r->numInstances, &layout, state);
    if (status != 0) return status;
    int64_t lowestT = 0;
    for (int32_t k = 0; k < r->numInstances; ++k)
      lowestT = std::min(lowestT, instanceKey(layout, r->instances[k]).t);
    const int32_t commonest = layout.dsOffset;
    // Plan 12 x transposed + 4 x (offset step) + strip size; the order depends on the strip
    // size alone (the sort's order is total), so each strip size sorts once for its offsets.
    for (int32_t logStrips = 0; logStrips < 4; ++logStrips) {
      setStripSize(&layout, logStrips, lowestT);
      sortTextInstances(layout, p->order, p->count, p->keys);
      for (int32_t step = 0; step < 3; ++step) {
        const int32_t plan = 12 * transposed + 4 * step + logStrips;
        layout.dsOffset = std::clamp(commonest + step - 1, -16, 15);
        TextChoice choice{};
        if ((status = weighPlan(stream, *p, slots, c.get(), &choice)) != 0) return status;
        if (choice.bits > bestBits || (choice.bits == bestBits && plan > bestPlan)) continue;
        bestBits = choice.bits;
        bestPlan = plan;
        bestLayout = layout;
      }
    }
  }
  p->layout = bestLayout;
  sortTextInstances(p->layout, p->order, p->count, p->keys);
  return makePlanTables(stream, *p, slots, c.get(), best);
}

// Calls emit(code, extra, extraBits) for the run codes of the length sequence (T.88 Table 29).
template <typename Emit>
int32_t runCodeLengths(const uint8_t *lengths, uint32_t n, Emit &&emit) {
  int32_t status = 0;
  for (uint32_t i = 0; i < n && status == 0;) {
    const uint8_t length = lengths[i];
    uint32_t run = 1;
    while (i + run < n && lengths[i + run] == length) ++run;
    i += run;
    if (length == 0) {
      for (; run > 137 && status == 0; run -= 138) status = emit(34, 127, 7);
      if (status != 0) break;
      if (run >= 11)
        status = emit(34, run - 11, 7);
      else if (run >= 3)
        status = emit(33, run - 3, 3);
      else
        for (uint32_t k = 0; k < run && status == 0; ++k) status = emit(0, 0, 0);
      continue;
    }
    status = emit(length, 0, 0);
    uint32_t rest = run - 1;
    for (; rest >= 6 && status == 0; rest -= 6) status = emit(32, 3, 2);
    if (status != 0) break;
    if (rest >= 3)
      status = emit(32, rest - 3, 2);
    else
      for (uint32_t k = 0; k < rest && status == 0; ++k) status = emit(length, 0, 0);
  }
  return status;
}

// The symbol-ID code: lengths from the use counts, written as the run-code lengths in 4 bits
// each and the run-coded length sequence; the writer is then aligned to a byte. A run code
// names lengths up to 31, but common readers build their symbol-ID decoding table for codes of
// at most 16 bits and fail on a longer one, so the lengths stop at 16: room for the code of
// every symbol a region may list (kMaxCodeLines).
int32_t writeSymbolIdTable(JbitFile *bits, const uint32_t *useCounts, uint32_t numSymbols,
                           uint8_t *lengths, QtzState *state) {
  int32_t status = huffCodeLengths(useCounts, lengths, static_cast<int32_t>(numSymbols),
                                   kSymbolIdMaxLength, state);
  if (status != 0) return status;
  // A region without instances still carries the table, and a table needs a code: the first
  // symbol gets one (decoders refuse a symbol-ID table in which no symbol has a code).
  if (numSymbols > 0 &&
      std::all_of(lengths, lengths + numSymbols, [](uint8_t n) { return n == 0; }))
    lengths[0] = 1;
  uint32_t runCounts[35] = {};
  runCodeLengths(lengths, numSymbols, [&](uint32_t code, uint32_t, int) {
    runCounts[code]++;
    return 0;
  });
  // A table without any code is not a table: with no symbols, run code 0 gets a code.
  if (numSymbols == 0) runCounts[0] = 1;
  uint8_t runLengths[35];
  if ((status = huffCodeLengths(runCounts, runLengths, 35, 15, state)) != 0) return status;
  Jbig2CodeLine lines[35];
  uint16_t order[35];
  for (int i = 0; i < 35; ++i) lines[i] = {0, i, runLengths[i], 0, kLineNormal};
  Jbig2CodeTable table{};
  if (assignPrefixCodes(&table, lines, 35, order) != 0)
    return jbReport(state, kJbAssert, "text region: run codes do not form a prefix code");
  for (int i = 0; i < 35 && status == 0; ++i) status = jbitPutBits(bits, runLengths[i], 4);
  if (status == 0)
    status = runCodeLengths(lengths, numSymbols, [&](uint32_t code, uint32_t extra, int n) {
      int32_t s = jbitPutBits(bits, lines[code].code, lines[code].prefLen);
      if (s == 0 && n > 0) s = jbitPutBits(bits, extra, n);
      return s;
    });
  if (status == 0) status = jbitAlign(bits);
  return status;
}

// The coders of the region's data: arithmetic or Huffman.
struct TextCoders {
  TextCoders(QtzState *state, bool huffman) : huffman(huffman), bits(state), cx(state) {}
  bool huffman;
  int32_t logStrips = 0;
  MqEncoder mq{};
  qtz::OwnedBlock<JbitFile> bits;  // closed by finishTextCoders, freed unclosed on failure
  qtz::OwnedBlock<uint8_t> cx;     // IADT, IAFS, IADS, IAIT
  Jbig2IntEncoder ints[4]{};
  OwnedSymbolIdEncoder ids;
  int32_t code(ValueKind kind, int64_t value, bool oob) {
    const auto v = static_cast<int32_t>(value);
    if (kind == kId) return encodeSymbolId(ids.get(), static_cast<uint32_t>(value));
    if (kind == kIt && huffman) return jbitPutBits(bits.get(), static_cast<uint32_t>(v), logStrips);
    return encodeInt(&ints[kind], v, oob);
  }
};

int32_t startTextCoders(QtzState *state, DataSink *sink, const TextPlan &p,
                        const TextTables &tables, const uint32_t *useCounts, TextCoders *c) {
  c->logStrips = p.layout.logStrips;
  if (!c->huffman) {
    c->cx.reset(jbAllocArray<uint8_t>(state, 512 * 4));
    if (!c->cx) return qtz::report(state, kJbNoMemory);
    sinkStartMq(sink, &c->mq);
    for (int i = 0; i < 4; ++i)
      newIntEncoder(&c->ints[i], false, nullptr, nullptr, &c->mq, c->cx.get() + 512 * i, state);
    return newSymbolIdEncoder(p.numSymbols, &c->mq, state, c->ids.put());
  }
  int32_t status = jbitWriterOnSink(sink, c->bits.put());
  JbitFile *bits = c->bits.get();
  const Jbig2CodeTable *kinds[3] = {tables.dt, tables.fs, tables.ds};
  for (int i = 0; i < 3 && status == 0; ++i)
    status = newIntEncoder(&c->ints[i], true, kinds[i], bits, nullptr, nullptr, state);
  if (status != 0) return status;
  qtz::OwnedBlock<uint8_t> lengths(state, jbAllocArray<uint8_t>(state, p.numSymbols));
  if (!lengths) return qtz::report(state, kJbNoMemory);
  status = writeSymbolIdTable(bits, useCounts, p.numSymbols, lengths.get(), state);
  if (status == 0)
    status = newSymbolIdHuffCode(p.numSymbols, bits, lengths.get(), state, c->ids.put());
  return status;
}

int32_t finishTextCoders(DataSink *sink, TextCoders *c) {
  if (!c->huffman) return sinkEndMq(sink, &c->mq);
  return jbitCloseWriter(c->bits.release());
}

// A sink that keeps nothing: trial codings only count their bytes.
int32_t discardBlock(DataSink *sink) {
  sink->used = 0;
  return 0;
}

// Writes the region's coded data (after the header fields) into the sink.
int32_t codeRegionData(QtzState *state, DataSink *sink, const TextPlan &p, bool huffman,
                       const TextTables &tables, const uint32_t *useCounts) {
  TextCoders coders(state, huffman);
  int32_t status = startTextCoders(state, sink, p, tables, useCounts, &coders);
  if (status == 0)
    status = walkInstances(p, [&coders](ValueKind kind, int64_t value, bool oob) {
      return coders.code(kind, value, oob);
    });
  if (status == 0) status = finishTextCoders(sink, &coders);
  return status;
}

// The bytes of the region's arithmetic-coded data in the plan's layout and order.
int32_t arithmeticBytes(QtzState *state, const TextPlan &p, size_t *bytes) {
  uint8_t block[64];
  DataSink sink{block, sizeof block, 0, 0, discardBlock, nullptr, nullptr, nullptr, state};
  const int32_t status = codeRegionData(state, &sink, p, false, TextTables(state), nullptr);
  *bytes = sink.count;
  return status;
}

// SBDSOFFSET values either side of the planner's that an arithmetic region tries.
constexpr int32_t kOffsetReach = 4;

// Arithmetic regions: the strip size and SBDSOFFSET by the bytes of real codings. The planner's
// estimates are modelled on Huffman codes; the adaptive IAx contexts weigh the values otherwise
// (a DS value's cost depends on its magnitude class and on how the class's contexts have been
// trained), and the bytes vary with SBDSOFFSET in a way no estimate follows. The region is coded
// into a counting sink with each strip size at the planner's SBDSOFFSET, then, with the strip
// size of fewest bytes, with SBDSOFFSET up to kOffsetReach either side: 4 + 2 x kOffsetReach
// codings, which keep seven eighths of what trying all 128 plans saves on the scanned pages and
// three quarters on the rendered ones (reaching 6 either side keeps a little more for a third
// more time). The plan of fewest bytes is kept, the earlier on equal bytes (the planner's first).
int32_t chooseArithmeticLayout(QtzState *state, TextPlan *p) {
  Jbig2TextLayout &layout = p->layout;
  const Jbig2TextLayout planned = layout;
  Jbig2TextLayout best = planned;
  size_t bestBytes = 0;
  int32_t status = arithmeticBytes(state, *p, &bestBytes);
  int64_t lowestT = 0;
  for (int32_t k = 0; k < p->count; ++k)
    lowestT = std::min(lowestT, instanceKey(planned, *p->order[k]).t);
  auto tryPlan = [&]() {
    size_t bytes = 0;
    status = arithmeticBytes(state, *p, &bytes);
    if (status == 0 && bytes < bestBytes) {
      bestBytes = bytes;
      best = layout;
    }
  };
  for (int32_t logStrips = 0; logStrips < 4 && status == 0; ++logStrips) {
    if (logStrips == planned.logStrips) continue;
    setStripSize(&layout, logStrips, lowestT);
    sortTextInstances(layout, p->order, p->count, p->keys);
    tryPlan();
  }
  layout = best;
  sortTextInstances(layout, p->order, p->count, p->keys);
  for (int32_t step = -kOffsetReach; step <= kOffsetReach && status == 0; ++step) {
    layout.dsOffset = planned.dsOffset + step;
    if (step != 0 && layout.dsOffset >= -16 && layout.dsOffset <= 15) tryPlan();
  }
  if (status != 0) return status;
  layout = best;  // same strip size: the order stands
  return 0;
}

uint16_t regionFlags(const Jbig2TextLayout &layout, bool huffman) {
  return static_cast<uint16_t>((huffman ? 1 : 0) | (layout.logStrips << 2) |
                               (layout.refCorner << 4) | ((layout.transposed ? 1 : 0) << 6) |
                               ((layout.dsOffset & 0x1F) << 10));
}

// Huffman table selection: B.6/B.7/custom for FS, B.8 to B.10/custom for DS, B.11 to
// B.13/custom for DT; refinement tables 0.
uint16_t tableFlags(const TextTables &t) {
  auto select = [](const Jbig2CodeTable *table, int firstStandard, int count) {
    for (int i = 0; i < count; ++i)
      if (table == standardTable(firstStandard + i)) return i;
    return 3;
  };
  return static_cast<uint16_t>(select(t.fs, 6, 2) | (select(t.ds, 8, 3) << 2) |
                               (select(t.dt, 11, 3) << 4));
}

}  // namespace

int32_t encodeTextRegion(Jb2File *stream, Jbig2TextRegionRecord *r,
                         const Jbig2SymbolDictRecord *const *dicts, Jbig2InstanceOrderFn order,
                         void *user, bool keepOrder) {
  QtzState *state = stream->state;
  if (!isTextType(r->header.type))
    return jbReport(state, kJbAssert, "text region: segment type %d", r->header.type);
  if (r->numInstances < 0 || (r->numInstances > 0 && r->instances == nullptr) ||
      r->header.refCount < 0 ||
      (r->header.refCount > 0 && (dicts == nullptr || r->header.refs == nullptr)))
    return jbReport(state, kJbAssert, "text region: inconsistent record");
  int32_t status = checkInstances(state, r);
  if (status != 0) return status;
  TextPlan p;
  p.base = r->instances;
  p.count = r->numInstances;
  qtz::OwnedBlock<uint32_t> useCounts(state, nullptr);
  status = assignSymbolIds(stream, r, dicts, &p, &useCounts);
  qtz::OwnedBlock<uint32_t> ids(state, p.ids);
  if (status == 0) status = planTextRegion(stream, r, keepOrder, &p);
  qtz::OwnedBlock<const Jbig2SymbolInstance *> sorted(state, p.order);
  qtz::OwnedBlock<Jbig2OrderKey> sortKeys(state, p.keys);
  const Jb2Options &options = stream->options;
  const bool huffman = options.arithmeticText == 0;
  TextTables tables(state);
  const int32_t slots = 4 - r->header.refCount;
  if (status == 0 && huffman)
    status = options.textFixedTables == 0 && !keepOrder
                 ? chooseLayoutByCost(stream, r, slots, &p, &tables)
                 : chooseTextRegionTables(stream, p, slots, &tables);
  if (status == 0 && !huffman && !keepOrder) status = chooseArithmeticLayout(state, &p);
  if (status == 0 && order != nullptr) status = order(p.order, p.count, user);
  if (status == 0 && huffman) status = writeCustomTables(stream, &r->header, tables.custom, 3);
  if (status != 0) return status;
  Jbig2SegHeader &h = r->header;
  if ((status = beginSegment(stream, &h, 0)) != 0) return status;
  DataSink *sink = stream->sink;
  status = writeRegionInfo(stream, sink, &r->region);
  if (status == 0) status = sinkPutBigEndian(sink, regionFlags(p.layout, huffman), 2);
  if (status == 0 && huffman) status = sinkPutBigEndian(sink, tableFlags(tables), 2);
  if (status == 0) status = sinkPutBigEndian(sink, static_cast<uint32_t>(p.count), 4);
  if (status != 0) return status;
  status = codeRegionData(state, sink, p, huffman, tables, useCounts.get());
  if (status == 0) status = endSegmentData(stream, &h);
  return status;
}

}  // namespace jbig2
