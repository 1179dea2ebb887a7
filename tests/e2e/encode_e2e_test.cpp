// The document encoder end to end: TIFF documents made of the bundled test pages are converted
// through the exported encoding calls into TIFF-FX, raw JBIG2 and PDF, and every output is read
// back by outside readers (the container reader with jbig2dec, jbig2dec, poppler, mutool and the
// view control; see e2e_documents.h). Lossless settings must give the input pages exactly, in
// every reader; the default lossy settings every page, at its size, without a substituted glyph
// on the digit-dense pages. A full disk gives 2001 for each output. Lossless symbol coding is the
// lossy classifier without tolerance: match fraction 1, no error pixels, no dilation.
//
// EncodeQuick runs in the sanitizer suite (small pages, short documents); EncodeCorpus and
// EncodeCorpusDocument convert documents of 10 to 60 full pages and are labelled slow (run in a
// release build).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "e2e_documents.h"
#include "glyph_count.h"
#include "jbig2_file_format.h"
#include "norv_enc.h"
#include "testkit_files.h"
#include "testkit_marks.h"
#include "testkit_pnm.h"
#include "testkit_state.h"
#include "testkit_tools.h"

namespace {

using e2e::EncodeOptions;
using e2e::Mode;
using e2e::Output;

constexpr int32_t kWriteFailed = 2001;

bool toolsPresent() {
  for (const char *tool :
       {"tiffcp", "tifftopnm", "tiffinfo", "tiffdump", "jbig2dec", "qpdf", "pdfimages", "pdftoppm",
        "pdftocairo", "mutool", "jpegtopnm", "pnmtotiff", "bmptopnm"})
    if (!norvtest::toolAvailable(tool)) return false;
  return true;
}

class EncodeTest : public norvtest::TrackedStateTest {
 protected:
  EncodeTest() { wantContexts_ = true; }

  void SetUp() override {
    norvtest::TrackedStateTest::SetUp();
    if (!toolsPresent())
      GTEST_SKIP() << "a libtiff, jbig2dec, qpdf, poppler, mutool or netpbm tool missing";
  }

  // The source document of the pages, converted with the options (the conversion answering
  // `status`); the output's path. A test converts one document into several outputs and
  // settings: it is made once, for the first conversion of its pages.
  std::string convert(const std::vector<std::string> &pages, const EncodeOptions &options,
                      int32_t status = 0) {
    if (document_.empty() || pages != documentPages_) {
      document_ = e2e::makeDocument(dir_, "in.tif", pages);
      documentPages_ = pages;
    }
    const std::string out = dir_.file(std::string("out.") + extension(options.output));
    EXPECT_EQ(e2e::encodeTiff(state_, document_, out, options), status) << errors_.text();
    return out;
  }

  static const char *extension(Output output) {
    return output == Output::Tfx ? "tif" : output == Output::Jbig2 ? "jb2" : "pdf";
  }

