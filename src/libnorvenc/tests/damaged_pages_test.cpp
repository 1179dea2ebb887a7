// Source pages whose coded data cannot be decoded, through the conversion entry: a document whose
// second page holds a strip or tile that libtiff cannot decode (cut short, overwritten with bytes
// of no coding) or states a Compression no reader knows fails, names the page, and leaves the
// earlier output file whole; the same pages undamaged convert. Colour pages in every compression
// libtiff codes them in, in strips and in tiles, beside grey, palette and bilevel pages. Each
// damage is one its codec can tell: libtiff takes an uncompressed strip whose byte count is short
// by the page's size, and overwritten Deflate or ZSTD data past its header decodes to other
// pixels without a complaint (no checksum is read), as overwritten uncompressed data does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "enc_convert.h"
#include "testkit_coded_tiff.h"
#include "testkit_files.h"
#include "testkit_state.h"

namespace {

using norvtest::codedColourPage;
using norvtest::codedSinglePage;
using norvtest::CodedTiffPage;
using norvtest::Spoil;

// A colour page of data uncompressed that states another Compression.
CodedTiffPage colourStatedAs(uint16_t compression) {
  CodedTiffPage page = codedColourPage(COMPRESSION_NONE, false);
  page.statedCompression = compression;
  return page;
}

class DamagedPages : public norvtest::TrackedStateTest {
 protected:
  DamagedPages() { wantContexts_ = true; }

  // A document of an undamaged colour page and then `second`.
  std::string document(const std::string &name, const CodedTiffPage &second) {
    const std::string path = dir_.file(name);
    norvtest::writeSecondPageDocument(path, second);
    return path;
  }

