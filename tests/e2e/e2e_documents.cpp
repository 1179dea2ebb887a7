// Source documents of the end-to-end checks and the outside readers of the encoder's output
// files (see e2e_documents.h).
#include "e2e_documents.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "jbig2_file_format.h"
#include "norvview_ctrl.h"
#include "output_writer.h"
#include "ovr_context.h"
#include "ovr_document.h"
#include "ovr_file_hooks.h"
#include "qtz_sc.h"
#include "testkit_image.h"
#include "testkit_tools.h"

namespace e2e {

namespace {

using norvtest::shellQuote;

// The container reader over one open file.
class TfxReader {
 public:
  // Opens the file with stdio, makes an I/O context and opens the document through `hooks_`, which
  // is already built because members initialise before this body runs. Each failure is recorded as
  // a test failure. When the file or the context is missing, `doc_` stays null, and `readTfx`
  // checks for that through `document()` before reading anything.
  explicit TfxReader(const std::string &path) {
    file_ = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file_, nullptr) << path;
    EXPECT_EQ(ovrCreateIoContext(0, &ctx_), 0);
    if (file_ == nullptr || ctx_ == nullptr) return;
    stream_ = OvrHookedFile{file_, 0, &hooks_};
    EXPECT_EQ(ovrOpenDocument(ctx_, &stream_, 0, fileHookRead, fileHookWrite, fileHookSeek,
                              fileHookSeekEnd, fileHookTell, &doc_),
              0);
    EXPECT_NE(doc_, nullptr) << path << " is not a TIFF file";
  }
  // Releases in the reverse order of the constructor: the document, then the context, then the
  // file. Each is released only if it was made, so a reader whose open failed partway still cleans
  // up.
  ~TfxReader() {
    if (doc_ != nullptr) {
      EXPECT_EQ(ovrCloseDocument(doc_), 0);
    }
    if (ctx_ != nullptr) {
      EXPECT_EQ(ovrDestroyIoContext(ctx_), 0);
    }
    if (file_ != nullptr) std::fclose(file_);
  }
  // A copy would share `file_` and the document and close them twice, and its `stream_` would
  // still point at the other object's `hooks_`.
  TfxReader(const TfxReader &) = delete;
  TfxReader &operator=(const TfxReader &) = delete;

  OvrDocHandle *document() const { return doc_; }

  // Copies `length` bytes of the global data block at `index`, then frees the library's buffer on
  // this reader's context. When the read yields no buffer, the result is an empty vector.
  std::vector<uint8_t> globalData(uint32_t index) {
    uint8_t *data = nullptr;
    uint32_t length = 0, size = 0, entryLong = 0;
    uint16_t entryWord = 0;
    EXPECT_EQ(ovrReadGlobalData(doc_, index, &data, &length, &size, &entryWord, &entryLong), 0)
        << "global data block " << index;
    std::vector<uint8_t> bytes(data, data + (data == nullptr ? 0 : length));
    if (data != nullptr) ovrFreeData(ctx_, reinterpret_cast<void **>(&data));
    return bytes;
  }

  // Reads strip 0 over `height` rows between `ovrBeginRead` and `ovrEndRead`. Only the `got` bytes
  // actually delivered are copied, not the buffer's capacity.
  std::vector<uint8_t> strip(OvrIfdHandle *ifd, uint32_t height) {
    EXPECT_EQ(ovrBeginRead(ifd, 0), 0);
    uint8_t *buffer = nullptr;
    uint32_t capacity = 0, got = 0;
    EXPECT_EQ(ovrReadStrip(ifd, 0, height, &buffer, &capacity, &got), 0);
    std::vector<uint8_t> bytes(buffer, buffer + (buffer == nullptr ? 0 : got));
    if (buffer != nullptr) ovrFreeData(ctx_, reinterpret_cast<void **>(&buffer));
    EXPECT_EQ(ovrEndRead(ifd), 0);
    return bytes;
  }

