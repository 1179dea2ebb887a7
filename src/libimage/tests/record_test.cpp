// Image records: row geometry of every type, offsets and their addressing, failed
// constructors that leave nothing behind, duplicates of padded, wrapped and offset sources,
// comments, and wrapping the caller's pixels.
#include <vector>

#include "image_test_support.h"

namespace {

using imagetest::heap;
using imagetest::ImageTest;

using RecordTest = ImageTest;

// One row of the geometry table: an image type, a width, and the bytesPerLine expected from
// QtzImage_new and from QtzImage_newAligned.
struct Geometry {
  int32_t type, width, bytesPerLine, alignedBytesPerLine;
};

TEST_F(RecordTest, RowGeometryOfEveryType) {
  // The plain strides are the width times the type's element size (1, 4, 3, 8, 1, 4, 4, 2 and 12
  // bytes for types 1 to 9). Type 100 takes whole 32-bit words, so 33 pixels take two words, 8
  // bytes. Aligned strides are these rounded up to a multiple of 4: type 3 at width 5 gives 15
  // bytes, aligned 16.
  const Geometry cases[] = {{1, 5, 5, 8},   {2, 3, 12, 12},  {3, 5, 15, 16},  {4, 1, 8, 8},
                            {5, 7, 7, 8},   {6, 1, 4, 4},    {7, 3, 12, 12},  {8, 3, 6, 8},
                            {9, 2, 24, 24}, {100, 33, 8, 8}, {100, 32, 4, 4}, {100, 1, 4, 4}};
  for (const Geometry &g : cases) {
    for (bool aligned : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << g.type << (aligned ? " aligned" : ""));
      QtzImage *image = nullptr;
      // Every case is built 3 rows high, so the pixel block tracked by the test heap must hold
      // exactly 3 * stride bytes.
      ASSERT_EQ(aligned ? QtzImage_newAligned(state_, g.type, g.width, 3, &image)
                        : QtzImage_new(state_, g.type, g.width, 3, &image),
                0);
      const int32_t stride = aligned ? g.alignedBytesPerLine : g.bytesPerLine;
      EXPECT_EQ(image->hdr.bytesPerLine, stride);
      EXPECT_EQ(image->hdr.type, g.type);
      // One block of height x bytesPerLine bytes, rows in order without gaps, all zero.
      uint8_t *first = image->rows[0];
      // heap.live maps each block still allocated to its size, so rows[0] must be the start of a
      // live block, not a pointer into one.
      ASSERT_TRUE(heap.live.count(first));
      EXPECT_EQ(heap.live[first], static_cast<size_t>(3 * stride));
      for (int y = 1; y < 3; ++y) EXPECT_EQ(image->rows[y], first + y * stride);
      for (int i = 0; i < 3 * stride; ++i) ASSERT_EQ(first[i], 0);
      EXPECT_EQ(QtzImage_free(image), 0);
    }
  }
  // No case, plain or aligned, may have reported an error.
  EXPECT_EQ(takeErrors(), "");
}

TEST_F(RecordTest, ZeroSizeHasNoRowsAndNoZeroBitIsDropped) {
  // A zero width with 10 rows still gives a record, with a null row table, and it frees with
  // status 0.
  QtzImage *empty = make(1, 0, 10);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->rows, nullptr);
  EXPECT_EQ(QtzImage_free(empty), 0);

  // A type of 129 is accepted, and the record then reads type 1.
  QtzImage *unset = make(129, 4, 2);
  ASSERT_NE(unset, nullptr);
  EXPECT_EQ(unset->hdr.type, 1);
  EXPECT_EQ(QtzImage_free(unset), 0);
  // Freeing null does nothing and reports success.
  EXPECT_EQ(QtzImage_free(nullptr), 0);
}

