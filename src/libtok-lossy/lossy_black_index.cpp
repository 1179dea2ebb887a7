// The classes of each size cell by the black count of their representative, so that a token is
// compared only with the classes whose black count can match it. A match needs the two black
// counts to differ by no more than the token's black reach (blackReach), so the classes outside
// that window of a cell are refused by the bitmap test before any row is read; the window's
// classes are handed out in the order of the cell's list, and the first of them that matches
// is the one the walk over the whole list would find.
//
// Each indexed cell keeps its classes in the order of the cell's list (their rank: counted from
// the list's head when the index was built, then given to each class appended), with their
// representatives' black counts and last activities in arrays of their own, padded to whole
// groups of 64: a search reads a window 64 classes at a time as the bits of one word, from a
// scan of the group's counts that the compiler turns into vector compares, and screens the
// group with the cell's slices of representatives (lossy_slices.cpp), made when a search first
// needs them. The cells sit in an open-addressing table (power-of-two size, at most half full)
// keyed by the cell's coordinates. The index follows the classes a token makes (placeClass,
// which makes room for the entry before the class joins the list); anything else that moves,
// merges or changes classes marks it stale, and the next token rebuilds it from the class table,
// leaving out the classes out of the token's reach (lossy_recent.h).
//
// A merge pass views one list at a time: the list's classes in list order, their orders sorted
// by kind (ViewKind), black count and last activity, and one mark bit per order; a class's window
// is marked and the marks are read in ascending order. Failures: 1 when memory runs out
// (reported), 10003 for a class without a representative.
#include <emmintrin.h>

#include <algorithm>
#include <bit>

#include "lossy_recent.h"
#include "lossy_records.h"

namespace tok {
namespace {

constexpr int64_t kEmptyCell = -1;
// Runs of one black count longer than this are searched by last activity in a view.
constexpr int64_t kLongRun = 16;

// Bit j set where values[j] - from <= span (unsigned, modulo 2^32), for j from 0 to n - 1 (and
// up to the next multiple of 4: the values are read four to an SSE2 compare, unsigned order
// through the sign bit flipped).
[[gnu::always_inline]] inline uint64_t inRangeBits(const uint32_t *values, int32_t n, uint32_t from,
                                                   uint32_t span) {
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i base = _mm_set1_epi32(static_cast<int32_t>(from));
  const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(span ^ 0x80000000U));
  uint64_t bits = 0;
  for (int32_t i = 0; 4 * i < n; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + 4 * i));
    const __m128i over = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(v, base), flip), limit);
    const auto inside = static_cast<uint64_t>(~_mm_movemask_ps(_mm_castsi128_ps(over)) & 0xF);
    bits |= inside << (4 * i);
  }
  return bits;
}

// The classes of ranks 64 k to 64 k + 63 of the cell whose black count lies in [lo, hi].
uint64_t blackGroup(const BlackCell &cell, int32_t k, int64_t lo, int64_t hi) {
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, INT32_MAX);
  if (lo > hi) return 0;
  const int64_t first = int64_t{64} * k;
  const auto n = static_cast<int32_t>(std::min<int64_t>(64, cell.count - first));
  const auto *black = reinterpret_cast<const uint32_t *>(cell.black + first);
  const auto from = static_cast<uint32_t>(lo), span = static_cast<uint32_t>(hi - lo);
  // Whole groups (most of a large cell) in one unrolled pass.
  return n == 64 ? inRangeBits(black, 64, from, span) : inRangeBits(black, n, from, span);
}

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
  for (int64_t i = 0; i < capacity; ++i)
    cells[i] = BlackCell{kEmptyCell, nullptr, nullptr, nullptr, 0, 0, {}};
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
  tok->blackCells[i] = BlackCell{key, nullptr, nullptr, nullptr, 0, 0, {}};
  ++tok->blackCellCount;
  *out = &tok->blackCells[i];
  return 0;
}

// Grows one of a cell's arrays to `capacity` entries, the new ones set to `pad`.
template <typename T>
bool growArray(const QtzState *state, T *&array, int32_t old, int64_t capacity, T pad) {
  auto *grown =
      static_cast<T *>(qtz::resize(state, array, static_cast<size_t>(capacity) * sizeof(T)));
  if (grown == nullptr) return false;
  std::fill(grown + old, grown + capacity, pad);
  array = grown;
  return true;
}

