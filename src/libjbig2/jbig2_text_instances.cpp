// The instance loop of T.88 6.4.5 with the reference corners and transposition, refinement of
// instances, and drawing instances.
#include "jbig2_report.h"
#include "jbig2_text.h"

using mq::mqDecInit;

namespace jbig2 {

namespace {

// Reads one instance field through decodeInt; a bad code and an out-of-band result are both
// reported as bad data, since no instance field may be OOB, while any other nonzero status is
// returned as it came.
int32_t readInstanceInt(Jbig2IntDecoder *d, int32_t *value, QtzState *state) {
  bool oob = false;
  const int32_t status = decodeInt(d, &oob, value);
  if (status == kJbBadData) return jbReport(state, kJbBadData, "bad integer code");
  if (status != 0) return status;
  if (oob) return jbReport(state, kJbBadData, "bad OOB");
  return 0;
}

// Arithmetic coding reads IAID with idCodeLength bits; Huffman reads either idCodeLength raw bits
// or, through the ID table, the index of the matching line, which is the ID itself.
int32_t decodeSymbolId(const Jbig2TextParams &p, uint32_t *id, QtzState *state) {
  if (!p.huffman) {
    *id = decodeIaid(p.mq, p.idCx, p.idCodeLength);
    return 0;
  }
  if (p.idFixed) return jbitGetBits(p.bits, p.idCodeLength, id);
  int32_t line = -1;
  const int32_t status = findCodeLine(p.idTable, p.bits, &line);
  if (status != 0) return status;
  // A negative line means no code of the table matched the bits read.
  if (line < 0) return jbReport(state, kJbBadData, "bad symbol ID");
  *id = static_cast<uint32_t>(line);
  return 0;
}

// Refines the instance's symbol (T.88 6.4.11.3): width + RDW by height + RDH against the
// symbol at floor(RDW / 2) + RDX, floor(RDH / 2) + RDY.
int32_t refineInstance(const Jbig2TextParams &p, const Jbig2Symbol *symbol,
                       Jbig2RefinedSymbol **out, QtzState *state) {
  int32_t rdw, rdh, rdx, rdy;
  int32_t status = readInstanceInt(p.rdw, &rdw, state);
  if (status == 0) status = readInstanceInt(p.rdh, &rdh, state);
  if (status == 0) status = readInstanceInt(p.rdx, &rdx, state);
  if (status == 0) status = readInstanceInt(p.rdy, &rdy, state);
  if (status != 0) return status;
  // The deltas are added in 64 bits, so a large or negative RDW or RDH cannot wrap before jbSizeOk
  // judges the result.
  const int64_t width = int64_t{symbol->width} + rdw;
  const int64_t height = int64_t{symbol->height} + rdh;
  if (!jbSizeOk(width, height))
    return jbReport(state, kJbBadData, "refined symbol size %lldx%lld out of range",
                    static_cast<long long>(width), static_cast<long long>(height));
  // The shift takes the floor of RDW / 2, so RDW = -3 with RDX = 1 gives -2 + 1 = -1 rather than
  // 0.
  const int64_t dx = (rdw >> 1) + int64_t{rdx};
  const int64_t dy = (rdh >> 1) + int64_t{rdy};
  if (dx < -kJbMaxSide || dx > kJbMaxSide || dy < -kJbMaxSide || dy > kJbMaxSide)
    return jbReport(state, kJbBadData, "refinement offset out of range");
  qtz::OwnedBlock<Jbig2RefinedSymbol> refined(state, jbAllocArray<Jbig2RefinedSymbol>(state, 1));
  // Rows are padded to whole 32-bit words: a width of 33 takes 2 words.
  const int32_t wpr = static_cast<int32_t>((width + 31) / 32);
  qtz::OwnedBlock<uint32_t> bitmap(
      state, jbAllocArray<uint32_t>(state, static_cast<size_t>(wpr) * height));
  // Both owners free their block on every early return, so a failed allocation leaks neither.
  if (!refined || !bitmap) return qtz::report(state, kJbNoMemory);
  *refined.get() = {static_cast<int32_t>(width), static_cast<int32_t>(height), bitmap.get(), wpr};
  const Jbig2Bitmap target{bitmap.get(), refined->width, refined->height, wpr};
  const Jbig2Bitmap reference{symbol->bitmap, symbol->width, symbol->height, symbol->wordsPerRow};
  Jbig2RefineTemplate rt = p.rt;
  // Typical prediction is switched off for every instance refinement, whatever the region's
  // template holds.
  rt.tpgron = 0;
  // With Huffman the refinement is a separate arithmetic-coded block: its byte size is read with
  // the rsize table, the bits are aligned to a byte, the size is checked against the bytes left, a
  // fresh MQ decoder runs over exactly those bytes, the position moves past them and the bit
  // reader resumes after them.
  if (p.huffman) {
    int32_t size = 0;
    Jbig2IntDecoder sizeDecoder;
    newIntDecoder(&sizeDecoder, true, p.rsize, p.bits, nullptr, nullptr);
    status = readInstanceInt(&sizeDecoder, &size, state);
    if (status == 0) status = jbitSync(p.bits);
    const size_t end = std::min(p.source->limit, p.source->size);
    if (status == 0 && (size < 0 || static_cast<size_t>(size) > end - p.source->pos))
      status = qtz::report(state, kJbEndOfData);
    if (status == 0) {
      MqDecoder mq;
      mqDecInit(&mq, p.source->data + p.source->pos, static_cast<size_t>(size), nullptr, nullptr,
                state);
      decodeRefinementWords(target, reference, static_cast<int32_t>(dx), static_cast<int32_t>(dy),
                            rt, p.refineCx, &mq);
      p.source->pos += static_cast<size_t>(size);
      status = jbitResync(p.bits);
    }
  } else {
    decodeRefinementWords(target, reference, static_cast<int32_t>(dx), static_cast<int32_t>(dy), rt,
                          p.refineCx, p.mq);
  }
  if (status != 0) return status;
  // Ownership passes to the instance only on success; freeInstances later frees both blocks.
  bitmap.release();
  *out = refined.release();
  return 0;
}

}  // namespace

int32_t decodeTextInstances(const Jbig2TextParams &p, int32_t count, Jbig2SymbolInstance *inst,
                            QtzState *state) {
  // The strip height is 2^logStrips rows.
  const int32_t strips = 1 << p.logStrips;
  int32_t dt = 0;
  int32_t status = readInstanceInt(p.dt, &dt, state);
  if (status != 0) return status;
  // STRIPT starts at -DT times the strip height, using the first DT read.
  int64_t stripT = -int64_t{dt} * strips;
  int64_t firstS = 0;
  int32_t n = 0;
  while (n < count) {
    // Each strip opens with its own DT, scaled by the strip height.
    if ((status = readInstanceInt(p.dt, &dt, state)) != 0) return status;
    stripT += int64_t{dt} * strips;
    bool first = true;
    int64_t curS = 0;
    for (;;) {
      // The first instance of a strip moves firstS, which carries over from strip to strip, by FS;
      // later instances move from the end of the previous one by IDS plus dsOffset, and OOB closes
      // the strip.
      if (first) {
        int32_t dfs = 0;
        if ((status = readInstanceInt(p.fs, &dfs, state)) != 0) return status;
        firstS += dfs;
        curS = firstS;
        first = false;
      } else {
        bool oob = false;
        int32_t ids = 0;
        status = decodeInt(p.ds, &oob, &ids);
        if (status != 0) return status == kJbBadData ? jbReport(state, status, "bad IDS") : status;
        if (oob) break;
        curS += int64_t{ids} + p.dsOffset;
      }
      // Reaching count inside a strip that OOB has not closed is bad data.
      if (n >= count) return jbReport(state, kJbBadData, "too many symbol instances");
      int64_t curT = 0;
      // CURT is coded only when strips hold more than one row, as logStrips raw bits under Huffman
      // or through IAIT otherwise; with one-row strips it stays 0.
      if (strips > 1) {
        if (p.huffman) {
          uint32_t raw = 0;
          if ((status = jbitGetBits(p.bits, p.logStrips, &raw)) != 0) return status;
          curT = raw;
        } else {
          int32_t it = 0;
          if ((status = readInstanceInt(p.it, &it, state)) != 0) return status;
          curT = it;
        }
      }
      const int64_t t = stripT + curT;
      uint32_t id = 0;
      if ((status = decodeSymbolId(p, &id, state)) != 0) return status;
      if (id >= p.numSymbols) return jbReport(state, kJbBadData, "bad symbol ID");
      Jbig2SymbolInstance &in = inst[n];
      in.symbol = p.symbols[id];
      // Under Huffman RI is a single raw bit; arithmetic RI must decode to 0 or 1 and must not be
      // OOB.
      if (p.refine) {
        int32_t ri = 0;
        if (p.huffman) {
          uint32_t bit = 0;
          if ((status = jbitGetBits(p.bits, 1, &bit)) != 0) return status;
          ri = static_cast<int32_t>(bit);
        } else {
          bool oob = false;
          status = decodeInt(p.ri, &oob, &ri);
          if (status != 0 || oob || (ri != 0 && ri != 1))
            return status != 0 && status != kJbBadData
                       ? status
                       : jbReport(state, kJbBadData, "bad RI value");
        }
        if (ri && (status = refineInstance(p, in.symbol, &in.refined, state)) != 0) return status;
      }
      // A refined instance is placed and later drawn by its refined size, not the dictionary
      // symbol's.
      const int64_t w = in.refined ? in.refined->width : in.symbol->width;
      const int64_t h = in.refined ? in.refined->height : in.symbol->height;
      int64_t x, y;
      // Bit 1 of refCorner picks a right corner and bit 0 a top corner. For example, refCorner 0
      // with curS 10, w 5, t 20 and h 8 gives x 10, y 13, and curS ends at 14, the instance's last
      // column; transposed regions run S along y instead.
      if (!p.transposed) {
        if (p.refCorner >= 2) curS += w - 1;
        x = p.refCorner >= 2 ? curS - w + 1 : curS;
        y = (p.refCorner & 1) ? t : t - h + 1;
        if (p.refCorner < 2) curS += w - 1;
      } else {
        if ((p.refCorner & 1) == 0) curS += h - 1;
        y = (p.refCorner & 1) ? curS : curS - h + 1;
        x = p.refCorner >= 2 ? t - w + 1 : t;
        if (p.refCorner & 1) curS += h - 1;
      }
      // All four values are checked before narrowing to 32 bits, stripT too, because it keeps
      // accumulating across strips.
      if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX || curS < INT32_MIN ||
          curS > INT32_MAX || stripT < INT32_MIN || stripT > INT32_MAX)
        return jbReport(state, kJbBadData, "symbol instance position out of range");
      in.x = static_cast<int32_t>(x);
      in.y = static_cast<int32_t>(y);
      ++n;
    }
  }
  return 0;
}