// Pixel (xoff, yoff) is the first byte of the block, for biased and unbiased row tables.
TEST_F(RecordTest, OffsetsAddressTheBlock) {
  for (int32_t type : {1, 3, 9, 100}) {
    SCOPED_TRACE(type);
    QtzImage *image = nullptr;
    ASSERT_EQ(QtzImage_newOffset(state_, type, 40, 4, 10, 20, &image), 0);
    // Bytes per pixel for the x part of the address. Type 100 takes 0 because a packed row is
    // addressed here from its start, whatever xoff is.
    const int64_t element = type == 3 ? 3 : type == 9 ? 12 : type == 100 ? 0 : 1;
    // The row table is biased by the offset, so rows[20] plus 10 elements, the pixel at (10, 20),
    // must be the very start of the live pixel block. The last row, 23, lies 3 strides further on.
    uint8_t *first = image->rows[20] + 10 * element;
    ASSERT_TRUE(heap.live.count(first));
    EXPECT_EQ(image->rows[23] + 10 * element, first + 3 * image->hdr.bytesPerLine);
    EXPECT_EQ(QtzImage_free(image), 0);
  }
}

// Moving the origin away and back, or to negative coordinates, keeps every pixel in place.
TEST_F(RecordTest, SetOffsetKeepsPixelsInPlace) {
  for (int32_t type : {3, 100}) {
    SCOPED_TRACE(type);
    QtzImage *image = nullptr;
    ASSERT_EQ(QtzImage_newOffset(state_, type, 9, 3, 4, 5, &image), 0);
    const int64_t element = type == 3 ? 3 : 0;
    // Address of the pixel at (dx, dy) from the origin. It is recomputed from the current xoff and
    // yoff, so it follows each setOffset.
    auto address = [&](int dx, int dy) {
      return image->rows[image->hdr.yoff + dy] + (image->hdr.xoff + dx) * element;
    };
    const uint8_t *before = address(2, 1);
    ASSERT_EQ(QtzImage_setOffset(image, 0, 0), 0);
    EXPECT_EQ(address(2, 1), before);
    ASSERT_EQ(QtzImage_setOffset(image, -100, -7), 0);
    EXPECT_EQ(address(2, 1), before);
    ASSERT_EQ(QtzImage_setOffset(image, 4, 5), 0);
    EXPECT_EQ(address(2, 1), before);
    EXPECT_EQ(QtzImage_free(image), 0);
  }
  // A packed record of zero size refuses a new offset with QTZ_ERR_ASSERT.
  QtzImage *packedEmpty = make(100, 0, 0);
  EXPECT_EQ(QtzImage_setOffset(packedEmpty, 1, 1), QTZ_ERR_ASSERT);
  EXPECT_EQ(QtzImage_free(packedEmpty), 0);
}

TEST_F(RecordTest, RefusedArgumentsAreReported) {
  QtzImage *image = nullptr;
  // Types outside the accepted set fail with QTZ_IMAGE_ERR_TYPE, and each one reports error 10004
  // once.
  for (int32_t type : {0, 10, 99, 101, 255}) {
    EXPECT_EQ(QtzImage_new(state_, type, 4, 4, &image), QTZ_IMAGE_ERR_TYPE) << type;
    EXPECT_EQ(takeErrors(), "Error 10004 -- Invalid command line\n");
  }
  // Negative sizes, a null state and a null out pointer fail with QTZ_ERR_ASSERT; takeErrors then
  // drops whatever they reported without checking it.
  EXPECT_EQ(QtzImage_new(state_, 1, -1, 4, &image), QTZ_ERR_ASSERT);
  EXPECT_EQ(QtzImage_new(state_, 1, 4, -1, &image), QTZ_ERR_ASSERT);
  EXPECT_EQ(QtzImage_new(nullptr, 1, 4, 4, &image), QTZ_ERR_ASSERT);
  EXPECT_EQ(QtzImage_new(state_, 1, 4, 4, nullptr), QTZ_ERR_ASSERT);
  takeErrors();
  // Rows longer than 2^31 - 1 bytes are refused before anything is allocated.
  const long before = heap.requests;
  // Type 9 takes 12 bytes a pixel, so 200000000 pixels make a row of 2400000000 bytes, above
  // 2147483647. heap.requests must not move, and *out is set to null.
  EXPECT_EQ(QtzImage_new(state_, 9, 200000000, 1, &image), QTZ_IMAGE_ERR_MEMORY);
  EXPECT_EQ(heap.requests, before);
  EXPECT_EQ(takeErrors(), "Error 10005 -- Insufficient Memory\n");
  EXPECT_EQ(image, nullptr);
}

