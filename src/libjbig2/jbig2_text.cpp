// Text region segments (types 4, 6, 7; ITU-T T.88 7.4.3): parsing with the symbol-ID Huffman
// table, decoding the instances, and drawing into the region image or onto the page.
//
// Instance counts are bounded by the segment's data (jbCountBound); symbol ID run codes that
// repeat a length before any was given, or that describe more symbols than there are, give
// 107. The arithmetic data must end at a marker that the decoder reached (118).
#include "jbig2_text.h"
#include "jbig2_report.h"
#include "qtz_blat.h"

namespace jbig2 {

namespace {

// Gathers the exported symbols of the referred dictionaries; 107 for other referred types and
// for more symbols than the decoder may hold.
int32_t gatherSymbols(Jb2File *stream, Jbig2Segment **referred, int32_t count,
                      const Jbig2Symbol ***out, uint32_t *numOut) {
  QtzState *state = stream->state;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (referred[i]->type == kSegSymbolDict)
      total += referred[i]->u.dict.numExported;
    else if (referred[i]->type != kSegTable)
      return jbReport(state, kJbBadData, "bad referenced segment type");
  }
  if (total > (int64_t{1} << 24)) return jbReport(state, kJbBadData, "too many symbols");
  const int32_t status = jb2AdmitSymbols(stream, total, 0);
  if (status != 0) return status;
  auto **symbols = jbAllocArray<const Jbig2Symbol *>(state, static_cast<size_t>(total));
  if (symbols == nullptr) return qtz::report(state, kJbNoMemory);
  uint32_t n = 0;
  for (int32_t i = 0; i < count; ++i)
    if (referred[i]->type == kSegSymbolDict)
      for (int32_t k = 0; k < referred[i]->u.dict.numExported; ++k)
        symbols[n++] = &referred[i]->u.dict.exported[k];
  *out = symbols;
  *numOut = n;
  return 0;
}

// The symbol ID Huffman table (T.88 7.4.3.1.7). What the table owns is the caller's to give
// back, also after a failure.
int32_t readSymbolIdTable(JbitFile *bits, uint32_t numSymbols, Jbig2CodeTable *table,
                          QtzState *state) {
  Jbig2CodeLine runLines[35];
  for (int i = 0; i < 35; ++i) {
    uint32_t len = 0;
    const int32_t status = jbitGetBits(bits, 4, &len);
    if (status != 0) return status;
    runLines[i] = {0, i, static_cast<uint8_t>(len), 0, kLineNormal};
  }
  Jbig2CodeTable runTable;
  int32_t status = buildCodeTable(&runTable, runLines, 35, false, state);
  if (status != 0) return status;
  const OwnedTableStorage runStorage(state, &runTable);
  qtz::OwnedBlock<Jbig2CodeLine> lines(state, jbAllocArray<Jbig2CodeLine>(state, numSymbols));
  if (!lines) return qtz::report(state, kJbNoMemory);
  uint32_t n = 0;
  int previous = -1;
  while (n < numSymbols) {
    int32_t code = -1;
    if ((status = findCodeLine(&runTable, bits, &code)) != 0) return status;
    if (code < 0) return jbReport(state, kJbBadData, "bad run code");
    uint32_t repeat = 1, extra = 0;
    int length = code;
    if (code == 32) {
      if (previous < 0) return jbReport(state, kJbBadData, "run code 32 without a previous length");
      status = jbitGetBits(bits, 2, &extra);
      repeat = 3 + extra;
      length = previous;
    } else if (code == 33) {
      status = jbitGetBits(bits, 3, &extra);
      repeat = 3 + extra;
      length = 0;
    } else if (code == 34) {
      status = jbitGetBits(bits, 7, &extra);
      repeat = 11 + extra;
      length = 0;
    }
    if (status != 0) return status;
    if (n + repeat > numSymbols) return jbReport(state, kJbBadData, "too many runcodes");
    for (uint32_t k = 0; k < repeat; ++k, ++n)
      lines.get()[n] = {0, static_cast<int32_t>(n), static_cast<uint8_t>(length), 0, kLineNormal};
    previous = length;
  }
  if ((status = jbitAlign(bits)) != 0) return status;
  // The table takes the lines over, also when it refuses them.
  return buildCodeTable(table, lines.release(), static_cast<int32_t>(numSymbols), true, state);
}

struct TextCoding {
  bool huffman;
  uint16_t huffFlags;
  const Jbig2CodeTable *tables[8];  // FS, DS, DT, RDW, RDH, RDX, RDY, RSIZE
};

int32_t selectTables(TextCoding *c, Jbig2Segment **referred, int32_t refCount, QtzState *state) {
  const uint16_t f = c->huffFlags;
  const int fs = f & 3, ds = (f >> 2) & 3, dt = (f >> 4) & 3;
  const int rd[4] = {(f >> 6) & 3, (f >> 8) & 3, (f >> 10) & 3, (f >> 12) & 3};
  const int rsize = (f >> 14) & 1;
  if (fs == 2) return jbReport(state, kJbBadData, "bad SBHUFFFS table selection");
  static const char *kRdNames[4] = {"RDW", "RDH", "RDX", "RDY"};
  for (int i = 0; i < 4; ++i)
    if (rd[i] == 2) return jbReport(state, kJbBadData, "bad SBHUFF%s table selection", kRdNames[i]);
  c->tables[0] = standardTable(fs == 0 ? 6 : 7);
  c->tables[1] = standardTable(8 + ds);
  c->tables[2] = standardTable(11 + dt);
  for (int i = 0; i < 4; ++i) c->tables[3 + i] = standardTable(rd[i] == 0 ? 14 : 15);
  c->tables[7] = standardTable(1);
  const bool user[8] = {fs == 3,    ds == 3,    dt == 3,    rd[0] == 3,
                        rd[1] == 3, rd[2] == 3, rd[3] == 3, rsize == 1};
  int32_t status = pickTableSegments(c->tables, user, 8, referred, refCount, state);
  if (status != 0) return status;
  for (int i = 0; i < 8; ++i)
    if ((i == 1) != (c->tables[i]->hasOob != 0))
      return jbReport(state, kJbBadData, "wrong OOB capabilities");
  return 0;
}

}  // namespace

