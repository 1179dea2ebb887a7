// Components of a colour page and their measures. Labelling binarises the page's grey image,
// adds the coloured ink that only the darkest channel shows (sc_colour_ink.cpp), thins its ink
// where it is no darker than its neighbourhood (the blurred edges that join letters on darkened
// paper); a page whose grey image holds exactly two levels (flat ink on flat paper, a bilevel page
// made into two colours) is split between them instead, so that its ink is every pixel of the
// darker level, as its bilevel form has it, and all of it is text (sc_interface.cpp). Not so a page
// of two levels whose ink is a fine texture in places: a photograph under an ordered dither or a
// screen of fine dots, hatching or stripes a pixel or two wide change between ink and paper in
// most pairs of neighbouring pixels, which text, made of strokes, never does. Such a page is
// binarised and searched for text lines as a scan is, and its dots stay picture. The test is made
// for the page as a whole, before its components are found (a page of dots has hundreds of
// thousands). How it fails: a text page of two levels with a dithered picture or a fine tint of
// 16 blocks of 32 x 32 pixels or more (a fifth of a square inch at 300 dpi) is segmented as a
// scan, so that a dot or speck the text search does not join to a letter goes to the background;
// coarse screens (clustered dots in cells of 8 pixels and more at 300 dpi, of 6 and more under
// 200 dpi, which change in fewer than 30 % or 40 % of their pairs) pass for flat ink and all their
// dots become text, as does a smaller dithered picture (the output grows, nothing is lost).
// Labelling then finds the 8-connected components of its ink and then of its paper (ink first) and
// writes each component's running index into a label map with a one-pixel border (-2; -1 where no
// component reaches the size limit). The measures are box, centre, size and colour; the colour is a
// mean over the component's pixels in which pixels whose four neighbours belong to it too count
// twice, so that the inside of a stroke outweighs its blurred edge. Counters: a paper component
// whose pixels touch only one ink component, at most the size ratio of lines larger than it, is the
// inside of a letter (o, e, A) and is set aside from the text search (max side 0), so that it
// neither takes its letter's place among the neighbours nor becomes a blob in the mask; light text
// on a dark panel is enclosed by a far larger component and stays. Failures: 118 without a core
// context or page, 1 without memory, core and image statuses as returned.
#include <algorithm>
#include <bit>
#include <climits>

#include "pxl_components.h"
#include "pxl_owners_internal.h"
#include "pxl_pages.h"
#include "pxl_pixops.h"
#include "pxl_threshold.h"
#include "pxl_transfer.h"
#include "qtz_image_owner_internal.h"
#include "qtz_owners_internal.h"
#include "sc_internal.h"

