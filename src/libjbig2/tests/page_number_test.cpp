// Pages of the driver: page numbers past the decoder's highest page (the pages of a long
// document decode, and what the driver says of their numbers goes through the state's sink, a
// log line of a verbose decoder, never straight to the standard error stream), and the page
// hooks, which get the caller's pointer for every page they make and give back.
#include <gtest/gtest.h>

#include "jbig2_test_support.h"

namespace {

// One page of the given number, 8 x 4 pixels and blank: a page-information segment and an
// end-of-page segment, both with the four-byte page association (T.88 7.2.3, 7.2.6).
std::vector<uint8_t> blankPage(uint32_t page) {
  std::vector<uint8_t> bytes;
  auto u8 = [&](uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); };
  auto u32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) u8(v >> shift);
  };
  auto header = [&](uint32_t number, uint8_t type, uint32_t length) {
    u32(number);
    u8(0x40 | type);  // page association field of four bytes
    u8(0);            // no referred-to segments
    u32(page);
    u32(length);
  };
  header(0, 48, 19);
  u32(8), u32(4), u32(0), u32(0), u8(0), u8(0), u8(0);
  header(1, 49, 0);
  return bytes;
}

using PageNumbers = jbtest::DecoderFixture;

TEST_F(PageNumbers, PagesPastTheHighestSayNothingOnStandardError) {
  constexpr int32_t kHighest = 6500;
  for (uint8_t verbose : {0, 1}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    messages.clear();
    testing::internal::CaptureStderr();
    for (uint32_t page = 6490; page < 6600; ++page) {
      Jbig2Decoder *d = nullptr;
      ASSERT_EQ(jbig2::QtzJbig2_newDecoder(&d, verbose, nullptr, nullptr, 1, kHighest, 0, 1,
                                           nullptr, nullptr, state),
                0);
      const std::vector<uint8_t> bytes = blankPage(page);
      EXPECT_EQ(jbig2::QtzJbig2_decodePage(d, bytes.data(), bytes.size(), nullptr), 0) << page;
      EXPECT_NE(d->page, nullptr) << page;
      jbig2::QtzJbig2_freeDecoder(&d);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const bool told = messages.find("segment has pagenum 6599 > 6500") != std::string::npos;
    EXPECT_EQ(told, verbose != 0) << messages;
    EXPECT_EQ(messages.find("pagenum 6500 >"), std::string::npos) << messages;
  }
}

// What the page hooks were handed through the decoder's pageUser.
struct HookLog {
  int allocated = 0, freed = 0;
};

int32_t allocLogged(QtzState *state, int32_t width, int32_t height, QtzImage **page, void **cookie,
                    void *user) {
  auto *log = static_cast<HookLog *>(user);
  if (log == nullptr) return 1;
  ++log->allocated;
  return jbig2::defaultAllocPage(state, width, height, page, cookie, nullptr);
}

int32_t freeLogged(QtzState *state, QtzImage **page, void *user) {
  auto *log = static_cast<HookLog *>(user);
  if (log != nullptr) ++log->freed;
  return jbig2::defaultFreePage(state, page, nullptr);
}

TEST_F(PageNumbers, PageHooksGetTheDecodersPageUser) {
  HookLog log;
  Jbig2Decoder *d = nullptr;
  ASSERT_EQ(jbig2::QtzJbig2_newDecoder(&d, 0, nullptr, nullptr, 1, 6500, 0, 1, allocLogged,
                                       freeLogged, state),
            0);
  EXPECT_EQ(d->pageUser, nullptr) << "null until the caller sets it";
  d->pageUser = &log;
  const std::vector<uint8_t> bytes = blankPage(1);
  EXPECT_EQ(jbig2::QtzJbig2_decodePage(d, bytes.data(), bytes.size(), nullptr), 0);
  ASSERT_NE(d->page, nullptr);
  EXPECT_EQ(log.allocated, 1);
  EXPECT_EQ(log.freed, 0);
  jbig2::QtzJbig2_freeDecoder(&d);
  EXPECT_EQ(log.freed, 1) << "the last page goes back through the hook, with the pointer";
}

}  // namespace