  // Every reader of the output kind shows every page: exactly the source page (a colour page's
  // text, maskOf) when exact is set, else at the source page's size; the pages as the first
  // reader showed them. Poppler is held to the exact page too: the encoder writes no MMR bitmap
  // with a row poppler draws wrong (see PlainT6RegionDecodesExactlyExceptInPoppler). With
  // withControl, the view control renders the TIFF-FX pages too: a colour page whole, background
  // and text (expectColourPage).
  std::vector<norvtest::Pnm> expectPages(const std::string &path, Output output,
                                         const std::vector<std::string> &pages, bool exact,
                                         size_t *globalBlocks = nullptr, bool withControl = false) {
    std::vector<std::vector<norvtest::Pnm>> shown;
    std::vector<std::string> readers;
    switch (output) {
      case Output::Tfx:
        shown.push_back(e2e::readTfx(path, globalBlocks));
        readers.push_back("container reader + jbig2dec");
        if (withControl) {
          shown.push_back(e2e::renderWithControl(path));
          readers.push_back("view control");
        }
        break;
      case Output::Jbig2:
        shown.push_back(e2e::readRawJbig2(path));
        readers.push_back("jbig2dec");
        break;
      case Output::Pdf:
        e2e::checkPdfStructure(path, pages);
        shown.push_back(e2e::renderPdf(path, e2e::Renderer::Mutool, pages));
        readers.push_back("mutool draw");
        shown.push_back(e2e::renderPdf(path, e2e::Renderer::PopplerCairo, pages));
        readers.push_back("pdftocairo");
        shown.push_back(e2e::renderPdf(path, e2e::Renderer::PopplerSplash, pages));
        readers.push_back("pdftoppm");
        break;
    }
    for (size_t r = 0; r < shown.size(); ++r) {
      SCOPED_TRACE(readers[r]);
      EXPECT_EQ(shown[r].size(), pages.size());
      for (size_t k = 0; k < std::min(shown[r].size(), pages.size()); ++k) {
        if (readers[r] == "view control" && e2e::isColourPage(pages[k])) {
          expectColourPage(shown[r][k], pages[k]);
          continue;
        }
        const int64_t differing = norvtest::differingPixels(shown[r][k], e2e::maskOf(pages[k]));
        EXPECT_GE(differing, 0) << "page " << k + 1 << " (" << pages[k] << ") is "
                                << shown[r][k].width << "x" << shown[r][k].height;
        if (exact) {
          EXPECT_EQ(differing, 0) << "page " << k + 1 << " (" << pages[k] << ")";
        }
      }
    }
    return shown.empty() ? std::vector<norvtest::Pnm>{} : shown[0];
  }

  // The view control's render of a colour page against the scan: the scan's size, and close to
  // it: the background is a JPEG image (of a third of the resolution at 300 dpi) and each text
  // component takes one colour, so pixels may differ a little, few by much (by more than 64 in a
  // channel), also among the text's pixels.
  static void expectColourPage(const norvtest::Pnm &shown, const std::string &page) {
    const norvtest::Pnm &scan = e2e::sourcePage(page);
    ASSERT_EQ(shown.kind, '6') << page;
    ASSERT_EQ(shown.width, scan.width) << page;
    ASSERT_EQ(shown.height, scan.height) << page;
    const norvtest::Pnm &mask = e2e::maskOf(page);
    int64_t sum = 0, far = 0, text = 0, farText = 0;
    for (int y = 0; y < scan.height; ++y)
      for (int x = 0; x < scan.width; ++x) {
        const size_t i = 3 * (size_t(y) * scan.width + x);
        int worst = 0;
        for (size_t c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(int(shown.raster[i + c]) - int(scan.raster[i + c])));
        const bool ink = mask.sample(x, y) != 0;
        sum += worst;
        far += worst > 64;
        text += ink;
        farText += ink && worst > 64;
      }
    const int64_t pixels = int64_t(scan.width) * scan.height;
    // Measured on the three scans: means 9 to 19, far 1.3 to 7.9 % (the engraving's fine lines
    // at a third of the resolution), text far 1.4 to 14.6 % (one colour per letter, blurred
    // edges). A page drawn without its background, or without its text, is far beyond these.
    EXPECT_LE(double(sum) / double(pixels), 24.0) << page;
    EXPECT_LE(double(far) / double(pixels), 0.12) << page;
    EXPECT_GT(text, 0) << page;
    EXPECT_LE(double(farText) / double(std::max<int64_t>(text, 1)), 0.25) << page;
  }

