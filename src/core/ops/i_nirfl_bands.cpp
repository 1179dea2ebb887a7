// The word-parallel gatherer of the one-pass small-angle rotation without smoothing (see
// i_nirfl.h): the three shears as three word steps per destination row.
//
// With columns x2 = x + h(y) counted from the plan's lowest row shift, a ring row holds source
// row l moved by its own shift g(l) (a shifted copy: the first horizontal shear). Destination
// row y takes column x2 from ring row y - k(x2) (the vertical shear); as k depends on the column
// alone, each word of a ring row is cut once into pieces of one k, and a word of the sheared row
// is the sum of its pieces, each masked from the ring row of its k. The destination row is that
// row read from bit (h(y) - low) x depth on (the second horizontal shear).
//
// The ring has a slot for each value of k and holds every row twice, in slots s and s + R (R
// slots, s = l mod R), so the rows one destination row reads lie at fixed distances below one
// base row and each piece keeps its word's offset from that base. Rows above the source are
// white (the slots start white and no row is written to them before they are read); rows below
// it are written white. The ring and the pieces are a few hundred kilobytes for a page at the
// largest angle. Failure: 1 when the tables or the ring cannot be had.
#include <algorithm>
#include <cstring>

#include "i_nirfl.h"
#include "pxl_internal.h"

namespace pxl::shear {
namespace {

// The vertical move of column x2, the moves of the edge columns beyond the plan's columns.
int64_t moveAt(const Plan &p, int64_t columns, int64_t low, int64_t x2) {
  return p.runOf[std::clamp<int64_t>(x2 - low, 0, columns - 1)];
}

// Walks the pieces of every ring word: visit(word, mask, move - lowestMove) in order.
template <class Visit>
void forEachPiece(const Plan &p, const Bands &b, int64_t columns, Visit visit) {
  const int32_t d = p.depth, perWord = 32 / d;
  const uint32_t pixelMask = (1u << d) - 1;
  for (int64_t i = 0; i < b.ringWords; ++i) {
    uint32_t mask = 0;
    int64_t move = 0;
    for (int32_t s = 0; s < perWord; ++s) {
      const int64_t m = moveAt(p, columns, b.low, b.low + i * perWord + s) - b.lowestMove;
      if (s > 0 && m != move) {
        visit(i, mask, move);
        mask = 0;
      }
      move = m;
      mask |= pixelMask << (32 - d * (s + 1));
    }
    visit(i, mask, move);
  }
}

// The word of the sheared row at ring word q: its pieces, each at its offset from base.
inline uint32_t shearedWord(const Bands &b, const uint32_t *base, int64_t q) {
  uint32_t v = 0;
  for (int32_t k = b.firstPiece[q]; k < b.firstPiece[q + 1]; ++k)
    v |= base[b.pieceOffset[k]] & b.pieceMask[k];
  return v;
}

}  // namespace

int32_t makeBands(const Plan &p, Bands *bands) {
  Bands &b = *bands;
  const int32_t d = p.depth;
  const int64_t shiftHigh = std::max(p.rowShift[0], p.rowShift[p.height - 1]);
  b.low = p.runLow;
  const int64_t columns = p.width + shiftHigh - b.low;
  // A destination row reads its words * 32 bits from bit (h(y) - low) x depth, and one word
  // more for the shifted store.
  b.ringWords = ((p.words * 32 + (shiftHigh - b.low) * d) >> 5) + 2;
  const int64_t first = p.runOf[0], last = p.runOf[columns - 1];
  b.lowestMove = std::min(first, last);  // at most 0: column cx does not move
  b.ringRows = std::max(first, last) - b.lowestMove + 1;
  int64_t pieces = 0;
  forEachPiece(p, b, columns, [&](int64_t, uint32_t, int64_t) { ++pieces; });

  b.tables.reset(allocRecord(p.ctx, static_cast<size_t>(pieces * 12 + (b.ringWords + 1) * 4)));
  if (!b.tables) return PXL_ERR_NO_MEMORY;
  const int64_t ringWordsAll = 2 * b.ringRows * b.ringWords;
  b.ring.reset(static_cast<uint32_t *>(allocPixels(p.ctx, static_cast<size_t>(ringWordsAll) * 4)));
  if (!b.ring) return PXL_ERR_NO_MEMORY;
  std::fill(b.ring.get(), b.ring.get() + ringWordsAll, p.fill);
  b.pieceOffset = static_cast<int64_t *>(b.tables.get());
  b.pieceMask = reinterpret_cast<uint32_t *>(b.pieceOffset + pieces);
  b.firstPiece = reinterpret_cast<int32_t *>(b.pieceMask + pieces);
  int32_t n = 0;
  int64_t lastWord = -1;  // every word has at least one piece
  forEachPiece(p, b, columns, [&](int64_t word, uint32_t mask, int64_t move) {
    if (word != lastWord) b.firstPiece[word] = n, lastWord = word;
    b.pieceMask[n] = mask;
    b.pieceOffset[n++] = word - move * b.ringWords;
  });
  b.firstPiece[b.ringWords] = n;
  b.made = 0;
  return PXL_OK;
}

void gatherRowByBands(const Plan &p, Bands &b, const Rows &src, int64_t y, uint32_t *out) {
  const int32_t d = p.depth;
  const int64_t top = y - b.lowestMove;  // the lowest row read: move lowestMove
  const size_t rowBytes = static_cast<size_t>(b.ringWords) * 4;
  for (; b.made <= top; ++b.made) {
    uint32_t *row = b.ring.get() + (b.made % b.ringRows) * b.ringWords;
    if (b.made < p.height)
      readShifted(p, src.row(b.made), (b.low + p.sourceShift[b.made]) * d, b.ringWords, row);
    else
      std::fill(row, row + b.ringWords, p.fill);
    std::memcpy(row + b.ringRows * b.ringWords, row, rowBytes);
  }
  // Row top - m (move lowestMove + m) lies m rows below the base row.
  const uint32_t *base = b.ring.get() + (top % b.ringRows + b.ringRows) * b.ringWords;
  const int64_t from = (p.rowShift[y] - b.low) * d;
  const int64_t q0 = from >> 5;
  const int32_t off = static_cast<int32_t>(from & 31);
  uint32_t word = shearedWord(b, base, q0);
  for (int64_t i = 0; i < p.words; ++i) {
    const uint32_t next = shearedWord(b, base, q0 + i + 1);
    out[i] = (word << off) | ((next >> 1) >> (31 - off));
    word = next;
  }
}

}  // namespace pxl::shear
