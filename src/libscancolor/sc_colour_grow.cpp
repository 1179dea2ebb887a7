// Growing coloured ink that the binarisations broke into pieces. The binarisation takes each
// area's threshold from its strongest edges: where a red word stands beside black letters, those
// edges are the black letters' even in the darkest channel, and the red letters, clearly below
// the paper though far above the black ink, keep only their darkest specks. Each such piece of the
// binarised page's ink grows, as a hysteresis threshold does, into the connected pixels around it
// that lie at least halfway from the paper to the piece both in the darkest channel (at or below
// the mean of the piece's level and the paper's) and in chroma (largest less least channel, at or
// above the mean of theirs). The paper is measured around the piece: its box widened by a twelfth
// of an inch (a letter) each way, over the pixels that are paper in the binarised page; the growth
// stays in that box. A piece grows only when it is small (at most half a letter each way: whole
// letters keep their binarised shape), coloured (its mean chroma at least kColourMargin above the
// paper's: black ink has less chroma than the paper, so that it and its blurred edge never grow),
// on light paper (a mean darkest level of the paper of at least kLightPaper: a picture's coloured
// shading does not) and clear of the page's edge (the box inside the page: the book's edge and
// shadows are often coloured). No pixel touching (8-connected) a component larger than a piece
// is grown into, so that growth never joins pieces to whole letters or letters to each other. The
// growth of every piece is gathered first and added to the page's ink at the end, so that no
// piece's paper is another's growth. Cost: the boxes of neighbouring pieces overlap (a picture's
// hatching is thousands of pieces), so the paper sums come from tiles of 8 x 8 pixels, each
// measured once, and the box's border pixel by pixel; a pixel is judged for growth only when the
// growth reaches it. Failures: 1 without memory (reported), core statuses as returned.
#include <algorithm>

#include "pxl_components.h"
#include "pxl_owners_internal.h"
#include "pxl_pages.h"
#include "pxl_transfer.h"
#include "qtz_owners_internal.h"
#include "sc_internal.h"

