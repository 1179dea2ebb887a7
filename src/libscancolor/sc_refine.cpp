// Refining the text set and painting the background. Text pixels are marked with their
// one-pixel rim on a distance image; the colours of the unmarked pixels are spread over the
// marked ones by the two-pass propagation, so each text pixel takes the colour of the
// nearest pixel that is not text. The background test compares each text component's colour
// with the mean of that spread colour under it and drops the text that has the background's
// colour: within the background tolerance, or within a third of the page's contrast (the median
// over the text pixels of their component's largest channel difference from the background)
// where that is smaller, so that ink on darkened paper stays text, and within a third of the room
// the paper under the component leaves (its level for ink, its distance from white for light
// text) where that is smaller still. A lone glyph (sc_lone.cpp), which no line vouches for, is
// left out of the page's contrast and stays text only beyond half of it. Joining places the text
// components' centres on a map of 60 cells per inch, spreads them, and makes a small non-text
// component text (with its neighbour's colour) when one of the text components the map gives its
// cell and the eight cells around it (the nearest that passes) lies within its max side of it
// (centre to centre, or, on a page of text, from the small component's centre to its box when the
// two boxes share rows: a full stop or comma after a letter, but not a speck of show-through
// between the lines), has its colour (on a grey page of text, or lies below the paper around it by
// more than half as much as that one does), and is at least its size over the join size ratio (an
// exact comparison, not a truncated quotient) or, for a flat mark such as a macron, a dash or an
// underscore, at least its length and pixel count. On a page of text, a dash within a text
// component's rows joins it across a word space (box to box) when no longer than twice its size
// ("- 5 -"); a mark that joins none of these joins the text letter met first straight below it
// when it lies above the letter's top by at most half the letter's height (an i's dot lies further
// from its short stem's centre than the stem's size, and the map may give its cells the letters of
// the line above); and a dot stacked with a text dot of its size (a colon, whose cells the map
// gives the other dot) looks two cells round its own and joins the letter found there when the
// lower dot sits on that letter's baseline. Marks join only the text the step began with. The
// text's share of the page's ink weighs each pixel by how far its green byte lies below the paper,
// beyond a floor that paper grain and scanner noise stay under; the paper is the green level with a
// quarter of the page brighter, so that a picture may cover up to three quarters of the page
// without being taken for paper, lowered over squares of half an inch where the paper around them
// is darker (LocalPaper below), so that a shadow or a curl darkening the paper across the page is
// no ink. Failures: 1 without memory (reported).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qtz_owners_internal.h"
#include "sc_internal.h"

namespace sc {
namespace {

// The background test's tolerance is at most this share of the page's contrast.
constexpr int32_t kContrastShare = 3;
// A lone glyph (sc_lone.cpp) stays text only when it stands out from the paper under it by more
// than this share of the page's contrast: no line vouches for it.
constexpr int32_t kLoneContrastShare = 2;

// Green levels within this of the paper count as paper in the ink measure: on the colour scans
// tried, paper grain lies within it (the text's share then separates text pages, 0.41 to 0.58 at
// 72 to 300 dpi, from engravings, below 0.04).
constexpr int32_t kInkFloor = 32;

// The green level with a quarter of the counted pixels brighter.
int32_t quarterBrighter(const uint64_t *pixelsAt, int64_t count) {
  const uint64_t darker = static_cast<uint64_t>(count) * 3 / 4;
  int32_t level = 0;
  for (uint64_t below = pixelsAt[0]; level < 255 && below < darker;) below += pixelsAt[++level];
  return level;
}

// The paper level of each square of the page for the ink measure. The page is cut into squares
// of half an inch, or of a sixteenth of the page's longer side where that is more (a page whose
// resolution is too low, a unitless 1:1 read as 1 dpi, gets no finer squares than that); a
// square's own level is the green level with a quarter of its pixels brighter, and its paper the
// highest own level within kPaperReach squares each way (five squares square, at least two and a
// half inches: text, a rule or a picture smaller than that takes the paper around it), never
// above the page's paper. On paper darkening smoothly across the page the paper so follows the
// shade to within two squares of it, under the ink floor on a page of ordinary size; on even
// paper nothing changes.
struct LocalPaper {
  static constexpr int32_t kMaxSquares = 16;
  static constexpr int32_t kPaperReach = 2;
  int32_t side = 1, across = 0, down = 0;
  uint8_t levels[kMaxSquares * kMaxSquares] = {};

