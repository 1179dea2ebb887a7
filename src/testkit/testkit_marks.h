// Test pages of many different marks: more distinct symbols than one Huffman-coded text region
// may list (65,535), with every mark one connected component of the same size, so that a
// lossless encoder makes one symbol of each.
#ifndef NORV_TESTKIT_MARKS_H
#define NORV_TESTKIT_MARKS_H

#include <cstdint>

#include "testkit_pnm.h"

namespace norvtest {

// A P4 page of `count` marks in rows of `columns`: 8 x 7 combs on a grid of 10 x 9 pixels, a
// full top row and first column, the other seven columns hanging 0 to 5 pixels below the top
// row (6^7 shapes). Mark i takes shape i * 7919 modulo 6^7, a bijection, so that no two marks
// of a page are alike and neighbours differ in several columns.
Pnm distinctMarksPage(int32_t count, int32_t columns);

}  // namespace norvtest

#endif
