// Byte sources, block-chained memory sinks and bit files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encode_support.h"
#include "jb2_stream.h"
#include "testkit_state.h"

using jbig2::jb2FreeStream;
using jbig2::jb2GetOptions;
using jbig2::jb2GetSink;
using jbig2::jb2NewStream;
using jbig2::jb2NextSegmentNumber;
using jbig2::jb2SetOptions;
using jbig2::jbitAlign;
using jbig2::jbitCloseReader;
using jbig2::jbitCloseWriter;
using jbig2::jbitGetBits;
using jbig2::jbitPeekByte;
using jbig2::jbitPutBits;
using jbig2::jbitReaderOnSource;
using jbig2::jbitWriterOnSink;
using jbig2::memSinkClose;
using jbig2::memSinkFreeBlocks;
using jbig2::memSinkNew;
using jbig2::memSourceFree;
using jbig2::memSourceNew;
using jbig2::sinkAddCount;
using jbig2::sinkPutByte;
using jbig2::sinkReserve;
using jbig2::sinkResetCount;
using jbig2::sinkWrite;
using jbig2::sinkWriteAtMark;
using jbig2::srcNextByte;

namespace {

using StreamFixture = norvtest::TrackedStateTest;

TEST_F(StreamFixture, SinkBlocksSplitAtTheirSizeAndMarksSpanThem) {
  DataSink *sink = nullptr;
  ASSERT_EQ(memSinkNew(state_, &sink), 0);
  // A 4-byte length set aside as the last 2 bytes of one block and the first 2 of the next.
  std::vector<uint8_t> filler(kSinkBlockSize - 2, 7);
  size_t count = 0;
  ASSERT_EQ(sinkWrite(sink, filler.size(), filler.data(), &count), 0);
  ASSERT_EQ(sinkReserve(sink, 4), 0);
  ASSERT_EQ(sinkPutByte(sink, 9), 0);
  const uint8_t length[4] = {1, 2, 3, 4};
  ASSERT_EQ(sinkWriteAtMark(sink, 4, length), 0);
  // Writing beyond the bytes written is refused.
  const uint8_t six[6] = {};
  EXPECT_EQ(sinkWriteAtMark(sink, 6, six), 10003);
  EXPECT_EQ(sink->count, filler.size() + 1);  // reserved bytes are not counted
  std::vector<size_t> used;
  const std::vector<uint8_t> all = jbtest::closeAndJoin(sink, state_, &used);
  EXPECT_EQ(used, (std::vector<size_t>{kSinkBlockSize, 3}));
  ASSERT_EQ(all.size(), kSinkBlockSize + 3);
  EXPECT_EQ(std::memcmp(&all[kSinkBlockSize - 2], length, 4), 0);
  EXPECT_EQ(all.back(), 9);
}

TEST_F(StreamFixture, ExactlyOneBlockThenASecond) {
  DataSink *sink = nullptr;
  ASSERT_EQ(memSinkNew(state_, &sink), 0);
  for (size_t i = 0; i <= kSinkBlockSize; ++i) ASSERT_EQ(sinkPutByte(sink, uint8_t(i)), 0);
  std::vector<size_t> used;
  jbtest::closeAndJoin(sink, state_, &used);
  EXPECT_EQ(used, (std::vector<size_t>{kSinkBlockSize, 1}));
}

// A stream hands back the sink it writes to. The sink's running count (what a segment's data
// length is taken from) counts the bytes written and those added by hand since it was last
// zeroed; adding to it writes nothing.
TEST_F(StreamFixture, AStreamsSinkCountsBytesWrittenAndAddedSinceItsReset) {
  DataSink *sink = nullptr;
  ASSERT_EQ(memSinkNew(state_, &sink), 0);
  Jb2File *stream = nullptr;
  ASSERT_EQ(jb2NewStream(nullptr, sink, state_, &stream), 0);
  EXPECT_EQ(jb2GetSink(stream), sink);
  const uint8_t three[3] = {4, 5, 6};
  size_t written = 0;
  ASSERT_EQ(sinkPutByte(jb2GetSink(stream), 3), 0);
  ASSERT_EQ(sinkWrite(sink, 3, three, &written), 0);
  EXPECT_EQ(sink->count, 4u);
  sinkAddCount(sink, 5);
  EXPECT_EQ(sink->count, 9u);
  sinkResetCount(sink);
  EXPECT_EQ(sink->count, 0u);
  sinkAddCount(sink, 2);
  ASSERT_EQ(sinkPutByte(sink, 7), 0);
  EXPECT_EQ(sink->count, 3u);
  jb2FreeStream(stream);
  EXPECT_EQ(jbtest::closeAndJoin(sink, state_, nullptr), (std::vector<uint8_t>{3, 4, 5, 6, 7}));
}

// A state whose pool blocks are booked one by one (list nodes count as requests and leak
// visibly).
struct SinkAllocFixture : norvtest::TrackedStateTest {
  SinkAllocFixture() { trackPools_ = true; }
};

// Each allocation of a sink's life failing in turn (the record, its first block and list, the
// blocks and entries filed as it fills, the last block filed at close): the failing call gives
// 1, closing still hands back what was filed and frees the rest, and nothing leaks.
TEST_F(SinkAllocFixture, FailureAtEveryAllocationUnwinds) {
  std::vector<uint8_t> bytes(2 * kSinkBlockSize + 5);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
  const long attempts = norvtest::failEachRequest([&](long n) {
    DataSink *sink = nullptr;
    int32_t status = memSinkNew(state_, &sink);
    if (status != 0) {
      EXPECT_EQ(status, 1) << "allocation " << n;
      EXPECT_EQ(sink, nullptr);
      return false;
    }
    size_t count = 0;
    status = sinkWrite(sink, bytes.size(), bytes.data(), &count);
    std::vector<uint8_t> joined;
    QtzAdtList *blocks = nullptr;
    const int32_t closed = memSinkClose(sink, &blocks);
    for (QtzAdtListNode *node = blocks->head; node != nullptr; node = node->next) {
      const auto *block = static_cast<SinkBlock *>(node->data);
      joined.insert(joined.end(), block->data, block->data + block->used);
    }
    memSinkFreeBlocks(state_, blocks);
    if (status == 0) status = closed;
    if (status != 0) {
      EXPECT_EQ(status, 1) << "allocation " << n;
      return false;
    }
    EXPECT_EQ(joined, bytes);
    return true;
  });
  // The record, its block and list, two filed blocks and the last one at close.
  EXPECT_GE(attempts, 8);
}

TEST_F(StreamFixture, BitsWrittenAndReadMostSignificantFirst) {
  DataSink *sink = nullptr;
  ASSERT_EQ(memSinkNew(state_, &sink), 0);
  JbitFile *w = nullptr;
  ASSERT_EQ(jbitWriterOnSink(sink, &w), 0);
  jbitPutBits(w, 0x15, 5);  // 10101
  jbitPutBits(w, 0x3, 3);   // 011: one byte 0xAB
  jbitPutBits(w, 0x1FFF, 13);
  jbitAlign(w);  // 13 bits: two bytes, the last 3 bits 0
  jbitPutBits(w, 0xDEADBEEF, 32);
  ASSERT_EQ(jbitCloseWriter(w), 0);
  std::vector<size_t> used;
  const std::vector<uint8_t> bytes = jbtest::closeAndJoin(sink, state_, &used);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xAB, 0xFF, 0xF8, 0xDE, 0xAD, 0xBE, 0xEF}));

  DataSource *src = nullptr;
  ASSERT_EQ(memSourceNew(bytes.data(), bytes.size(), state_, &src), 0);
  JbitFile *r = nullptr;
  ASSERT_EQ(jbitReaderOnSource(src, &r), 0);
  uint32_t v = 0;
  ASSERT_EQ(jbitGetBits(r, 4, &v), 0);
  EXPECT_EQ(v, 0xAu);
  EXPECT_EQ(jbitPeekByte(r), 0xBF);
  jbitAlign(r);
  ASSERT_EQ(jbitGetBits(r, 16, &v), 0);
  EXPECT_EQ(v, 0xFFF8u);
  ASSERT_EQ(jbitGetBits(r, 32, &v), 0);
  EXPECT_EQ(v, 0xDEADBEEFu);
  EXPECT_EQ(jbitGetBits(r, 1, &v), 2003);  // past the end
  jbitCloseReader(r);
  // Reading past the end of a memory source without refill.
  uint8_t byte = 0;
  EXPECT_EQ(srcNextByte(src, &byte), 118);
  memSourceFree(src);
}

