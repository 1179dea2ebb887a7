// A page's instances and generic regions: the instances of its text regions in coding order,
// generic regions drawn with the shapes and regions folded into them, weighed by trial codings
// (QtzJbig2_regionBytes: MMR, or the MQ coder with the stream's template, AT pixel and TPGDON;
// arithmetic coded, the trial's code is kept so that a region written with the same box and
// pixels takes it instead of being coded again, enc_kept_codes.h), and coded stripe by stripe
// with the page's halftone regions.
//
// Failures: 10003 a token or box without a symbol record; 1 out of memory (reported); the back
// end's statuses pass up.
#include <algorithm>
#include <bit>
#include <cstring>

#include "enc_page.h"
#include "jb2_stream.h"
#include "jbig2_output.h"
#include "qtz_blat.h"
#include "qtz_halftone.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tcly_deskew_internal.h"

using jbig2::jb2GetOptions;
using jbig2::QtzJbig2_codedAsOptions;
using jbig2::QtzJbig2_encodeCodedRegion;
using jbig2::QtzJbig2_encodeGenericRegion;
using jbig2::QtzJbig2_outputStream;
using jbig2::QtzJbig2_regionBytes;
using tcly::drawRuns;
using tcly::tclyPlacedBottomRow;
using tcly::tclyReleaseToken;