  // The mask strip split into the global data indices it names and the coded page.
  bool splitStrip(OvrIfdHandle *ifd, const std::vector<uint8_t> &strip,
                  std::vector<uint32_t> &indices, std::vector<uint8_t> &coded) {
    // `ovrParseStripHeader` yields the list of global data indices the strip refers to and where
    // the coded page starts. The index list is copied and then freed on this reader's context; on
    // a nonzero status, `indices` and `coded` are left untouched and false is returned.
    uint32_t count = 0, codedSize = 0;
    uint32_t *list = nullptr;
    const uint8_t *start = nullptr;
    const int32_t status = ovrParseStripHeader(ifd, strip.data(), uint32_t(strip.size()), &count,
                                               &list, &start, &codedSize);
    EXPECT_EQ(status, 0);
    if (status != 0) return false;
    indices.assign(list, list + (list == nullptr ? 0 : count));
    if (list != nullptr) ovrFreeData(ctx_, reinterpret_cast<void **>(&list));
    coded.assign(start, start + codedSize);
    return true;
  }

 private:
  // The hooks route the library's reads, writes and seeks to C stdio on `file_`. The lambdas adapt
  // `fread` and `fwrite` to the signatures the hooks expect.
  OvrFileHooks hooks_{
      [](void *b, size_t s, size_t c, FILE *f) { return std::fread(b, s, c, f); },
      [](const void *b, size_t s, size_t c, FILE *f) { return std::fwrite(b, s, c, f); },
      std::fseek, std::ftell};
  FILE *file_ = nullptr;
  OvrIoContext *ctx_ = nullptr;
  OvrHookedFile stream_{};
  OvrDocHandle *doc_ = nullptr;
};

// jbig2dec on a page's bytes after the global data it needs (embedded streams), each with no
// byte after the lines of its code tables.
norvtest::Pnm decodeEmbedded(const std::vector<uint8_t> &globals,
                             const std::vector<uint8_t> &page) {
  // Both streams must end exactly after their code tables' lines before they are decoded; an empty
  // globals stream is checked as well.
  for (const std::vector<uint8_t> *stream : {&globals, &page})
    EXPECT_EQ(jbtest::codeTableBytesLeftOver(jbtest::parseEmbeddedStream(*stream)), 0u)
        << "bytes after a code table's lines";
  norvtest::TempDir dir("e2e_page");
  EXPECT_TRUE(norvtest::writeFile(dir.file("g.jb2"), globals));
  EXPECT_TRUE(norvtest::writeFile(dir.file("p.jb2"), page));
  // With no global data, only the page file is passed. Otherwise the globals come first, so that
  // jbig2dec (`-e`, embedded streams) has the dictionaries before the page segments that refer to
  // them.
  const std::string inputs =
      globals.empty() ? shellQuote(dir.file("p.jb2"))
                      : shellQuote(dir.file("g.jb2")) + " " + shellQuote(dir.file("p.jb2"));
  const norvtest::ToolRun run = norvtest::runTool(
      "jbig2dec -q -e -t pbm -o " + shellQuote(dir.file("out.pbm")) + " " + inputs + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.text();
  return norvtest::readPnm(dir.file("out.pbm"));
}

// The first page of a bilevel TIFF file (any coding libtiff decodes, stored in strips) as P4,
// 1 = black as its PhotometricInterpretation says; read in this process with libtiff, as
// tifftopnm reads it, without starting a program per page (tifftopnm's pixel-by-pixel
// conversion cost as much as rendering the page). Invalid when the page is not bilevel.
norvtest::Pnm readBilevelTiff(const std::string &path) {
  // `photometric` starts at 0xFFFF, so a file without the tag fails the bilevel check rather than
  // passing as one of the two kinds.
  norvtest::Pnm pnm;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return pnm;
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, photometric = 0xFFFF;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool bilevel =
      bits == 1 && samples == 1 && !TIFFIsTiled(tif) && width > 0 && height > 0 &&
      (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
  EXPECT_TRUE(bilevel) << path << ": " << width << "x" << height << ", " << bits << " bits, "
                       << samples << " samples, photometric " << photometric;
  if (bilevel) {
    pnm.kind = '4', pnm.width = int(width), pnm.height = int(height);
    const size_t rowBytes = size_t(pnm.rowBytes());
    pnm.raster.assign(rowBytes * height, 0);
    // The buffer is at least libtiff's scanline size, since `TIFFReadScanline` fills that much,
    // and at least `rowBytes`, since the copy below reads that many bytes.
    std::vector<uint8_t> line(std::max<size_t>(rowBytes, size_t(TIFFScanlineSize(tif))));
    // In MinIsBlack data a 1-bit is white, so each byte is inverted to make 1 mean black. For
    // example, 0xF0 (four white pixels, then four black) becomes 0x0F.
    const uint8_t invert = photometric == PHOTOMETRIC_MINISBLACK ? 0xFF : 0;
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) != 1) {
        ADD_FAILURE() << path << ": row " << y << " unreadable";
        // An unreadable row empties the whole result, so callers see an invalid kind rather than a
        // partly filled raster.
        pnm = {};
        break;
      }
      for (size_t i = 0; i < rowBytes; ++i) pnm.row(int(y))[i] = line[i] ^ invert;
    }
  }
  TIFFClose(tif);
  return pnm;
}

}  // namespace