TEST_F(StreamFixture, ANewStreamNumbersFromZero) {
  Jb2File *stream = nullptr;
  ASSERT_EQ(jb2NewStream(nullptr, nullptr, state_, &stream), 0);
  EXPECT_EQ(jb2NextSegmentNumber(stream), 0);
  EXPECT_EQ(jb2NextSegmentNumber(stream), 1);
  EXPECT_EQ(jb2GetOptions(stream)->genericTemplate, 2);
  jb2FreeStream(stream);
}

// The option block is copied in and out as 32 bytes: a new stream's block, byte by byte, holds
// the defaults (MMR and Huffman, custom tables allowed, template 2 with AT pixels
// (2, -1), (-3, -1), (2, -2), (-2, -2), pattern dictionary template 2 as a 32-bit value), and a
// field written by name lands on its byte.
TEST_F(StreamFixture, TheOptionBlockKeepsItsByteLayout) {
  Jb2File *stream = nullptr;
  ASSERT_EQ(jb2NewStream(nullptr, nullptr, state_, &stream), 0);
  const uint8_t defaults[32] = {0, 1, 0, 2, 2, 0xFD, 2, 0xFE, 0xFF, 0xFF, 0xFE, 0xFE, 0, 0, 1, 0,
                                0, 0, 0, 0, 2, 0,    0, 0,    0,    0,    0,    0,    0, 0, 0, 0};
  uint8_t bytes[32];
  std::memcpy(bytes, jb2GetOptions(stream), sizeof bytes);
  EXPECT_EQ(std::memcmp(bytes, defaults, sizeof bytes), 0);
  Jb2Options options = *jb2GetOptions(stream);
  options.textNeverTransposed = 1;
  options.halftoneTemplate = 3;
  jb2SetOptions(stream, &options);
  std::memcpy(bytes, jb2GetOptions(stream), sizeof bytes);
  EXPECT_EQ(bytes[17], 1);
  EXPECT_EQ(bytes[28], 3);
  jb2FreeStream(stream);
}

}  // namespace
