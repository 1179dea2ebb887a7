// The decoder when memory runs out: every road through it (each file of the conformance
// corpus on a page decoder, global segments decoded once and borrowed, comment extensions, a
// decoder that dumps its pages) run with each of its allocations failing in turn gives 1,
// reports the failure, leaves no handle behind and leaks nothing; the run that does not fail
// still gives the oracle's pixels.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "jbig2_test_support.h"

using jbig2::QtzJbig2_decodePage;
using jbig2::QtzJbig2_newDecoder;

namespace {

// A tracked state whose pool blocks are booked one by one, so that a record not given back
// shows as a leak after each attempt.
struct DecoderAllocFixture : norvtest::TrackedStateTest {
  DecoderAllocFixture() { trackPools_ = true; }

  // Checks a failed attempt: out of memory (1, or 10005 from the image records), reported
  // through the state's sink since the attempt began.
  void expectNoMemory(int32_t status, long attempt, size_t reportedBefore) {
    EXPECT_TRUE(status == 1 || status == QTZ_IMAGE_ERR_MEMORY)
        << "allocation " << attempt << ": status " << status;
    EXPECT_GT(errors_.size(), reportedBefore) << "allocation " << attempt;
  }

  // Decodes bytes on a page decoder with each allocation failing in turn; the decode that
  // succeeds must give the oracle (when there is one). Gives the number of attempts.
  long decodeUnderFailures(const std::vector<uint8_t> &bytes, const norvtest::Bitmap *oracle) {
    return norvtest::failEachRequest([&](long n) {
      const size_t reported = errors_.size();
      Jbig2Decoder *d = nullptr;
      int32_t status =
          QtzJbig2_newDecoder(&d, 0, nullptr, nullptr, 1, 6500, 0, 1, nullptr, nullptr, state_);
      if (status != 0) {
        EXPECT_EQ(d, nullptr);
        expectNoMemory(status, n, reported);
        return false;
      }
      void *cookie = nullptr;
      status = QtzJbig2_decodePage(d, bytes.data(), bytes.size(), &cookie);
      if (status == 0 && oracle != nullptr) {
        EXPECT_EQ(jbtest::differingPixels(d->page, *oracle), 0);
      }
      QtzJbig2_freeDecoder(&d);
      EXPECT_EQ(d, nullptr);
      if (status != 0) expectNoMemory(status, n, reported);
      return status == 0;
    });
  }
};

std::vector<std::string> corpusNames() {
  std::vector<std::string> names;
  std::ifstream in(jbtest::dataPath("segment_types.tsv"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("serenity/", 0) == 0) names.push_back(line.substr(0, line.find('\t')));
  return names;
}

// Every coding of the corpus: generic (MQ and MMR, every template, TPGDON), refinement, symbol
// dictionaries (Huffman, arithmetic, aggregates, retained contexts), text regions, pattern
// dictionaries and halftone regions, striped pages of unknown height.
TEST_F(DecoderAllocFixture, EveryCorpusFileUnwindsAFailureAtEveryAllocation) {
  const norvtest::Bitmap oracle =
      norvtest::bitmapFromPnm(norvtest::readPnm(jbtest::dataPath("serenity-bitmap.pbm")));
  const std::vector<std::string> names = corpusNames();
  ASSERT_EQ(names.size(), 108u);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const jbtest::ParsedFile file =
        jbtest::parseJbig2File(jbtest::readFile(jbtest::dataPath(name)));
    // Every file allocates the decoder, its lists, the stream and the page at least.
    EXPECT_GT(decodeUnderFailures(file.stream, &oracle), 4);
  }
}

// The view control's road: a globals decoder that keeps its segments and a page decoder that
// borrows them, each allocation of the whole road failing in turn.
TEST_F(DecoderAllocFixture, GlobalsRoadUnwindsAFailureAtEveryAllocation) {
  const norvtest::Bitmap oracle =
      norvtest::bitmapFromPnm(norvtest::readPnm(jbtest::dataPath("serenity-bitmap.pbm")));
  for (const char *name : {"bitmap-symbol-global.jbig2", "bitmap-halftone-global.jbig2"}) {
    SCOPED_TRACE(name);
    const jbtest::ParsedFile file =
        jbtest::parseJbig2File(jbtest::readFile(jbtest::dataPath(std::string("serenity/") + name)));
    std::vector<uint8_t> globals, page;
    jbtest::splitGlobals(file, &globals, &page);
    ASSERT_FALSE(globals.empty());
    norvtest::failEachRequest([&](long n) {
      const size_t reported = errors_.size();
      Jbig2Decoder *g = nullptr, *p = nullptr;
      int32_t status =
          QtzJbig2_newDecoder(&g, 0, nullptr, nullptr, 1, 6500, 1, 0, nullptr, nullptr, state_);
      if (status == 0) status = QtzJbig2_decodeGlobals(g, globals.data(), globals.size());
      if (status == 0)
        status =
            QtzJbig2_newDecoder(&p, 0, nullptr, nullptr, 1, 6500, 0, 1, nullptr, nullptr, state_);
      if (status == 0) status = QtzJbig2_attachGlobals(p, g);
      if (status == 0) status = QtzJbig2_decodePage(p, page.data(), page.size(), nullptr);
      if (status == 0) {
        EXPECT_EQ(jbtest::differingPixels(p->page, oracle), 0);
      }
      QtzJbig2_freeDecoder(&p);
      QtzJbig2_freeDecoder(&g);
      if (status != 0) expectNoMemory(status, n, reported);
      return status == 0;
    });
  }
}

// A page carrying a comment extension of three name/value pairs (the pair arrays grow) and
// this system's private extension, kept raw.
TEST_F(DecoderAllocFixture, ExtensionsUnwindAFailureAtEveryAllocation) {
  std::vector<uint8_t> bytes;
  auto u8 = [&](uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); };
  auto u32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) u8(v >> shift);
  };
  auto segment = [&](uint32_t number, uint8_t type, const std::vector<uint8_t> &data) {
    u32(number), u8(type), u8(0), u8(1), u32(static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
  };
  // Page information: 8 x 4 pixels, no striping.
  segment(0, 48, {0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> comment = {0x20, 0, 0, 0};
  for (const char *text : {"a", "1", "bb", "22", "ccc", "333", ""})
    comment.insert(comment.end(), text, text + std::strlen(text) + 1);
  segment(1, 62, comment);
  segment(2, 62, {0x00, 0x4B, 0x56, 0x4A, 1, 2, 3});
  segment(3, 49, {});
  EXPECT_GT(decodeUnderFailures(bytes, nullptr), 6);
}

// A decoder that dumps its pages keeps copies of the dump name and format.
TEST_F(DecoderAllocFixture, DumpingDecoderUnwindsAFailureAtEveryAllocation) {
  const long attempts = norvtest::failEachRequest([&](long n) {
    const size_t reported = errors_.size();
    Jbig2Decoder *d = nullptr;
    const int32_t status =
        QtzJbig2_newDecoder(&d, 0, "dump", "page%d.pbm", 0, 6500, 0, 1, nullptr, nullptr, state_);
    if (status != 0) {
      EXPECT_EQ(d, nullptr);
      expectNoMemory(status, n, reported);
      return false;
    }
    EXPECT_STREQ(d->dumpFormat, "page%d.pbm");
    QtzJbig2_freeDecoder(&d);
    return true;
  });
  // The record, two lists and two strings fail before an attempt gets through.
  EXPECT_GE(attempts, 6);
}

}  // namespace
