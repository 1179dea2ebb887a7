// Why a name opens no document, and where the messages of the libraries that read a document
// go: a table of files that give no page (missing, a directory, empty, another kind of file,
// TIFF files cut short in their header or in a directory, a TIFF without pages, a broken BigTIFF
// named .tif (read by the plain TIFF reader, which reads whole ones) and .tfx, a directory without
// fields, alone or naming itself as the next) with the reason the control keeps and hands to its
// message sink; a good file afterwards clears it. libtiff's warnings over a TIFF-FX document named
// .tif reach the sink as warnings and never the standard error stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "jbig2_writer.h"
#include "norvview_ctrl.h"
#include "open_failure.h"
#include "page_fixtures.h"
#include "testkit_files.h"
#include "testkit_rgb_tiff.h"
#include "testkit_tools.h"

namespace ctl_test {
namespace {

struct Lines final : comp::MessageSink {
  std::vector<std::pair<int32_t, std::string>> lines;
  void message(int32_t kind, const char *text) override { lines.emplace_back(kind, text); }
  std::vector<std::string> of(int32_t kind) const {
    std::vector<std::string> texts;
    for (const auto &[k, text] : lines)
      if (k == kind) texts.push_back(text);
    return texts;
  }
};

void le32At(Bytes *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t le32Of(const Bytes &b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{b[at + static_cast<size_t>(i)]} << (8 * i);
  return v;
}

// A one-page TIFF-FX document (a JBIG2 mask of 64 x 32) at path.
void writeTfx(const std::string &path) {
  writeMrc(path, 13, {{jbig2Mask(0, 64, 32, {}, {}, jbig2GenericClaim(64, 32, 64, 32, 1))}});
}

// A TIFF-FX document of three pages of different sizes (JBIG2 masks).
constexpr uint32_t kPageSizes[3][2] = {{64, 32}, {96, 40}, {128, 48}};
void writeThreePages(const std::string &path) {
  std::vector<PagePlan> pages;
  for (const auto &[w, h] : kPageSizes)
    pages.push_back({jbig2Mask(0, w, h, {}, {}, jbig2GenericClaim(w, h, w, h, 1))});
  writeMrc(path, 13, pages);
}

// Where directory index starts and where its first strip ends, as libtiff reads the file.
std::pair<uint64_t, uint64_t> directoryAndStripEnd(const std::string &path, tdir_t index) {
  TIFF *tiff = TIFFOpen(path.c_str(), "r");
  uint64_t *offsets = nullptr, *counts = nullptr;
  const bool read = tiff != nullptr && TIFFSetDirectory(tiff, index) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1;
  const std::pair<uint64_t, uint64_t> at{read ? TIFFCurrentDirOffset(tiff) : 0,
                                         read ? offsets[0] + counts[0] : 0};
  if (tiff != nullptr) TIFFClose(tiff);
  EXPECT_TRUE(read) << path;
  return at;
}

class OpenFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    norvtest::writeRgbTiff(dir_.file("good.tif"), {{20u, 10u}},
                           [](size_t i, uint32_t) { return i % 251; });
  }
  std::string file(const std::string &name) const { return dir_.file(name); }
  norvtest::TempDir dir_{"open_failure"};
};

TEST_F(OpenFailureTest, KeepsAndSendsWhyNoPageOpened) {
  const Bytes good = norvtest::readFile(file("good.tif"));
  ASSERT_GT(good.size(), 200u);
  ASSERT_EQ(le32Of(good, 4) > 8, true);  // the strip comes first, the directory after it
  const uint32_t firstIfd = le32Of(good, 4);
  writeTfx(file("doc.tfx"));
  const Bytes tfx = norvtest::readFile(file("doc.tfx"));
  ASSERT_GT(tfx.size(), 16u);
  const uint32_t tfxIfd = le32Of(tfx, 4);
  ASSERT_LT(tfxIfd, tfx.size());

  // The one-page document cut inside its strip, which follows its directory.
  const auto [tfxDirectory, tfxStripEnd] = directoryAndStripEnd(file("doc.tfx"), 0);
  ASSERT_LT(tfxDirectory + 100, tfxStripEnd);

  const struct {
    const char *name;
    std::function<void(const std::string &)> make;
    std::string reason;
  } cases[] = {
      {"missing.tfx", [](const std::string &) {},
       "The file cannot be read: No such file or directory."},
      {"folder.tif", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       "It is a directory, not a file."},
      {"folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       "It is a directory, not a file."},
      {"empty.tif", [](const std::string &p) { ASSERT_TRUE(norvtest::writeFile(p, Bytes{})); },
       "The file is empty."},
      {"empty.tfx", [](const std::string &p) { ASSERT_TRUE(norvtest::writeFile(p, Bytes{})); },
       "The file is empty."},
      {"photo.tif",
       [](const std::string &p) {
         ASSERT_TRUE(
             norvtest::writeFile(p, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}));
       },
       "It is not a TIFF file."},
      {"header.tfx",
       [](const std::string &p) {
         ASSERT_TRUE(norvtest::writeFile(p, Bytes{'I', 'I', 42, 0, 8}));
       },
       "The file is cut short at byte 5: inside the TIFF header."},
      // The plain TIFF reader reads BigTIFF files (a whole one opens, below): one it refuses is
      // refused for its pages; the TIFF-FX reader reads none.
      {"bigtiff.tif",
       [](const std::string &p) {
         ASSERT_TRUE(norvtest::writeFile(p, Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0}));
       },
       "It is a BigTIFF file whose pages cannot be read."},
      {"bigtiff.tfx",
       [](const std::string &p) {
         ASSERT_TRUE(norvtest::writeFile(p, Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0}));
       },
       "It is a BigTIFF file, which the viewer does not read."},
      {"no_pages.tif",
       [&good](const std::string &p) {
         Bytes b = good;
         le32At(&b, 4, 0);
         ASSERT_TRUE(norvtest::writeFile(p, b));
       },
       "It is a TIFF file without any page."},
      {"cut.tfx",
       [&tfx, tfxIfd](const std::string &p) {
         ASSERT_TRUE(norvtest::writeFile(p, Bytes(tfx.begin(), tfx.begin() + tfxIfd)));
       },
       "The file is cut short at byte " + std::to_string(tfxIfd) +
           ": page 1's directory starts at byte " + std::to_string(tfxIfd) + "."},
      {"cut_in_data.tfx",
       [&tfx, stripEnd = tfxStripEnd](const std::string &p) {
         ASSERT_TRUE(norvtest::writeFile(p, Bytes(tfx.begin(), tfx.begin() + (stripEnd - 10))));
       },
       "The file is cut short at byte " + std::to_string(tfxStripEnd - 10) +
           ": page 1's image data reaches byte " + std::to_string(tfxStripEnd) + "."},
      {"cut_in_directory.tif",
       [&good, firstIfd](const std::string &p) {
         ASSERT_TRUE(norvtest::writeFile(p, Bytes(good.begin(), good.begin() + firstIfd + 20)));
       },
       "The file is cut short at byte " + std::to_string(firstIfd + 20) +
           ": page 1's directory at byte " + std::to_string(firstIfd) + " ends at byte " +
           std::to_string(firstIfd + 2 + 12 * (good[firstIfd] | good[firstIfd + 1] << 8) + 4) +
           "."},
      {"no_tags.tif",
       [](const std::string &p) {
         ASSERT_TRUE(norvtest::writeFile(p, Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
       },
       "It is a TIFF file whose pages cannot be read."},
      {"self_linked.tfx",
       [](const std::string &p) {
         // A directory without fields that names itself as the next: whole, but a loop.
         ASSERT_TRUE(norvtest::writeFile(p, Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0}));
       },
       "It is a TIFF file whose pages cannot be read."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name);
    c.make(path);
    ctl::NorvviewCtrl control;
    Lines sink;
    control.setMessageSink(&sink);
    control.SetFileName(path);
    EXPECT_EQ(control.NumPages(), 0);
    EXPECT_EQ(control.OpenFailure(), c.reason);
    EXPECT_EQ(sink.of(comp::kMessageOpenFailure), std::vector<std::string>{c.reason});
    // A document that opens clears the reason and sends none.
    control.SetFileName(file("good.tif"));
    EXPECT_EQ(control.NumPages(), 1);
    EXPECT_EQ(control.OpenFailure(), "");
    EXPECT_EQ(sink.of(comp::kMessageOpenFailure).size(), 1u);
  }

