// The colour-scan segmentation's records and the steps of its find-text pipeline, shared by
// the units of the library: labelling and component measures, the neighbour graph and text
// lines, the two-pass propagation, the background test, joining and background painting.
#ifndef SC_INTERNAL_H
#define SC_INTERNAL_H

#include <cstdint>

#include "pxl_image.h"
#include "qtz_adt.h"
#include "qtz_internal.h"
#include "qtz_sc.h"

// One connected component of the binarised page or of its inverse.
struct QtzSCComponent {
  int32_t pixelCount;
  uint8_t r, g, b;
  int32_t maxX, maxY, minX, minY;
  int32_t centreX, centreY;
  int32_t width, height, maxSide;
  QtzAdtList *neighbours;  // of ScLink, ascending by distance; only while the graph is built
  int32_t complexity;
  int32_t index;
  int32_t text;
  int32_t seedMark;   // placed on a seed's map
  int64_t lineStamp;  // the number of the line tried last that it joined
  int32_t paper;      // 1: a component of the binarised page's paper, not of its ink
  int32_t lone;       // 1: text as a lone glyph, not as a line's member (sc_lone.cpp)
  int32_t enclosing;  // the one component of the other kind around it (ink or paper), else -1
  QtzSCTextComponent *output;  // its record while the text components are handed out
};

namespace sc {

// A page whose text lines hold at least this share of its ink is a page of text (text pages hold
// 0.41 to 0.58 of it, engravings below 0.04): the steps that would take more of an engraving's
// hatching than of its text search further there only.
inline constexpr float kTextPageShare = 0.2f;

// A neighbour link (pool class 0).
struct Link {
  QtzSCComponent *linked;
  float distance;
};

// A marked cell of a distance image: one below the largest int32, so that adding 1 is safe.
inline constexpr int32_t kMarked = 2147483646;

// A rectangle of cells of a map: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct Window {
  int32_t x0, y0, x1, y1;
};

// Two-pass city-block propagation over a window of a distance map and a value map with the
// same cell stride: every cell takes the value of the source (distance 0) nearest to it when
// that is nearer than its starting distance. Values are int32 labels or 3-byte colours.
void propagateLabels(int32_t *distance, int32_t *labels, int64_t stride, const Window &w);
void propagateColours(int32_t *distance, uint8_t *rgb, int64_t distanceStride, int64_t rgbStride,
                      int32_t width, int32_t height);

// The label of page pixel (x, y), -1 <= x <= width, -1 <= y <= height.
inline int32_t *labelRow(const QtzImage *labels, int32_t y) {
  return reinterpret_cast<int32_t *>(labels->rows[y]);
}

// Adds to the binarised page (1 on the paper) the components of ink of an RGB page's darkest
// channel, binarised with the darkness limit, that are mostly paper in it (coloured letters).
int32_t addColouredInk(QtzState *state, Pixr *page, int32_t darkLimit, Pixr *bilevel);
// Grows the coloured pieces of the binarised page's ink (1 on the paper) into the pixels around
// them that lie halfway from the paper to the piece in the darkest channel and in chroma (red
// letters that black ink beside them left broken in both binarisations).
int32_t growColouredInk(QtzState *state, Pixr *page, const Pixr *darkest, Pixr *bilevel,
                        int32_t dpi);
// Ink pixels of the binarised page (1 on the paper) that are not clearly darker than the mean
// grey around them become paper, except where ink fills most of the neighbourhood.
int32_t thinLightInk(QtzState *state, const Pixr *grey, Pixr *bilevel, int32_t dpi);
// Labels the binarised page and its inverse into a new label map; the component count, how
// many of them (the first) are ink, and whether the page is flat ink on flat paper (its grey
// image holds exactly two levels, its ink every pixel of the darker one, and the ink is no fine
// texture such as a dithered picture).
int32_t labelComponents(QtzSCState *sc, Pixr *page, QtzImage **labels, int32_t *count,
                        int32_t *inkCount, bool *flat);
// Box, centre, size and colour of every component from the label map and working image.
int32_t computeComponentStats(QtzSCState *sc);
// Flags the components from index inkCount on as paper, records the component of the other kind
// that encloses each one, and takes the counters of letters (paper enclosed by one ink component
// of similar size) out of the text search (max side 0).
int32_t setAsideCounters(QtzSCState *sc, int32_t inkCount);
// Neighbour lists of similar components (freed by growTextLines or freeNeighbourLists).
int32_t buildNeighbourGraph(QtzSCState *sc);
void freeNeighbourLists(QtzSCState *sc);
// Text flags of the members of accepted text lines.
int32_t growTextLines(QtzSCState *sc);
// On a page of text whose letters are `across` pixels high (their median extent across the
// lines), single ink components no line holds that stand alone and are of a letter's size and a
// line's colour become text, flagged lone (a page number, a large initial).
int32_t takeLoneGlyphs(QtzSCState *sc, int32_t across);
// Text components of the colour of the background under them stop being text.
int32_t dropBackgroundColoured(QtzSCState *sc);
// Small components next to a text component of its colour become text.
int32_t joinSmallComponents(QtzSCState *sc);
// Light text on a dark panel as it looks in one bit: a panel holding enough light letters becomes
// text, its letters paper and their counters text; elsewhere a light letter's counters stop
// being text, so that they never fill the letter.
int32_t settleReversedText(QtzSCState *sc);
// The share of the page's ink that the text holds (see QtzSC_getTextInkShare); the working
// image must not be painted over yet.
float measureTextInk(const QtzSCState *sc);
// Paints the text over in the working image with the nearest unmarked colours.
int32_t paintBackground(QtzSCState *sc);

// A distance image of the page: 0, and kMarked on text pixels and their 8 neighbours.
int32_t markText(QtzSCState *sc, int32_t **distance);

inline bool isText(const QtzSCState *sc, int32_t label) {
  return label >= 0 && sc->components[label].text != 0;
}

}  // namespace sc

#endif
