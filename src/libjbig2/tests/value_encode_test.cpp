// Integer, symbol-ID and table coding, checked by round trips through the decoder's own
// readers: every standard table over its whole range, custom tables written as table segments
// and parsed back, IAx and IAID over the MQ coder; code lengths from counts (ties, the 32-bit
// limit), the choice of table by cost, and the table segment's exact bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "encode_support.h"
#include "jbig2_huffman.h"
#include "jbig2_value_encode.h"

using jbig2::buildCodeTable;
using jbig2::ceilLog2;
using jbig2::chooseHuffTable;
using jbig2::collectValue;
using jbig2::countIntValue;
using jbig2::decodeIaid;
using jbig2::decodeInt;
using jbig2::encodeInt;
using jbig2::encodeSymbolId;
using jbig2::freeCodeTable;
using jbig2::freeHuffTable;
using jbig2::freeSymbolIdEncoder;
using jbig2::freeValueCollectors;
using jbig2::huffCodeLengths;
using jbig2::memSinkNew;
using jbig2::newCustomHuffTable;
using jbig2::newIntEncoder;
using jbig2::newSymbolIdEncoder;
using jbig2::newSymbolIdHuffCode;
using jbig2::newValueCollectors;
using jbig2::parseCodeTableSegment;
using jbig2::parseSegmentHeader;
using jbig2::releaseCodeTableSegment;
using jbig2::sinkEndMq;
using jbig2::sinkStartMq;
using jbig2::writeHuffTableSegment;
using mq::mqDecInit;

namespace {

// Defaulted equality compares both v and oob, so the tests keep v at 0 on every out-of-band entry
// to match what the readers return.
struct Value {
  int32_t v;
  bool oob;
  bool operator==(const Value &) const = default;
};

// Adds a matched writer and reader pair: huffman codes values through a bit writer on a fresh
// memory sink, and readHuffman reads them back from a memory source with the decoder's own integer
// reader.
class ValueEncodeTest : public jbtest::SinkStreamTest {
 protected:
  // Huffman-codes the values with table into a fresh sink; the bytes.
  std::vector<uint8_t> huffman(const Jbig2CodeTable *table, const std::vector<Value> &values) {
    DataSink *sink = nullptr;
    JbitFile *bits = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(memSinkNew(state_, &sink), 0);
    EXPECT_EQ(jbitWriterOnSink(sink, &bits), 0);
    Jbig2IntEncoder e;
    // The true flag selects Huffman coding, so the MQ coder and context arguments are null; the
    // arithmetic test further down passes false with an MQ coder and contexts instead.
    EXPECT_EQ(newIntEncoder(&e, true, table, bits, nullptr, nullptr, state_), 0);
    for (const Value &x : values) EXPECT_EQ(encodeInt(&e, x.v, x.oob), 0) << x.v;
    // The writer is closed before the sink is joined, so the returned bytes include everything the
    // writer produced.
    EXPECT_EQ(jbitCloseWriter(bits), 0);
    return jbtest::closeAndJoin(sink, state_);
  }