namespace sc {
namespace {

struct LabelSink {
  QtzImage *labels;
  int32_t next;
};

int32_t writeComponent(PxlContext *, void *user, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t runCount, PxlRunNode *runs) {
  auto *sink = static_cast<LabelSink *>(user);
  if (sink->next == INT32_MAX) return 1;
  const int32_t index = sink->next++;
  for (int32_t i = 0; i < runCount && runs != nullptr; ++i, runs = runs->next) {
    int32_t *row = labelRow(sink->labels, runs->row - 32);
    for (int32_t x = runs->start - 32; x <= runs->end - 32; ++x) row[x] = index;
  }
  return 0;
}

// Fills the map with -1 and its border with -2.
void clearLabels(QtzImage *labels, int32_t width, int32_t height) {
  for (int32_t y = -1; y <= height; ++y) {
    int32_t *row = labelRow(labels, y);
    const bool border = y < 0 || y == height;
    for (int32_t x = -1; x <= width; ++x) row[x] = border ? -2 : -1;
    row[-1] = row[width] = -2;
  }
}

// Two grey levels at least this far apart make a page of flat ink on flat paper; closer ones the
// core's threshold, which compares the top seven bits of a level, may not tell apart.
constexpr int32_t kFlatContrast = 4;

// The level halfway between the two grey levels of a page that holds exactly two, kFlatContrast
// or more apart (flat ink on flat paper: a bilevel page made into two colours), else 0.
int32_t flatSplit(PxlContext *ctx, Pixr *grey, int32_t *split) {
  *split = 0;
  uint32_t *counts = nullptr;
  if (const int32_t status = pxlGetGrayHistogram(ctx, grey, nullptr, &counts); status != 0)
    return status;
  pxl::OwnedRecord<uint32_t> held(ctx, counts);
  int32_t levels[2] = {}, found = 0;
  for (int32_t v = 0; v < 256; ++v) {
    if (counts[v] == 0) continue;
    if (found == 2) return 0;
    levels[found++] = v;
  }
  if (found == 2 && levels[1] - levels[0] >= kFlatContrast)
    *split = (levels[0] + levels[1] + 1) / 2;
  return 0;
}

// Fine texture is measured on blocks of 32 x 32 pixels, a word of 32 packed rows. A block is
// textured when at least kTextureChanges of its 1,984 pairs of neighbouring pixels (31 in each
// of its rows and columns) change between ink and paper: 40 %, and 30 % on a page of 200 dpi or
// more. Text stays below: its pairs change at the edges of strokes only, in under 21 % of a
// block's on a page of 200 dpi or more (26 % in 3-point type at 300 dpi), under 34 % in the
// blocks of 4-point type at 100 dpi or 6-point bold at 72 dpi. An ordered dither changes in 50 %
// of its pairs at a tone of a quarter and in all of them at half, stripes a pixel wide in half of
// them, and at 300 dpi a screen of clustered dots in cells of 6 pixels in 28 % to 34 % over most
// tones.
constexpr int32_t kTextureBlock = 32;
constexpr int32_t kTextureChanges = 794;
constexpr int32_t kTextureChangesFine = 595;
constexpr int32_t kFineDpi = 200;
// A page holds a picture of fine texture from this many textured blocks on (16,384 pixels, a
// square of 0.43 inch at 300 dpi, 1.3 inch at 100 dpi).
constexpr int32_t kTexturedBlocks = 16;

// Whether the ink of a flat page (its bilevel form: 1 bit a pixel, either polarity) holds a fine
// texture over kTexturedBlocks blocks or more. Blocks cut by the page's right or bottom edge are
// not measured; a page without a resolution counts as 300 dpi.
bool holdsFineTexture(const Pixr *bilevel) {
  const int32_t fixed = std::min(bilevel->xResolution, bilevel->yResolution);
  const int32_t dpi = static_cast<int32_t>((int64_t{fixed} + 0x8000) >> 16);
  const int32_t least = dpi <= 0 || dpi >= kFineDpi ? kTextureChangesFine : kTextureChanges;
  const int32_t words = bilevel->width / kTextureBlock, bands = bilevel->height / kTextureBlock;
  const uint8_t *content =
      bilevel->framedData + int64_t{bilevel->frame} * bilevel->bytesPerRow + bilevel->frame / 8;
  int32_t textured = 0;
  for (int32_t band = 0; band < bands; ++band) {
    const uint8_t *top = content + int64_t{band} * kTextureBlock * bilevel->bytesPerRow;
    for (int32_t k = 0; k < words; ++k) {
      int32_t changes = 0;
      uint32_t above = 0;
      for (int32_t r = 0; r < kTextureBlock; ++r) {
        const uint32_t w =
            reinterpret_cast<const uint32_t *>(top + int64_t{r} * bilevel->bytesPerRow)[k];
        // Pixel x is bit 31 - x: bit b of w ^ (w << 1) compares pixels 31 - b and 32 - b.
        changes += std::popcount((w ^ (w << 1)) & ~1u);
        if (r > 0) changes += std::popcount(w ^ above);
        above = w;
      }
      if (changes >= least && ++textured >= kTexturedBlocks) return true;
    }
  }
  return false;
}

// The ink of a page of flat ink on flat paper, every pixel of its darker level, as a new bilevel
// image (1 on the paper) in *bilevel; left null when the page is no such page or its ink is a
// fine texture (a dithered picture in two levels), which is segmented as a scan is.
int32_t flatInk(PxlContext *ctx, Pixr *grey, Pixr **bilevel) {
  int32_t split = 0;
  if (const int32_t status = flatSplit(ctx, grey, &split); status != 0 || split == 0) return status;
  pxl::OwnedImage ink(ctx);
  if (const int32_t status = pxlThresholdImage(ctx, grey, split, 255, PXL_RANGE_INSIDE, ink.put());
      status != 0)
    return status;
  if (!holdsFineTexture(ink.get())) *bilevel = ink.release();
  return 0;
}

// Whether the box of a lies within the box of b.
bool within(const QtzSCComponent &a, const QtzSCComponent &b) {
  return a.minX >= b.minX && a.maxX <= b.maxX && a.minY >= b.minY && a.maxY <= b.maxY;
}

}  // namespace

int32_t labelComponents(QtzSCState *sc, Pixr *page, QtzImage **labels, int32_t *count,
                        int32_t *inkCount, bool *flat) {
  QtzState *state = sc->state;
  PxlContext *ctx = state->ipwContext;
  if (ctx == nullptr || page == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  int32_t channels = 0, width = 0, height = 0;
  int32_t status = pxlGetImageChannelCount(ctx, page, &channels);
  if (status == 0) status = pxlGetImageWidth(ctx, page, &width);
  if (status == 0) status = pxlGetImageHeight(ctx, page, &height);
  if (status != 0) return status;
  pxl::OwnedImage grey(ctx);
  if (channels == 3 && (status = pxlRgbToGray(ctx, page, grey.put())) != 0) return status;
  pxl::OwnedImage bilevel(ctx);
  Pixr *greyPage = channels == 3 ? grey.get() : page;
  if ((status = flatInk(ctx, greyPage, bilevel.put())) != 0) return status;
  *flat = bilevel.get() != nullptr;
  if (!*flat) {
    status = pxlBinarizeImage(ctx, greyPage, 0, sc->options.binarizeParam, bilevel.put());
    if (status == 0 && channels == 3)
      status = addColouredInk(state, page, sc->options.binarizeParam, bilevel.get());
    Pixr *plane = nullptr;
    int32_t xres = 0, yres = 0;
    if (status == 0) status = pxlGetImageMainChannel(ctx, greyPage, &plane);
    if (status == 0) status = pxlGetImageResolution(ctx, page, &xres, &yres);
    const int32_t dpi = static_cast<int32_t>((int64_t{xres < yres ? xres : yres} + 0x8000) >> 16);
    if (status == 0) status = thinLightInk(state, plane, bilevel.get(), dpi > 0 ? dpi : 300);
  }
  if (status != 0) return status;
  grey.reset();
  qtz::OwnedImage map;
  status = QtzImage_newOffset(state, int32_t{QTZ_IMAGE_INT32} | QTZ_IMAGE_NO_ZERO, width + 2,
                              height + 2, -1, -1, map.put());
  if (status != 0) return status;
  clearLabels(map.get(), width, height);
  // The binarised page is 1 on the paper: ink components first, then the paper's.
  LabelSink sink{map.get(), 0};
  const int32_t limit = sc->options.componentSizeLimit;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) *inkCount = sink.next;
    if ((status = pxlInvertImageInPlace(ctx, bilevel.get())) != 0) return status;
    int32_t stop = 0;
    status =
        pxlFindConnectedComponents(ctx, bilevel->framedData, bilevel->bytesPerRow, 32, 32, width,
                                   height, limit, limit, 1, &sink, writeComponent, &stop);
    if (status == PXL_ERR_CALLBACK) return qtz::report(state, QTZ_ERR_NO_MEMORY);
    if (status != 0) return status;
  }
  *labels = map.release();
  *count = sink.next;
  return 0;
}

