// The owner of QtzImage records made by the image library's constructors (QtzImage_new and the
// readers): the record is freed with QtzImage_free at the end of the scope unless handed over.
//   qtz::OwnedImage image;
//   if (int32_t s = QtzImage_new(state, type, width, height, image.put()); s != 0) return s;
//   *out = image.release();
// Wrapped records (QtzImage_wrap and friends) are taken apart by their unwrap functions, never
// held here.
#ifndef QTZ_IMAGE_OWNER_INTERNAL_H
#define QTZ_IMAGE_OWNER_INTERNAL_H

#include "qtz_image.h"
#include "qtz_owners_internal.h"

namespace qtz {

using OwnedImage = Owner<QtzImage, QtzImage_free>;

}  // namespace qtz

#endif
