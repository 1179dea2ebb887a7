// Generic region encoding: the word-level coder gives byte for byte the code of the plain
// pixel-by-pixel reference coder (every template, TPGDON, nominal, moved and far AT pixels,
// widths around the word size, junk past the width); whole segments of a real 300 dpi page
// decode back pixel-exact in our decoder and in jbig2dec, arithmetic and MMR; the segment
// layout, refusals, the MMR buffer growth, and failure at every allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "encode_support.h"
#include "jbig2_generic_encode.h"
#include "jbig2_reference_encoder.h"
#include "jbig2_test_support.h"
#include "testkit_tools.h"

using jbig2::blackRunClass;
using jbig2::decodeMmrBuffer;
using jbig2::encodeGenericMmr;
using jbig2::encodeGenericRegion;
using jbig2::encodeGenericWords;
using jbig2::mmrRowsMisdrawn;
using jbig2::writeEndOfPage;
using jbig2::writePageInfo;
using mq::mqEncInit;
using mq::mqFlush;

namespace {

using jbtest::Bits;

Jbig2GenericTemplate nominal(int tmpl, bool tpgdon) {
  Jbig2GenericTemplate t{};
  t.tmpl = static_cast<uint8_t>(tmpl);
  t.tpgdon = tpgdon;
  if (tmpl == 0) {
    const int8_t x[4] = {3, -3, 2, -2}, y[4] = {-1, -1, -2, -2};
    for (int i = 0; i < 4; ++i) t.atx[i] = x[i], t.aty[i] = y[i];
  } else {
    t.atx[0] = tmpl == 1 ? 3 : 2;
    t.aty[0] = -1;
  }
  return t;
}

std::vector<uint8_t> encodeWords(const Bits &b, const Jbig2GenericTemplate &t) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> cx(65536, 0);
  MqEncoder enc;
  mqEncInit(&enc, jbtest::collectByte, &out, nullptr);
  Bits copy = b;
  EXPECT_TRUE(encodeGenericWords(jbtest::viewOf(copy), t, cx.data(), &enc));
  mqFlush(&enc);
  return out;
}

TEST(GenericEncodeWords, EqualsThePixelByPixelCoder) {
  std::mt19937 random(114);
  struct AtCase {
    const char *name;
    int8_t atx[4], aty[4];
  };
  const AtCase moved[] = {
      {"moved", {-1, 4, -5, 1}, {-1, -2, -1, -3}},
      {"far", {-128, 127, -20, 33}, {-1, -7, -128, -1}},
      {"same row", {-1, -2, -40, -3}, {0, 0, 0, -1}},
  };
  for (const int width : {1, 5, 31, 32, 33, 64, 100, 257}) {
    const Bits page = jbtest::randomBits(random, width, 1 + int(random() % 70));
    for (int tmpl = 0; tmpl < 4; ++tmpl) {
      for (const bool tpgdon : {false, true}) {
        SCOPED_TRACE("width " + std::to_string(width) + " template " + std::to_string(tmpl) +
                     (tpgdon ? " TPGDON" : ""));
        Jbig2GenericTemplate t = nominal(tmpl, tpgdon);
        EXPECT_EQ(encodeWords(page, t), jbtest::encodeGeneric(page, t)) << "nominal";
        for (const AtCase &m : moved) {
          for (int i = 0; i < 4; ++i) t.atx[i] = m.atx[i], t.aty[i] = m.aty[i];
          EXPECT_EQ(encodeWords(page, t), jbtest::encodeGeneric(page, t)) << m.name;
        }
      }
    }
  }
}

