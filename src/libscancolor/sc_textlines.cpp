// The neighbour graph of similar components and the text lines grown on it.
//
// Graph: for each seed (a component of moderate size not yet spared a map), every component of
// the seed's kind (ink or paper) within the seed's colour tolerance and size window is placed at
// its centre on a map of 60 cells per inch (of two in one cell the one of more pixels); the
// labels spread on the map by the two-pass propagation up to the propagation radius, and
// components whose areas touch become neighbours when they are alike to each other (kind, colour
// within the tolerance, sizes within the size factor; a link each way, lists ascending by centre
// distance). Components close to the seed (half the colour tolerance, the square root of the
// size factor) are spared a map of their own; the others may still seed one, so that a letter
// placed on the map of a mid-tone blot still finds the letters beside it. The spreading is done
// only over the placed components' bounding cells widened by the radius: beyond that no label
// reaches, so every seed costs its own neighbourhood, not the page.
//
// Text lines: from each component of enough pixels not yet text, a line starts with its nearest
// neighbour inside its size and colour windows when their corners pair (parallel corner lines)
// and grows through neighbour links to components of similar size and colour whose top-left
// corners lie near one fitted line and bottom-right corners near another. A line of at least the
// minimum members with a mean pixel count in range is accepted and its members become text.
// When the lines so found hold a text page's share of the ink, the seeds left start lines with
// up to three of their nearest neighbours lying along the page's lines (past a mark above or a
// letter of the line below), and such a line of at least three members is accepted when it
// follows the page's lines in direction and letter size. Last, the components standing on an
// accepted line's band within a word gap of it (or of others on the band that are text already),
// which no link reached (words joined into one wide component; on a grey page also bold words,
// darker than the line's colour window), become text too, and so do the
// components reaching from one accepted line's top to the next line's bottom (a descender touching
// a letter of the line below). On a page of text set in horizontal lines, lone glyphs (a page
// number, an initial) follow (sc_lone.cpp). Failures: 1 without memory (reported), 10003 for pool
// classes too small for the records (not reported), list statuses (reported).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "qtz_owners_internal.h"
#include "sc_internal.h"

