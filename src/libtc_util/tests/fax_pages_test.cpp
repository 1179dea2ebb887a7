// Group 3 fax pages as the encoder reads them (tc_readTiffEx, through the image core's TIFF
// reader): pages coded by libtiff with EOLs, one- and two-dimensional, and the one-dimensional
// page with its EOLs taken out (rows following one another, or each padded to a byte with the
// fill-bits option), each equal pixel for pixel to libtiff's decoding of the page with EOLs.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "tc_util.h"
#include "testkit_fax_code.h"
#include "testkit_files.h"
#include "testkit_image.h"
#include "testkit_state.h"

namespace {

class FaxPagesTest : public norvtest::TrackedStateTest {
 protected:
  void SetUp() override {
    norvtest::TrackedStateTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Qtz_initIPWState(state_), 0);
  }
};

TEST_F(FaxPagesTest, Group3PagesWithAndWithoutEolsReadAsLibtiffDecodesThem) {
  norvtest::TempDir dir("faxpages");
  constexpr int kWidth = 1728, kHeight = 30, kRowsPerStrip = 12;
  const std::vector<uint8_t> rows = norvtest::faxTestRows(kWidth, kHeight, 3);
  for (const norvtest::Group3PageForm &k : norvtest::kGroup3PageForms) {
    SCOPED_TRACE(k.name);
    const std::string page = dir.file("page.tif");
    const std::vector<std::string> expected = norvtest::writeGroup3TestPage(
        dir.file("coded.tif"), page, rows, kWidth, kHeight, kRowsPerStrip, k.making);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kHeight));
    TcImage *record = nullptr;
    ASSERT_EQ(tc_readTiffEx(state_, page.c_str(), 0, 1, &record), 0);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->depth, 1);
    ASSERT_EQ(record->height, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      std::string row;
      for (int x = 0; x < kWidth; ++x) row += norvtest::pixel(record->image, x, y) ? '#' : '.';
      ASSERT_EQ(expected[y], row) << "row " << y;
    }
    EXPECT_EQ(tc_freeImage(state_, record), 0);
  }
}

}  // namespace
