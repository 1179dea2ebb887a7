// How well the text mask of colour pages holds their text, beside the TIFF-FX bytes and time.
//
// Usage: colour_masks [--runs N] OUTDIR PAGE.tif ...: each RGB page is converted on its own, with
// the default settings, into raw JBIG2 (whose page, decoded by jbig2dec, is the text mask that
// the PDF and raw JBIG2 outputs carry) and into TIFF-FX. The mask is compared with a reference
// binarisation of the page made by ImageMagick ("convert PAGE -colorspace Gray -negate -lat
// 31x31+8% -negate -type bilevel"):
// - a glyph is an 8-connected component of the reference of text size: its height 0.4 to 3
//   times the median height of the reference's components (those at least 4 pixels high: dust
//   of dust and grain left out), its width at most 4 times that median; it is missing when fewer
//   than half of its pixels lie within 2 pixels (Euclidean) of the mask's ink;
// - extra ink is the share of the mask's pixels lying more than 2 pixels from any reference ink.
// Pictures are left out of both counts: a component of the reference higher than 3 and wider
// than 4 times the median (a woodcut's frame, a photograph's outline) is no glyph, and glyphs
// and mask pixels inside its box are not counted. Prints per page the glyphs, the missing ones,
// their split (below), the marks and the lost ones (below), the extra ink, the TIFF-FX bytes and
// the process CPU time of the TIFF-FX conversion (median of N rounds, default 3, pages
// interleaved), the picture boxes left out, and whether the encoder warned that the page is mostly
// picture (NORV_ENC_PICTURE_DROPPED); the masks are left as OUTDIR/<page>.mask.pbm, the references
// as OUTDIR/<page>.ref.pbm and the missing glyphs (box, pixels and kind, a line each) as
// OUTDIR/<page>.missing.txt. Run it pinned to one core. Beside that count (the headline,
// unchanged), the missing glyphs are split by what they are:
// - edge: the glyph's box comes within 8 pixels of the page's edge (the dark edge of the page,
//   the gutter, the stripes of the book block, letters of the facing page);
// - faint: its ink is not a third of the page's text contrast below the paper around it
//   (show-through, stains, fibres, pencil: nothing the page's own text is made of). A glyph's
//   contrast is the local paper grey (the median grey of the non-ink pixels of its box widened
//   by the median height on each side, ink being the reference's ink and 2 pixels around it)
//   less the grey of its darkest tenth of pixels; the page's text contrast is the median
//   contrast of its glyphs;
// - text: the rest, the text of the page that the mask lost.
// Beside the glyphs, the small marks of the text that sit above a letter (an i's dot, an accent,
// a tilde), which a lost glyph count hardly shows although a lost accent changes the character:
// a mark is a component of the reference under half the median height each way, of at least 4
// pixels, dark (the paper around it, measured as a glyph's, less its darkest pixel's grey at
// least half the page's text contrast), clear of the page's edges by 2 % of the page's width and
// height, whose bottom lies above the top of a glyph that the mask keeps by at most 0.6 times the
// median height and whose centre column lies over that glyph's box; it is lost as a glyph is.
// The lost marks are left as OUTDIR/<page>.marks.txt (box and pixels, a line each).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "e2e_encode.h"
#include "page_runs.h"
#include "testkit_files.h"
#include "testkit_pnm.h"
#include "testkit_tools.h"

namespace {

using pageruns::baseName;
using pageruns::cpuMs;
using pageruns::median;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "colour_masks: %s\n", what.c_str());
  std::exit(2);
}

// A bilevel page as one byte a pixel (1 = ink).
struct Plane {
  int width = 0, height = 0;
  std::vector<uint8_t> ink;
  uint8_t at(int x, int y) const { return ink[size_t(y) * width + x]; }
};

Plane planeOf(const norvtest::Pnm &pnm) {
  Plane p{pnm.width, pnm.height, std::vector<uint8_t>(size_t(pnm.width) * pnm.height)};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.ink[size_t(y) * p.width + x] = uint8_t(pnm.sample(x, y));
  return p;
}

// The pixels within 2 pixels (Euclidean) of the plane's ink.
Plane near(const Plane &p) {
  Plane out{p.width, p.height, std::vector<uint8_t>(p.ink.size())};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (!p.at(x, y)) continue;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int u = x + dx, v = y + dy;
          if (dx * dx + dy * dy > 4 || u < 0 || v < 0 || u >= p.width || v >= p.height) continue;
          out.ink[size_t(v) * p.width + u] = 1;
        }
    }
  return out;
}