// The page list is built once on first use and shared by every caller. Its order is the order
// `cyclePages` walks.
const std::vector<std::string> &testPages() {
  static const std::vector<std::string> pages = {
      "p01_t300_bash-1.tif",        "p02_t300_bash-8.tif",       "p03_t300_bash-16.tif",
      "p04_t300_bash-24.tif",       "p05_t300_bash-32.tif",      "p06_t300_bash-48.tif",
      "p07_t300_groff-2.tif",       "p08_t300_gs-2.tif",         "p09_t300_grops-3.tif",
      "p10_t300_tbl-2.tif",         "p11_t200_bash-56.tif",      "p12_t200_bash-64.tif",
      "p13_t200_eqn-2.tif",         "p14_t200_pic-2.tif",        "p15_t600_bash-72.tif",
      "p16_t600_bash-80.tif",       "p17_t600_troff-2.tif",      "p18_t600_groff-4.tif",
      "p19_d200_digits-times8.tif", "p20_d200_digits-helv7.tif", "p21_h300_ps2pdf-screen.tif",
      "p22_h300_tbl-floyd.tif"};
  return pages;
}

std::string pagePath(const std::string &page) {
  return std::string(NORV_E2E_DATA) + "/" + page;
}

// The resolution is the three characters after the `pNN_` prefix and its kind letter. For example,
// "p01_t300_bash-1.tif" gives "300" and "p19_d200_digits-times8.tif" gives "200". A name too short
// or not numeric there makes `stoi` throw.
int pageDpi(const std::string &page) {
  return std::stoi(page.substr(5, 3));
}

bool isColourPage(const std::string &page) {
  return page.size() > 4 && page.substr(page.size() - 4) == ".jpg";
}

// Each page is read once per run and kept in a static map. `std::map` references stay valid when
// later pages are inserted, so the returned reference outlives other calls. A failed read is
// cached too and is not retried.
const norvtest::Pnm &sourcePage(const std::string &page) {
  static std::map<std::string, norvtest::Pnm> pages;
  auto found = pages.find(page);
  if (found != pages.end()) return found->second;
  const bool colour = isColourPage(page);
  norvtest::Pnm pnm =
      colour ? norvtest::parsePnm(
                   norvtest::runTool("jpegtopnm " + shellQuote(pagePath(page)) + " 2>/dev/null")
                       .output)
             : readBilevelTiff(pagePath(page));
  EXPECT_EQ(pnm.kind, colour ? '6' : '4') << "reading " << page;
  return pages.emplace(page, std::move(pnm)).first->second;
}