  void measure(const QtzImage *working, int32_t dpi, int32_t pagePaper) {
    const int32_t width = working->hdr.width, height = working->hdr.height;
    const int64_t longer = std::max(width, height);
    side = std::max({dpi / 2, int32_t((longer + kMaxSquares - 1) / kMaxSquares), 1});
    across = (width + side - 1) / side;
    down = (height + side - 1) / side;
    uint8_t own[kMaxSquares * kMaxSquares] = {};
    for (int32_t sy = 0; sy < down; ++sy)
      for (int32_t sx = 0; sx < across; ++sx) {
        const int32_t top = sy * side, bottom = std::min(height, top + side);
        const int32_t left = sx * side, right = std::min(width, left + side);
        uint64_t counts[256] = {};
        for (int32_t y = top; y < bottom; ++y) {
          const uint8_t *rgb = working->rows[y];
          for (int32_t x = left; x < right; ++x) ++counts[rgb[3 * x + 1]];
        }
        own[sy * kMaxSquares + sx] =
            uint8_t(quarterBrighter(counts, int64_t{right - left} * (bottom - top)));
      }
    for (int32_t sy = 0; sy < down; ++sy)
      for (int32_t sx = 0; sx < across; ++sx) {
        int32_t highest = 0;
        for (int32_t y = std::max(sy - kPaperReach, 0); y <= std::min(sy + kPaperReach, down - 1);
             ++y)
          for (int32_t x = std::max(sx - kPaperReach, 0);
               x <= std::min(sx + kPaperReach, across - 1); ++x)
            highest = std::max<int32_t>(highest, own[y * kMaxSquares + x]);
        levels[sy * kMaxSquares + sx] = uint8_t(std::min(highest, pagePaper));
      }
  }
  // The paper levels of the squares holding row y, one per square along it.
  const uint8_t *row(int32_t y) const { return levels + (y / side) * kMaxSquares; }
};

// The text flag of a component joined in this step: the letters that marks join under them are of
// the text set the step began with (1), as the joining map's are, so that no mark joins another
// and the order of the components does not matter.
constexpr int32_t kJoinedText = 2;

// A mark looks for the letter under it this share of an inch down at most: letters up to a third
// of an inch high (display lettering) take their marks.
constexpr int32_t kMarkReachShare = 6;

// A dot stacked with a text dot of its size (one dot of a colon) looks for the letter beside it
// this many cells round its own on the joining map; the lower of the two dots must sit on that
// letter's baseline.
constexpr int32_t kColonRing = 2;

bool near(int32_t a, int32_t b, int32_t tolerance) {
  return std::abs(a - b) <= tolerance;
}

// Whether a component is small beside a text component, for joining it: its max side within
// the ratio of the text component's (an exact comparison, not a truncated quotient), or it is a
// flat mark of no more pixels than the text component, its shorter side within the ratio of the
// text component's max side, that is no wider and no higher than the text component (a macron,
// a tilde or an abbreviation stroke as wide as the letter under it) or a stroke (its shorter side
// at most half its longer) no longer than the text component's max side (a dash or an underscore
// beside or under a narrower letter), which the max sides alone would keep out.
bool smallBeside(const QtzSCComponent &c, const QtzSCComponent &t, float ratio) {
  const double r = ratio;
  if (static_cast<double>(c.maxSide) <= r * t.maxSide) return true;
  const int32_t shorter = std::min(c.width, c.height);
  if (c.pixelCount > t.pixelCount || static_cast<double>(shorter) > r * t.maxSide) return false;
  return (c.width <= t.width && c.height <= t.height) ||
         (c.maxSide <= t.maxSide && 2 * shorter <= c.maxSide);
}

// Whether a small ink component of a grey page is of the ink of the text component beside it
// although their greys differ by more than the tolerance (a third of a colour page's on a grey
// page). A full stop, an i's dot or a hyphen is mostly the blurred edge of its stroke, and its
// mean grey lies well on the paper's side of its letters'; a thin-stroked letter's mean lies on
// the paper's side of a solid dot's or a dash's. Between neutral greys only the darkness tells
// ink from paper: the mark is of the text's ink when it lies below the paper around it by more
// than half as much as the text does. Show-through and stains, of the paper's shade, stay out;
// coloured marks are left to the tolerance, and so is a page that is not a page of text (the
// specks among an engraving's hatching lie as close to its darker strokes).
bool inkOfText(const QtzSCState *sc, const QtzSCComponent &c, const QtzSCComponent &t) {
  if (c.paper != 0 || t.paper != 0 || c.enclosing < 0) return false;
  const QtzSCComponent &paper = sc->components[c.enclosing];
  auto neutral = [](const QtzSCComponent &k) { return k.r == k.g && k.g == k.b; };
  if (!neutral(c) || !neutral(t) || !neutral(paper) || paper.g <= t.g) return false;
  return 2 * (int32_t{paper.g} - c.g) > int32_t{paper.g} - t.g;
}

// The distance of a component's centre from another's box (0 inside it) when the two boxes
// share rows (the component lies beside the other), else the distance between their centres.
double besideGap(const QtzSCComponent &c, const QtzSCComponent &t, double centreGap) {
  if (c.maxY < t.minY || c.minY > t.maxY) return centreGap;
  return std::max({0, t.minX - c.centreX, c.centreX - t.maxX});
}

// Whether a component is the other dot of a colon whose one dot is the text component: of the
// same paper or ink, both dots (neither side more than half as long again as the other), each
// max side at most twice the other's, above or below it in the same columns with no more than
// the larger max side between the boxes.
bool stackedDots(const QtzSCComponent &c, const QtzSCComponent &t) {
  auto dot = [](const QtzSCComponent &d) {
    return 2 * std::max(d.width, d.height) <= 3 * std::min(d.width, d.height);
  };
  if (c.paper != t.paper || !dot(c) || !dot(t) || c.maxX < t.minX || c.minX > t.maxX) return false;
  if (c.maxSide > 2 * t.maxSide || t.maxSide > 2 * c.maxSide) return false;
  return std::max(t.minY - c.maxY, c.minY - t.maxY) <= std::max(c.maxSide, t.maxSide);
}

// Whether a component sits on the baseline of a letter beside it: they share rows and their
// bottoms lie within the component's max side (a colon's lower dot beside the letter before it;
// not a piece of hatching among others).
bool onBaselineOf(const QtzSCComponent &c, const QtzSCComponent &letter) {
  return c.maxY >= letter.minY && c.minY <= letter.maxY &&
         std::abs(c.maxY - letter.maxY) <= c.maxSide;
}

// Whether a component is a dash beside a text component: a horizontal stroke (its height at most
// half its width) within the text component's rows, no longer than kDashLength times its max side
// and of no more pixels. An em dash beside a digit or a short word ("- 5 -") is longer than it,
// and its centre lies further from the digit than the digit's size; the gap between the two
// boxes is a word space.
constexpr int32_t kDashLength = 2;
bool dashBeside(const QtzSCComponent &c, const QtzSCComponent &t) {
  return 2 * c.height <= c.width && c.minY >= t.minY && c.maxY <= t.maxY &&
         c.width <= kDashLength * t.maxSide && c.pixelCount <= t.pixelCount;
}

// The gap between the boxes of a component and another beside it (sharing rows).
int32_t boxGapAcross(const QtzSCComponent &c, const QtzSCComponent &t) {
  return std::max({0, t.minX - c.maxX - 1, c.minX - t.maxX - 1});
}

// The ink component met first straight below a component: each of its columns is followed down
// from its bottom over paper, unlabelled pixels and specks (ink that was no text when the joining
// began, of fewer pixels than the component: a blurred dot's stray pixel) for at most `reach` rows,
// and of the ink components met the nearest is taken; -1 when none is met.
int32_t inkBelow(const QtzSCState *sc, const QtzSCComponent &c, int32_t reach) {
  // Columns further on look no lower than the ink met so far.
  int32_t found = -1, nearest = std::min(sc->working->hdr.height, c.maxY + reach + 1);
  for (int32_t x = c.minX; x <= c.maxX; ++x)
    for (int32_t y = c.maxY + 1; y < nearest; ++y) {
      const int32_t label = labelRow(sc->labels, y)[x];
      if (label < 0) continue;
      const QtzSCComponent &k = sc->components[label];
      if (k.paper != 0 || (k.text != 1 && k.pixelCount < c.pixelCount)) continue;
      found = label;
      nearest = y;
      break;
    }
  return found;
}

// The joining map: the text components' centres placed on cells of the join scale and spread,
// so that every cell holds the text component nearest to it.
struct JoinMap {
  qtz::OwnedBlock<int32_t> labels;
  int32_t width, height;
  double scale;
  int32_t cellX(const QtzSCComponent &c) const { return static_cast<int32_t>(c.centreX * scale); }
  int32_t cellY(const QtzSCComponent &c) const { return static_cast<int32_t>(c.centreY * scale); }
  int32_t at(int32_t x, int32_t y) const { return labels.get()[int64_t{y} * width + x]; }
};

// Makes the joining map of the page's text components; *placed tells whether there was any text
// (without, the map is left unspread).
int32_t buildJoinMap(QtzSCState *sc, JoinMap &map, bool *placed) {
  QtzState *state = sc->state;
  map.width = static_cast<int32_t>((sc->working->hdr.width - 1) * map.scale) + 1;
  map.height = static_cast<int32_t>((sc->working->hdr.height - 1) * map.scale) + 1;
  const size_t cells = static_cast<size_t>(map.width) * static_cast<size_t>(map.height);
  map.labels.reset(static_cast<int32_t *>(qtz::allocate(state, cells * sizeof(int32_t))));
  qtz::OwnedBlock<int32_t> distance(
      state, static_cast<int32_t *>(qtz::allocate(state, cells * sizeof(int32_t))));
  if (!map.labels || !distance) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t *labels = map.labels.get();
  for (size_t i = 0; i < cells; ++i) {
    labels[i] = -1;
    distance.get()[i] = kMarked;
  }
  *placed = false;
  for (int32_t i = 0; i < sc->componentCount; ++i) {
    const QtzSCComponent &c = sc->components[i];
    if (c.text == 0) continue;
    const int64_t cell = int64_t{map.cellY(c)} * map.width + map.cellX(c);
    labels[cell] = i;
    distance.get()[cell] = 0;
    *placed = true;
  }
  if (*placed)
    propagateLabels(distance.get(), labels, map.width, Window{0, 0, map.width, map.height});
  return 0;
}

// The tests by which a small component joins a text component. The map holds only the text set
// it was made from: new text is never looked up. A small component looks at the text components
// nearest to its cell and to the eight cells around it, and joins the nearest of them that passes
// the tests: the one nearest to its cell alone may be a comma or a dot itself, too small to take
// a full stop beside a letter.
class Joiner {
 public:
  Joiner(const QtzSCState *sc, const JoinMap &map)
      : sc_(sc),
        o_(sc->options),
        map_(map),
        tol_(sc->options.backgroundTolerance),
        textPage_(measureTextInk(sc) >= kTextPageShare),
        belowReach_(std::max(1, std::min(sc->xres, sc->yres) / kMarkReachShare)) {}