  norvtest::TempDir dir_{"e2e"};
  std::vector<std::string> documentPages_;  // the pages of document_, the last one made
  std::string document_;
};

const Output kOutputs[] = {Output::Tfx, Output::Jbig2, Output::Pdf};

// Small pages (200 dpi) in turn: text, formulae, a picture, the two digit tables.
std::vector<std::string> smallPages(size_t count) {
  const std::vector<std::string> small = {
      "p11_t200_bash-56.tif", "p13_t200_eqn-2.tif",   "p19_d200_digits-times8.tif",
      "p14_t200_pic-2.tif",   "p12_t200_bash-64.tif", "p20_d200_digits-helv7.tif"};
  std::vector<std::string> pages;
  for (size_t k = 0; k < count; ++k) pages.push_back(small[k % small.size()]);
  return pages;
}

using EncodeQuick = EncodeTest;

// One page in both JBIG2 output modes (2: MMR and Huffman coding; 3: arithmetic coding).
TEST_F(EncodeQuick, OnePageLosslessInEveryOutput) {
  const std::vector<std::string> pages = {"p13_t200_eqn-2.tif"};
  for (int32_t outputMode : {2, 3})
    for (Output output : kOutputs) {
      SCOPED_TRACE(std::string(e2e::nameOf(output)) + ", output mode " +
                   std::to_string(outputMode));
      EncodeOptions options{output, Mode::Lossless};
      options.outputMode = outputMode;
      expectPages(convert(pages, options), output, pages, true);
    }
}

// Sections of two small pages in every output: each section's pages share its dictionary and
// the dictionaries of earlier sections, every page is kept and exact.
TEST_F(EncodeQuick, SectionsOfTwoPagesInEveryOutput) {
  const std::vector<std::string> pages = smallPages(6);
  for (Output output : kOutputs) {
    SCOPED_TRACE(e2e::nameOf(output));
    EncodeOptions options{output, Mode::Lossless};
    options.sectionPages = 2;
    expectPages(convert(pages, options), output, pages, true);
  }
}

// A full disk: a buffered memory file that refuses every write past its limit with ENOSPC (a
// stdio seek writes the pending bytes first and fails with them, as on a full tmpfs). A disk full
// from the start, and one that fills up halfway through the document: every output kind reports
// 2001 and leaks nothing.
TEST_F(EncodeQuick, FullDiskGives2001ForEveryOutput) {
  const std::vector<std::string> pages = smallPages(3);
  const std::string tiff = e2e::makeDocument(dir_, "in.tif", pages);
  for (Output output : kOutputs) {
    SCOPED_TRACE(e2e::nameOf(output));
    EncodeOptions options{output, Mode::Lossy};
    options.sectionPages = 1;
    const std::string whole = dir_.file("whole");
    ASSERT_EQ(e2e::encodeTiff(state_, tiff, whole, options), 0) << errors_.text();
    for (size_t room : {size_t{0}, norvtest::readFile(whole).size() / 2}) {
      SCOPED_TRACE(std::to_string(room) + " bytes free");
      norvtest::MemoryFile disk;
      disk.limit = long(room);
      FILE *file = norvtest::openMemoryFile(&disk, true);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(e2e::encodeTiff(state_, tiff, "", options, file), kWriteFailed) << errors_.text();
    }
  }
}

// Why the encoder cuts its MMR bitmaps: a page whose T.6 data Ghostscript made (the test page's
// own Group 4 strip), placed as the one MMR generic region of a JBIG2 image in a PDF, decodes
// exactly in libtiff (the TIFF itself), jbig2dec and mutool, but not in poppler, which draws a
// white row after a row of two or more black runs with that row's runs but the first.
TEST_F(EncodeQuick, PlainT6RegionDecodesExactlyExceptInPoppler) {
  const std::string page = "p13_t200_eqn-2.tif";
  const std::string pdf = e2e::plainT6Pdf(dir_, page);
  ASSERT_FALSE(pdf.empty());
  const std::vector<bool> mmr = e2e::pdfImagesWithMmrRegions(pdf);
  EXPECT_EQ(mmr, std::vector<bool>{true});
  const std::vector<norvtest::Pnm> mutool = e2e::renderPdf(pdf, e2e::Renderer::Mutool, {page});
  ASSERT_EQ(mutool.size(), 1u);
  EXPECT_EQ(norvtest::differingPixels(mutool[0], e2e::sourcePage(page)), 0);
  const std::vector<norvtest::Pnm> poppler =
      e2e::renderPdf(pdf, e2e::Renderer::PopplerCairo, {page});
  ASSERT_EQ(poppler.size(), 1u);
  EXPECT_GT(norvtest::differingPixels(poppler[0], e2e::sourcePage(page)), 0)
      << "poppler now decodes this T.6 region exactly";
}

// Screened pictures coded as pattern dictionaries and halftone regions, in both output modes:
// the pictures are screened anew (the pages are not the source's), and every reader shows the
// page mutool draws: pdftoppm and pdftocairo (MMR-coded grey-scale planes hold no row poppler
// draws wrong) and jbig2dec on the raw JBIG2 file.
TEST_F(EncodeQuick, HalftonePagesLookTheSameInEveryReader) {
  const std::vector<std::string> pages = {"p21_h300_ps2pdf-screen.tif", "p22_h300_tbl-floyd.tif"};
  for (int32_t outputMode : {2, 3}) {
    SCOPED_TRACE("output mode " + std::to_string(outputMode));
    EncodeOptions options{Output::Pdf, Mode::Lossless};
    options.outputMode = outputMode;
    options.halftones = true;
    const std::string pdf = convert(pages, options);
    const std::vector<norvtest::Pnm> mutool = e2e::renderPdf(pdf, e2e::Renderer::Mutool, pages);
    ASSERT_EQ(mutool.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      EXPECT_GT(norvtest::differingPixels(mutool[k], e2e::maskOf(pages[k])), 0)
          << pages[k] << ": no halftone region was coded";
    }
    options.output = Output::Jbig2;
    std::vector<std::vector<norvtest::Pnm>> shown = {
        e2e::renderPdf(pdf, e2e::Renderer::PopplerSplash, pages),
        e2e::renderPdf(pdf, e2e::Renderer::PopplerCairo, pages),
        e2e::readRawJbig2(convert(pages, options))};
    const char *readers[] = {"pdftoppm", "pdftocairo", "jbig2dec"};
    for (size_t r = 0; r < shown.size(); ++r) {
      SCOPED_TRACE(readers[r]);
      ASSERT_EQ(shown[r].size(), pages.size());
      for (size_t k = 0; k < pages.size(); ++k) {
        EXPECT_EQ(norvtest::differingPixels(shown[r][k], mutool[k]), 0) << pages[k];
      }
    }
  }
}

using EncodeCorpus = EncodeTest;

// A document converted losslessly into every output; every reader shows its pages exactly.
struct DocumentCase {
  size_t first, count;   // pages of the test set in turn
  int32_t sectionPages;  // 0: the default (100, with a flush every 50 pages)
  Mode mode;
  int32_t outputMode = 0;  // 0: the default
  int32_t flushPages = 0;  // 0: the default
};

// Segment headers of a raw JBIG2 file (sequential, T.88 D.1) that write the referred-to count in
// its long form (more than four segments); -1 when the file cannot be walked.
int longFormHeaders(const std::vector<uint8_t> &bytes) {
  auto byte = [&](size_t at) { return at < bytes.size() ? uint32_t{bytes[at]} : 0u; };
  auto be32 = [&](size_t at) {
    return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
  };
  size_t at = (byte(8) & 2) != 0 ? 9 : 13;
  int longForm = 0;
  while (at < bytes.size()) {
    const uint32_t number = be32(at);
    const uint32_t flags = byte(at + 4);
    at += 5;
    uint64_t refs = byte(at) >> 5;
    if (refs == 7) {
      ++longForm;
      refs = be32(at) & 0x1FFFFFFF;
      at += 4 + (refs + 8) / 8;
    } else {
      at += 1;
    }
    at += refs * (number <= 256 ? 1 : number <= 65536 ? 2 : 4);
    at += (flags & 0x40) != 0 ? 4 : 1;
    const uint32_t length = be32(at);
    at += 4 + length;
    if ((flags & 0x3F) == 51) break;
  }
  return at <= bytes.size() ? longForm : -1;
}

class EncodeCorpusDocument : public EncodeTest {
 protected:
  void convertInEveryOutput(const DocumentCase &c) {
    const std::vector<std::string> pages = e2e::cyclePages(c.first, c.count);
    for (Output output : kOutputs) {
      SCOPED_TRACE(std::to_string(c.count) + " pages, " + e2e::nameOf(c.mode) + ", " +
                   e2e::nameOf(output));
      EncodeOptions options{output, c.mode};
      options.sectionPages = c.sectionPages;
      options.outputMode = c.outputMode;
      options.flushPages = c.flushPages;
      const std::string out = convert(pages, options);
      expectPages(out, output, pages, true);
      if (output == Output::Jbig2) {
        EXPECT_EQ(longFormHeaders(norvtest::readFile(out)), 0);
      }
    }
  }
};

// Lossless symbol coding of one 600 dpi page, and of ten pages in sections of four.
TEST_F(EncodeCorpusDocument, LosslessOneAndTenPages) {
  convertInEveryOutput({14, 1, 0, Mode::Lossless});
  convertInEveryOutput({0, 10, 4, Mode::Lossless});
}

// Sixty pages cycling through every test page (resolutions change within the document), with
// the flush after 50 pages that carries the dictionary into the next section.
TEST_F(EncodeCorpusDocument, LosslessSixtyPages) {
  convertInEveryOutput({0, 60, 0, Mode::Lossless});
}

// The 22 pages with arithmetic coding (generic regions with their AT pixels, symbol
// dictionaries, text regions, halftone patterns) in sections of eight.
TEST_F(EncodeCorpusDocument, ArithmeticAllPages) {
  convertInEveryOutput({0, 22, 8, Mode::Lossless, 3});
}

// The 22 pages with a flush every five pages, in both output modes: five section dictionaries,
// each referring to the one before and exporting all its symbols, so that no text region refers
// to more than four segments (readers disagree on the long form of the referred-to count:
// jbig2dec and mutool lost pages, poppler one).
TEST_F(EncodeCorpusDocument, FlushEveryFivePages) {
  for (int32_t outputMode : {2, 3}) convertInEveryOutput({0, 22, 0, Mode::Lossless, outputMode, 5});
}

// Generic coding (no symbol matching) of the 22 pages.
TEST_F(EncodeCorpusDocument, GenericAllPages) {
  convertInEveryOutput({0, 22, 0, Mode::Generic});
}

// The readers' table: rendered pages, two bilevel scans whose sizes are no whole number of points
// (at 100 and 150 dpi) and three colour scans, converted with lossless settings into every output,
// in both JBIG2 output modes, flushing after every page, after five and with the default flush;
// every reader (the view control among them for TIFF-FX) shows every page at the scan's
// resolution with the scan's pixel size: bilevel pages and the colour pages' text exactly
// (poppler as expectPages says), the colour pages whole in the view control.
TEST_F(EncodeCorpus, EveryReaderShowsEveryCellOfTheTable) {
  // Ten pages, so that a flush after every page or after five leaves several section
  // dictionaries before the last pages (each text region still refers to one of them only): two
  // real scans, text at 200 and 300 dpi, the digit table and the halftone page, and three colour
  // scans (red and black text at 150 dpi, text on darkened paper, an engraving; no resolution in
  // the scans of 300 dpi, which the encoder takes then).
  const std::vector<std::string> pages = {
      "s01_s100_cavalerie-29.tif",  "c01_c150_breviar-38.jpg",    "p13_t200_eqn-2.tif",
      "s02_s150_table-27.tif",      "c02_c300_1555-003.jpg",      "p09_t300_grops-3.tif",
      "p19_d200_digits-times8.tif", "p21_h300_ps2pdf-screen.tif", "c03_c300_lyra-036.jpg",
      "p11_t200_bash-56.tif"};
  // flushPages 0 keeps the default (50).
  const int32_t flushes[] = {1, 5, 0};
  for (Output output : kOutputs) {
    for (int32_t outputMode : {2, 3}) {
      for (int32_t flushPages : flushes) {
        SCOPED_TRACE(std::string(e2e::nameOf(output)) + ", output mode " +
                     std::to_string(outputMode) + ", flushPages " + std::to_string(flushPages));
        EncodeOptions options{output, Mode::Lossless};
        options.outputMode = outputMode;
        options.flushPages = flushPages;
        // A bilevel output leaves out the engraving's picture, and says so.
        const int32_t status = output == Output::Tfx ? 0 : int32_t{NORV_ENC_PICTURE_DROPPED};
        expectPages(convert(pages, options, status), output, pages, true, nullptr, true);
      }
    }
  }
}

// Twelve sections of two different pages each: a section dictionary each (the symbols the two
// pages share that no earlier dictionary holds), and every page kept and exact (a TIFF-FX
// document once stopped after five dictionaries).
TEST_F(EncodeCorpus, TwelveSectionDictionariesKeepEveryPage) {
  const std::vector<std::string> pages = e2e::cyclePages(0, 24);
  EncodeOptions options{Output::Tfx, Mode::Lossless};
  options.sectionPages = 2;
  size_t blocks = 0;
  expectPages(convert(pages, options), Output::Tfx, pages, true, &blocks);
  EXPECT_GE(blocks, 12u);
}

// The default lossy settings over all test pages: every page present at its size, and no glyph
// of the two digit tables replaced by another; in every output with the default coding, and in
// raw JBIG2 with arithmetic coding (output mode 3).
TEST_F(EncodeCorpus, LossyDefaultsKeepEveryPageAndSubstituteNoGlyph) {
  const std::vector<std::string> pages = e2e::testPages();
  std::vector<EncodeOptions> runs;
  for (Output output : kOutputs) runs.push_back({output, Mode::Lossy});
  runs.push_back({Output::Jbig2, Mode::Lossy, 0, 0, 3});
  for (const EncodeOptions &options : runs) {
    const Output output = options.output;
    SCOPED_TRACE(std::string(e2e::nameOf(output)) + ", output mode " +
                 std::to_string(options.outputMode));
    const std::vector<norvtest::Pnm> shown =
        expectPages(convert(pages, options), output, pages, false);
    ASSERT_EQ(shown.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      const e2e::GlyphCount count =
          e2e::countSubstitutedGlyphs(e2e::sourcePage(pages[k]), shown[k]);
      if (pages[k].find("digits") != std::string::npos) {
        EXPECT_GT(count.glyphs, 1000) << pages[k];
      }
      EXPECT_EQ(count.substituted, 0) << pages[k] << ": " << count.differing << " pixels differ";
    }
  }
}

}  // namespace