namespace sc {
namespace {

// On a page of text (kTextPageShare), a seed that started no line tries this many of its
// nearest neighbours inside its windows.
constexpr int32_t kRetryStarts = 3;
// Such a line must follow the direction of the lines found first (slopes within this) and its
// letters' extent across it lie within this factor of theirs.
constexpr double kSlopeTolerance = 0.07;
constexpr double kAcrossFactor = 2.0;
constexpr double kStepSlopeTolerance = 0.3;
constexpr int32_t kPageMinMembers = 3;
// A component bridging two lines spans from one line's top to the next line's bottom: the next
// line's top lies at most this many times its letters' median extent across past the first's.
constexpr double kBridgePitch = 3.0;

constexpr int kLinkClass = 0;
constexpr int kLineClass = 7;
// A growing text line (pool class 7).
struct TextLine {
  int32_t rLow, rHigh, gLow, gHigh, bLow, bHigh;
  int32_t sizeLow, sizeHigh;
  QtzAdtList *members;
  float lineLimit, fitLimit;
  double maxMeanX, maxMeanY, minMeanX, minMeanY;
  double maxDirX, maxDirY, minDirX, minDirY;
  QtzAdtList *minCorners;
  QtzAdtList *maxCorners;
  uint8_t horizontal;
  QtzState *state;
};
static_assert(sizeof(TextLine) <= static_cast<size_t>(qtz::kPoolSize[kLineClass]));

int32_t listFailure(QtzState *state, int32_t status) {
  return qtz::report(state, status == QTZ_ERR_ASSERT ? status : QTZ_ERR_NO_MEMORY);
}

float centreDistance(const QtzSCComponent &a, const QtzSCComponent &b) {
  const float dx = static_cast<float>(a.centreX - b.centreX);
  const float dy = static_cast<float>(a.centreY - b.centreY);
  return std::sqrt(dx * dx + dy * dy);
}

// Inserts a link to q into p's list before the first link whose distance is not smaller.
int32_t insertLinkSorted(QtzState *state, QtzSCComponent *p, QtzSCComponent *q, float distance) {
  Link *link = nullptr;
  int32_t status = qtz::poolTake<kLinkClass>(state, &link);
  if (status != 0) return qtz::report(state, status);
  link->linked = q;
  link->distance = distance;
  QtzAdtListNode *after = nullptr;
  for (QtzAdtListNode *n = p->neighbours->head; n != nullptr; n = n->next) {
    if (static_cast<Link *>(n->data)->distance >= distance) break;
    after = n;
  }
  if ((status = QtzAdt_liAddAfter(p->neighbours, after, link, nullptr)) != 0) {
    qtz::poolGive<kLinkClass>(state, link);
    return listFailure(state, status);
  }
  return 0;
}

bool linked(const QtzSCComponent *p, const QtzSCComponent *q) {
  for (QtzAdtListNode *n = p->neighbours->head; n != nullptr; n = n->next)
    if (static_cast<Link *>(n->data)->linked == q) return true;
  return false;
}

bool within(int32_t v, int32_t centre, int32_t tolerance) {
  return v >= centre - tolerance && v <= centre + tolerance;
}

// Two components of one kind (ink or paper) whose colours lie within the tolerance of each other
// and whose max sides within the size factor.
bool alike(const QtzSCComponent &a, const QtzSCComponent &b, int32_t tol, float sizeFactor) {
  const float small = static_cast<float>(std::min(a.maxSide, b.maxSide));
  const float large = static_cast<float>(std::max(a.maxSide, b.maxSide));
  return a.paper == b.paper && within(a.r, b.r, tol) && within(a.g, b.g, tol) &&
         within(a.b, b.b, tol) && large <= small * sizeFactor;
}

// Links two components that are neighbours on a seed's map, when they are alike: the map holds
// everything within the seed's windows, which may pair dark ink with a mid-tone blot.
int32_t linkPair(QtzSCState *sc, int32_t a, int32_t b) {
  if (a < 0 || b < 0 || a == b) return 0;
  QtzSCComponent *p = &sc->components[a < b ? a : b];
  QtzSCComponent *q = &sc->components[a < b ? b : a];
  const QtzSCOptions &o = sc->options;
  if (!alike(*p, *q, o.graphColourTolerance, o.sizeFactor) || linked(p, q)) return 0;
  return insertLinkSorted(sc->state, p, q, centreDistance(*p, *q));
}

// The reduced maps of the graph, allocated once and cleared per seed over its window.
struct GraphMaps {
  int32_t width, height;
  int32_t *labels;
  int32_t *distance;
};

int32_t linkSeed(QtzSCState *sc, const GraphMaps &maps, const QtzSCComponent &seed) {
  const QtzSCOptions &o = sc->options;
  const double s = o.graphScale;
  const int32_t d = seed.maxSide;
  const int32_t lower = std::max(o.minSeedSize, static_cast<int32_t>(d / o.sizeFactor));
  const int32_t upper = std::min(o.maxSeedSize, static_cast<int32_t>(d * o.sizeFactor));
  const int32_t tol = o.graphColourTolerance;
  auto similar = [&](const QtzSCComponent &c) {
    return c.paper == seed.paper && c.maxSide > 0 && within(c.r, seed.r, tol) &&
           within(c.g, seed.g, tol) && within(c.b, seed.b, tol) && c.maxSide >= lower &&
           c.maxSide <= upper;
  };
  // The bounding cells of the placed components.
  Window box{maps.width, maps.height, -1, -1};
  for (int32_t j = 0; j < sc->componentCount; ++j) {
    const QtzSCComponent &c = sc->components[j];
    if (!similar(c)) continue;
    const int32_t cx = static_cast<int32_t>(c.centreX * s),
                  cy = static_cast<int32_t>(c.centreY * s);
    box = Window{std::min(box.x0, cx), std::min(box.y0, cy), std::max(box.x1, cx),
                 std::max(box.y1, cy)};
  }
  if (box.x1 < 0) return 0;
  const int32_t r = std::max(o.propagationRadius, 0);
  const Window w{std::max(0, box.x0 - r), std::max(0, box.y0 - r),
                 static_cast<int32_t>(std::min<int64_t>(maps.width, int64_t{box.x1} + r + 1)),
                 static_cast<int32_t>(std::min<int64_t>(maps.height, int64_t{box.y1} + r + 1))};
  const int64_t stride = maps.width;
  for (int32_t y = w.y0; y < w.y1; ++y)
    for (int32_t x = w.x0; x < w.x1; ++x) {
      maps.labels[y * stride + x] = -1;
      maps.distance[y * stride + x] = r + 1;
    }
  for (int32_t j = 0; j < sc->componentCount; ++j) {
    QtzSCComponent &c = sc->components[j];
    if (!similar(c)) continue;
    const int64_t cell =
        static_cast<int32_t>(c.centreY * s) * stride + static_cast<int32_t>(c.centreX * s);
    // Of two components in one cell the one of more pixels keeps it: a letter, not the dot or
    // stroke beside it.
    const int32_t held = maps.labels[cell];
    if (held < 0 || sc->components[held].pixelCount < c.pixelCount) maps.labels[cell] = j;
    maps.distance[cell] = 0;
    // A component close to the seed (half the colour tolerance, the square root of the size
    // factor) lies on this map among nearly the components of a map of its own: it is spared one.
    if (alike(c, seed, tol / 2, std::sqrt(o.sizeFactor))) c.seedMark = 1;
  }
  propagateLabels(maps.distance, maps.labels, stride, w);
  // Pairs across right and lower edges; cells of the map's last row and column start none.
  const int32_t yEnd = std::min(w.y1, maps.height - 1), xEnd = std::min(w.x1, maps.width - 1);
  for (int32_t y = w.y0; y < yEnd; ++y) {
    const int32_t *row = maps.labels + y * stride;
    for (int32_t x = w.x0; x < xEnd; ++x) {
      if (row[x] < 0) continue;
      int32_t status = 0;
      if (x + 1 < w.x1 && (status = linkPair(sc, row[x], row[x + 1])) != 0) return status;
      if (y + 1 < w.y1 && (status = linkPair(sc, row[x], row[x + stride])) != 0) return status;
    }
  }
  return 0;
}

int32_t mirrorLinks(QtzSCState *sc) {
  for (int32_t p = 0; p < sc->componentCount; ++p) {
    QtzSCComponent *cp = &sc->components[p];
    for (QtzAdtListNode *n = cp->neighbours->head; n != nullptr; n = n->next) {
      const Link *link = static_cast<Link *>(n->data);
      if (link->linked->index <= p) continue;
      if (int32_t status = insertLinkSorted(sc->state, link->linked, cp, link->distance))
        return status;
    }
  }
  return 0;
}

// Least-squares direction and mean of the given corners of a list of components.
void fitLine(const QtzAdtList *list, bool maxCorner, double *meanX, double *meanY, double *dirX,
             double *dirY) {
  double mx = 0, my = 0;
  for (QtzAdtListNode *n = list->head; n != nullptr; n = n->next) {
    const auto *c = static_cast<const QtzSCComponent *>(n->data);
    mx += maxCorner ? c->maxX : c->minX;
    my += maxCorner ? c->maxY : c->minY;
  }
  mx /= list->count;
  my /= list->count;
  double sxx = 0, syy = 0, sxy = 0;
  for (QtzAdtListNode *n = list->head; n != nullptr; n = n->next) {
    const auto *c = static_cast<const QtzSCComponent *>(n->data);
    const double dx = (maxCorner ? c->maxX : c->minX) - mx;
    const double dy = (maxCorner ? c->maxY : c->minY) - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  const double lambda = (sxx + syy + std::sqrt(4 * sxy * sxy + (syy - sxx) * (syy - sxx))) / 2;
  *meanX = mx;
  *meanY = my;
  if (sxx != lambda || sxy != 0) {
    *dirX = sxy / std::sqrt((sxx - lambda) * (sxx - lambda) + sxy * sxy);
    *dirY = std::sqrt(1 - *dirX * *dirX);
  } else {
    *dirX = 1;
    *dirY = 0;
  }
}

void refitMax(TextLine *line) {
  fitLine(line->maxCorners, true, &line->maxMeanX, &line->maxMeanY, &line->maxDirX, &line->maxDirY);
}
void refitMin(TextLine *line) {
  fitLine(line->minCorners, false, &line->minMeanX, &line->minMeanY, &line->minDirX,
          &line->minDirY);
}

float lineDistance(double px, double py, double mx, double my, double dx, double dy) {
  return static_cast<float>(std::fabs((py - my) * dx - (px - mx) * dy));
}

// The distances of a component's bottom-right corner from the line through the line's
// bottom-right corners and of its top-left corner from the line through their top-left ones.
float bottomDistance(const TextLine *line, const QtzSCComponent &c) {
  return lineDistance(c.maxX, c.maxY, line->maxMeanX, line->maxMeanY, line->maxDirX, line->maxDirY);
}
float topDistance(const TextLine *line, const QtzSCComponent &c) {
  return lineDistance(c.minX, c.minY, line->minMeanX, line->minMeanY, line->minDirX, line->minDirY);
}

// Whether a component's corners lie within the line limit of the line's corner lines. On a short
// line one corner line may be tilted by a few tall letters (a "2" and an "l" among x-height
// letters pull the top-left line round) so that a letter further along, standing on the line,
// lies past it: on a page of text (`tilted`), a corner also counts as near when it lies near the
// line through the mean of its kind of corners drawn in the direction of the other corner line,
// as long as the other corner lies near its own line. Not on other pages: the lines found in an
// engraving's hatching would take more of it.
bool onCornerLines(const TextLine *line, const QtzSCComponent &c, bool tilted) {
  const float limit = line->lineLimit;
  const float bottom = bottomDistance(line, c), top = topDistance(line, c);
  if (std::max(bottom, top) <= limit) return true;
  if (!tilted) return false;
  const float topAlongBottom =
      lineDistance(c.minX, c.minY, line->minMeanX, line->minMeanY, line->maxDirX, line->maxDirY);
  const float bottomAlongTop =
      lineDistance(c.maxX, c.maxY, line->maxMeanX, line->maxMeanY, line->minDirX, line->minDirY);
  return (bottom <= limit && topAlongBottom <= limit) || (top <= limit && bottomAlongTop <= limit);
}

bool inColourWindow(const TextLine *line, const QtzSCComponent &c) {
  return c.r >= line->rLow && c.r <= line->rHigh && c.g >= line->gLow && c.g <= line->gHigh &&
         c.b >= line->bLow && c.b <= line->bHigh;
}

// Whether a component is ink of a grey page darker than a line's colour window (the window of a
// grey seed and the component both neutral): on a grey page a bold word's thick strokes keep the
// ink's grey through the scan's blur while a regular line's thin strokes come out lighter, by
// more than a grey page's tolerance, yet both are the text's ink. Paper, show-through and stains
// lie on the other side of the window.
bool darkerGreyInk(const TextLine *line, const QtzSCComponent &c) {
  return c.paper == 0 && c.r == c.g && c.g == c.b && line->rLow == line->gLow &&
         line->gLow == line->bLow && c.g < line->gLow;
}

bool fitsWindows(const TextLine *line, const QtzSCComponent &c) {
  return c.maxSide >= line->sizeLow && c.maxSide <= line->sizeHigh && inColourWindow(line, c);
}

void freeLine(TextLine *line) {
  if (line->members != nullptr) QtzAdt_liFree(line->members);
  if (line->minCorners != nullptr) QtzAdt_liFree(line->minCorners);
  if (line->maxCorners != nullptr) QtzAdt_liFree(line->maxCorners);
  qtz::poolGive<kLineClass>(line->state, line);
}

using OwnedLine = qtz::Owner<TextLine, freeLine>;

int32_t addMember(TextLine *line, QtzAdtList *list, QtzSCComponent *c) {
  const int32_t status = QtzAdt_liAdd(list, c, nullptr);
  return status == 0 ? 0 : listFailure(line->state, status);
}

int32_t extendLine(TextLine *line, int64_t stamp) {
  for (QtzAdtListNode *m = line->members->head; m != nullptr; m = m->next) {
    const auto *member = static_cast<const QtzSCComponent *>(m->data);
    for (QtzAdtListNode *n = member->neighbours->head; n != nullptr; n = n->next) {
      QtzSCComponent *c = static_cast<Link *>(n->data)->linked;
      if (c->lineStamp == stamp || !fitsWindows(line, *c)) continue;
      const float e = bottomDistance(line, *c), h = topDistance(line, *c);
      if (std::max(e, h) > line->lineLimit) continue;
      c->lineStamp = stamp;
      int32_t status = addMember(line, line->members, c);
      if (status == 0 && e <= line->fitLimit) {
        status = addMember(line, line->maxCorners, c);
        refitMax(line);
      }
      if (status == 0 && h <= line->fitLimit) {
        status = addMember(line, line->minCorners, c);
        refitMin(line);
      }
      if (status != 0) return status;
    }
  }
  return 0;
}

// Whether the line through two components' top-left corners and the line through their
// bottom-right corners are parallel within the given |cosine| (a corner pair in one place gives
// the direction (1, 0), as the line fit does).
bool cornersPair(const QtzSCComponent &a, const QtzSCComponent &b, float parallelism) {
  auto direction = [](double dx, double dy, double *ux, double *uy) {
    const double length = std::sqrt(dx * dx + dy * dy);
    *ux = length > 0 ? dx / length : 1;
    *uy = length > 0 ? dy / length : 0;
  };
  double maxX = 0, maxY = 0, minX = 0, minY = 0;
  direction(b.maxX - a.maxX, b.maxY - a.maxY, &maxX, &maxY);
  direction(b.minX - a.minX, b.minY - a.minY, &minX, &minY);
  return std::fabs(maxX * minX + maxY * minY) >= parallelism;
}

int32_t acrossLine(const TextLine *line, const QtzSCComponent &c) {
  return line->horizontal ? c.height : c.width;
}

// The members' median extent across the line (the upper median) into *median.
int32_t medianAcross(QtzState *state, const TextLine *line, int32_t *median) {
  const int32_t members = line->members->count;
  qtz::OwnedBlock<int32_t> block(
      state,
      static_cast<int32_t *>(qtz::allocate(state, static_cast<size_t>(members) * sizeof(int32_t))));
  if (!block) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t *across = block.get(), n = 0;
  for (QtzAdtListNode *m = line->members->head; m != nullptr; m = m->next)
    across[n++] = acrossLine(line, *static_cast<const QtzSCComponent *>(m->data));
  std::nth_element(across, across + members / 2, across + members);
  *median = across[members / 2];
  return 0;
}

// A stretch of the band of an accepted line along its direction: a member's, a candidate's or
// that of a component on the band that is text already (through another line).
struct Stretch {
  int32_t start, end;
  QtzSCComponent *candidate;  // nullptr for a member or text already
  bool member;
};

// The components of an accepted line's band that no link reached become text: ink of the
// members' kind inside the line's colour window (or, on a grey page, darker than it: a bold
// word), at least half the members' median
// extent across the line (marks and dots are left to the joining), whose top-left corner lies
// near the line through the members' top-left corners and bottom-right corner near the line
// through theirs (as for a linked member), and which lie within a word gap (the line limit) of a
// member along the line or of another such component that does; a component on the band that
// another line made text already passes the chain on too (on a curled page a line grown across
// two curved lines may take a word's first letter before the band of its own line is searched),
// but alone it does not make a run text. Words joined into one wide
// component by a ligature or a slash, letters whose nearest neighbour is a mark above them and
// the rest of a line past them are linked to nothing alike, yet stand on the line of their
// neighbours; hatching far from a text line never lies on its band. On a page of text
// (`textPage`) a corner line tilted by a few tall letters is allowed for (onCornerLines).
int32_t takeBand(QtzSCState *sc, const TextLine *line, bool textPage) {
  const QtzSCComponent *first = static_cast<const QtzSCComponent *>(line->members->head->data);
  auto along = [&](const QtzSCComponent &c, bool end) {
    return line->horizontal ? (end ? c.maxX : c.minX) : (end ? c.maxY : c.minY);
  };
  auto across = [&](const QtzSCComponent &c) { return acrossLine(line, c); };
  const int32_t members = line->members->count;
  int32_t median = 0;
  if (int32_t status = medianAcross(sc->state, line, &median)) return status;
  // On the band, text or not (a member is stretched twice, harmlessly).
  auto onBand = [&](const QtzSCComponent &c) {
    if (c.paper != first->paper || c.maxSide <= 0 || c.pixelCount < sc->options.minPixelCount ||
        2 * across(c) < median || !(inColourWindow(line, c) || darkerGreyInk(line, c)))
      return false;
    return onCornerLines(line, c, textPage);
  };
  // Most lines have no candidate: text components are measured only for those that do.
  int32_t candidates = 0, textOnBand = 0;
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    const QtzSCComponent &c = sc->components[k];
    candidates += c.text == 0 && onBand(c) ? 1 : 0;
  }
  if (candidates == 0) return 0;
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    const QtzSCComponent &c = sc->components[k];
    textOnBand += c.text != 0 && onBand(c) ? 1 : 0;
  }
  const int64_t count = int64_t{candidates} + textOnBand + members;
  qtz::OwnedBlock<Stretch> block(
      sc->state, static_cast<Stretch *>(
                     qtz::allocate(sc->state, static_cast<size_t>(count) * sizeof(Stretch))));
  if (!block) return qtz::report(sc->state, QTZ_ERR_NO_MEMORY);
  Stretch *stretches = block.get();
  int64_t n = 0;
  for (QtzAdtListNode *m = line->members->head; m != nullptr; m = m->next) {
    const auto *c = static_cast<const QtzSCComponent *>(m->data);
    stretches[n++] = Stretch{along(*c, false), along(*c, true), nullptr, true};
  }
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    QtzSCComponent &c = sc->components[k];
    if (onBand(c))
      stretches[n++] = Stretch{along(c, false), along(c, true), c.text == 0 ? &c : nullptr, false};
  }
  std::sort(stretches, stretches + count,
            [](const Stretch &a, const Stretch &b) { return a.start < b.start; });
  // Runs of stretches each within the gap of the run's reach so far; a run holding a member is
  // taken whole.
  const int64_t gap = static_cast<int64_t>(line->lineLimit);
  for (int64_t runStart = 0; runStart < count;) {
    int64_t runEnd = runStart + 1;
    int64_t reach = stretches[runStart].end;
    bool member = stretches[runStart].member;
    while (runEnd < count && stretches[runEnd].start <= reach + gap) {
      reach = std::max<int64_t>(reach, stretches[runEnd].end);
      member = member || stretches[runEnd].member;
      ++runEnd;
    }
    for (int64_t i = runStart; member && i < runEnd; ++i)
      if (QtzSCComponent *c = stretches[i].candidate) c->text = 1;
    runStart = runEnd;
  }
  return 0;
}

