// Entries of the component finder: the whole-rectangle passes (with run lists or with seed
// pixels), which own two pools for one call, and the band variant, whose pools and row lists
// live in a reusable extraction state (a movable block in a ring with its two pools).
#include "i_ccfind.h"
#include "pxl_components.h"

namespace {

// Items per pool block, for component nodes and run nodes respectively.
constexpr uint32_t kComponentsPerBlock = 128;
constexpr uint32_t kRunsPerBlock = 256;

// Adapts pxlDestroyItemPool, which takes the pool's address, to the owner's deleter form.
void destroyPool(PxlContext *ctx, PxlItemPool *pool) {
  pxlDestroyItemPool(ctx, &pool);
}
using OwnedPool = pxl::Owner<PxlItemPool, destroyPool>;

void destroyExtractor(PxlContext *ctx, PxlCCExtractor *state) {
  pxlDestroyCCExtractor(ctx, &state);
}
using OwnedExtractor = pxl::Owner<PxlCCExtractor, destroyExtractor>;

// Run ends are compared against PXL_RUN_SENTINEL, which closes every row list, so the span must
// end strictly below it; the sum is taken in 64 bits so a large x0 cannot wrap.
bool spanFits(int32_t x0, int32_t width) {
  return x0 >= 0 && width >= 0 && int64_t{x0} + width < PXL_RUN_SENTINEL;
}

// Whole-rectangle pass with pools of its own.
int32_t findWhole(PxlContext *ctx, const uint8_t *rows, int32_t bytesPerRow, int32_t x0, int32_t y0,
                  int32_t width, int32_t height, int32_t connectivity,
                  const pxl::cc::Delivery &delivery) {
  // Connectivity becomes the finder's gap g, so only 0 and 1 are meaningful.
  if (connectivity < 0 || connectivity > 1 || !spanFits(x0, width)) return PXL_ERR_PARAM;
  // An empty rectangle, or one whose last row would pass INT32_MAX, succeeds without delivering
  // anything.
  if (width == 0 || height <= 0 || int64_t{y0} + height > INT32_MAX) return 0;
  // Both pools are owned for this call only and are destroyed on every return, including the
  // failures below.
  OwnedPool components(ctx), runs(ctx);
  int32_t status = pxlCreateItemPool(ctx, components.put(), sizeof(PxlCCNode), kComponentsPerBlock,
                                     0, nullptr, nullptr, pxlAllocCCBlock, pxlFreeCCBlock);
  if (status == 0)
    status = pxlCreateItemPool(ctx, runs.put(), sizeof(PxlRunNode), kRunsPerBlock, 0, nullptr,
                               nullptr, pxlAllocCCBlock, pxlFreeCCBlock);
  // Each row list is a head and an end sentinel; the finder swaps the two lists between the
  // previous and the current row.
  PxlRunNode *a = nullptr, *b = nullptr;
  if (status == 0) status = pxl::cc::makeRowList(ctx, runs.get(), &a);
  if (status == 0) status = pxl::cc::makeRowList(ctx, runs.get(), &b);
  if (status != 0) return status;
  pxl::cc::Source source;
  source.rows = rows;
  source.bytesPerRow = bytesPerRow;
  source.x0 = x0;
  source.width = width;
  // findComponents makes one extra pass over an empty row after the last one, so every component
  // still open at the bottom is finished and delivered.
  return pxl::cc::findComponents(ctx, components.get(), runs.get(), &a, &b, y0, height,
                                 connectivity, source, delivery);
}

}  // namespace

