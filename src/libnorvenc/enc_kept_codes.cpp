// Trial codings kept for the writes of a page's generic regions: one block per coding holds its
// header (KeptCoding) and the code, then the rows (whole words) when they were copied; rows
// taken over from the caller are a block of their own that the header points to. Bits past the
// width are never compared.
#include "enc_kept_codes.h"

#include <cstring>

#include "qtz_internal.h"

namespace norvenc {

namespace {

struct KeptCoding {
  KeptBox box;
  int32_t wordsPerRow;  // of the kept rows: (width + 31) / 32
  int32_t length;       // code bytes after the header
  uint32_t *taken;      // rows taken over (a block of their own), else null: copied after the code
};
static_assert(sizeof(KeptCoding) % alignof(uint32_t) == 0);

uint8_t *keptCode(KeptCoding *k) {
  return reinterpret_cast<uint8_t *>(k + 1);
}
const uint8_t *keptCode(const KeptCoding *k) {
  return reinterpret_cast<const uint8_t *>(k + 1);
}

// Where copied rows start: after the code, at a word boundary.
size_t copiedRowsOffset(int32_t length) {
  return sizeof(KeptCoding) + (size_t(length) + 3) / 4 * 4;
}

uint32_t *copiedRows(KeptCoding *k) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(k) + copiedRowsOffset(k->length));
}

const uint32_t *keptRows(const KeptCoding *k) {
  if (k->taken != nullptr) return k->taken;
  return reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(k) +
                                            copiedRowsOffset(k->length));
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
        ((mine[words - 1] ^ theirs[words - 1]) & mask) != 0)
      return false;
  }
  return true;
}

}  // namespace

void releaseKeptCodes(const QtzState *state, QtzAdtList *kept) {
  if (kept == nullptr) return;
  for (QtzAdtListNode *n = kept->head; n != nullptr; n = n->next) {
    auto *k = static_cast<KeptCoding *>(n->data);
    qtz::release(state, k->taken);
    qtz::release(state, k);
  }
  QtzAdt_liFree(kept);
}

int32_t keepCode(QtzState *state, QtzAdtList *kept, const KeptBox &box, const uint32_t *rows,
                 int32_t wordsPerRow, const uint8_t *code, int32_t length,
                 qtz::OwnedBlock<uint32_t> *drawn, const void **coding) {
  const int32_t words = (box.width + 31) / 32;
  const bool take = drawn != nullptr && drawn->get() == rows && wordsPerRow == words;
  const size_t size = copiedRowsOffset(length) + (take ? 0 : rowWords(box) * 4);
  auto *k = static_cast<KeptCoding *>(qtz::allocate(state, size));
  if (k == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  *k = {box, words, length, nullptr};
  if (length > 0) std::memcpy(keptCode(k), code, size_t(length));
  uint32_t *copy = copiedRows(k);
  for (int32_t y = 0; y < box.height && words > 0 && !take; ++y)
    std::memcpy(copy + int64_t{y} * words, rows + int64_t{y} * wordsPerRow, size_t(words) * 4);
  if (QtzAdt_liAdd(kept, k, nullptr) != QTZ_OK) {
    qtz::release(state, k);
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  }
  if (take) k->taken = drawn->release();
  if (coding != nullptr) *coding = k;
  return QTZ_OK;
}

void dropKeptCode(const QtzState *state, QtzAdtList *kept, const void *coding) {
  QtzAdtListNode *node = nullptr;
  if (kept == nullptr || coding == nullptr || QtzAdt_liIsIn(kept, coding, &node) != QTZ_OK ||
      node == nullptr)
    return;
  auto *k = static_cast<KeptCoding *>(node->data);
  QtzAdt_liRem(node);
  qtz::release(state, k->taken);
  qtz::release(state, k);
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
    return keptCode(k);
  }
  return nullptr;
}

}  // namespace norvenc