// An accepted line as the bridge search sees it: its members' extent along it and median extent
// across it.
struct LineReach {
  const TextLine *line;
  int32_t low, high;
  int32_t across;
};

// Where the line through a line's top-left (or bottom-right) corners crosses the middle of a
// component along the line: its position across the line there.
double acrossAt(const TextLine *line, bool maxCorners, const QtzSCComponent &c) {
  const double mx = maxCorners ? line->maxMeanX : line->minMeanX;
  const double my = maxCorners ? line->maxMeanY : line->minMeanY;
  const double dx = maxCorners ? line->maxDirX : line->minDirX;
  const double dy = maxCorners ? line->maxDirY : line->minDirY;
  if (line->horizontal) return dx != 0 ? my + (0.5 * (c.minX + c.maxX) - mx) * dy / dx : my;
  return dy != 0 ? mx + (0.5 * (c.minY + c.maxY) - my) * dx / dy : mx;
}

// Components that neighbouring lines' letters make together (a descender touching a letter of
// the line below, lines set tight or bled together) become text: of the kind of the lines'
// members and inside both lines' colour windows, with their top-left corner near the line
// through one line's top-left corners and their bottom-right corner near the line through the
// next line's bottom-right corners (each within its line limit), reaching along the page within a
// word gap of both lines' members. The next line lies past the first by at least its letters'
// median extent across it and at most kBridgePitch times the larger median: one line further
// down, not the same line again nor a line two or more below (a rule, a picture's frame). Such a
// component lies on neither line's band and is linked to nothing alike, so that no other step
// finds it.
int32_t takeBridges(QtzSCState *sc, const QtzAdtList *accepted) {
  QtzState *state = sc->state;
  const int64_t count = accepted->count;
  if (count < 2) return 0;
  qtz::OwnedBlock<LineReach> block(
      state, static_cast<LineReach *>(
                 qtz::allocate(state, static_cast<size_t>(count) * sizeof(LineReach))));
  if (!block) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  LineReach *reach = block.get();
  int64_t n = 0;
  for (QtzAdtListNode *l = accepted->head; l != nullptr; l = l->next) {
    const auto *line = static_cast<const TextLine *>(l->data);
    LineReach r{line, INT32_MAX, INT32_MIN, 0};
    for (QtzAdtListNode *m = line->members->head; m != nullptr; m = m->next) {
      const auto *c = static_cast<const QtzSCComponent *>(m->data);
      r.low = std::min(r.low, line->horizontal ? c->minX : c->minY);
      r.high = std::max(r.high, line->horizontal ? c->maxX : c->maxY);
    }
    if (int32_t status = medianAcross(state, line, &r.across)) return status;
    reach[n++] = r;
  }
  auto fits = [&](const LineReach &r, const QtzSCComponent &c) {
    const TextLine *line = r.line;
    const auto *first = static_cast<const QtzSCComponent *>(line->members->head->data);
    const int64_t gap = static_cast<int64_t>(line->lineLimit);
    const int32_t low = line->horizontal ? c.minX : c.minY,
                  high = line->horizontal ? c.maxX : c.maxY;
    return c.paper == first->paper && inColourWindow(line, c) &&
           int64_t{high} >= int64_t{r.low} - gap && int64_t{low} <= int64_t{r.high} + gap;
  };
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    QtzSCComponent &c = sc->components[k];
    if (c.text != 0 || c.maxSide <= 0 || c.pixelCount < sc->options.minPixelCount) continue;
    for (int64_t a = 0; a < count && c.text == 0; ++a) {
      const TextLine *upper = reach[a].line;
      if (!fits(reach[a], c) || topDistance(upper, c) > upper->lineLimit) continue;
      const double top = acrossAt(upper, false, c);
      for (int64_t b = 0; b < count && c.text == 0; ++b) {
        const TextLine *lower = reach[b].line;
        if (b == a || lower->horizontal != upper->horizontal || !fits(reach[b], c) ||
            bottomDistance(lower, c) > lower->lineLimit)
          continue;
        const double pitch = acrossAt(lower, false, c) - top;
        const int32_t larger = std::max(reach[a].across, reach[b].across);
        if (pitch >= reach[a].across && pitch <= kBridgePitch * larger) c.text = 1;
      }
    }
  }
  return 0;
}

