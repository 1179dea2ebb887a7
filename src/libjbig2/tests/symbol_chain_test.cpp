// Symbol dictionaries that re-export each other's symbols (a chain written by the library's
// encoder, each dictionary exporting the symbols of the two before it): the memory such a chain
// costs the decoder, counted by allocation hooks that keep the live total and its peak. Shared
// bitmaps keep a dictionary's cost at its symbol records; the decoder's symbol limit bounds the
// records, also across a globals decoder and the page decoder attached to it.
#include <gtest/gtest.h>

#include "jbig2_decoder.h"
#include "jbig2_symbol_chain.h"
#include "jbig2_test_support.h"
#include "testkit_state.h"

using jbig2::QtzJbig2_attachGlobals;
using jbig2::QtzJbig2_decodeGlobals;
using jbig2::QtzJbig2_decodePage;
using jbig2::QtzJbig2_freeDecoder;
using jbig2::QtzJbig2_newDecoder;

namespace {

class SymbolChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvtest::resetHeap();
    ASSERT_EQ(Qtz_initQtzState(&state_, &norvtest::kTrackingHooks, nullptr, nullptr,
                               jbtest::DecoderFixture::capture, 0, 0),
              0);
    jbtest::DecoderFixture::messages.clear();
  }
  void TearDown() override {
    Qtz_cleanupQtzState(&state_);
    EXPECT_TRUE(norvtest::heap.live.empty()) << norvtest::heap.liveBytes << " bytes leaked";
  }

  Jbig2Decoder *newDecoder(uint8_t keepAll, uint8_t compose) {
    Jbig2Decoder *d = nullptr;
    EXPECT_EQ(QtzJbig2_newDecoder(&d, 0, nullptr, nullptr, 1, 6500, keepAll, compose, nullptr,
                                  nullptr, state_),
              0);
    return d;
  }

  QtzState *state_ = nullptr;
};

