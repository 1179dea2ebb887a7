// Owners of lists made by QtzAdt_liNew, freed at the end of the scope unless handed over:
//   qtz::OwnedList       the list and its nodes (QtzAdt_liFree); what the nodes point to is
//                        the caller's
//   qtz::OwnedBlockList  also the blocks of the state's hooks the nodes point to
// A list whose data need another free function is held by a qtz::Owner over that function.
#ifndef QTZ_ADT_OWNER_INTERNAL_H
#define QTZ_ADT_OWNER_INTERNAL_H

#include "qtz_adt.h"
#include "qtz_owners_internal.h"

namespace qtz {

using OwnedList = Owner<QtzAdtList, QtzAdt_liFree>;

// Frees the blocks a list's nodes point to, then the list (nothing for null).
inline void freeBlockList(const QtzState *state, QtzAdtList *list) {
  if (list == nullptr) return;
  for (QtzAdtListNode *n = list->head; n != nullptr; n = n->next) release(state, n->data);
  QtzAdt_liFree(list);
}
using OwnedBlockList = Owner<QtzAdtList, freeBlockList, const QtzState>;

}  // namespace qtz

#endif
