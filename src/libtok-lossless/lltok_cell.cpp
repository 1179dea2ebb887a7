// The classes of one token size: run-list hashing and equality, the lookup of a token's class
// by its run hash, adding a class, and the order in which the classes are handed out.
//
// Lookup: the hash's top bits (after a multiplication that spreads it) pick a slot; the slots
// that follow are probed until an empty one. The slots double whenever the classes would pass
// half of them, and the class array grows by half when full; both grow before anything is
// stored, so running out of memory leaves the cell as it was.
//
// Hand-out order: by run hash modulo 101, then by arrival (classes put back at a section start
// arrive in the order of the list they come from). The cells once kept their classes in chained
// hash tables of 101 buckets and handed them out bucket by bucket; the order is kept because the
// symbol dictionaries of a document follow it, so that the same pages give the same files.
#include <cstring>

#include "lltok_tables.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

namespace lltok {
namespace {

constexpr uint32_t kOrderBuckets = 101;
constexpr int32_t kFirstSlotBits = 3;
constexpr int32_t kMostSlotBits = 30;

int32_t slotCount(const LlSizeCell *cell) {
  return cell->slotBits == 0 ? 0 : int32_t{1} << cell->slotBits;
}

int32_t firstSlot(uint32_t hash, int32_t slotBits) {
  return static_cast<int32_t>((hash * 0x9E3779B1u) >> (32 - slotBits));
}

// Stores class index i in the first empty slot from its hash's.
void placeInSlot(int32_t *slots, int32_t slotBits, uint32_t hash, int32_t i) {
  const int32_t mask = (int32_t{1} << slotBits) - 1;
  int32_t at = firstSlot(hash, slotBits);
  while (slots[at] >= 0) at = (at + 1) & mask;
  slots[at] = i;
}

// Room for one more class: the class array and, past half full, twice the slots.
int32_t makeRoom(QtzState *state, LlSizeCell *cell) {
  if (cell->count == cell->capacity && !qtz::growByHalf(state, cell->classes, cell->capacity))
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  if (2 * (int64_t{cell->count} + 1) <= slotCount(cell)) return QTZ_OK;
  const int32_t bits = cell->slotBits == 0 ? kFirstSlotBits : cell->slotBits + 1;
  if (bits > kMostSlotBits) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const auto slots = size_t{1} << bits;
  auto *made = static_cast<int32_t *>(qtz::allocate(state, slots * sizeof(int32_t)));
  if (made == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  std::memset(made, 0xFF, slots * sizeof(int32_t));  // every slot -1: empty
  for (int32_t i = 0; i < cell->count; ++i) placeInSlot(made, bits, cell->classes[i]->runHash, i);
  qtz::release(state, cell->slots);
  cell->slots = made;
  cell->slotBits = bits;
  return QTZ_OK;
}

}  // namespace

uint32_t hashRuns(const uint16_t *runs, int32_t runCount) {
  uint32_t h = 0x811C9DC5u ^ static_cast<uint32_t>(runCount);
  for (int32_t i = 0; i < 2 * runCount; ++i) h = (h ^ runs[i]) * 0x01000193u;
  return h ^ (h >> 16);
}

bool sameRuns(const QtzLlClass *a, const uint16_t *runs, int32_t runCount, uint32_t hash) {
  return a->runHash == hash && a->runCount == runCount &&
         std::memcmp(a->runs, runs, 4 * static_cast<size_t>(runCount)) == 0;
}

int32_t sizeCell(QtzLlTokenizer *tok, int32_t width, int32_t height, LlSizeCell **cell) {
  QtzAdtCell held = 0;
  int32_t status = QtzAdt_smGet(tok->cells, width, height, &held);
  if (status != QTZ_OK) return status;
  if (held != 0) {
    *cell = reinterpret_cast<LlSizeCell *>(held);
    return QTZ_OK;
  }
  auto *made = static_cast<LlSizeCell *>(qtz::allocateZeroed(tok->state, 1, sizeof(LlSizeCell)));
  if (made == nullptr) return qtz::report(tok->state, QTZ_ERR_NO_MEMORY);
  // The cell exists now, so storing into it cannot fail.
  QtzAdt_smSet(tok->cells, width, height, reinterpret_cast<QtzAdtCell>(made));
  *cell = made;
  return QTZ_OK;
}

QtzLlClass *findClass(const LlSizeCell *cell, const uint16_t *runs, int32_t runCount,
                      uint32_t hash) {
  if (cell->slotBits == 0) return nullptr;
  const int32_t mask = slotCount(cell) - 1;
  for (int32_t at = firstSlot(hash, cell->slotBits); cell->slots[at] >= 0; at = (at + 1) & mask) {
    QtzLlClass *cls = cell->classes[cell->slots[at]];
    if (sameRuns(cls, runs, runCount, hash)) return cls;
  }
  return nullptr;
}

int32_t addClass(QtzState *state, LlSizeCell *cell, QtzLlClass *cls) {
  const int32_t status = makeRoom(state, cell);
  if (status != QTZ_OK) return status;
  placeInSlot(cell->slots, cell->slotBits, cls->runHash, cell->count);
  cell->classes[cell->count++] = cls;
  return QTZ_OK;
}

int32_t handOutCell(QtzState *state, const LlSizeCell *cell, QtzAdtList *list) {
  if (cell->count <= 1)
    return cell->count == 0 ? QTZ_OK : QtzAdt_liAdd(list, cell->classes[0], nullptr);
  // A counting sort by bucket keeps the arrival order within each bucket.
  qtz::OwnedBlock<QtzLlClass *> order(
      state, static_cast<QtzLlClass **>(
                 qtz::allocate(state, static_cast<size_t>(cell->count) * sizeof(QtzLlClass *))));
  if (!order) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t next[kOrderBuckets + 1] = {};
  for (int32_t i = 0; i < cell->count; ++i) ++next[cell->classes[i]->runHash % kOrderBuckets + 1];
  for (uint32_t b = 1; b <= kOrderBuckets; ++b) next[b] += next[b - 1];
  for (int32_t i = 0; i < cell->count; ++i) {
    QtzLlClass *cls = cell->classes[i];
    order.get()[next[cls->runHash % kOrderBuckets]++] = cls;
  }
  for (int32_t i = 0; i < cell->count; ++i) {
    const int32_t status = QtzAdt_liAdd(list, order.get()[i], nullptr);
    if (status != QTZ_OK) return status;
  }
  return QTZ_OK;
}

void freeCell(QtzState *state, LlSizeCell *cell) {
  qtz::release(state, cell->classes);
  qtz::release(state, cell->slots);
  qtz::release(state, cell);
}

}  // namespace lltok
