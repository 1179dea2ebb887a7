// Section ends of the lossless classifier: handing its classes out (partial or final),
// putting an earlier output back, and destroying it.
//
// Hand-out walks the cells by height, then width, and each cell's classes in hand-out order
// (lltok_cell.cpp); the whole list is built before anything is cleared, so a failed hand-out leaves
// the classifier as it was. A resumed class equal to one already held is freed with its member list
// (its tokens keep the number of the class held). A failed resume leaves the classes not yet put
// back on the caller's list.
#include "lltok_tables.h"
#include "qtz_adt_owner_internal.h"
#include "qtz_internal.h"

namespace lltok {
namespace {

int32_t collect(QtzLlTokenizer *tok, QtzAdtList **out) {
  qtz::OwnedList list;
  int32_t status = QtzAdt_liNew(list.put(), tok->state);
  if (status != QTZ_OK) return status;
  status = forEachCell(tok, [&](QtzAdtCell &cell) {
    return handOutCell(tok->state, reinterpret_cast<LlSizeCell *>(cell), list.get());
  });
  if (status != QTZ_OK) return status;
  *out = list.release();
  return QTZ_OK;
}

int32_t handOut(QtzLlTokenizer *tok, QtzAdtList **classes) {
  if (tok == nullptr) return QTZ_ERR_NULL;
  if (classes == nullptr) return qtz::report(tok->state, QTZ_ERR_NULL);
  return collect(tok, classes);
}

}  // namespace

void freeClassWhole(QtzLlClass *cls, QtzState *state) {
  if (cls->members != nullptr) QtzAdt_liFree(cls->members);
  QtzLlTokFreeClass(cls, state);
}

void destroy(QtzLlTokenizer *tok) {
  QtzState *state = tok->state;
  forEachCell(tok, [&](QtzAdtCell &cell) {
    auto *classes = reinterpret_cast<LlSizeCell *>(cell);
    if (tok->handedOut == 0) {
      for (int32_t i = 0; i < classes->count; ++i) freeClassWhole(classes->classes[i], state);
    }
    freeCell(state, classes);
    return QTZ_OK;
  });
  QtzAdt_smFree(tok->cells);
  qtz::release(state, tok);
}

}  // namespace lltok

extern "C" {

int32_t QtzLlTokPartial(QtzLlTokenizer *tok, QtzAdtList **classes) {
  int32_t status = lltok::handOut(tok, classes);
  if (status != QTZ_OK) return status;
  lltok::forEachCell(tok, [tok](QtzAdtCell &cell) {
    lltok::freeCell(tok->state, reinterpret_cast<LlSizeCell *>(cell));
    cell = 0;
    return QTZ_OK;
  });
  // The cached class now belongs to the caller.
  tok->cache = &tok->placeholder;
  return QTZ_OK;
}

int32_t QtzLlTokFinal(QtzLlTokenizer *tok, QtzAdtList **classes) {
  int32_t status = lltok::handOut(tok, classes);
  if (status != QTZ_OK) return status;
  tok->handedOut = 1;
  lltok::destroy(tok);
  return QTZ_OK;
}

int32_t QtzLlTokResume(QtzLlTokenizer *tok, QtzAdtList *classes) {
  if (tok == nullptr) return QTZ_ERR_NULL;
  if (classes == nullptr) return QTZ_OK;
  tok->cache = &tok->placeholder;
  QtzAdtListNode *node = classes->head;
  while (node != nullptr) {
    auto *cls = static_cast<QtzLlClass *>(node->data);
    if (cls == nullptr) return QTZ_ERR_ASSERT;
    LlSizeCell *cell = nullptr;
    int32_t status = lltok::sizeCell(tok, cls->width, cls->height, &cell);
    if (status != QTZ_OK) return status;
    if (lltok::findClass(cell, cls->runs, cls->runCount, cls->runHash) != nullptr) {
      lltok::freeClassWhole(cls, tok->state);
    } else if ((status = lltok::addClass(tok->state, cell, cls)) != QTZ_OK) {
      return status;
    }
    QtzAdt_liRemAndNext(node, &node);
  }
  return QtzAdt_liFree(classes);
}

int32_t QtzLlTokAbort(QtzLlTokenizer *tok) {
  if (tok != nullptr) lltok::destroy(tok);
  return QTZ_OK;
}

int32_t QtzLlTokFreeOutput(QtzAdtList *classes, QtzState *state) {
  if (state == nullptr) return QTZ_ERR_PARAM;
  if (classes == nullptr) return QTZ_OK;
  for (QtzAdtListNode *node = classes->head; node != nullptr; node = node->next)
    QtzLlTokFreeClass(static_cast<QtzLlClass *>(node->data), state);
  return QtzAdt_liFree(classes);
}

void QtzLlTokFreeClass(QtzLlClass *cls, QtzState *state) {
  if (cls == nullptr || state == nullptr) return;
  qtz::release(state, cls->runs);
  qtz::poolGive<4>(state, cls);
}

}  // extern "C"
