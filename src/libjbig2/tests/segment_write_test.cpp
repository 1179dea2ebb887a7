// Segment headers, region information and the page, end and stripe segments: exact bytes for
// the field-width rules of T.88 7.2, every form read back by the decoder's parser and by
// jbig2dec, refusals of values that do not fit their fields, and failure at every allocation.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "encode_support.h"
#include "jbig2_seg_write.h"
#include "jbig2_value_encode.h"

using jbig2::endSegmentData;
using jbig2::freeSegReferences;
using jbig2::segAddReferences;
using jbig2::sinkPutBigEndian;
using jbig2::sinkResetCount;
using jbig2::standardTable;
using jbig2::writeEndOfFile;
using jbig2::writeEndOfPage;
using jbig2::writeEndOfStripe;
using jbig2::writeHuffTableSegment;
using jbig2::writePageInfo;
using jbig2::writeRegionInfo;
using jbig2::writeSegmentHeader;

namespace {

using jbtest::ParsedHeader;
using SegmentWriteTest = jbtest::SinkStreamTest;

// One header case: the segment's own number sets the width of each referred-to number (one byte up
// to 256, two up to 65536, four above), and a page above 255 sets flag 0x40 and a four-byte page
// field. headerBytes counts through the four-byte data length, and start is compared from offset
// 4, after the segment number.
struct HeaderCase {
  const char *name;
  int32_t number;
  int32_t page;
  int32_t refCount;
  size_t headerBytes;          // through the data length
  std::vector<uint8_t> start;  // expected leading bytes after the segment number
};

// Referred-to numbers 3, 4, 5, ...
std::vector<int32_t> refNumbers(int32_t n) {
  std::vector<int32_t> refs(static_cast<size_t>(n));
  // Numbering from 3 keeps every referred-to number below the smallest own number used here (9);
  // the writer refuses a referred-to number that is not below the segment's own.
  std::iota(refs.begin(), refs.end(), 3);
  return refs;
}

// Up to four referred-to segments fit the short form, with the count in the top three bits of one
// byte beside the retain bits. Five or more take the long form: 0xE0 and a 29-bit count in four
// bytes, then (count + 1) bits of retain flags rounded up to bytes. So 7 referred-to segments need
// one flag byte and 8 need two.
TEST_F(SegmentWriteTest, HeaderFieldWidthsFollowTheSegmentNumberAndPage) {
  const HeaderCase cases[] = {
      {"one-byte refs", 256, 1, 1, 4 + 1 + 1 + 1 + 1 + 4, {62, 0x20 | 0x02 | 0x01, 3, 1}},
      {"two-byte refs", 257, 1, 1, 4 + 1 + 1 + 2 + 1 + 4, {62, 0x23, 0, 3, 1}},
      {"four-byte refs", 65537, 1, 1, 4 + 1 + 1 + 4 + 1 + 4, {62, 0x23, 0, 0, 0, 3, 1}},
      {"page 255", 9, 255, 0, 4 + 1 + 1 + 1 + 4, {62, 0x01, 255}},
      {"page 256", 9, 256, 0, 4 + 1 + 1 + 4 + 4, {62 | 0x40, 0x01, 0, 0, 1, 0}},
      {"four refs short form", 9, 0, 4, 4 + 1 + 1 + 4 + 1 + 4, {62, 0x80 | 0x10 | 0x02 | 0x01}},
      {"five refs long form", 9, 0, 5, 4 + 1 + 4 + 1 + 5 + 1 + 4, {62, 0xE0, 0, 0, 5, 0x13}},
      {"seven refs one flag byte", 12, 0, 7, 4 + 1 + 4 + 1 + 7 + 1 + 4, {62, 0xE0, 0, 0, 7}},
      {"eight refs two flag bytes", 12, 0, 8, 4 + 1 + 4 + 2 + 8 + 1 + 4, {62, 0xE0, 0, 0, 8}},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> refs = refNumbers(c.refCount);
    std::vector<uint8_t> retain(refs.size());
    // Every third reference is retained (indexes 0, 3, 6), so retain bits land in the first and,
    // for eight references, the second flag byte. With the segment's own retain bit 0x01, four
    // references give 0x01 | 0x02 | 0x10.
    for (size_t i = 0; i < retain.size(); ++i) retain[i] = i % 3 == 0;
    const std::vector<uint8_t> bytes = writtenBy([&](Jb2File *stream) {
      Jbig2SegHeader h{c.number, 0, c.page, c.refCount, refs.data(), retain.data(), 62, 1, 0};
      EXPECT_EQ(writeSegmentHeader(stream, &h), 0);
      // The header leaves the data length unfilled. Zeroing the count here lets endSegmentData
      // fill it in with only the bytes written after the header, which gives the 0, 0, 0, 2
      // checked below.
      sinkResetCount(stream->sink);
      EXPECT_EQ(sinkPutBigEndian(stream->sink, 0xABCD, 2), 0);
      EXPECT_EQ(endSegmentData(stream, &h), 0);
    });
    // The header and the two data bytes, with nothing between them.
    ASSERT_EQ(bytes.size(), c.headerBytes + 2);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 4 + c.start.size()), c.start);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 6, bytes.end()),
              (std::vector<uint8_t>{0, 0, 0, 2, 0xAB, 0xCD}));
    // Reading the bytes back through the parser checks what the writer chose: the number, the
    // page, the retain flag, the data length, the header size and every referred-to number with
    // its retain flag.
    const std::vector<ParsedHeader> parsed = parseAll(bytes);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].number, static_cast<uint32_t>(c.number));
    EXPECT_EQ(parsed[0].page, static_cast<uint32_t>(c.page));
    EXPECT_EQ(parsed[0].type, 62);
    EXPECT_EQ(parsed[0].retain, 1);
    EXPECT_EQ(parsed[0].dataLength, 2u);
    EXPECT_EQ(parsed[0].headerBytes, c.headerBytes);
    EXPECT_EQ(parsed[0].refs, refs);
    EXPECT_EQ(parsed[0].refRetain, retain);
  }
}