namespace {

// The page as a TIFF file: a bilevel page's own; a colour page's pixels as an RGB TIFF of the
// page's resolution, made once per program run.
std::string pageTiff(const std::string &page) {
  // The RGB TIFF is made only when the file is still empty or missing. The static directory lives
  // for the whole program run, so later documents reuse it.
  if (!isColourPage(page)) return pagePath(page);
  static norvtest::TempDir dir("e2e_colour");
  const std::string path = dir.file(page + ".tif");
  if (norvtest::readFile(path).empty()) {
    const std::string dpi = std::to_string(pageDpi(page));
    const norvtest::ToolRun run = norvtest::runTool(
        "jpegtopnm " + shellQuote(pagePath(page)) + " 2>/dev/null | pnmtotiff -truecolor " +
        "-xresolution " + dpi + " -yresolution " + dpi + " > " + shellQuote(path) + " 2>/dev/null");
    EXPECT_EQ(run.status, 0) << "an RGB TIFF of " << page;
  }
  return path;
}

// The colour page's text components, found with the settings the encoder uses (its default
// options for the page's resolution, component size limit 1), drawn into one P4 raster.
norvtest::Pnm textComponents(const std::string &page) {
  // The mask starts all white at the page's size; if the state cannot be set up, that blank raster
  // is returned.
  const norvtest::Pnm &rgb = sourcePage(page);
  norvtest::Bitmap mask(rgb.width, rgb.height);
  QtzState *state = nullptr;
  EXPECT_EQ(Qtz_initQtzState(&state, nullptr, nullptr, nullptr, nullptr, 1, 1), 0);
  if (state == nullptr) return norvtest::pnmFromBitmap(mask);
  QtzSCState *sc = nullptr;
  QtzSCTextComponent *components = nullptr;
  int32_t count = 0;
  const int dpi = pageDpi(page);
  EXPECT_EQ(QtzSC_init(state, &sc), 0);
  EXPECT_EQ(QtzSC_defaultOptions(sc, dpi, dpi), 0);
  // Set after `QtzSC_defaultOptions`, so this value overrides the resolution's default size limit.
  sc->options.componentSizeLimit = 1;
  EXPECT_EQ(QtzSC_process(sc, norvtest::imageFromPnm(state->ipwContext, rgb, dpi)), 0);
  EXPECT_EQ(QtzSC_getTextComponents(sc, &components, &count), 0);
  // Each component's set pixels are drawn at the component's offset on the page, then its bitmap
  // is freed.
  for (int32_t i = 0; i < count; ++i) {
    const QtzSCTextComponent &c = components[i];
    for (int y = 0; y < c.bitmap->hdr.height; ++y)
      for (int x = 0; x < c.bitmap->hdr.width; ++x)
        if (norvtest::pixel(c.bitmap->rows[y], x, 1) != 0) mask.set(c.x + x, c.y + y);
    QtzImage_free(c.bitmap);
  }
  // The component array goes back through the state's own allocator, so it is released before the
  // state is cleaned up.
  state->alloc.release(components);
  QtzSC_done(sc);
  Qtz_cleanupQtzState(&state);
  return norvtest::pnmFromBitmap(mask);
}

}  // namespace

// A bilevel page is its own mask. Colour masks are computed once per page and cached the same way
// as `sourcePage` caches pages.
const norvtest::Pnm &maskOf(const std::string &page) {
  if (!isColourPage(page)) return sourcePage(page);
  static std::map<std::string, norvtest::Pnm> masks;
  auto found = masks.find(page);
  if (found != masks.end()) return found->second;
  return masks.emplace(page, textComponents(page)).first->second;
}

// Indices wrap around the page list. With the 22 pages above, first 20 and count 4 give p21, p22,
// p01, p02.
std::vector<std::string> cyclePages(size_t first, size_t count) {
  std::vector<std::string> pages;
  for (size_t k = 0; k < count; ++k) pages.push_back(testPages()[(first + k) % testPages().size()]);
  return pages;
}

