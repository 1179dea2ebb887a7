// Coloured ink that the page's grey binarisation leaves as paper. The binarisation takes each
// area's threshold from its strongest edges, which on a page of black text are the black
// letters': red or blue letters beside them (rubrics, initials, a stamp) are lighter in grey and
// fall above that threshold, though in their darkest channel they lie about as far below the
// paper as the black letters do. The page's darkest channel (per pixel the least of R, G and B)
// is binarised too, with the same darkness limit; each 8-connected ink component of that, of
// which less than half is ink of the grey binarisation already, becomes ink there whole (a
// coloured letter, or the rest of one the grey binarisation cut to pieces). Components that
// mostly are ink already (black text, a little thicker or thinner in that channel) leave the
// grey binarisation as it is, so that the black text's components do not change. Coloured
// letters that black ink beside them left broken in both binarisations are then grown from their
// pieces over the darkest channel (sc_colour_grow.cpp). Failures: 1
// without memory, 2 for channels or binarisations of unlike layouts (both reported), core
// statuses as returned.
#include <algorithm>
#include <bit>

#include "pxl_components.h"
#include "pxl_owners_internal.h"
#include "pxl_pages.h"
#include "pxl_transfer.h"
#include "sc_internal.h"

namespace sc {
namespace {

// The grey binarisation, 1 on the paper, in buffer coordinates (its frame included).
struct ColourSink {
  Pixr *bilevel;
};

// Calls visit(word, mask) for each word of a packed row (most significant bit leftmost) that the
// pixels first..last (inclusive) touch, with the mask of those pixels in it.
template <typename Visit>
void forSpanWords(uint32_t *row, int32_t first, int32_t last, Visit visit) {
  const int32_t firstWord = first >> 5, lastWord = last >> 5;
  for (int32_t w = firstWord; w <= lastWord; ++w) {
    uint32_t mask = 0xFFFFFFFFu;
    if (w == firstWord) mask &= 0xFFFFFFFFu >> (first & 31);
    if (w == lastWord) mask &= 0xFFFFFFFFu << (31 - (last & 31));
    visit(row[w], mask);
  }
}

uint32_t *rowOf(Pixr *bilevel, int32_t row) {
  return reinterpret_cast<uint32_t *>(bilevel->framedData + int64_t{row} * bilevel->bytesPerRow);
}

// A component of the darkest channel's ink: counted against the grey binarisation's ink a word at
// a time, and made ink there whole when less than half of it is.
int32_t addComponent(PxlContext *, void *user, int32_t, int32_t, int32_t, int32_t, int32_t area,
                     int32_t runCount, PxlRunNode *runs) {
  Pixr *bilevel = static_cast<ColourSink *>(user)->bilevel;
  int64_t ink = 0;
  PxlRunNode *run = runs;
  for (int32_t i = 0; i < runCount && run != nullptr; ++i, run = run->next) {
    ink += run->end - run->start + 1;
    forSpanWords(rowOf(bilevel, run->row), run->start, run->end,
                 [&ink](uint32_t &word, uint32_t mask) { ink -= std::popcount(word & mask); });
  }
  if (2 * ink >= area) return 0;
  run = runs;
  for (int32_t i = 0; i < runCount && run != nullptr; ++i, run = run->next)
    forSpanWords(rowOf(bilevel, run->row), run->start, run->end,
                 [](uint32_t &word, uint32_t mask) { word &= ~mask; });
  return 0;
}

// The least of the three channels of an RGB page into a new 8-bit image. The channels share
// their layout, so the least is taken byte by byte over the framed rows.
int32_t darkestChannel(QtzState *state, Pixr *page, pxl::OwnedImage *out) {
  PxlContext *ctx = state->ipwContext;
  Pixr *channel[3] = {};
  for (int c = 0; c < 3; ++c)
    if (int32_t status = pxlGetImageChannel(ctx, page, c, &channel[c])) return status;
  const Pixr *red = channel[0];
  pxl::OwnedImage made(ctx);
  if (int32_t status = pxlCreateImageNoClear(ctx, red->width, red->height, 8, red->xResolution,
                                             red->yResolution, red->frame, made.put()))
    return status;
  const int64_t bytes = int64_t{red->bytesPerRow} * (red->height + 2 * red->frame);
  if (made->bytesPerRow != red->bytesPerRow || channel[1]->bytesPerRow != red->bytesPerRow ||
      channel[2]->bytesPerRow != red->bytesPerRow)
    return qtz::report(state, QTZ_ERR_PARAM);
  const uint8_t *r = red->framedData, *g = channel[1]->framedData, *b = channel[2]->framedData;
  uint8_t *d = made->framedData;
  for (int64_t i = 0; i < bytes; ++i) d[i] = std::min(std::min(r[i], g[i]), b[i]);
  out->reset(made.release());
  return 0;
}

}  // namespace

int32_t addColouredInk(QtzState *state, Pixr *page, int32_t darkLimit, Pixr *bilevel) {
  PxlContext *ctx = state->ipwContext;
  pxl::OwnedImage darkest(ctx), colourBits(ctx);
  int32_t status = darkestChannel(state, page, &darkest);
  if (status == 0) status = pxlBinarizeImage(ctx, darkest.get(), 0, darkLimit, colourBits.put());
  if (status != 0) return status;
  if ((status = pxlInvertImageInPlace(ctx, colourBits.get())) != 0) return status;
  if (colourBits->bytesPerRow != bilevel->bytesPerRow || colourBits->frame != bilevel->frame ||
      colourBits->width != bilevel->width || colourBits->height != bilevel->height)
    return qtz::report(state, QTZ_ERR_PARAM);
  ColourSink sink{bilevel};
  int32_t stop = 0;
  const int32_t frame = colourBits->frame;
  status = pxlFindConnectedComponents(ctx, colourBits->framedData, colourBits->bytesPerRow, frame,
                                      frame, colourBits->width, colourBits->height, 1, 1, 1, &sink,
                                      addComponent, &stop);
  if (status != 0) return status;
  colourBits.reset();
  int32_t xres = 0, yres = 0;
  if ((status = pxlGetImageResolution(ctx, page, &xres, &yres)) != 0) return status;
  const int32_t dpi = int32_t((int64_t{std::min(xres, yres)} + 0x8000) >> 16);
  return growColouredInk(state, page, darkest.get(), bilevel, dpi > 0 ? dpi : 300);
}

}  // namespace sc