// Pages at 1200 dpi, the resolution the view control's page limits admit a letter page at:
// test pages enlarged with netpbm (a text page with a screened photograph 4 times, 10200 x
// 13200; a letter-sized part of the 100-dpi book scan 12 times, 10200 x 13200), converted into
// TIFF-FX in the converter's four settings (lossy and lossless, each in output modes 2 and 3)
// and rendered by the view control at 1:1: every render is the page's size, the lossless ones
// the page itself. They were refused with 107 (a text region as large as the page charged the
// bits of the page besides its symbols, and the decoder's work limit was fixed).
TEST_F(EncodeCorpus, PagesAt1200DpiRenderInEverySetting) {
  struct Source {
    const char *page;
    const char *cut;  // pnmcut arguments, or "" for the whole page
    int factor;
  };
  for (const Source &source : {Source{"p21_h300_ps2pdf-screen.tif", "", 4},
                               Source{"s01_s100_cavalerie-29.tif", "40 80 850 1100", 12}}) {
    SCOPED_TRACE(source.page);
    const std::string tiff = dir_.file("page1200.tif");
    const norvtest::ToolRun made = norvtest::runTool(
        "tifftopnm " + norvtest::shellQuote(e2e::pagePath(source.page)) + " 2>/dev/null | " +
        (*source.cut != 0 ? std::string("pnmcut ") + source.cut + " | " : std::string()) +
        "pnmenlarge " + std::to_string(source.factor) +
        " | pnmtotiff -g4 -xresolution 1200 -yresolution 1200 > " + norvtest::shellQuote(tiff) +
        " 2>&1");
    ASSERT_EQ(made.status, 0) << made.text();
    const norvtest::Pnm page = norvtest::parsePnm(
        norvtest::runTool("tifftopnm " + norvtest::shellQuote(tiff) + " 2>/dev/null").output);
    ASSERT_EQ(page.kind, '4');
    ASSERT_EQ(page.width, 10200);
    ASSERT_EQ(page.height, 13200);
    for (const Mode mode : {Mode::Lossy, Mode::Lossless})
      for (const int32_t outputMode : {0, 3}) {
        SCOPED_TRACE(std::string(e2e::nameOf(mode)) + ", output mode " +
                     std::to_string(outputMode));
        EncodeOptions options{Output::Tfx, mode};
        options.outputMode = outputMode;
        const std::string out = dir_.file("page1200.tfx");
        ASSERT_EQ(e2e::encodeTiff(state_, tiff, out, options), 0) << errors_.text();
        const std::vector<norvtest::Pnm> shown = e2e::renderWithControl(out);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].width, page.width);
        EXPECT_EQ(shown[0].height, page.height);
        if (mode == Mode::Lossless) {
          EXPECT_EQ(norvtest::differingPixels(shown[0], page), 0);
        }
      }
  }
}

