// End-to-end checks of the document encoder: source documents made from the bundled test pages
// (converted through e2e_encode.h), and the outside readers that take the results apart again, each
// giving the pages as P4 rasters:
// - TIFF-FX: the container reader (page count, mask layer geometry, the global data blocks each
//   mask strip names), tiffinfo and tiffdump, and jbig2dec on each page's global data and strip;
// - raw JBIG2: jbig2dec on the whole file;
// - PDF: qpdf --check, pdfimages -list (one JBIG2 image per page, of the page's size), and the
//   pages rendered by poppler (pdftocairo; pdftoppm, neither telling a syntax error) and by mutool
//   draw, each at its own resolution, all three as P4 rasters compared with the source page pixel
//   for pixel.
// - every JBIG2 stream given to jbig2dec: its code table segments read back by the reference
//   reader, with no byte after their lines.
// - TIFF-FX, as the view control shows it: the file opened through the control and each page
//   exported as the control renders it at 1:1 (SavePageAsBmp), read back by bmptopnm.
// Colour pages (cNN_cDPI_name.jpg, colour scans kept as their JPEG files) go into documents as
// RGB TIFF pages of their resolution. A bilevel output carries their text alone; what a reader of
// it must show is the text as the colour-scan segmentation finds it with the encoder's settings.
// Structural findings are gtest failures; the rasters are compared by the tests.
#ifndef NORV_E2E_DOCUMENTS_H
#define NORV_E2E_DOCUMENTS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_encode.h"
#include "testkit_files.h"
#include "testkit_pnm.h"

namespace e2e {

// The bundled test pages (file names, in page order) and their paths.
const std::vector<std::string> &testPages();
std::string pagePath(const std::string &page);
// The resolution a test page is rendered at (from its name: p01_t300_..., 300).
int pageDpi(const std::string &page);
// The page's pixels as its TIFF holds them (read with libtiff, as tifftopnm reads them; a colour
// page's JPEG file through jpegtopnm), read once per program run.
const norvtest::Pnm &sourcePage(const std::string &page);
bool isColourPage(const std::string &page);
// What a reader of the mask layer or of a bilevel output must show of the page: a bilevel page
// itself; a colour page's text components (QtzSC_getTextComponents with the encoder's settings)
// as one P4 raster; made once per program run.
const norvtest::Pnm &maskOf(const std::string &page);
// `count` pages taken from the test pages in turn, starting at `first`.
std::vector<std::string> cyclePages(size_t first, size_t count);
// A multi-page TIFF of the pages in order (tiffcp) at dir/name; "" when it cannot be made.
std::string makeDocument(const norvtest::TempDir &dir, const std::string &name,
                         const std::vector<std::string> &pages);

// The pages of an output file as each reader shows them; for TIFF-FX also the number of
// global data blocks the pages refer to.
std::vector<norvtest::Pnm> readTfx(const std::string &path, size_t *globalBlocks = nullptr);
std::vector<norvtest::Pnm> readRawJbig2(const std::string &path);
// Every page of a TIFF-FX file as the view control renders it at 1:1 (P4 for a bilevel page, P6
// for a colour page).
std::vector<norvtest::Pnm> renderWithControl(const std::string &path);
// qpdf's check and pdfimages' list against the expected page sizes.
void checkPdfStructure(const std::string &path, const std::vector<std::string> &pages);
enum class Renderer { PopplerCairo, PopplerSplash, Mutool };
// Every page rendered at the resolution of the source page in the same place.
std::vector<norvtest::Pnm> renderPdf(const std::string &path, Renderer renderer,
                                     const std::vector<std::string> &pages);

// For every image of the PDF in order (one per page): whether its JBIG2 data holds a generic
// region coded with MMR (T.6). Poppler's JBIG2 decoder does not decode every T.6 bitmap exactly
// (the test PlainT6RegionDecodesExactlyExceptInPoppler shows it on a page whose T.6 data
// no code of ours made).
std::vector<bool> pdfImagesWithMmrRegions(const std::string &path);

// A one-page PDF at dir/t6.pdf whose image is a JBIG2 stream of the test page as one MMR generic
// region holding the page's own Group 4 strip (T.6 data made by Ghostscript); "" on failure.
std::string plainT6Pdf(const norvtest::TempDir &dir, const std::string &page);

}  // namespace e2e

#endif