// Room for `need` classes in the cell's arrays, in whole groups; the black counts past the
// classes are -1, outside every window.
int32_t reserveEntries(const QtzState *state, BlackCell *cell, int64_t need) {
  if (need <= cell->capacity) return 0;
  const int64_t grown = (std::max<int64_t>(need, int64_t{cell->capacity} * 2) + 63) / 64 * 64;
  if (grown > INT32_MAX / static_cast<int64_t>(sizeof(Class *))) return kNoMemory;
  if (!growArray<int32_t>(state, cell->black, cell->capacity, grown, -1) ||
      !growArray<uint32_t>(state, cell->active, cell->capacity, grown, 0) ||
      !growArray<Class *>(state, cell->classes, cell->capacity, grown, nullptr)) {
    return kNoMemory;
  }
  cell->capacity = static_cast<int32_t>(grown);
  return 0;
}

// Appends a class to the cell, which has room for it.
void appendClass(BlackCell *cell, Class *cls) {
  cell->black[cell->count] = cls->rep->bitmap->black;
  cell->active[cell->count] = cls->active;
  cell->classes[cell->count] = cls;
  ++cell->count;
}

// One cell's classes from its list, in list order.
int32_t indexList(TokTokenizer *tok, int32_t x, int32_t y, const QtzAdtList *list) {
  BlackCell *cell = nullptr;
  int32_t status = takeCell(tok, cellKey(x, y), &cell);
  if (status == 0) status = reserveEntries(tok->opt.state, cell, list->count);
  if (status != 0) return status;
  for (const QtzAdtListNode *n = list->head; n != nullptr && cell->count < cell->capacity;
       n = n->next) {
    Class *cls = static_cast<Class *>(n->data);
    if (cls->rep == nullptr || cls->rep->bitmap == nullptr) return kAssert;
    if (inReach(tok, cls)) appendClass(cell, cls);
  }
  return 0;
}

}  // namespace

void freeBlackIndex(TokTokenizer *tok) {
  QtzState *state = tok->opt.state;
  for (int32_t i = 0; i < tok->blackCellCapacity; ++i) {
    BlackCell &cell = tok->blackCells[i];
    qtz::release(state, cell.black);
    qtz::release(state, cell.active);
    qtz::release(state, cell.classes);
    freeSlices(tok, &cell.slices);
  }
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
  if (status == 0) status = reserveEntries(tok->opt.state, cell, int64_t{cell->count} + 1);
  return status == 0 ? 0 : reportStatus(tok, status);
}

void indexPlacedClass(TokTokenizer *tok, Class *cls, int32_t x, int32_t y) {
  if (tok->blackStale) return;
  BlackCell *cell = findCell(tok, cellKey(x, y));
  if (cell == nullptr || cell->count == cell->capacity) {
    tok->blackStale = true;  // not reserved: the next token rebuilds the index
    return;
  }
  appendClass(cell, cls);
}

BlackCell *indexedCell(const TokTokenizer *tok, int32_t x, int32_t y) {
  BlackCell *cell = findCell(tok, cellKey(x, y));
  return cell != nullptr && cell->count > 0 ? cell : nullptr;
}

bool blackCountReaches(const BlackCell &cell, int64_t lo, int64_t hi, int64_t count) {
  for (int32_t k = 0; 64 * k < cell.count && count > 0; ++k) {
    count -= std::popcount(blackGroup(cell, k, lo, hi));
  }
  return count <= 0;
}

uint64_t windowGroup(const TokTokenizer *tok, BlackCell &cell, int32_t k, int64_t lo, int64_t hi) {
  const uint64_t inWindow = blackGroup(cell, k, lo, hi);
  if (inWindow == 0) return 0;
  const int64_t first = int64_t{64} * k;
  const auto n = static_cast<int32_t>(std::min<int64_t>(64, cell.count - first));
  // While a class is indexed its last activity only moves on, up to the token's: a class in
  // reach at its entry's is in reach, and only the others are read again.
  uint32_t *active = cell.active + first;
  const uint32_t now = tok->tokensAdded;
  uint64_t near = n == 64 ? inRangeBits(active, 64, now - kRecentTokens, kRecentTokens)
                          : inRangeBits(active, n, now - kRecentTokens, kRecentTokens);
  for (uint64_t m = inWindow & ~near; m != 0; m &= m - 1) {
    const int32_t j = std::countr_zero(m);
    active[j] = cell.classes[first + j]->active;
    if (activeNear(active[j], now)) near |= uint64_t{1} << j;
  }
  return inWindow & near;
}