int32_t parseTextRegion(Jb2File *stream, DataSource *src, Jbig2Segment *seg,
                        Jbig2Segment **referred) {
  QtzState *state = stream->state;
  const size_t start = src->pos;
  int32_t status = parseRegionInfo(stream, src, &seg->region);
  uint16_t flags = 0;
  if (status == 0) status = srcReadU16(src, &flags);
  if (status != 0) return status;
  TextCoding coding{};
  coding.huffman = flags & 1;
  Jbig2TextParams p{};
  p.huffman = coding.huffman;
  p.refine = (flags >> 1) & 1;
  p.logStrips = (flags >> 2) & 3;
  p.refCorner = (flags >> 4) & 3;
  p.transposed = (flags >> 6) & 1;
  const uint8_t combop = (flags >> 7) & 3;
  const uint8_t defpixel = (flags >> 9) & 1;
  p.dsOffset = ((flags >> 10) & 0x1F) >= 16 ? ((flags >> 10) & 0x1F) - 32 : (flags >> 10) & 0x1F;
  p.rt.tmpl = (flags >> 15) & 1;
  if (p.rt.tmpl && !p.refine)
    return jbReport(state, kJbBadData, "bad template flag for non-refining symbol region");
  if (coding.huffman && (status = srcReadU16(src, &coding.huffFlags)) != 0) return status;
  if (coding.huffman && (status = selectTables(&coding, referred, seg->refCount, state)) != 0)
    return status;
  if (p.refine && (status = readRatPixels(src, &p.rt, nullptr, state)) != 0) return status;
  uint32_t numInstances = 0;
  if ((status = srcReadU32(src, &numInstances)) != 0) return status;
  const size_t header = src->pos - start;
  if (numInstances > jbCountBound(seg->dataLength - header))
    return jbReport(state, kJbBadData, "instance count %u beyond the data", numInstances);
  qtz::OwnedBlock<const Jbig2Symbol *> symbols(state);
  if ((status = gatherSymbols(stream, referred, seg->refCount, symbols.put(), &p.numSymbols)) != 0)
    return status;
  p.symbols = symbols.get();
  p.source = src;
  qtz::OwnedBlock<Jbig2SymbolInstance> instances(
      state, jbAllocArray<Jbig2SymbolInstance>(state, numInstances));
  qtz::OwnedBlock<uint8_t> cx(state, jbAllocArray<uint8_t>(state, 512 * 9));
  qtz::OwnedBlock<uint8_t> refineCx(
      state, p.refine ? jbAllocArray<uint8_t>(state, refinementContextCount(p.rt.tmpl)) : nullptr);
  p.idCodeLength = ceilLog2(p.numSymbols);
  qtz::OwnedBlock<uint8_t> idCx(
      state, !coding.huffman ? jbAllocArray<uint8_t>(state, size_t{2} << p.idCodeLength) : nullptr);
  if (!instances || !cx || (p.refine && !refineCx) || (!coding.huffman && !idCx))
    return qtz::report(state, kJbNoMemory);
  p.refineCx = refineCx.get();
  p.idCx = idCx.get();
  // The instances belong to the segment from here on: a failure leaves them, with the refined
  // symbols decoded so far, to its release.
  seg->u.text = {static_cast<int32_t>(numInstances), instances.release(), combop, defpixel};
  Jbig2CodeTable idTable{};
  const OwnedTableStorage idStorage(state, &idTable);
  OwnedBitReader bits;
  MqDecoder mq;
  if (coding.huffman) {
    if ((status = jbitReaderOnSource(src, bits.put())) != 0) return status;
    if ((status = readSymbolIdTable(bits.get(), p.numSymbols, &idTable, state)) != 0) return status;
    p.idTable = &idTable;
  } else {
    srcStartMq(src, &mq);
  }
  p.bits = bits.get();
  p.mq = &mq;
  // Huffman: FS, DS, DT, RDW, RDH, RDX, RDY; arithmetic: IAFS, IADS, IADT, IARDW, IARDH,
  // IARDX, IARDY, IAIT, IARI.
  Jbig2IntDecoder ints[9];
  Jbig2IntDecoder **slots[9] = {&p.fs, &p.ds, &p.dt, &p.rdw, &p.rdh, &p.rdx, &p.rdy, &p.it, &p.ri};
  for (int i = 0; i < 9; ++i) {
    newIntDecoder(&ints[i], coding.huffman, i < 7 && coding.huffman ? coding.tables[i] : nullptr,
                  bits.get(), &mq, cx.get() + 512 * i);
    *slots[i] = &ints[i];
  }
  p.rsize = coding.tables[7];
  status = decodeTextInstances(p, static_cast<int32_t>(numInstances), seg->u.text.instances, state);
  if (status != 0) return status;
  return coding.huffman ? jbitCloseReader(bits.release()) : srcEndMq(src, &mq);
}

