// The classes of a section's output as symbol bitmaps: page-local ones into their page's
// symbol array, shared ones into one array for the section's dictionary, every member's box
// pointed at its bitmap, and the classes kept for the next section renumbered from 0.
//
// The work runs in three passes: the members are checked and each class's home found (no
// page, one page, or shared); every bitmap is drawn into new arrays; only then, when nothing
// can fail any more, are boxes, pages, classes and the token block changed.
#include <algorithm>

#include "compdoc_tdc.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tdc_internal.h"

namespace tdc {
namespace {

constexpr int32_t kUnused = -3;  // no member on a stored page
constexpr int32_t kShared = -2;

// The bitmaps drawn for a section: the shared array and one array per page, each entry's bits
// a block of the state's hooks.
struct DrawnBitmaps {
  QtzTokenBitmap *shared;
  int32_t sharedSize;
  QtzTokenBitmap **locals;  // per page
  int32_t *localSize;       // per page: page-local classes
  int32_t pages;
};

void freeTokens(QtzState *state, QtzTokenBitmap *tokens, int32_t count) {
  for (int32_t i = 0; tokens != nullptr && i < count; ++i) qtz::release(state, tokens[i].bits);
  qtz::release(state, tokens);
}

// Frees the drawn bitmaps and their arrays (the two per-page lists are blocks of their own).
void freeDrawn(QtzState *state, DrawnBitmaps *drawn) {
  freeTokens(state, drawn->shared, drawn->sharedSize);
  for (int32_t p = 0; drawn->locals != nullptr && drawn->localSize != nullptr && p < drawn->pages;
       ++p)
    freeTokens(state, drawn->locals[p], drawn->localSize[p]);
}

using OwnedDrawn = qtz::Owner<DrawnBitmaps, freeDrawn, QtzState>;

int32_t positionOf(const QtzAdtListNode *member) {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(member->data));
}

// The class's home: kUnused, kShared or its one page; 10003 for a member out of range.
int32_t homeOf(const QtzLlClass *cls, const QtzTdcSection *section, int32_t *home) {
  *home = kUnused;
  if (cls->members == nullptr) return QTZ_OK;
  for (const QtzAdtListNode *m = cls->members->head; m != nullptr; m = m->next) {
    const int64_t index = static_cast<int64_t>(reinterpret_cast<uintptr_t>(m->data));
    if (index >= section->positions->count) return QTZ_ERR_ASSERT;
    const QtzCCPosition pos = section->positions->items[index];
    if (pos.page == kNoPage) continue;
    if (pos.page < 0 || pos.page >= section->pageCount || pos.box < 0 ||
        pos.box >= section->pages[pos.page].boxCount)
      return QTZ_ERR_ASSERT;
    *home = *home == kUnused ? pos.page : (*home == pos.page ? *home : kShared);
  }
  return QTZ_OK;
}

int32_t drawClass(QtzState *state, const QtzLlClass *cls, uint8_t kind, QtzTokenBitmap *token) {
  const int32_t wordsPerRow = (cls->width + 31) / 32;
  *token = QtzTokenBitmap{nullptr,
                          nullptr,
                          kind,
                          static_cast<uint16_t>(cls->width),
                          static_cast<uint16_t>(cls->height),
                          static_cast<uint16_t>(wordsPerRow)};
  return RunsToUnframedBitmap(token, cls->runs, cls->runCount, cls->height, wordsPerRow, 0, state);
}

// Each class's home (homes) and its slot in its home's array (slots), counting the arrays'
// entries in `arrays`.
int32_t findHomes(const QtzAdtList *output, const QtzTdcSection *section, int32_t *homes,
                  int32_t *slots, DrawnBitmaps &arrays) {
  int32_t i = 0;
  for (QtzAdtListNode *n = output->head; n != nullptr; n = n->next, ++i) {
    int32_t &home = homes[i];
    const int32_t status = homeOf(static_cast<QtzLlClass *>(n->data), section, &home);
    if (status != QTZ_OK) return status;
    if (home == kShared) slots[i] = arrays.sharedSize++;
    if (home >= 0) slots[i] = arrays.localSize[home]++;
  }
  return QTZ_OK;
}

// Room for `classes` renumbered classes in the token block.
int32_t growTokenBlock(QtzState *state, QtzCCTokBlock *tokens, int32_t classes) {
  if (classes <= tokens->capacity) return QTZ_OK;
  void *grown = qtz::resize(state, tokens->items, static_cast<size_t>(classes) * sizeof(uint32_t));
  if (grown == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  tokens->items = static_cast<uint32_t *>(grown);
  tokens->capacity = classes;
  return QTZ_OK;
}

// The shared array and each page's array, with the room the caller asks for beyond the
// classes (extraShared, pageExtras), and every class with a home drawn into its slot.
int32_t drawBitmaps(QtzState *state, const QtzAdtList *output, int32_t pages, const int32_t *homes,
                    const int32_t *slots, int32_t extraShared, const int32_t *pageExtras,
                    DrawnBitmaps &arrays) {
  const int64_t sharedRoom = int64_t{arrays.sharedSize} + std::max(extraShared, 0);
  if (sharedRoom > 0) {
    arrays.shared = static_cast<QtzTokenBitmap *>(
        qtz::allocateZeroed(state, static_cast<size_t>(sharedRoom), sizeof(QtzTokenBitmap)));
    if (arrays.shared == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  }
  for (int32_t p = 0; p < pages; ++p) {
    const int64_t room =
        int64_t{arrays.localSize[p]} + (pageExtras != nullptr ? std::max(pageExtras[p], 0) : 0);
    if (room == 0) continue;
    arrays.locals[p] = static_cast<QtzTokenBitmap *>(
        qtz::allocateZeroed(state, static_cast<size_t>(room), sizeof(QtzTokenBitmap)));
    if (arrays.locals[p] == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  }
  int32_t i = 0;
  for (QtzAdtListNode *n = output->head; n != nullptr; n = n->next, ++i) {
    const int32_t home = homes[i];
    if (home == kUnused) continue;
    QtzTokenBitmap *token =
        home == kShared ? &arrays.shared[slots[i]] : &arrays.locals[home][slots[i]];
    const int32_t status =
        drawClass(state, static_cast<QtzLlClass *>(n->data), home == kShared ? 0 : 1, token);
    if (status != QTZ_OK) return status;
  }
  return QTZ_OK;
}

// Each page's symbol array replaced by its new one.
void replacePageSymbols(QtzState *state, QtzTdcSection *section, const DrawnBitmaps &arrays) {
  for (int32_t p = 0; p < arrays.pages; ++p) {
    QtzTdcPageRecord &page = section->pages[p];
    for (int32_t k = 0; k < page.symbolCount; ++k) qtz::release(state, page.symbols[k].bits);
    qtz::release(state, page.symbols);
    page.symbols = arrays.locals[p];
    page.symbolCapacity = arrays.localSize[p];
    page.symbolCount = arrays.localSize[p];
  }
}

// Points every member's box at its class's bitmap (flags 0 shared, 1 page-local) and records a
// shared class's slot under its token number.
void pointBoxes(QtzTdcSection *section, const QtzLlClass *cls, int32_t home, int32_t slot) {
  for (QtzAdtListNode *m = home != kUnused ? cls->members->head : nullptr; m != nullptr;
       m = m->next) {
    const QtzCCPosition pos = section->positions->items[positionOf(m)];
    if (pos.page == kNoPage) continue;
    QtzCCBox &box = section->pages[pos.page].boxes[pos.box];
    box.token = static_cast<uint32_t>(slot);
    box.flags = home == kShared ? 0 : 1;
  }
  QtzCCTokBlock *tokens = section->tokens;
  if (home == kShared && cls->number >= 0 && cls->number < tokens->count)
    tokens->items[cls->number] = static_cast<uint32_t>(slot);
}

// Empties every class; frees those drawn into a page (all with freeAll) and renumbers the
// others from 0, their token values gathered in `items` in the new order. Returns how many
// classes are kept.
int32_t settleClasses(QtzState *state, QtzAdtList *output, QtzTdcSection *section,
                      const int32_t *homes, const int32_t *slots, int32_t freeAll,
                      uint32_t *items) {
  const QtzCCTokBlock *tokens = section->tokens;
  int32_t kept = 0;
  int32_t i = 0;
  for (QtzAdtListNode *n = output->head; n != nullptr; ++i) {
    auto *cls = static_cast<QtzLlClass *>(n->data);
    const int32_t home = homes[i];
    pointBoxes(section, cls, home, slots[i]);
    const bool known = cls->number >= 0 && cls->number < tokens->count;
    if (cls->members != nullptr) QtzAdt_liClear(cls->members);
    cls->memberCount = 0;
    if (freeAll != 0 || home >= 0) {
      if (cls->members != nullptr) QtzAdt_liFree(cls->members);
      QtzAdt_liRemAndNext(n, &n);
      QtzLlTokFreeClass(cls, state);
      continue;
    }
    items[kept] = known ? tokens->items[cls->number] : 0;
    cls->number = kept++;
    n = n->next;
  }
  return kept;
}

}  // namespace

int32_t tdcMakeSectionBitmaps(QtzState *state, QtzAdtList *output, QtzTdcSection *section,
                              QtzTokenBitmap **shared, int32_t *sharedCount, int32_t freeAll,
                              int32_t extraShared, const int32_t *pageExtras) {
  if (state == nullptr) return QTZ_ERR_PARAM;
  if (output == nullptr || section == nullptr || shared == nullptr || sharedCount == nullptr)
    return qtz::report(state, QTZ_ERR_NULL);
  *shared = nullptr;
  *sharedCount = 0;
  const int32_t classes = output->count;
  const int32_t pages = section->pageCount;
  qtz::OwnedBlock<int32_t> homes(
      state, static_cast<int32_t *>(qtz::allocate(state, (classes + 1) * sizeof(int32_t))));
  qtz::OwnedBlock<int32_t> slots(
      state, static_cast<int32_t *>(qtz::allocate(state, (classes + 1) * sizeof(int32_t))));
  qtz::OwnedBlock<uint32_t> items(
      state, static_cast<uint32_t *>(qtz::allocate(state, (classes + 1) * sizeof(uint32_t))));
  qtz::OwnedBlock<QtzTokenBitmap *> locals(
      state, static_cast<QtzTokenBitmap **>(
                 qtz::allocateZeroed(state, pages + 1, sizeof(QtzTokenBitmap *))));
  qtz::OwnedBlock<int32_t> localSize(
      state, static_cast<int32_t *>(qtz::allocateZeroed(state, pages + 1, sizeof(int32_t))));
  if (!homes || !slots || !items || !locals || !localSize)
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  DrawnBitmaps arrays{nullptr, 0, locals.get(), localSize.get(), pages};
  OwnedDrawn drawn(state, &arrays);
  int32_t status = findHomes(output, section, homes.get(), slots.get(), arrays);
  if (status == QTZ_OK) status = growTokenBlock(state, section->tokens, classes);
  if (status == QTZ_OK)
    status = drawBitmaps(state, output, pages, homes.get(), slots.get(), extraShared, pageExtras,
                         arrays);
  if (status != QTZ_OK) return status;

  // Nothing fails from here on.
  drawn.release();
  replacePageSymbols(state, section, arrays);
  const int32_t kept =
      settleClasses(state, output, section, homes.get(), slots.get(), freeAll, items.get());
  if (freeAll == 0) {
    std::copy(items.get(), items.get() + kept, section->tokens->items);
    section->tokens->count = kept;
    section->carriedTokens = kept;
  } else {
    section->carriedTokens = 0;
  }
  *shared = arrays.shared;
  *sharedCount = arrays.sharedSize;
  return QTZ_OK;
}

}  // namespace tdc
