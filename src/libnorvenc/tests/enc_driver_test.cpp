// The encoding driver: the section rule (flushes and section ends, counted through the pages the
// writer has written after each call), pages refused by the dictionary budget read again into
// the next section and never lost, documents of no pages, the resolution defaults, the
// background reduction of colour pages, grey pages of 2 and 4 bits, pages of two levels (text
// kept pixel for pixel, dithered pictures kept as pictures), the error stream and log
// file, null arguments, the banded mode and the conversion entry. Raw JBIG2 output is decoded by
// jbig2dec and compared with the source pages (lossless settings: pixel for pixel).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver_support.h"
#include "enc_assembly.h"
#include "enc_convert.h"
#include "jbig2_decoder.h"
#include "jbig2_file_format.h"
#include "norv_enc.h"
#include "output_writer.h"
#include "page_source.h"
#include "pxl_image.h"
#include "pxl_tiffpage.h"
#include "qtz_internal.h"
#include "testkit_coded_tiff.h"
#include "testkit_files.h"
#include "testkit_halftones.h"
#include "testkit_marks.h"
#include "testkit_state.h"
#include "testkit_striped_tiff.h"
#include "testkit_tools.h"

using jbig2::QtzJbig2_decodePage;
using jbig2::QtzJbig2_freeDecoder;
using jbig2::QtzJbig2_newDecoder;

using norvenc::convertTiffFileToTfx;
using norvenc::describeConversionFailure;
using norvenc::encodeTiffFileToTfx;

namespace {

using enctest::SourcePage;
using norvtest::Pnm;

enum class Output { Tfx, RawJbig2, Pdf };

std::string dataFile(const std::string &name) {
  return std::string(NORV_TEST_DATA) + "/" + name;
}

// A packed bilevel caller image of a P4 raster (rows of whole words).
struct PackedImage {
  explicit PackedImage(const Pnm &p) : bitmap(norvtest::bitmapFromPnm(p)) {}
  // A library image over the words (unwrapped by the destructor).
  QtzImage *wrap(QtzState *state) {
    if (wrapped == nullptr)
      QtzImage_wrapAll(state, bitmap.words.data(), QTZ_IMAGE_PACKED, bitmap.width, bitmap.height,
                       bitmap.bytesPerRow(), &wrapped);
    return wrapped;
  }
  ~PackedImage() {
    void *pixels = nullptr;
    if (wrapped != nullptr) QtzImage_unwrapAll(wrapped, &pixels);
  }
  norvtest::Bitmap bitmap;
  QtzImage *wrapped = nullptr;
};

// Lossless settings: every component a token of the lossless classifier.
void lossless(NorvEncState *enc) {
  const uint8_t on = 1;
  ASSERT_EQ(norv_setGeneralEncOptions(enc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &on,
                                      nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
}

class DriverTest : public norvtest::TrackedStateTest {
 protected:
  DriverTest() { wantContexts_ = true; }

  void TearDown() override {
    if (enc_ != nullptr) {
      EXPECT_EQ(norv_cleanEncState(state_, &enc_), 0) << errors_.text();
    }
    norvtest::TrackedStateTest::TearDown();
  }

  // A record with the given output kind (and options set by configure), started over a new
  // output file.
  template <typename Configure = void (*)(NorvEncState *)>
  void start(
      Output kind, Configure configure = [](NorvEncState *) {}) {
    ASSERT_EQ(norv_initEncState(state_, &enc_), 0);
    enc_->writeRawJbig2 = kind != Output::Tfx;
    enc_->writePdf = kind == Output::Pdf;
    configure(enc_);
    FILE *file = std::fopen(output_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(norv_encStart(state_, enc_, file, nullptr), 0) << errors_.text();
  }
  int32_t finish() { return norv_cleanEncState(state_, &enc_); }
  int32_t written() const { return enc_->writer->pagesWritten; }

  std::string tiff(const std::string &name, const std::vector<SourcePage> &pages) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(enctest::writeTiff(path, pages));
    return path;
  }

  norvtest::TempDir dir_{"encdrv"};
  std::string output_ = dir_.file("out.bin");
  NorvEncState *enc_ = nullptr;
};

// Pages of glyphs small enough to be symbols (below a tenth of the page on both sides).
std::vector<SourcePage> glyphPages(int count, int width = 200, int height = 130) {
  std::vector<SourcePage> pages;
  for (int k = 0; k < count; ++k) pages.push_back({enctest::glyphPage(width, height, k)});
  return pages;
}

void expectPages(const std::vector<Pnm> &decoded, const std::vector<Pnm> &expected) {
  ASSERT_EQ(decoded.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(norvtest::differingPixels(decoded[k], expected[k]), 0) << "page " << k + 1;
}

std::vector<Pnm> rastersOf(const std::vector<SourcePage> &pages) {
  std::vector<Pnm> out;
  for (const SourcePage &p : pages) out.push_back(p.raster);
  return out;
}

// Flush after 50 pages, section end after 100, and a one-page final section for page 101,
// page by page through norv_encPage.
TEST_F(DriverTest, PagesFlushAtFiftyEndAtHundredAndLastEndsTheRest) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec missing";
  start(Output::RawJbig2, lossless);
  const std::vector<SourcePage> pages = glyphPages(101);
  for (int k = 1; k <= 101; ++k) {
    PackedImage image(pages[k - 1].raster);
    ASSERT_EQ(norv_encPage(state_, enc_, image.wrap(state_), k == 101 ? 1 : 0), 0)
        << "page " << k << errors_.text();
    const int expected = k < 50 ? 0 : k < 100 ? 50 : k;
    ASSERT_EQ(written(), expected) << "after page " << k;
    ASSERT_EQ(enc_->pendingPages->count, k - expected);
  }
  EXPECT_EQ(enc_->pageCount, 101);
  ASSERT_EQ(finish(), 0);
  expectPages(enctest::jbig2decPages(output_), rastersOf(pages));
}

// The same rule through norv_encDocument: a document of 101 pages with last = 0 writes the
// first hundred and keeps page 101 open; the next document's call with last = 1 ends it.
TEST_F(DriverTest, DocumentKeepsItsOpenSectionForTheNextCall) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec missing";
  std::vector<SourcePage> pages = glyphPages(102);
  const std::string many = tiff("many.tif", {pages.begin(), pages.end() - 1});
  const std::string one = tiff("one.tif", {pages.back()});
  start(Output::RawJbig2, lossless);
  ASSERT_EQ(norv_encDocument(state_, enc_, many.c_str(), 0), 0) << errors_.text();
  EXPECT_EQ(written(), 100);
  EXPECT_EQ(enc_->pendingPages->count, 1);
  ASSERT_EQ(norv_encDocument(state_, enc_, one.c_str(), 1), 0) << errors_.text();
  EXPECT_EQ(written(), 102);
  EXPECT_EQ(enc_->pendingPages->count, 0);
  ASSERT_EQ(finish(), 0);
  expectPages(enctest::jbig2decPages(output_), rastersOf(pages));
}

// Real scan cuts: last = 0 writes nothing, the next call with last = 1 writes both documents'
// pages as one section; pages decode to the input exactly.
TEST_F(DriverTest, OpenSectionWaitsForLastAndDecodesToTheScans) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec missing";
  const std::string scans = dataFile("scans3.tif");
  std::vector<Pnm> expected = enctest::readTiffPages(scans);
  ASSERT_EQ(expected.size(), 3u);
  start(Output::RawJbig2, lossless);
  ASSERT_EQ(norv_encDocument(state_, enc_, scans.c_str(), 0), 0) << errors_.text();
  EXPECT_EQ(written(), 0);
  EXPECT_EQ(enc_->pendingPages->count, 3);
  ASSERT_EQ(norv_encDocument(state_, enc_, scans.c_str(), 1), 0) << errors_.text();
  EXPECT_EQ(written(), 6);
  ASSERT_EQ(finish(), 0);
  const std::vector<Pnm> once = expected;
  expected.insert(expected.end(), once.begin(), once.end());
  expectPages(enctest::jbig2decPages(output_), expected);
}

// Thumbnails (NewSubfileType bit 0) written before or after a page and transparency masks (bit
// 2) are no pages: only the pages are encoded, each decoding to its scan. A file that holds
// nothing but such images has them read as its pages.
TEST_F(DriverTest, ThumbnailsAndMasksBesideThePagesAreNoPages) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec missing";
  const std::vector<SourcePage> pages = glyphPages(3);
  auto beside = [](uint32_t kind, uint32_t seed) {
    return SourcePage{enctest::glyphPage(50, 33, seed), 75, 75, kind};
  };
  struct Case {
    const char *name;
    std::vector<SourcePage> file;
    std::vector<SourcePage> shown;
  };
  const Case cases[] = {
      {"thumbnails before, after and between pages, and a mask",
       {beside(1, 7), pages[0], beside(3, 8), pages[1], beside(4, 9), pages[2], beside(1, 10)},
       pages},
      {"only thumbnails", {beside(1, 11), beside(1, 12)}, {beside(1, 11), beside(1, 12)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tiff("beside.tif", c.file);
    start(Output::RawJbig2, lossless);
    ASSERT_EQ(norv_encDocument(state_, enc_, path.c_str(), 1), 0) << errors_.text();
    EXPECT_EQ(enc_->pageCount, static_cast<int32_t>(c.shown.size()));
    ASSERT_EQ(finish(), 0);
    expectPages(enctest::jbig2decPages(output_), rastersOf(c.shown));
  }
}

// Options written straight into the record are checked as the setters check them: neither an
// encoding into a file nor banded mode starts over a value that cannot work, and the start says
// which option it is.
TEST_F(DriverTest, RecordWithAnOptionThatCannotWorkDoesNotStart) {
  struct Case {
    const char *option;
    void (*spoil)(NorvEncState *);
  };
  const Case cases[] = {
      {"outputMode", [](NorvEncState *e) { e->outputMode = 7; }},
      {"quarterTurns", [](NorvEncState *e) { e->quarterTurns = 5; }},
      {"deskewPrecision", [](NorvEncState *e) { e->deskewPrecision = -1; }},
      {"matchFraction", [](NorvEncState *e) { e->matchFraction = std::nanf(""); }},
      {"flushPages", [](NorvEncState *e) { e->flushPages = 0; }},
      {"jpegQuality", [](NorvEncState *e) { e->jpegQuality = 250; }},
  };
  const uint8_t rows[8] = {};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(norv_initEncState(state_, &enc_), 0);
    c.spoil(enc_);
    const size_t before = errors_.text().size();
    FILE *file = std::fopen(output_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(norv_encStart(state_, enc_, file, nullptr), 2);
    EXPECT_EQ(enc_->writer, nullptr);
    std::fclose(file);
    EXPECT_NE(errors_.text().find(std::string(c.option) + " = ", before), std::string::npos)
        << errors_.text().substr(before);
    EXPECT_EQ(norv_cleanEncState(state_, &enc_), 0);

    ASSERT_EQ(norv_initEncState(state_, &enc_), 0);
    c.spoil(enc_);
    EXPECT_EQ(norv_encMonoBufInPage(state_, enc_, rows, 8, 2, 4, 2, 0, 1), 2);
    EXPECT_EQ(enc_->encoder, nullptr);
    EXPECT_EQ(norv_cleanEncState(state_, &enc_), 0);
  }
}

// A TIFF file without a page cannot be opened: its status, nothing more written, and the
// output abandoned: the clean-up gives the status and leaves an empty file, not a document
// that passes for whole.
TEST_F(DriverTest, DocumentWithoutPagesFailsAndLeavesNoDocument) {
  const std::string none = dir_.file("none.tif");
  ASSERT_TRUE(enctest::writeEmptyTiff(none));
  const std::string one = tiff("one.tif", glyphPages(1));
  start(Output::RawJbig2, lossless);
  ASSERT_EQ(norv_encDocument(state_, enc_, one.c_str(), 0), 0) << errors_.text();
  EXPECT_EQ(norv_encDocument(state_, enc_, none.c_str(), 1), 2000);
  EXPECT_EQ(written(), 0);
  EXPECT_EQ(enc_->pageCount, 1);
  EXPECT_EQ(enc_->pendingPages->count, 1);
  EXPECT_EQ(finish(), 2000);
  EXPECT_EQ(norvtest::readFile(output_).size(), 0u);
}

// The dictionary budget refuses page 2 of a section in each of its three ways (E1 is page 1's
// estimate, E2 what page 2 adds to it); page 1 stays in the section, which is written alone,
// and page 2 starts the next section. Every page decodes.
struct BudgetCase {
  const char *name;
  int64_t (*limit)(int64_t e1, int64_t e2);
  int64_t (*running)(int64_t e1, int64_t e2);  // the estimate before page 2
};

TEST_F(DriverTest, RefusedPageStartsTheNextSectionAndNothingIsLost) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec missing";
  const BudgetCase cases[] = {
      {"within a tenth of the limit: refused before it is added",
       [](int64_t e1, int64_t) { return e1 * 20 / 19; }, [](int64_t e1, int64_t) { return e1; }},
      {"the limit already reached: refused before it is added",
       [](int64_t e1, int64_t) { return e1 * 6 / 5; },
       [](int64_t e1, int64_t) { return e1 * 6 / 5; }},
      {"added and reaching the limit: rolled back", [](int64_t e1, int64_t e2) { return e1 + e2; },
       [](int64_t e1, int64_t) { return e1; }},
  };
  const std::vector<SourcePage> pages = {{enctest::glyphPage(200, 130, 1, 12, 0)},
                                         {enctest::glyphPage(200, 130, 2, 12, 12)}};
  PackedImage first(pages[0].raster), second(pages[1].raster);
  auto estimate = [this] {
    const TclySection *section = enc_->encoder->doc->section;
    return int64_t{section->runningEstimate} + section->compressedEstimate;
  };
  // The estimates, counted under a limit never reached.
  start(Output::RawJbig2, lossless);
  enc_->encoder->doc->memoryLimit = 1 << 30;
  ASSERT_EQ(norv_encPage(state_, enc_, first.wrap(state_), 0), 0);
  const int64_t e1 = estimate();
  ASSERT_EQ(norv_encPage(state_, enc_, second.wrap(state_), 0), 0);
  const int64_t e2 = estimate() - e1;
  ASSERT_EQ(finish(), 0);
  // Page 2 brings shapes of its own, enough to pass a limit from below its tenth.
  ASSERT_GT(e2 * 9, e1);

  for (const BudgetCase &c : cases) {
    SCOPED_TRACE(c.name);
    start(Output::RawJbig2, lossless);
    TclyDoc *doc = enc_->encoder->doc;
    doc->memoryLimit = 1 << 30;
    ASSERT_EQ(norv_encPage(state_, enc_, first.wrap(state_), 0), 0) << errors_.text();
    doc->memoryLimit = int32_t(c.limit(e1, e2));
    doc->section->runningEstimate = int32_t(c.running(e1, e2) - doc->section->compressedEstimate);
    ASSERT_EQ(norv_encPage(state_, enc_, second.wrap(state_), 0), 0) << errors_.text();
    // Page 1 went out in a section of its own; page 2 waits in the next one.
    EXPECT_EQ(written(), 1);
    EXPECT_EQ(enc_->pageCount, 2);
    EXPECT_EQ(enc_->pendingPages->count, 1);
    doc->memoryLimit = 0;
    ASSERT_EQ(norv_encPage(state_, enc_, first.wrap(state_), 1), 0) << errors_.text();
    EXPECT_EQ(written(), 3);
    ASSERT_EQ(finish(), 0);
    expectPages(enctest::jbig2decPages(output_),
                {pages[0].raster, pages[1].raster, pages[0].raster});
  }
}

// The same through the page loop, over a range of limits: whichever way pages are refused,
// every page arrives once and in order, or a page alone beyond the limit gives -1 ("Dicionary
// Memory limit is too small", reported by the encoder's own state).
TEST_F(DriverTest, BudgetLimitsNeverLoseAPage) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec missing";
  // Each page brings shapes of its own besides some of the page before.
  std::vector<SourcePage> pages;
  for (int k = 0; k < 8; ++k) pages.push_back({enctest::glyphPage(200, 130, k, 16, 12 * k)});
  const std::string path = tiff("budget.tif", pages);
  int ended = 0;
  for (int32_t limit = 600; limit <= 12000; limit = limit * 3 / 2) {
    SCOPED_TRACE(limit);
    start(Output::RawJbig2, [limit](NorvEncState *enc) {
      lossless(enc);
      enc->dictionaryMemoryLimit = limit;
    });
    const int32_t status = norv_encDocument(state_, enc_, path.c_str(), 0);
    if (status == -1) {
      ASSERT_EQ(finish(), -1);
      EXPECT_EQ(norvtest::readFile(output_).size(), 0u);
      continue;
    }
    ASSERT_EQ(status, 0) << errors_.text();
    // Without the budget no section would have ended yet.
    ended += written() > 0;
    EXPECT_EQ(written() + enc_->pendingPages->count, 8);
    PackedImage last(pages.back().raster);
    ASSERT_EQ(norv_encPage(state_, enc_, last.wrap(state_), 1), 0) << errors_.text();
    EXPECT_EQ(enc_->pageCount, 9);
    ASSERT_EQ(finish(), 0);
    std::vector<Pnm> expected = rastersOf(pages);
    expected.push_back(pages.back().raster);
    expectPages(enctest::jbig2decPages(output_), expected);
  }
  EXPECT_GT(ended, 0);
}

