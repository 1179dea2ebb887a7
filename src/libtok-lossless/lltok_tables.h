// The classifier record and the helpers its units share: run-list hashing and equality, the
// per-size cells of classes (looked up by run hash, handed out in a fixed order), and freeing
// classes.
#ifndef LLTOK_TABLES_H
#define LLTOK_TABLES_H

#include <cstdint>

#include "qtz_lltok.h"

struct QtzLlTokenizer {
  uint32_t flags;
  QtzAdtSparseMatrix *cells;  // (width, height) -> LlSizeCell of that size's classes
  int32_t classCount;
  uint8_t handedOut;       // the classes belong to the caller: destroying frees no class
  QtzLlClass *cache;       // last class used with fewer than five runs, or &placeholder
  QtzLlClass placeholder;  // an empty class (no runs) that no token equals
  int32_t memoryWord;
  QtzState *state;
};

// The classes of one size, in arrival order, with an index on their run hashes: open
// addressing with linear probing over a power-of-two number of slots, at least twice the
// classes, so that a token meets few classes whatever the size holds (a page of tens of
// thousands of different marks of one size).
struct LlSizeCell {
  QtzLlClass **classes;  // arrival order
  int32_t count;
  int32_t capacity;
  int32_t *slots;    // index into classes, -1 for an empty slot
  int32_t slotBits;  // log2 of the slots' number; 0 while there are none
};

namespace lltok {

inline constexpr int32_t kSmallRuns = 5;

uint32_t hashRuns(const uint16_t *runs, int32_t runCount);
bool sameRuns(const QtzLlClass *a, const uint16_t *runs, int32_t runCount, uint32_t hash);

// The cell of (width, height), made empty on first use.
int32_t sizeCell(QtzLlTokenizer *tok, int32_t width, int32_t height, LlSizeCell **cell);
// The class of the cell with these runs, or null.
QtzLlClass *findClass(const LlSizeCell *cell, const uint16_t *runs, int32_t runCount,
                      uint32_t hash);
// Adds a class equal to none of the cell's; out of memory (reported) leaves the cell as it was.
int32_t addClass(QtzState *state, LlSizeCell *cell, QtzLlClass *cls);
// Appends the cell's classes to the list in hand-out order.
int32_t handOutCell(QtzState *state, const LlSizeCell *cell, QtzAdtList *list);
// Frees the cell's arrays and record, not its classes.
void freeCell(QtzState *state, LlSizeCell *cell);

// Calls visit(cell) for every cell holding one, by height, then width.
template <typename Visit>
int32_t forEachCell(QtzLlTokenizer *tok, Visit visit) {
  QtzAdtSparseMatrix *cells = tok->cells;
  for (int32_t y = QtzAdt_smGetNextY(cells, -1); y <= cells->maxYUsed;
       y = QtzAdt_smGetNextY(cells, y)) {
    for (int32_t i = 0; i < cells->rowLen[y]; ++i) {
      QtzAdtCell &cell = cells->rows[y][i];
      if (cell == 0) continue;
      int32_t status = visit(cell);
      if (status != QTZ_OK) return status;
    }
  }
  return QTZ_OK;
}

// Frees a class with its runs and member list.
void freeClassWhole(QtzLlClass *cls, QtzState *state);
// Frees every cell (and, unless handed out, every class), the table and the handle.
void destroy(QtzLlTokenizer *tok);

}  // namespace lltok

#endif
