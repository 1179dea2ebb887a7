// The class pairs that a token's lookup refused by the shape test alone (shapesAgree), kept so
// that a merge pass can tell which of the lookup's refusals also hold with the two bitmaps' roles
// swapped. A refusal on the black counts or by the two-way dilation test holds either way round
// when every trial shift has its opposite among the trials; the shape test aligns the bitmaps at
// the trial shift the two-way test found best, which depends on the order, so its refusals settle
// nothing for the swapped pair.
//
// A pair is the stamp that the token's own class is given when it is placed (the next stamp:
// nothing else is stamped between a lookup and the placement that follows it) and the stamp of
// the class tested. When the token joins a class instead, the pair names one that never occurs or
// one the merge tests anyway: a pair can only make a merge pass test more. The clock never goes
// back, so the pairs, appended as the lookups run, are sorted by the made stamp: a query finds
// the made class's pairs by binary search, and keeps them for the next query about the same
// class (a merge walk asks about one class against many). Emptied at each section end.
// Failures: 1 (reported) when memory runs out; the pairs are unchanged.
#include <algorithm>

#include "lossy_records.h"

namespace tok {

int32_t noteShapeRefusal(TokTokenizer *tok, const Class *tested) {
  RefusedPairs &r = tok->refused;
  if (r.count == r.capacity) {
    const int64_t grown = std::max<int64_t>(256, int64_t{r.capacity} * 2);
    if (grown > INT32_MAX / static_cast<int64_t>(sizeof(RefusedPair))) {
      return reportStatus(tok, kNoMemory);
    }
    auto *pairs = static_cast<RefusedPair *>(
        qtz::resize(tok->opt.state, r.pairs, static_cast<size_t>(grown) * sizeof(RefusedPair)));
    if (pairs == nullptr) return reportStatus(tok, kNoMemory);
    r.pairs = pairs;
    r.capacity = static_cast<int32_t>(grown);
  }
  const uint32_t made = tok->clock == UINT32_MAX ? UINT32_MAX : tok->clock + 1;
  r.pairs[r.count++] = RefusedPair{made, tested->stamp};
  r.madeCached = 0;  // the cached range may have grown
  return 0;
}

bool refusedByShape(TokTokenizer *tok, uint32_t tested, uint32_t made) {
  RefusedPairs &r = tok->refused;
  if (r.count == 0) return false;
  if (r.madeCached != made) {
    const RefusedPair *begin = r.pairs, *end = r.pairs + r.count;
    const RefusedPair *from =
        std::partition_point(begin, end, [made](const RefusedPair &p) { return p.made < made; });
    const RefusedPair *to =
        std::partition_point(from, end, [made](const RefusedPair &p) { return p.made <= made; });
    r.madeCached = made;
    r.from = static_cast<int32_t>(from - begin);
    r.to = static_cast<int32_t>(to - begin);
  }
  for (int32_t i = r.from; i < r.to; ++i) {
    if (r.pairs[i].tested == tested) return true;
  }
  return false;
}

void clearShapeRefusals(TokTokenizer *tok) {
  qtz::release(tok->opt.state, tok->refused.pairs);
  tok->refused = RefusedPairs{};
}

}  // namespace tok