struct ResolutionCase {
  int32_t x, y;  // of the core image, whole dpi (0: none)
  int32_t defaultDpi;
  int32_t xdpi, ydpi;
  bool warned;
};

// A missing axis takes the other's; neither gives the default on both, with the warning; a
// colour page's core image gets what was filled in (its split reads it there).
TEST_F(DriverTest, ResolutionsDefaultSymmetrically) {
  const ResolutionCase cases[] = {
      {200, 100, 300, 200, 100, false}, {0, 0, 300, 300, 300, true},    {0, 0, 200, 200, 200, true},
      {0, 150, 300, 150, 150, false},   {240, 0, 300, 240, 240, false},
  };
  const Pnm rgb = enctest::colourPage(40, 30);
  PackedImage packed(enctest::glyphPage(40, 30, 1));
  QtzImage *colour = nullptr;
  ASSERT_EQ(QtzImage_wrapAll(state_, const_cast<uint8_t *>(rgb.raster.data()), QTZ_IMAGE_RGB, 40,
                             30, 120, &colour),
            0);
  for (const ResolutionCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " x " << c.y);
    for (QtzImage *image : {packed.wrap(state_), colour}) {
      Pixr *core = nullptr;
      ASSERT_EQ(tc_convertToPixr(state_, image, &core), 0);
      ASSERT_EQ(pxlSetImageResolution(state_->ipwContext, core, c.x << 16, c.y << 16), 0);
      const size_t before = errors_.text().size();
      NorvPageSource source{};
      norvenc::describeSource(state_, core, c.defaultDpi, &source);
      EXPECT_EQ(source.xdpi, c.xdpi);
      EXPECT_EQ(source.ydpi, c.ydpi);
      EXPECT_EQ(source.width, 40);
      EXPECT_EQ(source.height, 30);
      const bool bilevel = image != colour;
      EXPECT_EQ(source.bytesPerRow != 0, bilevel);
      EXPECT_EQ(source.pixels != nullptr, bilevel);
      const std::string text = "Warning -- No resolution given in input file, assuming " +
                               std::to_string(c.defaultDpi) + " dpi.\n";
      EXPECT_EQ(errors_.text().substr(before), c.warned ? text : "");
      if (!bilevel) {
        int32_t x = 0, y = 0;
        pxlGetImageResolution(state_->ipwContext, core, &x, &y);
        EXPECT_EQ(norvenc::wholeDpi(x), c.xdpi);
        EXPECT_EQ(norvenc::wholeDpi(y), c.ydpi);
      }
      pxlDestroyImage(state_->ipwContext, &core);
    }
  }
  void *pixels = nullptr;
  QtzImage_unwrapAll(colour, &pixels);
  // Through the TIFF reader: tags on both axes, or none (the reader takes a file with one axis
  // for one with none).
  for (const ResolutionCase &c : {cases[0], cases[2]}) {
    const std::string path =
        tiff("res.tif", {SourcePage{enctest::glyphPage(40, 30, 1), float(c.x), float(c.y)}});
    pxl::OwnedTiff file(state_->ipwContext);
    ASSERT_EQ(pxlOpenTiffForRead(state_->ipwContext, path.c_str(), file.put()), 0);
    NorvPageSource source{};
    int32_t first = 0, second = 1;  // directories, from 0
    TcImage *image = nullptr;
    ASSERT_EQ(norvenc::readSourcePage(state_, file.get(), &source, &first, nullptr, &image, 0,
                                      c.defaultDpi),
              0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(source.xdpi, c.xdpi);
    EXPECT_EQ(source.ydpi, c.ydpi);
    EXPECT_EQ(tc_freeImage(state_, image), 0);
    // Past the last page: no image, status 0.
    ASSERT_EQ(
        norvenc::readSourcePage(state_, file.get(), &source, &second, nullptr, &image, 0, 300), 0);
    EXPECT_EQ(image, nullptr);
  }
  // Quarter turns outside 0 to 3.
  NorvPageSource source{};
  int32_t first = 0;  // a directory, from 0
  TcImage *image = nullptr;
  EXPECT_EQ(norvenc::readSourcePage(state_, nullptr, &source, &first, nullptr, &image, 4, 300),
            10003);
  EXPECT_EQ(image, nullptr);
}