// Segment numbers come from the stream in writing order, 0 to 4, whatever the record holds.
TEST_F(SegmentWriteTest, PageAndEndSegmentsHaveTheirFixedLayouts) {
  Jbig2PageRecord striped{};
  striped.header.page = 1;
  // A height of 0xFFFFFFFF is kept as written. The last field, 2199 (0x897), comes out as the
  // striping bytes 0x88 0x97, 0x8000 being the striped bit. 11811 comes out as 0x2E, 0x23 in each
  // resolution field.
  striped.info = {640, 0xFFFFFFFF, 11811, 11811, 1, 0, 1, 2, 0, 1, 1, 2199};
  ASSERT_EQ(writePageInfo(stream_, &striped), 0);
  Jbig2EndOfStripeRecord stripe{};
  stripe.header.page = 1;
  stripe.endRow = 2198;
  ASSERT_EQ(writeEndOfStripe(stream_, &stripe), 0);
  Jbig2PageRecord plain{};
  plain.header.page = 2;
  plain.info = {8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(writePageInfo(stream_, &plain), 0);
  Jbig2SegHeader endOfPage{};
  endOfPage.page = 2;
  ASSERT_EQ(writeEndOfPage(stream_, &endOfPage), 0);
  Jbig2SegHeader endOfFile{};
  ASSERT_EQ(writeEndOfFile(stream_, &endOfFile), 0);

  const std::vector<uint8_t> bytes = this->bytes();
  // Every page association here is below 256, so each header has a one-byte page field. End of
  // file carries page 0.
  const std::vector<uint8_t> expected = {
      // page information, segment 0, page 1: 640 x unknown, 11811 ppm, flags, stripes of 2199
      0, 0, 0, 0, 48, 0, 1, 0, 0, 0, 19, 0, 0, 2, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x2E, 0x23, 0,
      0, 0x2E, 0x23, 0x01 | 0x04 | 0x10 | 0x40, 0x88, 0x97,
      // end of stripe, segment 1: row 2198
      0, 0, 0, 1, 50, 0, 1, 0, 0, 0, 4, 0, 0, 0x08, 0x96,
      // page information, segment 2, page 2, unstriped
      0, 0, 0, 2, 48, 0, 2, 0, 0, 0, 19, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // end of page (11 bytes) and end of file
      0, 0, 0, 3, 49, 0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 51, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(parseAll(bytes).size(), 5u);
}

// Each write is checked before any byte reaches the sink: every refusal gives 10003, and the
// stream stays empty, as the last check shows.
TEST_F(SegmentWriteTest, ValuesThatDoNotFitTheirFieldsAreRefusedBeforeWriting) {
  int32_t refs[] = {7};
  uint8_t retain[] = {0};
  struct Refusal {
    const char *name;
    int32_t (*write)(Jb2File *, int32_t *, uint8_t *);
  };
  const Refusal refusals[] = {
      {"referred-to number not below own",
       [](Jb2File *s, int32_t *r, uint8_t *k) {
         // Segment 7 refers to 7, which is not below its own number.
         Jbig2SegHeader h{7, 0, 1, 1, r, k, 62, 0, 0};
         return writeSegmentHeader(s, &h);
       }},
      {"referred-to list missing",
       [](Jb2File *s, int32_t *, uint8_t *) {
         // Two referred-to segments are claimed, but there are no lists to take them from.
         Jbig2SegHeader h{8, 0, 1, 2, nullptr, nullptr, 62, 0, 0};
         return writeSegmentHeader(s, &h);
       }},
      {"type above 63",
       [](Jb2File *s, int32_t *, uint8_t *) {
         Jbig2SegHeader h{8, 0, 1, 0, nullptr, nullptr, 64, 0, 0};
         return writeSegmentHeader(s, &h);
       }},
      {"negative page association",
       [](Jb2File *s, int32_t *, uint8_t *) {
         Jbig2SegHeader h{8, 0, -1, 0, nullptr, nullptr, 62, 0, 0};
         return writeSegmentHeader(s, &h);
       }},
      {"combination operator 5",
       [](Jb2File *s, int32_t *, uint8_t *) {
         // Region combination operators run from 0 to 4.
         const Jbig2RegionInfo r{4, 4, 0, 0, 5};
         return writeRegionInfo(s, s->sink, &r);
       }},
      {"negative region position",
       [](Jb2File *s, int32_t *, uint8_t *) {
         const Jbig2RegionInfo r{4, 4, -1, 0, 0};
         return writeRegionInfo(s, s->sink, &r);
       }},
      {"page information without a page",
       [](Jb2File *s, int32_t *, uint8_t *) {
         // A zero-initialised record has page 0, which page information refuses.
         Jbig2PageRecord p{};
         return writePageInfo(s, &p);
       }},
      {"stripe size above 15 bits",
       [](Jb2File *s, int32_t *, uint8_t *) {
         Jbig2PageRecord p{};
         p.header.page = 1;
         p.info.striped = 1;
         // 0x8000 needs 16 bits, but the stripe size shares its two bytes with the striped bit.
         p.info.maxStripe = 0x8000;
         return writePageInfo(s, &p);
       }},
      {"default operator 4",
       [](Jb2File *s, int32_t *, uint8_t *) {
         Jbig2PageRecord p{};
         p.header.page = 1;
         // The page's default operator has only two bits, so 4 cannot be written.
         p.info.defaultOp = 4;
         return writePageInfo(s, &p);
       }},
      {"end of stripe without a page",
       [](Jb2File *s, int32_t *, uint8_t *) {
         Jbig2EndOfStripeRecord e{};
         return writeEndOfStripe(s, &e);
       }},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.write(stream_, refs, retain), 10003);
  }
  EXPECT_TRUE(bytes().empty());
}

// Appending twice grows the list in order, 2 and then 4 numbers, taken from the pointed-to
// headers. Every new retain flag is 0, and freeing leaves a count of 0.
TEST_F(SegmentWriteTest, ReferencesGrowAndAreFreed) {
  Jbig2SegHeader tables[6]{};
  const Jbig2SegHeader *pointers[6];
  for (int i = 0; i < 6; ++i) tables[i].number = 10 + i, pointers[i] = &tables[i];
  Jbig2SegHeader h{20, 0, 1, 0, nullptr, nullptr, 62, 0, 0};
  ASSERT_EQ(segAddReferences(stream_, &h, pointers, 2), 0);
  ASSERT_EQ(segAddReferences(stream_, &h, pointers + 2, 4), 0);
  ASSERT_EQ(h.refCount, 6);
  EXPECT_EQ(std::vector<int32_t>(h.refs, h.refs + 6),
            (std::vector<int32_t>{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(std::vector<uint8_t>(h.retain, h.retain + 6), std::vector<uint8_t>(6, 0));
  freeSegReferences(stream_, &h);
  EXPECT_EQ(h.refCount, 0);
}

// Two tables whose line bits would fill their last byte exactly with the narrowest fields: one
// line of range length 16 (1 + 5 bits, and 1 + 1 for the range lines: the range field is written
// a bit wider), and eight lines of prefix lengths 1 to 8 and range length 0 (8 x (4 + 1) + 2 x 4
// bits: a wider range field would add 8 bits, so the prefix field is written wider). B.5 fills
// its last byte too.
const Jbig2CodeLine kOneLine[] = {{0, 0, 1, 16, kLineNormal}};
// Each line's range runs from its second field over 2^0 values. The last, starting at 7, gives
// HTHIGH 8.
const Jbig2CodeLine kEightLines[] = {{0, 0, 1, 0, kLineNormal}, {0, 1, 2, 0, kLineNormal},
                                     {0, 2, 3, 0, kLineNormal}, {0, 3, 4, 0, kLineNormal},
                                     {0, 4, 5, 0, kLineNormal}, {0, 5, 6, 0, kLineNormal},
                                     {0, 6, 7, 0, kLineNormal}, {0, 7, 8, 0, kLineNormal}};

// The table points at the caller's lines without copying them, so the arrays must outlive it.
Jbig2CodeTable tableOf(const Jbig2CodeLine *lines, int32_t count) {
  Jbig2CodeTable t{};
  t.lines = lines;
  t.numLines = count;
  return t;
}

// The table segment of each, byte for byte: the header (segment 0, type 53 retained, page 0),
// the data length, then HTOOB 0 and the widths, HTLOW, HTHIGH and the lines, with no byte after
// them.
TEST_F(SegmentWriteTest, TablesWhoseLinesWouldFillTheirLastByteWriteAWiderField) {
  struct Case {
    const char *name;
    Jbig2CodeTable table;
    std::vector<uint8_t> data;
  } cases[] = {
      // HTPS 1, HTRS 6; HTHIGH 65536; lines 1 010000, lower 0, upper 0.
      {"one line", tableOf(kOneLine, 1), {0x50, 0, 0, 0, 0, 0, 1, 0, 0, 0xA0, 0x00}},
      // HTPS 5, HTRS 1; HTHIGH 8; lines 00001 0, 00010 0, ... 01000 0, lower and upper 00000.
      {"eight lines",
       tableOf(kEightLines, 8),
       {0x08, 0, 0, 0, 0, 0, 0, 0, 8, 0x08, 0x41, 0x88, 0x28, 0xC3, 0x90, 0x00, 0x00}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = writtenBy([&](Jb2File *stream) {
      Jbig2TableSegment segment{{}, &c.table};
      EXPECT_EQ(writeHuffTableSegment(stream, &segment), 0);
    });
    // Segment 0 is type 53, with 0x01 as the retain bit of the referred-to byte, and page 0. The
    // first three length bytes are zero because both tables' data is under 256 bytes.
    std::vector<uint8_t> expected = {0, 0, 0, 0, 53, 0x01, 0, 0, 0, 0};
    expected.push_back(static_cast<uint8_t>(c.data.size()));
    expected.insert(expected.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(bytes, expected);
  }
}

// A blank 37 x 23 page with every header form around it: the fifteen standard tables and the
// two above as table segments, referred to by the page's end of stripe (a long referred-to
// list), and a page association that may need four bytes.
void writeBlankPage(Jb2File *stream, int32_t page) {
  // Local tables: the written pointers refer to them and must not outlive this function.
  std::vector<Jbig2CodeTable> own = {tableOf(kOneLine, 1), tableOf(kEightLines, 8)};
  std::vector<const Jbig2CodeTable *> written;
  for (int i = 1; i <= 15; ++i) written.push_back(standardTable(i));
  for (const Jbig2CodeTable &t : own) written.push_back(&t);
  constexpr size_t kTables = 17;
  ASSERT_EQ(written.size(), kTables);
  // Copies of the written headers, with the numbers the stream gave them, so that the end of
  // stripe can refer to all 17. That is more than four, so its header takes the long form.
  Jbig2SegHeader tables[kTables]{};
  const Jbig2SegHeader *pointers[kTables];
  for (size_t i = 0; i < kTables; ++i) {
    Jbig2TableSegment t{{}, written[i]};
    ASSERT_EQ(writeHuffTableSegment(stream, &t), 0);
    tables[i] = t.header;
    pointers[i] = &tables[i];
  }
  Jbig2PageRecord info{};
  info.header.page = page;
  // A striped 37 x 23 page whose stripe size is 23. The end of stripe's end row 22 is its last
  // row.
  info.info = {37, 23, 0, 0, 1, 0, 0, 0, 0, 0, 1, 23};
  ASSERT_EQ(writePageInfo(stream, &info), 0);
  Jbig2EndOfStripeRecord stripe{};
  stripe.header.page = page;
  stripe.endRow = 22;
  // The references are freed before the status is checked, so a failed write does not leave them
  // allocated.
  ASSERT_EQ(segAddReferences(stream, &stripe.header, pointers, kTables), 0);
  const int32_t status = writeEndOfStripe(stream, &stripe);
  freeSegReferences(stream, &stripe.header);
  ASSERT_EQ(status, 0);
  Jbig2SegHeader end{};
  end.page = page;
  ASSERT_EQ(writeEndOfPage(stream, &end), 0);
  Jbig2SegHeader eof{};
  ASSERT_EQ(writeEndOfFile(stream, &eof), 0);
}

// Page 256 needs a four-byte page association. Each set of segments is fed both bare and behind a
// file header, and every form must decode without warnings to an all-zero 37 x 23 raster.
TEST_F(SegmentWriteTest, OutsideDecoderReadsABlankPageInEveryForm) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
  for (const int32_t page : {1, 256}) {
    const std::vector<uint8_t> segments =
        writtenBy([&](Jb2File *stream) { writeBlankPage(stream, page); });
    // An ASSERT failing inside writeBlankPage returns only from that function, so the test stops
    // here.
    ASSERT_FALSE(HasFatalFailure());
    // 17 table segments, then page information, end of stripe, end of page and end of file.
    EXPECT_EQ(parseAll(segments).size(), 21u);
    for (const bool embedded : {true, false}) {
      SCOPED_TRACE(std::string(embedded ? "embedded" : "file") + ", page " + std::to_string(page));
      const jbtest::OutsideDecode d = jbtest::decodeWithJbig2dec(
          embedded ? segments : jbtest::withFileHeader(segments), embedded);
      EXPECT_EQ(d.run.status, 0) << d.run.text();
      EXPECT_EQ(d.run.text().find("WARNING"), std::string::npos) << d.run.text();
      ASSERT_EQ(d.page.kind, '4') << d.run.text();
      EXPECT_EQ(d.page.width, 37);
      EXPECT_EQ(d.page.height, 23);
      EXPECT_EQ(d.page.raster, std::vector<uint8_t>(d.page.raster.size(), 0));
    }
  }
}

// The n-th heap request from now fails, for n = 1, 2, and so on, until the append makes fewer
// requests than n and succeeds. Each failure must give 1 and leave the first two references as
// they were.
TEST_F(SegmentWriteTest, AFailedGrowthKeepsTheReferencesThereWere) {
  Jbig2SegHeader tables[5]{};
  const Jbig2SegHeader *pointers[5];
  for (int i = 0; i < 5; ++i) tables[i].number = 10 + i, pointers[i] = &tables[i];
  Jbig2SegHeader h{20, 0, 1, 0, nullptr, nullptr, 62, 0, 0};
  ASSERT_EQ(segAddReferences(stream_, &h, pointers, 2), 0);
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    norvtest::heap.failAt = norvtest::heap.requests + n;
    const int32_t status = segAddReferences(stream_, &h, pointers + 2, 3);
    // Failure injection is turned off before the checks and before the next loop, so nothing else
    // fails.
    norvtest::heap.failAt = -1;
    if (status == 0) break;
    EXPECT_EQ(status, 1);
    ASSERT_EQ(h.refCount, 2);
    EXPECT_EQ(std::vector<int32_t>(h.refs, h.refs + 2), (std::vector<int32_t>{10, 11}));
  }
  // After the failures, one successful append still adds exactly the three new numbers.
  EXPECT_EQ(std::vector<int32_t>(h.refs, h.refs + h.refCount),
            (std::vector<int32_t>{10, 11, 12, 13, 14}));
  freeSegReferences(stream_, &h);
}

}  // namespace
