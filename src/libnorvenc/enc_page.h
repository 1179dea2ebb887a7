// The page output's shared records and steps, one file per job: the section's symbols
// (enc_section_symbols.cpp); a page's instances and its generic regions drawn, weighed by trial
// codings and coded by stripe (enc_page_regions.cpp); single shapes folded into regions and
// regions joined (enc_single_shapes.cpp); MMR bands of regions as page symbols
// (enc_region_symbols.cpp); and the page coding that runs them in order (enc_output.cpp, whose
// file comment tells the whole). Failures as enc_output.cpp says.
#ifndef ENC_PAGE_H
#define ENC_PAGE_H

#include <cstdint>

#include "enc_assembly.h"
#include "enc_kept_codes.h"
#include "qtz_owners_internal.h"

namespace norvenc {

// ---- Section symbols (enc_section_symbols.cpp)

// A symbol record over packed rows, not yet coded.
TclySymbolRecord symbolRecord(uint32_t *bitmap, uint16_t width, uint16_t height,
                              uint16_t wordsPerRow, uint8_t pageFlag);

// Frees the bitmaps of records [first, first + count) and clears them.
void releaseBitmaps(QtzState *state, TclySymbolRecord *symbols, int32_t first, int32_t count);

// An array of records that each own a bitmap (`bits`), freed with what is left in them.
template <typename Record>
void releaseBitmapArray(HeldArray *held, Record *items) {
  for (int32_t i = 0; i < held->count; ++i) qtz::release(held->state, items[i].bits);
  qtz::release(held->state, items);
}
template <typename Record>
using OwnedBitmaps = qtz::Owner<Record, releaseBitmapArray<Record>, HeldArray>;

// Builds the section's symbol array and page table (see the file comment); on success the
// encoder holds both and every coded class points to its record.
int32_t collectSectionSymbols(NorvEncoder *encoder);

// Frees the page-private bitmaps still held, points the page-private classes back at no
// record (they are not coded for later sections), and frees the page table.
void finishPrivateSymbols(NorvEncoder *encoder);

// ---- Instances and generic regions of a page (enc_page_regions.cpp)

// Instances in coding order: by bottom row, then left column.
bool above(const TclyTextInstance &a, const TclyTextInstance &b);

// The page's instances, sorted by bottom row: its lossy tokens, the compressed document's
// boxes, its small tokens. tokens (colour pages) receives one token record per instance whose
// colour is the instance's.
int32_t buildInstances(NorvEncoder *encoder, int32_t index, TclyTextInstance **out,
                       QtzTokenBitmap **tokensOut, int32_t *countOut);

// The bottom row of a generic region: it keeps its top row while it has its run list, and its
// bottom row once deskewing drew and turned it.
inline int64_t bottomRowOf(const TclyToken *region) {
  return region->runs != nullptr ? int64_t{region->y} + region->height - 1 : region->y;
}

// What is drawn into a generic region besides its own pixels: a symbol instance that is not
// placed by a text region (the symbol and its top-left pixel on the page), or another generic
// region of the page (`joined`, drawn at its own place; the symbol is null) coded as part of it.
struct FoldedShape {
  const TclyToken *region;
  const TclySymbolRecord *symbol;
  int32_t x;
  int64_t y;
  const TclyToken *joined;
};

// The top row of a generic region.
inline int64_t topRowOf(const TclyToken *region) {
  return bottomRowOf(region) - region->height + 1;
}

// The top row of a symbol instance (its y is the bottom row).
inline int64_t topRowOf(const TclyTextInstance &in) {
  return int64_t{in.y} - in.symbol->height + 1;
}

// A generic region as it is coded: the smallest box that holds the region's own box and the
// shapes folded into it, and its pixels (`drawn` when they had to be drawn, else the region's
// own bitmap).
struct DrawnRegion {
  explicit DrawnRegion(QtzState *state) : drawn(state) {}
  int64_t left = 0, top = 0;
  int32_t width = 0, height = 0, wordsPerRow = 0;
  const uint32_t *rows = nullptr;
  qtz::OwnedBlock<uint32_t> drawn;
};

// Draws the region from its runs, or takes its own bitmap when it has one; the folded shapes and
// joined regions of the region are ORed in.
int32_t drawRegion(QtzState *state, const TclyToken *region, const FoldedShape *folded,
                   int32_t foldedCount, DrawnRegion &out);

// The bytes of a region's generic regions (QtzJbig2_regionBytes, with the page's bytes beside a
// band); arithmetic coded, the coding is kept for the region's write, taking over the block
// `drawn` when the rows are drawn there (keepCode), and *coding (when given) receives its handle
// (null when none was kept).
int32_t weighRegion(NorvEncoder *encoder, const uint32_t *rows, int32_t wordsPerRow,
                    const KeptBox &box, int64_t *bytes, qtz::OwnedBlock<uint32_t> *drawn = nullptr,
                    const void **coding = nullptr);

// One generic region of the page with its folded shapes as immediate generic regions.
int32_t codeGenericRegion(NorvEncoder *encoder, const TclyToken *region, const FoldedShape *folded,
                          int32_t foldedCount);

// The bytes of the region's generic regions with its folded shapes (weighRegion; *coding as
// there).
int32_t regionBytes(NorvEncoder *encoder, const TclyToken *region, const FoldedShape *folded,
                    int32_t foldedCount, int64_t *bytes, const void **coding = nullptr);

// Whether the region is coded as part of another one.
bool joinedRegion(const TclyToken *region, const FoldedShape *folded, int32_t foldedCount);

// The generic regions of one stripe: those whose bottom row lies above `below` (every one with
// INT64_MAX), each coded and taken off the list.
int32_t codeGenericRegions(NorvEncoder *encoder, QtzAdtList *generics, int64_t below,
                           const FoldedShape *folded, int32_t foldedCount);

// The halftone regions of stripe `key`: pattern dictionary and halftone region with the
// halftone option, else generic regions of their bilevel copies.
int32_t codeHalftones(NorvEncoder *encoder, TclyPageRecord &page, int32_t key, int32_t pageNumber);

// Whether the page's generic regions are MMR coded (else by the MQ coder).
bool mmrRegions(const NorvEncoder *encoder);

// ---- Single shapes folded into generic regions, regions joined (enc_single_shapes.cpp)

// Single shapes (the instances at `members`) drawn into one region: its box and bitmap, and
// the bytes of its generic regions (`bytes`, negative when the box is too large for a region of
// the page).
struct ShapeRegion {
  uint32_t *bits;  // owned by the array holding the region
  int64_t left, top, width, height;
  int32_t wordsPerRow;
  int64_t bytes;
  const void *coding;  // the kept coding of the trial that weighed it (weighRegion), or null
};

// The generic regions of single shapes that no region of the page holds: each its place (left
// column, bottom row), size and bitmap (owned), and its stripe (1 or 2).
// The owner of the regions points at `held`: the record is never copied or moved.
struct LineRegions {
  HeldArray held;  // the state, and how many regions there are
  OwnedBitmaps<TclyToken> regions{&held};
  qtz::OwnedBlock<uint8_t> stripes{held.state};
  void add(ShapeRegion &region, uint8_t stripe) {
    TclyToken &line = regions.get()[held.count];
    line = TclyToken{};
    line.width = static_cast<uint16_t>(region.width);
    line.height = static_cast<uint16_t>(region.height);
    line.bits = region.bits;
    region.bits = nullptr;
    line.wordsPerRow = static_cast<uint16_t>(region.wordsPerRow);
    line.x = static_cast<int32_t>(region.left);
    line.y = static_cast<int32_t>(region.top + region.height - 1);
    stripes.get()[held.count++] = stripe;
  }
};

// The page's own symbols that one instance alone uses are drawn into generic regions rather
// than coded in the page dictionary and placed by a text region. One whose box lies inside one
// of the page's generic regions is drawn into that region (*folded receives those shapes): in
// the region's code it costs about what its bitmap does in a dictionary, and its width,
// symbol-ID code, placement and ID are saved (on printed music, whose staves make one generic
// region, most marks are single). The others go, stripe by stripe, to regions of their text
// lines (MMR) or of their stripe (arithmetic coding) where the measured bytes are fewer
// (foldStripe; on the scanned book pages measured most shapes are single, and their lines'
// regions take 4 to 14 % fewer bytes than their symbols with MMR; arithmetic coded, the nine
// scanned pages lose 3.5 % lossless, 0.7 % lossy). With MMR, those left as symbols may then go
// to a generic region beside them (foldNearShapes); arithmetic coded, that saved 8 bytes of the
// nine scanned pages lossless and cost 37 lossy, at two trial codings of each region with such
// shapes, and is not done. The folded symbols are marked emitted, so the page dictionary leaves
// them out, and their instances leave the list (its order kept).
int32_t foldSingleShapes(NorvEncoder *encoder, int32_t b, TclyTextInstance *instances,
                         int32_t *count, qtz::OwnedBlock<FoldedShape> &folded, int32_t *foldedCount,
                         LineRegions &lines);

// ---- Bands of generic regions as page symbols (enc_region_symbols.cpp)

// What a band of a generic region takes as a page symbol beside its code: its height, width and
// code size in the dictionary and its place and ID in the text region (measured on the scanned
// pages: 10 to 11 bytes a band).
constexpr int32_t kBandSymbolBytes = 11;

// The bitmaps drawn for the bands, freed.
void releaseDrawnBitmaps(QtzState *state, qtz::GrowableArray<uint32_t *> *drawn);
using OwnedDrawnBitmaps = qtz::Owner<qtz::GrowableArray<uint32_t *>, releaseDrawnBitmaps, QtzState>;

// The bands taken as page symbols: the drawn bitmaps, the regions taken, the page's symbol
// records with the bands after them.
// The owner of the drawn bitmaps points at `drawn`: the record is never copied or moved.
struct RegionSymbols {
  QtzState *state;
  qtz::GrowableArray<uint32_t *> drawn;         // region bitmaps drawn for the bands
  OwnedDrawnBitmaps drawnHeld{state, &drawn};   // gives them back
  qtz::GrowableArray<const TclyToken *> taken;  // the regions coded as bands
  qtz::OwnedBlock<TclySymbolRecord> records;    // copies of the page's own symbols, then bands
  int32_t count = 0;
  explicit RegionSymbols(QtzState *s) : state(s), drawn(s), taken(s), records(s, nullptr) {}
  RegionSymbols(const RegionSymbols &) = delete;
  RegionSymbols &operator=(const RegionSymbols &) = delete;
};

// MMR coding: the bands in which the page's generic regions and line regions would be coded
// (QtzJbig2_mmrBands) become symbols of the page dictionary, each placed once by the text region
// of its stripe, instead of generic region segments. A band's MMR code is the same in either
// place (alone in its height class, or beside bands of its height, whose union the dictionary
// splits where a common reader would misdraw it); as a symbol it costs its height, width and
// code size and its place in the text region (on the scanned pages some 12 bytes), as a segment
// its header, region information and flags (29 bytes). Only where the page codes a page
// dictionary and the band's stripe a text region anyway: a region with a band reaching out of
// its stripe, or in a stripe without instances, stays a generic region.
int32_t regionsAsSymbols(NorvEncoder *encoder, int32_t b,
                         qtz::OwnedBlock<TclyTextInstance> &instances, int32_t *count,
                         qtz::OwnedBlock<FoldedShape> &folded, int32_t *foldedCount,
                         const LineRegions &lines, RegionSymbols &out);

}  // namespace norvenc

#endif