// The text lines found first, as a line started past a seed's nearest neighbour must match
// them: their direction (most lie one way; the median slope of those) and the median extent
// across them of their members.
struct PageLines {
  uint8_t horizontal;
  double slope;
  int32_t across;
};

double slopeOf(const TextLine *line, bool maxCorners) {
  const double x = maxCorners ? line->maxDirX : line->minDirX;
  const double y = maxCorners ? line->maxDirY : line->minDirY;
  // A line grown away from its first direction may lie across it: then no slope matches.
  const double along = line->horizontal ? x : y, across = line->horizontal ? y : x;
  return along != 0 ? across / along : HUGE_VAL;
}

// Measures the accepted lines (at least one) into *page.
int32_t measurePageLines(QtzState *state, const QtzAdtList *accepted, PageLines *page) {
  const int64_t count = accepted->count;
  int64_t horizontal = 0;
  for (QtzAdtListNode *n = accepted->head; n != nullptr; n = n->next)
    horizontal += static_cast<const TextLine *>(n->data)->horizontal;
  page->horizontal = 2 * horizontal >= count ? 1 : 0;
  qtz::OwnedBlock<double> block(
      state,
      static_cast<double *>(qtz::allocate(state, static_cast<size_t>(count) * 2 * sizeof(double))));
  if (!block) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  double *slope = block.get(), *across = block.get() + count;
  int64_t n = 0;
  for (QtzAdtListNode *l = accepted->head; l != nullptr; l = l->next) {
    const auto *line = static_cast<const TextLine *>(l->data);
    if (line->horizontal != page->horizontal) continue;
    int32_t median = 0;
    if (int32_t status = medianAcross(state, line, &median)) return status;
    slope[n] = slopeOf(line, true);
    across[n++] = median;
  }
  std::nth_element(slope, slope + n / 2, slope + n);
  std::nth_element(across, across + n / 2, across + n);
  page->slope = slope[n / 2];
  page->across = static_cast<int32_t>(across[n / 2]);
  return 0;
}