  // Reads n values back with the decoder's Huffman integer reader.
  std::vector<Value> readHuffman(const Jbig2CodeTable *table, const std::vector<uint8_t> &bytes,
                                 size_t n) {
    DataSource *source = nullptr;
    JbitFile *bits = nullptr;
    EXPECT_EQ(memSourceNew(bytes.data(), bytes.size(), state_, &source), 0);
    EXPECT_EQ(jbitReaderOnSource(source, &bits), 0);
    Jbig2IntDecoder d;
    newIntDecoder(&d, true, table, bits, nullptr, nullptr);
    std::vector<Value> out;
    for (size_t i = 0; i < n; ++i) {
      Value x{};
      // Stops at the first failed read, so a stream that decodes too few values shows up as a
      // shorter vector in the caller's comparison.
      if (decodeInt(&d, &x.oob, &x.v) != 0) break;
      out.push_back(x);
    }
    // The reader is closed before the source it reads from is freed.
    jbitCloseReader(bits);
    memSourceFree(source);
    return out;
  }
};

// Every value of the table's regular span when it is small, else each line's ends; values
// taken by the range lines; OOB when the table has it.
std::vector<Value> valuesOf(const Jbig2CodeTable *t) {
  // Values are pushed in line order, with one OOB entry per OOB line.
  std::vector<Value> values;
  for (int32_t i = 0; i < t->numLines; ++i) {
    const Jbig2CodeLine &l = t->lines[i];
    if (l.kind == kLineOob) values.push_back({0, true});
    // A lower range line takes values at and below its rangeLow; offsets up to 2^20 reach well
    // into its 32-bit offset field.
    if (l.kind == kLineLower)
      for (const int64_t d : {0, 1, 1000, 1 << 20})
        values.push_back({int32_t(l.rangeLow - d), false});
    // An upper range line takes values at and above its rangeLow, sampled with the same offsets.
    if (l.kind == kLineUpper)
      for (const int64_t d : {0, 1, 1000, 1 << 20})
        values.push_back({int32_t(l.rangeLow + d), false});
    // Only normal lines have a finite span of 2^rangeLen values.
    if (l.kind != kLineNormal) continue;
    // Computed in 64 bits, so a wide rangeLen and rangeLow + size cannot overflow int32.
    const int64_t size = int64_t{1} << l.rangeLen;
    // Spans of up to 4096 values (rangeLen 12 or less) are listed in full. Wider spans give four
    // samples: the first two values, the middle one and the last.
    if (size <= 4096) {
      for (int64_t v = l.rangeLow; v < l.rangeLow + size; ++v)
        values.push_back({int32_t(v), false});
    } else {
      for (const int64_t v : {int64_t{l.rangeLow}, l.rangeLow + int64_t{1}, l.rangeLow + size / 2,
                              l.rangeLow + size - 1})
        values.push_back({int32_t(v), false});
    }
  }
  return values;
}

TEST_F(ValueEncodeTest, EveryStandardTableRoundTripsItsWholeRange) {
  // The tables are B.1 to B.15, and each one must decode to exactly the list it was coded from.
  for (int n = 1; n <= 15; ++n) {
    SCOPED_TRACE("table B." + std::to_string(n));
    const Jbig2CodeTable *t = standardTable(n);
    const std::vector<Value> values = valuesOf(t);
    EXPECT_EQ(readHuffman(t, huffman(t, values), values.size()), values);
  }
}

TEST_F(ValueEncodeTest, ValuesATableCannotCodeAreRefused) {
  struct Case {
    int table;
    int32_t value;
    bool oob;
  };
  // Going by the cases, B.1 refuses a negative value and OOB, B.4 refuses 0, and B.6 refuses OOB.
  // Each refusal returns 10003.
  for (const Case c : {Case{1, -1, false}, Case{1, 0, true}, Case{4, 0, false}, Case{6, 0, true}}) {
    SCOPED_TRACE(c.table);
    Jbig2IntEncoder e;
    // No bit writer is needed, because countIntValue only tallies the line a value falls on into
    // counts.
    ASSERT_EQ(newIntEncoder(&e, true, standardTable(c.table), nullptr, nullptr, nullptr, state_),
              0);
    uint32_t counts[32] = {};
    EXPECT_EQ(countIntValue(&e, c.value, c.oob, counts), 10003);
  }
}

TEST_F(ValueEncodeTest, OneBelowTheLowestValueTakesTheLowerLineAndThirtyTwoZeroBits) {
  const Jbig2CodeTable *b3 = standardTable(3);
  const Jbig2CodeLine &lower = b3->lines[6];
  ASSERT_EQ(lower.kind, kLineLower);
  ASSERT_EQ(lower.prefLen, 8);
  // The 8-bit prefix fills one byte, and the all-zero 32-bit offset adds four more: 40 bits, so
  // exactly 5 bytes with no padding.
  EXPECT_EQ(huffman(b3, {{-257, false}}),
            (std::vector<uint8_t>{static_cast<uint8_t>(lower.code), 0, 0, 0, 0}));
}

TEST_F(ValueEncodeTest, BrokenTablesAreRefused) {
  // Lines read as (…, rangeLow, prefLen, rangeLen, kind), as they are built further down. The
  // first line covers 0..3 and the second starts at 5, which leaves 4 uncovered.
  Jbig2CodeLine gap[] = {{0, 0, 1, 2, kLineNormal}, {0, 5, 2, 2, kLineNormal}};
  // This lower line sits at -5 rather than just below 0, and the upper line in the next table sits
  // at 5 rather than at 4. Both tables leave values between the lines and the normal span.
  Jbig2CodeLine lowerAway[] = {{0, 0, 1, 2, kLineNormal}, {0, -5, 1, 32, kLineLower}};
  Jbig2CodeLine upperAway[] = {{0, 0, 1, 2, kLineNormal}, {0, 5, 1, 32, kLineUpper}};
  for (Jbig2CodeLine *lines : {gap, lowerAway, upperAway}) {
    Jbig2CodeTable t{};
    t.lines = lines;
    t.numLines = 2;
    Jbig2IntEncoder e;
    EXPECT_EQ(newIntEncoder(&e, true, &t, nullptr, nullptr, nullptr, state_), 10003);
  }
}

// Counts per line of a table: skewed (halving from the first), flat, or one line only.
std::vector<uint32_t> countsOf(const Jbig2CodeTable *t, char shape) {
  std::vector<uint32_t> counts(t->numLines);
  for (int32_t i = 0; i < t->numLines; ++i)
    counts[i] = shape == 'f' ? 1 : shape == 's' ? (1u << 20) >> std::min(i, 20) : i == 2;
  return counts;
}

TEST_F(ValueEncodeTest, CustomTablesRoundTripThroughTheirTableSegment) {
  for (const int base : {2, 6, 8, 15}) {
    for (const char shape : {'s', 'f', '1'}) {
      SCOPED_TRACE("B." + std::to_string(base) + " shape " + shape);
      const Jbig2CodeTable *t = standardTable(base);
      const std::vector<uint32_t> counts = countsOf(t, shape);
      Jbig2CodeTable *custom = nullptr;
      // Lengths are null, so newCustomHuffTable derives the code lengths from the per-line counts.
      ASSERT_EQ(newCustomHuffTable(t, counts.data(), nullptr, state_, &custom), 0);
      const std::vector<uint8_t> bytes = writtenBy([&](Jb2File *stream) {
        Jbig2TableSegment segment{{}, custom};
        EXPECT_EQ(writeHuffTableSegment(stream, &segment), 0);
      });
      // The table as the decoder reads it from the segment.
      DataSource *source = nullptr;
      Jb2File *reader = nullptr;
      ASSERT_EQ(memSourceNew(bytes.data(), bytes.size(), state_, &source), 0);
      ASSERT_EQ(jb2NewStream(source, nullptr, state_, &reader), 0);
      Jbig2Segment seg{};
      ASSERT_EQ(parseSegmentHeader(reader, source, &seg), 0);
      EXPECT_EQ(seg.type, 53);
      EXPECT_EQ(seg.retain, 1);
      // After the header is parsed, source->pos is the header's length, so dataLength must cover
      // exactly the rest of the written bytes.
      EXPECT_EQ(seg.dataLength, bytes.size() - source->pos);
      ASSERT_EQ(parseCodeTableSegment(reader, source, &seg, nullptr), 0);

      std::vector<Value> values;
      for (const Value &x : valuesOf(custom)) {
        Jbig2IntEncoder e;
        uint32_t lineCounts[32] = {};
        ASSERT_EQ(newIntEncoder(&e, true, custom, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(countIntValue(&e, x.v, x.oob, lineCounts), 0);
        const auto line = std::max_element(lineCounts, lineCounts + 32) - lineCounts;
        if (custom->lines[line].prefLen > 0) values.push_back(x);  // lines with a code only
      }
      // Without at least one codable value, the comparison below would pass trivially on two empty
      // vectors.
      ASSERT_FALSE(values.empty());
      // The values are coded with the in-memory custom table but decoded with seg.u.table as
      // parsed from the bytes, so the segment must carry the whole table.
      EXPECT_EQ(readHuffman(seg.u.table, huffman(custom, values), values.size()), values);
      // The parsed table and the segment's reference arrays are released before the stream and the
      // source under them.
      releaseCodeTableSegment(&seg, state_);
      qtz::release(state_, seg.refs);
      qtz::release(state_, seg.refRetain);
      jb2FreeStream(reader);
      memSourceFree(source);
      freeHuffTable(custom, state_);
    }
  }
}

TEST_F(ValueEncodeTest, TableSegmentOfACopyOfB1) {
  const uint8_t lengths[] = {1, 0, 2, 2};
  Jbig2CodeTable *custom = nullptr;
  // Counts are null and lengths are given directly, one per B.1 line in order. The 0 leaves the
  // second line in the table with no code.
  ASSERT_EQ(newCustomHuffTable(standardTable(1), nullptr, lengths, state_, &custom), 0);
  Jbig2TableSegment segment{{}, custom};
  // The segment goes to the fixture's stream_, which bytes() returns below.
  ASSERT_EQ(writeHuffTableSegment(stream_, &segment), 0);
  freeHuffTable(custom, state_);
  // Header: segment 0, type 53 retained, no references, page 0, 13 data bytes. Data: HTOOB 0,
  // HTPS 2, HTRS 5; HTLOW 0, HTHIGH 65808; lines (1,4) (0,8) (2,16), lower 0, upper 2.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 53, 0x01, 0,    0,    0,    0,    13,   0x42,
                                         0, 0, 0, 0, 0,  1,    0x01, 0x10, 0x48, 0x22, 0x81, 0x00};
  EXPECT_EQ(bytes(), expected);
}

// The MQ round trip: values coded with IAx and symbol IDs with IAID, read back by the
// decoder's procedures.
TEST_F(ValueEncodeTest, ArithmeticIntegersAndSymbolIdsRoundTrip) {
  // A fixed seed keeps the random values reproducible between runs.
  std::mt19937 random(41);
  // The pairs 3/4, 19/20, 83/84, 339/340 and 4435/4436 straddle the edges between the IAx value
  // ranges of the JBIG2 standard. Both int32 extremes are included as well.
  std::vector<Value> values = {
      {0, false},     {-1, false},  {3, false},         {4, false},
      {19, false},    {20, false},  {83, false},        {84, false},
      {339, false},   {340, false}, {4435, false},      {4436, false},
      {-4436, false}, {0, true},    {INT32_MAX, false}, {INT32_MIN, false}};
  for (int i = 0; i < 3000; ++i) {
    // Shifting right by 0 to 31 bits spreads the magnitudes over every bit length, not just the
    // large ones a raw 32-bit draw would favour.
    const int32_t magnitude = static_cast<int32_t>(random() >> (random() % 32));
    // Roughly one value in 17 is OOB, and its v is zeroed to match the Value equality rule.
    values.push_back({random() % 2 ? magnitude : -magnitude, random() % 17 == 0});
    if (values.back().oob) values.back().v = 0;
  }
  // These symbol counts give IAID code lengths of ceilLog2(n): 0, 1, 2, 10 and 17 bits.
  const uint32_t symbolCounts[] = {1, 2, 3, 1000, 70000};
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back(static_cast<uint32_t>(random()));

  MqEncoder mq;
  sinkStartMq(stream_->sink, &mq);
  // IAx uses 9-bit contexts, which is 512 bytes.
  uint8_t cx[512];
  Jbig2IntEncoder e;
  ASSERT_EQ(newIntEncoder(&e, false, nullptr, nullptr, &mq, cx, state_), 0);
  for (const Value &x : values) ASSERT_EQ(encodeInt(&e, x.v, x.oob), 0);
  for (const uint32_t n : symbolCounts) {
    Jbig2SymbolIdEncoder *ide = nullptr;
    // Each symbol count gets a fresh ID encoder on the same MQ coder, after all the integers. The
    // decoder must therefore read the integers first and then the IDs in the same count order.
    ASSERT_EQ(newSymbolIdEncoder(n, &mq, state_, &ide), 0);
    for (const uint32_t id : ids) ASSERT_EQ(encodeSymbolId(ide, id % n), 0);
    // IDs run from 0 to n-1, so n itself is refused.
    EXPECT_EQ(encodeSymbolId(ide, n), 10003);
    freeSymbolIdEncoder(&ide);
  }
  // The MQ coder is flushed before the bytes are read, so the final coded bits are present.
  ASSERT_EQ(sinkEndMq(stream_->sink, &mq), 0);
  const std::vector<uint8_t> bytes = this->bytes();

  MqDecoder dec;
  mqDecInit(&dec, bytes.data(), bytes.size(), nullptr, nullptr, state_);
  uint8_t dcx[512];
  Jbig2IntDecoder d;
  newIntDecoder(&d, false, nullptr, nullptr, &dec, dcx);
  std::vector<Value> decoded;
  for (size_t i = 0; i < values.size(); ++i) {
    Value x{};
    ASSERT_EQ(decodeInt(&d, &x.oob, &x.v), 0);
    decoded.push_back(x);
  }
  EXPECT_EQ(decoded, values);
  for (const uint32_t n : symbolCounts) {
    SCOPED_TRACE(n);
    const int32_t length = ceilLog2(n);
    // IAID needs 2^(length+1) contexts. For n = 1000 that is length 10 and 2048 bytes, freshly
    // zeroed for each n, just as each encoder started fresh.
    std::vector<uint8_t> idcx(size_t{1} << (length + 1));
    std::vector<uint32_t> got;
    for (size_t i = 0; i < ids.size(); ++i) got.push_back(decodeIaid(&dec, idcx.data(), length));
    std::vector<uint32_t> want;
    for (const uint32_t id : ids) want.push_back(id % n);
    EXPECT_EQ(got, want);
  }
}

// With a single symbol, ceilLog2(1) gives a code length of 0, so an instance codes no MQ decision
// and 500 instances produce the same bytes as none.
TEST_F(ValueEncodeTest, OneSymbolCostsNothingPerInstance) {
  auto codedBytes = [&](int instances) {
    DataSink *sink = nullptr;
    EXPECT_EQ(memSinkNew(state_, &sink), 0);
    MqEncoder mq;
    sinkStartMq(sink, &mq);
    Jbig2SymbolIdEncoder *e = nullptr;
    EXPECT_EQ(newSymbolIdEncoder(1, &mq, state_, &e), 0);
    for (int i = 0; i < instances; ++i) EXPECT_EQ(encodeSymbolId(e, 0), 0);
    freeSymbolIdEncoder(&e);
    EXPECT_EQ(sinkEndMq(sink, &mq), 0);
    return jbtest::closeAndJoin(sink, state_);
  };
  EXPECT_EQ(codedBytes(500), codedBytes(0));
}

TEST_F(ValueEncodeTest, PrefixCodedSymbolIdsRoundTrip) {
  std::mt19937 random(7);
  std::vector<uint32_t> counts(300);
  for (uint32_t &c : counts) c = 1 + random() % 1000;
  std::vector<uint8_t> lengths(counts.size());
  // The limit is 32, and counts are 1 to 1000, so every symbol gets a nonzero length.
  ASSERT_EQ(huffCodeLengths(counts.data(), lengths.data(), 300, 32, state_), 0);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back(random() % 300);

  JbitFile *bits = nullptr;
  ASSERT_EQ(jbitWriterOnSink(stream_->sink, &bits), 0);
  Jbig2SymbolIdEncoder *e = nullptr;
  // The lengths given here are the same ones the decoder's table is built from below.
  ASSERT_EQ(newSymbolIdHuffCode(300, bits, lengths.data(), state_, &e), 0);
  for (const uint32_t id : ids) ASSERT_EQ(encodeSymbolId(e, id), 0);
  freeSymbolIdEncoder(&e);
  ASSERT_EQ(jbitCloseWriter(bits), 0);
  const std::vector<uint8_t> bytes = this->bytes();

  // The decoder's table over the same lengths.
  std::vector<Jbig2CodeLine> lines(300);
  for (uint32_t i = 0; i < 300; ++i)
    lines[i] = {0, static_cast<int32_t>(i), lengths[i], 0, kLineNormal};
  Jbig2CodeTable table{};
  ASSERT_EQ(buildCodeTable(&table, lines.data(), 300, false, state_), 0);
  const std::vector<Value> got = readHuffman(&table, bytes, ids.size());
  freeCodeTable(&table, state_);
  ASSERT_EQ(got.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(got[i].v, static_cast<int32_t>(ids[i]));
}

// Kraft sum of the lengths, scaled by 2^32.
uint64_t kraft(const std::vector<uint8_t> &lengths) {
  // Each used length l adds 2^(32-l). For example, lengths {1, 2, 2} give 2^31 + 2^30 + 2^30 =
  // 2^32, a complete code. Zero lengths add nothing.
  uint64_t sum = 0;
  for (const uint8_t l : lengths)
    if (l > 0) sum += uint64_t{1} << (32 - l);
  return sum;
}

TEST_F(ValueEncodeTest, CodeLengthsFromCounts) {
  struct Case {
    std::vector<uint32_t> counts;
    std::vector<uint8_t> lengths;
  };
  // Zero counts get length 0, and a single used symbol still gets 1 bit. In the tie {1, 1, 2} the
  // heaviest symbol gets the 1-bit code, and {8, 4, 2, 1, 1} yields the skewed lengths 1 to 4.
  const Case cases[] = {
      {{5, 0, 5}, {1, 0, 1}},
      {{0, 7, 0}, {0, 1, 0}},
      {{1, 1, 2}, {2, 2, 1}},
      {{2, 1, 1}, {1, 2, 2}},
      {{0, 0}, {0, 0}},
      {{1, 1, 1, 1}, {2, 2, 2, 2}},
      {{8, 4, 2, 1, 1}, {1, 2, 3, 4, 4}},
  };
  for (const Case &c : cases) {
    // Each entry is prefilled with 99, so an entry the function never writes shows up as a
    // mismatch.
    std::vector<uint8_t> lengths(c.counts.size(), 99);
    ASSERT_EQ(
        huffCodeLengths(c.counts.data(), lengths.data(), int32_t(c.counts.size()), 32, state_), 0);
    EXPECT_EQ(lengths, c.lengths);
  }
}

TEST_F(ValueEncodeTest, CodeLengthsStayWithinTheLimit) {
  // Fibonacci weights make a tree one level deeper per leaf: 45 leaves would need 44 bits.
  std::vector<uint32_t> counts = {1, 1};
  while (counts.size() < 45)
    counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
  // The shuffle checks that lengths follow the counts, not the positions in the input.
  std::shuffle(counts.begin(), counts.end(), std::mt19937(3));
  for (const int32_t limit : {32, 15, 6}) {
    SCOPED_TRACE(limit);
    std::vector<uint8_t> lengths(counts.size());
    // A limit of 6 still allows 64 codes for 45 leaves, so every limit here can be met.
    ASSERT_EQ(huffCodeLengths(counts.data(), lengths.data(), 45, limit, state_), 0);
    EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), limit);
    EXPECT_EQ(kraft(lengths), uint64_t{1} << 32);  // a complete code
    for (size_t i = 0; i < counts.size(); ++i)
      for (size_t j = 0; j < counts.size(); ++j)
        if (counts[i] > counts[j]) {
          EXPECT_LE(lengths[i], lengths[j]);
        }
  }
  std::vector<uint8_t> lengths(counts.size());
  // Five bits allow only 32 codes, fewer than the 45 leaves, so the call is refused.
  EXPECT_EQ(huffCodeLengths(counts.data(), lengths.data(), 45, 5, state_), 10003);
}

// Adds a helper that builds one collector per candidate, feeds the values as non-OOB, then lets
// chooseHuffTable set chosen and owned. Owned is set only when a custom table is built and must be
// freed by the caller.
class TableChoiceTest : public ValueEncodeTest {
 protected:
  // Runs the chooser over the candidates for the values.
  int32_t choose(std::vector<const Jbig2CodeTable *> candidates, const std::vector<int32_t> &values,
                 bool custom, const Jbig2CodeTable **chosen, Jbig2CodeTable **owned) {
    Jbig2ValueCollector *c = nullptr;
    const auto n = static_cast<int32_t>(candidates.size());
    EXPECT_EQ(newValueCollectors(candidates.data(), n, state_, &c), 0);
    for (const int32_t v : values) EXPECT_EQ(collectValue(c, n, v, false), 0);
    const int32_t status = chooseHuffTable(c, n, custom, state_, chosen, owned);
    freeValueCollectors(&c, n, state_);
    return status;
  }
};

TEST_F(TableChoiceTest, CheapestStandardTableWinsTheEarlierOnEqualCost) {
  const Jbig2CodeTable *b2 = standardTable(2), *b3 = standardTable(3), *chosen = nullptr;
  Jbig2CodeTable *owned = nullptr;
  const std::vector<int32_t> small = {0, 1, 2, 0, 0, 1};  // B.2 and B.3 cost the same
  // When costs are equal, the candidate listed first wins, whichever table it is.
  ASSERT_EQ(choose({b3, b2}, small, false, &chosen, &owned), 0);
  EXPECT_EQ(chosen, b3);
  ASSERT_EQ(choose({b2, b3}, small, false, &chosen, &owned), 0);
  EXPECT_EQ(chosen, b2);
  // B.2 has no lower range line: a negative value leaves only B.3.
  ASSERT_EQ(choose({b2, b3}, {0, 1, -5}, false, &chosen, &owned), 0);
  EXPECT_EQ(chosen, b3);
  // Neither B.2 nor B.1 can code -5, so the choice is refused and owned is left null.
  EXPECT_EQ(choose({b2, standardTable(1)}, {-5}, false, &chosen, &owned), 10003);
  EXPECT_EQ(owned, nullptr);
}

// A tally of the values (each distinct value weighed once with its number of uses) leaves
// every candidate with the line counts and the refusals of collecting the values one by one:
// repeated values, values at and past both ends of the tallied span, out-of-band values, and a
// value one candidate cannot code (B.2 has no lower range line, B.1 no out-of-band line).
TEST_F(TableChoiceTest, TalliedValuesCountAsValuesOneByOne) {
  struct Case {
    const char *name;
    std::vector<std::pair<int32_t, bool>> values;  // value, out-of-band
  };
  // The cases place values at both ends of the tally's span and one past each end, plus 2000.
  constexpr int32_t low = jbig2::ValueTally::kTallyLow;
  constexpr int32_t past = low + jbig2::ValueTally::kTallySpan;
  const Case cases[] = {
      {"none", {}},
      {"repeated", {{3, false}, {3, false}, {0, false}, {3, false}, {17, false}, {0, false}}},
      {"span ends",
       {{low, false}, {low - 1, false}, {past - 1, false}, {past, false}, {2000, false}}},
      {"out of band", {{5, false}, {0, true}, {0, true}, {5, false}}},
      {"refused by one", {{1, false}, {-40, false}, {1, false}, {-40, false}}},
  };
  const Jbig2CodeTable *candidates[] = {standardTable(1), standardTable(2), standardTable(3),
                                        standardTable(8)};
  constexpr int32_t n = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Jbig2ValueCollector *one = nullptr, *tallied = nullptr;
    ASSERT_EQ(newValueCollectors(candidates, n, state_, &one), 0);
    ASSERT_EQ(newValueCollectors(candidates, n, state_, &tallied), 0);
    // The tally is value-initialized and is then attached to its own collectors, separate from
    // those filled one value at a time.
    std::vector<jbig2::ValueTally> tally(1);  // zeroed
    tally[0].collectors = tallied;
    tally[0].n = n;
    for (const auto &[v, oob] : c.values) {
      EXPECT_EQ(collectValue(one, n, v, oob), 0);
      EXPECT_EQ(tally[0].add(v, oob), 0);
    }
    // Counts reach the collectors only after flush, so the comparison comes after it.
    EXPECT_EQ(tally[0].flush(), 0);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(tallied[i].unusable, one[i].unusable) << "candidate " << i;
      if (one[i].unusable) continue;  // counts of a refused candidate are never read
      for (int32_t line = 0; line < candidates[i]->numLines; ++line)
        EXPECT_EQ(tallied[i].counts[line], one[i].counts[line])
            << "candidate " << i << " line " << line;
    }
    freeValueCollectors(&one, n, state_);
    freeValueCollectors(&tallied, n, state_);
  }
}

