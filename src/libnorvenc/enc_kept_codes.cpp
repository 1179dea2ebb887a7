// Trial codings kept for the writes of a page's generic regions: one block per coding holds its
// header (KeptCoding), the rows (whole words, bits past the width cleared) and the code.
#include "enc_kept_codes.h"

#include <cstring>

#include "qtz_internal.h"

namespace norvenc {

namespace {

struct KeptCoding {
  KeptBox box;
  int32_t wordsPerRow;  // of the kept rows: (width + 31) / 32
  int32_t length;       // code bytes after the rows
};
static_assert(sizeof(KeptCoding) % alignof(uint32_t) == 0);

uint32_t *keptRows(KeptCoding *k) {
  return reinterpret_cast<uint32_t *>(k + 1);
}
const uint32_t *keptRows(const KeptCoding *k) {
  return reinterpret_cast<const uint32_t *>(k + 1);
}

size_t rowWords(const KeptBox &box) {
  return size_t((box.width + 31) / 32) * size_t(box.height);
}

// The pixels of a row's last word that lie inside the width.
uint32_t lastWordMask(int32_t width) {
  return (width & 31) != 0 ? ~0u << (32 - (width & 31)) : ~0u;
}

bool sameRows(const KeptCoding *k, const uint32_t *rows, int32_t wordsPerRow) {
  const int32_t words = k->wordsPerRow;
  if (words == 0) return true;
  const uint32_t mask = lastWordMask(k->box.width);
  for (int32_t y = 0; y < k->box.height; ++y) {
    const uint32_t *mine = keptRows(k) + int64_t{y} * words;
    const uint32_t *theirs = rows + int64_t{y} * wordsPerRow;
    if (std::memcmp(mine, theirs, size_t(words - 1) * 4) != 0 ||
        mine[words - 1] != (theirs[words - 1] & mask))
      return false;
  }
  return true;
}

}  // namespace

int32_t keepCode(QtzState *state, QtzAdtList *kept, const KeptBox &box, const uint32_t *rows,
                 int32_t wordsPerRow, const uint8_t *code, int32_t length) {
  const size_t words = rowWords(box);
  auto *k = static_cast<KeptCoding *>(
      qtz::allocate(state, sizeof(KeptCoding) + words * 4 + size_t(length)));
  if (k == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  k->box = box;
  k->wordsPerRow = (box.width + 31) / 32;
  k->length = length;
  const uint32_t mask = lastWordMask(box.width);
  for (int32_t y = 0; y < box.height && k->wordsPerRow > 0; ++y) {
    uint32_t *row = keptRows(k) + int64_t{y} * k->wordsPerRow;
    std::memcpy(row, rows + int64_t{y} * wordsPerRow, size_t(k->wordsPerRow) * 4);
    row[k->wordsPerRow - 1] &= mask;
  }
  if (length > 0)
    std::memcpy(reinterpret_cast<uint8_t *>(keptRows(k) + words), code, size_t(length));
  if (QtzAdt_liAdd(kept, k, nullptr) != QTZ_OK) {
    qtz::release(state, k);
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  }
  return QTZ_OK;
}

const uint8_t *findKeptCode(const QtzAdtList *kept, const KeptBox &box, const uint32_t *rows,
                            int32_t wordsPerRow, int32_t *length) {
  for (const QtzAdtListNode *n = kept != nullptr ? kept->head : nullptr; n != nullptr;
       n = n->next) {
    const auto *k = static_cast<const KeptCoding *>(n->data);
    if (k->box.left != box.left || k->box.top != box.top || k->box.width != box.width ||
        k->box.height != box.height || !sameRows(k, rows, wordsPerRow))
      continue;
    *length = k->length;
    return reinterpret_cast<const uint8_t *>(keptRows(k) + rowWords(box));
  }
  return nullptr;
}

}  // namespace norvenc