  // The text component that c joins, or null.
  const QtzSCComponent *partnerOf(const QtzSCComponent &c) const {
    const QtzSCComponent *stacked = nullptr;
    const QtzSCComponent *best = nearestJoined(c, 1, &stacked);
    if (best == nullptr && textPage_) best = letterBelow(c);
    // A dot of a colon: the cells round it give the colon's other dot; the letter beside lies
    // further off.
    if (best == nullptr && stacked != nullptr && textPage_) {
      const QtzSCComponent &lower = stacked->maxY > c.maxY ? *stacked : c;
      best = nearestJoined(c, kColonRing, &stacked);
      if (best != nullptr && !onBaselineOf(lower, *best)) best = nullptr;
    }
    return best;
  }

 private:
  bool sameInk(const QtzSCComponent &c, const QtzSCComponent &t) const {
    return (near(c.r, t.r, tol_) && near(c.g, t.g, tol_) && near(c.b, t.b, tol_)) ||
           (textPage_ && inkOfText(sc_, c, t));
  }

  bool joins(const QtzSCComponent &c, const QtzSCComponent &t, double *gap) const {
    if (t.maxSide <= 0 || !sameInk(c, t)) return false;
    const double dx = c.centreX - t.centreX, dy = c.centreY - t.centreY;
    *gap = std::sqrt(dx * dx + dy * dy);
    const double reach = static_cast<double>(t.maxSide) * o_.joinDistanceFactor;
    // On a page of text a dash beside a word joins across a word space.
    if (textPage_ && dashBeside(c, t) && boxGapAcross(c, t) <= reach) return true;
    // Beside the text component, the gap to its box is never larger than to its centre.
    return (textPage_ ? besideGap(c, t, *gap) : *gap) <= reach &&
           smallBeside(c, t, o_.joinSizeRatio);
  }

