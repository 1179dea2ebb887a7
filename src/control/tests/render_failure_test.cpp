// Why a render failed: the unit and status the render scope keeps from the first failure point a
// render meets. A G4 band fails on corrupt data with the fax decoder's own status and at each
// failed allocation of its library state with the out-of-memory status; a colour page refuses a
// drawing larger than it can hold and a layer it does not have, and keeps no reason when its
// render is abandoned; a plain TIFF page whose strip cannot be read fails where it is read,
// through either of its readers, and a grey or colour page past its pixel limit before it is
// read; a render that succeeds, or one made outside a scope, leaves nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ccitt_internal.h"
#include "message_channel.h"
#include "message_lines.h"
#include "mrc_file.h"
#include "page_fixtures.h"
#include "qtz_err.h"
#include "render_poll.h"
#include "tc_util_internal.h"
#include "testkit_files.h"
#include "testkit_large_tiff.h"
#include "testkit_state.h"
#include "tif_file.h"

using fax::g4DecodeIntoBitmap;

namespace ctl {
namespace {

using ctl_test::Bits;
using ctl_test::Bytes;
using ctl_test::ColourPagesTest;
using ctl_test::g4Strip;
using Reason = std::pair<std::string, int32_t>;

Reason reasonOf(const RenderPollScope &scope) {
  return {scope.failure().unit != nullptr ? scope.failure().unit : "", scope.failure().status};
}

// Renders the band's whole box at full size into a 1-bit target under a scope of its own.
Reason renderG4(const Bytes &data, QtzState *state, Rect part, bool *ok) {
  constexpr int32_t kSide = 64;
  TfxG4Band band(Block(data.begin(), data.end()), BandBox{0, 0, kSide, kSide}, state);
  DibImgBuf buffer;
  PixlabImgBuf target(part.width(), part.height(), 1, &buffer);
  EXPECT_TRUE(target.valid());
  RenderPollScope scope(nullptr);
  *ok = band.Render(&target, part, Extent{1, 1});
  return reasonOf(scope);
}

class G4BandFailureTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qtz_initQtzState(&state_, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  }
  void TearDown() override { Qtz_cleanupQtzState(&state_); }
  QtzState *state_ = nullptr;
};

TEST_F(G4BandFailureTest, EachFailurePointLeavesItsUnitAndStatus) {
  Bits page(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) page.set(x, y, ((x / 8) + (y / 8)) % 2 == 0);
  const Bytes good = g4Strip(page);
  // Bytes 0x02 over and over: a bit string no code the decoder takes begins, where the first
  // line's codes are due.
  const Bytes corrupt(16, 0x02);
  // The decoder's own answer to the corrupt bytes is the status the band must pass on.
  Bits scratch(64, 64);
  const int32_t decoderStatus =
      g4DecodeIntoBitmap(scratch.words.data(), 64, 64, scratch.wordsPerRow, 0, 63, 63,
                         corrupt.data(), static_cast<int32_t>(corrupt.size()), 0, nullptr, state_);
  ASSERT_NE(decoderStatus, 0);
  struct Case {
    const char *name;
    const Bytes *data;
    Rect part;
    bool ok;
    Reason reason;
  };
  const Case cases[] = {
      {"whole band", &good, Rect{0, 0, 64, 64}, true, {"", 0}},
      {"corrupt data", &corrupt, Rect{0, 0, 64, 64}, false, {"g4_band", decoderStatus}},
      {"part past the band", &good, Rect{0, 0, 65, 64}, false, {"g4_band", QTZ_ERR_PARAM}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    EXPECT_EQ(renderG4(*c.data, state_, c.part, &ok), c.reason);
    EXPECT_EQ(ok, c.ok);
  }
}

// Every allocation of the band's library state failing in turn: each failed render tells the
// band and the out-of-memory status, and the run that allocates all it needs tells nothing.
TEST(G4BandAllocationFailure, EveryFailedAllocationIsToldAsOutOfMemory) {
  Bits page(64, 64);
  for (int y = 0; y < 64; ++y) page.set(y, y, true);
  const Bytes data = g4Strip(page);
  norvtest::CapturedStream errors;
  QtzState *state = norvtest::trackedState(errors);
  ASSERT_NE(state, nullptr);
  const long runs = norvtest::failEachRequest([&](long n) {
    bool ok = false;
    const Reason reason = renderG4(data, state, Rect{0, 0, 64, 64}, &ok);
    const Reason expected = ok ? Reason{"", 0} : Reason{"g4_band", QTZ_ERR_NO_MEMORY};
    EXPECT_EQ(reason, expected) << "attempt " << n;
    return ok;
  });
  EXPECT_GT(runs, 1);
  Qtz_cleanupQtzState(&state);
}

// A colour page refuses a drawing far larger than its layers and a layer past its last; the
// scope's first reason is the page's own, and a render outside any scope fails all the same.
TEST_F(ColourPagesTest, RefusedDrawingsLeaveTheirReason) {
  MrcFile file(path.path());
  TfxPage *page = file.GetPage(0);
  ASSERT_NE(page, nullptr);
  struct Case {
    const char *name;
    Rect request;
    int32_t selector;
    bool ok;
    Reason reason;
  };
  const Case cases[] = {
      {"whole page", Rect{0, 0, kWidth, kHeight}, 0, true, {"", 0}},
      {"drawing larger than the page can hold",
       Rect{0, 0, kWidth * 64, kHeight * 64},
       0,
       false,
       {"mrc_page_render", QTZ_ERR_OUT_OF_BOUNDS}},
      {"layer past the last",
       Rect{0, 0, kWidth, kHeight},
       page->GetLayerCount() + 1,
       false,
       {"mrc_page_render", QTZ_ERR_PARAM}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DibImgBuf dib;
    {
      RenderPollScope scope(nullptr);
      EXPECT_EQ(page->Render(&dib, c.request, 1.0, c.selector), c.ok);
      EXPECT_EQ(reasonOf(scope), c.reason);
    }
    EXPECT_EQ(page->Render(&dib, c.request, 1.0, c.selector), c.ok);
  }
}

// A poll that says stop at its stopAt-th question (0: never), counting the questions.
struct StopAt final : RenderPoll {
  int32_t asked = 0, stopAt = 0;
  bool Abandon() override { return ++asked == stopAt; }
};

// A render abandoned at any of its polls, between bands or inside the JPEG background's decoding
// (whose decoder then stops with an error of its own), fails without a reason.
TEST_F(ColourPagesTest, AnAbandonedRenderLeavesNoReason) {
  MrcFile file(path.path());
  TfxPage *page = file.GetPage(0);
  ASSERT_NE(page, nullptr);
  const Rect whole{0, 0, kWidth, kHeight};
  StopAt counting;
  {
    DibImgBuf dib;
    RenderPollScope scope(&counting);
    ASSERT_TRUE(page->Render(&dib, whole, 1.0, 0));
  }
  ASSERT_GE(counting.asked, 3) << "the render polls between its bands and inside the decoding";
  for (int32_t k = 1; k <= counting.asked; ++k) {
    SCOPED_TRACE(k);
    StopAt poll;
    poll.stopAt = k;
    DibImgBuf dib;
    RenderPollScope scope(&poll);
    EXPECT_FALSE(page->Render(&dib, whole, 1.0, 0));
    EXPECT_TRUE(scope.abandoned());
    EXPECT_EQ(reasonOf(scope), (Reason{"", 0}));
  }
}

// A render whose standard containers run out of memory (std::bad_alloc) fails as one out of
// memory, with the unit that drew, and the exception goes no further; a render that ends
// normally answers what it answered.
TEST(RenderFailure, AnAllocationThatThrowsFailsTheRenderOutOfMemory) {
  {
    RenderPollScope scope(nullptr);
    // What a container's allocation throws when the system refuses it (the sanitizers end the
    // process rather than throw, so the throw is the render's own).
    EXPECT_FALSE(renderCatchingNoMemory("paint_pages", []() -> bool { throw std::bad_alloc(); }));
    EXPECT_EQ(reasonOf(scope), (Reason{"paint_pages", QTZ_ERR_NO_MEMORY}));
  }
  for (const bool answer : {true, false}) {
    RenderPollScope scope(nullptr);
    EXPECT_EQ(renderCatchingNoMemory("paint_pages", [&] { return answer; }), answer);
    EXPECT_EQ(reasonOf(scope), (Reason{"", 0}));
  }
}

// A little-endian TIFF of one 4 x 4 page in one strip that cannot be read: uncompressed with its
// offset past the file's end (the directory reads, the strip does not), or LZW-coded in the file
// with bytes of 0xFF (codes past the table: the strip reads, its decoding fails).
Bytes tiffWithBadStrip(uint16_t bits, uint16_t photometric, bool lzwGarbage) {
  Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t stripBytes = bits == 1 ? 4 : 16;
  const uint32_t afterDirectory = 8 + 2 + 9 * 12 + 4;
  const uint32_t entries[][3] = {
      {256, 3, 4},           {257, 3, 4},
      {258, 3, bits},        {259, 3, lzwGarbage ? 5u : 1u},
      {262, 3, photometric}, {273, 4, lzwGarbage ? afterDirectory : 0x100000},
      {277, 3, 1},           {278, 3, 4},
      {279, 4, stripBytes}};
  put(9, 2);
  for (const auto &[tag, type, value] : entries) {
    put(tag, 2);
    put(type, 2);
    put(1, 4);
    put(value, 4);  // a short value in the first two bytes of the field
  }
  put(0, 4);
  if (lzwGarbage) b.insert(b.end(), stripBytes, 0xFF);
  return b;
}

TEST(TifPageFailure, AStripThatCannotBeReadIsToldByThePage) {
  struct Case {
    const char *name;
    uint16_t bits, photometric;
    bool lzwGarbage;
  } cases[] = {{"bilevel past the end (scanline reader)", 1, 0, false},
               {"grey past the end (RGBA reader)", 8, 1, false},
               {"bilevel LZW garbage (scanline reader)", 1, 0, true},
               {"grey LZW garbage (RGBA reader)", 8, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    norvtest::TempFile path("strip");
    ASSERT_TRUE(
        norvtest::writeFile(path.name(), tiffWithBadStrip(c.bits, c.photometric, c.lzwGarbage)));
    TifFile file(path.path());
    ASSERT_EQ(file.GetPageCount(), 1);
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    DibImgBuf dib;
    RenderPollScope scope(nullptr);
    EXPECT_FALSE(page->Render(&dib, Rect{0, 0, 4, 4}, 1.0, 0));
    EXPECT_EQ(reasonOf(scope), (Reason{"tif_page_render", QTZ_ERR_PARAM}));
  }
}

// A grey or colour page past the pixel limit of such pages (a grey page of 10001 x 8000 in a few
// kilobytes of Deflate, an RGB page of 12000 x 12000 in ZSTD) is refused from the directory the
// open read, before anything of it is decoded: the render keeps (tif_page_render,
// OUT_OF_BOUNDS) and the channel is told once, naming the file, the page, its size and the
// limit, however often the page is drawn. A palette page of 1-bit indices, drawn in colour, is
// held to the limit as the 24-bit page it is drawn as. The limit lowered through the environment
// refuses a small grey or palette page the same way and leaves a bilevel page of that size to
// its own limits.
TEST(TifPageFailure, GreyAndColourPagesPastTheirPixelLimitAreToldOnce) {
  struct Case {
    uint16_t bits, samples, compression;
    uint32_t width, height;
    const char *environment;  // null: the default limit
    const char *words;        // "" for a page that is drawn
    bool palette = false;     // one sample of colour map indices
  } cases[] = {
      {8, 1, COMPRESSION_ADOBE_DEFLATE, 10001, 8000, nullptr,
       "page 1 is 10001 x 8000 pixels of 8 bits; a grey or colour page holds at most 80000000 "
       "pixels (NORVVIEW_COLOUR_PAGE_PIXELS raises the limit)"},
      {8, 3, COMPRESSION_ZSTD, 12000, 12000, nullptr, "page 1 is 12000 x 12000 pixels of 24 bits"},
      {8, 1, COMPRESSION_ADOBE_DEFLATE, 40, 26, "1000",
       "page 1 is 40 x 26 pixels of 8 bits; a grey or colour page holds at most 1000 pixels"},
      {1, 1, COMPRESSION_ADOBE_DEFLATE, 40, 26, "1000", ""},
      {1, 1, COMPRESSION_ADOBE_DEFLATE, 12000, 12000, nullptr,
       "page 1 is 12000 x 12000 pixels of 24 bits", true},
      {1, 1, COMPRESSION_ADOBE_DEFLATE, 40, 26, "1000", "page 1 is 40 x 26 pixels of 24 bits",
       true},
      {1, 1, COMPRESSION_ADOBE_DEFLATE, 40, 26, nullptr, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    norvtest::TempFile path("deep");
    norvtest::writeBlankTiff(path.name(), {{c.width, c.height}}, c.compression, c.bits, c.samples,
                             c.palette);
    ctl_test::MessageLines sink;
    MessageChannel channel;
    channel.setSink(&sink);
    TifFile file(path.path(), &channel);
    ASSERT_EQ(file.GetPageCount(), 1);
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    if (c.environment != nullptr) setenv(tcutil::kTcColourPagePixelsVariable, c.environment, 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
      DibImgBuf dib;
      RenderPollScope scope(nullptr);
      const bool drawn = page->Render(&dib, Rect{0, 0, 40, 26}, 1.0, 0);
      EXPECT_EQ(drawn, *c.words == 0);
      if (!drawn) {
        EXPECT_EQ(reasonOf(scope), (Reason{"tif_page_render", QTZ_ERR_OUT_OF_BOUNDS}));
      }
    }
    unsetenv(tcutil::kTcColourPagePixelsVariable);
    // Nothing of the page was read: the refusal needs no directory of its own.
    EXPECT_EQ(file.directoryReads(), *c.words == 0 ? 2 : 0);
    if (*c.words == 0) continue;
    EXPECT_EQ(sink.errorsStartingWith(std::string(path.path()) + ": " + c.words), 1)
        << (sink.lines.empty() ? "" : sink.lines.front().second);
    EXPECT_EQ(sink.lines.size(), 1u);
  }
}

}  // namespace
}  // namespace ctl