  // A whole BigTIFF file named .tif opens (the reason above must not say it cannot be read),
  // named .tfx it goes to the TIFF-FX reader and is refused for its kind.
  if (!norvtest::toolAvailable("tiffcp")) GTEST_SKIP() << "libtiff's tools are not installed";
  const std::string big = file("big.tif");
  ASSERT_EQ(norvtest::runTool("tiffcp -8 " + norvtest::shellQuote(file("good.tif")) + " " +
                              norvtest::shellQuote(big))
                .status,
            0);
  ASSERT_EQ(norvtest::readFile(big).at(2), 43);  // the BigTIFF version
  ctl::NorvviewCtrl control;
  control.SetFileName(big);
  EXPECT_EQ(control.NumPages(), 1);
  EXPECT_EQ(control.OpenFailure(), "");
  ASSERT_EQ(std::rename(big.c_str(), file("big.tfx").c_str()), 0);
  control.SetFileName(file("big.tfx"));
  EXPECT_EQ(control.NumPages(), 0);
  EXPECT_EQ(control.OpenFailure(), "It is a BigTIFF file, which the viewer does not read.");
}

// A TIFF-FX document cut short inside the data of its last page keeps its whole pages as they
// were; the page cut short keeps the size its directory declares and is refused (its export
// answers the refusal, the message channel says why), never a page of no size. Cut inside its
// first page, it is no document, and the reason says where the file ends.
TEST_F(OpenFailureTest, PagesCutShortInTheirDataAreRefusedAtTheirOwnSize) {
  const std::string whole = file("three.tfx"), cut = file("cut.tfx");
  writeThreePages(whole);
  const Bytes bytes = norvtest::readFile(whole);
  std::vector<Bytes> before;
  {
    ctl::NorvviewCtrl control;
    control.SetFileName(whole);
    ASSERT_EQ(control.NumPages(), 3);
    for (int32_t k = 1; k <= 3; ++k) {
      ASSERT_EQ(control.SavePageAsBmp(file("page.bmp"), k, 0, 1.0), 0);
      before.push_back(norvtest::readFile(file("page.bmp")));
    }
  }
  const auto [lastDirectory, lastEnd] = directoryAndStripEnd(whole, 2);
  ASSERT_LT(lastDirectory + 100, lastEnd);
  ASSERT_TRUE(norvtest::writeFile(cut, Bytes(bytes.begin(), bytes.begin() + (lastEnd - 10))));
  ctl::NorvviewCtrl control;
  Lines sink;
  control.setMessageSink(&sink);
  control.SetFileName(cut);
  control.SetZoomFactor(1.0);
  ASSERT_EQ(control.NumPages(), 3);
  EXPECT_EQ(control.OpenFailure(), "");
  for (int32_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    control.SetCurrentPage(k);
    EXPECT_EQ(control.GetCurrentPageWidth(), static_cast<int32_t>(kPageSizes[k - 1][0]));
    EXPECT_EQ(control.GetCurrentPageHeight(), static_cast<int32_t>(kPageSizes[k - 1][1]));
    const int32_t status = control.SavePageAsBmp(file("page.bmp"), k, 0, 1.0);
    if (k < 3) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(norvtest::readFile(file("page.bmp")), before[static_cast<size_t>(k - 1)]);
    } else {
      EXPECT_NE(status, 0);
    }
  }
  EXPECT_EQ(sink.of(comp::kMessageError),
            std::vector<std::string>{"page 3 is not drawn: the file is cut short inside its data"});
  // A walk kept between questions answers as a fresh one, in any order, and starts again once
  // the file changed (written whole again).
  ctl::DirectoryChain chain;
  for (const uint32_t index : {2u, 0u, 1u, 2u, 5u})
    EXPECT_EQ(ctl::cutShortPage(cut, index, &chain).has_value(),
              ctl::cutShortPage(cut, index).has_value())
        << index;
  EXPECT_TRUE(ctl::cutShortPage(cut, 2, &chain).has_value());
  ASSERT_TRUE(norvtest::writeFile(cut, bytes));
  EXPECT_FALSE(ctl::cutShortPage(cut, 2, &chain).has_value());

  const auto [firstDirectory, firstEnd] = directoryAndStripEnd(whole, 0);
  ASSERT_LT(firstDirectory + 100, firstEnd);
  ASSERT_TRUE(norvtest::writeFile(cut, Bytes(bytes.begin(), bytes.begin() + (firstEnd - 1))));
  control.SetFileName(cut);
  EXPECT_EQ(control.NumPages(), 0);
  EXPECT_EQ(control.OpenFailure(), "The file is cut short at byte " + std::to_string(firstEnd - 1) +
                                       ": page 1's image data reaches byte " +
                                       std::to_string(firstEnd) + ".");
}