// Whether an extent across the page's lines lies within the across factor of their letters'.
bool acrossFits(int32_t across, const PageLines &page) {
  return across * kAcrossFactor >= page.across && across <= page.across * kAcrossFactor;
}

// Whether a line matches the page's lines: of their direction, both its corner lines' slopes
// within the slope tolerance of theirs, its members' median extent across it within the across
// factor of theirs.
int32_t matchesPage(QtzState *state, const TextLine *line, const PageLines &page, bool *matches) {
  int32_t across = 0;
  if (int32_t status = medianAcross(state, line, &across)) return status;
  *matches = line->horizontal == page.horizontal &&
             std::fabs(slopeOf(line, true) - page.slope) <= kSlopeTolerance &&
             std::fabs(slopeOf(line, false) - page.slope) <= kSlopeTolerance &&
             acrossFits(across, page);
  return 0;
}

// Whether the step between two components' centres follows the page's lines (within the
// neighbour slope tolerance of their slope).
bool alongPage(const QtzSCComponent &a, const QtzSCComponent &b, const PageLines &page) {
  const double dx = b.centreX - a.centreX, dy = b.centreY - a.centreY;
  const double along = page.horizontal ? dx : dy, across = page.horizontal ? dy : dx;
  return std::fabs(across - page.slope * along) <= kStepSlopeTolerance * std::fabs(along);
}