int32_t computeComponentStats(QtzSCState *sc) {
  QtzState *state = sc->state;
  const int32_t n = sc->componentCount;
  if (n == 0) return 0;
  QtzSCComponent *table = sc->components;
  for (int32_t k = 0; k < n; ++k) {
    table[k] = QtzSCComponent{};
    table[k].minX = table[k].minY = INT32_MAX;
    table[k].index = k;
  }
  // Per component: R, G, B sums and, for the weighted pass, the total weight.
  qtz::OwnedBlock<float> sums(state, static_cast<float *>(qtz::allocateZeroed(
                                         state, 4 * static_cast<size_t>(n), sizeof(float))));
  if (!sums) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  float *sum = sums.get();
  const int32_t width = sc->working->hdr.width, height = sc->working->hdr.height;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t *labels = labelRow(sc->labels, y);
    const uint8_t *rgb = sc->working->rows[y];
    for (int32_t x = 0; x < width; ++x) {
      const int32_t k = labels[x];
      if (k < 0) continue;
      QtzSCComponent &c = table[k];
      if (x < c.minX) c.minX = x;
      if (x > c.maxX) c.maxX = x;
      if (y < c.minY) c.minY = y;
      if (y > c.maxY) c.maxY = y;
      ++c.pixelCount;
      float *s = sum + 4 * int64_t{k};
      s[0] += rgb[3 * x];
      s[1] += rgb[3 * x + 1];
      s[2] += rgb[3 * x + 2];
    }
  }
  for (int32_t k = 0; k < n; ++k) {
    QtzSCComponent &c = table[k];
    float *s = sum + 4 * int64_t{k};
    if (c.pixelCount == 0) {  // no pixel on the page: an empty box
      c.minX = c.minY = 0;
    } else {
      c.r = static_cast<uint8_t>(s[0] / static_cast<float>(c.pixelCount));
      c.g = static_cast<uint8_t>(s[1] / static_cast<float>(c.pixelCount));
      c.b = static_cast<uint8_t>(s[2] / static_cast<float>(c.pixelCount));
    }
    c.width = c.maxX - c.minX + 1;
    c.height = c.maxY - c.minY + 1;
    c.maxSide = c.width > c.height ? c.width : c.height;
    c.centreX = c.minX + c.width / 2;
    c.centreY = c.minY + c.height / 2;
    s[0] = s[1] = s[2] = s[3] = 0;
  }
  // Weighted colour over the interior of each box wider and higher than 2: one page pass.
  for (int32_t y = 1; y + 1 < height; ++y) {
    const int32_t *labels = labelRow(sc->labels, y);
    const int32_t *above = labelRow(sc->labels, y - 1);
    const int32_t *below = labelRow(sc->labels, y + 1);
    const uint8_t *rgb = sc->working->rows[y];
    for (int32_t x = 1; x + 1 < width; ++x) {
      const int32_t k = labels[x];
      if (k < 0) continue;
      const QtzSCComponent &c = table[k];
      if (c.width <= 2 || c.height <= 2 || x <= c.minX || x >= c.maxX || y <= c.minY || y >= c.maxY)
        continue;
      const bool inside =
          labels[x - 1] == k && labels[x + 1] == k && above[x] == k && below[x] == k;
      const float weight = inside ? 2.0f : 1.0f;
      float *s = sum + 4 * int64_t{k};
      s[0] += weight * rgb[3 * x];
      s[1] += weight * rgb[3 * x + 1];
      s[2] += weight * rgb[3 * x + 2];
      s[3] += weight;
    }
  }
  for (int32_t k = 0; k < n; ++k) {
    const float *s = sum + 4 * int64_t{k};
    if (s[3] <= 0) continue;
    table[k].r = static_cast<uint8_t>(s[0] / s[3]);
    table[k].g = static_cast<uint8_t>(s[1] / s[3]);
    table[k].b = static_cast<uint8_t>(s[2] / s[3]);
  }
  for (int32_t k = 0; k < n; ++k) {
    table[k].complexity = 0;
    if (table[k].complexity > sc->options.complexityLimit) table[k].maxSide = 0;
  }
  return 0;
}

