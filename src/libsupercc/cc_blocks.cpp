// The token and position blocks of a section, the collector's record, and classifying one
// component into the token block.
#include <type_traits>

#include "qtz_cc.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

namespace {

// Allocates the zeroed header first and then an items array of `capacity` entries, each entry
// sized by the element type of the block's own `items` pointer, so one template serves both the
// token block and the position block. If the second allocation fails, the `OwnedBlock` frees the
// header and `*block` stays null. A capacity below 1 is raised to 1, so the array always has room
// for at least one entry.
template <typename Block>
int32_t initBlock(QtzState *state, Block **block, int32_t capacity) {
  // A null state cannot take a report, so the bare code is returned; every other error goes
  // through `qtz::report`.
  if (state == nullptr) return QTZ_ERR_PARAM;
  if (block == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  *block = nullptr;
  if (capacity < 1) capacity = 1;
  qtz::OwnedBlock<Block> made(state,
                              static_cast<Block *>(qtz::allocateZeroed(state, 1, sizeof(Block))));
  if (!made) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  using Item = std::remove_pointer_t<decltype(made->items)>;
  made->items =
      static_cast<Item *>(qtz::allocate(state, static_cast<size_t>(capacity) * sizeof(Item)));
  if (made->items == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  made->capacity = capacity;
  *block = made.release();
  return QTZ_OK;
}

// A null block is checked before the state, so releasing a block that was never made succeeds even
// without a state. The items array is released before the header that points to it.
template <typename Block>
int32_t cleanupBlock(QtzState *state, Block *block) {
  if (block == nullptr) return QTZ_OK;
  if (state == nullptr) return QTZ_ERR_PARAM;
  qtz::release(state, block->items);
  qtz::release(state, block);
  return QTZ_OK;
}

}  // namespace

extern "C" {

int32_t QtzCC_initPosBlock(QtzState *state, QtzCCPosBlock **block, int32_t capacity) {
  return initBlock(state, block, capacity);
}

int32_t QtzCC_initTokBlock(QtzState *state, QtzCCTokBlock **block, int32_t capacity) {
  return initBlock(state, block, capacity);
}

int32_t QtzCC_cleanupPosBlock(QtzState *state, QtzCCPosBlock *block) {
  return cleanupBlock(state, block);
}

int32_t QtzCC_cleanupTokBlock(QtzState *state, QtzCCTokBlock *block) {
  return cleanupBlock(state, block);
}

// Fills the record in the field order of `QtzLlCCData`: `state` goes between `maxHeight` and
// `tokBlock`, and the two spare words go into its spare array. Only `record` is checked.
int32_t QtzLlCCData_init(QtzState *state, QtzLlCCData *record, int32_t componentCount,
                         QtzLlTokenizer *tokenizer, QtzCCBox *boxes, int32_t boxCount,
                         int32_t boxCapacity, QtzAdtList *large, int32_t maxWidth,
                         int32_t maxHeight, QtzCCTokBlock *tokBlock, QtzCCPosBlock *posBlock,
                         int32_t page, uintptr_t spare0, uintptr_t spare1) {
  if (record == nullptr) return QTZ_ERR_NULL;
  *record = QtzLlCCData{componentCount, tokenizer, boxes,           boxCount, boxCapacity,
                        large,          maxWidth,  maxHeight,       state,    tokBlock,
                        posBlock,       page,      {spare0, spare1}};
  return QTZ_OK;
}

// Builds a classifier token from the component and adds it. `QtzLlAddToken` answers with the
// token-block slot of the component's class. An index equal to the current count means a new
// class, so the count grows and the freshly zeroed slot becomes its entry. A lower index is an
// existing class, whose stored entry is returned in `*token`.
int32_t QtzCC_tokenAddCC(QtzState *state, QtzLlTokenizer *tokenizer, QtzCCTokBlock *tokBlock,
                         QtzCCComponent *component, uint32_t *token) {
  if (state == nullptr) return QTZ_ERR_PARAM;
  if (tokenizer == nullptr || tokBlock == nullptr || component == nullptr || token == nullptr)
    return qtz::report(state, QTZ_ERR_NULL);
  *token = 0;
  // The token keeps width and height as `int16_t`, so larger sizes are refused before the casts.
  // This return is not reported.
  if (component->width > INT16_MAX || component->height > INT16_MAX) return QTZ_ERR_ASSERT;
  // The slot at `count` must exist before it is zeroed, even when the class turns out to be an old
  // one.
  if (tokBlock->count == tokBlock->capacity &&
      !qtz::growByHalf(state, tokBlock->items, tokBlock->capacity))
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  tokBlock->items[tokBlock->count] = 0;
  QtzLlToken t{component->runs, component->runCount, static_cast<int16_t>(component->width),
               static_cast<int16_t>(component->height), component->position};
  int32_t index = 0;
  int32_t status = QtzLlAddToken(tokenizer, &t, tokBlock->count, &index);
  if (status != QTZ_OK) return status;
  // The classifier may change the run pointer. `collectToken` reads a null here as a sign to give
  // up its own hold on the run list.
  component->runs = t.runs;
  // A new class can only take the next free slot, so any index past `count` is inconsistent.
  if (index < 0 || index > tokBlock->count) return QTZ_ERR_ASSERT;
  if (index == tokBlock->count) ++tokBlock->count;
  *token = tokBlock->items[index];
  return QTZ_OK;
}

}  // extern "C"