// Sparse bitmaps: white words in a row and the rows above are coded as one run across words,
// up to the neighbour of the next black pixel in any of the three rows; single pixels at and
// around word edges (both sides of a white run), rows with no black pixel between marked ones,
// a run ending at the width (not a multiple of 32, set bits past it), and white spans long
// enough that context 0 reaches its last state and A renormalises inside a run.
TEST(GenericEncodeWords, SparseBitmapsEqualThePixelByPixelCoder) {
  struct Case {
    const char *name;
    int width, height;
    std::vector<std::pair<int, int>> black;  // (x, y)
    int dashed = -1;  // a row of dashes from column 100 to 900 (and shifted below), or none
  };
  const Case cases[] = {
      {"white", 3000, 30, {}},
      {"word edges", 300, 12, {{31, 1}, {32, 3}, {63, 5}, {64, 5}, {127, 8}, {190, 8}, {299, 9}}},
      {"one pixel left of a word", 200, 6, {{95, 2}, {96, 4}}},
      {"two pixels into a word", 200, 6, {{97, 2}, {161, 4}}},
      {"rows apart", 2000, 60, {{5, 0}, {1500, 10}, {40, 11}, {1999, 30}, {700, 59}}},
      {"dashes in white", 1000, 20, {}, 10},
  };
  for (const Case &c : cases) {
    Bits page(c.width, c.height);
    for (const auto &[x, y] : c.black) page.set(x, y, 1);
    for (int x = 100; c.dashed >= 0 && x < 900; x += 3) {
      page.set(x, c.dashed);
      page.set(x + 1, c.dashed + 1);
    }
    Bits junk = page;
    if (c.width % 32 != 0)
      for (int y = 0; y < c.height; ++y)
        junk.words[size_t(y) * junk.wordsPerRow + size_t(junk.wordsPerRow - 1)] |=
            ~uint32_t{0} >> (c.width % 32);
    for (int tmpl = 0; tmpl < 4; ++tmpl) {
      for (const bool tpgdon : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " template " + std::to_string(tmpl) +
                     (tpgdon ? " TPGDON" : ""));
        const Jbig2GenericTemplate t = nominal(tmpl, tpgdon);
        const std::vector<uint8_t> expected = jbtest::encodeGeneric(page, t);
        // Compared whole: a printed difference of codes this long takes minutes.
        EXPECT_TRUE(encodeWords(page, t) == expected);
        EXPECT_TRUE(encodeWords(junk, t) == expected) << "set bits past the width";
      }
    }
  }
}

TEST(GenericEncodeWords, PixelsPastTheWidthAreIgnored) {
  std::mt19937 random(9);
  const Bits page = jbtest::randomBits(random, 45, 40);
  Bits junk = page;
  for (int y = 0; y < junk.height; ++y) junk.words[size_t(y) * junk.wordsPerRow + 1] |= 0x0007FFFFu;
  for (int tmpl = 0; tmpl < 4; ++tmpl) {
    const Jbig2GenericTemplate t = nominal(tmpl, true);
    EXPECT_EQ(encodeWords(junk, t), jbtest::encodeGeneric(page, t)) << tmpl;
  }
}

// Black runs of a row (0, 1, or 2 for two or more) counted pixel by pixel, against the word
// kernel, on rows of no, one, two and many runs at and across word edges, with set bits past
// the width (they must not count).
TEST(BlackRunClass, EqualsThePixelCount) {
  std::mt19937 random(76);
  for (const int width : {1, 5, 31, 32, 33, 63, 64, 65, 100}) {
    for (int trial = 0; trial < 60; ++trial) {
      Bits row(width, 1);
      const int runs = trial % 4 == 3 ? 8 : trial % 4;
      for (int r = 0; r < runs; ++r) {
        const int x0 = int(random() % width), length = 1 + int(random() % 40);
        for (int x = x0; x < std::min(width, x0 + length); ++x) row.set(x, 0, 1);
      }
      int model = 0;
      for (int x = 0; x < width; ++x) model += row.get(x, 0) && !row.getClipped(x - 1, 0);
      if (width % 32 != 0) row.words.back() |= ~uint32_t{0} >> (width % 32);
      EXPECT_EQ(blackRunClass(row.words.data(), width), std::min(model, 2))
          << "width " << width << " trial " << trial;
    }
  }
}

