// Exact classes by a key of their pixels: with the lossless settings (no dilation, an error
// budget of 0 whatever the border) a token matches a class only when its black pixels are the
// representative's moved by one of the trial shifts, so every class it can match has the same
// key: a hash of the pixels inside the black bounding box, with the box's size and the black
// count. The index maps keys to the classes and the cells they sit in; a token looks up its
// key and confirms the candidates with the ordinary bitmap test instead of testing every class
// of the nearby size cells, and a merge pass runs only when two classes (not both carried
// over) share a key. With any settings, once classes can be out of a token's reach
// (lossy_recent.h), the index also finds a class of exactly the token's pixels at any age.
//
// The index is open addressing over a power-of-two table, at most half full. It follows the
// classes a token makes; anything else that moves, merges or changes classes (a section end,
// a reinsertion, a class frozen) marks it stale, and the next token rebuilds it from the class
// table. Results are the ordinary walk's: a token whose candidates include two matching
// classes goes through the walk, whose first match is then the answer. Failures: 1 when memory
// runs out (reported here for a token, by the merge pass for its check), 10003 for a class
// without a representative.
#include <algorithm>
#include <bit>

#include "lossy_records.h"

namespace tok {
namespace {

constexpr uint64_t kMix = 0x9E3779B97F4A7C15ULL;

inline uint64_t mixIn(uint64_t h, uint64_t v) {
  h ^= v + kMix + (h << 6) + (h >> 2);
  return h * 0xBF58476D1CE4E5B9ULL;
}

// Row word k of a bitmap with the bits past the width cleared.
inline uint32_t maskedWord(const Bitmap &b, const uint32_t *row, int32_t k) {
  const int32_t rest = b.width - 32 * k;
  return rest >= 32 ? row[k] : row[k] & ~(0xFFFFFFFFU >> rest);
}

// The 32 pixels from column x of a row (white past the width).
inline uint32_t bitsFrom(const Bitmap &b, const uint32_t *row, int32_t x) {
  const int32_t words = (b.width + 31) / 32;
  const int32_t k = x / 32, s = x % 32;
  const uint32_t hi = maskedWord(b, row, k);
  if (s == 0) return hi;
  const uint32_t lo = k + 1 < words ? maskedWord(b, row, k + 1) : 0;
  return (hi << s) | (lo >> (32 - s));
}

struct Box {
  int32_t left, top, right, bottom;  // inclusive
};

// The black bounding box; false for a bitmap without black pixels.
bool blackBox(const Bitmap &b, Box *box) {
  const int32_t words = (b.width + 31) / 32;
  *box = Box{b.width, b.height, -1, -1};
  for (int32_t y = 0; y < b.height; ++y) {
    const uint32_t *row = b.rows + int64_t{y} * b.wordsPerRow;
    for (int32_t k = 0; k < words; ++k) {
      const uint32_t w = maskedWord(b, row, k);
      if (w == 0) continue;
      box->top = std::min(box->top, y);
      box->bottom = y;
      box->left = std::min(box->left, 32 * k + std::countl_zero(w));
      box->right = std::max(box->right, 32 * k + 31 - std::countr_zero(w));
    }
  }
  return box->right >= 0;
}

// The key of a bitmap's pixels, the same wherever they lie in the bitmap.
uint64_t pixelKey(const Bitmap &b) {
  Box box{};
  if (!blackBox(b, &box)) return 0;
  const int32_t width = box.right - box.left + 1;
  uint64_t h = mixIn(mixIn(mixIn(0, uint64_t(width)), uint64_t(box.bottom - box.top)), b.black);
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    const uint32_t *row = b.rows + int64_t{y} * b.wordsPerRow;
    for (int32_t x = 0; x < width; x += 32) {
      uint32_t w = bitsFrom(b, row, box.left + x);
      if (width - x < 32) w &= ~(0xFFFFFFFFU >> (width - x));
      h = mixIn(h, w);
    }
  }
  return h;
}

// Grows the table to hold `need` entries at most half full; entries keep their slots' order of
// insertion per key only as far as lookups need (every slot of a key is visited).
int32_t reserve(TokTokenizer *tok, int64_t need) {
  if (2 * need <= tok->exactCapacity) return 0;
  int64_t capacity = std::max<int64_t>(64, tok->exactCapacity);
  while (capacity < 2 * need) capacity *= 2;
  if (capacity > INT32_MAX) return kNoMemory;
  auto *slots = static_cast<ExactEntry *>(
      qtz::allocateZeroed(tok->opt.state, static_cast<size_t>(capacity), sizeof(ExactEntry)));
  if (slots == nullptr) return reportStatus(tok, kNoMemory);
  ExactEntry *old = tok->exact;
  const int32_t oldCapacity = tok->exactCapacity;
  tok->exact = slots;
  tok->exactCapacity = static_cast<int32_t>(capacity);
  tok->exactCount = 0;
  for (int32_t i = 0; i < oldCapacity; ++i) {
    if (old[i].cls != nullptr) insertExact(tok, old[i]);
  }
  qtz::release(tok->opt.state, old);
  return 0;
}

// Whether the token's walk over the cells of nearby sizes visits cell (x, y).
bool walkVisits(const TokTokenizer *tok, const Token &t, int32_t x, int32_t y) {
  for (int32_t e = 0; e < tok->offsetCount; ++e) {
    if (int64_t{t.width} + tok->offsets[e][0] == x && int64_t{t.height} + tok->offsets[e][1] == y)
      return true;
  }
  return false;
}

}  // namespace

