// The classes of each size cell by the black count of their representative, so that a token is
// compared only with the classes whose black count can match it. A match needs the two black
// counts to differ by no more than the token's black reach (blackReach), so the classes outside
// that window of a cell are refused by the bitmap test before any row is read; the window's
// classes are handed out in the order of the cell's list, and the first of them that matches
// is the one the walk over the whole list would find.
//
// Each indexed cell keeps its entries sorted by black count and, among equal counts, by their
// position in the cell's list (`order`, counted from the list's head when the index was built,
// then given to each class appended). The cells sit in an open-addressing table (power-of-two
// size, at most half full) keyed by the cell's coordinates. The index follows the classes
// a token makes (placeClass, which makes room for the entry before the class joins the list);
// anything else that moves, merges or changes classes marks it stale, and the next token rebuilds
// it from the class table, leaving out the classes out of the token's reach (lossy_recent.h).
//
// A merge pass views one list at a time the same way: the list's classes in list order, their
// orders sorted by black count (all of them, and the unsettled ones apart), and one mark bit per
// order; a class's window is marked and the marks are read in ascending order. Failures: 1 when
// memory runs out (reported), 10003 for a class without a representative.
#include <algorithm>
#include <bit>

#include "lossy_recent.h"
#include "lossy_records.h"