// The size and colour windows of a line around its seed.
void setWindows(TextLine *line, const QtzSCComponent &seed, const QtzSCOptions &o) {
  const int32_t tol = o.lineColourTolerance;
  line->sizeLow = static_cast<int32_t>(static_cast<float>(seed.maxSide) / o.sizeRatio);
  line->sizeHigh = static_cast<int32_t>(static_cast<float>(seed.maxSide) * o.sizeRatio);
  line->rLow = seed.r - tol;
  line->rHigh = seed.r + tol;
  line->gLow = seed.g - tol;
  line->gHigh = seed.g + tol;
  line->bLow = seed.b - tol;
  line->bHigh = seed.b + tol;
}

// Grows a line from the seed and the neighbour its corners pair with; when it is accepted its
// members become text, the line is added to the accepted lines and *taken is set.
int32_t growLine(QtzSCState *sc, QtzSCComponent *seed, QtzSCComponent *next, int64_t stamp,
                 const PageLines *page, QtzAdtList *accepted, bool *taken) {
  QtzState *state = sc->state;
  const QtzSCOptions &o = sc->options;
  TextLine *made = nullptr;
  if (int32_t status = qtz::poolTake<kLineClass>(state, &made)) return qtz::report(state, status);
  *made = TextLine{};
  made->state = state;
  OwnedLine owner(made);
  TextLine *line = made;
  int32_t status = QtzAdt_liNew(&line->members, state);
  if (status == 0) status = QtzAdt_liNew(&line->minCorners, state);
  if (status == 0) status = QtzAdt_liNew(&line->maxCorners, state);
  if (status != 0) return listFailure(state, status);
  setWindows(line, *seed, o);
  for (QtzSCComponent *c : {seed, next}) {
    if ((status = addMember(line, line->members, c)) != 0 ||
        (status = addMember(line, line->minCorners, c)) != 0 ||
        (status = addMember(line, line->maxCorners, c)) != 0)
      return status;
  }
  refitMax(line);
  refitMin(line);
  line->horizontal = std::fabs(line->maxDirX) > std::fabs(line->maxDirY) ? 1 : 0;
  const int32_t reference = line->horizontal ? seed->height : seed->width;
  line->lineLimit = static_cast<float>(reference) * o.lineDistanceFactor;
  line->fitLimit = static_cast<float>(reference) * o.fitDistanceFactor;
  seed->lineStamp = next->lineStamp = stamp;
  if ((status = extendLine(line, stamp)) != 0) return status;
  const int32_t members = line->members->count;
  if (members < (page != nullptr ? std::min(kPageMinMembers, o.minMembers) : o.minMembers))
    return 0;
  int64_t pixels = 0;
  for (QtzAdtListNode *m = line->members->head; m != nullptr; m = m->next)
    pixels += static_cast<const QtzSCComponent *>(m->data)->pixelCount;
  const int64_t mean = pixels / members;
  if (mean < o.minPixelCount || mean > o.maxMeanPixelCount) return 0;
  if (page != nullptr) {
    bool matches = false;
    if ((status = matchesPage(state, line, *page, &matches)) != 0 || !matches) return status;
  }
  for (QtzAdtListNode *m = line->members->head; m != nullptr; m = m->next)
    static_cast<QtzSCComponent *>(m->data)->text = 1;
  if ((status = QtzAdt_liAdd(accepted, line, nullptr)) != 0) return listFailure(state, status);
  owner.release();
  *taken = true;
  return 0;
}