  // On a page of text, a mark lying over a text letter (an i's dot, an accent, a tilde) joins
  // it: the ink met first straight below the mark is that letter, the mark lies wholly above its
  // top by at most half its height, and it is small beside it and of its ink. The joining map
  // may give the mark's cells the letters of the line above, or the letters beside its own: an
  // i's dot lies further from the centre of its short stem than the stem's height.
  const QtzSCComponent *letterBelow(const QtzSCComponent &c) const {
    if (c.paper != 0) return nullptr;  // a mark is ink
    const int32_t below = inkBelow(sc_, c, belowReach_);
    if (below < 0) return nullptr;
    const QtzSCComponent &t = sc_->components[below];
    if (t.text != 1 || t.maxSide <= 0 || c.maxY >= t.minY) return nullptr;
    if (2 * (t.minY - c.maxY - 1) > t.height) return nullptr;
    return sameInk(c, t) && smallBeside(c, t, o_.joinSizeRatio) ? &t : nullptr;
  }

  // The text component nearest to c that it joins among those the map gives the cells within
  // `ring` of its own; *stacked is set to one of them that is the other dot of its colon.
  const QtzSCComponent *nearestJoined(const QtzSCComponent &c, int32_t ring,
                                      const QtzSCComponent **stacked) const {
    const int32_t cx = map_.cellX(c), cy = map_.cellY(c);
    const QtzSCComponent *best = nullptr;
    double bestGap = 0;
    for (int32_t y = std::max(0, cy - ring); y <= std::min(map_.height - 1, cy + ring); ++y)
      for (int32_t x = std::max(0, cx - ring); x <= std::min(map_.width - 1, cx + ring); ++x) {
        const int32_t label = map_.at(x, y);
        if (label < 0) continue;
        const QtzSCComponent &t = sc_->components[label];
        double gap = 0;
        if (!joins(c, t, &gap)) {
          if (stackedDots(c, t) && near(c.r, t.r, tol_) && near(c.g, t.g, tol_) &&
              near(c.b, t.b, tol_))
            *stacked = &t;
          continue;
        }
        if (best == nullptr || gap < bestGap) {
          best = &t;
          bestGap = gap;
        }
      }
    return best;
  }