namespace norvenc {

namespace {

// One instance of a text region: the symbol placed by its left column and bottom row, kept on
// the page (left column at least 0 and the symbol inside the width where it fits; bottom row
// as tclyPlacedBottomRow keeps it).
TclyTextInstance placedInstance(const TclySymbolRecord *symbol, const QtzTokenBitmap *token,
                                int64_t left, int64_t bottom, const TclyPageRecord &page) {
  // A symbol that would run past the right edge is moved left to end on it: page width 100, symbol
  // width 20, left 90 gives 80; a symbol wider than the page goes negative here and is then held
  // at column 0.
  if (left + symbol->width > page.width) left = int64_t{page.width} - symbol->width;
  if (left < 0) left = 0;
  const int32_t y = tclyPlacedBottomRow(bottom, symbol->height, page.height);
  return TclyTextInstance{symbol, token, static_cast<int32_t>(left), y};
}

// Draws a generic region's pixels from its runs or its own bitmap, its top-left pixel at (dx, dy)
// of the rows.
void drawRegionPixels(QtzState *state, const TclyToken *region, uint32_t *rows, int32_t wordsPerRow,
                      int32_t width, int32_t height, int32_t dx, int32_t dy) {
  // Runs are drawn when present, even if the region also has a bitmap. A region with neither draws
  // nothing.
  if (region->runs != nullptr) {
    drawRuns(rows, wordsPerRow, region->runs, region->runCount, dx, dy);
  } else if (region->bits != nullptr) {
    // The region's bitmap is ORed in at (dx, dy) and clipped to the width and height of the target
    // rows.
    QtzBlat_blitBitsOrClip(rows, wordsPerRow, 0, 0, width, height, region->bits,
                           region->wordsPerRow, region->width, region->height, dx, dy, state);
  }
}

// This box, with the pixels, is the key under which a trial's code is kept and later looked up.
// Weighing and coding both build it from the same DrawnRegion, so a region written unchanged finds
// its trial.
KeptBox boxOf(const DrawnRegion &drawn) {
  return {drawn.left, drawn.top, drawn.width, drawn.height};
}

}  // namespace

// Rows are compared first, columns only on a tie. Instances with equal row and column compare
// equal, so std::sort leaves their order open.
bool above(const TclyTextInstance &a, const TclyTextInstance &b) {
  return a.y != b.y ? a.y < b.y : a.x < b.x;
}

int32_t buildInstances(NorvEncoder *encoder, int32_t index, TclyTextInstance **out,
                       QtzTokenBitmap **tokensOut, int32_t *countOut) {
  QtzState *state = encoder->state;
  const TclyPageRecord &page = encoder->section->pages[index];
  const QtzTdcPageRecord &record = encoder->tdcSection->pages[index];
  const NorvPageSymbols &own = encoder->pageSymbols[index];
  // The sum is taken in 64 bits, and the block is sized for at least one record so that a page
  // without instances still gets a non-null block. The count is an upper bound: n ends at or below
  // it.
  const int64_t count = int64_t{page.tokens != nullptr ? page.tokens->count : 0} + record.boxCount +
                        (page.smallTokens != nullptr ? page.smallTokens->count : 0);
  qtz::OwnedBlock<TclyTextInstance> instances(
      state,
      static_cast<TclyTextInstance *>(qtz::allocate(
          state, sizeof(TclyTextInstance) * static_cast<size_t>(std::max<int64_t>(count, 1)))));
  qtz::OwnedBlock<QtzTokenBitmap> tokens(state, nullptr);
  // Token records exist only on colour pages. They are zeroed, so fields not set below stay zero.
  if (page.colour != 0)
    tokens.reset(static_cast<QtzTokenBitmap *>(qtz::allocateZeroed(
        state, static_cast<size_t>(std::max<int64_t>(count, 1)), sizeof(QtzTokenBitmap))));
  if (!instances || (page.colour != 0 && !tokens)) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  int32_t n = 0;
  // The token record and the instance are written at the same index n. The instance keeps a
  // pointer to its token record, so the pair survives the sort below.
  auto add = [&](const TclyToken *token) -> int32_t {
    if (token->symbol == nullptr)
      return qtz::reportText(state, QTZ_ERR_ASSERT, "A token without a symbol record");
    const QtzTokenBitmap *colour = nullptr;
    if (tokens) {
      QtzTokenBitmap &t = tokens.get()[n];
      // The record points at the token's colour data rather than copying it.
      t.colour = reinterpret_cast<uint8_t *>(const_cast<uint16_t *>(token->colour));
      t.width = token->symbol->width;
      t.height = token->symbol->height;
      colour = &t;
    }
    instances.get()[n++] = placedInstance(token->symbol, colour, token->x, token->y, page);
    return QTZ_OK;
  };
  // Large tokens come before small ones, and a list that is null is skipped. The order hardly
  // matters, since everything is sorted afterwards.
  for (const QtzAdtList *list : {page.tokens, page.smallTokens})
    for (const QtzAdtListNode *t = list != nullptr ? list->head : nullptr; t != nullptr;
         t = t->next)
      if (int32_t status = add(static_cast<const TclyToken *>(t->data)); status != QTZ_OK)
        return status;
  for (int32_t b = 0; b < record.boxCount; ++b) {
    const QtzCCBox &box = record.boxes[b];
    // A box with flags set names a page-private symbol counted from own.tdcFirst; otherwise it
    // names a shared one counted from tdcSharedFirst. For example, with tdcFirst 40 and smallFirst
    // 55, private tokens 0 to 14 are valid and token 15 fails with 10003.
    const int64_t at = box.flags != 0 ? int64_t{own.tdcFirst} + box.token
                                      : int64_t{encoder->tdcSharedFirst} + box.token;
    const bool inRange = box.flags != 0 ? box.token < uint32_t(own.smallFirst - own.tdcFirst)
                                        : box.token < uint32_t(encoder->tdcSharedCount);
    if (!inRange) return qtz::reportText(state, QTZ_ERR_ASSERT, "A box without a symbol record");
    // Boxes carry no colour token.
    instances.get()[n++] = placedInstance(&encoder->symbols[at], nullptr, box.x, box.yBottom, page);
  }
  // Ownership of both blocks passes to the caller. The token block is null on bilevel pages.
  std::sort(instances.get(), instances.get() + n, above);
  *out = instances.release();
  *tokensOut = tokens.release();
  *countOut = n;
  return QTZ_OK;
}

int32_t drawRegion(QtzState *state, const TclyToken *region, const FoldedShape *folded,
                   int32_t foldedCount, DrawnRegion &out) {
  // The box grows to hold every folded shape and joined region. Its right edge is exclusive and
  // its bottom edge inclusive. For example, a region at x 10 with width 20 has right 30; a shape
  // at x 5 with width 8 moves left to 5, giving width 25.
  const int64_t regionTop = topRowOf(region);
  int64_t left = region->x, top = regionTop, right = int64_t{region->x} + region->width;
  int64_t bottom = bottomRowOf(region);
  bool shapes = false;
  for (int32_t i = 0; i < foldedCount; ++i) {
    const FoldedShape &f = folded[i];
    if (f.region != region) continue;
    shapes = true;
    if (f.joined != nullptr) {
      left = std::min<int64_t>(left, f.joined->x), top = std::min(top, topRowOf(f.joined));
      right = std::max<int64_t>(right, int64_t{f.joined->x} + f.joined->width);
      bottom = std::max(bottom, bottomRowOf(f.joined));
      continue;
    }
    // For a symbol, f.y is its top row, so the last row it covers is f.y + height - 1.
    left = std::min<int64_t>(left, f.x), top = std::min(top, f.y);
    right = std::max<int64_t>(right, int64_t{f.x} + f.symbol->width);
    bottom = std::max(bottom, f.y + f.symbol->height - 1);
  }
  out.left = left, out.top = top;
  out.width = static_cast<int32_t>(right - left);
  out.height = static_cast<int32_t>(bottom - top + 1);
  out.rows = region->bits;
  out.wordsPerRow = region->wordsPerRow;
  // A bitmap region with nothing folded into it is coded from its own bits without a copy; its box
  // is then the region's own.
  if (region->runs == nullptr && region->bits != nullptr && !shapes) return QTZ_OK;
  // The row length is rounded up to whole words: a width of 33 takes 2 words.
  const int32_t wordsPerRow = (out.width + 31) / 32;
  // The block is zeroed so that undrawn pixels are 0 and every draw ORs into a clean field. It
  // holds at least one word, so an empty box still yields a non-null block.
  out.drawn.reset(static_cast<uint32_t *>(qtz::allocateZeroed(
      state, std::max<size_t>(size_t(wordsPerRow) * size_t(out.height), 1), sizeof(uint32_t))));
  if (!out.drawn) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  // The offsets place the region inside the enlarged box. They are zero unless folded shapes
  // stretched the box above or to the left.
  drawRegionPixels(state, region, out.drawn.get(), wordsPerRow, out.width, out.height,
                   static_cast<int32_t>(region->x - left), static_cast<int32_t>(regionTop - top));
  for (int32_t i = 0; i < foldedCount; ++i) {
    const FoldedShape &f = folded[i];
    if (f.region != region) continue;
    if (f.joined != nullptr) {
      drawRegionPixels(state, f.joined, out.drawn.get(), wordsPerRow, out.width, out.height,
                       static_cast<int32_t>(f.joined->x - left),
                       static_cast<int32_t>(topRowOf(f.joined) - top));
      continue;
    }
    QtzBlat_blitBitsOrClip(out.drawn.get(), wordsPerRow, 0, 0, out.width, out.height,
                           f.symbol->bitmap, f.symbol->wordsPerRow, f.symbol->width,
                           f.symbol->height, static_cast<int32_t>(f.x - left),
                           static_cast<int32_t>(f.y - top), state);
  }
  // out.rows points into out.drawn, so the rows are valid only while the DrawnRegion lives or
  // until keepCode takes the block.
  out.rows = out.drawn.get();
  out.wordsPerRow = wordsPerRow;
  return QTZ_OK;
}

int32_t weighRegion(NorvEncoder *encoder, const uint32_t *rows, int32_t wordsPerRow,
                    const KeptBox &box, int64_t *bytes, qtz::OwnedBlock<uint32_t> *drawn,
                    const void **coding) {
  QtzJb2Output *handle = encoder->out->handle;
  // The handle is cleared first, so a caller sees null when the trial fails or nothing is kept.
  if (coding != nullptr) *coding = nullptr;
  if (encoder->keptCodes == nullptr)
    return QtzJbig2_regionBytes(handle, rows, box.width, box.height, wordsPerRow,
                                encoder->bandBytes, bytes);
  qtz::GrowableArray<uint8_t> code(encoder->state);
  // The trial's code is captured and kept with its box and pixels. A later write of the same box
  // and pixels can then emit it without coding again.
  const int32_t status = QtzJbig2_regionBytes(handle, rows, box.width, box.height, wordsPerRow,
                                              encoder->bandBytes, bytes, nullptr, &code);
  if (status != QTZ_OK) return status;
  return keepCode(encoder->state, encoder->keptCodes, box, rows, wordsPerRow, code.data(),
                  code.size(), drawn, coding);
}

int32_t codeGenericRegion(NorvEncoder *encoder, const TclyToken *region, const FoldedShape *folded,
                          int32_t foldedCount) {
  QtzState *state = encoder->state;
  DrawnRegion drawn(state);
  int32_t status = drawRegion(state, region, folded, foldedCount, drawn);
  if (status != QTZ_OK) return status;
  // Weighed with these pixels and coded as the stream's options now say: the code of that trial.
  int32_t length = 0;
  // A kept code is used only while the stream's options still match those it was coded with;
  // otherwise the region is coded afresh.
  if (const uint8_t *code =
          findKeptCode(encoder->keptCodes, boxOf(drawn), drawn.rows, drawn.wordsPerRow, &length);
      code != nullptr && QtzJbig2_codedAsOptions(encoder->out->handle, code, size_t(length)))
    return QtzJbig2_encodeCodedRegion(encoder->out->handle, drawn.width, drawn.height,
                                      static_cast<int32_t>(drawn.left),
                                      static_cast<int32_t>(drawn.top), code, size_t(length));
  QtzImage *image = nullptr;
  // The image wraps the drawn rows without a copy; its stride is in bytes, four per word.
  status = QtzImage_wrapAll(state, const_cast<uint32_t *>(drawn.rows), QTZ_IMAGE_PACKED,
                            drawn.width, drawn.height, drawn.wordsPerRow * 4, &image);
  if (status != QTZ_OK) return status;
  status = QtzJbig2_encodeGenericRegion(image, 2, static_cast<int32_t>(drawn.left),
                                        static_cast<int32_t>(drawn.top), encoder->out->handle,
                                        encoder->out->ops.user);
  // The image is unwrapped whatever the encoding returned, and the encoding's status is the one
  // passed up.
  void *unwrapped = nullptr;
  QtzImage_unwrapAll(image, &unwrapped);
  return status;
}

int32_t regionBytes(NorvEncoder *encoder, const TclyToken *region, const FoldedShape *folded,
                    int32_t foldedCount, int64_t *bytes, const void **coding) {
  QtzState *state = encoder->state;
  DrawnRegion drawn(state);
  const int32_t status = drawRegion(state, region, folded, foldedCount, drawn);
  if (status != QTZ_OK) return status;
  // Passing the drawn block lets keepCode take it over. When the region's own bits were used, the
  // block is empty.
  return weighRegion(encoder, drawn.rows, drawn.wordsPerRow, boxOf(drawn), bytes, &drawn.drawn,
                     coding);
}

bool joinedRegion(const TclyToken *region, const FoldedShape *folded, int32_t foldedCount) {
  // The scan is linear over all folded entries. Any entry naming this region as joined means it is
  // coded inside another region.
  for (int32_t i = 0; i < foldedCount; ++i)
    if (folded[i].joined == region) return true;
  return false;
}

int32_t codeGenericRegions(NorvEncoder *encoder, QtzAdtList *generics, int64_t below,
                           const FoldedShape *folded, int32_t foldedCount) {
  QtzAdtListNode *n = generics != nullptr ? generics->head : nullptr;
  while (n != nullptr) {
    auto *region = static_cast<TclyToken *>(n->data);
    // Regions reaching the limit row or below stay on the list for a later stripe; with INT64_MAX
    // every region is taken.
    if (bottomRowOf(region) >= below) {
      n = n->next;
      continue;
    }
    // A joined region is not coded on its own, but it is still released and taken off the list
    // like a coded one.
    int32_t status = joinedRegion(region, folded, foldedCount)
                         ? QTZ_OK
                         : codeGenericRegion(encoder, region, folded, foldedCount);
    if (status != QTZ_OK) return status;
    tclyReleaseToken(encoder->state, region);
    // The node is removed and n advances to its successor in one call, so the loop continues from
    // the following region.
    QtzAdt_liRemAndNext(n, &n);
  }
  return QTZ_OK;
}

int32_t codeHalftones(NorvEncoder *encoder, TclyPageRecord &page, int32_t key, int32_t pageNumber) {
  // Missing data or an empty list means there is nothing to code.
  if (page.halftones == nullptr || page.halftoneData == nullptr || page.halftones->count == 0)
    return QTZ_OK;
  TclyOutput *out = encoder->out;
  // Without the halftone option, the halftones go to the output's generic-region step.
  if (encoder->doc->jbig2Halftones != 0)
    return encodeHalftoneJBig2(&page.halftones, page.halftoneData,
                               QtzJbig2_outputStream(out->handle), key, pageNumber, encoder->state);
  return out->ops.genericRegion(page.halftones, 2, key, page.halftoneData, out->handle,
                                out->ops.user);
}

bool mmrRegions(const NorvEncoder *encoder) {
  // The page's generic regions are MMR coded exactly when the stream's arithmeticGeneric option is
  // zero.
  return jb2GetOptions(QtzJbig2_outputStream(encoder->out->handle))->arithmeticGeneric == 0;
}

}  // namespace norvenc