// A resolution that is not whole (118.11 pixels per centimetre is 299.9994 dpi) converts as the
// nearest whole one: a colour page and a bilevel page give the same bytes as at 300 dpi in every
// output. (The mask once took 299 dpi while the colour page's background took 300 / 3: a
// TIFF-FX page whose background was not a whole part of it.)
TEST_F(DriverTest, ResolutionsNotWholeConvertAsTheNearestWholeOne) {
  const Pnm colour = enctest::colourPage(120, 90), glyphs = enctest::glyphPage(120, 90, 2);
  for (Output output : {Output::Tfx, Output::RawJbig2, Output::Pdf}) {
    SCOPED_TRACE(int(output));
    std::vector<uint8_t> bytes[2];
    for (int k = 0; k < 2; ++k) {
      const float dpi = k == 0 ? 300.0f : 118.11f * 2.54f;
      const std::string path =
          tiff("res.tif", {SourcePage{colour, dpi, dpi}, SourcePage{glyphs, dpi, dpi}});
      start(output);
      const int32_t status = norv_encDocument(state_, enc_, path.c_str(), 1);
      EXPECT_TRUE(status == 0 || status == NORV_ENC_PICTURE_DROPPED) << errors_.text();
      ASSERT_EQ(finish(), 0) << errors_.text();
      bytes[k] = norvtest::readFile(output_);
      ASSERT_FALSE(bytes[k].empty());
    }
    EXPECT_EQ(bytes[1], bytes[0]);
  }
}

// Caller images have no resolution: RGB pages take the default on both axes.
TEST_F(DriverTest, CallerColourImageTakesTheDefaultResolution) {
  start(Output::Pdf, [](NorvEncState *enc) { enc->defaultDpi = 150; });
  const Pnm rgb = enctest::colourPage(60, 40);
  QtzImage *image = nullptr;
  ASSERT_EQ(QtzImage_wrapAll(state_, const_cast<uint8_t *>(rgb.raster.data()), QTZ_IMAGE_RGB, 60,
                             40, 180, &image),
            0);
  ASSERT_EQ(norv_encPage(state_, enc_, image, 0), 0) << errors_.text();
  NorvWriterPage *page = nullptr;
  ASSERT_EQ(norvenc::getWriterPage(enc_->writer, 1, &page), 0);
  const auto *source = static_cast<NorvPageSource *>(enc_->pendingPages->head->data);
  EXPECT_EQ(source->xdpi, 150);
  EXPECT_EQ(source->ydpi, 150);
  EXPECT_EQ(source->bytesPerRow, 0);
  ASSERT_EQ(page->colourLayers->count, 1);
  const auto *layer = static_cast<NorvLayerRecord *>(page->colourLayers->head->data);
  EXPECT_EQ(layer->xdpi, 150);  // 150 / 100 = 1: no reduction
  EXPECT_EQ(layer->width, 60);
  void *pixels = nullptr;
  QtzImage_unwrapAll(image, &pixels);
  ASSERT_EQ(norv_encPage(state_, enc_, nullptr, 1), QTZ_ERR_NULL);
}

struct ReductionCase {
  int32_t dpi, backgroundDpi, factor;
};

TEST_F(DriverTest, BackgroundIsReducedByAWholeFactorOfItsResolution) {
  const ReductionCase cases[] = {{300, 100, 3}, {250, 100, 2}, {301, 100, 1}, {600, 100, 6},
                                 {100, 300, 1}, {200, 200, 1}, {400, 100, 4}};
  for (const ReductionCase &c : cases)
    EXPECT_EQ(norvenc::backgroundReduction(c.dpi, c.dpi, c.backgroundDpi), c.factor) << c.dpi;
  // Unequal axes: the factor divides both (x, y, background, factor).
  const int32_t unequal[][4] = {{300, 200, 100, 2},
                                {204, 196, 100, 2},
                                {300, 301, 100, 1},
                                {200, 100, 100, 2},
                                {400, 300, 100, 4}};
  for (const auto &u : unequal)
    EXPECT_EQ(norvenc::backgroundReduction(u[0], u[1], u[2]), u[3]) << u[0] << " x " << u[1];
  // A colour page of 300 x 200 dpi converts into TIFF-FX (its background once came out at 100 x
  // 66 dpi, which the container refused).
  {
    const std::string path =
        tiff("unequal.tif", {SourcePage{enctest::colourPage(120, 90), 300.0f, 200.0f}});
    start(Output::Tfx);
    EXPECT_EQ(norv_encDocument(state_, enc_, path.c_str(), 1), 0) << errors_.text();
    EXPECT_EQ(finish(), 0) << errors_.text();
  }

  start(Output::Tfx);
  for (const ReductionCase &c : {cases[0], cases[1], cases[2]}) {
    SCOPED_TRACE(c.dpi);
    const std::string path =
        tiff("colour.tif", {SourcePage{enctest::colourPage(120, 90), float(c.dpi), float(c.dpi)}});
    pxl::OwnedTiff file(state_->ipwContext);
    ASSERT_EQ(pxlOpenTiffForRead(state_->ipwContext, path.c_str(), file.put()), 0);
    NorvPageSource source{};
    int32_t first = 0;  // a directory, from 0
    TcImage *image = nullptr;
    ASSERT_EQ(norvenc::readSourcePage(state_, file.get(), &source, &first, nullptr, &image, 0, 300),
              0);
    NorvWriterPage *page = nullptr;
    ASSERT_EQ(norvenc::newWriterPage(enc_->writer, 120, 90, &page), 0);
    QtzSCTextComponent *components = nullptr;
    int32_t count = 0;
    QtzImage *grey = nullptr;
    Pixr *core = image->image;
    image->image = nullptr;
    ASSERT_EQ(norvenc::splitColorPage(state_, core, page, 100, 80, 1, &components, &count, &grey,
                                      nullptr),
              0)
        << errors_.text();
    ASSERT_NE(grey, nullptr);
    ASSERT_EQ(page->colourLayers->count, 1);
    const auto *layer = static_cast<NorvLayerRecord *>(page->colourLayers->head->data);
    EXPECT_EQ(layer->width, 120 / c.factor);
    EXPECT_EQ(layer->height, 90 / c.factor);
    EXPECT_EQ(layer->xdpi, c.dpi / c.factor);
    EXPECT_EQ(layer->ydpi, c.dpi / c.factor);
    EXPECT_EQ(layer->layer, 1);
    EXPECT_EQ(layer->quality, 80);
    ASSERT_GT(layer->length, 4u);
    EXPECT_EQ(layer->data[0], 0xFF);
    EXPECT_EQ(layer->data[1], 0xD8);
    EXPECT_EQ(layer->data[layer->length - 2], 0xFF);
    EXPECT_EQ(layer->data[layer->length - 1], 0xD9);
    norvenc::freeTextComponents(state_, &components, count);
    QtzImage_free(grey);
    norvenc::dropWriterPage(enc_->writer, &page);
    EXPECT_EQ(tc_freeImage(state_, image), 0);
  }
}

