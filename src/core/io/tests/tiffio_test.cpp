// TIFF library binding: message lines through the opening context, modes, the client
// procedures, closing with a status and the close that keeps the handle.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>

#include "io_support.h"
#include "pxl_tiff.h"

namespace {

using iotest::Context;
using iotest::MemoryFile;

// Writes one uncompressed 1-bit page of width x height in one strip with the given rows.
bool writePage(TIFF *tif, uint32_t width, uint32_t height, std::vector<uint8_t> &rows) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip of the whole height keeps the page in strip 0, the only strip writePage fills.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // TIFFWriteEncodedStrip gives -1 on failure, so any count of zero or more counts as success.
  return TIFFWriteEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size())) >= 0;
}

std::vector<uint8_t> patternRows(uint32_t width, uint32_t height) {
  // Each row is rounded up to whole bytes, so width 37 gives 5 bytes a row and 37 x 9 gives 45
  // bytes, the size writePage's single strip expects.
  std::vector<uint8_t> rows(((width + 7) / 8) * height);
  // The value i * 37 + 11 wraps modulo 256, so neighbouring bytes differ and a read that drops or
  // shifts bytes fails the comparison.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 37 + 11);
  return rows;
}

TEST(TiffBinding, MissingFileGivesOneCannotOpenLine) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("missing.tif");
  EXPECT_EQ(nullptr, pxlTiffOpen(c.ctx, path.c_str(), "r"));
  ASSERT_EQ(1u, c.lines.size());
  // Exactly one line is expected: errors carry the "Disaster in" prefix, libtiff's module, then
  // the text and a full stop.
  EXPECT_EQ("Disaster in TIFFOpen: " + path + ": Cannot open.\n", c.lines[0]);
}

TEST(TiffBinding, BadModeIsRefusedWithoutTouchingTheFileSystem) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("new.tif");
  EXPECT_EQ(nullptr, pxlTiffOpen(c.ctx, path.c_str(), "x"));
  ASSERT_EQ(1u, c.lines.size());
  EXPECT_EQ("Disaster in TIFFOpen: \"x\": Bad mode.\n", c.lines[0]);
  // The bad mode is refused before any file is created.
  EXPECT_FALSE(std::filesystem::exists(path));

  MemoryFile memory;
  EXPECT_EQ(nullptr, memory.open(c.ctx, "q"));
  ASSERT_EQ(2u, c.lines.size());
  // The client open reports under its own module, TIFFClientOpen, and adds the second line.
  EXPECT_EQ("Disaster in TIFFClientOpen: \"q\": Bad mode.\n", c.lines[1]);
}

TEST(TiffBinding, ContextWithoutCallbackBehavesTheSame) {
  // Only the return values are checked here, since this context is built with false.
  Context c(false);
  EXPECT_EQ(nullptr, pxlTiffOpen(c.ctx, "/nonexistent/dir/file.tif", "r"));
  EXPECT_EQ(nullptr, pxlTiffOpen(c.ctx, "/tmp/x.tif", "x"));
}

TEST(TiffBinding, NoContextClosesTheHandle) {
  MemoryFile memory;
  // Without a context the open fails, yet the client's close procedure still runs exactly once.
  EXPECT_EQ(nullptr, memory.open(nullptr, "w"));
  EXPECT_EQ(1, memory.closes);
}

TEST(TiffBinding, LinesWithoutModuleAndLongTexts) {
  Context c;
  pxlTiffReportError(c.ctx, nullptr, "code %d", 5);
  pxlTiffReportWarning(c.ctx, nullptr, "code %d", 6);
  pxlTiffReportWarning(c.ctx, "Mod", "w");
  const std::string longText(2000, 'a');
  pxlTiffReportError(c.ctx, "Mod", "%s", longText.c_str());
  ASSERT_EQ(4u, c.lines.size());
  EXPECT_EQ("Disaster: code 5.\n", c.lines[0]);
  EXPECT_EQ("Minor Problem: code 6.\n", c.lines[1]);
  EXPECT_EQ("Minor Problem in Mod: w.\n", c.lines[2]);
  // A long text is cut so the whole line is 511 characters; the ending ".\n" is kept, which
  // substr(509) checks as the last two characters.
  EXPECT_EQ(511u, c.lines[3].size());
  EXPECT_EQ(0u, c.lines[3].find("Disaster in Mod: aaa"));
  EXPECT_EQ(".\n", c.lines[3].substr(509));
}

