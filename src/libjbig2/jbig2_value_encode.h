// The value coders of the JBIG2 encoders: integers with a Huffman table (T.88 B.4 in the
// encoding direction) or the arithmetic integer procedure IAx (A.2), symbol IDs with a prefix
// code or IAID (A.3), and the choice, per kind of value, of the cheapest candidate standard
// table or a custom table built from the value counts, written as a table segment (type 53).
//
// Huffman integers: a value below the lowest regular value takes the lower range line and
// (lowest - 1 - V) in 32 bits, a value above the highest takes the upper range line and
// V - (highest + 1) in 32 bits, OOB takes the OOB line; anything else the regular line whose
// range holds it and V - low in range-length bits. A table without the line a value needs, a
// line without a code, or range lines that do not border the regular span give 10003.
//
// Code lengths from counts are Huffman's, ties broken by weight and then by the smallest leaf
// index, and limited to a maximum length (T.88 tables allow 32; a longer tree is rebalanced by
// moving leaves up, as JPEG K.3 does for its 16-bit limit). Candidate costs count bits exactly:
// count x (prefix length + range length) per line; a custom table also pays 8 bits per line and
// 160 for its segment and is taken only when strictly cheaper than the best standard table.
#ifndef NORV_JBIG2_VALUE_ENCODE_H
#define NORV_JBIG2_VALUE_ENCODE_H

#include <algorithm>
#include <cstdint>

#include "jb2_stream.h"
#include "jbig2_huffman.h"
#include "jbig2_seg_write.h"
#include "mq_coder.h"
#include "qtz_owners_internal.h"

struct Jbig2IntEncoder {
  uint8_t arith;
  // Huffman: the table (not owned), the bit writer (null: the encoder only counts) and the
  // lines and values derived from the table.
  const Jbig2CodeTable *table;
  JbitFile *bits;
  int32_t lowerLine;  // line indices, -1 when absent
  int32_t upperLine;
  int32_t oobLine;
  int32_t firstRegular;  // regular lines are lines [firstRegular, firstRegular + numRegular)
  int32_t numRegular;
  int64_t lowest;   // lowest value of the regular lines
  int64_t highest;  // highest value of the regular lines
  // Arithmetic: the running MQ encoder and 512 context bytes of the caller's.
  MqEncoder *mq;
  uint8_t *cx;
  QtzState *state;
};

namespace jbig2 {
// Huffman when huffman is set (cx512 unused), else IAx over mq with cx512 zeroed. 10003 for a
// table whose lines break the invariants above.
int32_t newIntEncoder(Jbig2IntEncoder *e, bool huffman, const Jbig2CodeTable *table, JbitFile *bits,
                      MqEncoder *mq, uint8_t *cx512, QtzState *state);
int32_t encodeInt(Jbig2IntEncoder *e, int32_t value, bool oob);
// Adds `times` to counts[line] for the line that would code the value; 10003 when none can.
int32_t countIntValue(const Jbig2IntEncoder *e, int32_t value, bool oob, uint32_t *counts,
                      uint32_t times = 1);
}  // namespace jbig2

struct Jbig2SymbolIdEncoder {
  uint8_t arith;
  uint32_t numSymbols;
  int32_t codeLength;  // SBSYMCODELEN (IAID)
  MqEncoder *mq;
  uint8_t *cx;           // 2^(codeLength + 1) bytes, owned
  Jbig2CodeTable table;  // prefix code: line i codes ID i (owned lines)
  JbitFile *bits;
  QtzState *state;
};

namespace jbig2 {
// IAID over mq with ceilLog2(numSymbols) bits.
int32_t newSymbolIdEncoder(uint32_t numSymbols, MqEncoder *mq, QtzState *state,
                           Jbig2SymbolIdEncoder **out);
// A prefix code with lengths[i] the code length of ID i (0: the ID is never coded).
int32_t newSymbolIdHuffCode(uint32_t numSymbols, JbitFile *bits, const uint8_t *lengths,
                            QtzState *state, Jbig2SymbolIdEncoder **out);
int32_t encodeSymbolId(Jbig2SymbolIdEncoder *e, uint32_t id);
void freeSymbolIdEncoder(Jbig2SymbolIdEncoder **e);

// Code lengths for n counts (0 for a count of 0; a lone leaf gets 1), none above maxLength.
int32_t huffCodeLengths(const uint32_t *counts, uint8_t *lengths, int32_t n, int32_t maxLength,
                        QtzState *state);

// A copy of table with new prefix lengths: from lengths, or computed from counts (limited to
// 32) when lengths is null; codes assigned anew. Freed with freeHuffTable.
int32_t newCustomHuffTable(const Jbig2CodeTable *table, const uint32_t *counts,
                           const uint8_t *lengths, QtzState *state, Jbig2CodeTable **out);
void freeHuffTable(Jbig2CodeTable *table, QtzState *state);

// Bits to code the counted values with prefix lengths from the counts (into lengths; the table
// segment not included).
int32_t customHuffCost(const Jbig2CodeTable *table, const uint32_t *counts, uint8_t *lengths,
                       QtzState *state, uint64_t *cost);
// What a custom table of table's lines is weighed at beside the values it codes: 8 bits per
// line and 160 for its table segment.
inline uint64_t customTableSegmentBits(const Jbig2CodeTable *table) {
  return 8 * static_cast<uint64_t>(table->numLines) + 160;
}
}  // namespace jbig2

