// Light text on a dark panel (a reversed heading: white letters in a black box), settled so that
// the text mask, which carries no colour, shows it as it looks. The line search finds the light
// letters as text (paper components) and leaves the panel, far larger than a letter, to the
// background; drawn in one bit, the letters would print as dark letters on the paper and the
// box would be lost, while the ink inside a light letter (the counter of an o, of an A) would
// print as a dot. So:
// - a panel is an ink component that encloses at least kPanelLetters light text letters, which are
//   at least half of the paper it encloses (an engraving's hatching encloses many specks of paper,
//   a few of which may line up as text), and does not reach the page's edge (the dark margin of a
//   scan is no panel);
// - a panel becomes text; every paper component it encloses (its letters, found or not) stops
//   being text, so that the letters are knocked out of it; every ink component enclosed by one of
//   them (a letter's counter, or dark text in a cell of a ruled grid) is text, in the panel's
//   colour when it was no text yet (the panel's own ink), else in the colour measured for it;
// - elsewhere, an ink text component enclosed by a light text letter (a counter found by the
//   line search among the counters of its neighbours) stops being text: the letter keeps its
//   shape instead of printing as a blob.
// The colour outputs draw the same picture: the panel and the counters are foreground in the
// panel's colour, the letters lie in the background. Failures: 1 without memory (reported).
#include "qtz_owners_internal.h"
#include "sc_internal.h"

namespace sc {
namespace {

// A reversed heading's shortest word: fewer light letters in one dark component are specks of
// paper in a picture's shadows rather than text.
constexpr int32_t kPanelLetters = 3;

bool reachesEdge(const QtzSCState *sc, const QtzSCComponent &c) {
  return c.minX <= 0 || c.minY <= 0 || c.maxX >= sc->working->hdr.width - 1 ||
         c.maxY >= sc->working->hdr.height - 1;
}

}  // namespace

int32_t settleReversedText(QtzSCState *sc) {
  QtzState *state = sc->state;
  const int32_t n = sc->componentCount;
  if (n == 0) return 0;
  QtzSCComponent *table = sc->components;
  // Per ink component, the light text letters it encloses (then -1 on the panels' holes), and
  // all the paper components it encloses.
  qtz::OwnedBlock<int32_t> counts(state, static_cast<int32_t *>(qtz::allocateZeroed(
                                             state, 2 * static_cast<size_t>(n), sizeof(int32_t))));
  if (!counts) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t *count = counts.get(), *holes = counts.get() + n;
  for (int32_t k = 0; k < n; ++k) {
    const QtzSCComponent &c = table[k];
    if (c.paper == 0 || c.enclosing < 0) continue;
    ++holes[c.enclosing];
    if (c.text != 0) ++count[c.enclosing];
  }
  auto isPanel = [&](int32_t k) {
    return k >= 0 && table[k].paper == 0 && count[k] >= kPanelLetters &&
           2 * int64_t{count[k]} >= holes[k] && !reachesEdge(sc, table[k]);
  };
  for (int32_t k = 0; k < n; ++k) {
    QtzSCComponent &hole = table[k];
    if (hole.paper == 0 || !isPanel(hole.enclosing)) continue;
    hole.text = hole.lone = 0;
    count[k] = -1;
  }
  for (int32_t k = 0; k < n; ++k) {
    QtzSCComponent &c = table[k];
    const int32_t e = c.enclosing;
    if (c.paper != 0 || e < 0) continue;
    if (count[e] == -1) {  // a counter of a panel's letter: the panel's ink
      if (c.text == 0) {
        const QtzSCComponent &panel = table[table[e].enclosing];
        c.text = 1;
        c.r = panel.r;
        c.g = panel.g;
        c.b = panel.b;
      }
    } else if (c.text != 0 && table[e].text != 0) {  // a counter of a light letter elsewhere
      c.text = c.lone = 0;
    }
  }
  for (int32_t k = 0; k < n; ++k)
    if (isPanel(k)) table[k].text = 1;
  return 0;
}

}  // namespace sc