  norvtest::TempDir dir_{"damaged"};
};

TEST_F(DamagedPages, UndecodablePageFailsTheConversionAndKeepsTheEarlierOutput) {
  constexpr bool kTiles = true, kStrips = false;
  struct Case {
    const char *name;
    CodedTiffPage page;  // the document's second page
  };
  const Case cases[] = {
      {"colour LZW, strips, cut short",
       codedColourPage(COMPRESSION_LZW, kStrips, Spoil::kCutShort)},
      {"colour LZW, tiles, overwritten",
       codedColourPage(COMPRESSION_LZW, kTiles, Spoil::kOverwriteMiddle)},
      {"colour PackBits, strips, cut short",
       codedColourPage(COMPRESSION_PACKBITS, kStrips, Spoil::kCutShort)},
      {"colour PackBits, tiles, cut short",
       codedColourPage(COMPRESSION_PACKBITS, kTiles, Spoil::kCutShort)},
      {"colour Deflate, strips, overwritten at the start",
       codedColourPage(COMPRESSION_ADOBE_DEFLATE, kStrips, Spoil::kOverwriteStart)},
      {"colour Deflate, tiles, cut short",
       codedColourPage(COMPRESSION_ADOBE_DEFLATE, kTiles, Spoil::kCutShort)},
      {"colour old Deflate, strips, cut short",
       codedColourPage(COMPRESSION_DEFLATE, kStrips, Spoil::kCutShort)},
      {"colour LZMA, strips, overwritten",
       codedColourPage(COMPRESSION_LZMA, kStrips, Spoil::kOverwriteMiddle)},
      {"colour LZMA, tiles, cut short",
       codedColourPage(COMPRESSION_LZMA, kTiles, Spoil::kCutShort)},
      {"colour ZSTD, strips, cut short",
       codedColourPage(COMPRESSION_ZSTD, kStrips, Spoil::kCutShort)},
      {"colour ZSTD, tiles, overwritten at the start",
       codedColourPage(COMPRESSION_ZSTD, kTiles, Spoil::kOverwriteStart)},
      {"colour WebP, strips, cut short",
       codedColourPage(COMPRESSION_WEBP, kStrips, Spoil::kCutShort)},
      {"colour WebP, tiles, overwritten at the start",
       codedColourPage(COMPRESSION_WEBP, kTiles, Spoil::kOverwriteStart)},
      {"colour LERC, strips, overwritten",
       codedColourPage(COMPRESSION_LERC, kStrips, Spoil::kOverwriteMiddle)},
      {"colour LERC, tiles, cut short",
       codedColourPage(COMPRESSION_LERC, kTiles, Spoil::kCutShort)},
      {"colour PixarLog, strips, overwritten",
       codedColourPage(COMPRESSION_PIXARLOG, kStrips, Spoil::kOverwriteMiddle)},
      {"colour PixarLog, strips, cut short",
       codedColourPage(COMPRESSION_PIXARLOG, kStrips, Spoil::kCutShort)},
      // JBIG pages are one strip.
      {"colour JBIG, one strip, overwritten",
       [] {
         CodedTiffPage page = codedColourPage(COMPRESSION_JBIG, kStrips, Spoil::kOverwriteMiddle);
         page.rowsPerStrip = norvtest::kCodedHeight;
         return page;
       }()},
      // libjpeg reports a marker it does not know as an error at the strip's end, and
      // libtiff still answers success.
      {"colour JPEG, strips, overwritten",
       codedColourPage(COMPRESSION_JPEG, kStrips, Spoil::kOverwriteMiddle)},
      {"colour JPEG, tiles, overwritten",
       codedColourPage(COMPRESSION_JPEG, kTiles, Spoil::kOverwriteMiddle)},
      {"colour JPEG, strips, overwritten at the start",
       codedColourPage(COMPRESSION_JPEG, kStrips, Spoil::kOverwriteStart)},
      // Compressions no reader here knows.
      {"colour stated as 32947", colourStatedAs(32947)},
      {"colour stated as JPEG 2000 (34712)", colourStatedAs(34712)},
      {"colour stated as JPEG XL (50002)", colourStatedAs(50002)},
      {"colour stated as IT8 CT padded (32895)", colourStatedAs(32895)},
      {"colour stated as IT8 linework RLE (32896)", colourStatedAs(32896)},
      {"colour stated as IT8 monochrome (32897)", colourStatedAs(32897)},
      {"colour stated as IT8 binary line art (32898)", colourStatedAs(32898)},
      {"colour stated as Pixar film (32908)", colourStatedAs(32908)},
      {"colour tiles stated as 32947",
       [] {
         CodedTiffPage page = codedColourPage(COMPRESSION_NONE, kTiles);
         page.statedCompression = 32947;
         return page;
       }()},
      // Pages of one sample.
      {"grey LZW, cut short",
       codedSinglePage(8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, Spoil::kCutShort)},
      {"grey Deflate, overwritten",
       codedSinglePage(8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE,
                       Spoil::kOverwriteMiddle)},
      {"grey JPEG, overwritten",
       codedSinglePage(8, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, Spoil::kOverwriteMiddle)},
      {"palette LZMA, cut short",
       codedSinglePage(8, PHOTOMETRIC_PALETTE, COMPRESSION_LZMA, Spoil::kCutShort)},
      {"bilevel LZW, cut short",
       codedSinglePage(1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, Spoil::kCutShort)},
      {"bilevel ZSTD, overwritten at the start",
       codedSinglePage(1, PHOTOMETRIC_MINISWHITE, COMPRESSION_ZSTD, Spoil::kOverwriteStart)},
  };
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = dir_.file("out.tfx");
    // The same page undamaged converts (a stated Compression has no such page).
    if (c.page.statedCompression == 0) {
      CodedTiffPage whole = c.page;
      whole.spoil = Spoil::kNone;
      const std::string input = document("whole.tif", whole);
      if (HasFatalFailure()) return;
      EXPECT_EQ(norvenc::encodeTiffFileToTfx(input.c_str(), output.c_str(), state_), 0)
          << errors_.text();
    }
    const std::string input = document("damaged.tif", c.page);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(norvtest::writeFile(output, earlier));
    const size_t before = errors_.text().size();
    EXPECT_NE(norvenc::encodeTiffFileToTfx(input.c_str(), output.c_str(), state_), 0);
    const std::string said = errors_.text().substr(before);
    EXPECT_NE(said.find("Page 2 could not be read: "), std::string::npos) << said;
    EXPECT_EQ(norvtest::readFile(output), earlier);
  }
}

}  // namespace