// The record, the pixel block and the row table fail in turn; nothing stays allocated.
TEST_F(RecordTest, FailedAllocationsLeaveNothing) {
  const struct {
    int failAt;
    int32_t status;
  } cases[] = {{1, 1}, {2, 10005}, {3, 10005}};
  for (const auto &c : cases) {
    const size_t liveBefore = heap.live.size();
    // failAt is the number of the heap request that fails: requests + n fails the n-th allocation
    // of the next call, and -1 turns failing off.
    heap.failAt = heap.requests + c.failAt;
    QtzImage *image = nullptr;
    // Only a failed record gives status 1 with error 1; a failed pixel block or row table gives
    // 10005.
    EXPECT_EQ(QtzImage_new(state_, 3, 8, 8, &image), c.status) << c.failAt;
    EXPECT_EQ(image, nullptr);
    // Whatever was allocated before the failing request must have been given back.
    EXPECT_EQ(heap.live.size(), liveBefore);
    heap.failAt = -1;
  }
  EXPECT_EQ(takeErrors(),
            "Error 1 -- Unable to allocate memory\nError 10005 -- Insufficient Memory\n"
            "Error 10005 -- Insufficient Memory\n");
}

// A duplicate that runs out of memory at any of its allocations (record, pixels, row table,
// comment) leaves no copy and no block behind.
TEST_F(RecordTest, DupFailingAtEveryAllocationLeavesNothing) {
  QtzImage *source = make(QTZ_IMAGE_GREY8, 5, 4);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(QtzImage_setComment(source, "scan"), 0);
  // The callback returns whether the duplicate succeeded. A failed duplicate must leave copy null,
  // and at least three attempts are expected.
  const long attempts = norvtest::failEachRequest([&](long) {
    QtzImage *copy = nullptr;
    const int32_t status = QtzImage_dup(source, 1, &copy);
    if (status != 0) {
      EXPECT_EQ(copy, nullptr);
      return false;
    }
    EXPECT_STREQ(copy->comment, "scan");
    QtzImage_free(copy);
    return true;
  });
  EXPECT_GE(attempts, 3);
  QtzImage_free(source);
}

