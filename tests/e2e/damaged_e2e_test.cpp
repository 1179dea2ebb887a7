// Damaged source pages through the encoding example (example_encode IN OUT), as a user meets
// them: a page whose data its decoder loses from a damaged point to the end of a strip or tile
// (JPEG data cut short, even by the last byte of their codes, or meeting an end of image inside,
// also with restart markers; a JPEG tile's image short of rows inside the page; PackBits runs
// that overrun their strip; Group 4 and Group 3 data that break off; a Deflate stream, in strips
// or tiles, with a Predictor or not, that fails its data check past the rows libtiff takes of its
// strip or tile) fails the conversion with status 1, names the page and leaves the earlier output
// whole; damage the decoder resynchronises after (a Group 3 row of no code before a good EOL,
// JPEG data overwritten inside a restart interval) converts with its warning. Pages that lack
// nothing inside the image, although the decoders warn (JPEG data without their end of image,
// JPEG tiles at the page's edges coded at their part inside it), convert to the very bytes their
// intact copies convert to.
// Each damaged page is the second of a document whose pages convert undamaged; the output kinds
// take turns. The conversions run in one shell. Overwritten Group 3 strips convert with each row
// where its EOL puts it, held to libtiff's decoding, or fail where a destroyed or made EOL leaves
// that untold.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "testkit_coded_tiff.h"
#include "testkit_files.h"
#include "testkit_tools.h"