TEST(TiffBinding, WritesFilesThatReadBackAndPassTiffinfo) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("page.tif");
  std::vector<uint8_t> rows = patternRows(37, 9);
  TIFF *tif = pxlTiffOpen(c.ctx, path.c_str(), "w");
  ASSERT_NE(nullptr, tif);
  EXPECT_EQ(c.ctx, pxlTiffGetContext(tif));
  ASSERT_TRUE(writePage(tif, 37, 9, rows));
  EXPECT_EQ(0, pxlTiffClose(tif));

  tif = pxlTiffOpen(c.ctx, path.c_str(), "r");
  ASSERT_NE(nullptr, tif);
  // TIFFGetMode reports the open flags that "r" and, below, "r+" map to.
  EXPECT_EQ(O_RDONLY, TIFFGetMode(tif));
  std::vector<uint8_t> back(rows.size());
  EXPECT_EQ(static_cast<tmsize_t>(rows.size()),
            TIFFReadEncodedStrip(tif, 0, back.data(), static_cast<tmsize_t>(back.size())));
  EXPECT_EQ(rows, back);
  EXPECT_EQ(0, pxlTiffClose(tif));

  tif = pxlTiffOpen(c.ctx, path.c_str(), "r+");
  ASSERT_NE(nullptr, tif);
  EXPECT_EQ(O_RDWR, TIFFGetMode(tif));
  EXPECT_EQ(0, pxlTiffClose(tif));
  // None of the three opens or closes produced a line.
  EXPECT_TRUE(c.lines.empty());

  if (!iotest::haveTools({"tiffinfo"})) GTEST_SKIP() << "tiffinfo not installed";
  const norvtest::ToolRun info = norvtest::runTool("tiffinfo -D " + path);
  EXPECT_EQ(0, info.status) << info.errors;
  // Searching for "rror" catches both "Error" and "error" in tiffinfo's output and messages.
  EXPECT_EQ(std::string::npos, (info.text() + info.errors).find("rror")) << info.errors;
}

// A little-endian file whose directory holds a tag libtiff does not know: libtiff warns.
std::vector<uint8_t> fileWithUnknownTag() {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) { f.push_back(v & 0xFF), f.push_back(v >> 8 & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    // Entries of type 3 hold their value in the first two bytes of the 4-byte value field, padded
    // with zeros; the others fill all four.
    u16(tag), u16(type), u32(1), type == 3 ? (u16(value), u16(0)) : u32(value);
  };
  // The strip data start after the 8-byte header, the 2-byte entry count, nine 12-byte entries and
  // the 4-byte next-directory offset: 8 + 2 + 108 + 4 = 122.
  const uint32_t dataOffset = 8 + 2 + 9 * 12 + 4;
  u16(9);
  entry(256, 3, 8);  // width
  entry(257, 3, 2);  // height
  entry(258, 3, 1);
  entry(259, 3, 1);
  entry(262, 3, 0);
  entry(273, 4, dataOffset);
  entry(278, 3, 2);
  entry(279, 4, 2);
  entry(65000, 3, 7);
  // A next-directory offset of zero ends the chain, and the two strip bytes follow at dataOffset.
  u32(0);
  f.push_back(0xF0), f.push_back(0x0F);
  return f;
}

TEST(TiffBinding, WarningsArriveAsWarningsAndNothingReachesStderr) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("unknown_tag.tif");
  iotest::writeFile(path, fileWithUnknownTag());
  // Capturing stderr shows that libtiff's messages go only to the context's lines.
  testing::internal::CaptureStderr();
  TIFF *tif = pxlTiffOpen(c.ctx, path.c_str(), "r");
  ASSERT_NE(nullptr, tif);
  uint8_t strip[2] = {0, 0};
  EXPECT_EQ(2, TIFFReadEncodedStrip(tif, 0, strip, 2));
  // The file has one strip, so reading strip 5 must fail; the expression yields tif only if that
  // read succeeds.
  EXPECT_EQ(nullptr, TIFFReadRawStrip(tif, 5, strip, 2) >= 0 ? tif : nullptr);  // no strip 5
  EXPECT_EQ(0, pxlTiffClose(tif));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  ASSERT_GE(c.lines.size(), 2u);
  EXPECT_EQ(0u, c.lines[0].find("Minor Problem in TIFFReadDirectory: ")) << c.lines[0];
  EXPECT_NE(std::string::npos, c.lines[0].find("65000")) << c.lines[0];
  // The last line comes from the failed read of strip 5.
  EXPECT_EQ(0u, c.lines.back().find("Disaster in ")) << c.lines.back();
  EXPECT_EQ(".\n", c.lines.back().substr(c.lines.back().size() - 2));
}