TEST_F(TableChoiceTest, CustomTableOnlyWhenStrictlyCheaperWithItsSegment) {
  // Value 10 costs 7 bits in B.2 (prefix 4, range 3) and 4 bits in a custom copy (prefix 1);
  // the copy pays 8 x 7 lines + 160 = 216 bits = 72 x 3 saved bits.
  const Jbig2CodeTable *b2 = standardTable(2), *chosen = nullptr;
  // At 72 values the saving is 216 bits, exactly the segment's cost, so B.2 stays. At 73 values
  // the saving is 219 bits, so the custom table wins.
  for (const auto &[count, custom] : {std::pair{72, false}, std::pair{73, true}}) {
    SCOPED_TRACE(count);
    Jbig2CodeTable *owned = nullptr;
    ASSERT_EQ(choose({b2}, std::vector<int32_t>(count, 10), true, &chosen, &owned), 0);
    EXPECT_EQ(owned != nullptr, custom);
    EXPECT_EQ(chosen, custom ? owned : b2);
    freeHuffTable(owned, state_);
  }
}

TEST_F(TableChoiceTest, ACustomTableForSkewedValuesCodesThemInFewerBits) {
  std::mt19937 random(5);
  std::vector<int32_t> values;
  for (int i = 0; i < 5000; ++i) {
    const uint32_t r = random() % 100;
    // About 70% of the values fall in 700..707, 25% are -3, and the rest are spread over 0..2999.
    values.push_back(r < 70 ? 700 + int32_t(random() % 8) : r < 95 ? -3 : int32_t(random() % 3000));
  }
  const std::vector<const Jbig2CodeTable *> candidates = {standardTable(6), standardTable(7)};
  const Jbig2CodeTable *best = nullptr, *chosen = nullptr;
  Jbig2CodeTable *none = nullptr, *custom = nullptr;
  // With custom false, the cheaper of B.6 and B.7 comes back in best; the second run below may
  // also build a custom table.
  ASSERT_EQ(choose(candidates, values, false, &best, &none), 0);
  ASSERT_EQ(choose(candidates, values, true, &chosen, &custom), 0);
  ASSERT_NE(custom, nullptr);
  std::vector<Value> coded;
  for (const int32_t v : values) coded.push_back({v, false});
  const size_t standardBytes = huffman(best, coded).size();
  const size_t customBytes = huffman(custom, coded).size();
  const size_t segmentBytes = writtenBy([&](Jb2File *stream) {
                                Jbig2TableSegment segment{{}, custom};
                                EXPECT_EQ(writeHuffTableSegment(stream, &segment), 0);
                              }).size();
  // The custom table must win even after the cost of its own table segment is added.
  EXPECT_LT(customBytes + segmentBytes, standardBytes);
  // The coded values read back through the custom table.
  EXPECT_EQ(readHuffman(custom, huffman(custom, coded), coded.size()), coded);
  freeHuffTable(custom, state_);
}

