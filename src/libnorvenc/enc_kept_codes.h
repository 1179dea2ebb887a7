// Trial codings of a page's generic regions kept for their writes: the page encoder weighs
// regions by coding them (arithmetic coding: the MQ code itself), and a region written with
// exactly the pixels of a kept coding, in the same box, takes that code instead of being coded
// again. A kept coding is found by its box and pixels, not by the region it was made for, so a
// region whose pixels changed after it was weighed (shapes or regions drawn into it) finds no
// coding and is coded from its pixels. A coding may take over the block its rows were drawn in
// instead of copying them: on a scanned page a trial region is most of the page, and a copy of
// its rows is as many fresh memory pages as the region holds.
#ifndef NORV_ENC_KEPT_CODES_H
#define NORV_ENC_KEPT_CODES_H

#include <cstdint>

#include "qtz_adt.h"
#include "qtz_owners_internal.h"
#include "qtz_state.h"

namespace norvenc {

// A region's box on the page: left column, top row, width and height in pixels.
struct KeptBox {
  int64_t left, top;
  int32_t width, height;
};

// Frees a list of kept codings and what each holds (nothing for null).
void releaseKeptCodes(const QtzState *state, QtzAdtList *kept);
using OwnedKeptCodes = qtz::Owner<QtzAdtList, releaseKeptCodes, const QtzState>;

// Appends to `kept` (a list made by QtzAdt_liNew, freed with releaseKeptCodes) a copy of the box
// and of the code, and the packed rows: taken over from `drawn` when that block holds them with
// rows of whole words ((width + 31) / 32 words; drawn is then empty), else copied; *coding (when
// given) receives the coding's handle for dropKeptCode. 1 out of memory (reported): nothing
// appended, drawn keeps its block.
int32_t keepCode(QtzState *state, QtzAdtList *kept, const KeptBox &box, const uint32_t *rows,
                 int32_t wordsPerRow, const uint8_t *code, int32_t length,
                 qtz::OwnedBlock<uint32_t> *drawn = nullptr, const void **coding = nullptr);

// Takes a coding that no region can be written with any more off the list and frees it with its
// rows, so that the blocks of later trial codings reuse its memory (nothing for null or a coding
// not on the list). A region written with those pixels after all is coded from them again.
void dropKeptCode(const QtzState *state, QtzAdtList *kept, const void *coding);

// The code kept for the box with exactly these rows (bits past the width aside): its bytes and
// *length, or null when there is none.
const uint8_t *findKeptCode(const QtzAdtList *kept, const KeptBox &box, const uint32_t *rows,
                            int32_t wordsPerRow, int32_t *length);

}  // namespace norvenc

#endif