// A one-page grey TIFF of `bits` bits per pixel, in strips of 16 rows, whose pixel (x, y) is level
// level(x, y) of `levels` from black (0) to white (levels - 1), stored in the photometric's sense.
template <typename Level>
void writeGreyTiff(const std::string &path, uint32_t width, uint32_t height, uint16_t bits,
                   uint16_t photometric, uint32_t levels, Level level) {
  const uint32_t top = (1u << bits) - 1, perByte = 8 / bits;
  // Byte i of row y: pixels i * perByte on, the first in the most significant bits.
  auto sample = [&](size_t i, uint32_t y, uint32_t) {
    uint32_t byte = 0;
    for (uint32_t k = 0; k < perByte; ++k) {
      const uint32_t x = uint32_t(i) * perByte + k;
      uint32_t v = x < width ? level(x, y) * top / (levels - 1) : 0;
      if (photometric == PHOTOMETRIC_MINISWHITE && x < width) v = top - v;
      byte |= v << (8 - bits * (k + 1));
    }
    return byte;
  };
  norvtest::writeStripedTiff(path, {{width, height, bits, 1, photometric, COMPRESSION_NONE, 16}},
                             sample);
}

// Grey pages of 2 and 4 bits (TIFF 6.0 grey scale, either photometric sense) convert exactly as
// the same picture stored in 8 bits does: the same status and the same bytes in every output
// (the small glyphs pass for picture at the assumed 300 dpi, so a bilevel output answers
// NORV_ENC_PICTURE_DROPPED). The picture has four grey levels: glyphs in black and in dark grey,
// on white with a light grey band.
TEST_F(DriverTest, GreyPagesOfTwoAndFourBitsConvertAsTheirEightBitPicture) {
  constexpr uint32_t kWidth = 203, kHeight = 150;
  const Pnm glyphs = enctest::glyphPage(kWidth, kHeight, 5);
  auto level = [&](uint32_t x, uint32_t y) -> uint32_t {  // 0 black .. 3 white
    if (glyphs.sample(int(x), int(y)) != 0) return x < 100 ? 0 : 1;
    return y >= 100 && y < 130 ? 2 : 3;
  };
  struct Case {
    const char *name;
    uint16_t bits, photometric;
  };
  const Case cases[] = {{"8 bits", 8, PHOTOMETRIC_MINISBLACK},
                        {"4 bits", 4, PHOTOMETRIC_MINISBLACK},
                        {"2 bits", 2, PHOTOMETRIC_MINISBLACK},
                        {"4 bits, min-is-white", 4, PHOTOMETRIC_MINISWHITE},
                        {"2 bits, min-is-white", 2, PHOTOMETRIC_MINISWHITE}};
  for (Output output : {Output::Tfx, Output::RawJbig2, Output::Pdf}) {
    std::vector<uint8_t> reference;
    int32_t referenceStatus = -1;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", output " << int(output));
      const std::string path = dir_.file("grey.tif");
      writeGreyTiff(path, kWidth, kHeight, c.bits, c.photometric, 4, level);
      start(output);
      const int32_t status = norv_encDocument(state_, enc_, path.c_str(), 1);
      ASSERT_EQ(finish(), 0) << errors_.text();
      const std::vector<uint8_t> bytes = norvtest::readFile(output_);
      if (reference.empty()) {
        ASSERT_TRUE(status == 0 || status == NORV_ENC_PICTURE_DROPPED) << errors_.text();
        ASSERT_FALSE(bytes.empty());
        reference = bytes;
        referenceStatus = status;
      }
      EXPECT_EQ(status, referenceStatus) << errors_.text();
      EXPECT_EQ(bytes, reference);
    }
  }
}

// A colour of a palette: 16-bit red, green and blue.
struct PaletteColour {
  uint16_t r, g, b;
};
// An 8-bit palette page of width x height whose pixel (x, y) is of the ink's colour where
// ink(x, y), else of the paper's; the map also holds colours no pixel uses, and the ink is not its
// first entry.
void writeTwoColourPaletteTiff(const std::string &path, uint32_t width, uint32_t height,
                               const std::function<bool(uint32_t, uint32_t)> &ink,
                               PaletteColour inkColour, PaletteColour paperColour) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<uint16_t> red(256, 0x8000), green(256, 0x2000), blue(256, 0xC000);
  red[5] = paperColour.r, green[5] = paperColour.g, blue[5] = paperColour.b;
  red[9] = inkColour.r, green[9] = inkColour.g, blue[9] = inkColour.b;
  TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  std::vector<uint8_t> row(width);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) row[x] = ink(x, y) ? 9 : 5;
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

// A page of black and white pixels only stored in grey samples (2, 4 or 8 bits, either
// photometric sense, as some tools write a bilevel page), in RGB samples or in a palette converts
// as the bilevel page it is: the same status and bytes as the 1-bit page in every output, and a
// lossless raw JBIG2 page decodes to it exactly. (It went through the colour-scan segmentation:
// pixels changed even in a lossless output, and a TIFF-FX page three to four times the size with
// a JPEG background.)
TEST_F(DriverTest, PagesOfBlackAndWhiteInGreyOrColourConvertAsBilevelPages) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec missing";
  constexpr uint32_t kWidth = 203, kHeight = 150;
  const Pnm glyphs = enctest::glyphPage(kWidth, kHeight, 7);
  auto ink = [&](uint32_t x, uint32_t y) { return glyphs.sample(int(x), int(y)) != 0; };
  auto grey = [&](uint16_t bits, uint16_t photometric) {
    return [&, bits, photometric](const std::string &path) {
      writeGreyTiff(path, kWidth, kHeight, bits, photometric, 2,
                    [&](uint32_t x, uint32_t y) -> uint32_t { return ink(x, y) ? 0 : 1; });
    };
  };
  struct Case {
    const char *name;
    std::function<void(const std::string &)> write;
  };
  const Case cases[] = {
      {"1 bit", grey(1, PHOTOMETRIC_MINISWHITE)},
      {"8 bits", grey(8, PHOTOMETRIC_MINISBLACK)},
      {"8 bits, min-is-white", grey(8, PHOTOMETRIC_MINISWHITE)},
      {"4 bits", grey(4, PHOTOMETRIC_MINISBLACK)},
      {"2 bits", grey(2, PHOTOMETRIC_MINISBLACK)},
      {"2 bits, min-is-white", grey(2, PHOTOMETRIC_MINISWHITE)},
      {"RGB",
       [&](const std::string &path) {
         norvtest::writeStripedTiff(
             path, {{kWidth, kHeight, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 16}},
             [&](size_t i, uint32_t y, uint32_t) { return ink(uint32_t(i / 3), y) ? 0 : 255; });
       }},
      {"8-bit palette",
       [&](const std::string &path) {
         writeTwoColourPaletteTiff(path, kWidth, kHeight, ink, {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF});
       }},
  };
  for (Output output : {Output::Tfx, Output::RawJbig2, Output::Pdf}) {
    std::vector<uint8_t> reference;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", output " << int(output));
      const std::string path = dir_.file("bilevel.tif");
      c.write(path);
      start(output, lossless);
      ASSERT_EQ(norv_encDocument(state_, enc_, path.c_str(), 1), 0) << errors_.text();
      ASSERT_EQ(finish(), 0) << errors_.text();
      const std::vector<uint8_t> bytes = norvtest::readFile(output_);
      if (reference.empty()) reference = bytes;
      EXPECT_EQ(bytes, reference);
      if (output == Output::RawJbig2) expectPages(enctest::jbig2decPages(output_), {glyphs});
    }
  }
}

