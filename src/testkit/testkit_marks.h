// Test pages of many different marks: more distinct symbols than one Huffman-coded text region
// may list (65,535), with every mark one connected component of the same size, so that a
// lossless encoder makes one symbol of each.
#ifndef NORV_TESTKIT_MARKS_H
#define NORV_TESTKIT_MARKS_H

#include <cstdint>

#include "testkit_pnm.h"

namespace norvtest {

// A P4 page of `count` marks of side x side pixels (3 to 20) in rows of `columns`, on a grid of
// side + 2: combs of a full top row and first column, the other columns hanging 0 to side - 2
// pixels below the top row. Mark i takes shape i * 7919 modulo the number of shapes
// ((side - 1)^(side - 1), a multiple of no factor of 7919), so that no two marks of a page are
// alike while the page has fewer marks than shapes, and neighbours differ in several columns.
Pnm distinctMarksPage(int32_t count, int32_t columns, int32_t side = 8);

}  // namespace norvtest

#endif
