// Symbol dictionary segments (type 0, ITU-T T.88 6.5 and 7.4.2) and text region segments
// (types 4, 6 and 7, T.88 6.4 and 7.4.3) written by the encoder.
//
// A dictionary holds new symbols only, all exported (with its inputs' when asked), never refined
// or aggregated: arithmetic
// coded (each symbol a generic-template bitmap) or Huffman coded (height classes, each with one
// MMR-coded collective bitmap). Symbols are coded by
// height, then width, then their place in the array; with keepOrder the record's array is left
// in that order, so that a symbol's ID is its index.
//
// A text region places instances of the symbols of the dictionaries it refers to. Before
// coding it is planned: transposition (when the instances line up in columns rather than
// rows), the reference corner (BOTTOMLEFT, or TOPLEFT when transposed), SBDSOFFSET (the
// commonest gap between neighbours), the strip size (the cheapest by an estimate of the coded
// bits), the instance order (strip, then S) and, for Huffman coding, the FS, DS and DT tables
// (standard or custom, by cost) and the symbol-ID code (from the use counts). Huffman regions
// whose tables are chosen by cost take the layout and strip size whose coded bits are fewest;
// arithmetic regions (not caller-ordered) the strip size and SBDSOFFSET whose measured coding is
// shortest.
//
// The coding choices come from the stream's options (Jb2Options): arithmetic dictionaries,
// custom or fixed dictionary tables, the template and AT pixels of arithmetic symbol bitmaps,
// TPGDON (must be 0 for dictionaries: 107), arithmetic text regions, custom or fixed text
// tables, reference corner BOTTOMLEFT only (a transposed plan is then 10003), never transposed.
//
// Custom Huffman tables are written as table segments before the segment that uses them and
// appended to its referred-to list (the caller frees the list). Failures: 1 out of memory,
// 2001 short writes (reported); 2 for input the stream cannot carry (symbols of size 0 or above
// 2^24 per side, a collective bitmap or instance position out of the decodable range, more than
// 2^24 symbols, a strip step below 1 with fixed tables); 10003 for inconsistent records (wrong
// type, referred-to lists that do not match the dictionaries given, an instance whose symbol
// is in none of them). Bytes already in the sink stay there on failure.
#ifndef NORV_JBIG2_SYMBOL_ENCODE_H
#define NORV_JBIG2_SYMBOL_ENCODE_H

#include <cstdint>

#include "jb2_stream.h"
#include "jbig2_seg_write.h"
#include "jbig2_segment.h"

// A symbol dictionary to write: symbols[i] is {width, height, bitmap, words per row, ...}.
struct Jbig2SymbolDictRecord {
  Jbig2SegHeader header;  // type 0; refers to the input dictionaries, if any
  int32_t numSymbols;
  Jbig2Symbol *symbols;
  bool exportInputs;  // the input dictionaries' symbols are exported too, before the new ones
};

// A text region to write: instance i places symbol instances[i].symbol with its top-left pixel
// at (x, y) of the region.
struct Jbig2TextRegionRecord {
  Jbig2SegHeader header;  // type 4, 6 or 7; refers to the symbol dictionaries
  Jbig2RegionInfo region;
  int32_t numInstances;
  Jbig2SymbolInstance *instances;
};

// Called with the symbols or instances in coding order before anything of the segment is
// written; a non-zero status stops the coding with that status.
typedef int32_t (*Jbig2SymbolOrderFn)(const Jbig2Symbol *const *symbols, int32_t count, void *user);
typedef int32_t (*Jbig2InstanceOrderFn)(const Jbig2SymbolInstance *const *instances, int32_t count,
                                        void *user);