struct Component {
  int x0, y0, x1, y1;           // inclusive box
  std::vector<int32_t> pixels;  // indices y * width + x
};

// The 8-connected components of the plane's ink.
std::vector<Component> componentsOf(const Plane &p) {
  std::vector<Component> out;
  std::vector<uint8_t> seen(p.ink.size());
  std::vector<int32_t> stack;
  for (int32_t start = 0; start < int32_t(p.ink.size()); ++start) {
    if (!p.ink[start] || seen[start]) continue;
    Component c{p.width, p.height, -1, -1, {}};
    seen[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const int32_t i = stack.back();
      stack.pop_back();
      c.pixels.push_back(i);
      const int x = i % p.width, y = i / p.width;
      c.x0 = std::min(c.x0, x);
      c.y0 = std::min(c.y0, y);
      c.x1 = std::max(c.x1, x);
      c.y1 = std::max(c.y1, y);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u < 0 || v < 0 || u >= p.width || v >= p.height) continue;
          const int32_t j = v * p.width + u;
          if (p.ink[j] && !seen[j]) {
            seen[j] = 1;
            stack.push_back(j);
          }
        }
    }
    out.push_back(std::move(c));
  }
  return out;
}

struct Measure {
  int64_t glyphs = 0, missing = 0;
  int64_t edge = 0, faint = 0;  // of the missing ones; the rest are text
  std::string missingBoxes;     // "x y width height pixels kind" a line
  int64_t maskInk = 0, extraInk = 0;
  int pictures = 0;
  int64_t marks = 0, lostMarks = 0;
  std::string lostMarkBoxes;  // "x y width height pixels" a line
};

// Components less high than this are dust and paper grain, left out of the median.
constexpr int kDust = 4;
// A missing glyph this close to the page's edge (pixels) is an edge piece.
constexpr int kEdge = 8;
// A missing glyph whose contrast is below this share of the page's text contrast is faint.
constexpr int kFaintShare = 3;
// A mark is under this share of the median height each way, and its bottom lies above its glyph
// by at most kMarkRise times the median height.
constexpr double kMarkSize = 0.5, kMarkRise = 0.6;
// A mark keeps this share of the page's width and height (in hundredths) off the page's edges.
constexpr int kMarkMargin = 2;

// The grey page (one byte a pixel, 0 black).
struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> level;
  int at(int x, int y) const { return level[size_t(y) * width + x]; }
};

// The glyph's contrast: the median grey of the pixels of its box widened by `margin` that lie
// away from the reference's ink, less the grey of its darkest tenth of pixels, or of its darkest
// pixel for `darkest` (0 when its surroundings are all ink).
int contrastOf(const Component &c, const Grey &grey, const Plane &inkNear, int margin,
               bool darkest = false) {
  std::vector<int> paper, ink;
  for (int y = std::max(0, c.y0 - margin); y <= std::min(grey.height - 1, c.y1 + margin); ++y)
    for (int x = std::max(0, c.x0 - margin); x <= std::min(grey.width - 1, c.x1 + margin); ++x)
      if (!inkNear.at(x, y)) paper.push_back(grey.at(x, y));
  if (paper.empty()) return 0;
  for (int32_t i : c.pixels) ink.push_back(grey.level[size_t(i)]);
  std::nth_element(paper.begin(), paper.begin() + paper.size() / 2, paper.end());
  const size_t rank = darkest ? 0 : ink.size() / 10;
  std::nth_element(ink.begin(), ink.begin() + rank, ink.end());
  return std::max(0, paper[paper.size() / 2] - ink[rank]);
}