// tiffcp joins the pages' TIFF files, in the given order, into one multi-page file. An empty path
// tells the caller the tool failed.
std::string makeDocument(const norvtest::TempDir &dir, const std::string &name,
                         const std::vector<std::string> &pages) {
  std::string command = "tiffcp";
  for (const std::string &p : pages) command.append(" ").append(shellQuote(pageTiff(p)));
  const std::string path = dir.file(name);
  const norvtest::ToolRun run = norvtest::runTool(command + " " + shellQuote(path) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.text();
  return run.status == 0 ? path : "";
}

// Both libtiff tools must exit with status 0 and print nothing containing "rror", which matches
// "Error" and "error" alike.
std::vector<norvtest::Pnm> readTfx(const std::string &path, size_t *globalBlocks) {
  std::vector<norvtest::Pnm> pages;
  // The libtiff tools: every directory readable, no error.
  for (const char *tool : {"tiffinfo", "tiffdump"}) {
    const norvtest::ToolRun run =
        norvtest::runTool(std::string(tool) + " " + shellQuote(path) + " 2>&1");
    EXPECT_EQ(run.status, 0) << tool << ": " << run.text();
    EXPECT_EQ(run.text().find("rror"), std::string::npos) << tool << ": " << run.text();
  }
  TfxReader reader(path);
  if (reader.document() == nullptr) return pages;
  uint8_t headerKind = 0, subKind = 0;
  uint16_t pageCount = 0;
  EXPECT_EQ(ovrGetDocumentInfo(reader.document(), &headerKind, &subKind, &pageCount), 0);
  std::map<uint32_t, std::vector<uint8_t>> blocks;
  // A page that cannot be read still adds an empty Pnm, so the result's indices stay aligned with
  // page numbers.
  for (int32_t k = 0; k < pageCount; ++k) {
    SCOPED_TRACE("TIFF-FX page " + std::to_string(k + 1));
    const uint32_t *counts = nullptr;
    uint32_t layers = 0;
    uint16_t attribute = 0;
    OvrPageHandle *page = nullptr;
    EXPECT_EQ(ovrGetPage(reader.document(), k, &counts, &layers, &attribute, &page), 0);
    // The page needs at least two layers, and `counts[1]`, the stripe count of the layer read
    // below, must be one.
    if (page == nullptr || layers < 2 || counts[1] != 1) {
      ADD_FAILURE() << "no mask layer of one stripe";
      pages.emplace_back();
      continue;
    }
    uint32_t x, y, xRes, yRes, width, height, rowsPerStrip, bits, kind;
    OvrIfdHandle *ifd = nullptr;
    EXPECT_EQ(ovrGetStripeIfd(page, 2, 0, &x, &y, &xRes, &yRes, &width, &height, &rowsPerStrip,
                              &bits, &kind, nullptr, &ifd),
              0);
    std::vector<uint32_t> indices;
    std::vector<uint8_t> coded;
    if (ifd == nullptr || !reader.splitStrip(ifd, reader.strip(ifd, height), indices, coded)) {
      pages.emplace_back();
      continue;
    }
    std::vector<uint8_t> globals;
    // Global blocks are cached by index, so a block shared by several pages is read once. The
    // map's size is the number of distinct blocks the document's pages name. The page's globals
    // are joined in the order its strip lists them.
    for (uint32_t index : indices) {
      auto found = blocks.find(index);
      if (found == blocks.end()) found = blocks.emplace(index, reader.globalData(index)).first;
      globals.insert(globals.end(), found->second.begin(), found->second.end());
    }
    norvtest::Pnm decoded = decodeEmbedded(globals, coded);
    EXPECT_EQ(decoded.width, int(width));
    EXPECT_EQ(decoded.height, int(height));
    pages.push_back(std::move(decoded));
  }
  if (globalBlocks != nullptr) *globalBlocks = blocks.size();
  return pages;
}

// The control numbers its pages from 1. Each page overwrites the same BMP file, which is converted
// to PNM before the next page is saved.
std::vector<norvtest::Pnm> renderWithControl(const std::string &path) {
  std::vector<norvtest::Pnm> shown;
  ctl::NorvviewCtrl control;
  control.SetFileName(path);
  EXPECT_GT(control.NumPages(), 0) << "the control opens no page of " << path;
  norvtest::TempDir dir("e2e_control");
  const std::string bmp = dir.file("page.bmp");
  for (int32_t k = 1; k <= control.NumPages(); ++k) {
    EXPECT_EQ(control.SavePageAsBmp(bmp, k, 0, 1.0), 0) << "page " << k;
    shown.push_back(norvtest::parsePnm(
        norvtest::runTool("bmptopnm " + shellQuote(bmp) + " 2>/dev/null").output));
  }
  return shown;
}

// With `-o -`, jbig2dec writes every page to standard output one after another, and `parsePnms`
// splits them into separate images.
std::vector<norvtest::Pnm> readRawJbig2(const std::string &path) {
  EXPECT_EQ(jbtest::codeTableBytesLeftOver(jbtest::parseJbig2File(norvtest::readFile(path))), 0u)
      << path << ": bytes after a code table's lines";
  const norvtest::ToolRun run =
      norvtest::runTool("jbig2dec -q -t pbm -o - " + shellQuote(path) + " 2>/dev/null");
  EXPECT_EQ(run.status, 0) << "jbig2dec " << path;
  return norvtest::parsePnms(run.output);
}

// The expected image sizes are those of the source pages, in document order.
void checkPdfStructure(const std::string &path, const std::vector<std::string> &pages) {
  std::vector<std::pair<int, int>> sizes;
  for (const std::string &page : pages)
    sizes.emplace_back(sourcePage(page).width, sourcePage(page).height);
  norvtest::expectPdfJbig2Images(path, sizes);
}

// Consecutive pages of one resolution share a single renderer run. For example, resolutions 300,
// 300, 200, 600 give runs over pages 1-2 at 300, page 3 at 200 and page 4 at 600.
std::vector<norvtest::Pnm> renderPdf(const std::string &path, Renderer renderer,
                                     const std::vector<std::string> &pages) {
  norvtest::TempDir dir("e2e_render");
  // One run of the renderer per stretch of pages of one resolution, each into a directory of its
  // own; the runs are one shell script, whose status is the last failing run's.
  std::string script = "status=0\n";
  std::vector<std::string> stretches;
  for (size_t first = 0; first < pages.size();) {
    const int dpi = pageDpi(pages[first]);
    size_t last = first;
    while (last + 1 < pages.size() && pageDpi(pages[last + 1]) == dpi) ++last;
    const std::string from = std::to_string(first + 1), to = std::to_string(last + 1);
    const std::string res = std::to_string(dpi);
    const std::string out = dir.file(std::to_string(stretches.size()));
    stretches.push_back(out);
    std::error_code made;
    EXPECT_TRUE(std::filesystem::create_directory(out, made)) << out << ": " << made.message();
    std::string command;
    if (renderer == Renderer::PopplerSplash) {
      command = "pdftoppm -mono -r " + res + " -f " + from + " -l " + to + " " + shellQuote(path) +
                " " + shellQuote(out + "/p");
    } else if (renderer == Renderer::PopplerCairo) {
      // Uncompressed TIFF pages: writing and reading them back costs half what PNG costs.
      command = "pdftocairo -tiff -tiffcompression none -mono -r " + res + " -f " + from + " -l " +
                to + " " + shellQuote(path) + " " + shellQuote(out + "/p");
    } else {
      // mutool numbers its output files with four digits through `%04d`, which sorts correctly as
      // text.
      command = "mutool draw -q -A 0 -c mono -r " + res + " -o " + shellQuote(out + "/p-%04d.pbm") +
                " " + shellQuote(path) + " " + from + "-" + to;
    }
    script += command + " 2>&1 || status=$?\n";
    first = last + 1;
  }
  const norvtest::ToolRun run = norvtest::runTool(script + "exit $status");
  EXPECT_EQ(run.status, 0) << run.text();
  // Poppler reads the file without a complaint (it tells bytes left in a JBIG2 segment after
  // what it reads of it as a syntax error, and draws the page all the same).
  if (renderer != Renderer::Mutool) {
    EXPECT_EQ(run.text().find("Syntax Error"), std::string::npos) << run.text();
  }
  // Each stretch's pages in the order of their names (the renderers number them with leading
  // zeros).
  std::vector<norvtest::Pnm> shown;
  // Because each run has its own directory, sorting a directory's names gives page order within
  // it. The directories are taken in run order, so the result follows the document. Each file is
  // removed once read.
  for (const std::string &stretch : stretches) {
    std::vector<std::string> names;
    std::error_code listed;
    for (const auto &entry : std::filesystem::directory_iterator(stretch, listed))
      names.push_back(entry.path().string());
    EXPECT_FALSE(listed) << stretch << ": " << listed.message();
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      shown.push_back(renderer == Renderer::PopplerCairo ? readBilevelTiff(name)
                                                         : norvtest::readPnm(name));
      std::remove(name.c_str());
    }
  }
  return shown;
}