// Whether a bitmap holds a white row whose previous non-white row has two or more black runs
// (leading white rows, white rows after a row of one run, and white rows at the bottom
// included), against a model that counts runs pixel by pixel, on random bitmaps of white rows
// and rows of one to three runs.
TEST(MmrRowsMisdrawn, EqualsThePixelModel) {
  std::mt19937 random(31);
  int misdrawnSeen = 0;
  for (const int width : {3, 33, 64, 70}) {
    for (int trial = 0; trial < 200; ++trial) {
      const int height = 1 + int(random() % 7);
      Bits bitmap(width, height);
      for (int y = 0; y < height; ++y) {
        const int runs = int(random() % 6) - 2;  // white for half of the rows
        for (int r = 0; r < runs; ++r) {
          const int x0 = int(random() % width), length = 1 + int(random() % 9);
          for (int x = x0; x < std::min(width, x0 + length); ++x) bitmap.set(x, y, 1);
        }
      }
      bool model = false;
      int lastRuns = 0;
      for (int y = 0; y < height; ++y) {
        int runs = 0;
        for (int x = 0; x < width; ++x) runs += bitmap.get(x, y) && !bitmap.getClipped(x - 1, y);
        if (runs == 0)
          model = model || lastRuns >= 2;
        else
          lastRuns = runs;
      }
      misdrawnSeen += model;
      EXPECT_EQ(mmrRowsMisdrawn(bitmap.words.data(), width, height, bitmap.wordsPerRow), model)
          << "width " << width << " trial " << trial;
    }
  }
  EXPECT_GT(misdrawnSeen, 50) << "the random bitmaps hardly meet the case";
}

class GenericRegionTest : public jbtest::SinkStreamTest {
 protected:
  void TearDown() override {
    QtzImage_free(image_);
    jbtest::SinkStreamTest::TearDown();
  }

  // image_ holds the bits.
  void useImage(const Bits &b) {
    QtzImage_free(image_);
    image_ = nullptr;
    ASSERT_EQ(QtzImage_new(state_, 100, b.width, b.height, &image_), 0);
    for (int y = 0; y < b.height; ++y)
      std::memcpy(image_->rows[y + image_->hdr.yoff], &b.words[size_t(y) * b.wordsPerRow],
                  size_t(b.wordsPerRow) * 4);
  }

  Jbig2GenericRegionRecord record(uint8_t type, bool mmr, const Jbig2GenericTemplate &t) {
    Jbig2GenericRegionRecord r{};
    r.header.type = type;
    r.header.page = 1;
    r.region = {image_->hdr.width, image_->hdr.height, 0, 0, 0};
    r.hasImage = 1;
    r.image = image_;
    r.mmr = mmr;
    r.params = t;
    return r;
  }

  // Page information for the image's size, the region, end of page.
  std::vector<uint8_t> pageStream(Jbig2GenericRegionRecord r) {
    return writtenBy([&](Jb2File *stream) {
      Jbig2PageRecord page{};
      page.header.page = 1;
      page.info.width = static_cast<uint32_t>(image_->hdr.width);
      page.info.height = static_cast<uint32_t>(image_->hdr.height);
      EXPECT_EQ(writePageInfo(stream, &page), 0);
      EXPECT_EQ(encodeGenericRegion(stream, &r), 0);
      Jbig2SegHeader end{};
      end.page = 1;
      EXPECT_EQ(writeEndOfPage(stream, &end), 0);
    });
  }

  QtzImage *image_ = nullptr;
};

TEST_F(GenericRegionTest, RealPageRoundTripsInBothDecoders) {
  const norvtest::Pnm rendered =
      norvtest::renderPagePnm(jbtest::dataPath("page.ps"), "pbmraw", 300);
  if (!rendered.valid()) GTEST_SKIP() << "Ghostscript could not render the page";
  // The top third of the page: text of every size and the rules.
  norvtest::Pnm band = rendered;
  band.height = rendered.height / 3;
  band.raster.resize(size_t(band.rowBytes()) * band.height);
  useImage(norvtest::bitmapFromPnm(band));
  const bool outside = norvtest::toolAvailable("jbig2dec");
  struct Coding {
    const char *name;
    bool mmr;
    Jbig2GenericTemplate t;
  };
  std::vector<Coding> codings = {{"MMR", true, {}}};
  for (int tmpl = 0; tmpl < 4; ++tmpl)
    for (const bool tpgdon : {false, true})
      codings.push_back({"arithmetic", false, nominal(tmpl, tpgdon)});
  Jbig2GenericTemplate moved = nominal(0, true);
  moved.atx[0] = -5, moved.aty[0] = -2, moved.atx[3] = 7, moved.aty[3] = -1;
  codings.push_back({"moved AT", false, moved});
  for (const Coding &c : codings) {
    SCOPED_TRACE(std::string(c.name) + " template " + std::to_string(c.t.tmpl) +
                 (c.t.tpgdon ? " TPGDON" : ""));
    const std::vector<uint8_t> stream = pageStream(record(38, c.mmr, c.t));
    QtzImage *page = nullptr;
    ASSERT_EQ(jbtest::decodeStream(state_, stream, &page), 0) << errors_.text();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(jbtest::differingPixels(page, norvtest::bitmapFromPnm(band)), 0);
    QtzImage_free(page);
    if (!outside) continue;
    const jbtest::OutsideDecode d = jbtest::decodeWithJbig2dec(stream, true);
    EXPECT_EQ(d.run.text().find("WARNING"), std::string::npos) << d.run.text();
    EXPECT_TRUE(d.page == band);
  }
}