Measure measure(const Plane &reference, const Plane &mask, const Grey &grey) {
  Measure m;
  const std::vector<Component> parts = componentsOf(reference);
  if (parts.empty()) return m;
  std::vector<int> heights;
  for (const Component &c : parts)
    if (c.y1 - c.y0 + 1 >= kDust) heights.push_back(c.y1 - c.y0 + 1);
  if (heights.empty()) return m;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const double h = heights[heights.size() / 2];
  std::vector<const Component *> pictures;
  for (const Component &c : parts)
    if (c.y1 - c.y0 + 1 > 3 * h && c.x1 - c.x0 + 1 > 4 * h) pictures.push_back(&c);
  m.pictures = int(pictures.size());
  auto inPicture = [&](int x, int y) {
    for (const Component *p : pictures)
      if (x >= p->x0 && x <= p->x1 && y >= p->y0 && y <= p->y1) return true;
    return false;
  };
  const Plane maskNear = near(mask);
  const Plane referenceNear = near(reference);
  const int margin = int(h);
  // Lost: under half of its pixels lie within 2 pixels of the mask's ink.
  auto isLost = [&](const Component &c) {
    int64_t covered = 0;
    for (int32_t i : c.pixels) covered += maskNear.ink[i];
    return 2 * covered < int64_t(c.pixels.size());
  };
  std::vector<int> contrasts;
  std::vector<std::pair<const Component *, int>> lost;  // with its contrast
  std::vector<const Component *> kept;
  for (const Component &c : parts) {
    const int height = c.y1 - c.y0 + 1, width = c.x1 - c.x0 + 1;
    if (height < 0.4 * h || height > 3 * h || width > 4 * h) continue;
    if (inPicture((c.x0 + c.x1) / 2, (c.y0 + c.y1) / 2)) continue;
    ++m.glyphs;
    contrasts.push_back(contrastOf(c, grey, referenceNear, margin));
    if (isLost(c))
      lost.emplace_back(&c, contrasts.back());
    else
      kept.push_back(&c);
  }
  m.missing = int64_t(lost.size());
  int pageContrast = 0;
  if (!contrasts.empty()) {
    std::nth_element(contrasts.begin(), contrasts.begin() + contrasts.size() / 2, contrasts.end());
    pageContrast = contrasts[contrasts.size() / 2];
  }
  const int marginX = grey.width * kMarkMargin / 100, marginY = grey.height * kMarkMargin / 100;
  for (const Component &c : parts) {
    const int height = c.y1 - c.y0 + 1, width = c.x1 - c.x0 + 1;
    if (height >= kMarkSize * h || width >= kMarkSize * h || c.pixels.size() < size_t(kDust))
      continue;
    if (c.x0 < marginX || c.y0 < marginY || c.x1 >= grey.width - marginX ||
        c.y1 >= grey.height - marginY)
      continue;
    const int cx = (c.x0 + c.x1) / 2;
    if (inPicture(cx, (c.y0 + c.y1) / 2)) continue;
    const bool above = std::any_of(kept.begin(), kept.end(), [&](const Component *g) {
      return c.y1 < g->y0 && g->y0 - c.y1 <= kMarkRise * h && cx >= g->x0 && cx <= g->x1;
    });
    if (!above || 2 * contrastOf(c, grey, referenceNear, margin, true) < pageContrast) continue;
    ++m.marks;
    if (!isLost(c)) continue;
    ++m.lostMarks;
    m.lostMarkBoxes += std::to_string(c.x0) + " " + std::to_string(c.y0) + " " +
                       std::to_string(width) + " " + std::to_string(height) + " " +
                       std::to_string(c.pixels.size()) + "\n";
  }
  for (const auto &[c, contrast] : lost) {
    const int width = c->x1 - c->x0 + 1, height = c->y1 - c->y0 + 1;
    const char *kind = "text";
    if (c->x0 < kEdge || c->y0 < kEdge || c->x1 >= grey.width - kEdge ||
        c->y1 >= grey.height - kEdge) {
      kind = "edge";
      ++m.edge;
    } else if (kFaintShare * contrast < pageContrast) {
      kind = "faint";
      ++m.faint;
    }
    m.missingBoxes += std::to_string(c->x0) + " " + std::to_string(c->y0) + " " +
                      std::to_string(width) + " " + std::to_string(height) + " " +
                      std::to_string(c->pixels.size()) + " " + kind + "\n";
  }
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      if (!mask.at(x, y) || inPicture(x, y)) continue;
      ++m.maskInk;
      if (!referenceNear.at(x, y)) ++m.extraInk;
    }
  return m;
}