namespace {

// Whether a JBIG2 stream (embedded organisation: segments one after another) holds a generic
// region segment (types 36, 38, 39) whose flags say MMR. Segment headers as ITU-T T.88 7.2.
bool holdsMmrRegion(const std::vector<uint8_t> &d) {
  // `be32` returns 0 for a read past the end, so a truncated header cannot read out of bounds. The
  // loop needs six bytes: the four-byte segment number, the flags byte and the first referred-to
  // byte.
  size_t at = 0;
  auto be32 = [&](size_t p) {
    return p + 4 <= d.size() ? uint32_t(d[p]) << 24 | uint32_t(d[p + 1]) << 16 |
                                   uint32_t(d[p + 2]) << 8 | d[p + 3]
                             : 0u;
  };
  while (at + 6 <= d.size()) {
    const uint32_t number = be32(at);
    const uint8_t flags = d[at + 4];
    const uint32_t type = flags & 0x3F;
    size_t p = at + 5;
    uint32_t referred = d[p] >> 5;
    // The top three bits give the referred-to count. The value 7 means the long form: a 29-bit
    // count followed by one retention bit per referred segment plus one, rounded up to bytes. For
    // example, 10 referred segments take (10 + 8) / 8 = 2 bytes. In the short form the retention
    // bits share the first byte.
    if (referred == 7) {
      referred = be32(p) & 0x1FFFFFFF;
      p += 4 + (referred + 8) / 8;
    } else {
      ++p;
    }
    // Referred segment numbers are one byte wide when this segment's number is at most 256, two
    // bytes when at most 65536, and four bytes otherwise.
    p += size_t(referred) * (number <= 256 ? 1 : number <= 65536 ? 2 : 4);
    // Flag bit 0x40 selects a four-byte page association instead of a one-byte one.
    p += (flags & 0x40) ? 4 : 1;
    const uint32_t length = be32(p);
    p += 4;
    // A generic region's data begin with the 17-byte region segment information (width, height, x,
    // y, combination flags). The next byte is the generic region flags, whose bit 0 is MMR.
    if ((type == 36 || type == 38 || type == 39) && p + 17 < d.size() && (d[p + 17] & 1) != 0)
      return true;
    if (length == 0xFFFFFFFF) return false;  // unknown length: not made by our writers
    at = p + length;
  }
  return false;
}

}  // namespace