namespace tok {
namespace {

constexpr int64_t kEmptyCell = -1;

inline uint64_t slotOf(int64_t key, int32_t capacity) {
  return (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ULL >> 24) & (uint64_t(capacity) - 1);
}

BlackCell *findCell(const TokTokenizer *tok, int64_t key) {
  if (tok->blackCellCapacity == 0) return nullptr;
  const uint64_t mask = uint64_t(tok->blackCellCapacity) - 1;
  for (uint64_t i = slotOf(key, tok->blackCellCapacity);; i = (i + 1) & mask) {
    BlackCell &c = tok->blackCells[i];
    if (c.cell == key) return &c;
    if (c.cell == kEmptyCell) return nullptr;
  }
}

// Room for `need` cells at most half full.
int32_t reserveCells(TokTokenizer *tok, int64_t need) {
  if (2 * need <= tok->blackCellCapacity) return 0;
  int64_t capacity = std::max<int64_t>(64, tok->blackCellCapacity);
  while (capacity < 2 * need) capacity *= 2;
  if (capacity > INT32_MAX / static_cast<int64_t>(sizeof(BlackCell))) return kNoMemory;
  auto *cells = static_cast<BlackCell *>(
      qtz::allocate(tok->opt.state, static_cast<size_t>(capacity) * sizeof(BlackCell)));
  if (cells == nullptr) return kNoMemory;
  for (int64_t i = 0; i < capacity; ++i) cells[i] = BlackCell{kEmptyCell, nullptr, 0, 0, 0};
  BlackCell *old = tok->blackCells;
  const int32_t oldCapacity = tok->blackCellCapacity;
  tok->blackCells = cells;
  tok->blackCellCapacity = static_cast<int32_t>(capacity);
  const uint64_t mask = uint64_t(capacity) - 1;
  for (int32_t k = 0; k < oldCapacity; ++k) {
    if (old[k].cell == kEmptyCell) continue;
    uint64_t i = slotOf(old[k].cell, tok->blackCellCapacity);
    while (cells[i].cell != kEmptyCell) i = (i + 1) & mask;
    cells[i] = old[k];
  }
  qtz::release(tok->opt.state, old);
  return 0;
}

// The cell's record, made empty when it has none.
int32_t takeCell(TokTokenizer *tok, int64_t key, BlackCell **out) {
  *out = findCell(tok, key);
  if (*out != nullptr) return 0;
  const int32_t status = reserveCells(tok, int64_t{tok->blackCellCount} + 1);
  if (status != 0) return status;
  const uint64_t mask = uint64_t(tok->blackCellCapacity) - 1;
  uint64_t i = slotOf(key, tok->blackCellCapacity);
  while (tok->blackCells[i].cell != kEmptyCell) i = (i + 1) & mask;
  tok->blackCells[i] = BlackCell{key, nullptr, 0, 0, 0};
  ++tok->blackCellCount;
  *out = &tok->blackCells[i];
  return 0;
}

int32_t reserveEntries(const QtzState *state, BlackEntry *&entries, int32_t &capacity,
                       int64_t need) {
  if (need <= capacity) return 0;
  const int64_t grown = std::max<int64_t>({need, 8, int64_t{capacity} * 2});
  if (grown > INT32_MAX / static_cast<int64_t>(sizeof(BlackEntry))) return kNoMemory;
  auto *moved = static_cast<BlackEntry *>(
      qtz::resize(state, entries, static_cast<size_t>(grown) * sizeof(BlackEntry)));
  if (moved == nullptr) return kNoMemory;
  entries = moved;
  capacity = static_cast<int32_t>(grown);
  return 0;
}

bool blackFirst(const BlackEntry &a, const BlackEntry &b) {
  return a.black < b.black || (a.black == b.black && a.order < b.order);
}

// One cell's entries from its list, in list order, then sorted.
int32_t indexList(TokTokenizer *tok, int32_t x, int32_t y, const QtzAdtList *list) {
  BlackCell *cell = nullptr;
  int32_t status = takeCell(tok, cellKey(x, y), &cell);
  if (status == 0)
    status = reserveEntries(tok->opt.state, cell->entries, cell->capacity, list->count);
  if (status != 0) return status;
  int32_t order = 0, count = 0;
  for (const QtzAdtListNode *n = list->head; n != nullptr && order < cell->capacity; n = n->next) {
    Class *cls = static_cast<Class *>(n->data);
    if (cls->rep == nullptr || cls->rep->bitmap == nullptr) return kAssert;
    if (inReach(tok, cls)) cell->entries[count++] = BlackEntry{cls->rep->bitmap->black, order, cls};
    ++order;
  }
  cell->count = count;
  cell->nextOrder = order;
  std::sort(cell->entries, cell->entries + count, blackFirst);
  return 0;
}

}  // namespace

void freeBlackIndex(TokTokenizer *tok) {
  QtzState *state = tok->opt.state;
  for (int32_t i = 0; i < tok->blackCellCapacity; ++i)
    qtz::release(state, tok->blackCells[i].entries);
  qtz::release(state, tok->blackCells);
  tok->blackCells = nullptr;
  tok->blackCellCapacity = 0;
  tok->blackCellCount = 0;
}

int32_t refreshBlackIndex(TokTokenizer *tok) {
  if (!tok->blackStale) return 0;
  freeBlackIndex(tok);
  const int32_t status = forEachCell(tok->classes, [tok](int32_t x, int32_t y, QtzAdtList *list) {
    if (list->count == 0) return 0;
    const int32_t s = indexList(tok, x, y, list);
    return s == kNoMemory ? reportStatus(tok, s) : s;
  });
  if (status != 0) return status;
  tok->blackStale = false;
  return 0;
}

int32_t reserveIndexed(TokTokenizer *tok, int32_t x, int32_t y) {
  if (tok->blackStale) return 0;
  BlackCell *cell = nullptr;
  int32_t status = takeCell(tok, cellKey(x, y), &cell);
  if (status == 0) {
    status =
        reserveEntries(tok->opt.state, cell->entries, cell->capacity, int64_t{cell->count} + 1);
  }
  return status == 0 ? 0 : reportStatus(tok, status);
}

void indexPlacedClass(TokTokenizer *tok, Class *cls, int32_t x, int32_t y) {
  if (tok->blackStale) return;
  BlackCell *cell = findCell(tok, cellKey(x, y));
  if (cell == nullptr || cell->nextOrder == INT32_MAX || cell->count == cell->capacity) {
    tok->blackStale = true;  // not reserved: the next token rebuilds the index
    return;
  }
  const BlackEntry entry{cls->rep->bitmap->black, cell->nextOrder++, cls};
  BlackEntry *end = cell->entries + cell->count;
  BlackEntry *at = std::upper_bound(cell->entries, end, entry, blackFirst);
  std::move_backward(at, end, end + 1);
  *at = entry;
  ++cell->count;
}

int32_t blackWindow(TokTokenizer *tok, int32_t x, int32_t y, int64_t lo, int64_t hi,
                    const BlackEntry **out, int32_t *count) {
  *out = nullptr;
  *count = 0;
  const BlackCell *cell = findCell(tok, cellKey(x, y));
  if (cell == nullptr) return 0;
  const BlackEntry *begin = cell->entries, *end = begin + cell->count;
  const BlackEntry *from =
      std::partition_point(begin, end, [lo](const BlackEntry &e) { return e.black < lo; });
  const BlackEntry *to =
      std::partition_point(from, end, [hi](const BlackEntry &e) { return e.black <= hi; });
  const int32_t n = static_cast<int32_t>(to - from);
  if (n == 0) return 0;
  if (reserveEntries(tok->opt.state, tok->windowScratch, tok->windowCapacity, n) != 0) {
    return reportStatus(tok, kNoMemory);
  }
  std::copy(from, to, tok->windowScratch);
  std::sort(tok->windowScratch, tok->windowScratch + n,
            [](const BlackEntry &a, const BlackEntry &b) { return a.order < b.order; });
  *out = tok->windowScratch;
  *count = n;
  return 0;
}

int32_t viewList(TokTokenizer *tok, const QtzAdtList *list, ListView *view) {
  const int32_t n = list->count;
  if (n > view->capacity) {
    freeListView(tok, view);
    const QtzState *state = tok->opt.state;
    const int64_t words = (int64_t{n} + 63) / 64;
    view->entries = static_cast<ViewEntry *>(qtz::allocate(state, size_t(n) * sizeof(ViewEntry)));
    view->byBlack = static_cast<BlackOrder *>(qtz::allocate(state, size_t(n) * sizeof(BlackOrder)));
    view->unsettled =
        static_cast<BlackOrder *>(qtz::allocate(state, size_t(n) * sizeof(BlackOrder)));
    view->marks = static_cast<uint64_t *>(qtz::allocate(state, size_t(words) * sizeof(uint64_t)));
    if (view->entries == nullptr || view->byBlack == nullptr || view->unsettled == nullptr ||
        view->marks == nullptr) {
      freeListView(tok, view);
      return reportStatus(tok, kNoMemory);
    }
    view->capacity = n;
  }
  int32_t order = 0;
  for (QtzAdtListNode *node = list->head; node != nullptr && order < n; node = node->next) {
    Class *cls = static_cast<Class *>(node->data);
    if (cls->rep == nullptr || cls->rep->bitmap == nullptr) return kAssert;
    view->entries[order] = ViewEntry{cls->rep->bitmap->black,
                                     cls->flags,
                                     cls->stamp,
                                     cls->members->count,
                                     cls->rep->width,
                                     cls->rep->height,
                                     settled(tok, cls),
                                     cls,
                                     node};
    view->byBlack[order] = BlackOrder{cls->rep->bitmap->black, order, cls->active};
    ++order;
  }
  view->count = order;
  std::sort(view->byBlack, view->byBlack + order, [](const BlackOrder &a, const BlackOrder &b) {
    return a.black < b.black || (a.black == b.black && a.order < b.order);
  });
  view->unsettledCount = 0;
  for (int32_t i = 0; i < order; ++i) {
    const BlackOrder e = view->byBlack[i];
    if (!view->entries[e.order].settled) view->unsettled[view->unsettledCount++] = e;
  }
  std::fill_n(view->marks, (order + 63) / 64, uint64_t{0});
  return 0;
}

void markWindow(ListView &view, int32_t from, int64_t lo, int64_t hi, const Class &a,
                bool unsettledOnly) {
  const BlackOrder *begin = unsettledOnly ? view.unsettled : view.byBlack;
  const BlackOrder *end = begin + (unsettledOnly ? view.unsettledCount : view.count);
  const BlackOrder *at =
      std::partition_point(begin, end, [lo](const BlackOrder &e) { return e.black < lo; });
  for (; at != end && at->black <= hi; ++at) {
    const int32_t o = at->order;
    if (o >= from && activeNear(a.active, at->active) && view.entries[o].cls != nullptr) {
      view.marks[o / 64] |= uint64_t{1} << (o % 64);
    }
  }
}

int32_t nextMarked(ListView &view, int32_t from) {
  const int32_t words = (view.count + 63) / 64;
  for (int32_t k = from / 64; k < words; ++k) {
    uint64_t w = view.marks[k];
    if (k == from / 64) w &= ~uint64_t{0} << (from % 64);
    if (w == 0) continue;
    const int32_t o = 64 * k + std::countr_zero(w);
    view.marks[k] &= ~(uint64_t{1} << (o % 64));
    return o;
  }
  return -1;
}

void clearMarks(ListView &view, int32_t from) {
  const int32_t words = (view.count + 63) / 64;
  if (from >= view.count) return;
  view.marks[from / 64] &= ~(~uint64_t{0} << (from % 64));
  std::fill(view.marks + from / 64 + 1, view.marks + words, uint64_t{0});
}

void freeListView(TokTokenizer *tok, ListView *view) {
  qtz::release(tok->opt.state, view->entries);
  qtz::release(tok->opt.state, view->byBlack);
  qtz::release(tok->opt.state, view->unsettled);
  qtz::release(tok->opt.state, view->marks);
  *view = ListView{};
}

}  // namespace tok
