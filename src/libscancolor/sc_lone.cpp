// Lone glyphs of a page of text: a page number, a catchword's single letter, a large initial
// beside its lines. Such a glyph is one ink component that no text line holds (no neighbour of
// its size lies along a line with it), yet it is printed in the text's ink. It becomes text when
// - it is no text yet, ink (not paper), not set aside, of at least the minimum pixel count;
// - its height lies between kMinSize and kMaxSize times the page's letter height (the median
//   extent across its lines), its width at most kMaxWidth times its height (no word or rule) and
//   at least 1/kMaxElongation of it (no stripe or fibre);
// - when a line's letter lies within three quarters of a letter height of it, it spans at least
//   kInitialLines letter heights (an initial beside its lines): a letter-sized one that close
//   lies off the line's corner lines, which the line's own tests judged (a mark, a piece);
// - it stands alone: no other ink component of the minimum pixel count that is not text reaches
//   into its box widened by a letter height on each side (the pieces of a woodcut or an
//   engraving's hatching lie among others of their kind);
// - it lies a letter height clear of the page's border (the book's edge, the gutter and the
//   leaves beyond it are not the page's text);
// - its colour lies within the line colour tolerance of a text component's.
// It is flagged lone: the background test then keeps it only when it stands out from the paper
// by half the page's text contrast (sc_refine.cpp), so that stains and show-through stay in the
// background. Failures: none (status 0).
#include <algorithm>
#include <cstdlib>

#include "sc_internal.h"

namespace sc {
namespace {

constexpr double kMinSize = 0.6;
constexpr double kMaxSize = 4.0;
constexpr int32_t kMaxElongation = 5;
constexpr int32_t kMaxWidth = 2;
constexpr int32_t kInitialLines = 2;

bool alone(const QtzSCState *sc, const QtzSCComponent &c, int32_t index, int32_t margin) {
  const int32_t width = sc->working->hdr.width, height = sc->working->hdr.height;
  const int32_t x0 = std::max(0, c.minX - margin), x1 = std::min(width - 1, c.maxX + margin);
  const int32_t y0 = std::max(0, c.minY - margin), y1 = std::min(height - 1, c.maxY + margin);
  for (int32_t y = y0; y <= y1; ++y) {
    const int32_t *labels = labelRow(sc->labels, y);
    for (int32_t x = x0; x <= x1; ++x) {
      const int32_t k = labels[x];
      if (k < 0 || k == index) continue;
      const QtzSCComponent &o = sc->components[k];
      if (o.paper == 0 && o.text == 0 && o.maxSide > 0 && o.pixelCount >= sc->options.minPixelCount)
        return false;
    }
  }
  return true;
}

// Whether a line's letter lies within three quarters of a letter height of the component's box
// (along the rows or across them).
bool nearLine(const QtzSCState *sc, const QtzSCComponent &c, int32_t across) {
  const int64_t clearance = int64_t{across} * 3 / 4;
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    const QtzSCComponent &t = sc->components[k];
    if (t.text == 0 || t.lone != 0 || t.paper != 0) continue;
    const int32_t gap =
        std::max({t.minX - c.maxX, c.minX - t.maxX, t.minY - c.maxY, c.minY - t.maxY});
    if (gap <= clearance) return true;
  }
  return false;
}

bool ofTextColour(const QtzSCState *sc, const QtzSCComponent &c) {
  const int32_t tol = sc->options.lineColourTolerance;
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    const QtzSCComponent &t = sc->components[k];
    if (t.text != 0 && t.lone == 0 && t.paper == 0 && std::abs(t.r - c.r) <= tol &&
        std::abs(t.g - c.g) <= tol && std::abs(t.b - c.b) <= tol)
      return true;
  }
  return false;
}

}  // namespace

int32_t takeLoneGlyphs(QtzSCState *sc, int32_t across) {
  if (across <= 0) return 0;
  const int32_t width = sc->working->hdr.width, height = sc->working->hdr.height;
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    QtzSCComponent &c = sc->components[k];
    if (c.text != 0 || c.paper != 0 || c.maxSide <= 0 || c.pixelCount < sc->options.minPixelCount)
      continue;
    if (c.height < kMinSize * across || c.height > kMaxSize * across ||
        c.width > kMaxWidth * c.height || c.width * kMaxElongation < c.height)
      continue;
    if (c.minX < across || c.minY < across || c.maxX >= width - across || c.maxY >= height - across)
      continue;
    if (c.height < kInitialLines * across && nearLine(sc, c, across)) continue;
    if (alone(sc, c, k, across) && ofTextColour(sc, c)) c.lone = 1;
  }
  // Made text only now: each is judged alone among the others as they were.
  for (int32_t k = 0; k < sc->componentCount; ++k)
    if (sc->components[k].lone != 0) sc->components[k].text = 1;
  return 0;
}

}  // namespace sc
