// JPEG-compressed source pages through the conversion entry. A grey page in JPEG strips coded as
// writers code them (baseline, libjpeg's progressive script, a script of a dozen scans, which
// libtiff's codec decodes to the same pixels, arithmetic coding) converts to the same document as
// its baseline coding. A page whose strips hold many small scans (22 strips of 4096 x 256 pixels
// in 99 scans each: a pass over every block of the strip a scan, more decoding work than a page
// may), also behind a comment segment of no data whose length field says 0 (which libjpeg skips
// before decoding every scan), or many arithmetic-coded refinement scans (each deciding every
// coefficient of every block) fails the conversion before libtiff decodes any of it, names the
// page and why, and leaves the earlier output file as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "enc_convert.h"
#include "testkit_files.h"
#include "testkit_jpeg.h"
#include "testkit_large_tiff.h"
#include "testkit_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using norvtest::JpegCoding;
using norvtest::JpegKind;

class JpegSourcePages : public norvtest::TrackedStateTest {
 protected:
  JpegSourcePages() { wantContexts_ = true; }
  norvtest::TempDir dir_{"jpegpages"};
};

TEST_F(JpegSourcePages, ScansPastAPagesWorkFailTheConversionAndTheUsualScriptsConvert) {
  constexpr uint32_t kRows = 256;
  struct Case {
    const char *name;
    uint32_t width, strips;
    JpegCoding coding;
    int repeatedScans;  // the coding's last scan repeated until the strip holds these (0: none)
    bool converts;
    bool shortComment = false;  // a COM segment of length 0 after the strip's SOI
  } cases[] = {
      {"baseline", 512, 2, {.kind = JpegKind::Grey}, 0, true},
      {"libjpeg's progressive script",
       512,
       2,
       {.kind = JpegKind::Grey, .progressive = true},
       0,
       true},
      {"a script of 13 scans",
       512,
       2,
       {.kind = JpegKind::Grey, .scans = norvtest::scriptOfDozensOfScans(1)},
       0,
       true},
      {"arithmetic coding, progressive",
       512,
       2,
       {.kind = JpegKind::Grey, .progressive = true, .arithmetic = true},
       0,
       true},
      {"22 strips of 99 small scans over 4096 x 256",
       4096,
       22,
       {.kind = JpegKind::Grey, .scans = norvtest::scriptOfSmallLastScans(1)},
       99,
       false},
      {"16 strips of 99 small scans over 1024 x 256 behind a comment of length 0",
       1024,
       16,
       {.kind = JpegKind::Grey, .scans = norvtest::scriptOfSmallLastScans(1)},
       99,
       false,
       true},
      {"8 strips of 40 arithmetic-coded refinement scans over 1024 x 256",
       1024,
       8,
       {.kind = JpegKind::Grey, .arithmetic = true, .scans = norvtest::scriptEndingInRefinement(1)},
       40,
       false},
  };
  const std::string input = dir_.file("page.tif"), output = dir_.file("out.tfx");
  const std::string first = dir_.file("baseline.tfx");
  const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes strip =
        norvtest::encodeJpeg(norvtest::testPicture(static_cast<int>(c.width), kRows, 1, 4),
                             static_cast<int>(c.width), kRows, c.coding);
    if (c.repeatedScans > 0) strip = norvtest::withRepeatedLastScan(strip, c.repeatedScans);
    if (c.shortComment) strip = norvtest::withShortComment(strip, 0);
    ASSERT_FALSE(strip.empty());
    norvtest::writeJpegStripTiff(input, c.width, c.strips * kRows, kRows, 1, {strip});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(norvtest::writeFile(output, earlier));
    const size_t before = errors_.text().size();
    const int32_t status = norvenc::encodeTiffFileToTfx(input.c_str(), output.c_str(), state_);
    const std::string said = errors_.text().substr(before);
    if (c.converts) {
      EXPECT_EQ(status, 0) << said;
      if (&c == &cases[0]) {
        ASSERT_TRUE(norvtest::writeFile(first, norvtest::readFile(output)));
      } else {
        EXPECT_EQ(norvtest::readFile(output), norvtest::readFile(first));
      }
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(said.find("Page 1 could not be read: "), std::string::npos) << said;
      EXPECT_NE(said.find("its JPEG data's scans take more decoding work than a page may"),
                std::string::npos)
          << said;
      EXPECT_EQ(norvtest::readFile(output), earlier);
    }
  }
}

}  // namespace