extern "C" {

int32_t pxlFindConnectedComponents(PxlContext *ctx, const uint8_t *rows, int32_t bytesPerRow,
                                   int32_t x0, int32_t y0, int32_t width, int32_t height,
                                   int32_t minWidth, int32_t minHeight, int32_t connectivity,
                                   void *user, PxlComponentFn callback, int32_t *stop) {
  if (callback == nullptr) return PXL_ERR_PARAM;
  pxl::cc::Delivery d;
  d.minWidth = minWidth;
  d.minHeight = minHeight;
  d.user = user;
  d.runs = callback;
  d.stop = stop;
  // Only the runs callback is set, so the finder sorts each finished component's run list and
  // hands it over.
  return findWhole(ctx, rows, bytesPerRow, x0, y0, width, height, connectivity, d);
}

int32_t pxlFindComponentBoxes(PxlContext *ctx, const uint8_t *rows, int32_t bytesPerRow, int32_t x0,
                              int32_t y0, int32_t width, int32_t height, int32_t minWidth,
                              int32_t minHeight, int32_t connectivity, void *user,
                              PxlComponentBoxFn callback, int32_t *stop) {
  if (callback == nullptr) return PXL_ERR_PARAM;
  pxl::cc::Delivery d;
  d.minWidth = minWidth;
  d.minHeight = minHeight;
  d.user = user;
  d.boxes = callback;
  d.stop = stop;
  // With the box callback set, the finder keeps no run lists and reports a seed pixel instead.
  return findWhole(ctx, rows, bytesPerRow, x0, y0, width, height, connectivity, d);
}

int32_t pxlCreateCCExtractor(PxlContext *ctx, PxlCCExtractor **state, PxlBlockAllocFn allocate,
                             PxlBlockFreeFn release) {
  if (state == nullptr || allocate == nullptr || release == nullptr) return PXL_ERR_PARAM;
  // The state is one block from the caller's allocator and is linked as a relocatable pool block,
  // so it can be moved through pxlRelocateCCExtractor.
  auto *block = static_cast<PxlCCExtractor *>(allocate(ctx, sizeof(PxlCCExtractor), 1));
  if (block == nullptr) return PXL_ERR_NO_MEMORY;
  *block = PxlCCExtractor{};
  block->allocate = allocate;
  block->release = release;
  pxlLinkPoolBlock(ctx, &block->header, sizeof(PxlCCExtractor), nullptr, pxlRelocateCCExtractor);
  // Until release, a failure below hands the partly built state to pxlDestroyCCExtractor.
  OwnedExtractor s(ctx, block);
  int32_t status = pxlCreateItemPool(ctx, &s->componentPool, sizeof(PxlCCNode), kComponentsPerBlock,
                                     1, &s->header, pxlRelocateComponentBlock, allocate, release);
  if (status == 0)
    status = pxlCreateItemPool(ctx, &s->runPool, sizeof(PxlRunNode), kRunsPerBlock, 1, &s->header,
                               pxlRelocateRunBlock, allocate, release);
  if (status == 0) status = pxl::cc::makeRowList(ctx, s->runPool, &s->rowA);
  if (status == 0) status = pxl::cc::makeRowList(ctx, s->runPool, &s->rowB);
  if (status != 0) return status;
  *state = s.release();
  return 0;
}

int32_t pxlDestroyCCExtractor(PxlContext *ctx, PxlCCExtractor **state) {
  // A null or already destroyed state is not an error, so destroying twice is harmless.
  if (state == nullptr || *state == nullptr) return 0;
  PxlCCExtractor *s = *state;
  // The pools go before the header is unlinked and the block freed, since they were attached to
  // that header.
  pxlDestroyItemPool(ctx, &s->runPool);
  pxlDestroyItemPool(ctx, &s->componentPool);
  pxlUnlinkPoolBlock(ctx, &s->header);
  s->release(ctx, s, sizeof(PxlCCExtractor));
  *state = nullptr;
  return 0;
}

int32_t pxlExtractBandComponents(PxlContext *ctx, PxlCCExtractor *state, int32_t firstRow,
                                 int32_t rows, int32_t minWidth, int32_t minHeight,
                                 int32_t connectivity, void *reader, PxlRowReaderFn readRow,
                                 int32_t *readerStop, void *user, PxlComponentFn callback,
                                 int32_t *stop) {
  // Also rejects a state whose pools were never created.
  if (connectivity < 0 || connectivity > 1 || state == nullptr || state->componentPool == nullptr ||
      state->runPool == nullptr || readRow == nullptr || callback == nullptr)
    return PXL_ERR_PARAM;
  // An empty band, or one whose last row would pass INT32_MAX, succeeds without reading a row.
  if (rows <= 0 || int64_t{firstRow} + rows > INT32_MAX) return 0;
  pxl::cc::Source source;
  source.reader = reader;
  source.readRow = readRow;
  source.readerStop = readerStop;
  pxl::cc::Delivery d;
  d.minWidth = minWidth;
  d.minHeight = minHeight;
  d.user = user;
  d.runs = callback;
  d.stop = stop;
  // The row lists are passed by address, so the lists as swapped during this band are written back
  // into the state for the next call.
  return pxl::cc::findComponents(ctx, state->componentPool, state->runPool, &state->rowA,
                                 &state->rowB, firstRow, rows, connectivity, source, d);
}

}  // extern "C"
