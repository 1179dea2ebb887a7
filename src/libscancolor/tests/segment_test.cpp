// Colour-scan segmentation: the two-pass propagation against a brute-force nearest-source
// model, the default options, the stage rules, the background test, the joining of small
// components and marks, text lines and components bridging two lines on hand-made component
// tables, and whole pages (Ghostscript text coloured per line over a photograph-like and a flat
// background; a grey page; a page without text; the text page under an engraving; red display
// letters with closed counters; a dark line on a darkened band; lone glyphs; flat ink on flat
// paper; a dithered picture and stripes in two levels; cuts of scans) checked against the known
// text pixels and colours and the text's share of the ink, with failing allocations throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "pxl_owners_internal.h"
#include "pxl_transfer.h"
#include "qtz_sc.h"
#include "sc_internal.h"
#include "testkit_halftones.h"
#include "testkit_image.h"
#include "testkit_state.h"
#include "testkit_tools.h"

namespace {

// ---- Propagation ----

struct MapCase {
  int w, h;
  int sources;
  int32_t start;  // starting distance of the other cells
};

TEST(Propagation, EveryCellTakesANearestSourceWithinItsStartingDistance) {
  const MapCase cases[] = {{1, 1, 1, sc::kMarked},   {7, 1, 2, sc::kMarked}, {1, 9, 2, sc::kMarked},
                           {40, 30, 5, sc::kMarked}, {40, 30, 5, 6},         {33, 17, 0, 31},
                           {64, 48, 40, 4}};
  std::mt19937 random(7);
  for (const MapCase &m : cases) {
    std::vector<int32_t> dist(m.w * m.h, m.start), labels(m.w * m.h, -1);
    std::vector<std::pair<int, int>> where;
    for (int i = 0; i < m.sources; ++i) {
      const int x = static_cast<int>(random() % m.w), y = static_cast<int>(random() % m.h);
      dist[y * m.w + x] = 0;
      labels[y * m.w + x] = i;
      where.emplace_back(x, y);
    }
    // The last source placed in a cell is the one it holds.
    std::vector<int> holder(m.w * m.h, -1);
    for (int i = 0; i < m.sources; ++i) holder[where[i].second * m.w + where[i].first] = i;
    sc::propagateLabels(dist.data(), labels.data(), m.w, sc::Window{0, 0, m.w, m.h});
    for (int y = 0; y < m.h; ++y)
      for (int x = 0; x < m.w; ++x) {
        int best = INT32_MAX;
        for (int i = 0; i < m.sources; ++i)
          if (holder[where[i].second * m.w + where[i].first] == i)
            best = std::min(best, std::abs(where[i].first - x) + std::abs(where[i].second - y));
        const int32_t got = labels[y * m.w + x];
        if (best >= m.start) {
          EXPECT_EQ(got, -1) << x << "," << y;
          EXPECT_EQ(dist[y * m.w + x], m.start);
          continue;
        }
        ASSERT_GE(got, 0) << x << "," << y;
        EXPECT_EQ(dist[y * m.w + x], best);
        EXPECT_EQ(std::abs(where[got].first - x) + std::abs(where[got].second - y), best);
      }
  }
}

TEST(Propagation, ColoursSpreadIntoMarkedCellsAndAFullyMarkedImageStaysAsItIs) {
  // 5 x 3 colours, the middle column marked: it takes its left or right neighbour's colour.
  const int w = 5, h = 3;
  std::vector<uint8_t> rgb(3 * w * h);
  for (int i = 0; i < w * h; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = uint8_t(10 * i);
  std::vector<int32_t> dist(w * h, 0);
  for (int y = 0; y < h; ++y) dist[y * w + 2] = sc::kMarked;
  sc::propagateColours(dist.data(), rgb.data(), w, 3 * w, w, h);
  for (int y = 0; y < h; ++y) {
    const uint8_t v = rgb[3 * (y * w + 2)];
    EXPECT_TRUE(v == 10 * (y * w + 1) || v == 10 * (y * w + 3)) << y;
    EXPECT_EQ(dist[y * w + 2], 1);
  }
  std::vector<uint8_t> before = rgb;
  std::fill(dist.begin(), dist.end(), sc::kMarked);
  sc::propagateColours(dist.data(), rgb.data(), w, 3 * w, w, h);
  EXPECT_EQ(rgb, before);
}

// ---- Context fixture ----

class ScTest : public norvtest::TrackedStateTest {
 protected:
  void SetUp() override {
    norvtest::TrackedStateTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Qtz_initIPWState(state_), 0);
    ctx_ = state_->ipwContext;
  }
  PxlContext *ctx_ = nullptr;
};

TEST_F(ScTest, DefaultOptionsFollowTheResolution) {
  struct Row {
    int xres, yres;
    float scale;
    int radius, minSeed, maxSeed, minPixels, maxMean;
  };
  const Row rows[] = {{300, 300, 0.2f, 30, 9, 300, 60, 9000},
                      {199, 199, float(60.0 / 199), 29, 5, 199, 26, 3960},
                      {201, 201, float(60.0 / 201), 29, 6, 201, 26, 4040},
                      {600, 300, 0.2f, 30, 9, 300, 120, 18000},
                      // Below 60 dpi the maps stay at the page's own size; the propagation
                      // still reaches half an inch.
                      {40, 40, 1.0f, 20, 1, 40, 1, 160},
                      {1, 1, 1.0f, 0, 0, 1, 0, 0}};
  for (const Row &r : rows) {
    QtzSCState *sc = nullptr;
    ASSERT_EQ(QtzSC_init(state_, &sc), 0);
    ASSERT_EQ(QtzSC_defaultOptions(sc, r.xres, r.yres), 0);
    EXPECT_EQ(sc->options.graphScale, r.scale);
    EXPECT_EQ(sc->options.joinScale, r.scale);
    EXPECT_EQ(sc->options.propagationRadius, r.radius) << r.xres;
    EXPECT_EQ(sc->options.minSeedSize, r.minSeed);
    EXPECT_EQ(sc->options.maxSeedSize, r.maxSeed);
    EXPECT_EQ(sc->options.minPixelCount, r.minPixels);
    EXPECT_EQ(sc->options.maxMeanPixelCount, r.maxMean);
    EXPECT_EQ(sc->options.graphColourTolerance, 100);
    EXPECT_EQ(sc->options.backgroundTolerance, 100);
    EXPECT_EQ(sc->options.binarizeParam, 32);
    QtzSC_done(sc);
  }
}

// ---- Hand-made component tables ----

// A context over a flat page of colour `paper` with the given components drawn as boxes.
class TableTest : public ScTest {
 protected:
  struct Box {
    int x, y, w, h;
    uint8_t r, g, b;
    int text;
  };
  void make(int width, int height, uint8_t paper, const std::vector<Box> &boxes) {
    ASSERT_EQ(QtzSC_init(state_, &sc_), 0);
    ASSERT_EQ(QtzSC_defaultOptions(sc_, 300, 300), 0);
    ASSERT_EQ(QtzImage_new(state_, QTZ_IMAGE_RGB, width, height, &sc_->working), 0);
    ASSERT_EQ(
        QtzImage_newOffset(state_, QTZ_IMAGE_INT32, width + 2, height + 2, -1, -1, &sc_->labels),
        0);
    for (int y = -1; y <= height; ++y)
      for (int x = -1; x <= width; ++x) sc::labelRow(sc_->labels, y)[x] = -1;
    for (int y = 0; y < height; ++y) std::memset(sc_->working->rows[y], paper, 3 * width);
    const int n = static_cast<int>(boxes.size());
    sc_->components =
        static_cast<QtzSCComponent *>(qtz::allocateZeroed(state_, n, sizeof(QtzSCComponent)));
    sc_->componentCount = n;
    for (int k = 0; k < n; ++k) {
      const Box &b = boxes[k];
      for (int y = b.y; y < b.y + b.h; ++y)
        for (int x = b.x; x < b.x + b.w; ++x) {
          sc::labelRow(sc_->labels, y)[x] = k;
          uint8_t *p = sc_->working->rows[y] + 3 * x;
          p[0] = b.r, p[1] = b.g, p[2] = b.b;
        }
    }
    ASSERT_EQ(sc::computeComponentStats(sc_), 0);
    for (int k = 0; k < n; ++k) sc_->components[k].text = boxes[k].text;
    sc_->xres = sc_->yres = 300;
  }
  void TearDown() override {
    QtzSC_done(sc_);
    ScTest::TearDown();
  }
  QtzSCState *sc_ = nullptr;
};

TEST_F(TableTest, MeasuresFavourTheInsideOfAStroke) {
  make(40, 30, 255, {{5, 5, 10, 6, 30, 60, 90, 0}});
  // Darken the box's rim: the interior (weight 2) pulls the colour toward 30.
  for (int x = 5; x < 15; ++x) sc_->working->rows[5][3 * x] = 130;
  ASSERT_EQ(sc::computeComponentStats(sc_), 0);
  const QtzSCComponent &c = sc_->components[0];
  EXPECT_EQ(c.pixelCount, 60);
  EXPECT_EQ(c.minX, 5);
  EXPECT_EQ(c.maxX, 14);
  EXPECT_EQ(c.minY, 5);
  EXPECT_EQ(c.maxY, 10);
  EXPECT_EQ(c.maxSide, 10);
  EXPECT_EQ(c.centreX, 10);
  EXPECT_EQ(c.centreY, 8);
  // Interior rows 6..9, columns 6..13: 8 x 4 pixels, inner 6 x 2 weigh 2; none is in row 5.
  EXPECT_EQ(c.r, 30);
  EXPECT_EQ(c.g, 60);
}

// Text of the paper's colour is dropped: within the background tolerance, or within a third of
// the page's contrast (the median over text pixels) where that is smaller.
TEST_F(TableTest, TextOfThePapersColourIsDropped) {
  // Black ink dominates (contrast 220, tolerance 73).
  make(120, 60, 240,
       {{10, 10, 20, 24, 20, 20, 20, 1},      // dark on light paper: stays text
        {40, 10, 8, 12, 200, 190, 230, 1},    // 50 from the paper: dropped
        {70, 10, 8, 12, 120, 120, 120, 1}});  // 120 from the paper in every channel: stays
  ASSERT_EQ(sc::dropBackgroundColoured(sc_), 0);
  EXPECT_EQ(sc_->components[0].text, 1);
  EXPECT_EQ(sc_->components[1].text, 0);
  EXPECT_EQ(sc_->components[2].text, 1);
}

// Ink on darkened paper lies within the tolerance of 100 but is three times further from the
// paper than a third of the page's contrast: it stays text, a paper-coloured speck does not.
TEST_F(TableTest, InkOnDarkenedPaperStaysText) {
  make(120, 60, 100,
       {{10, 10, 8, 12, 30, 25, 20, 1},   // 80 from the paper
        {30, 10, 8, 12, 35, 28, 22, 1},   // 78
        {50, 10, 8, 12, 28, 30, 26, 1},   // 74
        {70, 10, 3, 3, 95, 93, 97, 1}});  // a speck 7 from the paper
  ASSERT_EQ(sc::dropBackgroundColoured(sc_), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(sc_->components[k].text, 1) << k;
  EXPECT_EQ(sc_->components[3].text, 0);
}

// A small component joins the nearest text component around its cell that is near enough, of
// its colour and at least twice its size, or a flat mark no longer than it (a macron, an
// underscore); a comma nearer to a full stop than the letter before them does not keep the full
// stop out. Near enough: its centre within the text component's max side of that one's centre or,
// on a page whose text holds a text page's share of the ink, of its box when the two share rows (a
// full stop after a letter; not a speck of show-through above or below it); beside a picture that
// holds most of the ink only the first. On a page of text a dot over its stem (the ink met first
// straight below it, specks of fewer pixels passed over) joins it when no further above its top
// than half its height, however far from its centre; a dash within a digit's rows joins it across
// a word space when no longer than twice its size.
TEST_F(TableTest, DotsJoinTheirStemOnlyWhenCloseSimilarAndSmallEnough) {
  struct Case {
    Box dot;
    bool joins;
    Box extra;  // a third component when its width is not 0
  };
  const Box stem{20, 30, 6, 20, 40, 50, 60, 1};  // max side 20, centre (23, 40)
  // Max side 8, centre (36, 48): its map cell lies next to the full stop's, the stem's two away.
  const Box comma{34, 44, 4, 8, 60, 60, 60, 1};
  const Case cases[] = {
      {{21, 22, 4, 4, 60, 70, 80, 0}, true, {}},     // a dot above, half size or less
      {{20, 20, 10, 10, 40, 50, 60, 0}, true, {}},   // exactly half the stem's max side
      {{20, 20, 11, 7, 40, 50, 60, 0}, false, {}},   // 11 / 20 > 0.5 (a truncated quotient gives 0)
      {{21, 22, 4, 4, 200, 50, 60, 0}, false, {}},   // colour more than 100 away
      {{60, 22, 4, 4, 40, 50, 60, 0}, false, {}},    // centre farther than the stem's max side
      {{28, 44, 5, 5, 45, 55, 65, 0}, true, comma},  // a full stop between stem and comma
      {{46, 44, 5, 5, 45, 55, 65, 0}, false, comma},  // beyond the comma: the stem is too far
      // A full stop 22.5 from the stem's centre, 19 from its box.
      {{42, 46, 4, 4, 40, 50, 60, 0}, true, {}},
      {{42, 46, 4, 4, 40, 50, 60, 0}, false, {55, 5, 40, 50, 40, 50, 60, 0}},  // beside a picture
      {{21, 8, 4, 4, 40, 50, 60, 0}, false, {}},  // a dot 20 above the box, 30 from the centre
      // An underscore under the stem, wider than it but no longer than its max side; one
      // longer than that stays out.
      {{15, 52, 16, 3, 40, 50, 60, 0}, true, {}},
      {{13, 52, 21, 3, 40, 50, 60, 0}, false, {}},
      // A dot 10 above the stem's top (half its height), 22 from its centre; one row higher it
      // stays out, and so does a dot of another colour, one beside a picture and one over a
      // piece of more pixels than it; a speck between the dot and the stem is passed over.
      {{21, 16, 4, 4, 40, 50, 60, 0}, true, {}},
      {{21, 15, 4, 4, 40, 50, 60, 0}, false, {}},
      {{21, 16, 4, 4, 200, 50, 60, 0}, false, {}},
      {{21, 16, 4, 4, 40, 50, 60, 0}, false, {55, 5, 40, 50, 40, 50, 60, 0}},
      {{21, 16, 4, 4, 40, 50, 60, 0}, false, {20, 23, 6, 3, 40, 50, 60, 0}},
      {{21, 16, 4, 4, 40, 50, 60, 0}, true, {22, 24, 1, 1, 40, 50, 60, 0}},
  };
  // A digit 14 x 20 (max side 20, 280 pixels) with a dash before it: one of 24 pixels 6 from
  // its box joins; one longer than twice the digit's size, one further than its size and one
  // above its rows stay out.
  const Box digit{40, 20, 14, 20, 40, 50, 60, 1};
  const Case dashes[] = {
      {{10, 29, 24, 3, 40, 50, 60, 0}, true, {}},
      {{0, 29, 41, 3, 40, 50, 60, 0}, false, {}},
      {{0, 29, 19, 3, 40, 50, 60, 0}, false, {}},
      {{10, 15, 24, 3, 40, 50, 60, 0}, false, {}},
  };
  // A letter 14 x 14 (centre (27, 37)) with flat marks above it: a macron as wide as the letter
  // joins, although its max side is more than half the letter's.
  const Box letter{20, 30, 14, 14, 40, 50, 60, 1};
  const Case marks[] = {
      {{21, 24, 12, 4, 40, 50, 60, 0}, true, {}},   // a macron
      {{18, 24, 18, 4, 40, 50, 60, 0}, false, {}},  // a flat mark wider than the letter
      {{21, 22, 12, 8, 40, 50, 60, 0}, false, {}},  // more than half the letter high
  };
  auto check = [&](const Box &base, const Case &c) {
    std::vector<Box> boxes{base, c.dot};
    if (c.extra.w != 0) boxes.push_back(c.extra);
    make(100, 60, 255, boxes);
    ASSERT_EQ(sc::joinSmallComponents(sc_), 0);
    const QtzSCComponent &dot = sc_->components[1];
    EXPECT_EQ(dot.text, c.joins ? 1 : 0)
        << c.dot.x << "," << c.dot.y << " " << c.dot.w << "x" << c.dot.h << " beside " << c.extra.x;
    if (c.joins) {
      EXPECT_TRUE(dot.r == 40 && dot.g == 50 && dot.b == 60);
    }
    QtzSC_done(sc_);
    sc_ = nullptr;
  };
  for (const Case &c : cases) check(stem, c);
  for (const Case &c : marks) check(letter, c);
  for (const Case &c : dashes) check(digit, c);
}

// The dots of a colon: the joining map (cells of 5 pixels at 300 dpi) gives the cells round the
// lower dot the upper dot, too small to take it, while the letter before them lies two cells
// further off. The lower dot joins that letter when it is a dot stacked under a text dot of its
// size, no further below it than its size, and sits on the letter's baseline; a flat piece under
// the dot, a dot further down, or a colon beside a letter whose bottom lies lower stays out.
TEST_F(TableTest, TheLowerDotOfAColonJoinsTheLetterBesideIt) {
  struct Case {
    const char *what;
    Box lower;
    int letterDrop;  // rows the letter's bottom is moved down, its centre kept
    bool joins;
  };
  const Box letter{15, 25, 15, 16, 40, 50, 60, 1};  // centre (22, 32), bottom row 40
  const Box upper{40, 27, 5, 5, 40, 50, 60, 1};     // centre (42, 29)
  const Case cases[] = {
      {"on the baseline", {40, 36, 5, 5, 40, 50, 60, 0}, 0, true},
      {"a flat piece", {38, 37, 9, 3, 40, 50, 60, 0}, 0, false},
      {"six rows under the upper dot", {40, 37, 5, 5, 40, 50, 60, 0}, 0, false},
      {"beside a letter reaching lower", {40, 36, 5, 5, 40, 50, 60, 0}, 8, false},
  };
  for (const Case &c : cases) {
    make(100, 70, 255, {letter, upper, c.lower});
    QtzSCComponent &l = sc_->components[0];
    l.maxY += c.letterDrop;
    l.height += c.letterDrop;
    l.maxSide = std::max(l.width, l.height);
    ASSERT_EQ(sc::joinSmallComponents(sc_), 0);
    EXPECT_EQ(sc_->components[2].text, c.joins ? 1 : 0) << c.what;
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// On a grey page (a third of the colour tolerance) a mark's grey differs from its letter's by more
// than the tolerance although both are the same ink: a solid full stop or dash is darker than a
// thin-stroked letter, a blurred i's dot lighter than its stem. Such a mark joins when it lies
// below the paper around it by more than half as much as the letter; show-through of the paper's
// shade does not, and neither does a mark beside coloured text that the tolerance keeps apart.
// Beside a picture that holds most of the ink (an engraving, whose hatching pieces some lines
// took for text) only the tolerance joins: the specks among the hatching stay out.
TEST_F(TableTest, MarksOfAGreyPageJoinByTheirDarknessBelowThePaper) {
  struct Case {
    const char *what;
    uint8_t stem[3], mark[3];
    int32_t tolerance;
    bool picture;
    bool joins;
  };
  const Case cases[] = {
      {"a solid dot beside a thin letter", {60, 60, 60}, {25, 25, 25}, 33, false, true},
      {"a blurred dot over its stem", {85, 85, 85}, {150, 150, 150}, 33, false, true},
      {"within the tolerance", {85, 85, 85}, {110, 110, 110}, 33, false, true},
      {"a mark on the paper's side of halfway", {85, 85, 85}, {175, 175, 175}, 33, false, false},
      {"show-through", {60, 60, 60}, {200, 200, 200}, 33, false, false},
      {"a black dot beside red text", {200, 30, 30}, {0, 0, 0}, 100, false, false},
      {"a solid dot beside a picture", {60, 60, 60}, {25, 25, 25}, 33, true, false},
      {"within the tolerance beside a picture", {85, 85, 85}, {110, 110, 110}, 33, true, true},
  };
  for (const Case &c : cases) {
    // The paper is a component of its own that encloses the letter and the mark (drawn first,
    // so that they cover it), as labelling makes it.
    std::vector<Box> boxes{{0, 0, 100, 60, 250, 250, 250, 0},
                           {20, 30, 6, 20, c.stem[0], c.stem[1], c.stem[2], 1},
                           {21, 22, 4, 4, c.mark[0], c.mark[1], c.mark[2], 0}};
    if (c.picture) boxes.push_back({55, 5, 40, 50, 40, 40, 40, 0});
    make(100, 60, 250, boxes);
    sc_->options.backgroundTolerance = c.tolerance;
    sc_->components[0].paper = 1;
    sc_->components[0].enclosing = -1;
    sc_->components[1].enclosing = sc_->components[2].enclosing = 0;
    ASSERT_EQ(sc::joinSmallComponents(sc_), 0);
    const QtzSCComponent &mark = sc_->components[2];
    EXPECT_EQ(mark.text, c.joins ? 1 : 0) << c.what;
    if (c.joins) {
      EXPECT_TRUE(mark.r == c.stem[0] && mark.g == c.stem[1] && mark.b == c.stem[2]) << c.what;
    }
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// Lines start only from a component's nearest neighbour inside its windows. A row of upright
// strokes 14 pixels apart, each with a shorter stroke lower and to its right (hatching laid over
// hatching), links every stroke first to its own partner and to the partner before it, whose
// corners do not pair with it: no line starts, although the strokes themselves would pair. The
// same row without the partners is a line.
TEST_F(TableTest, LinesStartOnlyFromTheNearestNeighbourInTheWindows) {
  for (const bool partners : {false, true}) {
    std::vector<Box> boxes;
    for (int x = 10; x < 10 + 8 * 14; x += 14) {
      boxes.push_back({x, 20, 4, 20, 30, 30, 30, 0});
      if (partners) boxes.push_back({x + 6, 32, 4, 12, 30, 30, 30, 0});
    }
    make(160, 70, 240, boxes);
    ASSERT_EQ(sc::buildNeighbourGraph(sc_), 0);
    ASSERT_EQ(sc::growTextLines(sc_), 0);
    int text = 0;
    for (int k = 0; k < sc_->componentCount; ++k) text += sc_->components[k].text;
    EXPECT_EQ(text, partners ? 0 : 8) << partners;
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// A component linked to nothing alike (a word joined into one wide component by a ligature or a
// slash) becomes text when it stands on the band of an accepted line, within a word gap of its
// members or of another such component; off the band, past the gap, of another colour, or
// thinner across the line than half its letters (an underline), it does not.
TEST_F(TableTest, UnlinkedComponentsOnTheBandOfALineBecomeText) {
  struct Case {
    const char *what;
    std::vector<Box> extra;
    bool text;
  };
  const uint8_t k = 30;
  // Six letters 8 x 20, 14 pixels apart, from x = 90 to 167; the line limit and word gap is 20.
  const Case cases[] = {
      {"a wide word after the line", {{180, 20, 70, 20, k, k, k, 0}}, true},
      {"a wide word before the line", {{8, 20, 70, 20, k, k, k, 0}}, true},
      {"two wide words in a row",
       {{180, 20, 70, 20, k, k, k, 0}, {260, 20, 70, 20, k, k, k, 0}},
       true},
      {"a wide word a line lower", {{180, 60, 70, 20, k, k, k, 0}}, false},
      {"a wide word past the word gap", {{210, 20, 70, 20, k, k, k, 0}}, false},
      {"a red wide word", {{180, 20, 70, 20, 200, k, k, 0}}, false},
      {"an underline on the band", {{180, 32, 70, 8, k, k, k, 0}}, false},
  };
  for (const Case &c : cases) {
    std::vector<Box> boxes;
    for (int x = 90; x < 90 + 6 * 14; x += 14) boxes.push_back({x, 20, 8, 20, k, k, k, 0});
    const int letters = static_cast<int>(boxes.size());
    boxes.insert(boxes.end(), c.extra.begin(), c.extra.end());
    make(340, 90, 240, boxes);
    ASSERT_EQ(sc::buildNeighbourGraph(sc_), 0);
    ASSERT_EQ(sc::growTextLines(sc_), 0);
    for (int i = 0; i < sc_->componentCount; ++i)
      EXPECT_EQ(sc_->components[i].text, i < letters || c.text ? 1 : 0) << c.what << " " << i;
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// On a grey page (a third of the colour tolerances) a bold word comes out darker than the thin
// strokes of its line's letters by more than the tolerance: on the band it becomes text all the
// same. A word lighter than the line by as much, or a dark coloured one, does not.
TEST_F(TableTest, DarkerInkOnTheBandOfAGreyPagesLineBecomesText) {
  struct Case {
    const char *what;
    uint8_t word[3];
    bool text;
  };
  const Case cases[] = {
      {"a bold word", {20, 20, 20}, true},
      {"a word within the tolerance", {80, 80, 80}, true},
      {"a lighter word", {120, 120, 120}, false},
      {"a dark blue word", {20, 20, 60}, false},
  };
  const uint8_t k = 70;
  for (const Case &c : cases) {
    std::vector<Box> boxes;
    for (int x = 90; x < 90 + 6 * 14; x += 14) boxes.push_back({x, 20, 8, 20, k, k, k, 0});
    // Two letters of the bold word, joined into one component, after the line's last letter.
    boxes.push_back({180, 20, 20, 20, c.word[0], c.word[1], c.word[2], 0});
    make(340, 90, 240, boxes);
    sc_->options.graphColourTolerance /= 3;
    sc_->options.lineColourTolerance /= 3;
    sc_->options.backgroundTolerance /= 3;
    ASSERT_EQ(sc::buildNeighbourGraph(sc_), 0);
    ASSERT_EQ(sc::growTextLines(sc_), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sc_->components[i].text, 1) << c.what << " " << i;
    EXPECT_EQ(sc_->components[6].text, c.text ? 1 : 0) << c.what;
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// A component made of letters of two neighbouring lines (a descender touching the letter under
// it) becomes text; one reaching down three lines, of another colour, or beyond the lines' ends
// does not. Three lines of letters 8 x 20, 14 pixels apart, with their tops 35 pixels apart.
TEST_F(TableTest, ComponentsBridgingNeighbouringLinesBecomeText) {
  struct Case {
    const char *what;
    Box bridge;
    bool text;
  };
  const uint8_t k = 30;
  const Case cases[] = {
      {"a letter joined to the one below", {52, 20, 8, 55, k, k, k, 0}, true},
      {"a letter joined to the one below it in the third line", {52, 20, 8, 90, k, k, k, 0}, false},
      {"a red pair", {52, 20, 8, 55, 220, k, k, 0}, false},
      {"a pair past the lines' ends", {170, 20, 8, 55, k, k, k, 0}, false},
  };
  for (const Case &c : cases) {
    std::vector<Box> boxes;
    for (int y = 20; y <= 90; y += 35)
      for (int x = 10; x < 10 + 8 * 14; x += 14)
        if (x != c.bridge.x) boxes.push_back({x, y, 8, 20, k, k, k, 0});
    boxes.push_back(c.bridge);
    make(220, 140, 240, boxes);
    ASSERT_EQ(sc::buildNeighbourGraph(sc_), 0);
    ASSERT_EQ(sc::growTextLines(sc_), 0);
    for (int i = 0; i + 1 < sc_->componentCount; ++i)
      EXPECT_EQ(sc_->components[i].text, 1) << c.what << " " << i;
    EXPECT_EQ(sc_->components[sc_->componentCount - 1].text, c.text ? 1 : 0) << c.what;
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// On a page whose lines hold its text, a row whose letters each have a mark above them nearer
// than the next letter, and a row of only three letters, become text: their seeds try the next
// neighbours along the page's lines and a short line is taken. Alone on a page (no line found
// first) they stay out, and so does a row of marked letters slanting away from the page's lines.
TEST_F(TableTest, LinesFollowingThePagesLinesStartPastAMarkAndMayBeShort) {
  enum Row { kMarked, kThree, kSlanted };
  struct Case {
    const char *what;
    bool textPage;
    Row row;
    bool text;
  };
  const Case cases[] = {
      {"marked letters on a text page", true, kMarked, true},
      {"marked letters alone", false, kMarked, false},
      {"three letters on a text page", true, kThree, true},
      {"three letters alone", false, kThree, false},
      {"slanting marked letters on a text page", true, kSlanted, false},
  };
  const uint8_t k = 30;
  for (const Case &c : cases) {
    // Letters 8 x 20, 20 pixels apart: three lines of eight, then the row under test shifted
    // by 10 pixels (no column of letters lines up with it); a mark 10 x 6 one pixel above a
    // letter lies 14.5 pixels from it.
    std::vector<Box> boxes;
    for (int y = 20; c.textPage && y <= 100; y += 40)
      for (int i = 0; i < 8; ++i) boxes.push_back({10 + 20 * i, y, 8, 20, k, k, k, 0});
    const int first = static_cast<int>(boxes.size());
    std::vector<int> row;
    for (int i = 0; i < (c.row == kThree ? 3 : 8); ++i) {
      const int x = 20 + 20 * i, y = 150 + (c.row == kSlanted ? 8 * i : 0);
      row.push_back(static_cast<int>(boxes.size()));
      boxes.push_back({x, y, 8, 20, k, k, k, 0});
      if (c.row != kThree) boxes.push_back({x - 1, y - 7, 10, 6, k, k, k, 0});
    }
    make(200, 240, 240, boxes);
    ASSERT_EQ(sc::buildNeighbourGraph(sc_), 0);
    ASSERT_EQ(sc::growTextLines(sc_), 0);
    for (int i = 0; i < first; ++i) EXPECT_EQ(sc_->components[i].text, 1) << c.what << " " << i;
    for (int i : row) EXPECT_EQ(sc_->components[i].text, c.text ? 1 : 0) << c.what << " " << i;
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// A short line sloping down to the right whose top-left corner line is tilted by two tall
// letters among x-height ones (a "2" and an "l", cut from a catalogue scan where "2 vol. in-8."
// lost its "8"): on a page of text, a tall letter standing on the line past them becomes text
// though its top lies past the tilted corner line; off the line's band it does not, nor on a page
// whose ink is mostly a picture (the lines found in an engraving's hatching).
TEST_F(TableTest, ATallLetterOnALineTiltedByTallLettersBecomesText) {
  struct Case {
    const char *what;
    bool picture;  // a dark block under the line instead of three lines of letters
    Box last;
    bool text;
  };
  const uint8_t k = 30;
  const Case cases[] = {
      {"a tall letter on the line", false, {131, 62, 15, 24, k, k, k, 0}, true},
      {"a tall letter on the line over a picture", true, {131, 62, 15, 24, k, k, k, 0}, false},
      {"a tall letter above the line", false, {131, 40, 15, 24, k, k, k, 0}, false},
  };
  for (const Case &c : cases) {
    std::vector<Box> boxes = {{21, 47, 15, 25, k, k, k, 0}, {48, 59, 12, 17, k, k, k, 0},
                              {60, 61, 12, 17, k, k, k, 0}, {74, 53, 6, 26, k, k, k, 0},
                              {100, 66, 7, 16, k, k, k, 0}, {110, 66, 12, 17, k, k, k, 0}};
    const int line = static_cast<int>(boxes.size());
    // Three lines of letters 8 x 20, 20 pixels apart, or a picture below it.
    for (int y = 130; !c.picture && y <= 210; y += 40)
      for (int i = 0; i < 8; ++i) boxes.push_back({10 + 20 * i, y, 8, 20, k, k, k, 0});
    if (c.picture) boxes.push_back({20, 120, 150, 110, k, k, k, 0});
    boxes.push_back(c.last);
    make(200, 250, 240, boxes);
    ASSERT_EQ(sc::buildNeighbourGraph(sc_), 0);
    ASSERT_EQ(sc::growTextLines(sc_), 0);
    for (int i = 0; i < line; ++i) EXPECT_EQ(sc_->components[i].text, 1) << c.what << " " << i;
    if (c.picture) {
      EXPECT_EQ(sc_->components[line].text, 0) << c.what;
    }
    EXPECT_EQ(sc_->components[sc_->componentCount - 1].text, c.text ? 1 : 0) << c.what;
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// Paper enclosed by one ink component of similar size is a letter's counter and is set aside
// from the text search; paper enclosed by a far larger ink component (light text on a dark
// panel), or reaching the page's edge, stays a candidate. Ink components come first.
TEST_F(TableTest, CountersOfLettersAreSetAside) {
  make(200, 100, 255,
       {{10, 10, 30, 40, 20, 20, 20, 0},      // 0: a letter (ink)
        {100, 5, 95, 90, 20, 20, 20, 0},      // 1: a dark panel (ink)
        {18, 20, 14, 20, 250, 250, 250, 0},   // 2: the letter's counter (paper)
        {120, 30, 10, 16, 250, 250, 250, 0},  // 3: a light letter on the panel (paper)
        {0, 60, 60, 40, 250, 250, 250, 0}});  // 4: paper at the page's edge
  const int32_t sides[] = {40, 95, 20, 16, 60};
  ASSERT_EQ(sc::setAsideCounters(sc_, 2), 0);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(sc_->components[k].paper, k >= 2 ? 1 : 0) << k;
    EXPECT_EQ(sc_->components[k].maxSide, k == 2 ? 0 : sides[k]) << k;
  }
}

// Light letters on dark panels (ink components come first; labels outside the boxes are
// unlabelled): a panel that encloses three light text letters and stays clear of the page's edge
// becomes text, all its holes stop being text and the ink inside them (counters) is text, in the
// panel's colour when it was no text before; a panel with two letters or one reaching the page's
// edge stays background, and there a text counter inside a light text letter stops being text. Dark
// text is untouched.
TEST_F(TableTest, ReversedTextIsSettledAsItLooks) {
  struct Case {
    const char *name;
    int panelX;  // 0: the panel reaches the page's edge
    int letters;
    bool panel;
  };
  const Case cases[] = {{"panel of three letters", 10, 3, true},
                        {"panel of two letters", 10, 2, false},
                        {"panel at the page's edge", 0, 3, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // 0: the panel, 1 .. 3: counters (ink), 4: a dark letter, 5 .. 7: light letters (paper),
    // the third of them text only in the three-letter cases, 8: the dark letter's counter.
    const std::vector<Box> boxes = {{c.panelX, 10, 200, 60, 20, 20, 20, 0},
                                    {26, 30, 6, 10, 60, 60, 60, 1},
                                    {66, 30, 6, 10, 60, 60, 60, 1},
                                    {106, 30, 6, 10, 60, 60, 60, 0},
                                    {240, 20, 20, 30, 20, 20, 20, 1},
                                    {20, 20, 18, 30, 250, 250, 250, 1},
                                    {60, 20, 18, 30, 250, 250, 250, 1},
                                    {100, 20, 18, 30, 250, 250, 250, c.letters == 3 ? 1 : 0},
                                    {246, 28, 8, 14, 240, 240, 240, 0}};
    make(300, 100, 240, boxes);
    // The letters were drawn over their counters: draw the counters again and measure anew.
    for (int k = 1; k <= 3; ++k)
      for (int y = boxes[k].y; y < boxes[k].y + boxes[k].h; ++y)
        for (int x = boxes[k].x; x < boxes[k].x + boxes[k].w; ++x) {
          sc::labelRow(sc_->labels, y)[x] = k;
          std::memset(sc_->working->rows[y] + 3 * x, 60, 3);
        }
    ASSERT_EQ(sc::computeComponentStats(sc_), 0);
    for (size_t k = 0; k < boxes.size(); ++k) sc_->components[k].text = boxes[k].text;
    ASSERT_EQ(sc::setAsideCounters(sc_, 5), 0);
    ASSERT_EQ(sc::settleReversedText(sc_), 0);
    const QtzSCComponent *t = sc_->components;
    EXPECT_EQ(t[0].text, c.panel ? 1 : 0);
    for (int k = 5; k <= 7; ++k)
      EXPECT_EQ(t[k].text, c.panel ? 0 : k < 7 || c.letters == 3 ? 1 : 0) << k;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(t[k].text, c.panel ? 1 : 0) << k;
      EXPECT_EQ(t[k].r, c.panel && k == 3 ? t[0].r : 60) << k;
    }
    EXPECT_EQ(t[4].text, 1);
    EXPECT_EQ(t[8].text, 0);
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// Lone glyphs of a page of text whose letters are 12 pixels high: of the ink components no line
// holds, those alone, of a letter's size and shape, of the text's colour and clear of the page's
// border become text (a page number, a large initial beside its line); a letter-sized piece
// beside a line's letter, pieces among others (a woodcut), a stripe, a blot, a wide word, a
// letter of another colour and a letter at the page's edge stay as they are.
TEST_F(TableTest, LoneGlyphsOfATextPageBecomeText) {
  struct Case {
    Box box;
    bool lone;
    const char *what;
  };
  const Case cases[] = {{{200, 40, 10, 14, 30, 30, 30, 0}, true, "a page number"},
                        {{74, 140, 24, 30, 40, 25, 25, 0}, true, "an initial beside the line"},
                        {{114, 146, 10, 14, 30, 30, 30, 0}, false, "a letter beside the line"},
                        {{2, 100, 10, 12, 30, 30, 30, 0}, false, "at the page's edge"},
                        {{300, 40, 3, 40, 30, 30, 30, 0}, false, "a stripe"},
                        {{300, 200, 12, 12, 30, 30, 30, 0}, false, "a woodcut's piece"},
                        {{316, 200, 12, 12, 30, 30, 30, 0}, false, "the piece beside it"},
                        {{200, 200, 10, 12, 200, 30, 200, 0}, false, "another colour"},
                        {{100, 220, 60, 60, 30, 30, 30, 0}, false, "a blot"},
                        {{200, 110, 60, 14, 30, 30, 30, 0}, false, "a wide word"}};
  std::vector<Box> boxes = {{100, 150, 10, 12, 20, 20, 20, 1}};  // a letter of the text
  for (const Case &c : cases) boxes.push_back(c.box);
  make(400, 300, 240, boxes);
  ASSERT_EQ(sc::takeLoneGlyphs(sc_, 12), 0);
  EXPECT_EQ(sc_->components[0].lone, 0);
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(sc_->components[k + 1].text, cases[k].lone ? 1 : 0) << cases[k].what;
    EXPECT_EQ(sc_->components[k + 1].lone, cases[k].lone ? 1 : 0) << cases[k].what;
  }
}

// A lone glyph stays text only when it stands out from the paper by half the page's contrast:
// 120 from the paper does, 80 does not, though a line's letter as light stays (a third).
TEST_F(TableTest, LoneGlyphsNeedHalfThePagesContrast) {
  make(160, 60, 240,
       {{10, 10, 20, 24, 20, 20, 20, 1},      // the text: contrast 220
        {40, 10, 8, 12, 120, 120, 120, 1},    // lone, 120 from the paper: stays
        {60, 10, 8, 12, 160, 160, 160, 1},    // lone, 80 from the paper: dropped
        {80, 10, 8, 12, 160, 160, 160, 1}});  // a line's letter, 80: stays
  sc_->components[1].lone = sc_->components[2].lone = 1;
  ASSERT_EQ(sc::dropBackgroundColoured(sc_), 0);
  EXPECT_EQ(sc_->components[1].text, 1);
  EXPECT_EQ(sc_->components[2].text, 0);
  EXPECT_EQ(sc_->components[2].lone, 0);
  EXPECT_EQ(sc_->components[3].text, 1);
}

// ---- Whole pages ----

struct Ink {
  uint8_t r, g, b;
};
// Line colours by row band of the rendered mask (bands between the five baselines).
const Ink kInk[] = {{20, 40, 160}, {150, 20, 20}, {10, 10, 10}, {20, 110, 40}, {90, 20, 120}};
int bandOf(int y) {
  return y < 170 ? 0 : y < 316 ? 1 : y < 483 ? 2 : y < 650 ? 3 : 4;
}

struct SyntheticPage {
  norvtest::Pnm rgb;           // the colour page
  norvtest::Bitmap ink;        // black on text pixels
  std::vector<uint8_t> paper;  // the background without the text (3 bytes a pixel)
};

// Text of the test page coloured per line over a photograph-like left half and a flat right
// half, both with a little noise.
SyntheticPage paintPage(bool flatOnly) {
  SyntheticPage page;
  const norvtest::Pnm mask =
      norvtest::renderPagePnm(NORV_TEST_DATA "/colour_text.ps", "pbmraw", 300, "-g1200x900");
  if (!mask.valid()) return page;
  const int w = mask.width, h = mask.height;
  page.rgb.kind = '6';
  page.rgb.width = w;
  page.rgb.height = h;
  page.rgb.raster.resize(3 * size_t(w) * h);
  page.ink = norvtest::Bitmap(w, h);
  page.paper.resize(3 * size_t(w) * h);
  std::mt19937 random(11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const bool ink = mask.sample(x, y) != 0;
      page.ink.set(x, y, ink);
      for (int c = 0; c < 3; ++c) {
        const int noise = int(random() % 9) - 4;
        int v = 0;
        if (flatOnly || x >= w / 2)
          v = (c == 0 ? 235 : c == 1 ? 225 : 190) + noise;
        else
          v = int(200 + 30 * std::sin(x / 90.0 + c) * std::cos(y / 70.0 - c)) + noise;
        page.paper[3 * i + c] = uint8_t(v);
        const Ink &k = kInk[bandOf(y)];
        const int t = (c == 0 ? k.r : c == 1 ? k.g : k.b) + noise;
        page.rgb.raster[3 * i + c] = uint8_t(ink ? std::clamp(t, 0, 255) : v);
      }
    }
  return page;
}

// The test page of each kind, rendered and painted once for the tests that read it.
const SyntheticPage &makePage(bool flatOnly) {
  static const SyntheticPage pages[] = {paintPage(false), paintPage(true)};
  return pages[flatOnly ? 1 : 0];
}

// The least of in[k * stride] over k in [i - radius, i + radius] within [0, n), into
// out[i * stride], for every i: a sliding window whose candidates (ascending values of rising
// index) are kept in a queue.
void windowMinimum(const uint8_t *in, uint8_t *out, int n, size_t stride, int radius) {
  std::vector<int> queue(static_cast<size_t>(n));
  int *q = queue.data();
  int head = 0, tail = 0;
  for (int j = 0; j < n + radius; ++j) {
    if (j < n) {
      while (tail > head && in[q[tail - 1] * stride] >= in[j * stride]) --tail;
      q[tail++] = j;
    }
    const int i = j - radius;
    if (i < 0) continue;
    while (q[head] < i - radius) ++head;
    out[i * stride] = in[q[head] * stride];
  }
}

// Per pixel and channel of the paper (3 bytes a pixel), the darkest paper within `radius`
// pixels each way (a square, clipped to the page).
std::vector<uint8_t> darkestAround(const std::vector<uint8_t> &paper, int w, int h, int radius) {
  std::vector<uint8_t> across(paper.size()), darkest(paper.size());
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < 3; ++c)
      windowMinimum(paper.data() + 3 * size_t(y) * w + c, across.data() + 3 * size_t(y) * w + c, w,
                    3, radius);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < 3; ++c)
      windowMinimum(across.data() + 3 * size_t(x) + c, darkest.data() + 3 * size_t(x) + c, h,
                    3 * size_t(w), radius);
  return darkest;
}

class PageTest : public ScTest {
 protected:
  // Runs the segmentation; the context is left in sc_.
  int32_t run(const norvtest::Pnm &pnm, int32_t dpi = 300) {
    Pixr *page = norvtest::imageFromPnm(ctx_, pnm, dpi);
    if (page == nullptr) return -1;
    if (int32_t status = QtzSC_init(state_, &sc_)) return status;
    if (int32_t status = QtzSC_defaultOptions(sc_, dpi, dpi)) return status;
    sc_->options.componentSizeLimit = 1;
    return QtzSC_process(sc_, page);
  }
  // The text mask of a scan cut taken at dpi, and the cut's reference binarisation.
  void cutMask(const char *scanPath, const char *referencePath, int32_t dpi,
               norvtest::Pnm *reference, pxl::OwnedImage *mask) {
    const norvtest::Pnm scan = norvtest::readPnm(scanPath);
    *reference = norvtest::readPnm(referencePath);
    ASSERT_TRUE(scan.valid() && reference->valid());
    ASSERT_EQ(run(scan, dpi), 0);
    Pixr *made = nullptr;
    ASSERT_EQ(QtzSC_getTextMask(sc_, &made), 0);
    mask->reset(made);
  }
  void TearDown() override {
    QtzSC_done(sc_);
    ScTest::TearDown();
  }
  QtzSCState *sc_ = nullptr;
};

TEST_F(PageTest, ColouredTextIsFoundWithItsColoursAndPaintedOver) {
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat background" : "photograph-like background");
    const SyntheticPage &page = makePage(flat);
    if (!page.rgb.valid()) GTEST_SKIP() << "ghostscript";
    const int w = page.rgb.width, h = page.rgb.height;
    ASSERT_EQ(run(page.rgb), 0);
    EXPECT_EQ(sc_->stage, QTZ_SC_STAGE_FIND_TEXT);

    Pixr *mask = nullptr;
    ASSERT_EQ(QtzSC_getTextMask(sc_, &mask), 0);
    pxl::OwnedImage maskOwner(ctx_, mask);
    long text = 0, found = 0, paper = 0, falsePositive = 0;
    for (int y = 1; y < h; ++y)
      for (int x = 1; x < w; ++x) {
        const bool inMask = norvtest::pixel(mask, x, y) != 0;
        if (page.ink.get(x, y)) {
          ++text;
          found += inMask;
        } else {
          ++paper;
          falsePositive += inMask;
        }
      }
    EXPECT_GE(found, text * 98 / 100) << found << " of " << text;
    EXPECT_LE(falsePositive, paper / 100) << falsePositive << " of " << paper;
    for (int y = 0; y < h; ++y) EXPECT_EQ(norvtest::pixel(mask, 0, y), 0u);
    for (int x = 0; x < w; ++x) EXPECT_EQ(norvtest::pixel(mask, x, 0), 0u);

    // Components: their bitmaps cover the mask, and each ink component has its line's colour.
    QtzSCTextComponent *array = nullptr;
    int32_t count = 0;
    ASSERT_EQ(QtzSC_getTextComponents(sc_, &array, &count), 0);
    EXPECT_GT(count, 150);
    norvtest::Bitmap covered(w, h);
    for (int32_t i = 0; i < count; ++i) {
      const QtzSCTextComponent &t = array[i];
      long ink = 0, all = 0;
      int band = -1;
      for (int y = 0; y < t.bitmap->hdr.height; ++y)
        for (int x = 0; x < t.bitmap->hdr.width; ++x) {
          if (norvtest::pixel(t.bitmap->rows[y], x, 1) == 0) continue;
          covered.set(t.x + x, t.y + y);
          ++all;
          if (page.ink.get(t.x + x, t.y + y)) ++ink, band = bandOf(t.y + y);
        }
      if (band >= 0 && ink * 2 > all) {
        EXPECT_LE(std::abs(t.R - kInk[band].r), 8) << i;
        EXPECT_LE(std::abs(t.G - kInk[band].g), 8) << i;
        EXPECT_LE(std::abs(t.B - kInk[band].b), 8) << i;
      }
      QtzImage_free(t.bitmap);
    }
    qtz::release(state_, array);
    for (int y = 1; y < h; ++y)
      for (int x = 1; x < w; ++x)
        ASSERT_EQ(uint32_t{covered.get(x, y)}, norvtest::pixel(mask, x, y)) << x << "," << y;

    // Grey before painting: the page's green bytes.
    QtzImage *grey = nullptr;
    ASSERT_EQ(QtzSC_getGray(sc_, &grey), 0);
    EXPECT_EQ(grey->rows[300][500], page.rgb.raster[3 * (300 * size_t(w) + 500) + 1]);
    QtzImage_free(grey);

    // The painted background: no text pixel stays darker than the darkest paper around it
    // (12 pixels each way) by more than a JPEG coder's tolerance.
    Pixr *background = nullptr;
    ASSERT_EQ(QtzSC_getBackground(sc_, 300, &background), 0);
    pxl::OwnedImage backgroundOwner(ctx_, background);
    const std::vector<uint8_t> darkest = darkestAround(page.paper, w, h, 12);
    long dark = 0;
    for (int y = 1; y + 1 < h; ++y)
      for (int x = 1; x + 1 < w; ++x) {
        if (!page.ink.get(x, y)) continue;
        for (int c = 0; c < 3; ++c)
          if (int(norvtest::pixel(norvtest::channel(background, c), x, y)) <
              int(darkest[3 * (size_t(y) * w + x) + c]) - 16)
            ++dark;
      }
    EXPECT_EQ(dark, 0);
    // Halving the resolution halves the size; other ratios are refused.
    Pixr *half = nullptr;
    ASSERT_EQ(QtzSC_getBackground(sc_, 150, &half), 0);
    EXPECT_EQ(half->channels[0]->width, w / 2);
    EXPECT_EQ(half->channels[0]->height, h / 2);
    pxlDestroyImage(ctx_, &half);
    Pixr *odd = nullptr;
    EXPECT_EQ(QtzSC_getBackground(sc_, 250, &odd), 2);
    EXPECT_EQ(odd, nullptr);
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

struct Rgb {
  int v[3];
};
using Colouring = std::function<Rgb(int, int)>;

// A colour page of a rendered mask: ink(x, y) on the mask's pixels, paper(x, y) elsewhere, a
// little noise on both.
norvtest::Pnm colouredPage(const norvtest::Pnm &mask, const Colouring &ink,
                           const Colouring &paper) {
  norvtest::Pnm page;
  page.kind = '6';
  page.width = mask.width;
  page.height = mask.height;
  page.raster.resize(3 * size_t(mask.width) * mask.height);
  std::mt19937 random(5);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      const Rgb colour = mask.sample(x, y) != 0 ? ink(x, y) : paper(x, y);
      for (int c = 0; c < 3; ++c)
        page.raster[3 * (size_t(y) * mask.width + x) + c] =
            uint8_t(std::clamp(colour.v[c] + int(random() % 9) - 4, 0, 255));
    }
  return page;
}

// Text that the mask must hold: a red word of bold display letters with closed counters on light
// paper (the mask holds the letters, not their counters), and a line of dark text on a darkened
// band of a page of black text on white (the band's line stays text beside the others).
TEST_F(PageTest, TheMaskHoldsDisplayLettersAndTextOnDarkenedPaper) {
  struct Case {
    const char *name;
    norvtest::Pnm mask;
    Colouring ink, paper;
    int top, bottom;  // the rows whose text is checked
  };
  const norvtest::Pnm word =
      norvtest::renderPagePnm(NORV_TEST_DATA "/closed_letters.ps", "pbmraw", 300, "-g1950x300");
  const norvtest::Pnm lines =
      norvtest::renderPagePnm(NORV_TEST_DATA "/colour_text.ps", "pbmraw", 300, "-g1200x900");
  if (!word.valid() || !lines.valid()) GTEST_SKIP() << "ghostscript";
  // The third line (rows 316 to 482) lies on a band of paper 110, its ink 40: 70 from the paper,
  // within a third of the page's contrast of black on white.
  auto band = [](int y) { return y >= 316 && y < 483; };
  const Case cases[] = {{"red display letters", word,
                         [](int, int) {
                           return Rgb{{190, 20, 30}};
                         },
                         [](int, int) {
                           return Rgb{{252, 250, 238}};
                         },
                         0, 300},
                        {"dark line on darkened paper", lines,
                         [&](int, int y) {
                           return band(y) ? Rgb{{40, 40, 40}} : Rgb{{10, 10, 10}};
                         },
                         [&](int, int y) {
                           return band(y) ? Rgb{{110, 110, 110}} : Rgb{{245, 245, 245}};
                         },
                         316, 483}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(colouredPage(c.mask, c.ink, c.paper)), 0);
    Pixr *mask = nullptr;
    ASSERT_EQ(QtzSC_getTextMask(sc_, &mask), 0);
    pxl::OwnedImage maskOwner(ctx_, mask);
    long ink = 0, found = 0, paper = 0, extra = 0;
    for (int y = std::max(1, c.top); y < std::min(c.bottom, c.mask.height); ++y)
      for (int x = 1; x < c.mask.width; ++x) {
        const bool inMask = norvtest::pixel(mask, x, y) != 0;
        if (c.mask.sample(x, y) != 0) {
          ++ink;
          found += inMask;
        } else {
          ++paper;
          extra += inMask;
        }
      }
    EXPECT_GE(found, ink * 98 / 100) << found << " of " << ink;
    EXPECT_LE(extra, paper / 200) << extra << " of " << paper;
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// A black box holding a heading in white letters among lines of dark text: the mask shows the
// page as it looks, the box in it with the letters knocked out and the ink of their counters
// kept, and no dark dots where the letters are.
TEST_F(PageTest, AReversedHeadingIsInTheMaskAsItLooks) {
  const norvtest::Pnm page =
      norvtest::renderPagePnm(NORV_TEST_DATA "/reversed_heading.ps", "pbmraw", 300, "-g1200x900");
  if (!page.valid()) GTEST_SKIP() << "ghostscript";
  const int w = page.width, h = page.height;
  ASSERT_EQ(run(colouredPage(
                page,
                [](int, int) {
                  return Rgb{{25, 25, 30}};
                },
                [](int, int) {
                  return Rgb{{240, 236, 225}};
                })),
            0);
  Pixr *mask = nullptr;
  ASSERT_EQ(QtzSC_getTextMask(sc_, &mask), 0);
  pxl::OwnedImage maskOwner(ctx_, mask);
  // The box: columns 100 to 1099, rows 250 to 432 (24 to 264 by 112 to 156 points).
  auto inBox = [](int x, int y) { return x >= 104 && x < 1096 && y >= 254 && y < 429; };
  long ink = 0, found = 0, paper = 0, extra = 0, letters = 0, dark = 0;
  for (int y = 1; y < h; ++y)
    for (int x = 1; x < w; ++x) {
      const bool inMask = norvtest::pixel(mask, x, y) != 0;
      if (page.sample(x, y) != 0) {
        ++ink;
        found += inMask;
      } else if (inBox(x, y)) {
        ++letters;
        dark += inMask;
      } else {
        ++paper;
        extra += inMask;
      }
    }
  EXPECT_GE(found, ink * 98 / 100) << found << " of " << ink;
  EXPECT_GT(letters, 10000);
  EXPECT_LE(dark, letters / 50) << dark << " of " << letters;
  EXPECT_LE(extra, paper / 200) << extra << " of " << paper;
}

// Whether the mask has ink within 2 pixels (Euclidean) of (x, y) of a w x h page.
bool nearInk(Pixr *mask, int w, int h, int x, int y) {
  for (int v = std::max(0, y - 2); v <= std::min(h - 1, y + 2); ++v)
    for (int u = std::max(0, x - 2); u <= std::min(w - 1, x + 2); ++u)
      if ((u - x) * (u - x) + (v - y) * (v - y) <= 4 && norvtest::pixel(mask, u, v) != 0)
        return true;
  return false;
}

// Text cut from scans that the mask must hold. Black letter on darkened paper: the page
// binarisation's ink there reaches into the blurred gaps between letters, and words joined into
// one blob were left out of every text line. Red rubric words among lines of black text (150
// dpi): in grey they lie above the threshold that the black letters of their area set, and had no
// ink component at all. Each glyph of the reference binarisation (8-connected components at least
// 8 pixels high at 300 dpi; smaller ones are dust and dots) must have at least half its pixels
// within 2 pixels of the mask's ink.
TEST_F(PageTest, TextCutFromScansIsInTheMask) {
  struct Case {
    const char *scan, *reference;
    int32_t dpi;
    int minGlyphs;
  };
  const Case cases[] = {
      {NORV_TEST_DATA "/blackletter_stained.ppm", NORV_TEST_DATA "/blackletter_stained.ref.pbm",
       300, 25},
      {NORV_TEST_DATA "/breviar_rubric.ppm", NORV_TEST_DATA "/breviar_rubric.ref.pbm", 150, 150}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scan);
    norvtest::Pnm reference;
    pxl::OwnedImage maskOwner(ctx_);
    ASSERT_NO_FATAL_FAILURE(cutMask(c.scan, c.reference, c.dpi, &reference, &maskOwner));
    Pixr *mask = maskOwner.get();
    const int w = reference.width, h = reference.height;
    std::vector<uint8_t> seen(size_t(w) * h);
    std::vector<int> stack;
    int glyphs = 0, found = 0;
    for (int start = 0; start < w * h; ++start) {
      if (seen[start] || reference.sample(start % w, start / w) == 0) continue;
      int pixels = 0, covered = 0, top = h, bottom = 0;
      seen[start] = 1;
      stack.push_back(start);
      while (!stack.empty()) {
        const int i = stack.back(), x = i % w, y = i / w;
        stack.pop_back();
        ++pixels;
        covered += nearInk(mask, w, h, x, y);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        for (int v = std::max(0, y - 1); v <= std::min(h - 1, y + 1); ++v)
          for (int u = std::max(0, x - 1); u <= std::min(w - 1, x + 1); ++u)
            if (!seen[size_t(v) * w + u] && reference.sample(u, v) != 0) {
              seen[size_t(v) * w + u] = 1;
              stack.push_back(v * w + u);
            }
      }
      if ((bottom - top + 1) * 300 < 8 * c.dpi) continue;
      ++glyphs;
      found += 2 * covered >= pixels;
    }
    EXPECT_GE(glyphs, c.minGlyphs);
    EXPECT_GE(found, glyphs * 95 / 100) << found << " of " << glyphs;
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// Pieces of coloured letters grow over the darkest channel and chroma; nothing else does. A page
// of 96 x 64 pixels at 150 dpi (pieces up to 6 pixels grow up to 12 pixels past their box) holds
// an 8 x 12 letter of flat ink whose binarisation kept only a 2 x 2 speck; beside it may stand a
// large component of black ink that the binarisation holds whole.
TEST_F(ScTest, ColouredPiecesGrowIntoTheirLetterOnly) {
  struct Rgb {
    uint8_t r, g, b;
  };
  const Rgb cream{230, 205, 170}, darkPaper{110, 90, 70}, red{170, 106, 60}, black{40, 30, 20};
  struct Case {
    const char *what;
    Rgb paper, ink;
    int letterX;     // the letter's left column (rows 20 to 31)
    bool largeNext;  // a large black component from the letter's right edge on
    bool grows;
  };
  const Case cases[] = {{"red letter on cream paper", cream, red, 40, false, true},
                        {"black letter", cream, black, 40, false, false},
                        {"red letter on dark paper", darkPaper, red, 40, false, false},
                        {"red letter at the page's edge", cream, red, 2, false, false},
                        {"red letter touching a large component", cream, red, 40, true, true}};
  const int w = 96, h = 64;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto inLetter = [&](int x, int y) {
      return x >= c.letterX && x < c.letterX + 8 && y >= 20 && y < 32;
    };
    auto inLarge = [&](int x, int y) {
      return c.largeNext && x >= c.letterX + 8 && x < c.letterX + 24 && y >= 20 && y < 32;
    };
    norvtest::Pnm pnm{'6', w, h, 255, std::vector<uint8_t>(size_t(3) * w * h)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb v = inLarge(x, y) ? black : inLetter(x, y) ? c.ink : c.paper;
        uint8_t *px = pnm.row(y) + 3 * x;
        px[0] = v.r, px[1] = v.g, px[2] = v.b;
      }
    pxl::OwnedImage page(ctx_, norvtest::imageFromPnm(ctx_, pnm, 150));
    ASSERT_TRUE(page);
    pxl::OwnedImage darkest(ctx_), bilevel(ctx_);
    ASSERT_EQ(pxlCreateImage(ctx_, w, h, 8, 150 << 16, 150 << 16, 32, darkest.put()), 0);
    ASSERT_EQ(pxlCreateImage(ctx_, w, h, 1, 150 << 16, 150 << 16, 32, bilevel.put()), 0);
    ASSERT_EQ(pxlInvertImageInPlace(ctx_, bilevel.get()), 0);  // all paper
    const int f = 32;
    auto ink = [&](int x, int y) {
      const auto *words = reinterpret_cast<const uint32_t *>(bilevel->framedData +
                                                             int64_t{f + y} * bilevel->bytesPerRow);
      return (words[(f + x) >> 5] & (0x80000000u >> ((f + x) & 31))) == 0;
    };
    auto setInk = [&](int x, int y) {
      auto *words =
          reinterpret_cast<uint32_t *>(bilevel->framedData + int64_t{f + y} * bilevel->bytesPerRow);
      words[(f + x) >> 5] &= ~(0x80000000u >> ((f + x) & 31));
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t *px = pnm.row(y) + 3 * x;
        darkest->framedData[int64_t{f + y} * darkest->bytesPerRow + ((f + x) ^ 3)] =
            std::min({px[0], px[1], px[2]});
        if (inLarge(x, y) ||
            (inLetter(x, y) && x >= c.letterX + 3 && x < c.letterX + 5 && y >= 25 && y < 27))
          setInk(x, y);
      }
    ASSERT_EQ(sc::growColouredInk(state_, page.get(), darkest.get(), bilevel.get(), 150), 0);
    int letter = 0, outside = 0, besideLarge = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!ink(x, y) || inLarge(x, y)) continue;
        if (!inLetter(x, y))
          ++outside;
        else if (c.largeNext && x == c.letterX + 7)
          ++besideLarge;
        else
          ++letter;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(besideLarge, 0);
    if (c.grows)
      EXPECT_GE(letter, (c.largeNext ? 7 : 8) * 12 * 9 / 10) << letter;
    else
      EXPECT_EQ(letter, 4);
  }
}

// Single glyphs cut from scans (150 dpi, or 300 where the scan has no resolution) that the mask
// must hold, each with at least half of its reference pixels within 2 pixels of the mask's ink.
// Lone glyphs: the page number "2" above the first line and the red initial "R" beside two lines of
// another column, each one component that no text line holds. Colons: the lower dot lies nearer the
// upper dot than the letters beside it, so the joining found only the upper dot, too small to take
// it. Lighter red letters beside black ones: in "vsq; ad" before the black "tep" the thresholds
// that the black letters set cut the red letters into specks in both binarisations. The last word
// of a black-letter line on a curled page: its "o" is taken by a line grown across two curved lines
// before the band of its own line is searched, and the "b" after it lies more than a word gap from
// that line's last member; the "o", on the band and text already, bridges the gap. Marks of a
// grey page: a blurred dot's mean grey lies further from its letter's than a grey page's
// tolerance, and no dot, colon or macron joined its letter. i's dots over short stems (italic at
// 150 dpi, a catalogue's roman at 72 dpi read as 300): a dot's centre lies further from its stem's
// centre than the stem's height, and only the letter met straight below it takes it.
TEST_F(PageTest, SingleGlyphsCutFromScansAreInTheMask) {
  struct Glyph {
    const char *what;
    int x, y, w, h;
  };
  struct Case {
    const char *scan, *reference;
    int32_t dpi;
    std::vector<Glyph> glyphs;
  };
  const Case cases[] = {
      {NORV_TEST_DATA "/breviar_lone.ppm",
       NORV_TEST_DATA "/breviar_lone.ref.pbm",
       150,
       {{"page number", 32, 24, 10, 12},
        {"initial", 265, 128, 30, 28},
        {"lower dot of the colon in \"tuis: a-\"", 215, 59, 3, 3},
        {"lower dot of the colon in \"tis: ind\"", 99, 121, 3, 3}}},
      {NORV_TEST_DATA "/breviar_red_broken.ppm",
       NORV_TEST_DATA "/breviar_red_broken.ref.pbm",
       150,
       {{"red q", 80, 87, 5, 14}, {"red semicolon", 86, 92, 3, 6}, {"red d", 102, 82, 8, 14}}},
      {NORV_TEST_DATA "/blackletter_curled.ppm",
       NORV_TEST_DATA "/blackletter_curled.ref.pbm",
       300,
       {{"\"b\" of \"als ob\"", 773, 58, 22, 33}}},
      // A grey page: the marks' greys differ from their letters' by more than its tolerance.
      {NORV_TEST_DATA "/breviar_grey.pgm",
       NORV_TEST_DATA "/breviar_grey.ref.pbm",
       150,
       {{"an i's dot", 170, 10, 3, 3},
        {"the i's dot of \"quoni-\"", 427, 11, 3, 3},
        {"upper dot of the colon in \"de:Domine\"", 105, 36, 3, 3},
        {"lower dot of the colon in \"de:Domine\"", 104, 42, 4, 3},
        {"a macron", 125, 52, 5, 3},
        {"an i's dot", 168, 79, 3, 3},
        {"an i's dot", 155, 94, 3, 3},
        {"an i's dot", 88, 114, 3, 3}}},
      // i's dots over their stems, further from a short stem's centre than its height; in
      // "Paris" the map gives the dot's cells the letters above and beside it, not the "ri"
      // (one component) under it.
      {NORV_TEST_DATA "/breviar_idots.ppm",
       NORV_TEST_DATA "/breviar_idots.ref.pbm",
       150,
       {{"the i's dot of \"ries\"", 62, 26, 2, 3},
        {"the i's dot of \"annuci-\"", 216, 27, 3, 3},
        {"the i's dot of \"abit\"", 39, 46, 2, 4}}},
      {NORV_TEST_DATA "/catalogue_idots.ppm",
       NORV_TEST_DATA "/catalogue_idots.ref.pbm",
       300,
       {{"the i's dot of \"Paris\"", 210, 48, 4, 5}}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scan);
    norvtest::Pnm reference;
    pxl::OwnedImage maskOwner(ctx_);
    ASSERT_NO_FATAL_FAILURE(cutMask(c.scan, c.reference, c.dpi, &reference, &maskOwner));
    Pixr *mask = maskOwner.get();
    for (const Glyph &g : c.glyphs) {
      int pixels = 0, covered = 0;
      for (int y = g.y; y < g.y + g.h; ++y)
        for (int x = g.x; x < g.x + g.w; ++x) {
          if (reference.sample(x, y) == 0) continue;
          ++pixels;
          covered += nearInk(mask, reference.width, reference.height, x, y);
        }
      EXPECT_GT(pixels, 0) << g.what;
      EXPECT_GE(2 * covered, pixels) << g.what << ": " << covered << " of " << pixels;
    }
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// A page of flat ink on flat paper (its grey image of exactly two levels, as a bilevel page made
// into two colours) is all text, as its bilevel form is: the mask holds every ink pixel, a lone
// speck too, each component in the ink's colour; so does a grey page of two levels. One pixel of a
// third level makes it a page like any scan, whose lone speck stays out.
TEST_F(PageTest, FlatInkOnFlatPaperIsAllText) {
  struct Case {
    const char *name;
    bool grey, thirdLevel;
  };
  const Case cases[] = {
      {"RGB", false, false}, {"grey", true, false}, {"a third level", false, true}};
  const int w = 120, h = 60;
  const uint8_t ink[3] = {32, 32, 128}, paper[3] = {255, 240, 208};
  // Six bars, a dot over the fourth and a lone speck far from them.
  auto isInk = [](int x, int y) {
    return (x >= 10 && x < 46 && x % 6 < 3 && y >= 20 && y < 50) ||
           (x >= 28 && x < 30 && y >= 14 && y < 16) || (x == 100 && y == 5);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    norvtest::Pnm pnm{c.grey ? '5' : '6', w, h, 255, {}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < (c.grey ? 1 : 3); ++k)
          pnm.raster.push_back(isInk(x, y) ? ink[c.grey ? 0 : k] : paper[c.grey ? 0 : k]);
    if (c.thirdLevel) pnm.raster[3 * (w * h - 1)] = 200;
    ASSERT_EQ(run(pnm, 150), 0);
    Pixr *mask = nullptr;
    ASSERT_EQ(QtzSC_getTextMask(sc_, &mask), 0);
    pxl::OwnedImage maskOwner(ctx_, mask);
    int differing = 0;
    for (int y = 1; y < h; ++y)
      for (int x = 1; x < w; ++x) differing += (norvtest::pixel(mask, x, y) != 0) != isInk(x, y);
    if (c.thirdLevel) {
      EXPECT_EQ(norvtest::pixel(mask, 100, 5), 0);
    } else {
      EXPECT_EQ(differing, 0);
      QtzSCTextComponent *array = nullptr;
      int32_t count = 0;
      ASSERT_EQ(QtzSC_getTextComponents(sc_, &array, &count), 0);
      EXPECT_EQ(count, 8);
      // A grey page's ink is its one level in all three channels.
      const uint8_t want[3] = {ink[0], ink[c.grey ? 0 : 1], ink[c.grey ? 0 : 2]};
      for (int32_t i = 0; i < count; ++i) {
        EXPECT_TRUE(array[i].R == want[0] && array[i].G == want[1] && array[i].B == want[2]) << i;
        QtzImage_free(array[i].bitmap);
      }
      qtz::release(state_, array);
    }
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// A page of two levels whose ink is a fine texture (a photograph under an ordered dither or a
// screen of clustered dots in small cells, stripes a pixel wide) is segmented as a scan is, not as
// flat ink on flat paper: the dots stay picture (next to none of the picture's ink in the mask, the
// text holding less of the page's ink than the encoder's "mostly picture" share of 1/8), and text
// beside such a picture is found as on a scan; a text page of two levels stays all text, every ink
// pixel in the mask, at 72, 150 and 300 dpi. (Each dot was a text component: a dithered photograph
// became tens of thousands of symbols, the outputs four to twenty times larger, and a page of
// stripes took the CPU of that many.)
TEST_F(PageTest, AFineTextureInTwoLevelsStaysPicture) {
  const norvtest::Pnm text =
      norvtest::renderPagePnm(NORV_TEST_DATA "/colour_text.ps", "pbmraw", 150, "-g600x450");
  const norvtest::Pnm small =
      norvtest::renderPagePnm(NORV_TEST_DATA "/colour_text.ps", "pbmraw", 72, "-g288x216");
  const norvtest::Pnm fine =
      norvtest::renderPagePnm(NORV_TEST_DATA "/colour_text.ps", "pbmraw", 300, "-g1200x900");
  if (!text.valid() || !small.valid() || !fine.valid()) GTEST_SKIP() << "ghostscript";
  // A screen of clustered dots at 45 degrees over the photograph's tones: cells of 6 pixels along
  // the diagonals (4.2 pixels apart), as a screen of 70 lines to the inch at 300 dpi.
  auto clusteredDots = [](int x, int y) {
    const int dx = 2 * ((x + y) % 6) - 5, dy = 2 * ((x - y + 6000) % 6) - 5;
    return 64 * (dx * dx + dy * dy) < 50 * norvtest::photoTone(x, y);
  };
  struct Case {
    const char *name;
    bool grey;
    int w, h, dpi;
    std::function<bool(int, int)> ink;
    int pictureFrom;  // the picture's first column; w: no picture, all text
  };
  const Case cases[] = {
      {"dithered picture, grey", true, 400, 300, 300, norvtest::ditheredPhotoInk, 0},
      {"dithered picture, two colours", false, 400, 300, 300, norvtest::ditheredPhotoInk, 0},
      {"text beside a dithered picture", false, 1000, 450, 150,
       [&](int x, int y) {
         return x < 600 ? text.sample(x, y) != 0 : norvtest::ditheredPhotoInk(x, y);
       },
       600},
      {"stripes a pixel wide", false, 256, 256, 300, [](int x, int) { return x % 2 == 0; }, 0},
      {"clustered dots at 300 dpi", true, 400, 300, 300, clusteredDots, 0},
      {"text", false, 600, 450, 150, [&](int x, int y) { return text.sample(x, y) != 0; }, 600},
      {"text at 72 dpi", true, 288, 216, 72, [&](int x, int y) { return small.sample(x, y) != 0; },
       288},
      {"text at 300 dpi", false, 1200, 450, 300,
       [&](int x, int y) { return fine.sample(x, y + 450) != 0; }, 1200}};
  const uint8_t ink[3] = {32, 48, 128}, paper[3] = {255, 240, 208};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    norvtest::Pnm pnm{c.grey ? '5' : '6', c.w, c.h, 255, {}};
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < (c.grey ? 1 : 3); ++k)
          pnm.raster.push_back(c.ink(x, y) ? ink[k] : paper[k]);
    ASSERT_EQ(run(pnm, c.dpi), 0);
    Pixr *mask = nullptr;
    ASSERT_EQ(QtzSC_getTextMask(sc_, &mask), 0);
    pxl::OwnedImage maskOwner(ctx_, mask);
    // Ink pixels of the text part and of the picture, and those of each in the mask.
    int64_t textInk = 0, textFound = 0, pictureInk = 0, pictureInMask = 0, extra = 0;
    for (int y = 1; y < c.h; ++y)
      for (int x = 1; x < c.w; ++x) {
        const bool isInk = c.ink(x, y), inMask = norvtest::pixel(mask, x, y) != 0;
        extra += inMask && !isInk;
        (x < c.pictureFrom ? textInk : pictureInk) += isInk;
        (x < c.pictureFrom ? textFound : pictureInMask) += isInk && inMask;
      }
    float share = -1.0f;
    ASSERT_EQ(QtzSC_getTextInkShare(sc_, &share), 0);
    if (c.pictureFrom == c.w) {
      EXPECT_EQ(textFound, textInk);
      EXPECT_EQ(extra, 0);
    } else {
      ASSERT_GT(pictureInk, 0);
      EXPECT_LE(pictureInMask, pictureInk / 50) << pictureInk;
      if (c.pictureFrom == 0) {
        EXPECT_LT(share, 0.125f);
      }
      EXPECT_GE(textFound, textInk * 9 / 10) << textInk;
    }
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// A page whose resolution says 1 dpi (a unitless 1:1 read as dots per inch) is segmented with
// maps no larger than the page: the maps were 60 times finer than a 60-dpi map on each axis,
// 3,600 cells a pixel (a 772 x 713 scan took 16 GB and minutes). The page's squares are found
// as components and the segmentation answers 0.
TEST_F(PageTest, PagesUnderSixtyDpiKeepTheirMapsAtThePageSize) {
  norvtest::Pnm rgb;
  rgb.kind = '6';
  rgb.width = 60;
  rgb.height = 45;
  rgb.raster.assign(3 * 60 * 45, 230);
  // Paper of two levels: a page of flat ink on flat paper would be all text without the maps.
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 60; ++x)
      for (int c = 0; c < 3; ++c)
        rgb.raster[3 * (y * 60 + x) + c] = x % 10 < 4 && y % 12 < 5 ? 20 : 230 - (x + y) % 2;
  for (const int32_t dpi : {1, 20}) {
    SCOPED_TRACE(dpi);
    norvtest::heap.peakBytes = norvtest::heap.liveBytes;
    const int64_t before = norvtest::heap.liveBytes;
    ASSERT_EQ(run(rgb, dpi), 0) << errors_.text();
    EXPECT_LT(norvtest::heap.peakBytes - before, int64_t{1} << 20);
    EXPECT_GT(sc_->componentCount, 0);
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

TEST_F(PageTest, PagesWithoutTextAndGreyPagesGiveNoTextAndKeepThePaper) {
  // A page of paper only (photograph-like shading), as colour and as grey.
  norvtest::Pnm rgb;
  rgb.kind = '6';
  rgb.width = 400;
  rgb.height = 300;
  rgb.raster.resize(3 * 400 * 300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x)
      for (int c = 0; c < 3; ++c)
        rgb.raster[3 * (y * 400 + x) + c] =
            uint8_t(200 + 30 * std::sin(x / 40.0 + c) * std::cos(y / 30.0));
  norvtest::Pnm grey;
  grey.kind = '5';
  grey.width = 400;
  grey.height = 300;
  for (size_t i = 0; i < rgb.raster.size(); i += 3) grey.raster.push_back(rgb.raster[i + 1]);
  for (const norvtest::Pnm *pnm : {&rgb, &grey}) {
    ASSERT_EQ(run(*pnm), 0);
    if (pnm == &grey) {
      EXPECT_EQ(sc_->options.backgroundTolerance, 33);
    }
    QtzSCTextComponent *array = nullptr;
    int32_t count = -1;
    ASSERT_EQ(QtzSC_getTextComponents(sc_, &array, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
    Pixr *background = nullptr;
    ASSERT_EQ(QtzSC_getBackground(sc_, 300, &background), 0);
    pxl::OwnedImage owner(ctx_, background);
    for (int y = 0; y < 300; y += 7)
      for (int x = 0; x < 400; x += 5)
        for (int c = 0; c < 3; ++c) {
          const uint8_t want =
              pnm == &rgb ? rgb.raster[3 * (y * 400 + x) + c] : grey.raster[y * 400 + x];
          ASSERT_EQ(norvtest::pixel(norvtest::channel(background, c), x, y), want);
        }
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
}

// The test page with everything below its first text line (row 170) covered by an engraving:
// dark cross-hatching, two pixels wide every five, all one component.
norvtest::Pnm engravedPage(const SyntheticPage &page) {
  norvtest::Pnm out = page.rgb;
  for (int y = 170; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      if ((x + y) % 5 < 2 || (x - y + 5000) % 5 < 2)
        for (int c = 0; c < 3; ++c) out.raster[3 * (size_t(y) * out.width + x) + c] = 40;
  return out;
}

// The page in a shadow darkening the paper from the left edge (the page's own colours) to
// `darkest` of them at the right edge, as a scanner's lid or a curled page leaves it.
norvtest::Pnm darkenedAcross(const norvtest::Pnm &page, double darkest) {
  norvtest::Pnm out = page;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const double light = 1.0 - (1.0 - darkest) * x / (out.width - 1);
      for (int c = 0; c < 3; ++c) {
        uint8_t &v = out.raster[3 * (size_t(y) * out.width + x) + c];
        v = uint8_t(v * light + 0.5);
      }
    }
  return out;
}

// The share of the page's ink that the text holds: nearly all of it on a text page, also where
// the paper darkens smoothly across it (the shade is paper, not ink: measured against the whole
// page's paper it held most of the page's ink, and the page then counted as no text page), most
// of it over a shaded half page (the shade that lies well below the paper counts as picture),
// little when a picture that is no text covers the page, all of it (1) when there is no ink; not
// before the page is processed.
TEST_F(PageTest, TextHoldsTheInkOfTextPagesButLittleOfAPicture) {
  const SyntheticPage &flat = makePage(true);
  if (!flat.rgb.valid()) GTEST_SKIP() << "ghostscript";
  const SyntheticPage &shaded = makePage(false);
  norvtest::Pnm paper = flat.rgb;
  for (size_t i = 0; i < paper.raster.size(); ++i) paper.raster[i] = flat.paper[i];
  struct Case {
    const char *name;
    norvtest::Pnm page;
    float least, most;
  };
  const Case cases[] = {
      {"text on flat paper", flat.rgb, 0.95f, 1.0f},
      {"text on paper darkening across", darkenedAcross(flat.rgb, 0.6), 0.9f, 1.0f},
      {"text on shaded paper", shaded.rgb, 0.5f, 0.95f},
      {"engraving under a text line", engravedPage(flat), 0.0f, 0.1f},
      {"paper only", paper, 1.0f, 1.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(c.page), 0);
    float share = -1.0f;
    ASSERT_EQ(QtzSC_getTextInkShare(sc_, &share), 0);
    EXPECT_GE(share, c.least);
    EXPECT_LE(share, c.most);
    // Painting the text over leaves the measure of the page as read.
    Pixr *background = nullptr;
    ASSERT_EQ(QtzSC_getBackground(sc_, 300, &background), 0);
    pxlDestroyImage(ctx_, &background);
    float after = -1.0f;
    ASSERT_EQ(QtzSC_getTextInkShare(sc_, &after), 0);
    EXPECT_EQ(after, share);
    EXPECT_EQ(QtzSC_getTextInkShare(sc_, nullptr), QTZ_ERR_PARAM);
    QtzSC_done(sc_);
    sc_ = nullptr;
  }
  ASSERT_EQ(QtzSC_init(state_, &sc_), 0);
  float share = -1.0f;
  EXPECT_EQ(QtzSC_getTextInkShare(sc_, &share), QTZ_SC_ERR_NOT_FIND_STAGE);
  EXPECT_EQ(share, -1.0f);
}

TEST_F(PageTest, StagesRefuseCallsOutOfTurnAndTheContextServesTheNextPage) {
  ASSERT_EQ(QtzSC_init(state_, &sc_), 0);
  Pixr *mask = nullptr;
  EXPECT_EQ(QtzSC_getTextMask(sc_, &mask), QTZ_SC_ERR_NOT_FIND_STAGE);
  QtzImage *grey = nullptr;
  EXPECT_EQ(QtzSC_getGray(sc_, nullptr), QTZ_ERR_PARAM);
  EXPECT_EQ(QtzSC_getGray(sc_, &grey), QTZ_SC_ERR_NOT_FIND_STAGE);
  EXPECT_EQ(QtzSC_defaultOptions(sc_, 0, 300), QTZ_ERR_PARAM);  // no scale from 0 dpi
  QtzSC_done(sc_);
  sc_ = nullptr;

  norvtest::Pnm flat;
  flat.kind = '5';
  flat.width = 64;
  flat.height = 48;
  flat.raster.assign(64 * 48, 200);
  ASSERT_EQ(run(flat), 0);
  const QtzSCOptions before = sc_->options;
  EXPECT_EQ(QtzSC_defaultOptions(sc_, 600, 600), QTZ_SC_ERR_NOT_INIT_STAGE);
  EXPECT_EQ(std::memcmp(&before, &sc_->options, sizeof before), 0);
  // A refused page is still taken over (the tracked books would show a leak otherwise).
  EXPECT_EQ(QtzSC_process(sc_, norvtest::imageFromPnm(ctx_, flat, 300)), QTZ_SC_ERR_NOT_INIT_STAGE);
  ASSERT_EQ(QtzSC_endPage(sc_), 0);
  ASSERT_EQ(QtzSC_defaultOptions(sc_, 300, 300), 0);
  ASSERT_EQ(QtzSC_process(sc_, norvtest::imageFromPnm(ctx_, flat, 0)), 0);
  EXPECT_EQ(sc_->xres, 300);  // resolution 0 reads as 300 dpi
  EXPECT_EQ(sc_->working->rows[10][30], sc_->working->rows[10][31]);
  EXPECT_NE(errors_.text().find("RovoVivud:  Call outside of initialization stage."),
            std::string::npos);
}

TEST_F(PageTest, FailingAllocationsLeaveNothingBehind) {
  const SyntheticPage &page = makePage(true);
  if (!page.rgb.valid()) GTEST_SKIP() << "ghostscript";
  // A corner of the page with two text lines keeps the loop short.
  norvtest::Pnm strip;
  strip.kind = '6';
  strip.width = 360;
  strip.height = 260;
  for (int y = 0; y < strip.height; ++y) {
    const auto row = page.rgb.raster.begin() + 3 * size_t(y) * page.rgb.width;
    strip.raster.insert(strip.raster.end(), row, row + 3 * strip.width);
  }
  // The start of the corner's first line (rows 66 to 115, 8 letters) as flat ink on flat paper,
  // which takes a path of its own.
  norvtest::Pnm flat{'6', 240, 50, 255, std::vector<uint8_t>(3 * 240 * 50)};
  for (int y = 0; y < flat.height; ++y)
    for (int x = 0; x < flat.width; ++x)
      for (int c = 0; c < 3; ++c)
        flat.raster[3 * (size_t(y) * flat.width + x) + c] =
            page.ink.get(x, 66 + y) ? uint8_t(30 + 40 * c) : uint8_t(240 - 10 * c);
  const std::pair<const norvtest::Pnm *, int32_t> corners[] = {{&strip, 20}, {&flat, 5}};
  for (const auto &[corner, letters] : corners)
    for (long n = 1;; ++n) {
      Pixr *image = norvtest::imageFromPnm(ctx_, *corner, 300);
      ASSERT_NE(image, nullptr);
      ASSERT_EQ(QtzSC_init(state_, &sc_), 0);
      ASSERT_EQ(QtzSC_defaultOptions(sc_, 300, 300), 0);
      norvtest::heap.failAt = norvtest::heap.requests + n;
      int32_t status = QtzSC_process(sc_, image);
      QtzSCTextComponent *array = nullptr;
      int32_t count = 0;
      if (status == 0) status = QtzSC_getTextComponents(sc_, &array, &count);
      for (int32_t i = 0; i < count; ++i) QtzImage_free(array[i].bitmap);
      qtz::release(state_, array);
      Pixr *background = nullptr;
      if (status == 0) status = QtzSC_getBackground(sc_, 150, &background);
      pxlDestroyImage(ctx_, &background);
      const bool failed = norvtest::heap.failAt <= norvtest::heap.requests;
      norvtest::heap.failAt = -1;
      QtzSC_done(sc_);
      sc_ = nullptr;
      if (!failed) {
        ASSERT_EQ(status, 0);
        EXPECT_GT(count, letters);  // the corner's text was found
        break;
      }
      ASSERT_NE(status, 0) << n;
      ASSERT_LT(n, 5000);
    }
}

}  // namespace
