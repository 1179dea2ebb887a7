// The owner of lists made by QtzAdt_liNew: the list and its nodes are freed with QtzAdt_liFree
// at the end of the scope unless handed over (what the nodes point to is the caller's; a list
// whose data need freeing too is held by a qtz::Owner over the function that frees both).
#ifndef QTZ_ADT_OWNER_INTERNAL_H
#define QTZ_ADT_OWNER_INTERNAL_H

#include "qtz_adt.h"
#include "qtz_owners_internal.h"

namespace qtz {

using OwnedList = Owner<QtzAdtList, QtzAdt_liFree>;

}  // namespace qtz

#endif