namespace {

// A 300 dpi TIFF (Group 4) at dir/marks.tif whose k-th page is pages[order[k]]; "" when it
// cannot be made.
std::string marksTiff(const norvtest::TempDir &dir, const std::vector<norvtest::Pnm> &pages,
                      const std::vector<size_t> &order) {
  std::string command, copies;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string pnm = dir.file("mark" + std::to_string(i) + ".pbm");
    if (!norvtest::writePnm(pnm, pages[i])) return "";
    command += "pnmtotiff -g4 -xresolution 300 -yresolution 300 " + norvtest::shellQuote(pnm) +
               " > " + norvtest::shellQuote(pnm + ".tif") + " 2>&1 && ";
  }
  for (size_t i : order)
    copies += " " + norvtest::shellQuote(dir.file("mark" + std::to_string(i) + ".pbm.tif"));
  const std::string tiff = dir.file("marks.tif");
  const norvtest::ToolRun made =
      norvtest::runTool(command + "tiffcp" + copies + " " + norvtest::shellQuote(tiff) + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.text();
  return made.status == 0 ? tiff : std::string();
}

// A 300 dpi TIFF of two copies of the page.
std::string twoCopies(const norvtest::TempDir &dir, const norvtest::Pnm &page) {
  return marksTiff(dir, {page}, {0, 0});
}

}  // namespace

