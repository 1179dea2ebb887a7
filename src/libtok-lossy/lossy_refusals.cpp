// The class pairs that a token's lookup refused by the shape test alone (shapesAgree), kept so
// that a merge pass can tell which of the lookup's refusals also hold with the two bitmaps' roles
// swapped. A refusal on the black counts or by the two-way dilation test holds either way round
// when every trial shift has its opposite among the trials; the shape test aligns the bitmaps at
// the trial shift the two-way test found best, which depends on the order, so its refusals settle
// nothing for the swapped pair.
//
// A pair is the stamp of the class tested and the stamp that the token's own class is given when
// it is placed (the next stamp: nothing else is stamped between a lookup and the placement that
// follows it). When the token joins a class instead, the entry names a pair that never occurs or
// one the merge tests anyway: an entry can only make a merge pass test more. Open addressing over
// 64-bit keys (0 marks a free slot; stamps start at 1), power-of-two size, at most half full,
// emptied at each section end. Failures: 1 (reported) when memory runs out; the set is unchanged.
#include <algorithm>

#include "lossy_records.h"

namespace tok {
namespace {

inline uint64_t pairKey(uint32_t tested, uint32_t made) {
  return (uint64_t{tested} << 32) | made;
}

inline uint64_t slotOf(uint64_t key, int32_t capacity) {
  return (key * 0x9E3779B97F4A7C15ULL >> 20) & (uint64_t(capacity) - 1);
}

void put(uint64_t *slots, int32_t capacity, uint64_t key) {
  const uint64_t mask = uint64_t(capacity) - 1;
  uint64_t i = slotOf(key, capacity);
  while (slots[i] != 0 && slots[i] != key) i = (i + 1) & mask;
  slots[i] = key;
}

// Room for one more key with the set at most half full.
int32_t reserveOne(TokTokenizer *tok) {
  if (2 * (int64_t{tok->refusedCount} + 1) <= tok->refusedCapacity) return 0;
  const int64_t capacity = std::max<int64_t>(256, int64_t{tok->refusedCapacity} * 2);
  if (capacity > INT32_MAX / static_cast<int64_t>(sizeof(uint64_t))) return kNoMemory;
  auto *slots = static_cast<uint64_t *>(
      qtz::allocate(tok->opt.state, static_cast<size_t>(capacity) * sizeof(uint64_t)));
  if (slots == nullptr) return kNoMemory;
  std::fill_n(slots, capacity, uint64_t{0});
  for (int32_t k = 0; k < tok->refusedCapacity; ++k) {
    if (tok->refused[k] != 0) put(slots, static_cast<int32_t>(capacity), tok->refused[k]);
  }
  qtz::release(tok->opt.state, tok->refused);
  tok->refused = slots;
  tok->refusedCapacity = static_cast<int32_t>(capacity);
  return 0;
}

}  // namespace

int32_t noteShapeRefusal(TokTokenizer *tok, const Class *tested) {
  const int32_t status = reserveOne(tok);
  if (status != 0) return reportStatus(tok, status);
  const uint32_t made = tok->clock == UINT32_MAX ? UINT32_MAX : tok->clock + 1;
  const uint64_t key = pairKey(tested->stamp, made);
  if (!refusedByShape(tok, tested->stamp, made)) {
    put(tok->refused, tok->refusedCapacity, key);
    ++tok->refusedCount;
  }
  return 0;
}

bool refusedByShape(const TokTokenizer *tok, uint32_t tested, uint32_t made) {
  if (tok->refusedCount == 0) return false;
  const uint64_t key = pairKey(tested, made);
  const uint64_t mask = uint64_t(tok->refusedCapacity) - 1;
  for (uint64_t i = slotOf(key, tok->refusedCapacity);; i = (i + 1) & mask) {
    if (tok->refused[i] == key) return true;
    if (tok->refused[i] == 0) return false;
  }
}

void clearShapeRefusals(TokTokenizer *tok) {
  qtz::release(tok->opt.state, tok->refused);
  tok->refused = nullptr;
  tok->refusedCapacity = 0;
  tok->refusedCount = 0;
}

}  // namespace tok