int32_t setAsideCounters(QtzSCState *sc, int32_t inkCount) {
  QtzState *state = sc->state;
  const int32_t n = sc->componentCount;
  if (n == 0) return 0;
  for (int32_t k = 0; k < n; ++k) sc->components[k].paper = k >= inkCount ? 1 : 0;
  // Per component: the one component of the other kind (ink or paper) its pixels touch
  // (4-neighbours), kUnset before the first, kMany once a second one, one of its own kind, the
  // page's edge or an unlabelled pixel is met. A neighbour whose box lies within a small
  // component's own lies inside it (the counter of a light letter) and does not count.
  constexpr int32_t kUnset = -1, kMany = -2;
  qtz::OwnedBlock<int32_t> enclosing(state, static_cast<int32_t *>(qtz::allocate(
                                                state, static_cast<size_t>(n) * sizeof(int32_t))));
  if (!enclosing) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t *around = enclosing.get();
  // Only components up to the largest seed size enclose something that is looked at inside them
  // (a light letter's counter): larger ink is never looked up, and larger paper takes the first
  // two neighbours it meets, so that the page's paper is settled after a few pixels.
  const int32_t largest = sc->options.maxSeedSize;
  for (int32_t k = 0; k < n; ++k)
    around[k] = k < inkCount && sc->components[k].maxSide > largest ? kMany : kUnset;
  const int32_t width = sc->working->hdr.width, height = sc->working->hdr.height;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t *row = labelRow(sc->labels, y);
    const int32_t *above = labelRow(sc->labels, y - 1);
    const int32_t *below = labelRow(sc->labels, y + 1);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t k = row[x];
      if (k < 0 || around[k] == kMany) continue;
      const QtzSCComponent &c = sc->components[k];
      const bool small = c.maxSide <= largest;
      for (const int32_t l : {row[x - 1], row[x + 1], above[x], below[x]}) {
        if (l == k || (small && l >= 0 && within(sc->components[l], c))) continue;
        if (l < 0 || (l >= inkCount) == (k >= inkCount) ||
            (around[k] != kUnset && around[k] != l)) {
          around[k] = kMany;
          break;
        }
        around[k] = l;
      }
    }
  }
  // A counter lies inside a letter: the enclosing component is at most the size ratio of lines
  // larger. Light text on a dark panel is enclosed by the panel, which is far larger.
  for (int32_t k = 0; k < n; ++k) sc->components[k].enclosing = around[k] >= 0 ? around[k] : -1;
  const float ratio = sc->options.sizeRatio;
  for (int32_t k = inkCount; k < n; ++k) {
    QtzSCComponent &c = sc->components[k];
    if (around[k] < 0 || c.maxSide <= 0) continue;
    if (static_cast<float>(sc->components[around[k]].maxSide) <=
        ratio * static_cast<float>(c.maxSide))
      c.maxSide = 0;
  }
  return 0;
}

}  // namespace sc