int32_t cellSlices(TokTokenizer *tok, BlackCell *cell, const Slices **out) {
  *out = nullptr;
  bool fits = false;
  const int32_t status = reserveSlices(tok, &cell->slices, cellWidth(cell->cell),
                                       cellHeight(cell->cell), cell->count, &fits);
  if (status != 0 || !fits) return status;
  while (cell->slices.count < cell->count) {
    sliceClass(tok, &cell->slices, cell->classes[cell->slices.count]);
  }
  *out = &cell->slices;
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
    view->marks = static_cast<uint64_t *>(qtz::allocate(state, size_t(words) * sizeof(uint64_t)));
    if (view->entries == nullptr || view->byBlack == nullptr || view->marks == nullptr) {
      freeListView(tok, view);
      return reportStatus(tok, kNoMemory);
    }
    view->capacity = n;
  }
  int32_t order = 0;
  for (QtzAdtListNode *node = list->head; node != nullptr && order < n; node = node->next) {
    Class *cls = static_cast<Class *>(node->data);
    if (cls->rep == nullptr || cls->rep->bitmap == nullptr) return kAssert;
    view->entries[order] =
        ViewEntry{cls->rep->bitmap->black, cls->flags,       cls->stamp, cls->members->count,
                  cls->rep->width,         cls->rep->height, cls,        node};
    uint32_t kind = 0;
    if (settled(tok, cls)) kind |= kKindSettled;
    if ((cls->flags & kUnchanged) != 0) kind |= kKindUnchanged;
    if ((cls->flags & kProbed) != 0) kind |= kKindProbed;
    view->byBlack[order] = BlackOrder{kind, cls->rep->bitmap->black, order, cls->active};
    ++order;
  }
  view->count = order;
  std::sort(view->byBlack, view->byBlack + order, [](const BlackOrder &a, const BlackOrder &b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.black != b.black) return a.black < b.black;
    return a.active < b.active || (a.active == b.active && a.order < b.order);
  });
  for (uint32_t kind = 0, i = 0; kind <= kKinds; ++kind) {
    while (i < static_cast<uint32_t>(order) && view->byBlack[i].kind < kind) ++i;
    view->kindStart[kind] = static_cast<int32_t>(i);
  }
  std::fill_n(view->marks, (order + 63) / 64, uint64_t{0});
  view->slices.count = 0;
  return 0;
}

int32_t viewSlices(TokTokenizer *tok, ListView &view, int32_t width, int32_t height,
                   const Slices **out) {
  *out = nullptr;
  bool fits = false;
  const int32_t status = reserveSlices(tok, &view.slices, width, height, view.count, &fits);
  if (status != 0 || !fits) return status;
  while (view.slices.count < view.count) {
    sliceClass(tok, &view.slices, view.entries[view.slices.count].cls);
  }
  *out = &view.slices;
  return 0;
}

void markWindow(ListView &view, int32_t from, int64_t lo, int64_t hi, const Class &a,
                uint32_t kinds) {
  // A's reach: the classes whose last activity lies in [first, last].
  const uint32_t first = a.active > kRecentTokens ? a.active - kRecentTokens : 0;
  const uint32_t last =
      a.active < UINT32_MAX - kRecentTokens ? a.active + kRecentTokens : UINT32_MAX;
  auto mark = [&view, from](const BlackOrder &e) {
    if (e.order >= from && view.entries[e.order].cls != nullptr) {
      view.marks[e.order / 64] |= uint64_t{1} << (e.order % 64);
    }
  };
  for (uint32_t kind = 0; kind < kKinds; ++kind) {
    if ((kinds >> kind & 1U) == 0) continue;
    const BlackOrder *begin = view.byBlack + view.kindStart[kind];
    const BlackOrder *end = view.byBlack + view.kindStart[kind + 1];
    const BlackOrder *at =
        std::partition_point(begin, end, [lo](const BlackOrder &e) { return e.black < lo; });
    while (at != end && at->black <= hi) {
      const int32_t black = at->black;
      if (end - at <= kLongRun || at[kLongRun].black != black) {
        if (at->active >= first && at->active <= last) mark(*at);
        ++at;
        continue;
      }
      // A long run of one black count, sorted by last activity: those near A's are one run.
      const BlackOrder *runEnd =
          std::partition_point(at, end, [black](const BlackOrder &e) { return e.black <= black; });
      at = std::partition_point(at, runEnd,
                                [first](const BlackOrder &e) { return e.active < first; });
      for (; at != runEnd && at->active <= last; ++at) mark(*at);
      at = runEnd;
    }
  }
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
  qtz::release(tok->opt.state, view->marks);
  freeSlices(tok, &view->slices);
  *view = ListView{};
}

}  // namespace tok