bool exactSettings(const TokTokenizer *tok) {
  return tok->passes == 0 && tok->opt.matchFraction >= 1.0f && tok->opt.errorOffset >= 0;
}

void insertExact(TokTokenizer *tok, const ExactEntry &entry) {
  const uint64_t mask = uint64_t(tok->exactCapacity) - 1;
  uint64_t i = (entry.key * kMix) >> 20 & mask;
  while (tok->exact[i].cls != nullptr) i = (i + 1) & mask;
  tok->exact[i] = entry;
  ++tok->exactCount;
}

int32_t reserveExact(TokTokenizer *tok) {
  return reserve(tok, int64_t{tok->exactCount} + 1);
}

int32_t refreshExact(TokTokenizer *tok) {
  if (!tok->exactStale) return 0;
  qtz::release(tok->opt.state, tok->exact);
  tok->exact = nullptr;
  tok->exactCapacity = 0;
  tok->exactCount = 0;
  int32_t status = reserve(tok, int64_t{tok->classCount} + 1);
  if (status != 0) return status;
  status = forEachCell(tok->classes, [tok](int32_t x, int32_t y, QtzAdtList *list) {
    for (const QtzAdtListNode *n = list->head; n != nullptr; n = n->next) {
      Class *cls = static_cast<Class *>(n->data);
      if (cls->rep == nullptr || cls->rep->bitmap == nullptr) return kAssert;
      const int32_t s = reserve(tok, int64_t{tok->exactCount} + 1);
      if (s != 0) return s;
      insertExact(tok, ExactEntry{pixelKey(*cls->rep->bitmap), cls, x, y});
    }
    return 0;
  });
  if (status != 0) return status;
  tok->exactStale = false;
  return 0;
}

uint64_t exactKey(const Token &token) {
  return pixelKey(*token.bitmap);
}

ExactLookup findExact(TokTokenizer *tok, const Token &t, uint64_t key, Class **found, int32_t *dx,
                      int32_t *dy) {
  const uint64_t mask = uint64_t(tok->exactCapacity) - 1;
  int32_t matches = 0;
  for (uint64_t i = (key * kMix) >> 20 & mask; tok->exact[i].cls != nullptr; i = (i + 1) & mask) {
    const ExactEntry &e = tok->exact[i];
    if (e.key != key || !walkVisits(tok, t, e.x, e.y)) continue;
    int32_t sx = 0, sy = 0;
    if (!hausMatch(*e.cls->rep, t, &sx, &sy, tok)) continue;
    if (++matches > 1) return ExactLookup::kAmbiguous;
    *found = e.cls;
    *dx = sx;
    *dy = sy;
  }
  return matches == 0 ? ExactLookup::kNone : ExactLookup::kOne;
}

int32_t exactMergePossible(TokTokenizer *tok, bool *possible) {
  const int32_t n = tok->classCount;
  *possible = false;
  if (n < 2) return 0;
  QtzState *state = tok->opt.state;
  // Two equal keys, one of them not carried over, are a pair a pass could merge.
  struct Keyed {
    uint64_t key;
    bool carried;
    bool operator<(const Keyed &o) const {
      return key < o.key || (key == o.key && carried < o.carried);
    }
  };
  qtz::OwnedBlock<Keyed> keys(
      state, static_cast<Keyed *>(qtz::allocate(state, size_t(n) * sizeof(Keyed))));
  if (!keys) return kNoMemory;
  int32_t count = 0;
  const int32_t status = forEachClass(tok, [&](Class *cls) {
    if (count >= n || cls->rep == nullptr || cls->rep->bitmap == nullptr) return kAssert;
    keys.get()[count++] = Keyed{pixelKey(*cls->rep->bitmap), (cls->flags & kCarried) != 0};
    return 0;
  });
  if (status != 0) return status;
  if (count != n) return kAssert;
  Keyed *k = keys.get();
  std::sort(k, k + count);
  for (int32_t i = 1; i < count && !*possible; ++i)
    *possible = k[i].key == k[i - 1].key && !k[i - 1].carried;
  return 0;
}

}  // namespace tok
