// Test support of the JBIG2 decoder: test data paths, decoded pages against the test kit's
// bitmaps, and whole-stream decoding through the driver over a tracked library state.
#ifndef NORV_JBIG2_TEST_SUPPORT_H
#define NORV_JBIG2_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jbig2_decoder.h"
#include "jbig2_file_format.h"
#include "testkit_pixels.h"
#include "testkit_state.h"

namespace jbtest {

inline std::string dataPath(const std::string &name) {
  return std::string(NORV_TEST_DATA) + "/" + name;
}

inline int pixelOf(const QtzImage *page, int x, int y) {
  return static_cast<int>(norvtest::pixel(page->rows[y + page->hdr.yoff], x, 1));
}

// Pixels of the page that differ from the oracle; -1 for a size mismatch.
inline long differingPixels(const QtzImage *page, const norvtest::Bitmap &oracle) {
  if (page == nullptr || page->hdr.width != oracle.width || page->hdr.height != oracle.height)
    return -1;
  long diff = 0;
  if (oracle.depth == 1 && oracle.frame % 8 == 0) {
    for (int y = 0; y < oracle.height; ++y)
      diff += norvtest::differingRowPixels(page->rows[y + page->hdr.yoff], 0,
                                           reinterpret_cast<const uint8_t *>(oracle.row(y)),
                                           oracle.frame / 8, oracle.width);
    return diff;
  }
  for (int y = 0; y < oracle.height; ++y)
    for (int x = 0; x < oracle.width; ++x) diff += pixelOf(page, x, y) != int{oracle.get(x, y)};
  return diff;
}

// Decodes a whole embedded stream as one page; *page is a copy the caller frees.
inline int32_t decodeStream(QtzState *state, const std::vector<uint8_t> &stream, QtzImage **page) {
  *page = nullptr;
  Jbig2Decoder *d = nullptr;
  int32_t status =
      jbig2::QtzJbig2_newDecoder(&d, 0, nullptr, nullptr, 1, 6500, 0, 1, nullptr, nullptr, state);
  if (status != 0) return status;
  status = jbig2::QtzJbig2_decodePage(d, stream.data(), stream.size(), nullptr);
  if (status == 0 && d->page != nullptr) QtzImage_dup(d->page, 0, page);
  jbig2::QtzJbig2_freeDecoder(&d);
  return status;
}

// The segments of page 0 (with their headers) to globals, the others to page, in file order:
// what the view control hands to a globals decoder and to a page decoder.
inline void splitGlobals(const ParsedFile &file, std::vector<uint8_t> *globals,
                         std::vector<uint8_t> *page) {
  for (const auto &s : file.segments) {
    const size_t start = s.streamDataStart - (s.headerEnd - s.headerStart);
    std::vector<uint8_t> &to = s.page == 0 ? *globals : *page;
    to.insert(to.end(), file.stream.begin() + start,
              file.stream.begin() + s.streamDataStart + s.dataLength);
  }
}

// A library state over the tracking hooks (leaks show in norvtest::heap.live), reporting into
// a string.
struct DecoderFixture : ::testing::Test {
  QtzState *state = nullptr;
  static inline std::string messages;

  static void capture(void *, int32_t code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char text[600];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    messages += std::to_string(code) + ": " + text + "\n";
  }

  void SetUp() override {
    norvtest::resetHeap();
    messages.clear();
    ASSERT_EQ(Qtz_initQtzState(&state, &norvtest::kTrackingHooks, nullptr, nullptr, capture, 0, 0),
              0);
  }
  void TearDown() override {
    Qtz_cleanupQtzState(&state);
    EXPECT_TRUE(norvtest::heap.live.empty()) << norvtest::heap.live.size() << " blocks leaked";
  }

  int32_t decode(const std::vector<uint8_t> &stream, QtzImage **page) {
    return decodeStream(state, stream, page);
  }
};

}  // namespace jbtest

#endif