// The standard error stream's output while work runs.
std::string stderrOf(const std::string &scratch, const std::function<void()> &work) {
  std::fflush(stderr);
  const int saved = dup(2);
  FILE *capture = std::fopen(scratch.c_str(), "wb");
  if (capture == nullptr) return "(no capture)";
  dup2(fileno(capture), 2);
  work();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(capture);
  const Bytes bytes = norvtest::readFile(scratch);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(OpenFailureTest, LibraryWarningsGoToTheSinkNotTheTerminal) {
  // A TIFF-FX document named .tif: libtiff reads its first directory and meets tags it has no
  // name for.
  writeTfx(file("layers.tif"));
  for (const bool withSink : {true, false}) {
    SCOPED_TRACE(withSink ? "with a sink" : "without a sink");
    Lines sink;
    const std::string printed = stderrOf(file("stderr.txt"), [&] {
      ctl::NorvviewCtrl control;
      if (withSink) control.setMessageSink(&sink);
      control.SetFileName(file("layers.tif"));
      EXPECT_EQ(control.NumPages(), 1);
      EXPECT_TRUE(control.GetIsNorv());
    });
    EXPECT_EQ(printed, "");
    if (withSink) {
      const std::vector<std::string> warnings = sink.of(comp::kMessageWarning);
      ASSERT_FALSE(warnings.empty());
      EXPECT_NE(warnings.front().find("Unknown field with tag"), std::string::npos)
          << warnings.front();
    }
  }
}

}  // namespace
}  // namespace ctl_test
