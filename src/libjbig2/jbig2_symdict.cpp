// Symbol dictionary segments (type 0; ITU-T T.88 6.5 and 7.4.2): height classes of new
// symbols (generic, refined, aggregate or collective-bitmap coded), export flags, imported
// symbols of referred dictionaries, and retained coding contexts.
//
// Counts from the file are bounded: new symbols by the segment's data (jbCountBound), imported
// symbols to 2^24, exported ones by imported + new, and imported + new and the symbols the
// decoder holds with the exported ones by its symbol limit (jb2AdmitSymbols); symbol sizes by
// jbSizeOk (107 for widths or heights of 0 or less); the bits of the new symbols while they are
// decoded, then of the exported records and the dictionary's own exported bitmaps, by what the
// decoder's dictionaries may keep (jb2Keep). Re-exported symbols are not copied: they
// share the bitmaps of the dictionaries they came from, which this one holds a counted
// reference to (dropped by dropSegment). Contexts are inherited only from a dictionary coded with
// the same SDHUFF, SDREFAGG, SDTEMPLATE and SDRTEMPLATE (107). Export runs are read only until
// SDNUMEXSYMS symbols are exported. The arithmetic data must end at a marker (118).
#include <algorithm>
#include <cstring>
#include <utility>

#include "jbig2_report.h"
#include "jbig2_text.h"

using mq::mqDecInit;

