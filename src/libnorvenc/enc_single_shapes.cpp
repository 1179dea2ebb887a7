// Single shapes and joined regions: a page symbol that one instance alone uses is drawn into a
// generic region instead of being coded in the page dictionary and placed by a text region:
// into the page's generic region whose box holds it, or else into a region of single shapes of
// its text line (MMR) or of its stripe (arithmetic coding) when the measured bytes of such
// regions are fewer than the shapes cost as symbols, or else (MMR) into a generic region beside
// it, whose box grows to hold it, when that region's measured bytes grow by less than the shapes
// cost as symbols. Generic regions of one stripe whose rows overlap (the page's, and those of
// single shapes' lines) are then coded as one where that measures fewer bytes.
//
// Failures: 1 out of memory (reported); the back end's statuses pass up.
#include <algorithm>
#include <bit>
#include <cstring>

#include "enc_page.h"
#include "jb2_stream.h"
#include "jbig2_output.h"
#include "qtz_blat.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

using jbig2::QtzJbig2_contextCount;
using jbig2::QtzJbig2_regionBytes;

namespace norvenc {

namespace {

// What single shapes cost as symbols, in bits beside their share of the dictionary's collective
// bitmaps: per shape its symbol ID, and its placement in the text region and width in the
// dictionary (about 9 bits of strip and offset codes measured on scanned book pages, and a few
// of width). The choice is not sensitive to it: any value from 8 to 40 moves the scanned pages'
// total by less than 0.1 %.
constexpr int64_t kSymbolBitsBesideId = 14;

int32_t drawShapes(NorvEncoder *encoder, const TclyTextInstance *instances, const int32_t *members,
                   int32_t n, ShapeRegion &region) {
  QtzState *state = encoder->state;
  int64_t left = INT64_MAX, right = 0, top = INT64_MAX, bottom = 0;
  for (int32_t m = 0; m < n; ++m) {
    const TclyTextInstance &in = instances[members[m]];
    left = std::min<int64_t>(left, in.x);
    right = std::max<int64_t>(right, int64_t{in.x} + in.symbol->width);
    top = std::min(top, topRowOf(in));
    bottom = std::max<int64_t>(bottom, in.y);
  }
  region.bytes = -1;
  if (n == 0 || right - left > UINT16_MAX || bottom - top + 1 > UINT16_MAX) return QTZ_OK;
  region.left = left, region.top = top, region.width = right - left;
  region.height = bottom - top + 1;
  region.wordsPerRow = static_cast<int32_t>((region.width + 31) / 32);
  region.bits = static_cast<uint32_t *>(qtz::allocateZeroed(
      state, std::max<size_t>(size_t(region.wordsPerRow) * size_t(region.height), 1), 4));
  if (region.bits == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (int32_t m = 0; m < n; ++m) {
    const TclyTextInstance &in = instances[members[m]];
    const TclySymbolRecord &s = *in.symbol;
    QtzBlat_blitBitsOrClip(region.bits, region.wordsPerRow, 0, 0, int32_t(region.width),
                           int32_t(region.height), s.bitmap, s.wordsPerRow, s.width, s.height,
                           int32_t(in.x - left), int32_t(topRowOf(in) - top), state);
  }
  return weighRegion(encoder, region.bits, region.wordsPerRow,
                     {left, top, int32_t(region.width), int32_t(region.height)}, &region.bytes,
                     nullptr, &region.coding);
}

// White columns between single shapes side by side in an arithmetic-coded row: no pixel's
// context (template 2 reaches two columns either way) then sees another shape, as none sees
// another symbol in a dictionary.
constexpr int64_t kShapeGap = 3;

// The bytes single shapes cost as symbols: their bitmaps side by side on one bottom row coded
// as the page's generic regions are, and the bits above per shape. MMR codes the row (about
// the shapes' share of the collective bitmaps); with `trained` contexts (arithmetic coding: the
// contexts after the page's symbols that stay in its dictionary), the MQ coder codes the row
// with the shapes kShapeGap columns apart from a copy of them, as the dictionary would code
// their bitmaps after the others'.
int32_t symbolBytes(NorvEncoder *encoder, const TclyTextInstance *instances, const int32_t *members,
                    int32_t n, const uint8_t *trained, int64_t *bytes) {
  QtzState *state = encoder->state;
  const int64_t gap = trained != nullptr ? kShapeGap : 0;
  int64_t width = 0;
  int32_t height = 0;
  for (int32_t m = 0; m < n; ++m) {
    width += instances[members[m]].symbol->width + (m > 0 ? gap : 0);
    height = std::max<int32_t>(height, instances[members[m]].symbol->height);
  }
  const auto symbols = static_cast<uint32_t>(encoder->symbolCount);
  const int64_t idBits = symbols > 1 ? std::bit_width(symbols - 1) : 0;
  *bytes = (n * (idBits + kSymbolBitsBesideId) + 7) / 8;
  if (width == 0 || height == 0) return QTZ_OK;
  if (width > INT32_MAX / 2) {
    *bytes = INT64_MAX / 2;  // never cheaper than a region
    return QTZ_OK;
  }
  const auto wordsPerRow = static_cast<int32_t>((width + 31) / 32);
  qtz::OwnedBlock<uint32_t> side(state, static_cast<uint32_t *>(qtz::allocateZeroed(
                                            state, size_t(wordsPerRow) * size_t(height), 4)));
  const int32_t contextCount = QtzJbig2_contextCount(encoder->out->handle);
  qtz::OwnedBlock<uint8_t> contexts(
      state, trained != nullptr
                 ? static_cast<uint8_t *>(qtz::allocate(state, size_t(std::max(contextCount, 1))))
                 : nullptr);
  if (!side || (trained != nullptr && !contexts)) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  if (trained != nullptr) std::memcpy(contexts.get(), trained, size_t(contextCount));
  int64_t at = 0;
  for (int32_t m = 0; m < n; ++m) {
    const TclySymbolRecord &s = *instances[members[m]].symbol;
    QtzBlat_blitBitsOrClip(side.get(), wordsPerRow, 0, 0, int32_t(width), height, s.bitmap,
                           s.wordsPerRow, s.width, s.height, int32_t(at), height - s.height, state);
    at += s.width + gap;
  }
  int64_t code = 0;
  const int32_t status = QtzJbig2_regionBytes(encoder->out->handle, side.get(), int32_t(width),
                                              height, wordsPerRow, -1, &code, contexts.get());
  *bytes += code;
  return status;
}

// The single shapes of one stripe that no region holds (`shapes`, sorted by top row), grouped
// into text lines (shapes whose rows overlap). Of three ways, the one of fewest bytes by the
// measures above: each line a region of its own or symbols, whichever costs less; all the
// shapes in one region; the lines that are cheaper as regions in one region, the others
// symbols. MMR cuts a region into bands at white rows after rows of two or more runs, so one
// region over many lines saves segment headers only where lines are not parted that way. The MQ
// coder codes the white rows between lines for almost nothing and a region's contexts learn
// from all its lines, so a region per line only pays its segment and its contexts' learning
// again: arithmetic coded, the stripe's shapes are weighed as one line (one region, or symbols;
// on the scanned pages that choice was within 0.1 % of the best of the three ways, at a third
// of the trial coding). drop[i] is set for the instances that go to regions; lineBytes[j]
// receives the measured bytes of the j-th line region and lineCodings[j] its kept coding; the
// kept codings of the regions weighed and not taken are dropped.
int32_t foldStripe(NorvEncoder *encoder, const TclyTextInstance *instances, int32_t *shapes,
                   int32_t n, uint8_t stripe, const uint8_t *trained, LineRegions &lines,
                   uint8_t *drop, int64_t *lineBytes, const void **lineCodings) {
  QtzState *state = encoder->state;
  qtz::OwnedBlock<int32_t> ends(
      state, static_cast<int32_t *>(qtz::allocate(state, 4 * size_t(std::max(n, 1)))));
  if (!ends) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const bool weighLines = mmrRegions(encoder);
  int32_t lineCount = 0;
  for (int32_t start = 0; start < n;) {
    int64_t bottom = instances[shapes[start]].y;
    int32_t stop = start + 1;
    while (stop < n && topRowOf(instances[shapes[stop]]) <= bottom)
      bottom = std::max<int64_t>(bottom, instances[shapes[stop++]].y);
    ends.get()[lineCount++] = stop;
    start = stop;
  }
  // One region per line, then one of all the shapes and one of the lines cheaper as regions.
  HeldArray weighedCount{state, lineCount + 2};
  OwnedBitmaps<ShapeRegion> weighed(
      &weighedCount, static_cast<ShapeRegion *>(
                         qtz::allocateZeroed(state, size_t(lineCount) + 2, sizeof(ShapeRegion))));
  if (!weighed) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  ShapeRegion *line = weighed.get();
  ShapeRegion &all = line[lineCount], &some = line[lineCount + 1];
  // Per line: region or symbols.
  int64_t separate = 0, symbolsOfRest = 0;
  int32_t cheaper = 0;  // shapes of the lines cheaper as regions, moved to the front
  qtz::OwnedBlock<int32_t> chosen(
      state, static_cast<int32_t *>(qtz::allocate(state, 4 * size_t(std::max(n, 1)))));
  if (!chosen) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (int32_t l = 0, start = 0; l < lineCount; start = ends.get()[l++]) {
    const int32_t count = ends.get()[l] - start;
    int64_t asSymbols = 0;
    line[l].bytes = -1;
    int32_t status =
        weighLines ? drawShapes(encoder, instances, shapes + start, count, line[l]) : QTZ_OK;
    if (status == QTZ_OK)
      status = symbolBytes(encoder, instances, shapes + start, count, trained, &asSymbols);
    if (status != QTZ_OK) return status;
    if (line[l].bytes >= 0 && line[l].bytes < asSymbols) {
      separate += line[l].bytes;
      for (int32_t m = start; m < ends.get()[l]; ++m) chosen.get()[cheaper++] = shapes[m];
    } else {
      separate += asSymbols;
      symbolsOfRest += asSymbols;
      line[l].bytes = -1;
    }
  }
  // One line: its region is the region of all the shapes (and of those cheaper as regions).
  all.bytes = some.bytes = -1;
  int32_t status = lineCount > 1 || !weighLines ? drawShapes(encoder, instances, shapes, n, all)
                                                : int32_t{QTZ_OK};
  if (status == QTZ_OK && cheaper > 0 && cheaper < n)
    status = drawShapes(encoder, instances, chosen.get(), cheaper, some);
  if (status != QTZ_OK) return status;
  const int64_t allBytes = all.bytes >= 0 ? all.bytes : INT64_MAX;
  const int64_t someBytes = some.bytes >= 0 ? some.bytes + symbolsOfRest : INT64_MAX;
  auto add = [&](ShapeRegion &region) {
    lineBytes[lines.held.count] = region.bytes;
    lineCodings[lines.held.count] = region.coding;
    region.coding = nullptr;
    lines.add(region, stripe);
  };
  if (allBytes < separate && allBytes <= someBytes) {
    add(all);
    for (int32_t m = 0; m < n; ++m) drop[shapes[m]] = 1;
  } else if (someBytes < separate) {
    add(some);
    for (int32_t m = 0; m < cheaper; ++m) drop[chosen.get()[m]] = 1;
  } else {
    for (int32_t l = 0, start = 0; l < lineCount; start = ends.get()[l++]) {
      if (line[l].bytes < 0) continue;
      add(line[l]);
      for (int32_t m = start; m < ends.get()[l]; ++m) drop[shapes[m]] = 1;
    }
  }
  for (int32_t r = 0; r < lineCount + 2; ++r)
    dropKeptCode(state, encoder->keptCodes, line[r].coding);
  return QTZ_OK;
}

// How far from a generic region's box a single shape may lie and still be weighed for the region
// (on the scanned pages measured, 8 to 40 pixels save about the same, 0 or 100 less).
constexpr int64_t kNearRegion = 20;

// The single shapes at loose[0 .. *looseCount) left as symbols (drop not set) that reach into a
// generic region's box or lie within kNearRegion pixels of it (on printed music the notes that
// hang below a staff, slurs and braces beside the staves' region): each region takes all those
// near it, its box grown to hold them, when its MMR bytes grow by fewer than the shapes cost as
// symbols (two codings of the region per region with such shapes). A region keeps to its
// stripe: a region of the first stripe takes no shape that reaches the split row, one of the
// second none that reaches above both the split row and the region's own top. Taken shapes are
// appended to folded (*n grows), marked in drop and leave the loose list. weighed[i] receives the
// bytes of the page's i-th generic region as it is left, where it was weighed.
int32_t foldNearShapes(NorvEncoder *encoder, const TclyPageRecord &page,
                       const TclyTextInstance *instances, int32_t *loose, int32_t *looseCount,
                       FoldedShape *folded, int32_t *n, uint8_t *drop, int64_t *weighed) {
  QtzState *state = encoder->state;
  if (*looseCount == 0 || page.generics == nullptr) return QTZ_OK;
  qtz::OwnedBlock<int32_t> near(
      state, static_cast<int32_t *>(qtz::allocate(state, 4 * size_t(*looseCount))));
  if (!near) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const int64_t split = page.splitRow;
  const bool striped = split > 0 && split < page.height;
  int32_t at = 0;
  for (const QtzAdtListNode *g = page.generics->head; g != nullptr; g = g->next, ++at) {
    const auto *region = static_cast<const TclyToken *>(g->data);
    const int64_t regionBottom = bottomRowOf(region);
    const int64_t regionTop = topRowOf(region);
    const bool second = striped && regionBottom >= split;
    int32_t k = 0;
    for (int32_t j = 0; j < *looseCount; ++j) {
      const TclyTextInstance &in = instances[loose[j]];
      const int64_t top = topRowOf(in);
      if (drop[loose[j]] != 0 || int64_t{in.x} + in.symbol->width + kNearRegion <= region->x ||
          in.x >= int64_t{region->x} + region->width + kNearRegion ||
          in.y + kNearRegion < regionTop || top > regionBottom + kNearRegion)
        continue;
      if (striped && (second ? top < std::min(split, regionTop) : in.y >= split)) continue;
      near.get()[k++] = loose[j];
    }
    if (k == 0) continue;
    int64_t before = 0, after = 0, asSymbols = 0;
    int32_t status = regionBytes(encoder, region, folded, *n, &before);
    for (int32_t m = 0; m < k; ++m) {
      const TclyTextInstance &in = instances[near.get()[m]];
      folded[*n + m] = {region, in.symbol, in.x, topRowOf(in), nullptr};
    }
    if (status == QTZ_OK) status = regionBytes(encoder, region, folded, *n + k, &after);
    if (status == QTZ_OK)
      status = symbolBytes(encoder, instances, near.get(), k, nullptr, &asSymbols);
    if (status != QTZ_OK) return status;
    weighed[at] = before;
    if (after - before >= asSymbols) continue;
    weighed[at] = after;
    *n += k;
    for (int32_t m = 0; m < k; ++m) drop[near.get()[m]] = 1;
  }
  int32_t kept = 0;
  for (int32_t j = 0; j < *looseCount; ++j)
    if (drop[loose[j]] == 0) loose[kept++] = loose[j];
  *looseCount = kept;
  return QTZ_OK;
}

// Generic regions of one stripe whose rows overlap (on printed music a brace beside its staves,
// the scan's edge beside the page's content) are coded as one region where that measures fewer
// bytes than the two apart: rows shared by the two are coded once, with one segment header and
// one first row against white instead of two. Regions are taken in list order; each is weighed
// against the regions after it not yet joined, then against the regions of single shapes' lines
// (foldStripe), with the rows it has grown to so far. A joined region is appended to folded (*n
// grows) as drawn into the region it joins, and the shapes folded into it move to that region;
// it is freed with the others of its kind but writes no segment. alone[i] holds the bytes of the
// page's i-th generic region (then of the line regions) as coded alone, or -1 until weighed, and
// codings[i] the kept coding of its pixels as they stand where it is known, or null. Codings that
// no region can be written with any more are dropped (a joined region's own, its region's from
// before the join, a join not taken), so that the blocks of later trials reuse their memory.
constexpr int64_t kJoinedWhite = int64_t{1} << 18;

int32_t joinRegions(NorvEncoder *encoder, const TclyPageRecord &page, const LineRegions &lines,
                    FoldedShape *folded, int32_t *n, int64_t *alone, const void **codings) {
  if (page.generics == nullptr || page.generics->count + lines.held.count < 2) return QTZ_OK;
  const int32_t regions = page.generics->count + lines.held.count;
  QtzState *state = encoder->state;
  qtz::OwnedBlock<int32_t> moved(  // shapes of the region weighed for joining
      state, static_cast<int32_t *>(qtz::allocate(state, 4 * size_t(std::max(*n, 1)))));
  if (!moved) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const bool mmr = mmrRegions(encoder);
  auto bytesAlone = [&](const TclyToken *r, int32_t at, int64_t *bytes) {
    int32_t status = QTZ_OK;
    if (alone[at] < 0) status = regionBytes(encoder, r, folded, *n, &alone[at], &codings[at]);
    *bytes = alone[at];
    return status;
  };
  auto drop = [&](const void *coding) { dropKeptCode(state, encoder->keptCodes, coding); };
  const int64_t split = page.splitRow;
  const bool striped = split > 0 && split < page.height;
  auto secondStripe = [&](const TclyToken *r) { return striped && bottomRowOf(r) >= split; };
  int32_t at = 0;
  for (const QtzAdtListNode *a = page.generics->head; a != nullptr; a = a->next, ++at) {
    const auto *region = static_cast<const TclyToken *>(a->data);
    if (joinedRegion(region, folded, *n)) continue;
    int64_t top = topRowOf(region), bottom = bottomRowOf(region);
    int64_t left = region->x, right = int64_t{region->x} + region->width;
    // The later regions of the list, then the line regions.
    const QtzAdtListNode *c = a->next;
    for (int32_t otherAt = at + 1; otherAt < regions; ++otherAt) {
      const TclyToken *other = c != nullptr ? static_cast<const TclyToken *>(c->data)
                                            : &lines.regions.get()[otherAt - page.generics->count];
      if (c != nullptr) c = c->next;
      if (secondStripe(other) != secondStripe(region) || topRowOf(other) > bottom ||
          bottomRowOf(other) < top || joinedRegion(other, folded, *n))
        continue;
      const int64_t joinedLeft = std::min<int64_t>(left, other->x);
      const int64_t joinedRight = std::max<int64_t>(right, int64_t{other->x} + other->width);
      const int64_t added =
          (joinedRight - joinedLeft) *
              (std::max(bottom, bottomRowOf(other)) - std::min(top, topRowOf(other)) + 1) -
          (right - left) * (bottom - top + 1) - int64_t{other->width} * other->height;
      if (!mmr && added > kJoinedWhite) continue;
      int64_t mine = 0, apart = 0, together = 0;
      int32_t status = bytesAlone(region, at, &mine);
      if (status == QTZ_OK) status = bytesAlone(other, otherAt, &apart);
      int32_t shapes = 0;
      for (int32_t i = 0; i < *n; ++i) {
        if (folded[i].region != other) continue;
        folded[i].region = region;
        moved.get()[shapes++] = i;
      }
      folded[*n] = {region, nullptr, 0, 0, other};
      const void *joined = nullptr;
      if (status == QTZ_OK)
        status = regionBytes(encoder, region, folded, *n + 1, &together, &joined);
      if (status != QTZ_OK) return status;
      if (together >= mine + apart) {
        for (int32_t m = 0; m < shapes; ++m) folded[moved.get()[m]].region = other;
        drop(joined);
        continue;
      }
      ++*n;
      alone[at] = together;
      drop(codings[at]);
      drop(codings[otherAt]);
      codings[otherAt] = nullptr;
      codings[at] = joined;
      top = std::min(top, topRowOf(other)), bottom = std::max(bottom, bottomRowOf(other));
      left = joinedLeft, right = joinedRight;
    }
  }
  return QTZ_OK;
}

// Arithmetic coding: the dictionary's contexts after the page's symbols used more than once
// (uses[k] of first[k]), into `trained`; MMR coding leaves it null.
int32_t trainContexts(NorvEncoder *encoder, const TclySymbolRecord *first, int32_t count,
                      const int32_t *uses, qtz::OwnedBlock<uint8_t> &trained) {
  if (mmrRegions(encoder)) return QTZ_OK;
  QtzState *state = encoder->state;
  const int32_t contextCount = QtzJbig2_contextCount(encoder->out->handle);
  trained.reset(
      static_cast<uint8_t *>(qtz::allocateZeroed(state, size_t(std::max(contextCount, 1)), 1)));
  if (!trained) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (int32_t k = 0; k < count; ++k) {
    const TclySymbolRecord &s = first[k];
    if (uses[k] < 2 || s.bitmap == nullptr) continue;
    int64_t unused = 0;
    if (int32_t status = QtzJbig2_regionBytes(encoder->out->handle, s.bitmap, s.width, s.height,
                                              s.wordsPerRow, -1, &unused, trained.get());
        status != QTZ_OK)
      return status;
  }
  return QTZ_OK;
}

// The loose shapes sorted by stripe, then top row, and each stripe's folded (foldStripe).
template <typename StripeOf>
int32_t foldStripes(NorvEncoder *encoder, const TclyTextInstance *instances, int32_t *order,
                    int32_t looseCount, const StripeOf &stripeOf, const uint8_t *trained,
                    LineRegions &lines, uint8_t *drop, int64_t *lineBytes,
                    const void **lineCodings) {
  std::sort(order, order + looseCount, [&](int32_t a, int32_t c) {
    const uint8_t sa = stripeOf(instances[a]), sc = stripeOf(instances[c]);
    if (sa != sc) return sa < sc;
    const int64_t ta = topRowOf(instances[a]), tc = topRowOf(instances[c]);
    return ta != tc ? ta < tc : a < c;
  });
  for (int32_t start = 0; start < looseCount;) {
    const uint8_t stripe = stripeOf(instances[order[start]]);
    int32_t stop = start + 1;
    while (stop < looseCount && stripeOf(instances[order[stop]]) == stripe) ++stop;
    const int32_t status = foldStripe(encoder, instances, order + start, stop - start, stripe,
                                      trained, lines, drop, lineBytes, lineCodings);
    if (status != QTZ_OK) return status;
    start = stop;
  }
  return QTZ_OK;
}

}  // namespace

int32_t foldSingleShapes(NorvEncoder *encoder, int32_t b, TclyTextInstance *instances,
                         int32_t *count, qtz::OwnedBlock<FoldedShape> &folded, int32_t *foldedCount,
                         LineRegions &lines) {
  QtzState *state = encoder->state;
  const TclyPageRecord &page = encoder->section->pages[b];
  const NorvPageSymbols &own = encoder->pageSymbols[b];
  TclySymbolRecord *first = encoder->symbols + own.first, *end = first + own.count;
  const size_t slots = size_t(std::max(*count, 1));
  qtz::OwnedBlock<int32_t> uses(
      state, static_cast<int32_t *>(
                 qtz::allocateZeroed(state, size_t(std::max(own.count, 1)), sizeof(int32_t))));
  qtz::OwnedBlock<int32_t> loose(state, static_cast<int32_t *>(qtz::allocate(state, 4 * slots)));
  qtz::OwnedBlock<uint8_t> drop(state,
                                static_cast<uint8_t *>(qtz::allocateZeroed(state, slots, 1)));
  const size_t regions = page.generics != nullptr ? size_t(page.generics->count) : 0;
  // Shapes, then joined regions: the page's and at most one line region per shape.
  folded.reset(static_cast<FoldedShape *>(
      qtz::allocate(state, sizeof(FoldedShape) * (2 * slots + regions))));
  lines.regions.reset(static_cast<TclyToken *>(qtz::allocate(state, sizeof(TclyToken) * slots)));
  lines.stripes.reset(static_cast<uint8_t *>(qtz::allocate(state, slots)));
  // The bytes of the page's generic regions and then of the line regions, once weighed.
  qtz::OwnedBlock<int64_t> weighed(
      state, static_cast<int64_t *>(qtz::allocate(state, 8 * (slots + regions))));
  // Their kept codings where known (joinRegions).
  qtz::OwnedBlock<const void *> codings(state, static_cast<const void **>(qtz::allocateZeroed(
                                                   state, slots + regions, sizeof(void *))));
  if (!uses || !loose || !drop || !folded || !lines.regions || !lines.stripes || !weighed ||
      !codings)
    return qtz::report(state, QTZ_ERR_NO_MEMORY);
  std::fill(weighed.get(), weighed.get() + slots + regions, int64_t{-1});
  auto ownIndex = [&](const TclySymbolRecord *s) { return s >= first && s < end ? s - first : -1; };
  for (int32_t i = 0; i < *count; ++i)
    if (const auto k = ownIndex(instances[i].symbol); k >= 0) uses.get()[k]++;
  qtz::OwnedBlock<uint8_t> trained(state, nullptr);
  if (int32_t status = trainContexts(encoder, first, own.count, uses.get(), trained);
      status != QTZ_OK)
    return status;
  const int32_t split = page.splitRow;
  const bool striped = split > 0 && split < page.height;
  auto stripeOf = [&](const TclyTextInstance &in) -> uint8_t {
    return striped && in.y >= split ? 2 : 1;
  };
  // Arithmetic coded, a shape inside a region is weighed with the others of its stripe: in the
  // region's contexts it may cost more than in the dictionary's trained ones (on a rendered page
  // of 600 dpi two shapes drawn into a region cost 65 bytes more than as symbols).
  const QtzAdtList *holding = trained ? nullptr : page.generics;
  int32_t n = 0, looseCount = 0;
  for (int32_t i = 0; i < *count; ++i) {
    const TclyTextInstance &in = instances[i];
    const auto k = ownIndex(in.symbol);
    if (k < 0 || uses.get()[k] != 1) continue;
    const TclyToken *inside = nullptr;
    const int64_t top = topRowOf(in);
    for (const QtzAdtListNode *g = holding != nullptr ? holding->head : nullptr; g != nullptr;
         g = g->next) {
      const auto *region = static_cast<const TclyToken *>(g->data);
      const int64_t regionTop = topRowOf(region);
      if (in.x >= region->x && in.x + in.symbol->width <= int64_t{region->x} + region->width &&
          top >= regionTop && in.y <= bottomRowOf(region)) {
        inside = region;
        break;
      }
    }
    if (inside == nullptr) {
      // A line region stays inside its stripe: a shape of the second stripe reaching above
      // the split stays a symbol.
      if (stripeOf(in) == 1 || top >= split) loose.get()[looseCount++] = i;
      continue;
    }
    drop.get()[i] = 1;
    folded.get()[n++] = {inside, in.symbol, in.x, top, nullptr};
  }
  if (int32_t status =
          foldStripes(encoder, instances, loose.get(), looseCount, stripeOf, trained.get(), lines,
                      drop.get(), weighed.get() + regions, codings.get() + regions);
      status != QTZ_OK)
    return status;
  if (int32_t status = mmrRegions(encoder)
                           ? foldNearShapes(encoder, page, instances, loose.get(), &looseCount,
                                            folded.get(), &n, drop.get(), weighed.get())
                           : int32_t{QTZ_OK};
      status != QTZ_OK)
    return status;
  if (int32_t status =
          joinRegions(encoder, page, lines, folded.get(), &n, weighed.get(), codings.get());
      status != QTZ_OK)
    return status;
  int32_t kept = 0;
  for (int32_t i = 0; i < *count; ++i) {
    if (drop.get()[i] == 0) {
      instances[kept++] = instances[i];
      continue;
    }
    first[ownIndex(instances[i].symbol)].emitted = 1;
  }
  *count = kept;
  *foldedCount = n;
  return QTZ_OK;
}

}  // namespace norvenc