// A bilevel book page made into two colours (dark blue ink on cream paper), as RGB samples or as
// a palette, keeps its ink pixel for pixel in a lossless raw JBIG2 output: a page of flat ink on
// flat paper is all text. (The segmentation kept what its text lines and joining found: i's dots
// and more of the cut went to the background, a third of the page's resolution.)
TEST_F(DriverTest, ATwoColourPageKeepsEveryInkPixelInALosslessOutput) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec missing";
  const std::vector<Pnm> cut = enctest::readTiffPages(dataFile("s01_cavalerie-29-cut.tif"));
  ASSERT_EQ(cut.size(), 1u);
  const Pnm &page = cut[0];
  const uint32_t width = uint32_t(page.width), height = uint32_t(page.height);
  auto ink = [&](uint32_t x, uint32_t y) { return page.sample(int(x), int(y)) != 0; };
  const uint8_t inkRgb[3] = {0x20, 0x20, 0x80}, paperRgb[3] = {0xFF, 0xF0, 0xD0};
  struct Case {
    const char *name;
    std::function<void(const std::string &)> write;
  };
  const Case cases[] = {
      {"RGB",
       [&](const std::string &path) {
         norvtest::writeStripedTiff(
             path, {{width, height, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 16}},
             [&](size_t i, uint32_t y, uint32_t) {
               return ink(uint32_t(i / 3), y) ? inkRgb[i % 3] : paperRgb[i % 3];
             });
       }},
      {"8-bit palette",
       [&](const std::string &path) {
         writeTwoColourPaletteTiff(path, width, height, ink, {0x2020, 0x2020, 0x8080},
                                   {0xFFFF, 0xF0F0, 0xD0D0});
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("two-colour.tif");
    c.write(path);
    start(Output::RawJbig2, lossless);
    ASSERT_EQ(norv_encDocument(state_, enc_, path.c_str(), 1), 0) << errors_.text();
    ASSERT_EQ(finish(), 0) << errors_.text();
    expectPages(enctest::jbig2decPages(output_), {page});
  }
}

// A dithered scan in two grey levels or two colours, whose tens of thousands of dots may all be
// found as text (more symbols than one Huffman text region's symbol-ID code may list), converts
// alone and as page 2 of 3: every mode into TIFF-FX, every output kind in the Huffman modes (the
// arithmetic mode codes no symbol-ID table). jbig2dec reads every page of the raw JBIG2 file and
// mutool every page of the PDF (both with jbig2dec's symbol-ID decoding) without a complaint. A
// bilevel output may leave the dithered picture out (and say so); nothing fails.
TEST_F(DriverTest, DitheredTwoLevelPagesConvertInEveryModeAndOutput) {
  const SourcePage text{enctest::glyphPage(300, 200, 5), 300, 300};
  const SourcePage colour{enctest::colourPage(300, 200), 300, 300};
  const SourcePage grey{enctest::ditheredPage(700, 700, true, 3), 300, 300};
  const SourcePage twoColours{enctest::ditheredPage(700, 700, false, 3), 300, 300};
  const std::vector<SourcePage> greyAlone{grey}, greyInDocument{text, grey, colour};
  const std::vector<SourcePage> coloursAlone{twoColours},
      coloursInDocument{text, twoColours, colour};
  struct Case {
    const char *name;
    const std::vector<SourcePage> *pages;
    Output output;
    bool lossless;
    int32_t outputMode;
  };
  const Case cases[] = {
      {"grey alone, TIFF-FX", &greyAlone, Output::Tfx, false, 2},
      {"two colours alone, TIFF-FX", &coloursAlone, Output::Tfx, false, 2},
      {"grey in a document, TIFF-FX", &greyInDocument, Output::Tfx, false, 2},
      {"grey in a document, TIFF-FX, lossless", &greyInDocument, Output::Tfx, true, 2},
      {"grey in a document, TIFF-FX, mode 3", &greyInDocument, Output::Tfx, false, 3},
      {"grey in a document, TIFF-FX, lossless mode 3", &greyInDocument, Output::Tfx, true, 3},
      {"grey in a document, raw JBIG2", &greyInDocument, Output::RawJbig2, false, 2},
      {"grey in a document, PDF, lossless", &greyInDocument, Output::Pdf, true, 2},
      {"two colours in a document, TIFF-FX, lossless", &coloursInDocument, Output::Tfx, true, 2},
      {"two colours in a document, raw JBIG2, lossless", &coloursInDocument, Output::RawJbig2, true,
       2},
      {"two colours in a document, PDF", &coloursInDocument, Output::Pdf, false, 2}};
  const bool mutool = norvtest::toolAvailable("mutool");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SourcePage> &pages = *c.pages;
    const std::string path = tiff("dithered.tif", pages);
    const size_t before = errors_.text().size();
    start(c.output, [&](NorvEncState *enc) {
      if (c.lossless) lossless(enc);
      enc->outputMode = c.outputMode;
    });
    const int32_t status = norv_encDocument(state_, enc_, path.c_str(), 1);
    if (c.output == Output::Tfx)
      EXPECT_EQ(status, 0) << errors_.text().substr(before);
    else
      EXPECT_TRUE(status == 0 || status == NORV_ENC_PICTURE_DROPPED)
          << status << errors_.text().substr(before);
    EXPECT_EQ(written(), int32_t(pages.size()));
    ASSERT_EQ(finish(), 0) << errors_.text().substr(before);
    if (c.output == Output::RawJbig2) {
      const std::vector<Pnm> decoded = enctest::jbig2decPages(output_);
      ASSERT_EQ(decoded.size(), pages.size());
      for (size_t k = 0; k < pages.size(); ++k) {
        EXPECT_EQ(decoded[k].width, pages[k].raster.width);
        EXPECT_EQ(decoded[k].height, pages[k].raster.height);
      }
    }
    if (c.output == Output::Pdf && mutool) {
      norvtest::TempDir shown("mutool");
      const norvtest::ToolRun run = norvtest::runTool(
          "mutool draw -q -r 30 -o " + norvtest::shellQuote(shown.file("p%d.pgm")) + " " +
          norvtest::shellQuote(output_) + " 2>&1");
      EXPECT_EQ(run.status, 0) << run.text();
      EXPECT_EQ(run.text().find("jbig2"), std::string::npos) << run.text();
      EXPECT_EQ(norvtest::listDirectory(shown.path()).size(), pages.size());
    }
  }
}

// Two copies of a page of 66,000 different marks, coded losslessly into raw JBIG2: each mark is
// a symbol of the section (a mark used once would go into a generic region), more than one
// Huffman text region may list (65,535), so that each page's symbols go into several text
// regions, none listing more; jbig2dec gives the pages back exactly. (The dithered pages above
// now go the scan path and no longer reach the split.)
TEST_F(DriverTest, PagesOfMoreSymbolsThanOneRegionListsSplitTheirRegions) {
  if (!norvtest::toolAvailable("jbig2dec")) GTEST_SKIP() << "jbig2dec missing";
  const SourcePage page{norvtest::distinctMarksPage(66000, 264), 300, 300};
  const std::string path = tiff("marks.tif", {page, page});
  start(Output::RawJbig2, lossless);
  ASSERT_EQ(norv_encDocument(state_, enc_, path.c_str(), 1), 0) << errors_.text();
  ASSERT_EQ(finish(), 0) << errors_.text();
  const jbtest::ListedSymbols listed =
      jbtest::listedSymbols(jbtest::parseJbig2File(norvtest::readFile(output_)));
  EXPECT_GE(listed.fewest, 1);
  EXPECT_LE(listed.most, 65535);
  EXPECT_GT(listed.total, 2 * 65535) << listed.regions << " regions";
  expectPages(enctest::jbig2decPages(output_), {page.raster, page.raster});
}

// A photograph under an ordered dither, in two grey levels or two colours, converts as a
// picture, as a scan of it does: a bilevel output names it mostly picture and keeps none of its
// dots, and its TIFF-FX page is no larger than the one 9a870e8 wrote, before pages of two levels
// were taken for text (a tenth over it at most: 9a870e8 wrote 12,255 bytes for the grey page and
// 12,746 for the colour one). A text cut beside such a picture keeps its text in a raw JBIG2
// output and no more of the dots than the few its letters take (2.5 %), and its TIFF-FX page of
// that time (47,270 bytes). (Every dot became a symbol: the pictures' TIFF-FX pages grew four
// times, the bilevel outputs of the cut six.)
TEST_F(DriverTest, ADitheredPictureInTwoLevelsConvertsAsAPicture) {
  const std::vector<Pnm> cut = enctest::readTiffPages(dataFile("s01_cavalerie-29-cut.tif"));
  ASSERT_EQ(cut.size(), 1u);
  const Pnm &text = cut[0];
  const uint32_t textWidth = uint32_t(text.width);
  const uint8_t inkRgb[3] = {32, 48, 128}, paperRgb[3] = {255, 240, 208};
  struct Case {
    const char *name;
    uint16_t samples;
    uint32_t width, height, dpi;
    uint32_t pictureFrom;  // the picture's first column; text to its left
    size_t tfxBytes;       // what 9a870e8 wrote
  };
  const Case cases[] = {{"grey", 1, 400, 300, 300, 0, 12255},
                        {"two colours", 3, 400, 300, 300, 0, 12746},
                        {"text beside the picture", 3, textWidth + 320, uint32_t(text.height), 100,
                         textWidth, 47270}};
  for (const Case &c : cases) {
    auto ink = [&](uint32_t x, uint32_t y) {
      return x < c.pictureFrom ? text.sample(int(x), int(y)) != 0
                               : norvtest::ditheredPhotoInk(int32_t(x), int32_t(y));
    };
    const std::string path = dir_.file("dithered.tif");
    norvtest::writeStripedTiff(
        path,
        {{c.width, c.height, 8, c.samples,
          uint16_t(c.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB), COMPRESSION_NONE,
          16}},
        [&](size_t i, uint32_t y, uint32_t) {
          return (ink(uint32_t(i / c.samples), y) ? inkRgb : paperRgb)[i % c.samples];
        });
    for (const Output output : {Output::Tfx, Output::RawJbig2, Output::Pdf}) {
      SCOPED_TRACE(testing::Message() << c.name << ", output " << int(output));
      const size_t before = errors_.text().size();
      start(output, [&](NorvEncState *enc) { enc->defaultDpi = int32_t(c.dpi); });
      const bool dropped = c.pictureFrom == 0 && output != Output::Tfx;
      EXPECT_EQ(norv_encDocument(state_, enc_, path.c_str(), 1),
                dropped ? NORV_ENC_PICTURE_DROPPED : 0)
          << errors_.text();
      ASSERT_EQ(finish(), 0) << errors_.text();
      const std::string said = errors_.text().substr(before);
      EXPECT_EQ(said.find("Page 1 is mostly picture") != std::string::npos, dropped) << said;
      if (output == Output::Tfx) {
        EXPECT_LE(norvtest::readFile(output_).size(), c.tfxBytes * 11 / 10);
      }
      if (output != Output::RawJbig2 || !norvtest::toolAvailable("jbig2dec")) continue;
      const std::vector<Pnm> pages = enctest::jbig2decPages(output_);
      ASSERT_EQ(pages.size(), 1u);
      int64_t textInk = 0, textKept = 0, pictureInk = 0, dotsKept = 0;
      for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) {
          const bool isInk = ink(x, y), kept = pages[0].sample(int(x), int(y)) != 0;
          (x < c.pictureFrom ? textInk : pictureInk) += isInk;
          (x < c.pictureFrom ? textKept : dotsKept) += isInk && kept;
        }
      EXPECT_GE(textKept, textInk * 9 / 10) << textInk;
      EXPECT_LE(dotsKept, pictureInk / 20) << pictureInk;
    }
  }
}

