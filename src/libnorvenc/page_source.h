// Source pages of the encoding driver: one page of a TIFF file read into a page source record
// (with the resolution defaults), and a colour page split into its text components and a
// JPEG-coded background layer on its writer page.
#ifndef NORV_PAGE_SOURCE_H
#define NORV_PAGE_SOURCE_H

#include <cstdint>

#include "enc_assembly.h"
#include "output_writer.h"
#include "qtz_image.h"
#include "qtz_owners_internal.h"
#include "qtz_sc.h"
#include "qtz_state.h"
#include "tc_util_internal.h"

struct Pixr;

namespace norvenc {

// The page source of a core image of the state's ipw context: size, resolutions (rounded to
// whole dots per inch, as wholeDpi rounds them) and, for a packed bilevel page, its framed rows
// (bytesPerRow 0 marks a colour page). An axis without a resolution (below 1 dpi) takes the
// other's; with neither, both become defaultDpi and the
// warning "No resolution given in input file, assuming <dpi> dpi." is reported. A colour page
// whose resolution was filled in gets it on its core image too (the split reads it there).
void describeSource(QtzState *state, Pixr *image, int32_t defaultDpi, NorvPageSource *source);

// The page in the first directory from *directory on (from 0) of the TIFF file opened with
// pxlOpenTiffForRead, turned by quarterTurns (0 to 3, else 10003), into *image (null at the end
// of the file, status 0) and the page source (describeSource). With besideSkipped (may be null)
// directories that hold an image beside the pages are passed over and counted there: a
// reduced-resolution copy (TIFF 6.0 NewSubfileType bit 0, or the older SubfileType 2; the
// thumbnail some scanners write before or after each page) or a transparency mask (bit 2).
// *directory becomes the directory read. Pages read in order (or the same page again) read each
// directory once. A page larger than the encoder takes is refused (2) by its size before it is
// decoded.
int32_t readSourcePage(QtzState *state, TIFF *file, NorvPageSource *source, int32_t *directory,
                       int32_t *besideSkipped, TcImage **image, int32_t quarterTurns,
                       int32_t defaultDpi);

// The page's resolution in whole dots per inch (16.16 values rounded; 0 becomes 300).
int32_t wholeDpi(int32_t fixed);

// Background reduction factor: the largest n <= xdpi / backgroundDpi (at least 1) dividing both
// xdpi and ydpi.
int32_t backgroundReduction(int32_t xdpi, int32_t ydpi, int32_t backgroundDpi);

// Frees the bitmaps of the components and the array; *components becomes null.
void freeTextComponents(QtzState *state, QtzSCTextComponent **components, int32_t count);

// The owner of a text component array; its context counts the components that still own their
// bitmaps.
void freeTextComponentArray(HeldArray *held, QtzSCTextComponent *components);
using OwnedTextComponents = qtz::Owner<QtzSCTextComponent, freeTextComponentArray, HeldArray>;

// Splits a colour page (a core image of the state's ipw context, taken over and destroyed on
// every path; a grey page of 2 or 4 bits is widened to 8 bits first) into its text components
// (*components, *count) and, when grey is given, a grey image; the background, reduced by
// backgroundReduction and JPEG-coded at jpegQuality, becomes a colour layer of the writer page.
// textInkShare, when given, receives the share of the page's ink that the text components hold
// (QtzSC_getTextInkShare), measured against the page's own paper; a page without text whose
// background is mostly dark (more than half of its green levels below mid-grey: a solid black
// or dark page, whose segmentation takes the dark for paper and finds no ink) has a share of 0,
// as a bilevel output keeps nothing of it (text on darkened paper keeps its share: the text is
// what a bilevel output is for). On failure nothing is handed out.
int32_t splitColorPage(QtzState *state, Pixr *coreImage, NorvWriterPage *page,
                       int32_t backgroundDpi, int32_t jpegQuality, int32_t componentSizeLimit,
                       QtzSCTextComponent **components, int32_t *count, QtzImage **grey,
                       float *textInkShare);

}  // namespace norvenc

#endif