// A chain of 24 dictionaries of 64 x 64 symbols exports some 400,000 symbols in all: copied
// with their bitmaps they took 130 MB, shared they take their records (13 MB). A chain of 40
// would export 4 x 10^8: the decoder refuses it once its dictionaries would hold more than 2^21
// symbols, having held no more than their records (88 MB).
TEST_F(SymbolChainTest, ReExportingChainsCostTheirRecordsUpToTheLimit) {
  struct Case {
    int32_t length;
    int32_t status;
    int64_t mostBytes;
  };
  const Case cases[] = {{24, 0, int64_t{32} << 20}, {40, 107, int64_t{128} << 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<int64_t> exported;
    const std::vector<uint8_t> chain =
        jbtest::symbolDictChain(state_, c.length, 2, 64, 1, 0, &exported);
    ASSERT_FALSE(chain.empty());
    EXPECT_LT(chain.size(), size_t(64) * c.length);
    Jbig2Decoder *d = newDecoder(0, 1);
    ASSERT_NE(d, nullptr);
    norvtest::heap.peakBytes = norvtest::heap.liveBytes;
    const int64_t before = norvtest::heap.liveBytes;
    EXPECT_EQ(QtzJbig2_decodePage(d, chain.data(), chain.size(), nullptr), c.status)
        << jbtest::DecoderFixture::messages;
    EXPECT_LT(norvtest::heap.peakBytes - before, c.mostBytes)
        << (norvtest::heap.peakBytes - before) / (1 << 20) << " MB";
    if (c.status == 0) {
      // Every dictionary exports what it claims, the last one's symbols drawn from the first.
      ASSERT_EQ(d->active->count, c.length);
      const auto *last = static_cast<const Jbig2Segment *>(d->active->tail->data);
      EXPECT_EQ(last->u.dict.numExported, exported.back());
      EXPECT_EQ(last->u.dict.numShared, exported.back());
      const auto *head = static_cast<const Jbig2Segment *>(d->active->head->data);
      EXPECT_EQ(last->u.dict.exported[0].bitmap, head->u.dict.exported[0].bitmap);
    } else {
      EXPECT_NE(jbtest::DecoderFixture::messages.find("beyond the limit"), std::string::npos)
          << jbtest::DecoderFixture::messages;
      EXPECT_LE(d->symbolsHeld, d->symbolLimit);
    }
    QtzJbig2_freeDecoder(&d);
  }
}

// Dictionaries shared by reference outlive the decoder that made them as long as a dictionary
// of another decoder shares their bitmaps; the symbols a globals decoder holds count against
// the limit of a page decoder attached to it.
TEST_F(SymbolChainTest, SharedDictionariesAndTheLimitAcrossDecoders) {
  // Two global dictionaries (the second re-exports the first's two symbols), then page
  // dictionaries re-exporting both.
  const std::vector<uint8_t> globals = jbtest::symbolDictChain(state_, 1, 2, 40, 0, 0);
  std::vector<uint8_t> page = jbtest::symbolDictChain(state_, 3, 2, 40, 1, 0);
  ASSERT_FALSE(globals.empty());
  ASSERT_FALSE(page.empty());
  // The page's first dictionary is the globals' one again: keep its second and third, which
  // refer to segment 0 (and 1).
  const size_t firstLength = globals.size();
  page.erase(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(firstLength));
  struct Case {
    int64_t limit;
    int32_t status;
  };
  // Held: 2 global symbols, then 2 and 4 more for the page's dictionaries.
  for (const Case &c : {Case{8, 0}, Case{7, 107}}) {
    SCOPED_TRACE(c.limit);
    Jbig2Decoder *g = newDecoder(1, 0);
    Jbig2Decoder *p = newDecoder(0, 1);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(QtzJbig2_decodeGlobals(g, globals.data(), globals.size()), 0);
    ASSERT_EQ(QtzJbig2_attachGlobals(p, g), 0);
    p->symbolLimit = c.limit;
    EXPECT_EQ(QtzJbig2_decodePage(p, page.data(), page.size(), nullptr), c.status)
        << jbtest::DecoderFixture::messages;
    auto *global = static_cast<Jbig2Segment *>(g->active->head->data);
    if (c.status == 0) {
      EXPECT_EQ(p->symbolsHeld, 8);
      // The global dictionary: held by both decoders' lists and by the two page dictionaries
      // that share its bitmaps.
      EXPECT_EQ(global->references, 4);
    }
    // Freed first, the globals decoder leaves its dictionary to those that share it.
    QtzJbig2_freeDecoder(&g);
    if (c.status == 0) {
      const auto *last = static_cast<const Jbig2Segment *>(p->active->tail->data);
      EXPECT_EQ(last->u.dict.exported[0].bitmap, global->u.dict.exported[0].bitmap);
      EXPECT_EQ(last->u.dict.exported[0].bitmap[0] >> 24, 0xFFu);  // the frame's top row
    }
    QtzJbig2_freeDecoder(&p);
  }
}

// A section's dictionaries may be a chain of several in one block of global data (the encoder
// splits a section of more symbols than one text region may list): the globals decoder takes
// every dictionary of the block, once however often the block is fed, and stops at an
// end-of-file segment. A page decoder attached to it then finds the chain's later dictionaries,
// which its own dictionaries re-export (they refer to the two before them).
TEST_F(SymbolChainTest, AGlobalBlockOfSeveralDictionariesIsDecodedWhole) {
  struct Case {
    int32_t length;  // dictionaries in the global block
    bool endOfFile;  // an end-of-file segment and two bytes of no segment after them
    int64_t globalSymbols;
    int64_t pageSymbols;  // held by the page decoder: the globals' and its own two dictionaries'
  };
  // Exports of the chain from 2 new symbols: 2, 2, 4, 6, 10, 16.
  const Case cases[] = {{1, false, 2, 8}, {2, false, 4, 14}, {3, false, 8, 24}, {4, true, 14, 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> globals = jbtest::symbolDictChain(state_, c.length, 2, 40, 0, 0);
    std::vector<uint8_t> page = jbtest::symbolDictChain(state_, c.length + 2, 2, 40, 1, 0);
    ASSERT_FALSE(globals.empty());
    ASSERT_FALSE(page.empty());
    page.erase(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(globals.size()));
    if (c.endOfFile) {
      const uint8_t number = uint8_t(c.length + 2);  // after the page's numbers
      globals.insert(globals.end(), {0, 0, 0, number, 51, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    }
    Jbig2Decoder *g = newDecoder(1, 0);
    Jbig2Decoder *p = newDecoder(0, 1);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(p, nullptr);
    for (int fed = 0; fed < 2; ++fed) {
      EXPECT_EQ(QtzJbig2_decodeGlobals(g, globals.data(), globals.size()), 0)
          << jbtest::DecoderFixture::messages;
      EXPECT_EQ(g->active->count, c.length);
      EXPECT_EQ(g->symbolsHeld, c.globalSymbols);
    }
    ASSERT_EQ(QtzJbig2_attachGlobals(p, g), 0);
    EXPECT_EQ(QtzJbig2_decodePage(p, page.data(), page.size(), nullptr), 0)
        << jbtest::DecoderFixture::messages;
    EXPECT_EQ(p->symbolsHeld, c.pageSymbols);
    QtzJbig2_freeDecoder(&p);
    QtzJbig2_freeDecoder(&g);
  }
}

}  // namespace