// One candidate table and the counts of the values seen so far; unusable once a value came
// that the table cannot code.
struct Jbig2ValueCollector {
  Jbig2IntEncoder counter;
  uint32_t *counts;  // per line
  uint8_t *lengths;  // per line, filled by chooseHuffTable
  uint8_t unusable;
};

namespace jbig2 {
int32_t newValueCollectors(const Jbig2CodeTable *const *candidates, int32_t n, QtzState *state,
                           Jbig2ValueCollector **out);
void freeValueCollectors(Jbig2ValueCollector **collectors, int32_t n, QtzState *state);
// Forgets the values counted: every count 0, every candidate usable again.
void clearValueCollectors(Jbig2ValueCollector *collectors, int32_t n);
// Counts one value, `times` over, on every candidate.
int32_t collectValue(Jbig2ValueCollector *collectors, int32_t n, int32_t value, bool oob,
                     uint32_t times = 1);

// The values of one kind counted per value before n candidates weigh them: each candidate then
// looks each value up once, with its number of uses, instead of once per use. Values from
// kTallyLow to kTallyLow + kTallySpan - 1 and out-of-band are tallied; any other goes to the
// candidates at once. Which line counts what comes out as value by value (only the order of the
// lookups differs, and a candidate's counts matter only while it can code every value). Made
// zeroed (a few hundred words: a local), then aimed at its candidates.
struct ValueTally {
  static constexpr int32_t kTallyLow = -64;
  static constexpr int32_t kTallySpan = 256;
  Jbig2ValueCollector *collectors;
  int32_t n;
  uint32_t uses[kTallySpan];
  uint32_t oobUses;
  int32_t first, end;  // the tallied span used, [first, end); empty while end is 0

  // Tallies one value (never a failure: a value a candidate cannot code rules it out).
  int32_t add(int32_t value, bool oob) {
    if (oob) {
      ++oobUses;
      return 0;
    }
    const int64_t at = int64_t{value} - kTallyLow;
    if (at < 0 || at >= kTallySpan) return collectValue(collectors, n, value, false);
    const auto i = static_cast<int32_t>(at);
    ++uses[i];
    first = end == 0 ? i : std::min(first, i);
    end = std::max(end, i + 1);
    return 0;
  }
  // Counts the tallied values on the candidates.
  int32_t flush() {
    int32_t status = oobUses > 0 ? collectValue(collectors, n, 0, true, oobUses) : 0;
    for (int32_t i = first; i < end && status == 0; ++i)
      if (uses[i] > 0) status = collectValue(collectors, n, i + kTallyLow, false, uses[i]);
    return status;
  }
};

// The choice among candidates: the cheapest (the earlier on equal cost), or, when customAllowed
// and a custom table of a candidate's lines is strictly cheaper with its segment, that custom
// table; bits is what the values take with it (a custom table's segment included).
struct HuffChoice {
  int32_t candidate;
  bool custom;
  uint64_t bits;
};
// Weighs the candidates without making a table (the lengths of a custom table chosen are left
// in its collector); 10003 when none can code the values.
int32_t weighHuffTables(Jbig2ValueCollector *collectors, int32_t n, bool customAllowed,
                        QtzState *state, HuffChoice *choice);
// The chosen table in *table: the candidate's, or a custom table made from its lengths, in
// *custom too (owned by the caller; null for a standard table).
int32_t makeChosenTable(const Jbig2ValueCollector *collectors, const HuffChoice &choice,
                        QtzState *state, const Jbig2CodeTable **table, Jbig2CodeTable **custom);
// Weighs and makes the chosen table: *table with *custom null, or, for a custom table, that
// table in *custom (owned by the caller) and in *table. 10003 when no candidate can code the
// values.
int32_t chooseHuffTable(Jbig2ValueCollector *collectors, int32_t n, bool customAllowed,
                        QtzState *state, const Jbig2CodeTable **table, Jbig2CodeTable **custom);
}  // namespace jbig2

struct Jbig2TableSegment {
  Jbig2SegHeader header;  // page association set by the caller
  const Jbig2CodeTable *table;
};

namespace jbig2 {
// Writes the table as a code table segment (retained, no referred-to segments).
int32_t writeHuffTableSegment(Jb2File *stream, Jbig2TableSegment *segment);

// A custom table made by newCustomHuffTable, given back unless handed over.
inline void releaseHuffTable(QtzState *state, Jbig2CodeTable *table) {
  freeHuffTable(table, state);
}
using OwnedHuffTable = qtz::Owner<Jbig2CodeTable, releaseHuffTable, QtzState>;

// A symbol ID coder, given back unless handed over.
inline void releaseSymbolIdEncoder(Jbig2SymbolIdEncoder *encoder) {
  freeSymbolIdEncoder(&encoder);
}
using OwnedSymbolIdEncoder = qtz::Owner<Jbig2SymbolIdEncoder, releaseSymbolIdEncoder>;

// Writes each custom table of a dictionary or region (null slots passed over) as a table
// segment of the region's page, and makes the region's header refer to it.
int32_t writeCustomTables(Jb2File *stream, Jbig2SegHeader *region, const OwnedHuffTable *tables,
                          int32_t count);
}  // namespace jbig2

#endif
