// Threshold row kernels: framed 2-, 4- and 8-bit rows to framed 1-bit rows against the top
// bit, one bound or a range, and 8-bit rows narrowed to 4-bit rows.
//
// Each kernel runs one packing worker per content row: the worker decides four 8-bit or
// eight 4-bit pixels per word operation and spreads the decisions to output bits through
// four gather tables, plain for the kernels that mark the matching pixels and inverted for
// their complements (NotMsb, Below, OutOfRange). 8-bit comparisons work on the pixels' top
// seven bits ((v >> 1) against (t >> 1)); 4-bit ones are exact. A packing worker also
// decides the pixels after the row's last one in its last word (frame and padding, value
// 0), which an inverted table or a bound of 0 would mark; every kernel therefore clears the
// bits after each output row's last pixel. A kernel without tables builds the set it needs
// before writing anything and releases it before returning (1 when that fails).
#include "i_thresh.h"
#include "pxl_depth.h"
#include "pxl_internal.h"

namespace pxl::thresh {

// Releases all four slots of a set built into own; the slots build did not fill are still null,
// because every caller zero-initialises own before handing it to gatherTables.
void freeGatherTables(PxlContext *ctx, uint32_t **tables) {
  for (int k = 0; k < 4; ++k) freeRecord(ctx, tables[k]);
}

// The caller's tables, when given, are used as they are; otherwise build fills own and *tables is
// pointed at own, so the kernel never needs to know which set it got.
int32_t gatherTables(PxlContext *ctx, PxlGatherTables given, TableBuilder build, uint32_t *own[4],
                     PxlGatherTables *tables) {
  *tables = given;
  // With given tables build is never called and own stays all null.
  if (given != nullptr) return PXL_OK;
  // On a build failure *tables is still the null given value and the status goes back to the
  // kernel; whatever build had put into own is released by the caller's OwnedGatherTables.
  if (int32_t status = build(ctx, own); status != PXL_OK) return status;
  *tables = own;
  return PXL_OK;
}

}  // namespace pxl::thresh