// Starts lines from the seed with its nearest neighbours inside its windows, up to `starts` of
// them, each whose corners pair with the seed's, until one line is accepted; links outside the
// windows (a speck, a mark of another colour) are passed over. *stamp counts the lines tried.
int32_t startLines(QtzSCState *sc, QtzSCComponent *seed, int32_t starts, int64_t *stamp,
                   const PageLines *page, QtzAdtList *accepted) {
  // A seed of another size than the page's letters starts no line that would match them: its
  // lines are not grown (in the hatching of a woodcut beside the text, many would be).
  if (page != nullptr && !acrossFits(page->horizontal ? seed->height : seed->width, *page))
    return 0;
  TextLine windows{};
  setWindows(&windows, *seed, sc->options);
  int32_t tried = 0;
  for (QtzAdtListNode *n = seed->neighbours->head; n != nullptr && tried < starts; n = n->next) {
    QtzSCComponent *next = static_cast<Link *>(n->data)->linked;
    if (!fitsWindows(&windows, *next) || (page != nullptr && !alongPage(*seed, *next, *page)))
      continue;
    ++tried;
    if (!cornersPair(*seed, *next, sc->options.parallelism)) continue;
    bool taken = false;
    if (int32_t status = growLine(sc, seed, next, ++*stamp, page, accepted, &taken)) return status;
    if (taken) return 0;
  }
  return 0;
}

}  // namespace