namespace jbig2 {

namespace {

struct DictCoding {
  bool huffman;
  bool refagg;
  uint8_t tmpl;
  uint8_t rtmpl;
  Jbig2GenericTemplate at;
  Jbig2RefineTemplate rat;
  const Jbig2CodeTable *dh, *dw, *bmsize, *agginst;
};

struct DictState {
  Jb2File *stream;
  QtzState *state;
  DataSource *src;
  DictCoding c;
  JbitFile *bits = nullptr;
  MqDecoder mq;
  uint8_t *intCx = nullptr;  // 512 per integer decoder
  Jbig2IntDecoder dh, dw, ex, ai, rdx, rdy;
  // Text procedure decoders for aggregates: DT, FS, DS, IT, RI, RDW, RDH.
  Jbig2IntDecoder tdt, tfs, tds, tit, tri, trdw, trdh;
  uint8_t *genericCx = nullptr;
  uint8_t *refineCx = nullptr;
  uint8_t *idCx = nullptr;
  int32_t codeLength = 0;
  // All symbols: imported, then new.
  Jbig2Symbol *newSymbols = nullptr;
  const Jbig2Symbol **all = nullptr;
  uint32_t numIn = 0;
  uint32_t numNew = 0;
  int64_t newBits = 0;  // kept bits of the new symbols decoded so far
  // What a pixel of a new symbol costs: runs of MMR or bytes of a collective bitmap, a pixel of
  // the generic procedure's path, or a refinement.
  int64_t pixelCost = 1;
};

int32_t readInt(Jbig2IntDecoder *d, bool *oob, int32_t *value, QtzState *state) {
  const int32_t status = decodeInt(d, oob, value);
  return status == kJbBadData ? jbReport(state, kJbBadData, "bad integer code") : status;
}

// A new symbol's bitmap, its bits counted kept (newBits) until the dictionary knows which
// symbols it exports.
int32_t allocSymbol(DictState &d, Jbig2Symbol *s, int64_t width, int64_t height) {
  QtzState *state = d.state;
  if (!jbSizeOk(width, height))
    return jbReport(state, kJbBadData, "symbol size %lldx%lld out of range",
                    static_cast<long long>(width), static_cast<long long>(height));
  int32_t status = jb2Charge(d.stream, width * height * d.pixelCost);
  if (status == 0) status = jb2Keep(d.stream, jbSymbolBits(width, height));
  if (status != 0) return status;
  d.newBits += jbSymbolBits(width, height);
  s->width = static_cast<int32_t>(width);
  s->height = static_cast<int32_t>(height);
  s->wordsPerRow = static_cast<int32_t>((width + 31) / 32);
  s->bitmap = jbAllocArray<uint32_t>(state, static_cast<size_t>(s->wordsPerRow) * height);
  return s->bitmap == nullptr ? qtz::report(state, kJbNoMemory) : 0;
}

// One symbol refined from another, or aggregated from several (T.88 6.5.8.2).
int32_t decodeRefAggSymbol(DictState &d, Jbig2Symbol *symbol, uint32_t decodedSoFar) {
  QtzState *state = d.state;
  bool oob = false;
  int32_t count = 0;
  int32_t status = readInt(&d.ai, &oob, &count, state);
  if (status != 0) return status;
  if (oob || count <= 0) return jbReport(state, kJbBadData, "bad OOB");
  const uint32_t numSymbols = d.numIn + decodedSoFar;
  if (count == 1) {
    uint32_t id = 0;
    if (d.c.huffman)
      status = jbitGetBits(d.bits, d.codeLength, &id);
    else
      id = decodeIaid(&d.mq, d.idCx, d.codeLength);
    int32_t rdx = 0, rdy = 0;
    if (status == 0) status = readInt(&d.rdx, &oob, &rdx, state);
    if (status == 0 && oob) status = jbReport(state, kJbBadData, "bad OOB");
    if (status == 0) status = readInt(&d.rdy, &oob, &rdy, state);
    if (status == 0 && oob) status = jbReport(state, kJbBadData, "bad OOB");
    if (status != 0) return status;
    if (id >= numSymbols) return jbReport(state, kJbBadData, "bad symbol ID");
    const Jbig2Symbol *ref = d.all[id];
    const Jbig2Bitmap target{symbol->bitmap, symbol->width, symbol->height, symbol->wordsPerRow};
    const Jbig2Bitmap reference{ref->bitmap, ref->width, ref->height, ref->wordsPerRow};
    Jbig2RefineTemplate rt = d.c.rat;
    rt.tpgron = 0;
    if (!d.c.huffman) {
      decodeRefinementWords(target, reference, rdx, rdy, rt, d.refineCx, &d.mq);
      return 0;
    }
    int32_t size = 0;
    Jbig2IntDecoder sizeDecoder;
    newIntDecoder(&sizeDecoder, true, standardTable(1), d.bits, nullptr, nullptr);
    if ((status = readInt(&sizeDecoder, &oob, &size, state)) != 0) return status;
    if ((status = jbitSync(d.bits)) != 0) return status;
    const size_t end = std::min(d.src->limit, d.src->size);
    if (size < 0 || static_cast<size_t>(size) > end - d.src->pos)
      return qtz::report(state, kJbEndOfData);
    MqDecoder mq;
    mqDecInit(&mq, d.src->data + d.src->pos, static_cast<size_t>(size), nullptr, nullptr, state);
    decodeRefinementWords(target, reference, rdx, rdy, rt, d.refineCx, &mq);
    d.src->pos += static_cast<size_t>(size);
    return jbitResync(d.bits);
  }
  // An aggregate: the text region procedure with one strip into the symbol's bitmap.
  Jbig2TextParams p{};
  p.huffman = d.c.huffman;
  p.refine = true;
  p.refCorner = 1;
  p.rt = d.c.rat;
  p.dt = &d.tdt, p.fs = &d.tfs, p.ds = &d.tds, p.it = &d.tit, p.ri = &d.tri;
  p.rdw = &d.trdw, p.rdh = &d.trdh, p.rdx = &d.rdx, p.rdy = &d.rdy;
  p.rsize = standardTable(1);
  p.idFixed = true;
  p.idCx = d.idCx;
  p.idCodeLength = d.codeLength;
  p.symbols = d.all;
  p.numSymbols = numSymbols;
  p.bits = d.bits;
  p.mq = &d.mq;
  p.source = d.src;
  p.refineCx = d.refineCx;
  if (count > jbCountBound(std::min(d.src->limit, d.src->size) - d.src->pos))
    return jbReport(state, kJbBadData, "aggregate instance count %d beyond the data", count);
  if ((status = jb2Charge(d.stream, int64_t{count} * symbol->width * symbol->height)) != 0)
    return status;
  auto *instances = jbAllocArray<Jbig2SymbolInstance>(state, static_cast<size_t>(count));
  if (instances == nullptr) return qtz::report(state, kJbNoMemory);
  status = decodeTextInstances(p, count, instances, state);
  if (status == 0)
    drawInstancesIntoBitmap(symbol->bitmap, symbol->width, symbol->height, symbol->wordsPerRow,
                            instances, count, QTZ_BLIT_OR, state);
  freeInstances(instances, count, state);
  return status;
}

// Copies a symbol's columns out of a collective bitmap (T.88 6.5.9).
void splitCollectiveBitmap(const uint32_t *collective, int32_t firstColumn, int32_t totalWidth,
                           int32_t height, uint32_t *rows, int32_t width) {
  const int32_t cwpr = (totalWidth + 31) / 32;
  const int32_t wpr = (width + 31) / 32;
  const uint32_t lastMask = (width & 31) ? ~0u << (32 - (width & 31)) : ~0u;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t *src = collective + static_cast<int64_t>(y) * cwpr;
    uint32_t *dst = rows + static_cast<int64_t>(y) * wpr;
    for (int32_t w = 0; w < wpr; ++w) {
      const int64_t col = int64_t{firstColumn} + 32 * int64_t{w};
      const int64_t k = col >> 5;
      const int sh = static_cast<int>(col & 31);
      const uint32_t a = k < cwpr ? src[k] : 0;
      const uint32_t b = k + 1 < cwpr ? src[k + 1] : 0;
      dst[w] = sh ? (a << sh) | (b >> (32 - sh)) : a;
    }
    dst[wpr - 1] &= lastMask;
  }
}

// A Huffman height class without refinement: one collective bitmap cut into the symbols.
int32_t decodeCollective(DictState &d, uint32_t first, uint32_t count, int64_t totalWidth,
                         int32_t height) {
  QtzState *state = d.state;
  bool oob = false;
  int32_t bmsize = 0;
  Jbig2IntDecoder sizeDecoder;
  newIntDecoder(&sizeDecoder, true, d.c.bmsize, d.bits, nullptr, nullptr);
  int32_t status = readInt(&sizeDecoder, &oob, &bmsize, state);
  if (status == 0 && (oob || bmsize < 0)) status = jbReport(state, kJbBadData, "bad BMSIZE");
  if (status == 0) status = jbitSync(d.bits);
  if (status != 0) return status;
  if (!jbSizeOk(totalWidth, height))
    return jbReport(state, kJbBadData, "collective bitmap size out of range");
  const int32_t width = static_cast<int32_t>(totalWidth);
  const int32_t wpr = (width + 31) / 32;
  qtz::OwnedBlock<uint32_t> ownedCollective(
      state, jbAllocArray<uint32_t>(state, static_cast<size_t>(wpr) * height));
  if (!ownedCollective) return qtz::report(state, kJbNoMemory);
  uint32_t *collective = ownedCollective.get();
  const size_t end = std::min(d.src->limit, d.src->size);
  if (bmsize == 0) {
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    if (rowBytes * height > end - d.src->pos) {
      status = qtz::report(state, kJbEndOfData);
    } else {
      for (int32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < rowBytes; ++i)
          collective[static_cast<size_t>(y) * wpr + i / 4] |=
              static_cast<uint32_t>(d.src->data[d.src->pos++]) << (24 - 8 * (i % 4));
    }
  } else if (static_cast<size_t>(bmsize) > end - d.src->pos) {
    status = qtz::report(state, kJbEndOfData);
  } else {
    status = decodeMmrFromStream(collective, width, height, wpr, 0, width, height, d.src,
                                 static_cast<size_t>(bmsize), state);
  }
  if (status == 0) status = jbitResync(d.bits);
  int64_t column = 0;
  for (uint32_t i = 0; status == 0 && i < count; ++i) {
    Jbig2Symbol &s = d.newSymbols[first + i];
    splitCollectiveBitmap(collective, static_cast<int32_t>(column), width, height, s.bitmap,
                          s.width);
    column += s.width;
  }
  if (status == 0 && column != totalWidth) status = kJbAssert;
  return status;
}

// The height class loop (T.88 6.5.5).
constexpr int64_t kJbHeightClassWork = 64;

int32_t decodeSymbolsOfDict(DictState &d) {
  QtzState *state = d.state;
  int64_t classHeight = 0;
  uint32_t decoded = 0;
  while (decoded < d.numNew) {
    bool oob = false;
    int32_t dh = 0;
    int32_t status = readInt(&d.dh, &oob, &dh, state);
    if (status != 0) return status;
    if (oob) return jbReport(state, kJbBadData, "bad OOB");
    classHeight += dh;
    if (classHeight <= 0 || classHeight > kJbMaxSide)
      return jbReport(state, kJbBadData, "bad height class height");
    // Height classes without symbols cost decoding but no pixels: each is charged as a few.
    if ((status = jb2Charge(d.stream, kJbHeightClassWork)) != 0) return status;
    int64_t width = 0, totalWidth = 0;
    const uint32_t classFirst = decoded;
    for (;;) {
      int32_t dw = 0;
      if ((status = readInt(&d.dw, &oob, &dw, state)) != 0) return status;
      if (oob) break;
      if (decoded >= d.numNew) return jbReport(state, kJbBadData, "too many symbols");
      width += dw;
      totalWidth += width;
      Jbig2Symbol &s = d.newSymbols[decoded];
      if ((status = allocSymbol(d, &s, width, classHeight)) != 0) return status;
      if (!d.c.huffman || d.c.refagg) {
        if (!d.c.refagg) {
          decodeGenericWords({s.bitmap, s.width, s.height, s.wordsPerRow}, d.c.at, d.genericCx,
                             &d.mq, nullptr);
        } else if ((status = decodeRefAggSymbol(d, &s, decoded)) != 0) {
          return status;
        }
      }
      d.all[d.numIn + decoded] = &s;
      ++decoded;
    }
    if (d.c.huffman && !d.c.refagg && decoded > classFirst &&
        (status = decodeCollective(d, classFirst, decoded - classFirst, totalWidth,
                                   static_cast<int32_t>(classHeight))) != 0)
      return status;
  }
  return 0;
}

// Export flags (T.88 6.5.10): runs alternate not exported / exported, read until
// SDNUMEXSYMS symbols are exported.
int32_t readExports(DictState &d, uint32_t numExported, uint8_t *flags) {
  const uint64_t total = uint64_t{d.numIn} + d.numNew;
  uint64_t index = 0, exported = 0;
  bool exporting = false;
  Jbig2IntDecoder b1;
  newIntDecoder(&b1, true, standardTable(1), d.bits, nullptr, nullptr);
  uint64_t runs = 0;
  while (exported < numExported) {
    // Runs of 0 make no progress: more runs than two per symbol cannot be a valid list.
    if (++runs > 2 * total + 2) return jbReport(d.state, kJbBadData, "too many symbols exported");
    bool oob = false;
    int32_t run = 0;
    const int32_t status = readInt(d.c.huffman ? &b1 : &d.ex, &oob, &run, d.state);
    if (status != 0) return status;
    if (oob || run < 0 || index + run > total || (exporting && exported + run > numExported))
      return jbReport(d.state, kJbBadData, "too many symbols exported");
    for (int32_t i = 0; i < run; ++i) flags[index++] = exporting;
    if (exporting) exported += run;
    exporting = !exporting;
  }
  return 0;
}

int32_t selectDictTables(DictCoding *c, uint16_t flags, Jbig2Segment **referred, int32_t refCount,
                         QtzState *state) {
  const int dh = (flags >> 2) & 3, dw = (flags >> 4) & 3;
  const int bm = (flags >> 6) & 1, agg = (flags >> 7) & 1;
  if (dh == 2) return jbReport(state, kJbBadData, "bad SDHUFFDH table selection");
  if (dw == 2) return jbReport(state, kJbBadData, "bad SDHUFFDW table selection");
  const Jbig2CodeTable *slots[4] = {standardTable(dh == 0 ? 4 : 5), standardTable(dw == 0 ? 2 : 3),
                                    standardTable(1), standardTable(1)};
  const bool user[4] = {dh == 3, dw == 3, bm == 1, agg == 1};
  const int32_t status = pickTableSegments(slots, user, 4, referred, refCount, state);
  if (status != 0) return status;
  c->dh = slots[0], c->dw = slots[1], c->bmsize = slots[2], c->agginst = slots[3];
  if (c->agginst->hasOob || c->bmsize->hasOob || c->dh->hasOob || !c->dw->hasOob)
    return jbReport(state, kJbBadData, "wrong OOB capabilities");
  return 0;
}

// The new symbols of a dictionary with the bitmaps still in the array (those exported have
// moved out).
void freeNewSymbols(const DictState *d, Jbig2Symbol *symbols) {
  for (uint32_t i = 0; i < d->numNew; ++i) jbFree(d->state, symbols[i].bitmap);
  jbFree(d->state, symbols);
}
using OwnedNewSymbols = qtz::Owner<Jbig2Symbol, freeNewSymbols, const DictState>;

// Takes a counted reference to every referred dictionary that the exported symbols share
// bitmaps with (flags: the export flags of the imported symbols, in referred order).
int32_t holdSources(Jbig2Segment *seg, Jbig2Segment **referred, const uint8_t *flags,
                    QtzState *state) {
  Jbig2SymbolDictData &out = seg->u.dict;
  if (out.numShared == 0) return 0;
  out.sources = jbAllocArray<Jbig2Segment *>(state, static_cast<size_t>(seg->refCount));
  if (out.sources == nullptr) return qtz::report(state, kJbNoMemory);
  size_t base = 0;
  for (int32_t i = 0; i < seg->refCount; ++i) {
    if (referred[i]->type != kSegSymbolDict) continue;
    const size_t count = static_cast<size_t>(referred[i]->u.dict.numExported);
    if (std::find(flags + base, flags + base + count, 1) != flags + base + count) {
      referred[i]->references++;
      out.sources[out.sourceCount++] = referred[i];
    }
    base += count;
  }
  return 0;
}

// The coding flags of a dictionary with their AT and refinement AT pixels (ITU-T T.88
// 7.4.2.1.1 to 7.4.2.1.3); refuses flag combinations the standard rules out.
int32_t readDictCoding(DataSource *src, uint16_t flags, DictCoding *c, QtzState *state) {
  c->huffman = flags & 1;
  c->refagg = (flags >> 1) & 1;
  c->tmpl = (flags >> 10) & 3;
  c->rtmpl = (flags >> 12) & 1;
  const bool contextUsed = (flags >> 8) & 1, contextRetained = (flags >> 9) & 1;
  if (!c->huffman && (flags & 0xFC) != 0)
    return jbReport(state, kJbBadData,
                    "non-zero Huffman table specifier in non-Huffman symbol dictionary");
  // ITU-T T.88 7.4.2.1.1: a Huffman dictionary may keep arithmetic contexts only for the
  // refinement/aggregate coding it uses when SDREFAGG is 1.
  if (c->huffman && !c->refagg && (contextUsed || contextRetained))
    return jbReport(state, kJbBadData, "context used or retained in Huffman symbol dictionary");
  int32_t status = 0;
  c->at.tmpl = c->tmpl;
  if (!c->huffman) {
    const int n = c->tmpl == 0 ? 4 : 1;
    for (int i = 0; i < n && status == 0; ++i) {
      uint8_t x = 0, y = 0;
      status = srcReadU8(src, &x);
      if (status == 0) status = srcReadU8(src, &y);
      c->at.atx[i] = static_cast<int8_t>(x);
      c->at.aty[i] = static_cast<int8_t>(y);
    }
    if (status == 0) status = checkAtPixels(c->at, state);
    if (status != 0) return status;
  }
  c->rat.tmpl = c->rtmpl;
  if (c->refagg) return readRatPixels(src, &c->rat, nullptr, state);
  return 0;
}

// The number of symbols the referred dictionaries export to this one and the last of those
// dictionaries (null without one); refuses referred segments other than dictionaries and
// tables.
int32_t countImported(const Jbig2Segment *seg, Jbig2Segment **referred, int64_t *numIn,
                      Jbig2Segment **lastDict, QtzState *state) {
  for (int32_t i = 0; i < seg->refCount; ++i) {
    if (referred[i]->type == kSegSymbolDict) {
      *numIn += referred[i]->u.dict.numExported;
      *lastDict = referred[i];
    } else if (referred[i]->type != kSegTable) {
      return jbReport(state, kJbBadData, "bad referenced segment type");
    }
  }
  return 0;
}

// Lists the imported symbols first in d.all, in the order of the referred dictionaries.
void listImported(DictState &d, const Jbig2Segment *seg, Jbig2Segment **referred) {
  uint32_t n = 0;
  for (int32_t i = 0; i < seg->refCount; ++i)
    if (referred[i]->type == kSegSymbolDict)
      for (int32_t k = 0; k < referred[i]->u.dict.numExported; ++k)
        d.all[n++] = &referred[i]->u.dict.exported[k];
}

// Starts the contexts from those the last referred dictionary retained (it must be the last
// referred segment and coded alike).
int32_t inheritContexts(DictState &d, const Jbig2Segment *seg, Jbig2Segment **referred,
                        const Jbig2Segment *lastDict) {
  QtzState *state = d.state;
  if (lastDict == nullptr)
    return jbReport(state, kJbBadData, "contexts used, but no symbol dictionary referenced");
  if (referred[seg->refCount - 1] != lastDict)
    return jbReport(state, kJbBadData,
                    "non-Huffman symbol dictionary referencing non-symbol dictionary segment");
  const Jbig2SymbolDictData &from = lastDict->u.dict;
  if (from.genericCx == nullptr || (d.c.refagg && from.refineCx == nullptr))
    return jbReport(state, kJbBadData, "symbol dictionary attempting to use non-retained contexts");
  if (from.huff != d.c.huffman || from.refagg != d.c.refagg || from.tmpl != d.c.tmpl ||
      from.rtmpl != d.c.rtmpl)
    return jbReport(state, kJbBadData, "inherited contexts were coded differently");
  std::memcpy(d.genericCx, from.genericCx, genericContextCount(d.c.tmpl));
  if (d.c.refagg) std::memcpy(d.refineCx, from.refineCx, refinementContextCount(d.c.rtmpl));
  return 0;
}

// Sets up the dictionary's integer decoders: Huffman tables as selected, or arithmetic ones
// with 512 contexts each.
void startIntDecoders(DictState &d) {
  Jbig2IntDecoder *ints[13] = {&d.dh,  &d.dw,  &d.ex,  &d.ai,  &d.rdx,  &d.rdy, &d.tdt,
                               &d.tfs, &d.tds, &d.tit, &d.tri, &d.trdw, &d.trdh};
  const Jbig2CodeTable *tables[13] = {d.c.dh,
                                      d.c.dw,
                                      standardTable(1),
                                      d.c.agginst,
                                      standardTable(15),
                                      standardTable(15),
                                      standardTable(11),
                                      standardTable(6),
                                      standardTable(8),
                                      nullptr,
                                      nullptr,
                                      standardTable(15),
                                      standardTable(15)};
  for (int i = 0; i < 13; ++i)
    newIntDecoder(ints[i], d.c.huffman, tables[i], d.bits, &d.mq, d.intCx + 512 * i);
}

// Moves the exported symbols into the segment, which owns them from here on: a failure leaves
// those moved so far to its release. Re-exported symbols come first (the flags run over the
// imported symbols before the new ones) and share their bitmaps with the dictionaries they
// came from.
int32_t moveExports(DictState &d, Jbig2Segment *seg, const uint8_t *exportFlags,
                    uint32_t numExported) {
  Jbig2SymbolDictData &out = seg->u.dict;
  out.exported = jbAllocArray<Jbig2Symbol>(d.state, numExported);
  if (out.exported == nullptr) return qtz::report(d.state, kJbNoMemory);
  out.numExported = static_cast<int32_t>(numExported);
  uint32_t e = 0;
  for (uint32_t i = 0; i < d.numIn + d.numNew; ++i) {
    if (!exportFlags[i]) continue;
    if (i < d.numIn) {
      out.exported[e++] = *d.all[i];
      out.numShared++;
    } else {
      out.exported[e++] = std::exchange(d.newSymbols[i - d.numIn], Jbig2Symbol{});
    }
  }
  return 0;
}

// What the dictionary keeps from here on (the records of its exported symbols and the bitmaps
// of its own among them) replaces what its new symbols were counted.
int32_t keepExports(DictState &d, Jbig2Segment *seg) {
  const Jbig2SymbolDictData &out = seg->u.dict;
  int64_t bits = int64_t{out.numShared} * jbSymbolBits(0, 0);
  for (int32_t i = out.numShared; i < out.numExported; ++i)
    bits += jbSymbolBits(out.exported[i].width, out.exported[i].height);
  jb2GiveBack(d.stream, std::exchange(d.newBits, 0));
  const int32_t status = jb2Keep(d.stream, bits);
  if (status == 0) seg->keptBits = bits;
  return status;
}

}  // namespace

