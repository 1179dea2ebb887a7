// Code table segments (type 53, ITU-T T.88 7.4.13 and B.2) for a Huffman table: a flags byte
// with HTOOB and the bit widths of the prefix and range lengths, HTLOW and HTHIGH, then each
// regular line's prefix and range length, the lower and upper range lines' prefix lengths (0
// for a line the table lacks) and, with HTOOB, the out-of-band line's prefix length.
//
// The line bits are closed with 0 bits to a whole byte, and the segment's data length counts
// exactly the bytes written: nothing follows the last line (a byte after it is "extraneous" to
// poppler). T.88 lets a field be wider than its largest value needs, and a table whose line bits
// would fill their last byte exactly writes one field a bit wider, so that the last byte keeps at
// least one bit of padding: jbig2dec (0.19) refuses a table without one as "segment too short".
#include "jbig2_report.h"
#include "jbig2_value_encode.h"

namespace jbig2 {

namespace {

// Bits needed to write values up to largest: floor(log2(largest)) + 1, and 1 below 2.
int fieldWidth(int largest) {
  int width = 1;
  while ((largest >> width) != 0) ++width;
  return width;
}

// The widths of a table's line fields (HTPS and HTRS) for its largest prefix and range lengths,
// its regular lines and its range and out-of-band lines (2 or 3), never filling the last byte of
// the line bits: a range field a bit wider adds a bit per regular line; when their count is a
// multiple of 8, a prefix field a bit wider adds one per line of every kind, which is not. The
// widths stay within the flags' three bits (prefix lengths reach 32, range lengths 31).
struct LineFields {
  int prefixBits, rangeBits;
};

LineFields lineFields(int largestPrefix, int largestRange, int64_t regularLines, int endLines) {
  LineFields f{fieldWidth(largestPrefix), fieldWidth(largestRange)};
  const int64_t bits =
      regularLines * (f.prefixBits + f.rangeBits) + int64_t{f.prefixBits} * endLines;
  if (bits % 8 == 0) ++(regularLines % 8 != 0 ? f.rangeBits : f.prefixBits);
  return f;
}

}  // namespace

int32_t writeHuffTableSegment(Jb2File *stream, Jbig2TableSegment *segment) {
  QtzState *state = stream->state;
  const Jbig2CodeTable *table = segment->table;
  // The lines are checked as the integer encoder checks them: one unbroken regular span that
  // the range lines border.
  Jbig2IntEncoder shape;
  int32_t status = newIntEncoder(&shape, true, table, nullptr, nullptr, nullptr, state);
  if (status != 0) return status;
  if (shape.highest + 1 > INT32_MAX)
    return jbReport(state, kJbAssert, "table range does not fit HTHIGH");
  int largestPrefix = 0, largestRange = 0;
  for (int32_t i = 0; i < table->numLines; ++i) {
    largestPrefix = std::max<int>(largestPrefix, table->lines[i].prefLen);
    if (table->lines[i].kind == kLineNormal)
      largestRange = std::max<int>(largestRange, table->lines[i].rangeLen);
  }
  const bool oob = shape.oobLine >= 0;
  const auto [prefixBits, rangeBits] =
      lineFields(largestPrefix, largestRange, shape.numRegular, oob ? 3 : 2);

  Jbig2SegHeader &h = segment->header;
  h.type = kSegTable;
  h.refCount = 0;
  if ((status = beginSegment(stream, &h, 1)) != 0) return status;
  DataSink *sink = stream->sink;
  const uint8_t flags =
      static_cast<uint8_t>((oob ? 1 : 0) | ((prefixBits - 1) << 1) | ((rangeBits - 1) << 4));
  status = sinkPutBigEndian(sink, flags, 1);
  if (status == 0) status = sinkPutBigEndian(sink, static_cast<uint32_t>(shape.lowest), 4);
  if (status == 0) status = sinkPutBigEndian(sink, static_cast<uint32_t>(shape.highest + 1), 4);
  if (status != 0) return status;
  JbitFile *bits = nullptr;
  if ((status = jbitWriterOnSink(sink, &bits)) != 0) return status;
  for (int32_t i = 0; i < shape.numRegular && status == 0; ++i) {
    const Jbig2CodeLine &line = table->lines[shape.firstRegular + i];
    status = jbitPutBits(bits, line.prefLen, prefixBits);
    if (status == 0) status = jbitPutBits(bits, line.rangeLen, rangeBits);
  }
  for (const int32_t special : {shape.lowerLine, shape.upperLine})
    if (status == 0)
      status = jbitPutBits(bits, special < 0 ? 0u : table->lines[special].prefLen, prefixBits);
  if (status == 0 && oob)
    status = jbitPutBits(bits, table->lines[shape.oobLine].prefLen, prefixBits);
  const int32_t closed = jbitCloseWriter(bits);
  if (status == 0) status = closed;
  if (status == 0) status = endSegmentData(stream, &h);
  return status;
}

int32_t writeCustomTables(Jb2File *stream, Jbig2SegHeader *region, const OwnedHuffTable *tables,
                          int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!tables[i]) continue;
    Jbig2TableSegment segment{};
    segment.header.page = region->page;
    segment.table = tables[i].get();
    int32_t status = writeHuffTableSegment(stream, &segment);
    const Jbig2SegHeader *written = &segment.header;
    if (status == 0) status = segAddReferences(stream, region, &written, 1);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace jbig2
