// The class table: the cells of representative sizes that hold a class list, kept in one array
// sorted by key (heights, then widths), so that a walk visits them in that order and a cell is
// found by binary search. Only the sizes that occur take room: a page whose tokens range from a
// dot to a wide rule needs a few hundred cells, where a table of every width and height up to the
// largest would need that width times that height, allocated and cleared anew as it grows.
//
// A new cell is inserted in place (the later cells move one up); the array grows by half. A walk
// that makes cells goes on from the first key above the cell it is at. Failures: 1 (reported)
// when memory runs out; the table is unchanged.
#include <algorithm>

#include "lossy_records.h"

namespace tok {
namespace {

const TokClassCell *lowerCell(const TokClassTable &table, int64_t key) {
  return std::lower_bound(table.cells, table.cells + table.count, key,
                          [](const TokClassCell &c, int64_t k) { return c.key < k; });
}

}  // namespace

QtzAdtList *cellAt(const TokClassTable &table, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x > INT32_MAX || y > INT32_MAX) return nullptr;
  const int64_t key = cellKey(static_cast<int32_t>(x), static_cast<int32_t>(y));
  const TokClassCell *at = lowerCell(table, key);
  return at != table.cells + table.count && at->key == key ? at->list : nullptr;
}

int32_t cellAfter(const TokClassTable &table, int64_t key) {
  const TokClassCell *at =
      std::upper_bound(table.cells, table.cells + table.count, key,
                       [](int64_t k, const TokClassCell &c) { return k < c.key; });
  return static_cast<int32_t>(at - table.cells);
}

int32_t takeCell(TokTokenizer *tok, int32_t x, int32_t y, QtzAdtList **out) {
  TokClassTable &t = tok->classes;
  const int64_t key = cellKey(x, y);
  const auto at = static_cast<int32_t>(lowerCell(t, key) - t.cells);
  if (at < t.count && t.cells[at].key == key) {
    *out = t.cells[at].list;
    return 0;
  }
  QtzState *state = tok->opt.state;
  if (t.count == t.capacity) {
    const int64_t grown = std::max<int64_t>(64, int64_t{t.capacity} + t.capacity / 2);
    if (grown > INT32_MAX / static_cast<int64_t>(sizeof(TokClassCell))) {
      return reportStatus(tok, kNoMemory);
    }
    auto *cells = static_cast<TokClassCell *>(
        qtz::resize(state, t.cells, static_cast<size_t>(grown) * sizeof(TokClassCell)));
    if (cells == nullptr) return reportStatus(tok, kNoMemory);
    t.cells = cells;
    t.capacity = static_cast<int32_t>(grown);
  }
  QtzAdtList *list = nullptr;
  const int32_t status = QtzAdt_liNew(&list, state);
  if (status != 0) return status;
  std::move_backward(t.cells + at, t.cells + t.count, t.cells + t.count + 1);
  t.cells[at] = TokClassCell{key, list};
  ++t.count;
  *out = list;
  return 0;
}

void clearCells(TokTokenizer *tok) {
  TokClassTable &t = tok->classes;
  for (int32_t i = 0; i < t.count; ++i) QtzAdt_liFree(t.cells[i].list);
  t.count = 0;
}

}  // namespace tok