int32_t parseSymbolDict(Jb2File *stream, DataSource *src, Jbig2Segment *seg,
                        Jbig2Segment **referred) {
  QtzState *state = stream->state;
  const size_t start = src->pos;
  uint16_t flags = 0;
  int32_t status = srcReadU16(src, &flags);
  if (status != 0) return status;
  DictState d{};
  d.stream = stream;
  d.state = state;
  d.src = src;
  if ((status = readDictCoding(src, flags, &d.c, state)) != 0) return status;
  d.pixelCost = d.c.refagg ? kJbRefineCost : d.c.huffman ? 1 : genericPixelCost(d.c.at);
  const bool contextUsed = (flags >> 8) & 1, contextRetained = (flags >> 9) & 1;
  uint32_t numExported = 0, numNew = 0;
  if ((status = srcReadU32(src, &numExported)) != 0 || (status = srcReadU32(src, &numNew)) != 0)
    return status;
  if (d.c.huffman && (status = selectDictTables(&d.c, flags, referred, seg->refCount, state)) != 0)
    return status;
  int64_t numIn = 0;
  Jbig2Segment *lastDict = nullptr;
  if ((status = countImported(seg, referred, &numIn, &lastDict, state)) != 0) return status;
  const size_t header = src->pos - start;
  if (numIn > (int64_t{1} << 24) || numNew > jbCountBound(seg->dataLength - header) ||
      numExported > numIn + int64_t{numNew})
    return jbReport(state, kJbBadData, "symbol counts out of range");
  if ((status = jb2AdmitSymbols(stream, numIn + numNew, numExported)) != 0) return status;
  d.numIn = static_cast<uint32_t>(numIn);
  d.numNew = numNew;
  OwnedNewSymbols newSymbols(&d, jbAllocArray<Jbig2Symbol>(state, numNew));
  qtz::OwnedBlock<const Jbig2Symbol *> all(
      state, jbAllocArray<const Jbig2Symbol *>(state, size_t{d.numIn} + numNew));
  qtz::OwnedBlock<uint8_t> intCx(state, jbAllocArray<uint8_t>(state, 512 * 13));
  d.codeLength = ceilLog2(d.numIn + numNew);
  qtz::OwnedBlock<uint8_t> idCx(state, jbAllocArray<uint8_t>(state, size_t{2} << d.codeLength));
  qtz::OwnedBlock<uint8_t> genericCx(state,
                                     jbAllocArray<uint8_t>(state, genericContextCount(d.c.tmpl)));
  qtz::OwnedBlock<uint8_t> refineCx(
      state, jbAllocArray<uint8_t>(state, refinementContextCount(d.c.rtmpl)));
  if (!newSymbols || !all || !intCx || !idCx || !genericCx || !refineCx)
    return qtz::report(state, kJbNoMemory);
  d.newSymbols = newSymbols.get();
  d.all = all.get();
  d.intCx = intCx.get();
  d.idCx = idCx.get();
  d.genericCx = genericCx.get();
  d.refineCx = refineCx.get();
  listImported(d, seg, referred);
  if (contextUsed && (status = inheritContexts(d, seg, referred, lastDict)) != 0) return status;
  OwnedBitReader bits;
  if (d.c.huffman) {
    if ((status = jbitReaderOnSource(src, bits.put())) != 0) return status;
    d.bits = bits.get();
  } else {
    srcStartMq(src, &d.mq);
  }
  startIntDecoders(d);
  qtz::OwnedBlock<uint8_t> exportFlags(state,
                                       jbAllocArray<uint8_t>(state, size_t{d.numIn} + numNew));
  if (!exportFlags) return qtz::report(state, kJbNoMemory);
  if ((status = decodeSymbolsOfDict(d)) != 0 ||
      (status = readExports(d, numExported, exportFlags.get())) != 0)
    return status;
  status = d.c.huffman ? jbitCloseReader(bits.release()) : srcEndMq(src, &d.mq);
  if (status != 0) return status;
  if ((status = moveExports(d, seg, exportFlags.get(), numExported)) != 0 ||
      (status = holdSources(seg, referred, exportFlags.get(), state)) != 0 ||
      (status = keepExports(d, seg)) != 0)
    return status;
  Jbig2SymbolDictData &out = seg->u.dict;
  out.huff = d.c.huffman, out.refagg = d.c.refagg, out.tmpl = d.c.tmpl, out.rtmpl = d.c.rtmpl;
  if (contextRetained) {
    out.genericCx = genericCx.release();
    out.refineCx = refineCx.release();
  }
  return 0;
}

void releaseSymbolDict(Jbig2Segment *seg, QtzState *state) {
  Jbig2SymbolDictData &dict = seg->u.dict;
  for (int32_t i = dict.numShared; dict.exported != nullptr && i < dict.numExported; ++i)
    jbFree(state, dict.exported[i].bitmap);
  jbFree(state, dict.exported);
  jbFree(state, dict.sources);
  jbFree(state, dict.genericCx);
  jbFree(state, dict.refineCx);
  dict = Jbig2SymbolDictData{};
}

}  // namespace jbig2