// Each instance is blitted with op, clipped to the width-by-height page, using its refined bitmap
// when it has one; instances of zero width or height are skipped.
void drawInstancesIntoBitmap(uint32_t *rows, int32_t width, int32_t height, int32_t wordsPerRow,
                             const Jbig2SymbolInstance *instances, int32_t count, QtzBlitOp op,
                             QtzState *state) {
  for (int32_t i = 0; i < count; ++i) {
    const Jbig2SymbolInstance &in = instances[i];
    const uint32_t *bits = in.refined ? in.refined->bitmap : in.symbol->bitmap;
    const int32_t w = in.refined ? in.refined->width : in.symbol->width;
    const int32_t h = in.refined ? in.refined->height : in.symbol->height;
    const int32_t wpr = in.refined ? in.refined->wordsPerRow : in.symbol->wordsPerRow;
    if (w <= 0 || h <= 0) continue;
    QtzBlat_blitBitsOpClip(rows, wordsPerRow, 0, 0, width, height, bits, wpr, w, h, in.x, in.y, op,
                           state);
  }
}

// A null array is accepted; each refined bitmap is freed before its record, and the array is freed
// last.
void freeInstances(Jbig2SymbolInstance *instances, int32_t count, QtzState *state) {
  if (instances == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    if (instances[i].refined != nullptr) {
      jbFree(state, instances[i].refined->bitmap);
      jbFree(state, instances[i].refined);
    }
  }
  jbFree(state, instances);
}

}  // namespace jbig2