// Arithmetic data without the pairs 0xFF 0x7F before its closing marker 0xFF 0xAC, as encoders
// that strip them write it: each pair is eight and seven 1-bits (after the stuffed bit), which
// is what an MQ decoder reads at a marker and past the end of its data (T.88 Annex E.3.4).
std::vector<uint8_t> withoutOnesBeforeTheMarker(std::vector<uint8_t> coded) {
  const size_t n = coded.size();
  if (n < 2 || coded[n - 2] != 0xFF || coded[n - 1] != 0xAC) return coded;
  size_t end = n - 2;
  while (end >= 2 && coded[end - 2] == 0xFF && coded[end - 1] == 0x7F) end -= 2;
  coded.erase(coded.begin() + static_cast<std::ptrdiff_t>(end), coded.end() - 2);
  return coded;
}

// A blank or nearly blank fax page (1728 x 2339) as one arithmetic region codes in a few bytes
// once the 1-bits before the marker are gone: 4 million pixels from 4 bytes. Every template,
// with and without TPGDON, decodes exactly in our decoder and jbig2dec.
TEST_F(GenericRegionTest, BlankPagesOfAFewBytesDecodeInBothDecoders) {
  const bool outside = norvtest::toolAvailable("jbig2dec");
  Bits blank(1728, 2339), dotted(1728, 2339);
  dotted.set(900, 1200, 1);
  for (int x = 100; x < 140; ++x) dotted.set(x, 2000, 1);
  struct PageCase {
    const char *name;
    const Bits *bits;
    size_t mostBytes;  // of the coded data without its tail
  };
  for (const PageCase &p : {PageCase{"blank", &blank, 5}, PageCase{"nearly blank", &dotted, 30}}) {
    useImage(*p.bits);
    for (int tmpl = 0; tmpl < 4; ++tmpl) {
      for (const bool tpgdon : {false, true}) {
        SCOPED_TRACE(std::string(p.name) + " template " + std::to_string(tmpl) +
                     (tpgdon ? " TPGDON" : ""));
        Jbig2GenericRegionRecord r = record(38, false, nominal(tmpl, tpgdon));
        const std::vector<uint8_t> whole = pageStream(r);
        const std::vector<jbtest::ParsedHeader> segments = parseAll(whole);
        ASSERT_EQ(segments.size(), 3u);
        const size_t codedStart = segments[0].headerBytes + segments[0].dataLength +
                                  segments[1].headerBytes + 18 + (tmpl == 0 ? 8 : 2);
        const std::vector<uint8_t> coded = withoutOnesBeforeTheMarker(
            {whole.begin() + codedStart, whole.end() - segments[2].headerBytes});
        EXPECT_LE(coded.size(), p.mostBytes);
        r.precoded = coded.data();
        r.precodedLength = coded.size();
        const std::vector<uint8_t> stream = pageStream(r);
        QtzImage *page = nullptr;
        ASSERT_EQ(jbtest::decodeStream(state_, stream, &page), 0) << errors_.text();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(jbtest::differingPixels(page, *p.bits), 0);
        QtzImage_free(page);
        if (!outside) continue;
        const jbtest::OutsideDecode d = jbtest::decodeWithJbig2dec(stream, true);
        EXPECT_EQ(d.run.text().find("WARNING"), std::string::npos) << d.run.text();
        EXPECT_TRUE(d.page == norvtest::pnmFromBitmap(*p.bits)) << coded.size() << " bytes";
      }
    }
  }
}