namespace jbig2 {
// Writes a symbol dictionary. inputs (numInputs entries, matching the header's referred-to
// segments) are dictionaries whose symbols precede the new ones; they are exported only when the
// record says so.
int32_t encodeSymbolDict(Jb2File *stream, Jbig2SymbolDictRecord *dict,
                         const Jbig2SymbolDictRecord *const *inputs, int32_t numInputs,
                         Jbig2SymbolOrderFn order, void *user, bool keepOrder);

// Huffman dictionaries of symbols placed by their bottom rows: the heights to code the symbols
// at so that fewer height classes are coded. A symbol padded with white rows above its own
// (drawn with OR they change nothing, and its bottom row stays where it was) joins the class of
// a taller height: a class costs some 48 bits beside its symbols' code (its height step, the end
// mark of its widths, its bitmap size, two byte alignments) and about a bit per row of its
// collective bitmap (each T.6 row codes its end), a padded row about half a bit (the other
// symbols of the class code that row anyway; measured on the scanned pages). The
// distinct heights are grouped into runs of at most kPaddedRunLength consecutive ones, each coded
// at its tallest, of least cost (dynamic programming). targets[k] receives the height of
// heights[k]; 1 when out of memory.
inline constexpr int32_t kPaddedRunLength = 64;
int32_t paddedClassHeights(QtzState *state, const int32_t *heights, int32_t n, int32_t *targets);

// Writes a text region. dicts holds one record per referred-to segment of the header, in the
// same order; symbol IDs run over them in that order. With keepOrder the instances are coded
// in the caller's order: not transposed, REFCORNER TOPLEFT, one strip (2 when the options
// keep BOTTOMLEFT only).
int32_t encodeTextRegion(Jb2File *stream, Jbig2TextRegionRecord *region,
                         const Jbig2SymbolDictRecord *const *dicts, Jbig2InstanceOrderFn order,
                         void *user, bool keepOrder);
}  // namespace jbig2

// ---- Planning (exposed for tests) ----

// Layout of a text region: T and S of an instance and its size in S.
struct Jbig2TextLayout {
  bool transposed;
  uint8_t refCorner;  // 0 BOTTOMLEFT, 1 TOPLEFT
  int32_t logStrips;  // LOGSBSTRIPS
  int32_t dsOffset;   // SBDSOFFSET, -16 to 15
  int64_t stripT;     // initial STRIPT
};

// T, S and the size in S of an instance under the layout.
struct Jbig2InstanceKey {
  int64_t t;
  int64_t s;
  int64_t size;
};
// An instance's place in coding order: its strip (T >> LOGSBSTRIPS), its S, the instance.
struct Jbig2OrderKey {
  int64_t strip;
  int64_t s;
  const Jbig2SymbolInstance *instance;
};
namespace jbig2 {
Jbig2InstanceKey instanceKey(const Jbig2TextLayout &layout, const Jbig2SymbolInstance &in);

// Transposed when the most crowded left column (x within the width) holds more instances than
// the most crowded bottom row (y + height - 1 within the height).
int32_t chooseTransposed(const Jbig2SymbolInstance *instances, int32_t count, int32_t width,
                         int32_t height, QtzState *state, bool *transposed);
// SBDSOFFSET, LOGSBSTRIPS and the initial STRIPT for the layout's transposition and corner.
int32_t chooseStripsAndOffset(const Jbig2SymbolInstance *instances, int32_t count,
                              Jbig2TextLayout *layout, QtzState *state);
// Strips of 2^logStrips rows: LOGSBSTRIPS and the initial STRIPT, the strip before the one of
// the lowest T (taken together with 0).
void setStripSize(Jbig2TextLayout *layout, int32_t logStrips, int64_t lowestT);
// The instances in coding order: by T >> LOGSBSTRIPS, then S, then their place in the array.
// keys: room for count keys, the sort's scratch (the keys are made once, not per comparison).
void sortTextInstances(const Jbig2TextLayout &layout, const Jbig2SymbolInstance **order,
                       int32_t count, Jbig2OrderKey *keys);

// Estimated bits of a DS, DT and FS value (the strip-size choice).
int32_t dsCostBits(int64_t d);
int32_t dtCostBits(int64_t d);
int32_t fsCostBits(int64_t d);
}  // namespace jbig2

#endif
