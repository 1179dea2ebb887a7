// Logic operations (source units "impand", "impor", "impxors"): AND and OR of two images, XOR
// of an image with a constant, NOT through XOR with all bits set, and the merging of masks.
//
// One driver serves the three: checks (headers, depths, data orders unless 1-bit, processed
// channel counts, masks combined, 32F refused), then the whole-image form, the row kernels
// over the common region, or the tile walker, which runs the untiled form block by block on
// views of the tiles. The whole-image form combines the data blocks as words; it is taken only
// when the images agree in size, alignment, row step and data size (= rows x row step), with
// no cutting region, alpha channel or mask, so padding bits are combined like the rest and
// views inside larger images run row by row. 1-bit rows at any offsets are combined 64 bits
// at a time; other depths element by element over long runs (the loops vectorise). Masked
// forms write only where the mask bit is 1.
#include "bit_rows_internal.h"
#include "imp_internal.h"
#include "imp_logic_internal.h"
#include "imp_region_internal.h"
#include "imp_tiles.h"

namespace imp {

namespace {

// Runs AND and OR of two images and XOR of one image with a constant through one driver, runLogic,
// which each public entry reaches after clearing the error status. runLogic checks the headers,
// depths, data orders, channel counts and masks, and reports any failure through the operation's
// LogicOpInfo texts and lines. It then picks one of three paths: the tile walker, the word-wise
// whole-image pass, or the row kernels. The tile walker calls runLogic again for each block on
// untiled views, so every check repeats per block. A mask built from several masks is owned by
// runLogic and freed when it returns.
enum class Op { And, Or, Xor };

// The texts and lines of one operation's checks.
struct LogicOpInfo {
  Source src;
  Op op;
  const char *depthA, *depthB, *orderA, *orderB, *channelsA, *channelsB;
  const char *tileA, *tileB, *tileDst;
  // Each line is the first of its group: a check on B reports one past it, and the destination's
  // header check two past lineHeaders.
  int32_t lineHeaders, lineDepth, lineOrder, lineChannels, lineMemory, line32F, lineTile;
};

constexpr LogicOpInfo kAnd{{"impAnd", "impand"},
                           Op::And,
                           "(srcImageA->depth != dstImage->depth)",
                           "(srcImageB->depth != dstImage->depth)",
                           "(srcImageA->dataOrder != dstImage->dataOrder)",
                           "(srcImageB->dataOrder != dstImage->dataOrder)",
                           "(nChSrcA != nChDst)",
                           "(nChSrcB != nChDst)",
                           "(srcImageA->tileInfo->tileData == 0)",
                           "(srcImageB->tileInfo->tileData == 0)",
                           "(dstImage->tileInfo->tileData == 0)",
                           1594,
                           1598,
                           1602,
                           1638,
                           1647,
                           1667,
                           1754};
// Shares every text and line with kAnd; only the names and the operation differ.
constexpr LogicOpInfo kOr{{"impOr", "impor"},
                          Op::Or,
                          kAnd.depthA,
                          kAnd.depthB,
                          kAnd.orderA,
                          kAnd.orderB,
                          kAnd.channelsA,
                          kAnd.channelsB,
                          kAnd.tileA,
                          kAnd.tileB,
                          kAnd.tileDst,
                          1594,
                          1598,
                          1602,
                          1638,
                          1647,
                          1667,
                          1754};
// The B texts are null; runLogic reads them only when b is non-null, and ownXorSImage always
// passes null.
constexpr LogicOpInfo kXor{{"impXorS", "impxors"},
                           Op::Xor,
                           "(srcImage->depth != dstImage->depth)",
                           nullptr,
                           "(srcImage->dataOrder != dstImage->dataOrder)",
                           nullptr,
                           "(nChSrc != nChDst)",
                           nullptr,
                           "(srcImage->tileInfo->tileData == 0)",
                           nullptr,
                           "(dstImage->tileInfo->tileData == 0)",
                           1096,
                           1099,
                           1102,
                           1128,
                           1135,
                           1160,
                           1228};

// Used on 64-bit words, 32-bit words and samples narrowed back to their type; the default branch
// serves Xor.
inline uint64_t apply(Op op, uint64_t a, uint64_t b) {
  switch (op) {
    case Op::And:
      return a & b;
    case Op::Or:
      return a | b;
    default:
      return a ^ b;
  }
}

// Whole data blocks as words: dst = A op B (B is the pattern for XOR).
void wholeImage(Op op, const ImpImageHeader &a, const ImpImageHeader *b, ImpImageHeader &dst,
                uint32_t pattern) {
  const int64_t words = a.dataSize / 4;
  const uint8_t *pa = a.imageData, *pb = b ? b->imageData : nullptr;
  uint8_t *pd = dst.imageData;
  // Copies the 32-bit pattern into both halves, so each pair of words sees it twice: 0xFF00FF00
  // becomes 0xFF00FF00FF00FF00.
  const uint64_t pat = uint64_t{pattern} * 0x100000001ull;
  int64_t i = 0;
  // Two 4-byte words at a time; memcpy lets the data blocks have any alignment.
  for (; i + 2 <= words; i += 2) {
    uint64_t x, y = pat, r;
    std::memcpy(&x, pa + 4 * i, 8);
    // With no second image, y keeps the pattern, which makes this the XOR-with-constant pass.
    if (pb) std::memcpy(&y, pb + 4 * i, 8);
    r = apply(op, x, y);
    std::memcpy(pd + 4 * i, &r, 8);
  }
  // A single word may be left over when the word count is odd.
  for (; i < words; ++i) {
    uint32_t x, y = pattern, r;
    std::memcpy(&x, pa + 4 * i, 4);
    if (pb) std::memcpy(&y, pb + 4 * i, 4);
    r = static_cast<uint32_t>(apply(op, x, y));
    std::memcpy(pd + 4 * i, &r, 4);
  }
}

// The mask is looked up per sample at (y, x), so the contiguous flag given to forEachRun is
// dropped whenever a mask is set.
template <class T>
void elementRows(Op op, Lane (&lanes)[3], bool twoSources, int32_t channels, int64_t width,
                 int64_t height, bool contiguous, const MaskLane *mask, uint32_t pattern) {
  const T pat = static_cast<T>(pattern);
  forEachRun(lanes, channels, sizeof(T), width, height, contiguous && mask == nullptr,
             [&](uint8_t **p, int64_t count, const int64_t *stride, int64_t y, int64_t) {
               for (int64_t x = 0; x < count; ++x) {
                 // Samples outside the mask keep their destination value.
                 if (mask != nullptr && !mask->bit(y, x)) continue;
                 T a, b = pat, r;
                 std::memcpy(&a, p[0] + x * stride[0], sizeof(T));
                 if (twoSources) std::memcpy(&b, p[1] + x * stride[1], sizeof(T));
                 r = static_cast<T>(apply(op, a, b));
                 std::memcpy(p[2] + x * stride[2], &r, sizeof(T));
               }
             });
}

// The untiled form over the common region.
void runUntiled(Op op, const ImpImageHeader &a, const ImpImageHeader *b, const ImpImageHeader &dst,
                const ImpImageHeader *mask, uint32_t pattern, int32_t width, int32_t height) {
  // Slot 0 is A, slot 1 is B and slot 2 the destination; if any lane cannot be set up, nothing is
  // written and no status is reported.
  Lane lanes[3];
  if (!laneOf(a, &lanes[0]) || !laneOf(dst, &lanes[2])) return;
  if (b != nullptr && !laneOf(*b, &lanes[1])) return;
  MaskLane m;
  const bool masked = maskLaneOf(mask, &m);
  const int32_t bits = bitsOf(dst.depth);
  if (bits == 1) {
    for (int64_t y = 0; y < height; ++y) {
      const uint8_t *pa = lanes[0].first + y * lanes[0].rowStep;
      const uint8_t *pb = b ? lanes[1].first + y * lanes[1].rowStep : nullptr;
      const uint8_t *pm = masked ? m.first + y * m.rowStep : nullptr;
      // For 1-bit images any non-zero pattern counts as all ones; for example, the pattern of NOT
      // from -1 complements every bit.
      const uint64_t pat = pattern ? ~uint64_t{0} : 0;
      combineBitRow(lanes[2].first + y * lanes[2].rowStep, lanes[2].bitOffset, width, pa,
                    lanes[0].bitOffset, pb, lanes[1].bitOffset, pm, m.bitOffset,
                    [&](uint64_t d, uint64_t av, uint64_t bv, uint64_t mv) {
                      const uint64_t r = apply(op, av, b ? bv : pat);
                      // Under a mask, the destination's bits where the mask is 0 are kept: (d &
                      // ~mv) | (r & mv).
                      return masked ? (d & ~mv) | (r & mv) : r;
                    });
    }
    return;
  }
  // A stands in for a missing B so that contiguousChannels always sees three headers.
  const ImpImageHeader *images[3] = {&a, b ? b : &a, &dst};
  const bool contiguous = contiguousChannels(images, 3);
  const int32_t channels = processedChannels(dst);
  const MaskLane *mp = masked ? &m : nullptr;
  // Slot 1 gets a valid lane; it is never read because twoSources is false.
  if (b == nullptr) lanes[1] = lanes[0];
  switch (bits) {
    case 8:
      return elementRows<uint8_t>(op, lanes, b != nullptr, channels, width, height, contiguous, mp,
                                  pattern);
    case 16:
      return elementRows<uint16_t>(op, lanes, b != nullptr, channels, width, height, contiguous, mp,
                                   pattern);
    // The 32-bit integer depths; 32F has already been refused.
    default:
      return elementRows<uint32_t>(op, lanes, b != nullptr, channels, width, height, contiguous, mp,
                                   pattern);
  }
}

// Declared ahead because runTiled and runLogic call each other.
int32_t runLogic(const LogicOpInfo &s, ImpImageHeader *a, ImpImageHeader *b, ImpImageHeader *dst,
                 int32_t value);

// Tiled images: the untiled form on views of each block.
int32_t runTiled(const LogicOpInfo &s, ImpImageHeader *a, ImpImageHeader *b, ImpImageHeader *dst,
                 int32_t value, int32_t width, int32_t height) {
  // The destination sits at index 1, so with no B the walk simply drops the third entry and the
  // views stay at v[0] and v[1].
  ImpWalkImage images[3] = {{a, IMP_TILE_READ}, {dst, IMP_TILE_WRITE}, {b, IMP_TILE_READ}};
  const int32_t n = b != nullptr ? 3 : 2;
  int32_t failed = -1;
  const int32_t st = ownWalkTiles(
      images, n, width, height,
      [&](ImpImageHeader *const *v) {
        // Each block re-enters the checks on untiled views; their masks are the image masks
        // shifted with the block, so the masks are combined again per block.
        return runLogic(s, v[0], n == 3 ? v[2] : nullptr, v[1], value);
      },
      &failed);
  if (st == IMP_STS_NO_TILE) {
    // The failed index picks the text (0 A, 1 destination, 2 B); the walker's NO_TILE is reported
    // as BAD_ARG.
    const char *text = failed == 0 ? s.tileA : failed == 1 ? s.tileDst : s.tileB;
    return s.src.report(IMP_STS_BAD_ARG, text, s.lineTile);
  }
  return st;
}

int32_t runLogic(const LogicOpInfo &s, ImpImageHeader *a, ImpImageHeader *b, ImpImageHeader *dst,
                 int32_t value) {
  if (int32_t st = s.src.checkHeader(a, s.lineHeaders)) return st;
  if (b != nullptr)
    if (int32_t st = s.src.checkHeader(b, s.lineHeaders + 1)) return st;
  if (int32_t st = s.src.checkHeader(dst, s.lineHeaders + 2)) return st;
  if (a->depth != dst->depth) return s.src.report(IMP_STS_BAD_ARG, s.depthA, s.lineDepth);
  if (b != nullptr && b->depth != dst->depth)
    return s.src.report(IMP_STS_BAD_ARG, s.depthB, s.lineDepth + 1);
  // The data order of 1-bit images is not compared.
  if (dst->depth != IMP_DEPTH_1U) {
    if (a->dataOrder != dst->dataOrder) return s.src.report(IMP_STS_BAD_ARG, s.orderA, s.lineOrder);
    if (b != nullptr && b->dataOrder != dst->dataOrder)
      return s.src.report(IMP_STS_BAD_ARG, s.orderB, s.lineOrder + 1);
  }
  const int32_t nDst = processedChannels(*dst);
  if (processedChannels(*a) != nDst)
    return s.src.report(IMP_STS_BAD_ARG, s.channelsA, s.lineChannels);
  if (b != nullptr && processedChannels(*b) != nDst)
    return s.src.report(IMP_STS_BAD_ARG, s.channelsB, s.lineChannels + 1);
  // kind 0: no mask, or the one mask itself (not owned); 1: a new combined mask owned here; 2:
  // allocation failed; 3: the masks do not overlap, so the call does nothing and reports nothing.
  int32_t kind = 0;
  ImageOwner combined;
  ImpImageHeader *mask = ownCombineMasks(a->maskROI, b ? b->maskROI : nullptr, dst->maskROI, &kind);
  if (kind == 1) combined.reset(mask);
  if (kind == 3) return 0;
  if (kind == 2) return s.src.report(IMP_STS_NO_MEMORY, "Out of memory", s.lineMemory);
  // Checked after the masks, so a 32F call whose masks do not overlap returns 0 without a report.
  if (dst->depth == IMP_DEPTH_32F)
    return s.src.report(IMP_STS_BAD_ARG, "This function does not support depth 32F", s.line32F);

  int32_t height, width;
  if (!ownGetCommonRoiSize3(a, b, dst, &height, &width, 1)) return 0;
  if (mask != nullptr) {
    int32_t mh, mw;
    if (!ownGetRoiSize(mask, &mh, &mw, 1)) return 0;
    // The mask's own region can narrow the common region further.
    height = std::min(height, mh), width = std::min(width, mw);
  }
  const ImpImageHeader *all[3] = {a, b, dst};
  // Tiled images go to the walker before the whole-image test, which refuses any tiled header
  // anyway.
  if (ownAnyTiled(all, 3)) return runTiled(s, a, b, dst, value, width, height);
  const uint32_t pattern = fillPattern(dst->depth, value);
  const bool anyAlpha =
      a->alphaChannel != 0 || dst->alphaChannel != 0 || (b && b->alphaChannel != 0);
  // An alpha channel on any image sets the flag, which makes ownIsWholeImageOp refuse.
  if (mask == nullptr && ownIsWholeImageOp(a, b ? b : a, dst, anyAlpha ? 1 : 0)) {
    // A 1-bit XOR with a non-zero pattern complements every word; with a zero pattern it copies A.
    if (s.op == Op::Xor && bitsOf(dst->depth) == 1)  // complement or copy
      wholeImage(Op::Xor, *a, nullptr, *dst, pattern ? ~0u : 0u);
    else
      wholeImage(s.op, *a, b, *dst, pattern);
    return 0;
  }
  runUntiled(s.op, *a, b, *dst, mask, pattern, width, height);
  return 0;
}

}  // namespace

// Returns the status reported, or 0; the public entries discard it.
int32_t ownAndImages(ImpImageHeader *a, ImpImageHeader *b, ImpImageHeader *dst) {
  return runLogic(kAnd, a, b, dst, 0);
}
int32_t ownOrImages(ImpImageHeader *a, ImpImageHeader *b, ImpImageHeader *dst) {
  return runLogic(kOr, a, b, dst, 0);
}
int32_t ownXorSImage(ImpImageHeader *src, ImpImageHeader *dst, int32_t value) {
  return runLogic(kXor, src, nullptr, dst, value);
}

void impAnd(ImpImageHeader *srcImageA, ImpImageHeader *srcImageB, ImpImageHeader *dstImage) {
  // Clears the status so that ownGetErrorStatus reflects only this call.
  ownSetErrorStatus(0);
  ownAndImages(srcImageA, srcImageB, dstImage);
}

void impOr(ImpImageHeader *srcImageA, ImpImageHeader *srcImageB, ImpImageHeader *dstImage) {
  ownSetErrorStatus(0);
  ownOrImages(srcImageA, srcImageB, dstImage);
}

void impXorS(ImpImageHeader *srcImage, ImpImageHeader *dstImage, int32_t value) {
  ownSetErrorStatus(0);
  ownXorSImage(srcImage, dstImage, value);
}

void ownBitwiseNot(ImpImageHeader *srcImage, ImpImageHeader *dstImage) {
  // -1 sets every bit of the pattern at any depth, so XOR complements each sample.
  impXorS(srcImage, dstImage, -1);
}

// Returns 1 only when every non-null image matches A in size, alignment, row step and data size,
// is untiled, and has no cutting region; a non-zero flag always gives 0.
int32_t ownIsWholeImageOp(const ImpImageHeader *a, const ImpImageHeader *b, const ImpImageHeader *c,
                          int32_t flag) {
  if (flag != 0) return 0;
  for (const ImpImageHeader *im : {a, b, c}) {
    if (im == nullptr) continue;
    if (im->tileInfo != nullptr || im->dataSize != a->dataSize || im->width != a->width ||
        im->height != a->height || im->alignment != a->alignment || im->widthStep != a->widthStep)
      return 0;
    const int64_t planes = im->dataOrder == IMP_DATA_ORDER_PLANE ? im->nChannels : 1;
    // The data size must be exactly rows x row step x planes; for example, a plane-ordered image
    // with 3 channels, 10 rows and step 16 needs a size of 480.
    if (int64_t{im->dataSize} != int64_t{im->height} * im->widthStep * planes) return 0;
    if (const ImpRoiRecord *r = im->roi) {
      if (r->xOffset != 0 || r->yOffset != 0 || r->height < im->height || r->width < im->width)
        return 0;
      // Even a region covering the whole image is accepted only on a one-channel image with a
      // channel of interest set; a coi of 0 refuses.
      if (!(r->coi > 0 && im->nChannels == 1)) return 0;
    }
  }
  return 1;
}

ImpImageHeader *ownCombineMasks(ImpImageHeader *a, ImpImageHeader *b, ImpImageHeader *c,
                                int32_t *kind) {
  ImpImageHeader *masks[3];
  int n = 0;
  for (ImpImageHeader *m : {a, b, c})
    if (m != nullptr) masks[n++] = m;
  *kind = 0;
  // With no masks or one mask, kind stays 0 and the result is null or that mask itself, which the
  // caller must not free.
  if (n == 0) return nullptr;
  if (n == 1) return masks[0];
  int32_t height, width;
  // An empty or missing common region of the masks gives kind 3.
  if (!ownGetCommonRoiSize3(masks[0], masks[1], n == 3 ? masks[2] : nullptr, &height, &width, 1) ||
      height < 1 || width < 1) {
    *kind = 3;
    return nullptr;
  }
  // The combined mask is a new 1-bit grey image with the first mask's origin, alignment 8 and the
  // common size.
  ImageOwner out(impCreateImageHeader(1, 0, IMP_DEPTH_1U, "GRAY", "G", 1, masks[0]->origin, 8,
                                      width, height, nullptr, nullptr, nullptr, nullptr));
  if (out.get() != nullptr) impAllocateImage(out.get(), 0, 0);
  if (out.get() == nullptr || out->imageData == nullptr) {
    *kind = 2;
    return nullptr;
  }
  MaskLane m[3];
  // With two masks, m[2] is never set up: its row is passed as null, with m[0]'s bit offset
  // standing in.
  for (int i = 0; i < n; ++i) maskLaneOf(masks[i], &m[i]);
  for (int64_t y = 0; y < height; ++y)
    combineBitRow(out->imageData + y * out->widthStep, 0, width, m[0].first + y * m[0].rowStep,
                  m[0].bitOffset, m[1].first + y * m[1].rowStep, m[1].bitOffset,
                  n == 3 ? m[2].first + y * m[2].rowStep : nullptr, m[n == 3 ? 2 : 0].bitOffset,
                  [n](uint64_t, uint64_t x, uint64_t y2, uint64_t z) {
                    // A pixel is processed only where every mask has a 1.
                    return n == 3 ? x & y2 & z : x & y2;
                  });
  *kind = 1;
  ImpImageHeader *result = out.get();
  // Ownership passes to the caller, which is told by kind 1 to free the mask.
  out.release();
  return result;
}

}  // namespace imp