// Two copies of a page of 66,000 different marks, more than one Huffman text region may list
// (65,535). Coded losslessly with Huffman codes, the section's symbols go into two dictionaries in
// one block of global data and each page into several text regions, none listing more (the raw
// JBIG2 output's regions show it). Converted into TIFF-FX in the converter's four settings (lossy
// and lossless, output modes 2 and 3), every page renders in the view control as jbig2dec reads
// it, the lossless ones the page itself. The control refused every page of the lossless Huffman
// document (107: its globals decoder read a block only up to its first dictionary). The lossy
// settings take about a minute of CPU each here (the classifier compares 66,000 marks of one size,
// making some 18,000 classes).
TEST_F(EncodeCorpus, MoreDistinctMarksThanOneRegionListsRenderInEverySetting) {
  const norvtest::Pnm page = norvtest::distinctMarksPage(66000, 264);
  const std::string tiff = twoCopies(dir_, page);
  ASSERT_FALSE(tiff.empty());
  for (const Mode mode : {Mode::Lossy, Mode::Lossless})
    for (const int32_t outputMode : {0, 3}) {
      SCOPED_TRACE(std::string(e2e::nameOf(mode)) + ", output mode " + std::to_string(outputMode));
      EncodeOptions options{Output::Tfx, mode};
      options.outputMode = outputMode;
      const std::string out = dir_.file("marks.tfx");
      ASSERT_EQ(e2e::encodeTiff(state_, tiff, out, options), 0) << errors_.text();
      const std::vector<norvtest::Pnm> shown = e2e::renderWithControl(out);
      const std::vector<norvtest::Pnm> read = e2e::readTfx(out);
      ASSERT_EQ(shown.size(), 2u);
      ASSERT_EQ(read.size(), 2u);
      for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(norvtest::differingPixels(shown[k], read[k]), 0) << "page " << k + 1;
        if (mode == Mode::Lossless) {
          EXPECT_EQ(norvtest::differingPixels(shown[k], page), 0) << "page " << k + 1;
        }
      }
      // Only lossless coding makes more symbols than a region lists.
      if (mode != Mode::Lossless || outputMode == 3) continue;
      options.output = Output::Jbig2;
      const std::string raw = dir_.file("marks.jb2");
      ASSERT_EQ(e2e::encodeTiff(state_, tiff, raw, options), 0) << errors_.text();
      const jbtest::ListedSymbols listed =
          jbtest::listedSymbols(jbtest::parseJbig2File(norvtest::readFile(raw)));
      EXPECT_GE(listed.fewest, 1);
      EXPECT_LE(listed.most, 65535);
      EXPECT_GT(listed.total, 2 * 65535) << listed.regions << " regions";
      const std::vector<norvtest::Pnm> decoded = e2e::readRawJbig2(raw);
      ASSERT_EQ(decoded.size(), 2u);
      for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(norvtest::differingPixels(decoded[k], page), 0) << "page " << k + 1;
      }
    }
}