namespace {

using pxl::thresh::OwnedGatherTables;
using pxl::thresh::RowShape;
using pxl::thresh::TableBuilder;

// Multiplying a byte value by this copies it into all four bytes of a word, e.g. 0x40 * kBytes =
// 0x40404040, so one word operation compares four 8-bit pixels.
constexpr uint32_t kBytes = 0x01010101u;
// The same for eight 4-bit pixels: 5 * kNibbles = 0x55555555.
constexpr uint32_t kNibbles = 0x11111111u;

// The packing worker of a kernel, called as worker(ctx, src, dst, dstLast, srcGroup,
// srcLast, tables) with the kernel's constants bound.
template <typename Worker>
int32_t runKernel(PxlContext *ctx, const uint8_t *src, int32_t fullWidth, int32_t fullHeight,
                  int32_t srcBytesPerRow, uint8_t *dst, int32_t dstBytesPerRow,
                  PxlGatherTables given, int32_t depth, TableBuilder build, Worker worker) {
  // Content width: the frame takes 32 pixels on each side. With fullWidth of 64 or less the kernel
  // returns 0 before building tables or writing any row.
  const int32_t n = fullWidth - 64;
  if (n < 1) return PXL_OK;
  // own starts all null and its owner is made before gatherTables, so every return after this
  // point releases exactly the tables this call built.
  uint32_t *own[4] = {};
  const OwnedGatherTables built(ctx, own);
  PxlGatherTables tables = nullptr;
  if (int32_t s = pxl::thresh::gatherTables(ctx, given, build, own, &tables); s != 0) return s;
  // For n = 100 at 8 bits: dstLast = 99 / 32 * 4 = 12, srcGroup = 12 * 8 = 96, srcLast = 799 / 32
  // * 4 = 96, and keep is built from 99 % 32 + 1 = 4, the row's pixels in its last output word.
  const RowShape shape(n, depth, 1);
  // fullHeight - 64 content rows; a height of 64 or less runs no row and still returns 0.
  pxl::thresh::packRows(shape, src, srcBytesPerRow, dst, dstBytesPerRow, fullHeight - 64,
                        [&](const uint32_t *s, uint32_t *d, int32_t) {
                          // The row index is not used: every row gets the same worker with the
                          // same offsets and tables.
                          worker(ctx, s, d, shape.dstLast, shape.srcGroup, shape.srcLast, tables);
                        });
  return PXL_OK;
}

// Binds the comparison constants of pxlPackCompare4 for v >= t.
auto compare4(int32_t t) {
  // t >> 1 is copied into every nibble and masked to three bits per nibble, so nibbles do not
  // carry into each other; e.g. t = 11 gives 0x55555555.
  const uint32_t half = (static_cast<uint32_t>(t) >> 1) * kNibbles & 0x77777777u;
  // t's low bit copied into every nibble (t = 11 gives 0x11111111), which the worker combines with
  // half for an exact 4-bit comparison.
  const uint32_t lowBit = (static_cast<uint32_t>(t) & 1) * kNibbles;
  return [=](PxlContext *c, const uint32_t *s, uint32_t *d, int32_t dl, int32_t sg, int32_t sl,
             const uint32_t *const *tb) {
    return pxlPackCompare4(c, s, d, dl, sg, sl, tb, half, lowBit);
  };
}

auto compare8(int32_t t) {
  // Only t's top seven bits take part: t = 200 and t = 201 both give 100 per byte, 0x64646464.
  const uint32_t half = (static_cast<uint32_t>(t) >> 1) * kBytes;
  return [=](PxlContext *c, const uint32_t *s, uint32_t *d, int32_t dl, int32_t sg, int32_t sl,
             const uint32_t *const *tb) { return pxlPackCompare8(c, s, d, dl, sg, sl, tb, half); };
}

auto range8(int32_t low, int32_t high) {
  // The range is handed over as its lower bound and its width, both halved: low = 50, high = 180
  // give 0x19191919 and 130 >> 1 = 65, 0x41414141.
  const uint32_t lowHalf = (static_cast<uint32_t>(low) >> 1) * kBytes;
  const uint32_t spanHalf = (static_cast<uint32_t>(high - low) >> 1) * kBytes;
  return [=](PxlContext *c, const uint32_t *s, uint32_t *d, int32_t dl, int32_t sg, int32_t sl,
             const uint32_t *const *tb) {
    return pxlPackRange8(c, s, d, dl, sg, sl, tb, lowHalf, spanHalf);
  };
}

auto range4(int32_t low, int32_t high) {
  // Unlike range8, both bounds are passed halved, with their dropped low bits kept apart in
  // correction.
  const uint32_t lowHalf = (static_cast<uint32_t>(low) >> 1) * kNibbles;
  const uint32_t highHalf = (static_cast<uint32_t>(high) >> 1) * kNibbles;
  // Bit 0 holds low's low bit and bit 1 high's: low = 5, high = 10 give lowHalf 0x22222222,
  // highHalf 0x55555555 and correction 1.
  const int32_t correction = (low & 1) | (high & 1) << 1;
  return [=](PxlContext *c, const uint32_t *s, uint32_t *d, int32_t dl, int32_t sg, int32_t sl,
             const uint32_t *const *tb) {
    return pxlPackRange4(c, s, d, dl, sg, sl, tb, lowHalf, highHalf, correction);
  };
}

}  // namespace

extern "C" {

// The top-bit worker takes no comparison constants, so it is bound as it is; the plain tables mark
// the pixels it selects.
int32_t pxlThresholdRowsMsb8(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                             int32_t fullHeight, int32_t srcBytesPerRow, uint8_t *dst,
                             int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 8,
                   pxlBuildThresholdTables8, pxlPackTopBits8);
}

// Same worker as pxlThresholdRowsMsb8; only the inverted tables differ, which give each output
// bit's complement before the trailing bits are cleared.
int32_t pxlThresholdRowsNotMsb8(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                                int32_t fullHeight, int32_t srcBytesPerRow, uint8_t *dst,
                                int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 8,
                   pxlBuildThresholdTables8Inv, pxlPackTopBits8);
}

// The depth argument sets RowShape's source depth, so the same row pass serves 2-bit rows with
// their own worker and tables.
int32_t pxlThresholdRowsMsb2(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                             int32_t fullHeight, int32_t srcBytesPerRow, uint8_t *dst,
                             int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 2,
                   pxlBuildThresholdTables2, pxlPackTopBits2);
}

int32_t pxlThresholdRowsNotMsb2(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                                int32_t fullHeight, int32_t srcBytesPerRow, uint8_t *dst,
                                int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 2,
                   pxlBuildThresholdTables2Inv, pxlPackTopBits2);
}

int32_t pxlThresholdRowsMsb4(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                             int32_t fullHeight, int32_t srcBytesPerRow, uint8_t *dst,
                             int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 4,
                   pxlBuildThresholdTables4, pxlPackTopBits4);
}