  const QtzSCState *sc_;
  const QtzSCOptions &o_;
  const JoinMap &map_;
  const int32_t tol_;
  const bool textPage_;
  const int32_t belowReach_;
};

}  // namespace

int32_t markText(QtzSCState *sc, int32_t **distance) {
  QtzState *state = sc->state;
  const int32_t width = sc->working->hdr.width, height = sc->working->hdr.height;
  auto *d = static_cast<int32_t *>(qtz::allocateZeroed(
      state, static_cast<size_t>(width) * static_cast<size_t>(height), sizeof(int32_t)));
  if (d == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (int32_t y = 1; y + 1 < height; ++y) {
    const int32_t *labels = labelRow(sc->labels, y);
    for (int32_t x = 1; x + 1 < width; ++x) {
      if (!isText(sc, labels[x])) continue;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        int32_t *row = d + int64_t{y + dy} * width;
        row[x - 1] = row[x] = row[x + 1] = kMarked;
      }
    }
  }
  *distance = d;
  return 0;
}

int32_t dropBackgroundColoured(QtzSCState *sc) {
  QtzState *state = sc->state;
  const int32_t n = sc->componentCount;
  if (n == 0) return 0;
  const QtzImage *working = sc->working;
  const int32_t width = working->hdr.width, height = working->hdr.height;
  const int64_t stride = working->hdr.bytesPerLine;
  qtz::OwnedBlock<uint8_t> copy(
      state, static_cast<uint8_t *>(qtz::allocate(state, static_cast<size_t>(stride * height))));
  if (!copy) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(copy.get() + y * stride, working->rows[y], static_cast<size_t>(3) * width);
  {
    int32_t *marked = nullptr;
    if (int32_t status = markText(sc, &marked)) return status;
    qtz::OwnedBlock<int32_t> distance(state, marked);
    propagateColours(distance.get(), copy.get(), width, stride, width, height);
  }
  qtz::OwnedBlock<float> sums(state, static_cast<float *>(qtz::allocateZeroed(
                                         state, 3 * static_cast<size_t>(n), sizeof(float))));
  if (!sums) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  float *sum = sums.get();
  for (int32_t y = 0; y < height; ++y) {
    const int32_t *labels = labelRow(sc->labels, y);
    const uint8_t *rgb = copy.get() + y * stride;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t k = labels[x];
      if (!isText(sc, k)) continue;
      float *s = sum + 3 * int64_t{k};
      s[0] += rgb[3 * x];
      s[1] += rgb[3 * x + 1];
      s[2] += rgb[3 * x + 2];
    }
  }
  // Each text component's distance from the background under it: the largest channel
  // difference. The page's contrast is the median of that distance over the text pixels.
  uint64_t pixelsAt[256] = {};
  uint64_t textPixels = 0;
  for (int32_t k = 0; k < n; ++k) {
    QtzSCComponent &c = sc->components[k];
    if (c.text == 0 || c.pixelCount == 0) continue;
    const float count = static_cast<float>(c.pixelCount);
    float *s = sum + 3 * int64_t{k};
    int32_t distance = 0;
    const uint8_t colour[3] = {c.r, c.g, c.b};
    for (int channel = 0; channel < 3; ++channel) {
      s[channel] = static_cast<float>(static_cast<int32_t>(s[channel] / count));  // the mean
      const int32_t d = std::abs(static_cast<int32_t>(s[channel]) - colour[channel]);
      distance = d > distance ? d : distance;
    }
    if (c.lone != 0) continue;  // judged against the contrast of the lines' text below
    pixelsAt[distance > 255 ? 255 : distance] += static_cast<uint64_t>(c.pixelCount);
    textPixels += static_cast<uint64_t>(c.pixelCount);
  }
  int32_t contrast = 0;
  for (uint64_t below = 0; contrast < 255 && (below += pixelsAt[contrast]) * 2 < textPixels;)
    ++contrast;
  // Ink on darkened paper lies closer to it than the tolerance: the test then judges by a third
  // of the page's own contrast, which still drops paper-coloured specks inside letters. Where
  // the paper under a component is itself dark, ink cannot lie further below it than the
  // paper's level (nor light text above a dark ground further than its distance from white):
  // a third of that room bounds the tolerance too, so that a dark line on a darkened band of a
  // page of black text on white stays text.
  const int32_t option = sc->options.backgroundTolerance;
  const int32_t tol = contrast / kContrastShare < option ? contrast / kContrastShare : option;
  for (int32_t k = 0; k < n; ++k) {
    QtzSCComponent &c = sc->components[k];
    if (c.text == 0 || c.pixelCount == 0) continue;
    const float *s = sum + 3 * int64_t{k};
    const int32_t r = static_cast<int32_t>(s[0]), g = static_cast<int32_t>(s[1]),
                  b = static_cast<int32_t>(s[2]);
    const int32_t room = c.paper != 0 ? 255 - std::min({r, g, b}) : std::max({r, g, b});
    const int32_t own =
        c.lone != 0 ? contrast / kLoneContrastShare : std::min(tol, room / kContrastShare);
    if (near(r, c.r, own) && near(g, c.g, own) && near(b, c.b, own)) c.text = c.lone = 0;
  }
  return 0;
}