// Two copies of a page of 170,000 different marks of 20 x 20 pixels (9064 x 9064 at 300 dpi),
// coded losslessly in both output modes: the section's dictionaries hold 68 million pixels of
// symbols in one block of global data, which the view control decodes once for the document. Every
// page renders in the control as the page itself. The control refused both pages (107: its shared
// decoder might do a third of the work of a band's own decoder in one call).
TEST_F(EncodeCorpus, LargeDistinctMarksRenderInBothOutputModes) {
  const norvtest::Pnm page = norvtest::distinctMarksPage(170000, 412, 20);
  const std::string tiff = twoCopies(dir_, page);
  ASSERT_FALSE(tiff.empty());
  for (const int32_t outputMode : {0, 3}) {
    SCOPED_TRACE("output mode " + std::to_string(outputMode));
    EncodeOptions options{Output::Tfx, Mode::Lossless};
    options.outputMode = outputMode;
    const std::string out = dir_.file("marks.tfx");
    ASSERT_EQ(e2e::encodeTiff(state_, tiff, out, options), 0) << errors_.text();
    const std::vector<norvtest::Pnm> shown = e2e::renderWithControl(out);
    ASSERT_EQ(shown.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(norvtest::differingPixels(shown[k], page), 0) << "page " << k + 1;
    }
  }
}