int32_t pxlThresholdRowsNotMsb4(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                                int32_t fullHeight, int32_t srcBytesPerRow, uint8_t *dst,
                                int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 4,
                   pxlBuildThresholdTables4Inv, pxlPackTopBits4);
}

// Bound by compare8, so t compares only on top seven bits: a pixel of 200 against t = 201 counts
// as at least t.
int32_t pxlThresholdRowsAtLeast8(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                                 int32_t fullHeight, int32_t srcBytesPerRow, int32_t t,
                                 uint8_t *dst, int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 8,
                   pxlBuildThresholdTables8, compare8(t));
}

// Same constants as pxlThresholdRowsAtLeast8 with inverted tables: each content pixel is marked by
// exactly one of the two for a given t.
int32_t pxlThresholdRowsBelow8(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                               int32_t fullHeight, int32_t srcBytesPerRow, int32_t t, uint8_t *dst,
                               int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 8,
                   pxlBuildThresholdTables8Inv, compare8(t));
}

// 4-bit comparisons use half and lowBit together, so unlike the 8-bit kernels the threshold is
// exact.
int32_t pxlThresholdRowsAtLeast4(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                                 int32_t fullHeight, int32_t srcBytesPerRow, int32_t t,
                                 uint8_t *dst, int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 4,
                   pxlBuildThresholdTables4, compare4(t));
}

int32_t pxlThresholdRowsBelow4(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                               int32_t fullHeight, int32_t srcBytesPerRow, int32_t t, uint8_t *dst,
                               int32_t dstBytesPerRow, PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 4,
                   pxlBuildThresholdTables4Inv, compare4(t));
}

// Marks pixels whose top seven bits fall in the range described by lowHalf and spanHalf.
int32_t pxlThresholdRowsInRange8(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                                 int32_t fullHeight, int32_t srcBytesPerRow, int32_t low,
                                 int32_t high, uint8_t *dst, int32_t dstBytesPerRow,
                                 PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 8,
                   pxlBuildThresholdTables8, range8(low, high));
}

// The inverted complement of pxlThresholdRowsInRange8 with the same constants.
int32_t pxlThresholdRowsOutOfRange8(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                                    int32_t fullHeight, int32_t srcBytesPerRow, int32_t low,
                                    int32_t high, uint8_t *dst, int32_t dstBytesPerRow,
                                    PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 8,
                   pxlBuildThresholdTables8Inv, range8(low, high));
}

int32_t pxlThresholdRowsInRange4(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                                 int32_t fullHeight, int32_t srcBytesPerRow, int32_t low,
                                 int32_t high, uint8_t *dst, int32_t dstBytesPerRow,
                                 PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 4,
                   pxlBuildThresholdTables4, range4(low, high));
}

int32_t pxlThresholdRowsOutOfRange4(PxlContext *ctx, const uint8_t *src, int32_t fullWidth,
                                    int32_t fullHeight, int32_t srcBytesPerRow, int32_t low,
                                    int32_t high, uint8_t *dst, int32_t dstBytesPerRow,
                                    PxlGatherTables tables) {
  return runKernel(ctx, src, fullWidth, fullHeight, srcBytesPerRow, dst, dstBytesPerRow, tables, 4,
                   pxlBuildThresholdTables4Inv, range4(low, high));
}

// Needs no gather tables, so it cannot fail and always returns 0.
int32_t pxlPackRows8To4(PxlContext *ctx, const uint8_t *src, int32_t fullWidth, int32_t fullHeight,
                        int32_t srcBytesPerRow, uint8_t *dst, int32_t dstBytesPerRow) {
  const int32_t n = fullWidth - 64;
  if (n < 1) return PXL_OK;
  // For n = 100: dstBits 400, dstLast = 399 / 32 * 4 = 48, srcGroup = 48 * 2 = 96, srcLast 96,
  // srcSkip 32 and dstSkip 16 bytes; keep is built from 399 % 32 + 1 = 16.
  const RowShape shape(n, 8, 4);
  // packRows also masks each output row's last word with keep, as for the 1-bit kernels.
  pxl::thresh::packRows(shape, src, srcBytesPerRow, dst, dstBytesPerRow, fullHeight - 64,
                        [&](const uint32_t *s, uint32_t *d, int32_t) {
                          pxlPackHighNibbles(ctx, s, d, shape.dstLast, shape.srcGroup,
                                             shape.srcLast);
                        });
  return PXL_OK;
}

}  // extern "C"
