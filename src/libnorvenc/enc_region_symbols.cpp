// Bands of generic regions as page symbols (MMR coding only): where the page codes a page
// dictionary, the bands in which its generic regions and line regions would be MMR coded become
// symbols of it, placed once each by the text region of their stripe, rather than generic region
// segments (see regionsAsSymbols in enc_page.h for the measures).
//
// Failures: 1 out of memory (reported).
#include <algorithm>
#include <bit>
#include <cstring>

#include "enc_page.h"
#include "jbig2_output.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

using jbig2::QtzJbig2_mmrBands;

namespace norvenc {

namespace {

// One band of a region: its rows within the region's drawn bitmap and its place on the page.
struct RegionBand {
  const uint32_t *rows;
  int32_t width, height, wordsPerRow;
  int64_t left, top;
};

// Where a page's stripes part: `split` is the first row of the second stripe when `striped`.
struct StripeSplit {
  bool striped;
  int64_t split;
};

// The MMR bands of one region (drawn with what is folded into it) appended to `bands`, its
// drawn bitmap and the region to `out`; a region with a band reaching out of its stripe, or
// without bands, is left to be coded as a generic region.
int32_t takeBands(QtzState *state, const TclyToken *region, bool second, const StripeSplit &s,
                  const FoldedShape *folded, int32_t foldedCount,
                  qtz::GrowableArray<RegionBand> &bands, RegionSymbols &out) {
  const bool striped = s.striped;
  const int64_t split = s.split;
  DrawnRegion drawn(state);
  int32_t status = drawRegion(state, region, folded, foldedCount, drawn);
  if (status != QTZ_OK) return status;
  qtz::GrowableArray<RegionBand> mine(state);
  bool inside = true;
  QtzJbig2_mmrBands(drawn.rows, drawn.width, drawn.height, drawn.wordsPerRow,
                    [&](int32_t from, int32_t end) {
                      const int64_t top = drawn.top + from, bottom = drawn.top + end - 1;
                      if (striped && (second ? top < split : bottom >= split)) inside = false;
                      RegionBand *slot = mine.nextSlot();
                      if (slot == nullptr) {
                        status = qtz::report(state, QTZ_ERR_NO_MEMORY);
                        return;
                      }
                      *slot = {drawn.rows + int64_t{from} * drawn.wordsPerRow,
                               drawn.width,
                               end - from,
                               drawn.wordsPerRow,
                               drawn.left,
                               top};
                      mine.keepNextSlot();
                    });
  if (status != QTZ_OK) return status;
  if (!inside || mine.size() == 0) return QTZ_OK;
  if (!bands.reserve(bands.size() + mine.size())) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  for (int32_t k = 0; k < mine.size(); ++k) {
    *bands.nextSlot() = mine.data()[k];
    bands.keepNextSlot();
  }
  uint32_t **slot = out.drawn.nextSlot();
  const TclyToken **taken = out.taken.nextSlot();
  if (slot == nullptr || taken == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  *slot = drawn.drawn.release();
  out.drawn.keepNextSlot();
  *taken = region;
  out.taken.keepNextSlot();
  return QTZ_OK;
}

}  // namespace

void releaseDrawnBitmaps(QtzState *state, qtz::GrowableArray<uint32_t *> *drawn) {
  for (int32_t i = 0; i < drawn->size(); ++i) qtz::release(state, drawn->data()[i]);
}

int32_t regionsAsSymbols(NorvEncoder *encoder, int32_t b,
                         qtz::OwnedBlock<TclyTextInstance> &instances, int32_t *count,
                         qtz::OwnedBlock<FoldedShape> &folded, int32_t *foldedCount,
                         const LineRegions &lines, RegionSymbols &out) {
  QtzState *state = encoder->state;
  const TclyPageRecord &page = encoder->section->pages[b];
  const NorvPageSymbols &own = encoder->pageSymbols[b];
  TclySymbolRecord *first = encoder->symbols + own.first;
  int32_t fresh = 0;
  for (int32_t i = 0; i < own.count; ++i) fresh += first[i].emitted == 0 ? 1 : 0;
  if (fresh == 0 || encoder->regionSegmentsOnly != 0) return QTZ_OK;
  const int64_t split = page.splitRow;
  const bool striped = split > 0 && split < page.height;
  int32_t inStripe[2] = {0, 0};
  for (int32_t i = 0; i < *count; ++i) inStripe[striped && instances.get()[i].y >= split]++;
  qtz::GrowableArray<RegionBand> bands(state);
  const StripeSplit stripes{striped, split};
  auto weigh = [&](const TclyToken *region, bool second) -> int32_t {
    if (inStripe[second ? 1 : 0] == 0) return QTZ_OK;
    return takeBands(state, region, second, stripes, folded.get(), *foldedCount, bands, out);
  };
  for (const QtzAdtListNode *g = page.generics != nullptr ? page.generics->head : nullptr;
       g != nullptr; g = g->next) {
    const auto *region = static_cast<const TclyToken *>(g->data);
    if (joinedRegion(region, folded.get(), *foldedCount)) continue;
    if (int32_t status = weigh(region, striped && bottomRowOf(region) >= split); status != QTZ_OK)
      return status;
  }
  for (int32_t i = 0; i < lines.held.count; ++i) {
    const TclyToken *region = &lines.regions.get()[i];
    if (joinedRegion(region, folded.get(), *foldedCount)) continue;
    if (int32_t status = weigh(region, lines.stripes.get()[i] == 2); status != QTZ_OK)
      return status;
  }
  const int32_t n = bands.size();
  if (n == 0) return QTZ_OK;
  out.records.reset(static_cast<TclySymbolRecord *>(
      qtz::allocate(state, sizeof(TclySymbolRecord) * (size_t(own.count) + size_t(n)))));
  qtz::OwnedBlock<TclyTextInstance> grown(
      state, static_cast<TclyTextInstance *>(
                 qtz::allocate(state, sizeof(TclyTextInstance) * (size_t(*count) + size_t(n)))));
  qtz::OwnedBlock<FoldedShape> marks(
      state, static_cast<FoldedShape *>(qtz::allocate(
                 state, sizeof(FoldedShape) * (size_t(*foldedCount) + size_t(out.taken.size())))));
  if (!out.records || !grown || !marks) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  TclySymbolRecord *records = out.records.get();
  std::copy(first, first + own.count, records);
  for (int32_t j = 0; j < n; ++j) {
    const RegionBand &band = bands.data()[j];
    records[own.count + j] = symbolRecord(
        const_cast<uint32_t *>(band.rows), static_cast<uint16_t>(band.width),
        static_cast<uint16_t>(band.height), static_cast<uint16_t>(band.wordsPerRow), 1);
  }
  out.count = own.count + n;
  TclyTextInstance *placed = grown.get();
  for (int32_t i = 0; i < *count; ++i) {
    placed[i] = instances.get()[i];
    const TclySymbolRecord *s = placed[i].symbol;
    if (s >= first && s < first + own.count) placed[i].symbol = records + (s - first);
  }
  for (int32_t j = 0; j < n; ++j) {
    const RegionBand &band = bands.data()[j];
    placed[*count + j] =
        TclyTextInstance{&records[own.count + j], nullptr, static_cast<int32_t>(band.left),
                         static_cast<int32_t>(band.top + band.height - 1)};
  }
  *count += n;
  std::stable_sort(placed, placed + *count, above);
  instances.reset(grown.release());
  std::copy(folded.get(), folded.get() + *foldedCount, marks.get());
  for (int32_t i = 0; i < out.taken.size(); ++i)
    marks.get()[(*foldedCount)++] = {nullptr, nullptr, 0, 0, out.taken.data()[i]};
  folded.reset(marks.release());
  return QTZ_OK;
}

}  // namespace norvenc