// Two pages of 225,600 different marks of 8 x 8 pixels (4800 x 4700 at 300 dpi), each twice,
// coded losslessly: every mark is on two pages, so all 451,200 are the section's shared symbols,
// which the view control would keep in 289 million bits (each a row of one word and a record of
// 48 bytes) where it keeps at most 2^28 for a document's dictionaries. The converter codes them
// in the pages' own dictionaries instead, and every page renders in the control as the page
// itself. The control refused every page (107): the converter wrote the section's dictionaries
// whole, whatever they would keep.
TEST_F(EncodeCorpus, SharedMarksPastTheControlsBoundRenderEveryPage) {
  const norvtest::Pnm marks = norvtest::distinctMarksPage(451200, 480);
  std::vector<norvtest::Pnm> pages(2, marks);
  for (size_t k = 0; k < 2; ++k) {
    pages[k].height = marks.height / 2;
    const auto first = marks.raster.begin() + long(k * pages[k].height * marks.rowBytes());
    pages[k].raster.assign(first, first + long(pages[k].height * marks.rowBytes()));
  }
  const std::string tiff = marksTiff(dir_, pages, {0, 1, 0, 1});
  ASSERT_FALSE(tiff.empty());
  const std::string out = dir_.file("marks.tfx");
  ASSERT_EQ(e2e::encodeTiff(state_, tiff, out, EncodeOptions{Output::Tfx, Mode::Lossless}), 0)
      << errors_.text();
  const std::vector<norvtest::Pnm> shown = e2e::renderWithControl(out);
  ASSERT_EQ(shown.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(norvtest::differingPixels(shown[k], pages[k % 2]), 0) << "page " << k + 1;
  }
}