norvtest::Pnm runPbm(const std::string &command) {
  const norvtest::Pnm pnm = norvtest::parsePnm(norvtest::runTool(command).output);
  if (pnm.kind != '4') fail("no bilevel page from: " + command);
  return pnm;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 3, first = 1;
  if (argc > 2 && std::string(argv[1]) == "--runs") {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s [--runs N] OUTDIR PAGE.tif ...\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[first];
  // The outputs go there: made when it is missing.
  QtzState *state = pageruns::startRun("colour_masks", dir);
  const int pages = argc - first - 1;
  std::vector<std::vector<double>> ms(static_cast<size_t>(pages));
  std::vector<long> bytes(static_cast<size_t>(pages));
  for (int round = 0; round < runs; ++round)
    for (int p = 0; p < pages; ++p) {
      const std::string page = argv[first + 1 + p];
      const std::string out = dir + "/" + baseName(page) + ".tfx.tif";
      const double start = cpuMs();
      const int32_t status = e2e::encodeTiff(state, page, out, {e2e::Output::Tfx});
      ms[p].push_back(cpuMs() - start);
      // The picture warning of an engraving's page is a result, not a failure.
      if (status != 0 && status != NORV_ENC_PICTURE_DROPPED)
        fail("converting " + page + " gave " + std::to_string(status));
      bytes[p] = long(norvtest::readFile(out).size());
    }
  std::printf("%-20s %7s %7s %8s %5s %5s %5s %6s %6s %5s %6s %8s %9s %8s %s\n", "page", "glyphs",
              "missing", "missing%", "edge", "faint", "text", "text%", "marks", "lost", "lost%",
              "extra%", "TIFF-FX", "ms", "pictures left out");
  for (int p = 0; p < pages; ++p) {
    const std::string page = argv[first + 1 + p];
    const std::string name = baseName(page);
    const std::string raw = dir + "/" + name + ".jb2";
    const int32_t status = e2e::encodeTiff(state, page, raw, {e2e::Output::Jbig2});
    if (status != 0 && status != NORV_ENC_PICTURE_DROPPED)
      fail("converting " + page + " gave " + std::to_string(status));
    const norvtest::Pnm mask =
        runPbm("jbig2dec -q -t pbm -o - " + norvtest::shellQuote(raw) + " 2>/dev/null");
    const norvtest::Pnm reference =
        runPbm("convert " + norvtest::shellQuote(page) +
               " -colorspace Gray -negate -lat 31x31+8% -negate -type bilevel pbm:-");
    if (mask.width != reference.width || mask.height != reference.height)
      fail("the mask of " + page + " is not the page's size");
    norvtest::writePnm(dir + "/" + name + ".mask.pbm", mask);
    norvtest::writePnm(dir + "/" + name + ".ref.pbm", reference);
    const norvtest::Pnm greyPage =
        norvtest::parsePnm(norvtest::runTool("convert " + norvtest::shellQuote(page) +
                                             " -colorspace Gray -depth 8 pgm:-")
                               .output);
    if (greyPage.kind != '5' || greyPage.maxval != 255 || greyPage.width != reference.width ||
        greyPage.height != reference.height)
      fail("no 8-bit grey page of " + page);
    const Grey grey{greyPage.width, greyPage.height, greyPage.raster};
    const Measure m = measure(planeOf(reference), planeOf(mask), grey);
    norvtest::writeFile(dir + "/" + name + ".missing.txt", m.missingBoxes);
    norvtest::writeFile(dir + "/" + name + ".marks.txt", m.lostMarkBoxes);
    auto percent = [](int64_t part, int64_t whole) {
      return whole ? 100.0 * double(part) / double(whole) : 0.0;
    };
    const int64_t text = m.missing - m.edge - m.faint;
    std::printf(
        "%-20s %7lld %7lld %8.1f %5lld %5lld %5lld %6.1f %6lld %5lld %6.1f %8.1f %9ld %8.1f "
        "%d%s\n",
        name.c_str(), (long long)m.glyphs, (long long)m.missing, percent(m.missing, m.glyphs),
        (long long)m.edge, (long long)m.faint, (long long)text, percent(text, m.glyphs),
        (long long)m.marks, (long long)m.lostMarks, percent(m.lostMarks, m.marks),
        percent(m.extraInk, m.maskInk), bytes[p], median(ms[p]), m.pictures,
        status == NORV_ENC_PICTURE_DROPPED ? "  picture dropped" : "");
  }
  Qtz_cleanupQtzState(&state);
  return 0;
}