void freeNeighbourLists(QtzSCState *sc) {
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    QtzAdtList *list = sc->components[k].neighbours;
    if (list == nullptr) continue;
    for (QtzAdtListNode *n = list->head; n != nullptr; n = n->next)
      qtz::poolGive<kLinkClass>(sc->state, static_cast<Link *>(n->data));
    QtzAdt_liFree(list);
    sc->components[k].neighbours = nullptr;
  }
}

int32_t buildNeighbourGraph(QtzSCState *sc) {
  QtzState *state = sc->state;
  if (Qtz_getPoolSize(kLinkClass) < static_cast<int32_t>(sizeof(Link))) return QTZ_ERR_ASSERT;
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    sc->components[k].seedMark = 0;
    if (int32_t status = QtzAdt_liNew(&sc->components[k].neighbours, state))
      return listFailure(state, status);
  }
  const double s = sc->options.graphScale;
  GraphMaps maps{static_cast<int32_t>((sc->working->hdr.width - 1) * s) + 1,
                 static_cast<int32_t>((sc->working->hdr.height - 1) * s) + 1, nullptr, nullptr};
  const size_t cells = static_cast<size_t>(maps.width) * static_cast<size_t>(maps.height);
  qtz::OwnedBlock<int32_t> labels(
      state, static_cast<int32_t *>(qtz::allocate(state, cells * sizeof(int32_t))));
  qtz::OwnedBlock<int32_t> distance(
      state, static_cast<int32_t *>(qtz::allocate(state, cells * sizeof(int32_t))));
  if (!labels || !distance) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  maps.labels = labels.get();
  maps.distance = distance.get();
  const QtzSCOptions &o = sc->options;
  for (int32_t i = 0; i < sc->componentCount; ++i) {
    const QtzSCComponent &seed = sc->components[i];
    if (seed.seedMark != 0 || seed.maxSide < o.minSeedSize || seed.maxSide > o.maxSeedSize)
      continue;
    if (int32_t status = linkSeed(sc, maps, seed)) return status;
  }
  return mirrorLinks(sc);
}

int32_t growTextLines(QtzSCState *sc) {
  if (Qtz_getPoolSize(kLineClass) < static_cast<int32_t>(sizeof(TextLine))) {
    freeNeighbourLists(sc);
    return QTZ_ERR_ASSERT;
  }
  for (int32_t k = 0; k < sc->componentCount; ++k) {
    sc->components[k].text = 0;
    sc->components[k].lineStamp = 0;
  }
  QtzAdtList *accepted = nullptr;
  int32_t status = QtzAdt_liNew(&accepted, sc->state);
  if (status != 0) {
    freeNeighbourLists(sc);
    return listFailure(sc->state, status);
  }
  // First every seed starts a line only with its nearest neighbour inside its windows: trying
  // the next ones too, past an accent, a mark above or a taller letter, finds lines in the
  // hatching of engravings, which then cost more as text than in the background layer. Once
  // the lines found hold enough of the page's ink for a page of text, the seeds left try their
  // next neighbours too.
  int64_t stamp = 0;
  PageLines page{};
  bool textPage = false;
  for (const int32_t starts : {1, kRetryStarts}) {
    if (starts != 1 &&
        (status != 0 || accepted->count == 0 || measureTextInk(sc) < kTextPageShare ||
         (status = measurePageLines(sc->state, accepted, &page)) != 0))
      break;
    textPage = starts != 1;
    for (int32_t k = 0; k < sc->componentCount && status == 0; ++k) {
      QtzSCComponent *c = &sc->components[k];
      if (c->text == 0 && c->pixelCount >= sc->options.minPixelCount)
        status = startLines(sc, c, starts, &stamp, starts == 1 ? nullptr : &page, accepted);
    }
  }
  // The bands and the components bridging two lines are searched once every line is known: a
  // component taken early would no longer seed the line that only it starts.
  for (QtzAdtListNode *n = accepted->head; n != nullptr && status == 0; n = n->next)
    status = takeBand(sc, static_cast<TextLine *>(n->data), textPage);
  if (status == 0) status = takeBridges(sc, accepted);
  if (status == 0 && textPage && page.horizontal) status = takeLoneGlyphs(sc, page.across);
  for (QtzAdtListNode *n = accepted->head; n != nullptr; n = n->next)
    freeLine(static_cast<TextLine *>(n->data));
  QtzAdt_liFree(accepted);
  freeNeighbourLists(sc);
  return status;
}

}  // namespace sc