TEST_F(GenericRegionTest, SegmentLayoutAndRefusals) {
  useImage(Bits(40, 30));
  // An all-white page with TPGDON: only SLTP decisions, a few bytes ending 0xFF 0xAC.
  std::vector<uint8_t> bytes = writtenBy([&](Jb2File *stream) {
    Jbig2GenericRegionRecord r = record(39, false, nominal(0, true));
    EXPECT_EQ(encodeGenericRegion(stream, &r), 0);
  });
  ASSERT_GE(bytes.size(), 11u + 17 + 1 + 8 + 2);
  EXPECT_EQ(bytes[4], 39);
  EXPECT_EQ(bytes[11 + 17], 0x08);  // template 0, TPGDON
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 29, bytes.begin() + 37),
            (std::vector<uint8_t>{3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE}));
  EXPECT_LE(bytes.size() - 37, 8u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 2, bytes.end()), (std::vector<uint8_t>{0xFF, 0xAC}));
  // Template 2: one AT pair, (2, -1).
  bytes = writtenBy([&](Jb2File *stream) {
    Jbig2GenericRegionRecord r = record(36, false, nominal(2, false));
    EXPECT_EQ(encodeGenericRegion(stream, &r), 0);
  });
  EXPECT_EQ(bytes[11 + 17], 2 << 1);
  EXPECT_EQ(bytes[29], 2);
  EXPECT_EQ(bytes[30], 0xFF);
  EXPECT_EQ(parseAll(bytes)[0].dataLength, bytes.size() - 11);

  Jbig2GenericTemplate forward = nominal(1, false);
  forward.atx[0] = 0, forward.aty[0] = 0;  // the pixel itself
  struct Refusal {
    const char *name;
    uint8_t type;
    Jbig2GenericTemplate t;
    bool noImage;
    uint8_t op;
  };
  const Refusal refusals[] = {{"type 37", 37, nominal(0, false), false, 0},
                              {"no image", 38, nominal(0, false), true, 0},
                              {"AT pixel not causal", 38, forward, false, 0},
                              {"operator 5", 38, nominal(0, false), false, 5}};
  for (const Refusal &f : refusals) {
    SCOPED_TRACE(f.name);
    writtenBy([&](Jb2File *stream) {
      Jbig2GenericRegionRecord r = record(f.type, false, f.t);
      r.hasImage = !f.noImage;
      r.region.op = f.op;
      EXPECT_EQ(encodeGenericRegion(stream, &r), 10003);
    });
  }
}

TEST_F(GenericRegionTest, MmrBufferGrowsForCodesLargerThanTheBitmap) {
  Bits checkers(64, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) checkers.set(x, y, (x + y) & 1);
  const std::vector<uint8_t> coded = writtenBy([&](Jb2File *stream) {
    EXPECT_EQ(encodeGenericMmr(stream, stream->sink, checkers.words.data(), 64, 16, 2, false), 0);
  });
  EXPECT_GT(coded.size(), 64u * 16 / 8);
  Bits back(64, 16);
  size_t left = 1;
  ASSERT_EQ(
      decodeMmrBuffer(back.words.data(), 64, 16, 2, coded.data(), coded.size(), &left, state_), 0);
  EXPECT_TRUE(back == checkers);
}

TEST_F(GenericRegionTest, FailureAtEveryAllocationLeavesNothing) {
  std::mt19937 random(1);
  useImage(jbtest::randomBits(random, 300, 200));
  for (const bool mmr : {false, true}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(n);
      int32_t status = 0;
      writtenBy([&](Jb2File *stream) {
        Jbig2GenericRegionRecord r = record(38, mmr, nominal(0, true));
        norvtest::heap.failAt = norvtest::heap.requests + n;
        status = encodeGenericRegion(stream, &r);
        norvtest::heap.failAt = -1;
      });
      if (status == 0) break;
      EXPECT_EQ(status, 1);
    }
  }
}

}  // namespace