// pdfimages `-all` writes JBIG2 image streams as `.jb2e` files. Sorting the names gives the tool's
// numbering order, so each entry of the result matches an image in turn. Only `.jb2e` files are
// examined.
std::vector<bool> pdfImagesWithMmrRegions(const std::string &path) {
  norvtest::TempDir dir("e2e_images");
  const norvtest::ToolRun run = norvtest::runTool("pdfimages -all " + shellQuote(path) + " " +
                                                  shellQuote(dir.file("i")) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.text();
  std::vector<bool> mmr;
  const norvtest::ToolRun list = norvtest::runTool("ls " + shellQuote(dir.path()) + " | sort");
  for (const std::string &name : norvtest::linesOf(list.text()))
    if (name.size() > 5 && name.substr(name.size() - 5) == ".jb2e")
      mmr.push_back(holdsMmrRegion(norvtest::readFile(dir.file(name))));
  return mmr;
}

namespace {

// A one-page PDF of the page's size in points at its resolution (written as the encoder's PDF
// writes it), whose page is the image (dictionary entries after /Subtype /Image and the stream
// bytes) drawn over the whole page.
std::string onePagePdf(int width, int height, int dpi, const std::string &imageEntries,
                       const std::string &imageData) {
  // The content stream scales the unit image square to the page through the same matrix the
  // encoder's writer uses. The five objects are numbered 1 to 5 in vector order, which is how the
  // references above name them.
  const norvenc::Points wide = norvenc::pointsOf(width, dpi), high = norvenc::pointsOf(height, dpi);
  const char *w = wide.text, *h = high.text;
  const norvenc::ImageMatrix m = norvenc::imageMatrixOf(width, dpi, height, dpi);
  const std::string content = std::string("q ") + m.width.text + " 0 0 " + m.height.text + " 0 " +
                              m.bottom.text + " cm /Im Do Q";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ") + w + " " + h +
          "] /Resources << /XObject << /Im 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
          std::to_string(height) + " " + imageEntries + " /Length " +
          std::to_string(imageData.size()) + " >>\nstream\n" + imageData + "\nendstream",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // Each object's byte offset is recorded before it is written, because the cross-reference table
  // lists where every object begins.
  for (size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // Each cross-reference entry must be exactly 20 bytes: a ten-digit offset, a space, the
    // generation number 00000, a space, "n", a space and a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Appends `v` in big-endian order; for example, 300 becomes 00 00 01 2C.
void putBe32(std::string &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

// The one strip of a one-strip TIFF (little- or big-endian, first directory).
std::string tiffStrip(const std::vector<uint8_t> &f) {
  // The first byte, 'I' or 'M', gives the byte order. `get` reads `n` bytes as one value in that
  // order and stops at the file's end, so missing bytes count as zero.
  if (f.size() < 8) return "";
  const bool little = f[0] == 'I';
  auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n && at + k < f.size(); ++k)
      v |= uint32_t(f[at + (little ? k : n - 1 - k)]) << (8 * k);
    return v;
  };
  const uint32_t ifd = get(4, 4);
  uint32_t offset = 0, count = 0;
  // Each directory entry takes 12 bytes after the 2-byte entry count. For tags 273 (StripOffsets)
  // and 279 (StripByteCounts), only the single value held in the entry is taken, 2 bytes when the
  // type is SHORT (3) and 4 otherwise. This is why the file must have exactly one strip.
  for (uint32_t e = 0; e < get(ifd, 2); ++e) {
    const size_t at = ifd + 2 + 12 * e;
    const uint32_t value = get(at + 8, get(at + 2, 2) == 3 ? 2 : 4);
    if (get(at, 2) == 273) offset = value;
    if (get(at, 2) == 279) count = value;
  }
  // An empty count, or a strip reaching past the end of the file, gives an empty string.
  if (count == 0 || uint64_t{offset} + count > f.size()) return "";
  return std::string(f.begin() + offset, f.begin() + offset + count);
}

}  // namespace

// The page's strip bytes are placed unchanged after the region's MMR flag, forming one
// page-information segment and one generic region segment. The result is a one-page PDF carrying
// the page's own coded data.
std::string plainT6Pdf(const norvtest::TempDir &dir, const std::string &page) {
  const norvtest::Pnm &source = sourcePage(page);
  const std::string t6 = tiffStrip(norvtest::readFile(pagePath(page)));
  if (t6.empty()) return "";
  // Segment headers (ITU-T T.88 7.2): number, type, no referred segments, page 1, data length.
  auto segment = [](uint32_t number, uint8_t type, const std::string &data) {
    std::string s;
    putBe32(s, number);
    s += char(type);
    s += char(0);
    s += char(1);
    putBe32(s, uint32_t(data.size()));
    return s + data;
  };
  std::string pageInfo, region;
  // Page information: width, height, and x and y resolution left at 0, followed by the flags byte
  // and the two striping bytes.
  for (uint32_t v : {uint32_t(source.width), uint32_t(source.height), 0u, 0u}) putBe32(pageInfo, v);
  pageInfo += std::string(3, '\0');  // flags, no striping
  // The region covers the whole page at offset 0, 0.
  for (uint32_t v : {uint32_t(source.width), uint32_t(source.height), 0u, 0u}) putBe32(region, v);
  region += char(0);  // combination operator OR
  region += char(1);  // MMR
  region += t6;
  const std::string stream = segment(0, 48, pageInfo) + segment(1, 38, region);
  const std::string path = dir.file("t6.pdf");
  const std::string pdf =
      onePagePdf(source.width, source.height, pageDpi(page),
                 "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode", stream);
  return norvtest::writeFile(path, pdf) ? path : "";
}

}  // namespace e2e