// Colour pages go through the whole loop into a PDF that pdftoppm renders at the page's size.
TEST_F(DriverTest, ColourPagesBecomePdfPages) {
  if (!norvtest::toolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  const std::string path =
      tiff("colour.tif", {SourcePage{enctest::colourPage(150, 100), 150, 150},
                          SourcePage{enctest::glyphPage(150, 100, 3), 150, 150}});
  start(Output::Pdf);
  ASSERT_EQ(norv_encDocument(state_, enc_, path.c_str(), 1), 0) << errors_.text();
  EXPECT_EQ(written(), 2);
  ASSERT_EQ(finish(), 0);
  const norvtest::ToolRun run =
      norvtest::runTool("pdftoppm -r 150 -gray " + norvtest::shellQuote(output_) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.text();
  // Two pages of 150 x 100 pixels at 150 dpi.
  std::vector<uint8_t> bytes = run.output;
  int pagesSeen = 0;
  for (size_t at = 0; at + 12 < bytes.size(); ++at)
    if (std::memcmp(bytes.data() + at, "P5\n150 100\n", 11) == 0) ++pagesSeen;
  EXPECT_EQ(pagesSeen, 2);
}

// A colour page of one colour.
Pnm flatColourPage(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  Pnm p;
  p.kind = '6';
  p.width = width;
  p.height = height;
  p.raster.resize(static_cast<size_t>(p.rowBytes()) * height);
  for (size_t i = 0; i < p.raster.size(); i += 3) {
    p.raster[i] = red;
    p.raster[i + 1] = green;
    p.raster[i + 2] = blue;
  }
  return p;
}

// A bilevel output keeps of a colour page what was found as text: a page that is mostly picture
// (an engraving under two text lines; a solid black or dark page, whose segmentation takes the
// dark for paper) is named in a warning that says what the output keeps and that pictures and
// large dark shapes are left out, and the call answers NORV_ENC_PICTURE_DROPPED, the output whole
// all the same (every page written, nothing cut back); text pages, light flat pages, bilevel pages
// (a colour page of pure black is one, and loses nothing) and TIFF-FX output (which keeps the
// background) answer 0.
TEST_F(DriverTest, BilevelOutputsNameColourPagesThatAreMostlyPicture) {
  const std::vector<SourcePage> document = {{enctest::colourPage(300, 200), 150, 150},
                                            {enctest::engravedColourPage(300, 200, 40), 150, 150},
                                            {enctest::glyphPage(300, 200, 3), 150, 150}};
  const SourcePage black{flatColourPage(300, 200, 8, 8, 8), 150, 150};
  const SourcePage pureBlack{flatColourPage(300, 200, 0, 0, 0), 150, 150};
  const SourcePage darkBlue{flatColourPage(300, 200, 40, 40, 90), 150, 150};
  const SourcePage lightGrey{flatColourPage(300, 200, 200, 200, 200), 150, 150};
  // The text page on paper darkened below mid-grey: the text is what a bilevel output keeps.
  SourcePage darkened{enctest::colourPage(300, 200), 150, 150};
  for (uint8_t &sample : darkened.raster.raster)
    if (sample > 150) sample = static_cast<uint8_t>(sample * 2 / 5);
  struct Case {
    const char *name;
    Output output;
    std::vector<SourcePage> pages;
    int32_t status;
    const char *warning;  // null: none
  };
  const Case cases[] = {
      {"PDF", Output::Pdf, document, NORV_ENC_PICTURE_DROPPED, "Page 2 is mostly picture"},
      {"raw JBIG2", Output::RawJbig2, document, NORV_ENC_PICTURE_DROPPED,
       "Page 2 is mostly picture"},
      {"TIFF-FX", Output::Tfx, document, 0, nullptr},
      {"PDF of the text page", Output::Pdf, {document[0], document[2]}, 0, nullptr},
      {"PDF of a black page",
       Output::Pdf,
       {document[0], black},
       NORV_ENC_PICTURE_DROPPED,
       "Page 2 is mostly picture"},
      {"raw JBIG2 of a dark page",
       Output::RawJbig2,
       {document[0], darkBlue},
       NORV_ENC_PICTURE_DROPPED,
       "Page 2 is mostly picture"},
      {"TIFF-FX of a black page", Output::Tfx, {document[0], black}, 0, nullptr},
      {"PDF of a pure black page", Output::Pdf, {document[0], pureBlack}, 0, nullptr},
      {"PDF of a light grey page", Output::Pdf, {document[0], lightGrey}, 0, nullptr},
      {"PDF of text on darkened paper", Output::Pdf, {document[0], darkened}, 0, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tiff("colour.tif", c.pages);
    const size_t before = errors_.text().size();
    start(c.output);
    EXPECT_EQ(norv_encDocument(state_, enc_, path.c_str(), 1), c.status) << errors_.text();
    EXPECT_EQ(written(), int32_t(c.pages.size()));
    ASSERT_EQ(finish(), 0);
    const std::string said = errors_.text().substr(before);
    EXPECT_EQ(said.find("mostly picture") != std::string::npos, c.warning != nullptr) << said;
    if (c.warning != nullptr) {
      EXPECT_NE(said.find(c.warning), std::string::npos) << said;
      EXPECT_NE(said.find("keeps what was found as text"), std::string::npos) << said;
      EXPECT_NE(said.find("pictures and large dark shapes, large type among them, are left out."),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("Page 1 "), std::string::npos) << said;
    }
    if (c.output == Output::RawJbig2) {
      EXPECT_EQ(enctest::jbig2decPages(output_).size(), c.pages.size());
    }
  }
  // Caller images (150 dpi, as the file's pages): the call of the picture page answers the
  // status, the next call starts afresh.
  start(Output::Pdf, [](NorvEncState *enc) { enc->defaultDpi = 150; });
  for (const SourcePage &page : document) {
    if (page.raster.kind != '6') continue;
    QtzImage *image = nullptr;
    ASSERT_EQ(
        QtzImage_wrapAll(state_, const_cast<uint8_t *>(page.raster.raster.data()), QTZ_IMAGE_RGB,
                         page.raster.width, page.raster.height, page.raster.rowBytes(), &image),
        0);
    const bool picture = &page == &document[1];
    EXPECT_EQ(norv_encPage(state_, enc_, image, 0), picture ? NORV_ENC_PICTURE_DROPPED : 0);
    void *pixels = nullptr;
    QtzImage_unwrapAll(image, &pixels);
  }
  ASSERT_EQ(finish(), 0);
}

// Colour pages one pixel wide or high (strips cut from a scan) convert in every output, as
// bilevel pages of that size do: such a page is too small for the segmentation's contrast
// image and holds no text, so a raw JBIG2 page comes out white at the page's size.
TEST_F(DriverTest, ColourPagesOnePixelWideOrHighConvert) {
  for (const Output output : {Output::Tfx, Output::RawJbig2, Output::Pdf})
    for (const int dpi : {100, 300}) {
      SCOPED_TRACE(::testing::Message() << "output " << int(output) << ", " << dpi << " dpi");
      const std::vector<SourcePage> pages = {
          {flatColourPage(1, 120, 170, 160, 150), float(dpi), float(dpi)},
          {flatColourPage(120, 1, 170, 160, 150), float(dpi), float(dpi)},
          {flatColourPage(1, 1, 170, 160, 150), float(dpi), float(dpi)}};
      const std::string path = tiff("thin.tif", pages);
      start(output);
      EXPECT_EQ(norv_encDocument(state_, enc_, path.c_str(), 1), 0) << errors_.text();
      EXPECT_EQ(written(), 3);
      ASSERT_EQ(finish(), 0);
      if (output != Output::RawJbig2) continue;
      const std::vector<Pnm> decoded = enctest::jbig2decPages(output_);
      ASSERT_EQ(decoded.size(), pages.size());
      for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(decoded[i].width, pages[i].raster.width) << i;
        EXPECT_EQ(decoded[i].height, pages[i].raster.height) << i;
        for (int y = 0; y < decoded[i].height; ++y)
          for (int x = 0; x < decoded[i].width; ++x) EXPECT_EQ(decoded[i].sample(x, y), 0) << i;
      }
    }
}

struct LogCase {
  const char *name;
  bool quiet;
  const char *logPath;  // "<file>": a file in the test directory
  bool toCapture;       // messages reach the state's own stream
};

// Messages go to the chosen stream while the record lives; the state's stream comes back at
// clean-up and a log file is closed then.
TEST_F(DriverTest, ErrorStreamFollowsQuietAndLogPath) {
  const LogCase cases[] = {{"unchanged", false, nullptr, true},
                           {"quiet", true, nullptr, false},
                           {"stderr", false, "stderr", false},
                           {"file", false, "<file>", false}};
  const std::string logFile = dir_.file("log.txt");
  FILE *own = errors_.file();
  for (const LogCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(norv_initEncState(state_, &enc_), 0);
    enc_->quiet = c.quiet;
    FILE *file = std::fopen(output_.c_str(), "wb");
    const std::string path = c.logPath != nullptr && std::string(c.logPath) == "<file>" ? logFile
                             : c.logPath != nullptr                                     ? c.logPath
                                                                                        : "";
    ASSERT_EQ(norv_encStart(state_, enc_, file, c.logPath != nullptr ? path.c_str() : nullptr), 0);
    const size_t before = errors_.text().size();
    EXPECT_EQ(norv_encDocument(state_, enc_, dir_.file("missing.tif").c_str(), 1), 2000);
    EXPECT_EQ(errors_.text().size() > before, c.toCapture);
    if (std::string(c.name) == "stderr") {
      EXPECT_EQ(state_->errSink->stream, stderr);
    }
    ASSERT_EQ(finish(), 2000);
    EXPECT_EQ(state_->errSink->stream, own);
    if (std::string(c.name) == "file") {
      // Closed and complete: the failure's line is in it.
      EXPECT_NE(norvtest::readFile(logFile).size(), 0u);
    }
  }
  // A log file that cannot be made: 10000 with the path, on the state's own stream.
  ASSERT_EQ(norv_initEncState(state_, &enc_), 0);
  FILE *file = std::fopen(output_.c_str(), "wb");
  const std::string bad = dir_.file("no/such/dir/log.txt");
  EXPECT_EQ(norv_encStart(state_, enc_, file, bad.c_str()), 10000);
  EXPECT_NE(errors_.text().find("I can't open error log file \"" + bad + "\" for writing."),
            std::string::npos);
  EXPECT_EQ(enc_->writer, nullptr);
  std::fclose(file);
}

TEST_F(DriverTest, NullArgumentsAndRecordsNotStarted) {
  ASSERT_EQ(norv_initEncState(state_, &enc_), 0);
  FILE *file = std::fopen(output_.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const uint8_t rows[8] = {};
  const uint8_t *data = nullptr;
  size_t length = 0;
  struct Case {
    const char *what;
    int32_t status, expected;
  };
  const Case cases[] = {
      {"start without record", norv_encStart(state_, nullptr, file, nullptr), 2},
      {"start without file", norv_encStart(state_, enc_, nullptr, nullptr), 118},
      {"document without record", norv_encDocument(state_, nullptr, "a.tif", 1), 2},
      {"document not started", norv_encDocument(state_, enc_, "a.tif", 1), 2},
      {"page not started", norv_encPage(state_, enc_, nullptr, 1), 2},
      {"band without record", norv_encMonoBufInPage(state_, nullptr, rows, 8, 2, 4, 2, 0, 1), 2},
      {"band without rows", norv_encMonoBufInPage(state_, enc_, nullptr, 8, 2, 4, 2, 0, 1), 2},
      {"page data without out",
       norv_encMonoBufGetPGData(state_, enc_, nullptr, &length, &data, &length), 118},
      {"page data not started",
       norv_encMonoBufGetPGData(state_, enc_, &data, &length, &data, &length), 2},
      {"convert without input", encodeTiffFileToTfx(nullptr, output_.c_str(), state_), 118},
      {"convert without output", encodeTiffFileToTfx("a.tif", nullptr, state_), 118},
  };
  for (const Case &c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  ASSERT_EQ(norv_encStart(state_, enc_, file, nullptr), 0);
  EXPECT_EQ(norv_encDocument(state_, enc_, nullptr, 1), 118);
  EXPECT_EQ(norv_encPage(state_, enc_, nullptr, 1), 118);
}

// Banded mode: a page fed in three bands comes back as dictionary and page bytes that decode
// (our decoder and jbig2dec) to the page; the pages after it likewise. The third page is a patch
// of noise whose components cross its first rows (the pixel at the top left corner was lost
// while a component could join rows 0 and 1 across the split between the page's stripes).
TEST_F(DriverTest, BandedPagesComeBackAsTheirOwnSections) {
  ASSERT_EQ(norv_initEncState(state_, &enc_), 0);
  lossless(enc_);
  const Pnm noise = norvtest::pnmFromBitmap(norvtest::bitmapFromText(
      {"#..#.##.##", "#.#.##.##.", "..##..#.#.", "#...#.#.##", "###.#....#",
       ".##....#.#", "#.###.#..#", "###..####.", "......###.", "####.##.##",
       "..##.##.#.", "...##..##.", "#..###..#.", "#.#.##....", "..#...#.#.",
       "###..###.#", "..###.##..", "#..#.####.", "#.###..###", ".##..###.#"}));
  const Pnm pages[] = {enctest::glyphPage(200, 130, 4), enctest::glyphPage(200, 130, 9), noise};
  for (const Pnm &page : pages) {
    SCOPED_TRACE(testing::Message() << page.width << "x" << page.height);
    const norvtest::Bitmap words = norvtest::bitmapFromPnm(page);
    const int bands[] = {page.height / 3, page.height / 3, page.height - 2 * (page.height / 3)};
    int top = 0;
    for (int b = 0; b < 3; ++b) {
      const auto *rows = reinterpret_cast<const uint8_t *>(words.row(top));
      ASSERT_EQ(norv_encMonoBufInPage(state_, enc_, rows, page.width, bands[b], words.bytesPerRow(),
                                      page.height, b != 0, b == 2),
                0)
          << errors_.text();
      top += bands[b];
    }
    const uint8_t *globals = nullptr, *data = nullptr;
    size_t globalsLength = 0, dataLength = 0;
    ASSERT_EQ(norv_encMonoBufGetPGData(state_, enc_, &globals, &globalsLength, &data, &dataLength),
              0);
    ASSERT_GT(dataLength, 0u);
    // Asked again without a new page: nothing has ended.
    EXPECT_EQ(norv_encMonoBufGetPGData(state_, enc_, &globals, &globalsLength, &data, &dataLength),
              10003);

    // The page's embedded stream: its dictionary, then its own segments.
    std::vector<uint8_t> stream(globals, globals + globalsLength);
    stream.insert(stream.end(), data, data + dataLength);
    Jbig2Decoder *decoder = nullptr;
    ASSERT_EQ(QtzJbig2_newDecoder(&decoder, 0, nullptr, nullptr, 1, 100000, 0, 1, nullptr, nullptr,
                                  state_),
              0);
    EXPECT_EQ(QtzJbig2_decodePage(decoder, stream.data(), stream.size(), nullptr), 0);
    const Pnm decoded = decoder->page != nullptr ? enctest::pnmOfDecodedPage(decoder->page) : Pnm{};
    QtzJbig2_freeDecoder(&decoder);
    EXPECT_EQ(norvtest::differingPixels(decoded, page), 0);
    if (norvtest::toolAvailable("jbig2dec")) {
      const std::string in = dir_.file("band.jb2"), out = dir_.file("band.pbm");
      ASSERT_TRUE(norvtest::writeFile(in, stream));
      const norvtest::ToolRun run =
          norvtest::runTool("jbig2dec -q -e -t pbm -o " + norvtest::shellQuote(out) + " " +
                            norvtest::shellQuote(in) + " 2>&1");
      EXPECT_EQ(run.status, 0) << run.text();
      EXPECT_EQ(norvtest::differingPixels(norvtest::readPnm(out), page), 0);
    }
  }
  // The messages of the banded mode are dropped.
  EXPECT_EQ(state_->errSink->stream, nullptr);
}

// The conversion entry writes a TIFF-FX file of every page; an output that cannot be made
// reports 12000 + errno with the C library's text.
TEST_F(DriverTest, ConversionEntryWritesTfxAndReportsOpenFailures) {
  const std::string tfx = dir_.file("scans.tif");
  ASSERT_EQ(encodeTiffFileToTfx(dataFile("scans3.tif").c_str(), tfx.c_str(), state_), 0)
      << errors_.text();
  if (norvtest::toolAvailable("tiffinfo")) {
    const norvtest::ToolRun run =
        norvtest::runTool("tiffinfo " + norvtest::shellQuote(tfx) + " 2>&1");
    size_t directories = 0;
    for (size_t at = run.text().find("TIFF Directory"); at != std::string::npos;
         at = run.text().find("TIFF Directory", at + 1))
      ++directories;
    EXPECT_GE(directories, 3u) << run.text();
  }
  const std::string bad = dir_.file("no/such/dir/out.tif");
  EXPECT_EQ(encodeTiffFileToTfx(dataFile("scans3.tif").c_str(), bad.c_str(), state_),
            12000 + ENOENT);
  EXPECT_NE(errors_.text().find(std::strerror(ENOENT)), std::string::npos) << errors_.text();
  // A missing input: the reader's status, the earlier output left as it was.
  const std::vector<uint8_t> before = norvtest::readFile(tfx);
  EXPECT_EQ(encodeTiffFileToTfx(dir_.file("missing.tif").c_str(), tfx.c_str(), state_), 2000);
  EXPECT_TRUE(norvtest::readFile(tfx) == before);
  // The entry with a state of its own.
  EXPECT_EQ(convertTiffFileToTfx(dataFile("scans3.tif").c_str(), tfx.c_str()), 0);
  // One page: no section dictionary, its strip refers to no global data.
  const std::string one = tiff("one.tif", glyphPages(1));
  EXPECT_EQ(encodeTiffFileToTfx(one.c_str(), tfx.c_str(), state_), 0) << errors_.text();
}

// The conversion entry refuses an output that is the input file, by its own path, a symbolic
// link to it or a second name of it: status 2 and a message, the input left whole (the complete
// output used to take the input's place).
TEST_F(DriverTest, ConversionEntryRefusesTheInputAsItsOutput) {
  const std::vector<uint8_t> scans = norvtest::readFile(dataFile("scans3.tif"));
  ASSERT_FALSE(scans.empty());
  const std::string input = dir_.file("input.tif");
  const std::string link = dir_.file("link.tfx");
  const std::string second = dir_.file("second.tfx");
  ASSERT_TRUE(norvtest::writeFile(input, scans));
  ASSERT_EQ(symlink(input.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(input.c_str(), second.c_str()), 0);
  for (const std::string &output : {input, link, second}) {
    SCOPED_TRACE(output);
    const size_t before = errors_.text().size();
    EXPECT_EQ(encodeTiffFileToTfx(input.c_str(), output.c_str(), state_), QTZ_ERR_PARAM);
    EXPECT_NE(errors_.text().find("The output file is the input file", before), std::string::npos)
        << errors_.text();
    EXPECT_TRUE(norvtest::readFile(input) == scans);
  }
  // Another file of the same bytes is no reason to refuse.
  const std::string copy = dir_.file("copy.tfx");
  ASSERT_TRUE(norvtest::writeFile(copy, scans));
  EXPECT_EQ(encodeTiffFileToTfx(input.c_str(), copy.c_str(), state_), 0) << errors_.text();
  EXPECT_TRUE(norvtest::readFile(input) == scans);
}

// A failed encoding abandons the output: whether a page in the middle cannot be read (a page
// marked with a compression the reader does not take, a colour page whose strip is cut short), the
// file is cut short in its last page's directory (a document of three pages would pass for whole),
// the document has no pages or the disk fills up, the clean-up gives the failure and the
// caller's file is cut back to nothing, for every output kind. A failure that hits a page is
// reported with the page's number.
TEST_F(DriverTest, FailedDocumentLeavesNoPartOfItInTheOutput) {
  std::vector<SourcePage> pages = glyphPages(4);
  const std::string bad = tiff("bad3of4.tif", pages);
  ASSERT_TRUE(enctest::spoilTiffPage(bad, 2));
  const std::string cut = tiff("cut4of4.tif", pages);
  ASSERT_TRUE(enctest::cutTiffInPage(cut, 3));
  const std::string empty = dir_.file("none.tif");
  ASSERT_TRUE(enctest::writeEmptyTiff(empty));
  const std::string good = tiff("good.tif", pages);
  // Colour pages in LZW strips, the middle strip of the second cut short.
  const std::string colour = dir_.file("colour2of3.tif");
  std::vector<norvtest::CodedTiffPage> colourPages(3, {.width = 96,
                                                       .height = 64,
                                                       .bits = 8,
                                                       .samples = 3,
                                                       .photometric = PHOTOMETRIC_RGB,
                                                       .compression = COMPRESSION_LZW,
                                                       .rowsPerStrip = 16});
  colourPages[1].spoil = norvtest::Spoil::kCutShort;
  norvtest::writeCodedTiff(colour, colourPages, [](size_t i, uint32_t y, uint32_t) {
    return static_cast<uint8_t>(i % 3 == 0 ? 120 + y : 200 - i / 6);
  });
  struct Case {
    const char *name;
    Output kind;
    std::string input;
    uint64_t diskBytes;  // 0: no limit
    const char *names;   // the report that names the failing page; null: a failure of no page
  };
  constexpr const char *kPage2 = "Page 2 could not be read: ";
  constexpr const char *kPage3 = "Page 3 could not be read: ";
  constexpr const char *kPage4 = "Page 4 could not be read: ";
  const Case cases[] = {
      {"pdf, page 3 of 4 bad", Output::Pdf, bad, 0, kPage3},
      {"raw, page 3 of 4 bad", Output::RawJbig2, bad, 0, kPage3},
      {"tiff-fx, page 3 of 4 bad", Output::Tfx, bad, 0, kPage3},
      {"pdf, colour page 2 of 3 cut short", Output::Pdf, colour, 0, kPage2},
      {"raw, colour page 2 of 3 cut short", Output::RawJbig2, colour, 0, kPage2},
      {"tiff-fx, colour page 2 of 3 cut short", Output::Tfx, colour, 0, kPage2},
      {"pdf, cut in page 4 of 4", Output::Pdf, cut, 0, kPage4},
      {"raw, cut in page 4 of 4", Output::RawJbig2, cut, 0, kPage4},
      {"tiff-fx, cut in page 4 of 4", Output::Tfx, cut, 0, kPage4},
      {"pdf, no pages", Output::Pdf, empty, 0, nullptr},
      {"pdf, disk full", Output::Pdf, good, 700, nullptr},
      {"raw, disk full", Output::RawJbig2, good, 300, nullptr},
      {"tiff-fx, disk full", Output::Tfx, good, 900, "Page 2 could not be written: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = errors_.text().size();
    start(c.kind, [](NorvEncState *enc) {
      lossless(enc);
      enc->flushPages = 1;  // every page written as soon as it is read
    });
    int32_t status = 0, cleaned = 0;
    {
      std::unique_ptr<norvtest::FileSizeLimit> disk;
      if (c.diskBytes != 0) disk = std::make_unique<norvtest::FileSizeLimit>(c.diskBytes);
      status = norv_encDocument(state_, enc_, c.input.c_str(), 1);
      cleaned = finish();
    }
    EXPECT_NE(status != 0 ? status : cleaned, 0);
    EXPECT_EQ(cleaned, status != 0 ? status : cleaned);
    EXPECT_EQ(norvtest::readFile(output_).size(), 0u);
    const std::string said = errors_.text().substr(before);
    if (c.names != nullptr) {
      EXPECT_NE(said.find(c.names), std::string::npos) << said;
    }
  }
}

// The conversion entry after a failure leaves the output name as it was (absent, or the file
// that had it before) and nothing else in the directory: a disk that fills at several points
// (the first bytes, the middle, the last bytes), a bad page in the middle, a directory that
// does not exist, an output name that is a directory. Each failure is a status and one
// sentence naming both files.
TEST_F(DriverTest, FailedConversionLeavesTheOutputNameAsItWas) {
  const std::string scans = dataFile("scans3.tif");
  std::vector<SourcePage> pages = glyphPages(4);
  const std::string bad = tiff("bad3of4.tif", pages);
  ASSERT_TRUE(enctest::spoilTiffPage(bad, 2));
  norvtest::TempDir out("converted");
  const std::string tfx = out.file("doc.tfx");
  ASSERT_EQ(encodeTiffFileToTfx(scans.c_str(), tfx.c_str(), state_), 0) << errors_.text();
  const uint64_t whole = norvtest::readFile(tfx).size();
  ASSERT_GT(whole, 1000u);
  ASSERT_EQ(std::remove(tfx.c_str()), 0);
  const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
  struct Case {
    const char *name;
    std::string input, output;
    uint64_t diskBytes;  // 0: no limit
  };
  const Case cases[] = {
      {"disk full at the start", scans, tfx, 1},
      {"disk full in the middle", scans, tfx, whole / 2},
      {"disk full at the end", scans, tfx, whole - 1},
      {"page 3 of 4 bad", bad, tfx, 0},
      {"no such directory", scans, out.file("none/doc.tfx"), 0},
      {"output name is a directory", scans, out.path(), 0},
  };
  for (bool existing : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", earlier file" : ""));
      if (existing) {
        ASSERT_TRUE(norvtest::writeFile(tfx, earlier));
      }
      const std::vector<std::string> before = norvtest::listDirectory(out.path());
      int32_t status = 0;
      {
        std::unique_ptr<norvtest::FileSizeLimit> disk;
        if (c.diskBytes != 0) disk = std::make_unique<norvtest::FileSizeLimit>(c.diskBytes);
        status = encodeTiffFileToTfx(c.input.c_str(), c.output.c_str(), state_);
      }
      EXPECT_NE(status, 0);
      EXPECT_EQ(norvtest::listDirectory(out.path()), before);
      if (existing) {
        EXPECT_TRUE(norvtest::readFile(tfx) == earlier);
      }
      char message[kConversionMessageSize];
      describeConversionFailure(c.input.c_str(), c.output.c_str(), status, message, sizeof message);
      EXPECT_EQ(std::string(message), "Could not convert \"" + c.input + "\" to \"" + c.output +
                                          "\": " + Qtz_getErrStr(status) + " (status " +
                                          std::to_string(status) + ").");
      std::remove(tfx.c_str());
    }
  }
  char message[8] = "x";
  EXPECT_EQ(describeConversionFailure("a", "b", 0, message, sizeof message), 0);
  EXPECT_STREQ(message, "");
}

}  // namespace

namespace {

// Pool blocks booked one by one, so that a record not given back shows.
class DriverPoolTest : public DriverTest {
 protected:
  DriverPoolTest() { trackPools_ = true; }
};

// Every allocation of a run (start, a bilevel page, a colour page ending the section, clean-up)
// failing in turn: each failed run gives a status and, once cleaned up, leaves nothing behind.
// The pages come one by one, with grey templates (the grey image of the colour split) too, or
// as a TIFF document.
TEST_F(DriverPoolTest, EveryAllocationFailureIsAStatusAndLeaksNothing) {
  const Pnm glyphs = enctest::glyphPage(64, 24, 2);
  const Pnm rgb = enctest::colourPage(48, 32);
  PackedImage packed(glyphs);
  QtzImage *bilevel = packed.wrap(state_);
  QtzImage *colour = nullptr;
  ASSERT_EQ(QtzImage_wrapAll(state_, const_cast<uint8_t *>(rgb.raster.data()), QTZ_IMAGE_RGB, 48,
                             32, 144, &colour),
            0);
  const std::string document = tiff("run.tif", {SourcePage{glyphs}, SourcePage{rgb}});
  struct Run {
    const char *name;
    bool document;
    uint8_t greyTemplates;
  };
  const Run runs[] = {
      {"pages", false, 0}, {"pages, grey templates", false, 1}, {"TIFF document", true, 0}};
  for (const Run &r : runs) {
    SCOPED_TRACE(r.name);
    const long attempts = norvtest::failEachRequest([&](long) {
      NorvEncState *enc = nullptr;
      int32_t status = norv_initEncState(state_, &enc);
      if (status != 0) return false;
      enc->writeRawJbig2 = 1;
      enc->greyTemplates = r.greyTemplates;
      FILE *file = std::fopen(output_.c_str(), "wb");
      status = norv_encStart(state_, enc, file, nullptr);
      if (enc->writer == nullptr) std::fclose(file);
      if (status == 0 && r.document) status = norv_encDocument(state_, enc, document.c_str(), 1);
      if (status == 0 && !r.document) status = norv_encPage(state_, enc, bilevel, 0);
      if (status == 0 && !r.document) status = norv_encPage(state_, enc, colour, 1);
      const int32_t cleaned = norv_cleanEncState(state_, &enc);
      EXPECT_EQ(enc, nullptr);
      // The colour page (specks too small for text at 300 dpi, and a red block) is mostly
      // picture: the raw JBIG2 file is complete without its picture.
      return (status == 0 || status == NORV_ENC_PICTURE_DROPPED) && cleaned == 0;
    });
    EXPECT_GT(attempts, 20);
  }
  void *pixels = nullptr;
  QtzImage_unwrapAll(colour, &pixels);
}

}  // namespace