TEST(TiffBinding, CorruptHeaderIsReportedAndTheHandleClosed) {
  Context c;
  MemoryFile memory;
  memory.bytes = {'I', 'I', 43, 0, 1, 2, 3, 4};
  // The header is refused, yet the client's close procedure runs once and a Disaster line is
  // reported.
  EXPECT_EQ(nullptr, memory.open(c.ctx, "r"));
  EXPECT_EQ(1, memory.closes);
  ASSERT_FALSE(c.lines.empty());
  EXPECT_EQ(0u, c.lines[0].find("Disaster in ")) << c.lines[0];
}

TEST(TiffBinding, FailedWriteMakesTheCloseFail) {
  Context c;
  std::vector<uint8_t> rows = patternRows(64, 64);
  {
    MemoryFile full;  // the header cannot be written: the open fails
    // With a limit of zero the memory file takes no bytes, so the header cannot be written.
    full.limit = 0;
    EXPECT_EQ(nullptr, full.open(c.ctx, "w"));
    EXPECT_EQ(1, full.closes);
    ASSERT_FALSE(c.lines.empty());
    EXPECT_EQ(0u, c.lines[0].find("Disaster in "));
  }
  // Each limit lets the open succeed but falls short of the 512 bytes of strip data of a 64 x 64
  // page, so the failure surfaces at close as PXL_ERR_FILE_WRITE; writePage's own result is not
  // checked because the short write may show only later.
  for (size_t limit : {size_t{16}, size_t{200}, size_t{600}}) {
    MemoryFile memory;
    memory.limit = limit;
    TIFF *tif = memory.open(c.ctx, "w");
    ASSERT_NE(nullptr, tif);
    writePage(tif, 64, 64, rows);
    EXPECT_EQ(PXL_ERR_FILE_WRITE, pxlTiffClose(tif)) << limit;
    // A failing close still runs the close procedure exactly once.
    EXPECT_EQ(1, memory.closes);
  }
  MemoryFile memory;
  TIFF *tif = memory.open(c.ctx, "w");
  ASSERT_NE(nullptr, tif);
  ASSERT_TRUE(writePage(tif, 64, 64, rows));
  EXPECT_EQ(0, pxlTiffClose(tif));
}

TEST(TiffBinding, CloseContentsKeepsTheDescriptorOpen) {
  Context c;
  iotest::TempDir dir;
  const std::string path = dir.file("keep.tif");
  std::vector<uint8_t> rows = patternRows(16, 4);
  TIFF *tif = pxlTiffOpen(c.ctx, path.c_str(), "w");
  ASSERT_NE(nullptr, tif);
  // The descriptor is taken before closing so it can be checked afterwards.
  const int fd = TIFFFileno(tif);
  ASSERT_TRUE(writePage(tif, 16, 4, rows));
  PxlTiffClient *client = nullptr;
  EXPECT_EQ(0, pxlTiffCloseContents(tif, &client));
  ASSERT_NE(nullptr, client);
  // After pxlTiffCloseContents the descriptor stays valid and the file holds more than a header.
  EXPECT_NE(-1, fcntl(fd, F_GETFD));
  EXPECT_GT(lseek(fd, 0, SEEK_END), 8);
  EXPECT_EQ(0, pxlTiffReleaseClient(client));
  // Releasing the client closes the descriptor, so fcntl then fails with -1.
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
}

TEST(TiffBinding, DescriptorProcedures) {
  // A descriptor of -1 gives a size of 0.
  EXPECT_EQ(0u, pxlTiffSizeProc(reinterpret_cast<thandle_t>(intptr_t{-1})));
  void *base = nullptr;
  toff_t size = 0;
  // With no handle the map procedure returns 0, meaning no mapping.
  EXPECT_EQ(0, pxlTiffMapProc(nullptr, &base, &size));
}

}  // namespace