float measureTextInk(const QtzSCState *sc) {
  const QtzImage *working = sc->working;
  const int32_t width = working->hdr.width, height = working->hdr.height;
  uint64_t pixelsAt[256] = {};
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *rgb = working->rows[y];
    for (int32_t x = 0; x < width; ++x) ++pixelsAt[rgb[3 * x + 1]];
  }
  // The paper: the green level with a quarter of the page brighter, lowered where the paper
  // around a square darkens (a lid's shadow, a curled page).
  const int32_t paper = quarterBrighter(pixelsAt, int64_t{width} * height);
  LocalPaper local;
  local.measure(working, sc->xres > 0 ? std::min(sc->xres, std::max(sc->yres, 1)) : 300, paper);
  uint64_t ink = 0, textInk = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *rgb = working->rows[y];
    const int32_t *labels = labelRow(sc->labels, y);
    const uint8_t *levels = local.row(y);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t darkness = levels[x / local.side] - rgb[3 * x + 1];
      if (darkness <= kInkFloor) continue;
      ink += static_cast<uint32_t>(darkness);
      if (isText(sc, labels[x])) textInk += static_cast<uint32_t>(darkness);
    }
  }
  return ink == 0 ? 1.0f
                  : static_cast<float>(static_cast<double>(textInk) / static_cast<double>(ink));
}

