// The limits of norv_encDocument, each found before the work it would waste: a page wider than
// the component finder reaches (32,719 pixels as turned) or taller than token coordinates
// (32,767) is refused by its directory's size before it is decoded, with words naming the page,
// its size and the limit, and no allocation of a megabyte (Deflate-coded blank pages of half a
// megabyte holding billions of pixels); a grey or colour page of more than 80 million pixels
// likewise, in every output kind, under a heap cap that any decoding of it would pass; a
// document that would take a TIFF-FX file past 65,535 pages is refused before its first page is
// read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "norv_enc.h"
#include "testkit_files.h"
#include "testkit_large_tiff.h"
#include "testkit_state.h"

namespace {

class PageLimits : public norvtest::TrackedStateTest {
 protected:
  PageLimits() { wantContexts_ = true; }

  void TearDown() override {
    if (enc_ != nullptr) norv_cleanEncState(state_, &enc_);
    norvtest::TrackedStateTest::TearDown();
  }

  // A TIFF-FX record (raw JBIG2 with raw set) over a new output file, pages turned as asked.
  void start(int32_t quarterTurns = 0, bool raw = false) {
    if (enc_ != nullptr) norv_cleanEncState(state_, &enc_);
    ASSERT_EQ(norv_initEncState(state_, &enc_), 0);
    enc_->quarterTurns = quarterTurns;
    enc_->writeRawJbig2 = raw ? 1 : 0;
    FILE *file = std::fopen(dir_.file("out").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(norv_encStart(state_, enc_, file, nullptr), 0) << errors_.text();
  }

  // norv_encDocument over the file; the largest allocation it asked for goes to *largest.
  int32_t encode(const std::string &path, int32_t last, size_t *largest) {
    const size_t before = norvtest::heap.sizes.size();
    const int32_t status = norv_encDocument(state_, enc_, path.c_str(), last);
    *largest = 0;
    for (size_t i = before; i < norvtest::heap.sizes.size(); ++i)
      *largest = std::max(*largest, norvtest::heap.sizes[i]);
    return status;
  }

  norvtest::TempDir dir_{"pagelimits"};
  NorvEncState *enc_ = nullptr;
};

TEST_F(PageLimits, PagesPastTheLimitAreRefusedBeforeTheyAreDecoded) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> pages;
    int32_t quarterTurns;
    const char *words;  // "" for a document that encodes
  } cases[] = {
      {{{64, 32}, {32719, 64}}, 0, ""},
      {{{32720, 64}}, 1, ""},
      {{{64, 32}, {32720, 64}}, 0, "page 2 is 32720 x 64 pixels; at most 32719 x 32767"},
      {{{64, 32720}}, 3, "page 1 is 64 x 32720 pixels; at most 32767 x 32719"},
      {{{32767, 32767}}, 0, "page 1 is 32767 x 32767 pixels; at most 32719 x 32767"},
      {{{60000, 60000}}, 2, "page 1 is 60000 x 60000 pixels; at most 32719 x 32767"},
      {{{100, 40000}}, 0, "page 1 is 100 x 40000 pixels; at most 32719 x 32767"},
  };
  const std::string path = dir_.file("in.tif");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    SCOPED_TRACE(c.quarterTurns);
    norvtest::writeBlankBilevelTiff(path, c.pages, COMPRESSION_ADOBE_DEFLATE);
    start(c.quarterTurns);
    size_t largest = 0;
    const int32_t status = encode(path, 1, &largest);
    if (*c.words == 0) {
      EXPECT_EQ(status, 0) << errors_.text();
      EXPECT_EQ(enc_->pageCount, int32_t(c.pages.size()));
      continue;
    }
    EXPECT_EQ(status, QTZ_ERR_PARAM);
    EXPECT_NE(errors_.text().find(c.words), std::string::npos) << errors_.text();
    EXPECT_LT(largest, size_t{1} << 20);
  }
}

// The shapes that cost seconds and gigabytes when decoded whole (a grey page of 20000 x 20000
// in 14 KB of ZSTD, an RGB page of 12000 x 12000 in 14 KB, Deflate and LZMA the same) are
// refused by their directory's pixel count after the pages before them are encoded: the heap
// holds less than a megabyte more at its peak, under a cap of 64 MB.
TEST_F(PageLimits, GreyAndColourPagesPastTheirPixelLimitAreRefusedBeforeTheyAreDecoded) {
  struct Case {
    uint16_t samples, compression;
    uint32_t width, height;
    bool raw;
    const char *words;
  } cases[] = {
      {1, COMPRESSION_ZSTD, 20000, 20000, false,
       "page 2 is 20000 x 20000 pixels of 8 bits; a grey or colour page holds at most 80000000 "
       "pixels (NORVVIEW_COLOUR_PAGE_PIXELS raises the limit)"},
      {3, COMPRESSION_ZSTD, 12000, 12000, true, "page 2 is 12000 x 12000 pixels of 24 bits"},
      {3, COMPRESSION_ADOBE_DEFLATE, 10001, 8000, false, "page 2 is 10001 x 8000 pixels of 24"},
      {1, COMPRESSION_LZMA, 8945, 8945, true, "page 2 is 8945 x 8945 pixels of 8 bits"},
  };
  const std::string path = dir_.file("in.tif");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    norvtest::writeBlankTiff(path, {{64, 32}, {c.width, c.height}}, c.compression, 8, c.samples);
    start(0, c.raw);
    norvtest::heap.peakBytes = norvtest::heap.liveBytes;
    const int64_t before = norvtest::heap.liveBytes;
    norvtest::heap.capBytes = before + (int64_t{64} << 20);
    size_t largest = 0;
    const int32_t status = encode(path, 1, &largest);
    norvtest::heap.capBytes = -1;
    EXPECT_EQ(status, QTZ_ERR_PARAM);
    EXPECT_EQ(enc_->pageCount, 1);
    EXPECT_NE(errors_.text().find(c.words), std::string::npos) << errors_.text();
    EXPECT_LT(norvtest::heap.peakBytes - before, int64_t{1} << 20);
  }
}

TEST_F(PageLimits, TiffFxDocumentsPastTheirPageCountAreRefusedUpFront) {
  const std::string many = dir_.file("many.tif"), one = dir_.file("one.tif");
  norvtest::writeManyPageTiff(many, 65536);
  start();
  size_t largest = 0;
  EXPECT_EQ(encode(many, 1, &largest), QTZ_ERR_PARAM);
  EXPECT_EQ(enc_->pageCount, 0);
  EXPECT_NE(errors_.text().find("the document is 65536 pages; at most 65535 in a TIFF-FX file"),
            std::string::npos)
      << errors_.text();

  // 65,535 pages fit alone, not after a page already encoded.
  norvtest::writeManyPageTiff(many, 65535);
  norvtest::writeManyPageTiff(one, 1);
  start();
  EXPECT_EQ(encode(one, 0, &largest), 0) << errors_.text();
  EXPECT_EQ(encode(many, 1, &largest), QTZ_ERR_PARAM);
  EXPECT_EQ(enc_->pageCount, 1);
  EXPECT_NE(errors_.text().find("the document is 65535 pages after 1 already encoded; at most "
                                "65535 in a TIFF-FX file"),
            std::string::npos)
      << errors_.text();
}

}  // namespace