// Fills every byte of the pixels of each row with a pattern that differs per row and column.
void fillPattern(QtzImage *image, int64_t rowBytes) {
  for (int64_t y = 0; y < image->hdr.height; ++y) {
    // Starts at the pixel at the x offset. For types other than 100 the element size is rowBytes /
    // width (15 / 5 = 3 for RGB); packed rows start at their first word.
    uint8_t *row = image->rows[image->hdr.yoff + y] +
                   (image->hdr.type == 100 ? 0 : image->hdr.xoff * (rowBytes / image->hdr.width));
    // Values wrap modulo 256: row 1, byte 2 gets 7 + 26 + 1 = 34.
    for (int64_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(7 * y + 13 * i + 1);
  }
}

// Duplicates of sources whose rows lie farther apart than their pixels (aligned records and
// wrapped buffers) copy each row's pixels and no more.
TEST_F(RecordTest, DupCopiesRowByRowWithTheSourceGeometry) {
  struct Case {
    const char *name;
    int32_t type, width, height, stride;  // stride 0: an aligned record, else wrapped
  };
  const Case cases[] = {{"aligned grey", 1, 5, 3, 0},   {"aligned i16", 8, 3, 4, 0},
                        {"aligned rgb", 3, 5, 2, 0},    {"wrapped rgb", 3, 5, 3, 40},
                        {"wrapped float", 2, 3, 5, 20}, {"wrapped packed 40 wide", 100, 40, 3, 12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QtzImage *source = nullptr;
    // Sized for stride * height plus 16 bytes; the aligned cases leave it unused.
    std::vector<uint8_t> buffer(static_cast<size_t>(c.stride) * c.height + 16, 0xEE);
    if (c.stride == 0) {
      ASSERT_EQ(QtzImage_newAligned(state_, c.type, c.width, c.height, &source), 0);
    } else {
      ASSERT_EQ(
          QtzImage_wrapAll(state_, buffer.data(), c.type, c.width, c.height, c.stride, &source), 0);
    }
    // Bytes of pixels in one row. Packed 40 wide gives 4 * ((40 + 31) / 32) = 8 where the caller's
    // stride is 12; wrapped RGB 5 wide gives 15 of 40.
    const int64_t pixelBytes = c.type == 100 ? 4 * ((c.width + 31) / 32)
                                             : static_cast<int64_t>(c.width) * (c.type == 3   ? 3
                                                                                : c.type == 8 ? 2
                                                                                : c.type == 2 ? 4
                                                                                              : 1);
    fillPattern(source, pixelBytes);
    QtzImage *copy = nullptr;
    ASSERT_EQ(QtzImage_dup(source, 0, &copy), 0);
    // The copy's stride is the pixel bytes alone, so aligned grey 5 wide (source stride 8) yields
    // stride 5. Rows are compared over those bytes only.
    EXPECT_EQ(copy->hdr.bytesPerLine, pixelBytes);
    EXPECT_EQ(copy->hdr.width, c.width);
    EXPECT_EQ(copy->hdr.height, c.height);
    for (int64_t y = 0; y < c.height; ++y)
      EXPECT_EQ(std::memcmp(copy->rows[y], source->rows[y], static_cast<size_t>(pixelBytes)), 0);
    EXPECT_EQ(QtzImage_free(copy), 0);
    // An aligned source is freed; a wrapped one is unwrapped instead, which must hand back the
    // caller's buffer start.
    if (c.stride == 0) {
      EXPECT_EQ(QtzImage_free(source), 0);
    } else {
      void *pixels = nullptr;
      EXPECT_EQ(QtzImage_unwrapAll(source, &pixels), 0);
      EXPECT_EQ(pixels, buffer.data());
    }
  }
}

TEST_F(RecordTest, DupKeepsOffsetsAndCarriesTheCommentOnRequest) {
  QtzImage *source = nullptr;
  // Type 6 holds 4-byte values: 3 x 2 pixels at x offset -4 and y offset 9.
  ASSERT_EQ(QtzImage_newOffset(state_, 6, 3, 2, -4, 9, &source), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // Each value is stored through the biased row table, pixel x of row y at rows[9 + y] + 4 *
      // (x - 4). For y 1 and x 2 it holds 998.
      const int32_t v = 1000 * y - x;
      std::memcpy(source->rows[9 + y] + 4 * (x - 4), &v, 4);
    }
  ASSERT_EQ(QtzImage_setComment(source, "scan 7"), 0);
  QtzImage *with = nullptr, *without = nullptr;
  // A second argument of 1 asks for the comment, and the copy gets its own string; 0 leaves it
  // null.
  ASSERT_EQ(QtzImage_dup(source, 1, &with), 0);
  ASSERT_EQ(QtzImage_dup(source, 0, &without), 0);
  EXPECT_STREQ(with->comment, "scan 7");
  EXPECT_NE(with->comment, source->comment);
  EXPECT_EQ(without->comment, nullptr);
  // Offsets carry over, and imagetest::element reads each value back through them.
  EXPECT_EQ(with->hdr.xoff, -4);
  EXPECT_EQ(with->hdr.yoff, 9);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(imagetest::element(with, y, x), 1000 * y - x);

  // A packed record never carries its comment.
  QtzImage *packed = make(100, 5, 1), *packedCopy = nullptr;
  ASSERT_EQ(QtzImage_setComment(packed, "x"), 0);
  ASSERT_EQ(QtzImage_dup(packed, 1, &packedCopy), 0);
  EXPECT_EQ(packedCopy->comment, nullptr);

  // A comment that cannot be copied frees the new image.
  heap.failAt = heap.requests + 4;
  QtzImage *failed = nullptr;
  EXPECT_EQ(QtzImage_dup(source, 1, &failed), QTZ_IMAGE_ERR_MEMORY);
  EXPECT_EQ(failed, nullptr);
  heap.failAt = -1;
  for (QtzImage *image : {source, with, without, packed, packedCopy})
    EXPECT_EQ(QtzImage_free(image), 0);
}

TEST_F(RecordTest, CommentsAreReplacedAndRemoved) {
  QtzImage *image = make(1, 2, 2);
  ASSERT_EQ(QtzImage_setComment(image, "first"), 0);
  ASSERT_EQ(QtzImage_setComment(image, "second"), 0);
  EXPECT_STREQ(image->comment, "second");
  // A failing replacement returns QTZ_IMAGE_ERR_MEMORY and keeps the previous comment; a null
  // comment then removes it.
  heap.failAt = heap.requests + 1;
  EXPECT_EQ(QtzImage_setComment(image, "third"), QTZ_IMAGE_ERR_MEMORY);
  heap.failAt = -1;
  EXPECT_STREQ(image->comment, "second");
  ASSERT_EQ(QtzImage_setComment(image, nullptr), 0);
  EXPECT_EQ(image->comment, nullptr);
  EXPECT_EQ(QtzImage_setComment(nullptr, "x"), QTZ_ERR_ASSERT);
  EXPECT_EQ(QtzImage_free(image), 0);
}

TEST_F(RecordTest, HeaderIsTheRecordsOwnAndUnknownTagsAreRefused) {
  QtzImage *image = make(8, 3, 2);
  QtzImageHeader *header = nullptr;
  // getHeader hands back a pointer into the record, so it is valid only while the record lives.
  ASSERT_EQ(QtzImage_getHeader(image, &header), 0);
  EXPECT_EQ(header, &image->hdr);
  EXPECT_EQ(QtzImage_getHeader(image, nullptr), QTZ_ERR_ASSERT);

  // An unknown type makes free refuse with QTZ_IMAGE_ERR_CORRUPT and error 10006. Restoring the
  // type lets the same record be freed, so the refused free left it in place.
  image->hdr.type = 42;
  EXPECT_EQ(QtzImage_free(image), QTZ_IMAGE_ERR_CORRUPT);
  EXPECT_EQ(takeErrors(), "Error 10006 -- bad image tag\n");
  image->hdr.type = 8;
  EXPECT_EQ(QtzImage_free(image), 0);
}

TEST_F(RecordTest, WrappedRowsFollowTheCallersStride) {
  std::vector<uint32_t> words(3 * 4);
  QtzImage *packed = nullptr;
  // Width 40, height 4, stride 3 words: bytesPerLine is 12, and row 3 starts at word 9.
  ASSERT_EQ(QtzImage_wrap(state_, words.data(), 40, 4, 3, &packed), 0);
  EXPECT_EQ(packed->hdr.bytesPerLine, 12);
  EXPECT_EQ(packed->rows[3], reinterpret_cast<uint8_t *>(words.data() + 9));
  void *back = nullptr;
  ASSERT_EQ(QtzImage_unwrap(packed, &back), 0);
  EXPECT_EQ(back, words.data());

  // Bottom-up rows: a negative stride from the last row.
  std::vector<uint8_t> rgb(3 * 16);
  QtzImage *colour = nullptr;
  // Rows start at the last row, 32 bytes in, with stride -16, so row 2 lies 2 * 16 bytes back, at
  // the buffer start.
  ASSERT_EQ(QtzImage_wrapRGB(state_, rgb.data() + 32, 5, 3, -16, &colour), 0);
  EXPECT_EQ(colour->rows[2], rgb.data());
  ASSERT_EQ(QtzImage_setOffset(colour, 3, 1), 0);
  // unwrapRGB hands back the pointer given to wrapRGB, even after setOffset moved the origin.
  ASSERT_EQ(QtzImage_unwrapRGB(colour, &back), 0);
  EXPECT_EQ(back, rgb.data() + 32);

  // wrapAll of type 100 takes whole words from the byte stride; height 0 still unwraps.
  QtzImage *all = nullptr;
  // A stride of 8 bytes is 2 words, so row 1 starts at word 2.
  ASSERT_EQ(QtzImage_wrapAll(state_, words.data(), 100, 64, 2, 8, &all), 0);
  EXPECT_EQ(all->rows[1], reinterpret_cast<uint8_t *>(words.data() + 2));
  ASSERT_EQ(QtzImage_unwrapAll(all, &back), 0);
  ASSERT_EQ(QtzImage_wrapAll(state_, rgb.data(), 6, 2, 0, 8, &all), 0);
  ASSERT_EQ(QtzImage_setOffset(all, 5, 5), 0);
  ASSERT_EQ(QtzImage_unwrapAll(all, &back), 0);
  EXPECT_EQ(back, rgb.data());
  EXPECT_EQ(takeErrors(), "");
}

TEST_F(RecordTest, WrapRefusals) {
  uint32_t words[4] = {};
  QtzImage *image = nullptr;
  // wrap and wrapRGB refuse with QTZ_ERR_ASSERT and report nothing, while wrapAll refuses nulls
  // with QTZ_ERR_NULL and reports error 118 each time.
  EXPECT_EQ(QtzImage_wrap(state_, words, 33, 1, 1, &image), QTZ_ERR_ASSERT);
  EXPECT_EQ(QtzImage_wrap(state_, nullptr, 8, 1, 1, &image), QTZ_ERR_ASSERT);
  EXPECT_EQ(QtzImage_wrapRGB(state_, nullptr, 8, 1, 24, &image), QTZ_ERR_ASSERT);
  EXPECT_EQ(takeErrors(), "");
  EXPECT_EQ(QtzImage_wrapAll(state_, nullptr, 1, 8, 1, 8, &image), QTZ_ERR_NULL);
  EXPECT_EQ(QtzImage_wrapAll(state_, words, 1, 8, 1, 8, nullptr), QTZ_ERR_NULL);
  EXPECT_EQ(takeErrors(),
            "Error 118 -- Unexpected NULL pointer\nError 118 -- Unexpected NULL pointer\n");
  EXPECT_EQ(QtzImage_wrapAll(state_, words, 11, 8, 1, 8, &image), QTZ_IMAGE_ERR_TYPE);
  EXPECT_EQ(takeErrors(), "Error 10004 -- Invalid command line\n");
  void *pixels = nullptr;
  EXPECT_EQ(QtzImage_unwrap(nullptr, &pixels), QTZ_ERR_ASSERT);
  EXPECT_EQ(QtzImage_unwrapAll(nullptr, &pixels), QTZ_ERR_NULL);

  // A row table that cannot be allocated: each wrap entry has its own status.
  const struct {
    int kind;
    int32_t status;
  } cases[] = {{0, QTZ_ERR_NULL}, {1, QTZ_ERR_NO_MEMORY}, {2, QTZ_IMAGE_ERR_MEMORY}};
  for (const auto &c : cases) {
    // The second allocation of each call fails. The status differs per entry point: QTZ_ERR_NULL,
    // QTZ_ERR_NO_MEMORY, QTZ_IMAGE_ERR_MEMORY.
    heap.failAt = heap.requests + 2;
    int32_t status = c.kind == 0   ? QtzImage_wrap(state_, words, 32, 2, 2, &image)
                     : c.kind == 1 ? QtzImage_wrapRGB(state_, reinterpret_cast<uint8_t *>(words), 2,
                                                      2, 6, &image)
                                   : QtzImage_wrapAll(state_, words, 8, 2, 2, 4, &image);
    EXPECT_EQ(status, c.status) << c.kind;
    heap.failAt = -1;
  }
}

}  // namespace
