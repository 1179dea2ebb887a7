// The reference JBIG2 file reader over small files written out by hand (T.88 Annex D): a whole
// file gives its embedded stream and segments in either organisation, and a file whose
// segment data is shorter than its header's length throws std::out_of_range instead of reading
// past the file's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "jbig2_file_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes *b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
}

// A segment header of the short form: no referred-to segments, page 1.
Bytes segmentHeader(uint32_t number, uint8_t type, uint32_t dataLength) {
  Bytes h;
  put32(&h, number);
  h.push_back(type);
  h.push_back(0x00);
  h.push_back(0x01);
  put32(&h, dataLength);
  return h;
}

// A file of two segments: a page information segment declaring `declared` data bytes and
// holding `data`, then an end-of-file segment (type 51, no data). Sequential: each header is
// followed by its data; random access: the headers, then the data. The number of pages is
// unknown (flag bit 1), so no page count follows the flags.
Bytes twoSegmentFile(bool sequential, uint32_t declared, const Bytes &data) {
  Bytes b{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
  b.push_back(sequential ? 0x03 : 0x02);
  const Bytes first = segmentHeader(0, 48, declared), last = segmentHeader(1, 51, 0);
  b.insert(b.end(), first.begin(), first.end());
  if (sequential) b.insert(b.end(), data.begin(), data.end());
  b.insert(b.end(), last.begin(), last.end());
  if (!sequential) b.insert(b.end(), data.begin(), data.end());
  b.shrink_to_fit();
  return b;
}

TEST(Jbig2FileFormat, WholeFilesGiveTheirStreamAndSegments) {
  const Bytes data{0x11, 0x22, 0x33};
  for (const bool sequential : {true, false}) {
    SCOPED_TRACE(sequential ? "sequential" : "random access");
    const jbtest::ParsedFile parsed = jbtest::parseJbig2File(twoSegmentFile(sequential, 3, data));
    ASSERT_EQ(parsed.segments.size(), 2u);
    EXPECT_EQ(parsed.segments[0].type, 48);
    EXPECT_EQ(parsed.segments[0].dataLength, 3u);
    EXPECT_EQ(parsed.segments[1].type, 51);
    // The embedded stream: each header followed by its data.
    Bytes stream = segmentHeader(0, 48, 3);
    stream.insert(stream.end(), data.begin(), data.end());
    const Bytes last = segmentHeader(1, 51, 0);
    stream.insert(stream.end(), last.begin(), last.end());
    EXPECT_EQ(parsed.stream, stream);
    EXPECT_EQ(parsed.segments[0].streamDataStart, 11u);
  }
}

TEST(Jbig2FileFormat, DataShorterThanItsLengthThrows) {
  struct Case {
    const char *name;
    bool sequential;
    uint32_t declared;
  } cases[] = {
      {"random access, one byte short", false, 4},
      {"random access, length near 4 GB", false, 0xFFFFFFF0u},
      {"sequential, length past the end", true, 64},
      {"sequential, length near 4 GB", true, 0xFFFFFFF0u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(
        jbtest::parseJbig2File(twoSegmentFile(c.sequential, c.declared, {0x11, 0x22, 0x33})),
        std::out_of_range);
  }
}

// An embedded stream of a page information segment and one code table segment of `length` data
// bytes: three lines of range length 0 (T.88 B.2: flags 0, HTPS 1 and HTRS 1; HTLOW 0, HTHIGH 3),
// whose 3 x 2 + 2 line bits fill one byte, cut to the length or followed by zero bytes up to it.
Bytes tableStream(uint32_t length) {
  Bytes b = segmentHeader(0, 48, 3);
  b.insert(b.end(), {0x11, 0x22, 0x33});
  const Bytes header = segmentHeader(1, 53, length);
  b.insert(b.end(), header.begin(), header.end());
  Bytes data = {0x00, 0, 0, 0, 0, 0, 0, 0, 3, 0b10101000};
  data.resize(length, 0x00);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(Jbig2FileFormat, CodeTablesCountTheBytesAfterTheirLines) {
  const auto surplus = [](uint32_t length) {
    return jbtest::codeTableBytesLeftOver(jbtest::parseEmbeddedStream(tableStream(length)));
  };
  EXPECT_EQ(surplus(10), 0u);
  EXPECT_EQ(surplus(12), 2u);
  // Data that ends before the lines do (the lines' byte, or HTHIGH, left out).
  for (const uint32_t length : {9u, 5u}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(surplus(length), std::out_of_range);
  }
}

}  // namespace