int32_t joinSmallComponents(QtzSCState *sc) {
  JoinMap map{qtz::OwnedBlock<int32_t>(sc->state), 0, 0, sc->options.joinScale};
  bool placed = false;
  if (const int32_t status = buildJoinMap(sc, map, &placed); status != 0 || !placed) return status;
  const Joiner joiner(sc, map);
  for (int32_t q = 0; q < sc->componentCount; ++q) {
    QtzSCComponent &c = sc->components[q];
    if (c.text != 0 || c.maxSide <= 0) continue;
    const QtzSCComponent *best = joiner.partnerOf(c);
    if (best == nullptr) continue;
    c.text = kJoinedText;
    c.r = best->r;
    c.g = best->g;
    c.b = best->b;
  }
  for (int32_t q = 0; q < sc->componentCount; ++q)
    if (sc->components[q].text == kJoinedText) sc->components[q].text = 1;
  return 0;
}

int32_t paintBackground(QtzSCState *sc) {
  int32_t *marked = nullptr;
  if (int32_t status = markText(sc, &marked)) return status;
  qtz::OwnedBlock<int32_t> distance(sc->state, marked);
  QtzImage *working = sc->working;
  propagateColours(distance.get(), working->rows[0], working->hdr.width, working->hdr.bytesPerLine,
                   working->hdr.width, working->hdr.height);
  return 0;
}

}  // namespace sc