void releaseTextRegion(Jbig2Segment *seg, QtzState *state) {
  freeInstances(seg->u.text.instances, seg->u.text.count, state);
  seg->u.text.instances = nullptr;
  seg->u.text.count = 0;
}

namespace {

// Every instance, each at most the region's area, and the region's image (its bits) when one
// is made, against the work budget. Instances drawn straight onto the page cost their own
// pixels alone: a region as large as the page that holds a few symbols draws a few symbols.
int32_t chargeInstances(Jb2File *stream, const Jbig2Segment *seg, bool image) {
  const int64_t area = int64_t{seg->region.width} * seg->region.height;
  int64_t total = image ? jbImageBits(seg->region.width, seg->region.height) : 0;
  for (int32_t i = 0; i < seg->u.text.count && total <= kJbMaxPixels * 4; ++i) {
    const Jbig2SymbolInstance &in = seg->u.text.instances[i];
    const int64_t w = in.refined ? in.refined->width : in.symbol->width;
    const int64_t h = in.refined ? in.refined->height : in.symbol->height;
    total += std::min(area, w * h);
  }
  return jb2Charge(stream, total);
}

}  // namespace

int32_t decodeTextRegionImage(Jb2File *stream, Jbig2Segment *seg) {
  if (seg->image != nullptr) return 0;
  QtzState *state = stream->state;
  if (!jbSizeOk(seg->region.width, seg->region.height))
    return jbReport(state, kJbBadData, "text region size %dx%d out of range", seg->region.width,
                    seg->region.height);
  int32_t status = chargeInstances(stream, seg, true);
  if (status != 0) return status;
  QtzImage *image = nullptr;
  status = QtzImage_new(state, QTZ_IMAGE_PACKED, seg->region.width, seg->region.height, &image);
  if (status != 0) return status;
  if (seg->u.text.defpixel) QtzBlat_setImageBits(image);
  const Jbig2Bitmap b = bitmapOf(image);
  drawInstancesIntoBitmap(b.words, b.width, b.height, b.wordsPerRow, seg->u.text.instances,
                          seg->u.text.count, blitOpOf(seg->u.text.combop), state);
  seg->image = image;
  seg->imageOwned = 1;
  return 0;
}

int32_t decodeTextRegionOntoPage(Jb2File *stream, Jbig2Segment *seg, QtzImage *page) {
  if (seg->type == kSegTextIntermediate) return kJbAssert;
  int32_t status = regionInsidePage(seg, page, stream->state);
  if (status != 0) return status;
  const Jbig2TextData &t = seg->u.text;
  if (seg->region.op == kOpOr && t.combop == kOpOr && !t.defpixel) {
    if ((status = chargeInstances(stream, seg, false)) != 0) return status;
    // Straight onto the page, each instance clipped to the region's rectangle.
    const Jbig2Bitmap b = bitmapOf(page);
    const int32_t x0 = seg->region.x, y0 = seg->region.y;
    for (int32_t i = 0; i < t.count; ++i) {
      const Jbig2SymbolInstance &in = t.instances[i];
      const uint32_t *bits = in.refined ? in.refined->bitmap : in.symbol->bitmap;
      const int32_t w = in.refined ? in.refined->width : in.symbol->width;
      const int32_t h = in.refined ? in.refined->height : in.symbol->height;
      const int32_t wpr = in.refined ? in.refined->wordsPerRow : in.symbol->wordsPerRow;
      const int64_t x = int64_t{x0} + in.x, y = int64_t{y0} + in.y;
      if (w <= 0 || h <= 0 || x > INT32_MAX || y > INT32_MAX) continue;
      QtzBlat_blitBitsOrClip(b.words, b.wordsPerRow, x0, y0, x0 + seg->region.width,
                             y0 + seg->region.height, bits, wpr, w, h, static_cast<int32_t>(x),
                             static_cast<int32_t>(y), stream->state);
    }
    return 0;
  }
  if ((status = decodeTextRegionImage(stream, seg)) != 0) return status;
  return QtzBlat_blitImage(page, seg->image, seg->region.x, seg->region.y,
                           blitOpOf(seg->region.op));
}

}  // namespace jbig2
