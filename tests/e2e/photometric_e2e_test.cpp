// Bilevel pages stored in either photometric sense, in every compression, as scanners and tools
// write them: a part of a test page made by ImageMagick's convert (quantum polarity min-is-black
// with Group 4, Group 3, LZW and no compression; min-is-white with Group 4) and by tiffcp from
// the min-is-black page (Group 4, Group 3 2-D, Deflate, PackBits). Each file must show what
// tifftopnm shows of it (TIFF 6.0: the PhotometricInterpretation says what the bits mean,
// whatever the compression): as the view control renders the file itself, and after conversion
// into each output, read back by jbig2dec (TIFF-FX and raw JBIG2), pdftoppm (PDF) and the view
// control (TIFF-FX, also when the control converts the file itself).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_documents.h"
#include "norvview_ctrl.h"
#include "testkit_files.h"
#include "testkit_state.h"
#include "testkit_tools.h"

namespace {

using e2e::EncodeOptions;
using e2e::Mode;
using e2e::Output;
using norvtest::shellQuote;

// The page the files are cut from, and the part cut (at the page's 200 dpi).
const std::string kPage = "p13_t200_eqn-2.tif";
const char kCut[] = "-crop 640x480+300+400 +repage";

struct Variant {
  const char *name;
  // Makes the file at $out from $page (the test page) and $black (the cut min-is-black and
  // uncompressed, made first).
  const char *command;
};

const Variant kVariants[] = {
    {"convert, min-is-black, Group 4",
     "convert \"$page\" $cut -define quantum:polarity=min-is-black -compress Group4 \"$out\""},
    {"convert, min-is-black, Group 3",
     "convert \"$page\" $cut -define quantum:polarity=min-is-black -compress Fax \"$out\""},
    {"convert, min-is-black, LZW",
     "convert \"$page\" $cut -define quantum:polarity=min-is-black -compress LZW \"$out\""},
    {"convert, min-is-black, none", "cp \"$black\" \"$out\""},
    {"convert, min-is-white, Group 4", "convert \"$page\" $cut -compress Group4 \"$out\""},
    {"tiffcp, min-is-black, Group 4", "tiffcp -c g4 \"$black\" \"$out\""},
    {"tiffcp, min-is-black, Group 3 2-D", "tiffcp -c g3:2d \"$black\" \"$out\""},
    {"tiffcp, min-is-black, Deflate", "tiffcp -c zip \"$black\" \"$out\""},
    {"tiffcp, min-is-black, PackBits", "tiffcp -c packbits \"$black\" \"$out\""},
};

class PhotometricPages : public norvtest::TrackedStateTest {
 protected:
  PhotometricPages() { wantContexts_ = true; }

  void SetUp() override {
    norvtest::TrackedStateTest::SetUp();
    for (const char *tool : {"convert", "tiffcp", "tifftopnm", "tiffinfo", "tiffdump", "jbig2dec",
                             "pdftoppm", "bmptopnm"})
      if (!norvtest::toolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }

  // Runs a variant's command; the file's path, "" when it failed.
  std::string make(const Variant &v, const std::string &name) {
    const std::string out = dir_.file(name);
    const std::string script = std::string("page=") + shellQuote(e2e::pagePath(kPage)) +
                               " cut=" + shellQuote(kCut) + " black=" + shellQuote(black_) +
                               " out=" + shellQuote(out) + "; " + v.command;
    const norvtest::ToolRun run = norvtest::runTool("sh -c " + shellQuote(script) + " 2>&1");
    EXPECT_EQ(run.status, 0) << v.name << ": " << run.text();
    return run.status == 0 ? out : "";
  }

  static norvtest::Pnm tifftopnm(const std::string &path) {
    return norvtest::parsePnm(
        norvtest::runTool("tifftopnm -quiet " + shellQuote(path) + " 2>/dev/null").output);
  }

  // Every shown page (one expected) equals the reference pixel for pixel, or differs in at most
  // `allowed` pixels (a lossy conversion; the negative differs in nearly all).
  static void expectShown(const std::vector<norvtest::Pnm> &shown, const norvtest::Pnm &reference,
                          const char *reader, int64_t allowed = 0) {
    SCOPED_TRACE(reader);
    ASSERT_EQ(shown.size(), 1u);
    const int64_t differing = norvtest::differingPixels(shown[0], reference);
    EXPECT_GE(differing, 0) << "sizes differ";
    EXPECT_LE(differing, allowed);
  }

  norvtest::TempDir dir_{"photometric"};
  std::string black_;
};

TEST_F(PhotometricPages, EveryReaderShowsWhatTifftopnmShows) {
  black_ = dir_.file("black.tif");
  const norvtest::ToolRun made = norvtest::runTool(
      "convert " + shellQuote(e2e::pagePath(kPage)) + " " + kCut +
      " -define quantum:polarity=min-is-black -compress None " + shellQuote(black_) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.text();
  // The cut as the page holds it: every variant must hold the same picture.
  const norvtest::Pnm cut = tifftopnm(black_);
  ASSERT_EQ(cut.kind, '4');
  for (const Variant &v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::string tiff = make(v, "in.tif");
    ASSERT_FALSE(tiff.empty());
    const norvtest::Pnm reference = tifftopnm(tiff);
    ASSERT_EQ(reference.kind, '4');
    EXPECT_EQ(norvtest::differingPixels(reference, cut), 0) << "the tools changed the picture";
    expectShown(e2e::renderWithControl(tiff), reference, "view control, the file itself");
    for (Output output : {Output::Tfx, Output::Jbig2, Output::Pdf}) {
      SCOPED_TRACE(e2e::nameOf(output));
      const char *extension = output == Output::Tfx     ? "tif"
                              : output == Output::Jbig2 ? "jb2"
                                                        : "pdf";
      const std::string out = dir_.file(std::string("out.") + extension);
      ASSERT_EQ(e2e::encodeTiff(state_, tiff, out, EncodeOptions{output, Mode::Lossless}), 0)
          << errors_.text();
      switch (output) {
        case Output::Tfx:
          expectShown(e2e::readTfx(out), reference, "jbig2dec");
          expectShown(e2e::renderWithControl(out), reference, "view control");
          break;
        case Output::Jbig2:
          expectShown(e2e::readRawJbig2(out), reference, "jbig2dec");
          break;
        case Output::Pdf:
          expectShown(e2e::renderPdf(out, e2e::Renderer::PopplerSplash, {kPage}), reference,
                      "pdftoppm");
          break;
      }
    }
    // The control's own conversion, with the encoder's default (lossy) settings: a few pixels
    // of a letter's edge may change (63 of the cut's 307,200 do).
    const std::string tfx = dir_.file("control.tfx");
    ctl::NorvviewCtrl control;
    ASSERT_EQ(control.ConvertTiff2Tfx(tiff, tfx), 0);
    expectShown(e2e::renderWithControl(tfx), reference, "view control after ConvertTiff2Tfx",
                int64_t{reference.width} * reference.height / 100);
  }
}

}  // namespace