namespace sc {
namespace {

constexpr int32_t kColourMargin = 12;  // chroma levels of a coloured piece above the paper's
constexpr int32_t kReachPerInch = 12;  // a piece grows up to 1/12 inch (a letter) past its box
constexpr int32_t kLightPaper = 128;   // the least mean darkest level of the paper around a piece
constexpr int32_t kPiecePerInch = 24;  // only pieces of at most 1/24 inch (half a letter) grow

// Pixel x of an 8-bit plane's buffer row (the frame is a whole number of words).
inline uint8_t byteAt(const Pixr *plane, int32_t x, int32_t row) {
  return plane->framedData[int64_t{row} * plane->bytesPerRow + (x ^ 3)];
}

// Whether pixel x of the binarised page's buffer row is paper (1).
inline bool paperAt(const Pixr *bilevel, int32_t x, int32_t row) {
  const auto *words =
      reinterpret_cast<const uint32_t *>(bilevel->framedData + int64_t{row} * bilevel->bytesPerRow);
  return (words[x >> 5] & (0x80000000u >> (x & 31))) != 0;
}

// One bit a buffer pixel, in the binarised page's layout.
struct BitMap {
  uint32_t *words;
  int64_t wordsPerRow;
  bool at(int32_t x, int32_t row) const {
    return (words[row * wordsPerRow + (x >> 5)] & (0x80000000u >> (x & 31))) != 0;
  }
  void set(int32_t x, int32_t row) {
    words[row * wordsPerRow + (x >> 5)] |= 0x80000000u >> (x & 31);
  }
};

// The paper pixels of an area: how many, and their chroma and darkest levels summed.
struct PaperSums {
  int64_t count = 0, chroma = 0, level = 0;
};

// The paper sums of one kTile x kTile tile of the buffer, made when a box first covers it.
constexpr int32_t kTile = 8;
struct TileSums {
  uint32_t count, chroma, level, made;
};

struct GrowSink {
  QtzState *state;
  const Pixr *bilevel;     // the binarised page, 1 on the paper
  const Pixr *darkest;     // the darkest channel
  const Pixr *channel[3];  // R, G, B
  int32_t reach;           // pixels past a piece's box
  int32_t pieceLimit;      // the longest side of a piece that grows
  BitMap grown;            // where a piece grew
  BitMap large;            // ink of the components longer than a piece
  TileSums *tiles;         // the buffer's tiles, row by row
  int32_t tilesPerRow;
  int32_t status;
};

// The chroma of a pixel: its largest channel less its least.
inline int32_t chromaOf(int32_t r, int32_t g, int32_t b) {
  const int32_t high = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int32_t low = r < g ? (r < b ? r : b) : (g < b ? g : b);
  return high - low;
}

inline int32_t chromaAt(const GrowSink &s, int32_t x, int32_t row) {
  return chromaOf(byteAt(s.channel[0], x, row), byteAt(s.channel[1], x, row),
                  byteAt(s.channel[2], x, row));
}

// Whether a buffer pixel or one of its eight neighbours is ink of a large component.
// The caller's box lies inside the page, so the neighbours lie inside the buffer.
bool nearLarge(const GrowSink &s, int32_t x, int32_t row) {
  for (int32_t v = row - 1; v <= row + 1; ++v)
    for (int32_t u = x - 1; u <= x + 1; ++u)
      if (s.large.at(u, v)) return true;
  return false;
}

int32_t markLarge(PxlContext *, void *user, int32_t, int32_t, int32_t width, int32_t height,
                  int32_t, int32_t runCount, PxlRunNode *runs) {
  auto &s = *static_cast<GrowSink *>(user);
  if (std::max(width, height) <= s.pieceLimit) return 0;
  for (int32_t i = 0; i < runCount && runs != nullptr; ++i, runs = runs->next)
    for (int32_t x = runs->start; x <= runs->end; ++x) s.large.set(x, runs->row);
  return 0;
}

// Adds the paper pixels of the buffer's area [x0, x1) x [y0, y1) to the sums.
// The sums gather in locals: the areas are small and many (the border strips of every box).
void addPaper(const GrowSink &s, int32_t x0, int32_t x1, int32_t y0, int32_t y1, PaperSums &sums) {
  int64_t count = 0, chroma = 0, level = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const auto *paperWords = reinterpret_cast<const uint32_t *>(
        s.bilevel->framedData + int64_t{y} * s.bilevel->bytesPerRow);
    const int64_t row = int64_t{y} * s.darkest->bytesPerRow;
    const uint8_t *dark = s.darkest->framedData + row, *r = s.channel[0]->framedData + row,
                  *g = s.channel[1]->framedData + row, *b = s.channel[2]->framedData + row;
    for (int32_t x = x0; x < x1; ++x)
      if (paperWords[x >> 5] & (0x80000000u >> (x & 31))) {
        const int32_t i = x ^ 3;
        ++count;
        chroma += chromaOf(r[i], g[i], b[i]);
        level += dark[i];
      }
  }
  sums.count += count;
  sums.chroma += chroma;
  sums.level += level;
}

// The paper sums of the box [x0, x1) x [y0, y1), which lies inside the page: the whole tiles
// inside it from the tile table (each measured once, when a box first covers it: the boxes of
// neighbouring pieces overlap), the rest pixel by pixel.
PaperSums paperIn(GrowSink &s, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  PaperSums sums;
  const int32_t tx0 = (x0 + kTile - 1) / kTile, tx1 = x1 / kTile;
  const int32_t ty0 = (y0 + kTile - 1) / kTile, ty1 = y1 / kTile;
  if (tx0 >= tx1 || ty0 >= ty1) {
    addPaper(s, x0, x1, y0, y1, sums);
    return sums;
  }
  for (int32_t ty = ty0; ty < ty1; ++ty)
    for (int32_t tx = tx0; tx < tx1; ++tx) {
      TileSums &tile = s.tiles[int64_t{ty} * s.tilesPerRow + tx];
      if (tile.made == 0) {
        PaperSums own;
        addPaper(s, tx * kTile, (tx + 1) * kTile, ty * kTile, (ty + 1) * kTile, own);
        tile = TileSums{uint32_t(own.count), uint32_t(own.chroma), uint32_t(own.level), 1};
      }
      sums.count += tile.count;
      sums.chroma += tile.chroma;
      sums.level += tile.level;
    }
  addPaper(s, x0, x1, y0, ty0 * kTile, sums);
  addPaper(s, x0, x1, ty1 * kTile, y1, sums);
  addPaper(s, x0, tx0 * kTile, ty0 * kTile, ty1 * kTile, sums);
  addPaper(s, tx1 * kTile, x1, ty0 * kTile, ty1 * kTile, sums);
  return sums;
}

int32_t growPiece(PxlContext *, void *user, int32_t xmin, int32_t ymin, int32_t width,
                  int32_t height, int32_t area, int32_t runCount, PxlRunNode *runs) {
  auto &s = *static_cast<GrowSink *>(user);
  if (std::max(width, height) > s.pieceLimit) return 0;
  const Pixr *bilevel = s.bilevel;
  int64_t chroma = 0, level = 0;
  PxlRunNode *run = runs;
  for (int32_t i = 0; i < runCount && run != nullptr; ++i, run = run->next)
    for (int32_t x = run->start; x <= run->end; ++x) {
      chroma += chromaAt(s, x, run->row);
      level += byteAt(s.darkest, x, run->row);
    }
  // The colour test below asks for the paper's chroma plus kColourMargin, and the paper's is at
  // least 0: a piece below the margin on its own (black ink, grey specks: most pieces of a page)
  // is refused before its box is measured.
  if (chroma < int64_t{kColourMargin} * area) return 0;
  const int32_t f = bilevel->frame;
  const int32_t x0 = xmin - s.reach, x1 = xmin + width + s.reach;
  const int32_t y0 = ymin - s.reach, y1 = ymin + height + s.reach;
  if (x0 < f || y0 < f || x1 > f + bilevel->width || y1 > f + bilevel->height) return 0;
  const PaperSums around = paperIn(s, x0, x1, y0, y1);
  const int64_t paper = around.count, paperChroma = around.chroma, paperLevel = around.level;
  if (paper == 0 || chroma * paper < (paperChroma + int64_t{kColourMargin} * paper) * area ||
      paperLevel < kLightPaper * paper)
    return 0;
  // Halfway from the paper to the piece, in the darkest channel and in chroma.
  const int64_t darkLimit = (level * paper + paperLevel * area) / (2 * int64_t{area} * paper);
  const int64_t chromaFloor = (chroma * paper + paperChroma * area) / (2 * int64_t{area} * paper);
  const int32_t w = x1 - x0, h = y1 - y0;
  // The stack of the pixels reached whose neighbours are still to be looked at, then per box
  // pixel: 1 the piece or looked at, 3 grown into. A pixel is judged when the growth first
  // reaches it (most of the box never is).
  const size_t cells = size_t(w) * size_t(h);
  qtz::OwnedBlock<uint8_t> block(s.state, static_cast<uint8_t *>(qtz::allocateZeroed(
                                              s.state, cells * (1 + sizeof(int32_t)), 1)));
  if (!block) {
    s.status = qtz::report(s.state, QTZ_ERR_NO_MEMORY);
    return 1;
  }
  auto *stack = reinterpret_cast<int32_t *>(block.get());  // first: aligned as allocated
  uint8_t *mark = block.get() + cells * sizeof(int32_t);
  size_t pending = 0;
  run = runs;
  for (int32_t i = 0; i < runCount && run != nullptr; ++i, run = run->next)
    for (int32_t x = run->start; x <= run->end; ++x) {
      const int32_t cell = (run->row - y0) * w + (x - x0);
      mark[cell] = 1;
      stack[pending++] = cell;
    }
  // Growth through 8-connected neighbours from the piece.
  while (pending > 0) {
    const int32_t cell = stack[--pending], x = cell % w, y = cell / w;
    for (int32_t v = std::max(y - 1, 0); v <= std::min(y + 1, h - 1); ++v)
      for (int32_t u = std::max(x - 1, 0); u <= std::min(x + 1, w - 1); ++u) {
        uint8_t &m = mark[size_t(v) * w + u];
        if (m != 0) continue;
        const int32_t px = x0 + u, py = y0 + v;
        if (paperAt(bilevel, px, py) && byteAt(s.darkest, px, py) <= darkLimit &&
            chromaAt(s, px, py) >= chromaFloor && !nearLarge(s, px, py)) {
          m = 3;
          stack[pending++] = v * w + u;
        } else {
          m = 1;
        }
      }
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (mark[size_t(y) * w + x] == 3) s.grown.set(x0 + x, y0 + y);
  return 0;
}

}  // namespace

int32_t growColouredInk(QtzState *state, Pixr *page, const Pixr *darkest, Pixr *bilevel,
                        int32_t dpi) {
  PxlContext *ctx = state->ipwContext;
  GrowSink sink{state,
                bilevel,
                darkest,
                {},
                std::max(1, dpi / kReachPerInch),
                std::max(1, dpi / kPiecePerInch),
                {},
                {},
                nullptr,
                0,
                0};
  for (int c = 0; c < 3; ++c) {
    Pixr *channel = nullptr;
    if (int32_t status = pxlGetImageChannel(ctx, page, c, &channel)) return status;
    if (channel->bytesPerRow != darkest->bytesPerRow || channel->frame != bilevel->frame ||
        channel->width != bilevel->width || channel->height != bilevel->height)
      return qtz::report(state, QTZ_ERR_PARAM);
    sink.channel[c] = channel;
  }
  // The page's ink as 1 bits, for the component finder.
  pxl::OwnedImage ink(ctx);
  if (int32_t status = pxlInvertImage(ctx, bilevel, ink.put())) return status;
  // A piece's box lies inside the page and its neighbours inside the frame.
  if (ink->bytesPerRow != bilevel->bytesPerRow || ink->frame != bilevel->frame ||
      bilevel->frame == 0 || bilevel->bytesPerRow % 4 != 0)
    return qtz::report(state, QTZ_ERR_PARAM);
  const int64_t wordsPerRow = bilevel->bytesPerRow / 4;
  const int64_t words = wordsPerRow * (int64_t{bilevel->height} + 2 * bilevel->frame);
  qtz::OwnedBlock<uint32_t> maps(state, static_cast<uint32_t *>(qtz::allocateZeroed(
                                            state, 2 * size_t(words), sizeof(uint32_t))));
  if (!maps) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  sink.grown = BitMap{maps.get(), wordsPerRow};
  sink.large = BitMap{maps.get() + words, wordsPerRow};
  sink.tilesPerRow = (bilevel->width + 2 * bilevel->frame) / kTile + 1;
  const int64_t tileRows = (int64_t{bilevel->height} + 2 * bilevel->frame) / kTile + 1;
  qtz::OwnedBlock<TileSums> tiles(
      state, static_cast<TileSums *>(qtz::allocateZeroed(
                 state, size_t(tileRows) * size_t(sink.tilesPerRow), sizeof(TileSums))));
  if (!tiles) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  sink.tiles = tiles.get();
  const int32_t frame = ink->frame;
  // The large components first; then the pieces, found again on the ink without the large
  // components (taking whole components away leaves the others as they were, and most of a text
  // page's runs are its letters').
  auto *inkWords = reinterpret_cast<uint32_t *>(ink->framedData);
  for (PxlComponentFn pass : {markLarge, growPiece}) {
    if (pass == growPiece)
      for (int64_t i = 0; i < words; ++i) inkWords[i] &= ~sink.large.words[i];
    int32_t stop = 0;
    const int32_t status =
        pxlFindConnectedComponents(ctx, ink->framedData, ink->bytesPerRow, frame, frame, ink->width,
                                   ink->height, 1, 1, 1, &sink, pass, &stop);
    if (sink.status != 0) return sink.status;
    if (status != 0) return status;
  }
  auto *pageWords = reinterpret_cast<uint32_t *>(bilevel->framedData);
  for (int64_t i = 0; i < words; ++i) pageWords[i] &= ~maps.get()[i];
  return 0;
}

}  // namespace sc