namespace {

using norvtest::codedColourPage;
using norvtest::codedSinglePage;
using norvtest::CodedTiffPage;
using norvtest::Spoil;

constexpr bool kTiles = true, kStrips = false, kRefused = true, kConverted = false;

struct DamageCase {
  const char *name;
  CodedTiffPage page;  // the document's second page
  bool refused;
  const char *warning;  // what the conversion's messages say of the damage
};

CodedTiffPage greyPage(uint16_t compression, Spoil spoil) {
  return codedSinglePage(8, PHOTOMETRIC_MINISBLACK, compression, spoil);
}

CodedTiffPage faxPage(uint16_t compression, uint32_t group3Options, Spoil spoil) {
  CodedTiffPage page = codedSinglePage(1, PHOTOMETRIC_MINISWHITE, compression, spoil);
  page.group3Options = group3Options;
  return page;
}

// The page coded with a Predictor (horizontal differencing) in old Deflate.
CodedTiffPage differenced(CodedTiffPage page) {
  page.compression = COMPRESSION_DEFLATE;
  page.predictor = PREDICTOR_HORIZONTAL;
  return page;
}

// JPEG pieces with a restart marker after every MCU row, in strips of 48 rows (six intervals).
CodedTiffPage withRestarts(CodedTiffPage page) {
  page.jpegRestartRows = 1;
  page.rowsPerStrip = 48;
  return page;
}

// JPEG tiles of 32 x 32 on a page of 80 x 48, the right column and the bottom row 16 pixels
// inside it, those tiles coded at their part inside the page (the middle tile is at the bottom).
CodedTiffPage edgeTilesInside(Spoil spoil) {
  CodedTiffPage page = codedColourPage(COMPRESSION_JPEG, kTiles, spoil);
  page.width = 80;
  page.tileWidth = page.tileLength = 32;
  page.jpegEdgeTilesInside = true;
  return page;
}

const DamageCase kCases[] = {
    {"colour JPEG strips, cut short", codedColourPage(COMPRESSION_JPEG, kStrips, Spoil::kCutShort),
     kRefused, "Premature end of JPEG file"},
    {"grey JPEG strips, cut short", greyPage(COMPRESSION_JPEG, Spoil::kCutShort), kRefused,
     "Premature end of JPEG file"},
    {"colour JPEG tiles, an end of image inside",
     codedColourPage(COMPRESSION_JPEG, kTiles, Spoil::kEndOfImage), kRefused,
     "premature end of data segment"},
    {"grey JPEG strips, an end of image inside", greyPage(COMPRESSION_JPEG, Spoil::kEndOfImage),
     kRefused, "premature end of data segment"},
    {"grey JPEG strips, cut by the last byte of their codes",
     greyPage(COMPRESSION_JPEG, Spoil::kCodesCutShort), kRefused, "Premature end of JPEG file"},
    {"colour JPEG tiles coded at their part inside the page, one 8 rows short of it",
     edgeTilesInside(Spoil::kFrameShort), kRefused, "expected 32x32, got 32x8"},
    {"colour JPEG with restart markers, an end of image inside",
     withRestarts(codedColourPage(COMPRESSION_JPEG, kStrips, Spoil::kEndOfImage)), kRefused,
     "premature end of data segment"},
    // Streams that run on past their strip's rows, where libtiff stops, and fail their data
    // check there.
    {"colour Deflate strips, eight bytes overwritten",
     codedColourPage(COMPRESSION_ADOBE_DEFLATE, kStrips, Spoil::kOverwriteEightPastRows), kRefused,
     "the Deflate data of strip 1 are damaged"},
    {"colour Deflate tiles, eight bytes overwritten",
     codedColourPage(COMPRESSION_ADOBE_DEFLATE, kTiles, Spoil::kOverwriteEightPastRows), kRefused,
     "the Deflate data of tile 3 are damaged"},
    {"grey old Deflate strips with differencing, eight bytes overwritten",
     differenced(greyPage(COMPRESSION_ADOBE_DEFLATE, Spoil::kOverwriteEightPastRows)), kRefused,
     "the Deflate data of strip 1 are damaged"},
    {"colour PackBits strips, overwritten",
     codedColourPage(COMPRESSION_PACKBITS, kStrips, Spoil::kOverwriteMiddle), kRefused,
     "to avoid buffer overrun"},
    {"Group 4, cut short", faxPage(COMPRESSION_CCITTFAX4, 0, Spoil::kCutShort), kRefused,
     "CCITT Group4 data breaks off"},
    {"Group 4, overwritten", faxPage(COMPRESSION_CCITTFAX4, 0, Spoil::kOverwriteEight), kRefused,
     "CCITT Group4 data breaks off"},
    {"Group 3 2-D, cut short",
     faxPage(COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, Spoil::kCutShort), kRefused,
     "CCITT Group3 data breaks off"},
    {"Group 3 1-D, a row of no code before a good EOL",
     faxPage(COMPRESSION_CCITTFAX3, 0, Spoil::kBadFaxRow), kConverted, "does not decode"},
    {"Group 3 2-D with fill bits, a row of no code before a good EOL",
     faxPage(COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, Spoil::kBadFaxRow),
     kConverted, "does not decode"},
    {"colour JPEG with restart markers, overwritten inside an interval",
     withRestarts(codedColourPage(COMPRESSION_JPEG, kStrips, Spoil::kOverwriteEight)), kConverted,
     "JPEGLib"},
};

const char *const kSuffixes[] = {".tfx", ".jb2", ".pdf"};

TEST(DamagedSourcePages, ConversionFailsWhereDataAreLostToTheEndAndKeepsTheEarlierOutput) {
  norvtest::TempDir dir("damaged");
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  // Per case: the damaged document, then the same undamaged, each into an earlier output.
  std::string script;
  const size_t count = std::size(kCases);
  for (size_t k = 0; k < 2 * count; ++k) {
    const DamageCase &c = kCases[k % count];
    CodedTiffPage page = c.page;
    if (k >= count) page.spoil = Spoil::kNone;
    const std::string name = std::to_string(k), input = dir.file(name + ".tif");
    norvtest::writeSecondPageDocument(input, page);
    ASSERT_FALSE(testing::Test::HasFatalFailure()) << c.name;
    const std::string output = dir.file(name + kSuffixes[k % 3]);
    ASSERT_TRUE(norvtest::writeFile(output, earlier));
    script += norvtest::shellQuote(NORV_EXAMPLE_ENCODE) + " " + norvtest::shellQuote(input) + " " +
              norvtest::shellQuote(output) + " >" + norvtest::shellQuote(dir.file(name + ".log")) +
              " 2>&1; echo $?\n";
  }
  const norvtest::ToolRun run = norvtest::runTool(script);
  const std::vector<std::string> statuses = norvtest::linesOf(run.text());
  ASSERT_EQ(statuses.size(), 2 * count) << run.errors;
  for (size_t k = 0; k < 2 * count; ++k) {
    const DamageCase &c = kCases[k % count];
    const bool damaged = k < count;
    SCOPED_TRACE(std::string(c.name) + (damaged ? "" : ", undamaged"));
    const std::string name = std::to_string(k);
    const std::vector<uint8_t> log = norvtest::readFile(dir.file(name + ".log"));
    const std::string said(log.begin(), log.end());
    const bool refused = damaged && c.refused;
    EXPECT_EQ(statuses[k], refused ? "1" : "0") << said;
    const std::vector<uint8_t> output = norvtest::readFile(dir.file(name + kSuffixes[k % 3]));
    if (refused) {
      EXPECT_EQ(output, earlier);
      EXPECT_NE(said.find("Page 2 could not be read"), std::string::npos) << said;
    } else {
      EXPECT_GT(output.size(), earlier.size());
    }
    EXPECT_EQ(said.find(c.warning) != std::string::npos, damaged) << said;
  }
}

// The page without its damage, every tile coded whole.
CodedTiffPage intactCopy(CodedTiffPage page) {
  page.spoil = Spoil::kNone;
  page.jpegEdgeTilesInside = false;
  return page;
}

CodedTiffPage oneStrip(CodedTiffPage page) {
  page.rowsPerStrip = page.height;
  return page;
}

TEST(DamagedSourcePages, PagesThatLackNothingInsideTheImageConvertAsTheirIntactCopies) {
  const struct {
    const char *name;
    CodedTiffPage page;  // the document's second page
  } cases[] = {
      {"grey JPEG, its one strip without its end of image",
       oneStrip(greyPage(COMPRESSION_JPEG, Spoil::kNoEndOfImage))},
      {"colour JPEG strips, one without its end of image",
       codedColourPage(COMPRESSION_JPEG, kStrips, Spoil::kNoEndOfImage)},
      {"colour JPEG with restart markers, one without its end of image",
       withRestarts(codedColourPage(COMPRESSION_JPEG, kStrips, Spoil::kNoEndOfImage))},
      {"colour JPEG tiles at the edges coded at their part inside the page",
       edgeTilesInside(Spoil::kNone)},
  };
  norvtest::TempDir dir("whole");
  // Per page and output kind: the page's document and its intact copy's, each converted.
  std::string script;
  for (size_t k = 0; k < std::size(cases); ++k) {
    for (const bool intact : {false, true}) {
      const std::string name = std::to_string(k) + (intact ? "i" : "d");
      norvtest::writeSecondPageDocument(dir.file(name + ".tif"),
                                        intact ? intactCopy(cases[k].page) : cases[k].page);
      ASSERT_FALSE(testing::Test::HasFatalFailure()) << cases[k].name;
      for (const char *suffix : kSuffixes)
        script += norvtest::shellQuote(NORV_EXAMPLE_ENCODE) + " " +
                  norvtest::shellQuote(dir.file(name + ".tif")) + " " +
                  norvtest::shellQuote(dir.file(name + suffix)) + " >/dev/null 2>&1; echo $?\n";
    }
  }
  const norvtest::ToolRun run = norvtest::runTool(script);
  const std::vector<std::string> statuses = norvtest::linesOf(run.text());
  ASSERT_EQ(statuses.size(), std::size(cases) * 2 * std::size(kSuffixes)) << run.errors;
  for (size_t k = 0; k < std::size(cases); ++k) {
    for (size_t j = 0; j < std::size(kSuffixes); ++j) {
      const char *suffix = kSuffixes[j];
      SCOPED_TRACE(std::string(cases[k].name) + ", " + suffix);
      // The statuses come per page: its kinds damaged, then its intact copy's.
      EXPECT_EQ(statuses[k * 6 + j], "0");
      EXPECT_EQ(statuses[k * 6 + 3 + j], "0");
      const std::vector<uint8_t> output =
          norvtest::readFile(dir.file(std::to_string(k) + "d" + suffix));
      EXPECT_FALSE(output.empty());
      EXPECT_EQ(output, norvtest::readFile(dir.file(std::to_string(k) + "i" + suffix)));
    }
  }
}

// A bilevel page of marks that run down several rows, as a scan's strokes do (two-dimensional
// rows code mostly vertical modes), in three strips of 32 rows.
constexpr uint32_t kFaxWidth = 256, kFaxHeight = 96, kFaxStripRows = 32;

uint8_t faxScanByte(size_t i, uint32_t y) {
  unsigned byte = 0;
  for (size_t x = 8 * i; x < 8 * i + 8; ++x)
    byte = byte << 1 | ((x / 6 + y / 9) % 4 == 0 || (x + 2 * y) % 53 < 3);
  return static_cast<uint8_t>(byte);
}

// The raw bytes of strip `strip` of page 1.
std::vector<uint8_t> rawStrip(const std::string &path, uint32_t strip) {
  std::vector<uint8_t> raw;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return raw;
  raw.resize(TIFFGetStrileByteCount(tif, strip));
  if (TIFFReadRawStrip(tif, strip, raw.data(), static_cast<tmsize_t>(raw.size())) < 0) raw.clear();
  TIFFClose(tif);
  return raw;
}

// The EOLs of T.4 code: runs of eleven or more 0-bits that a 1-bit ends.
int eolCount(const std::vector<uint8_t> &code) {
  int eols = 0, zeros = 0;
  for (size_t i = 0; i < 8 * code.size(); ++i) {
    const bool one = (code[i / 8] >> (7 - i % 8)) & 1;
    eols += one && zeros >= 11;
    zeros = one ? 0 : zeros + 1;
  }
  return eols;
}

// The rows of a P4 page ('#' black), as libtiffPageRows gives them.
std::vector<std::string> pnmRows(const norvtest::Pnm &page) {
  std::vector<std::string> rows;
  for (int y = 0; y < page.height; ++y) {
    std::string row;
    for (int x = 0; x < page.width; ++x) row += page.sample(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// Group 3 pages (one- and two-dimensional, EOLs byte-aligned or not) whose middle strip has eight
// bytes overwritten at various places, converted as a user converts them (losslessly into raw
// JBIG2, read back by jbig2dec) and held to libtiff's decoding of the same file. Where the damage
// leaves the strip as many EOLs as it had, each row belongs where its EOL puts it: the page
// converts, and every row libtiff shows undamaged is the source row (no damaged row becomes two,
// no row lands low, the strip's last rows are not lost). Where the damage destroyed an EOL or
// made one, where the rows after it belong cannot be told: the conversion fails with status 1,
// names the page and keeps the earlier output. The conversions run in one shell.
TEST(DamagedSourcePages, Group3RowsAfterDamageStayWhereTheirEolsPutThem) {
  norvtest::TempDir dir("g3damage");
  const struct {
    const char *name;
    uint32_t options;
  } forms[] = {{"1-D", 0},
               {"1-D, EOLs byte-aligned", GROUP3OPT_FILLBITS},
               {"2-D", GROUP3OPT_2DENCODING},
               {"2-D, EOLs byte-aligned", GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS}};
  const uint32_t places[] = {140, 230, 460, 470, 900};  // thousandths of the strip
  struct Conversion {
    std::string name, output, log, pbm;
    std::vector<std::string> source, libtiff;
    bool eolsKept;
  };
  std::vector<Conversion> conversions;
  std::string script;
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const auto &form : forms) {
    CodedTiffPage page = faxPage(COMPRESSION_CCITTFAX3, form.options, Spoil::kNone);
    page.width = kFaxWidth, page.height = kFaxHeight, page.rowsPerStrip = kFaxStripRows;
    const auto pattern = [](size_t i, uint32_t y, uint32_t) { return faxScanByte(i, y); };
    const std::string whole = dir.file("whole.tif");
    norvtest::writeCodedTiff(whole, {page}, pattern);
    ASSERT_FALSE(testing::Test::HasFatalFailure()) << form.name;
    const std::vector<std::string> source = norvtest::libtiffPageRows(whole);
    ASSERT_EQ(source.size(), size_t{kFaxHeight}) << form.name;
    const int eols = eolCount(rawStrip(whole, 1));
    for (const uint32_t place : places) {
      page.spoil = Spoil::kOverwriteEight;
      page.overwrittenAt = place;
      const std::string name = std::to_string(conversions.size());
      const std::string input = dir.file(name + ".tif");
      norvtest::writeCodedTiff(input, {page}, pattern);
      ASSERT_FALSE(testing::Test::HasFatalFailure()) << form.name << " " << place;
      Conversion c{std::string(form.name) + ", at " + std::to_string(place) + "/1000",
                   dir.file(name + ".jb2"),
                   dir.file(name + ".log"),
                   dir.file(name + ".pbm"),
                   source,
                   norvtest::libtiffPageRows(input),
                   eolCount(rawStrip(input, 1)) == eols};
      ASSERT_TRUE(norvtest::writeFile(c.output, earlier));
      script += norvtest::shellQuote(NORV_EXAMPLE_ENCODE) + " " + norvtest::shellQuote(input) +
                " " + norvtest::shellQuote(c.output) + " --lossless >" +
                norvtest::shellQuote(c.log) +
                " 2>&1; status=$?; echo $status; [ $status != 0 ] || jbig2dec -q -t pbm -o " +
                norvtest::shellQuote(c.pbm) + " " + norvtest::shellQuote(c.output) + "\n";
      conversions.push_back(std::move(c));
    }
  }
  const norvtest::ToolRun run = norvtest::runTool(script);
  const std::vector<std::string> statuses = norvtest::linesOf(run.text());
  ASSERT_EQ(statuses.size(), conversions.size()) << run.errors;
  for (size_t k = 0; k < conversions.size(); ++k) {
    const Conversion &c = conversions[k];
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> log = norvtest::readFile(c.log);
    const std::string said(log.begin(), log.end());
    if (!c.eolsKept) {
      EXPECT_EQ(statuses[k], "1") << said;
      EXPECT_EQ(norvtest::readFile(c.output), earlier);
      EXPECT_NE(said.find("Page 1 could not be read"), std::string::npos) << said;
      continue;
    }
    EXPECT_EQ(statuses[k], "0") << said;
    const std::vector<std::string> rows = pnmRows(norvtest::readPnm(c.pbm));
    if (rows.size() != c.source.size() || c.libtiff.size() != c.source.size()) {
      ADD_FAILURE() << "rows: " << rows.size() << " converted, " << c.libtiff.size()
                    << " by libtiff";
      continue;
    }
    bool damaged = false;
    for (size_t y = 0; y < rows.size(); ++y) {
      if (c.libtiff[y] == c.source[y]) {
        EXPECT_EQ(rows[y], c.source[y]) << "row " << y;
      }
      damaged |= rows[y] != c.source[y];
    }
    EXPECT_EQ(said.find("does not decode") != std::string::npos, damaged) << said;
  }
}

}  // namespace