TEST_F(TableChoiceTest, FailureAtEveryAllocationLeavesNothing) {
  const std::vector<const Jbig2CodeTable *> candidates = {standardTable(6), standardTable(7)};
  // Each pass fails the n-th allocation from this point on. The loop ends at the first n reached
  // without any failure, by which point every allocation in the sequence has failed once.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    Jbig2ValueCollector *c = nullptr;
    const Jbig2CodeTable *chosen = nullptr;
    Jbig2CodeTable *custom = nullptr;
    norvtest::heap.failAt = norvtest::heap.requests + n;
    int32_t status = newValueCollectors(candidates.data(), 2, state_, &c);
    // 500 copies of 700 let chooseHuffTable build a custom table on success, which the check below
    // expects.
    for (int i = 0; status == 0 && i < 500; ++i) status = collectValue(c, 2, 700, false);
    if (status == 0) status = chooseHuffTable(c, 2, true, state_, &chosen, &custom);
    // Allocation failures are switched off before freeing, so the cleanup itself cannot fail.
    norvtest::heap.failAt = -1;
    freeValueCollectors(&c, 2, state_);
    if (status == 0) {
      EXPECT_NE(custom, nullptr);
      freeHuffTable(custom, state_);
      break;
    }
    // Each injected failure must surface as status 1, with no custom table left to free.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(custom, nullptr);
  }
}

}  // namespace
