// Damaged Group 3 rows (with EOLs) in the TIFF page reader: the EOLs, not the code between them,
// tell where each row belongs. A row whose code goes on past the row's end (damaged code read as
// runs that fill the row early) is one damaged row, never two: the rows after it stay where
// their EOLs put them, as libtiff shows them. Where the rows after a damage cannot be told
// (a strip of fewer EOLs than rows, or more rows coded than the strip holds once the damage is
// passed), the rest of the strip is lost and the file counts the loss. Rows coded without an
// EOL (as some fax software writes them) and rows past a strip's end that no damage precedes
// read as before.
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testkit_fax_code.h"
#include "tiffpage_support.h"

namespace {

// Hand-made code of 8-pixel rows, read in both reading modes: the rows (libtiff's where they
// are the same), the rows a warning says do not decode, and the losses the file counts.
TEST(Group3Damage, RowsStayWhereTheirEolsPutThem) {
  iotest::Context c;
  iotest::TempDir dir;
  // EOL; EOL with the tag of a one- or two-dimensional row; rows: white 3 black 2 white 3, all
  // black, black at both ends; a code of no table; white 8 (a damaged code that fills a row).
  const std::string eol = " 000000000001 ", eol1 = eol + "1 ", eol2 = eol + "0 ";
  const std::string r0 = "1000 11 1000", r2 = "00110101 000101", r3 = "00110101 010 1110 010";
  const std::string bad = " 0000000001 ", fill = " 10011 ";
  const std::string white(8, '.');
  std::string rtc;  // the end of a page: six EOLs
  for (int i = 0; i < 6; ++i) rtc += eol;
  struct Case {
    const char *name;
    uint32_t t4Options;
    std::string code;
    int rows;
    int badRows;  // rows named in warnings as not decoding
    int64_t losses;
    const char *said;                        // what a warning says, if anything
    std::vector<std::string> expected = {};  // the rows, where libtiff's are not
  };
  const Case cases[] = {
      // Row 1 is white 8 and then the code of a whole row before the next EOL.
      {"1-D, code that goes on past a row's end", 0,
       eol + r0 + eol + fill + r0 + eol + r2 + eol + r3, 4, 1, 0, "code follows its end"},
      // Row 1 copies row 0 (V0 three times) and then holds a row's code (VR1 VR1 V0).
      {"2-D, code that goes on past a row's end", GROUP3OPT_2DENCODING,
       eol1 + r0 + eol2 + "1 1 1  011 011 1" + eol2 + "1 1 1" + eol1 + r3, 4, 1, 0,
       "code follows its end"},
      // Row 1, white 2 and black 6 (0010), takes the first 0-bit of the next EOL: decoding goes
      // on at that EOL all the same (libtiff looks for eleven 0-bits after the row and loses
      // row 2).
      {"1-D, a row that ends inside the next EOL",
       0,
       eol + r0 + eol + "0111 001" + eol + r2 + eol + r3,
       4,
       1,
       0,
       "code follows its end",
       {"...##...", "..######", "########", "#......#"}},
      // The strip's EOLs and rows past its two rows: a writer's, not a damage; libtiff skips them.
      {"1-D, rows past the strip's end", 0, eol + r0 + eol + r2 + eol + r3 + eol + r0, 2, 0, 0,
       nullptr},
      // Row 1 has no EOL, so where the rows after the fault in row 2 begin cannot be told.
      {"1-D, a fault in a strip of fewer EOLs than rows",
       0,
       eol + r0 + r2 + eol + bad + eol + r3,
       4,
       0,
       1,
       "fewer EOLs than rows",
       {"...##...", "########", white, white}},
      // Row 1 ends at an EOL the damage made, row 2 after it does not decode, and a row's code
      // is left once the strip's rows are done: which rows lie low cannot be told.
      {"1-D, a damage that makes an EOL",
       0,
       eol + r0 + eol + "0111" + eol + bad + eol + r2 + eol + r3,
       4,
       1,
       1,
       "more rows than their strip",
       {"...##...", white, white, white}},
      // An RTC's EOLs begin no row: row 1 has no EOL, and reads as it is coded.
      {"1-D, a row without an EOL in a strip that ends in an RTC",
       0,
       eol + r0 + r2 + eol + r3 + rtc,
       3,
       0,
       0,
       nullptr,
       {"...##...", "########", "#......#"}},
      // The EOL before row 2 destroyed: with the RTC's EOLs the strip has as many EOLs as rows,
      // but not one before each row, so where rows 2 and 3 begin cannot be told.
      {"1-D, a destroyed EOL in a strip that ends in an RTC",
       0,
       eol + r0 + eol + r2 + " 000000001 " + r3 + eol + r0 + rtc,
       4,
       0,
       1,
       "fewer EOLs than rows",
       {"...##...", "########", white, white}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.file("g3.tif");
    const std::vector<std::string> expected =
        tiffpagetest::writeGroup3CodePage(path, k.code, 8, k.rows, k.t4Options, k.expected);
    ASSERT_EQ(expected.size(), static_cast<size_t>(k.rows));
    for (int32_t scanline : {0, 1}) {
      SCOPED_TRACE(scanline ? "row by row" : "strip by strip");
      c.lines.clear();
      iotest::OwnedImage image(c.ctx);
      int64_t losses = -1;
      ASSERT_EQ(0, tiffpagetest::readCountingLosses(c.ctx, path, scanline, &image.pix, &losses));
      for (int32_t y = 0; y < k.rows; ++y)
        EXPECT_EQ(expected[y], tiffpagetest::rowText(image.pix, y)) << "row " << y;
      EXPECT_EQ(std::count_if(c.lines.begin(), c.lines.end(),
                              [](const std::string &l) {
                                return l.find("does not decode") != std::string::npos;
                              }),
                k.badRows);
      EXPECT_EQ(losses, k.losses);
      if (k.said != nullptr) {
        EXPECT_TRUE(tiffpagetest::anySays(c.lines, k.said));
      }
    }
  }
}

// T.4 rows coded without an EOL before them (as some fax software writes them) still read as
// they are coded, without a warning or a loss: that a strip has EOLs does not make every row
// without one a damage.
TEST(Group3Damage, RowsWithoutEolsAreNoDamage) {
  iotest::Context c;
  iotest::TempDir dir;
  for (const norvtest::LinesWithoutEolsCode &k : norvtest::kLinesWithoutEols) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.file("g3.tif");
    const std::vector<std::string> expected = tiffpagetest::writeGroup3CodePage(
        path, k.code, 8, 3, k.t4Options, {k.rows[0], k.rows[1], k.rows[2]});
    ASSERT_EQ(expected.size(), 3u);
    for (int32_t scanline : {0, 1}) {
      c.lines.clear();
      iotest::OwnedImage image(c.ctx);
      int64_t losses = -1;
      ASSERT_EQ(0, tiffpagetest::readCountingLosses(c.ctx, path, scanline, &image.pix, &losses));
      for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(expected[y], tiffpagetest::rowText(image.pix, y))
            << "row " << y << " " << scanline;
      EXPECT_TRUE(c.lines.empty()) << (c.lines.empty() ? "" : c.lines.front());
      EXPECT_EQ(losses, 0);
    }
  }
}

}  // namespace
