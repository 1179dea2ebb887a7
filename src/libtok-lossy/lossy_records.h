// Records of the lossy token classifier and the operations its units share: prepared tokens
// (bitmap with blank columns on the left, complemented dilation), classes with their count
// accumulators, the class table indexed by representative size, and the bitmap tests.
//
// Coordinates: every token bitmap keeps `blank` (the dilation radius) white columns on its
// left. A member's offset is the position of its bitmap's top-left corner relative to its
// class representative's bitmap; a class's frame has its origin at the representative's.
#ifndef LOSSY_RECORDS_H
#define LOSSY_RECORDS_H

#include <algorithm>
#include <bit>
#include <cstdint>

#include "qtz_image_owner_internal.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "tok_lossy_internal.h"

namespace tok {

inline constexpr int32_t kAssert = QTZ_ERR_ASSERT;
inline constexpr int32_t kNoMemory = QTZ_ERR_NO_MEMORY;
inline constexpr int32_t kMaxShiftTrials = 24;
inline constexpr int32_t kMaxCounted = 0x7FFF;

// Bitmap of a token or template: width includes the blank columns.
struct Bitmap {
  int32_t width;
  int32_t height;
  int32_t wordsPerRow;
  uint32_t *rows;
  int32_t black;
  int32_t border;
};

// Complemented dilation: 1 wherever the dilation does not cover, bits past the width included.
// `openNear` (same geometry, in the block of `rows`) is 1 where the dilation covers no pixel of
// the 3 x 3 block around (pixels outside the dilation count as uncovered): a pixel placed there
// is uncovered at every shift of up to one pixel each way.
struct Dilation {
  int32_t width;
  int32_t height;
  int32_t wordsPerRow;
  uint32_t *rows;
  int32_t black;
  uint32_t *openNear;
};

struct Token {
  int32_t width;  // without blank columns
  int32_t height;
  Bitmap *bitmap;  // none for members of frozen classes and reinserted members
  Dilation *dilation;
  int32_t x;  // offset in the class frame
  int32_t y;
  int32_t black;
  uintptr_t user;
};

// Union of the member boxes in the class frame, and the count image of the members.
struct Accumulator {
  QtzImage *image;  // type 1 (8-bit) or 8 (16-bit), spanning the bounds plus 2 pixels
  int32_t minX, minY, maxX, maxY;
  int32_t count;
  uint8_t is8Bit;
};

enum ClassFlags : uint32_t {
  kFrozen = 0x01,
  kFull = 0x02,
  kOwnsTemplate = 0x04,
  kTemplateCurrent = 0x08,
  kChecked = 0x10,
  kCarried = 0x20,
  kUnchanged = 0x40,
  kSeen = 0x80,
  // The class was made by a token that was tested against every class then in place, in the
  // cells its size looks at, and matched none; its representative is still that token.
  kProbed = 0x100
};

struct Class {
  QtzAdtList *members;  // Token records
  Token *rep;
  Accumulator *acc;
  uint32_t flags;
  uint32_t stamp;       // the clock when it was placed in a cell or its representative changed
  uintptr_t classWord;  // the caller's word (pointer-sized: it may hold a record)
  // Its last activity (lossy_recent.h): the count of tokens added when it was made, a token
  // last joined it or it took in another class.
  uint32_t active;
};
// Class records live in pool class 3: the last activity makes them larger than class 2's blocks.
inline constexpr int32_t kClassPool = 3;

// A class in the exact index: the key of its representative's pixels and the cell it sits in.
struct ExactEntry {
  uint64_t key;
  Class *cls;  // null: a free slot
  int32_t x;
  int32_t y;
};

// The representatives of classes of one size, bit-sliced (lossy_slices.cpp): in groups of 64
// classes, one word per pixel of their dilations' frame, whose bit j is set where class j's
// dilation leaves the pixel uncovered, then one word per pixel of their bitmaps' frame, set where
// class j's bitmap is black. Classes 64 g to 64 g + 63 make group g, at words + g * stride.
struct Slices {
  int32_t width;  // the representatives' width (without blank columns) and height
  int32_t height;
  int32_t stride;       // words of a group: the dilation frame's pixels, then the bitmap frame's
  int32_t count;        // classes sliced
  int32_t groups;       // groups allocated
  uint64_t *words;      // owned
  uint64_t *decided;    // per group: the classes whose pairs the slices decide (owned)
  int32_t *population;  // per word of a group: the classes of all groups that set it (owned)
};

// Where a token's pixels fall in the slices of one size at each trial shift that leaves its
// pixels on the frame (lossy_slices.cpp), in the order of the trial shifts: positions begin[k]
// to end[k] - 1 of shift k, words of a group, for the entry trial[k] of kTrialShifts; shifts:
// how many are left.
struct SliceQuery {
  const int32_t *positions;
  int32_t begin[kMaxShiftTrials + 1];
  int32_t end[kMaxShiftTrials + 1];
  uint8_t trial[kMaxShiftTrials + 1];
  int32_t shifts;
};

// One cell of the black-count index (lossy_black_index.cpp): its classes by rank (their
// position among the cell's indexed classes in list order), with their representatives' black
// counts and their last activities when indexed or last looked at (never later than the class's
// own), each array padded to whole groups of 64 (black count -1); cell: the key of (x, y), -1 for
// a free slot. The slices are made on demand, as far as a search needs them.
struct BlackCell {
  int64_t cell;
  int32_t *black;
  uint32_t *active;
  Class **classes;
  int32_t count;
  int32_t capacity;
  Slices slices;
};

// The classes of one cell's list, for a merge pass (lossy_black_index.cpp): `entries` in list
// order (a class merged away has cls null), `byBlack` the orders sorted by kind (a settled class's
// pairs with other settled classes were compared already), black count, last activity and order,
// and `marks` one bit per order, for the window of one class.
struct ViewEntry {
  int32_t black;
  uint32_t flags;  // the class's, its stamp, member count and representative's size: a B class
  uint32_t stamp;  // does not change in a walk
  int32_t members;
  int32_t width;
  int32_t height;
  Class *cls;
  QtzAdtListNode *node;
};
struct BlackOrder {
  uint32_t kind;  // ViewKind bits
  int32_t black;
  int32_t order;
  uint32_t active;  // the class's last activity (lossy_recent.h)
};
// What a pass's window tells its classes apart by: settled, unchanged since the previous pass of
// mode 0 (kUnchanged), made by a token that its lookup refused every class in place (kProbed).
enum ViewKind : uint32_t { kKindSettled = 1, kKindUnchanged = 2, kKindProbed = 4, kKinds = 8 };
struct ListView {
  ViewEntry *entries;
  BlackOrder *byBlack;            // sorted by kind, then black count, last activity and order
  int32_t kindStart[kKinds + 1];  // where each kind starts in byBlack
  uint64_t *marks;
  int32_t count;
  int32_t capacity;
  Slices slices;  // of the entries in order, made on demand
};

// A pair refused by a token's lookup through shapesAgree alone (lossy_refusals.cpp): the stamp
// the token's class was to take and the stamp of the class tested. The pairs in the order made,
// and the range of the last made stamp asked about (madeCached, 0 for none).
struct RefusedPair {
  uint32_t made;
  uint32_t tested;
};
struct RefusedPairs {
  RefusedPair *pairs;
  int32_t count;
  int32_t capacity;
  uint32_t madeCached;
  int32_t from;
  int32_t to;
};

}  // namespace tok

// One cell of the class table: the list of the classes whose representative has its size, and
// its key (tok::cellKey of width and height).
struct TokClassCell {
  int64_t key;
  QtzAdtList *list;
};

// The cells that hold a list, sorted by key: by heights, then widths (lossy_cells.cpp). A cell
// stays once made, also when its list runs empty, until the section ends.
struct TokClassTable {
  TokClassCell *cells;
  int32_t count;
  int32_t capacity;
};

struct TokTokenizer {
  TokOptions opt;
  int32_t passes;        // dilation passes
  const uint8_t *table;  // dilation table
  TokClassTable classes;
  int32_t classCount;
  int32_t (*offsets)[2];  // size offset table: (dw, dh) pairs
  int32_t offsetCount;
  int32_t *blackScratch;  // member black counts for the median
  int32_t blackCapacity;
  int32_t *histScratch;  // histogram of count values
  int32_t histCapacity;
  // Counters for measurements: pairs put to the bitmap test (hausMatch), and of them those the
  // slices settled 64 at a time (lossy_slices.cpp) without reading their rows.
  int64_t matchCalls;
  int64_t screenedCalls;
  // Bitmap tests refused only by shapesAgree (a refusal that may not hold with the roles
  // swapped), and whether the trial shifts come in opposite pairs (any refusal before
  // shapesAgree then holds with the roles swapped).
  int64_t agreeRefusals;
  bool pairedShifts;
  tok::RefusedPairs refused;  // the section's lookup refusals by shapesAgree
  // With the exact settings, the classes by the key of their pixels (lossy_exact.cpp); stale
  // (rebuilt by the next token) after anything but a token's new class changed the classes.
  tok::ExactEntry *exact;
  int32_t exactCapacity;
  int32_t exactCount;
  bool exactStale;
  // The classes of each cell by black count (lossy_black_index.cpp); stale as the exact index.
  tok::BlackCell *blackCells;
  int32_t blackCellCapacity;
  int32_t blackCellCount;
  bool blackStale;
  int32_t *queryScratch;  // the positions of a slice query
  int64_t queryCapacity;
  tok::SliceQuery sliceQuery;  // the query of the screen under way (lossy_records.h, Screen)
  uint8_t sliceTrials[64];     // the first error-free trial shift of each class it kept
  tok::ListView view;          // the merge passes' scratch
  int64_t placements;          // classes placed in a cell so far
  uint32_t tokensAdded;        // tokens added so far (it stays at its largest value)
  uint32_t prunedAt;           // tokensAdded when the black-count index last left out idle classes
  uint32_t clock;              // the last stamp given (it stays at its largest value)
  // Classes stamped before this were all in place, as they are, when a mode 0 pass of the
  // running refinement compared its pairs: two of them need no comparison again. 0: none.
  uint32_t settledBefore;
};

namespace tok {

// Set bits of a word: the POPCNT instruction where the build targets it, else a few shifts and
// adds inline (the portable std::popcount calls the compiler's run-time library on x86-64).
inline int32_t bitCount(uint32_t w) {
#if defined(__POPCNT__)
  return __builtin_popcount(w);
#else
  w = w - ((w >> 1) & 0x55555555U);
  w = (w & 0x33333333U) + ((w >> 2) & 0x33333333U);
  return static_cast<int32_t>((((w + (w >> 4)) & 0x0F0F0F0FU) * 0x01010101U) >> 24);
#endif
}

// A class placed in a cell or given another representative takes the next stamp (and is no
// longer known as probed).
inline void stampClass(TokTokenizer *tok, Class *cls) {
  if (tok->clock < UINT32_MAX) ++tok->clock;
  cls->stamp = tok->clock;
  cls->flags &= ~kProbed;
}

inline bool settled(const TokTokenizer *tok, const Class *cls) {
  return cls->stamp < tok->settledBefore;
}

// ---- Tables (lossy_tables.cpp) ----
const uint8_t *gapCrossTable();
const uint8_t *plusTable();
const uint8_t *squareTable();
// The diamond around 32 pixels as words, pixel p at bit 31 - p of each: its pixel (centre),
// the direct neighbours, the diagonal ones and the pixels two away in the four directions.
struct Neighbourhood {
  uint32_t centre, up, down, left, right, upLeft, upRight, downLeft, downRight, up2, down2, left2,
      right2;
};
// The pass of one of the three tables above over 32 pixels at once (bit 0 of the entries);
// false, leaving *word alone, for any other table.
bool tableWord(const uint8_t *table, const Neighbourhood &n, uint32_t *word);

// ---- Tokens (lossy_dilate.cpp) ----
// Makes a token from the caller's record: rows taken over or copied, shifted right by the
// blank columns, black count, dilation and border count. Owns input rows as documented.
int32_t makeToken(TokTokenizer *tok, const TokInputToken &in, bool keepInput, Token **out);
// Makes the complemented dilation of a bitmap (and its border count).
int32_t dilateBitmap(TokTokenizer *tok, Bitmap *bitmap, Dilation **out);
void freeBitmap(TokTokenizer *tok, Bitmap *bitmap);
void freeDilation(TokTokenizer *tok, Dilation *dilation);
void dropBitmap(TokTokenizer *tok, Token *token);  // frees bitmap and dilation
void freeToken(TokTokenizer *tok, Token *token);
int32_t reportStatus(TokTokenizer *tok, int32_t status);  // reports 1 (others pass)

// ---- Bitmap tests (lossy_match.cpp) ----
int32_t errorBudget(int32_t border, const TokTokenizer *tok);
// B's black pixels outside A's dilation with B at (dx, dy) from A; above limit = too many.
int32_t countOutside(const Dilation &aDil, const Bitmap &b, int32_t dx, int32_t dy, int32_t limit,
                     const TokTokenizer *tok);
// B's black pixels, with B at (dx, dy) from A, on the rows and words of A's dilation and
// outside the dilation at every shift of up to one pixel each way from there (on its openNear):
// a lower bound of countOutside at each of those shifts; above limit = too many.
int32_t countOutsideNear(const Dilation &aDil, const Bitmap &b, int32_t dx, int32_t dy,
                         int32_t limit, const TokTokenizer *tok);
// Pixels in which A and B (at (dx, dy) from A) differ; above limit = too many.
int32_t countDifferences(const Bitmap &a, const Bitmap &b, int32_t dx, int32_t dy, int32_t limit);
// Largest number of set pixels in a 3 x 3 window centred on rows 1 to height - 2.
int32_t densestErrorWindow(const uint32_t *rows, int32_t wordsPerRow, int32_t width,
                           int32_t height);
// Whether A and B, aligned at the trial shift around (dx, dy) where they differ least, differ
// only by edge noise (see lossy_match.cpp): in under a tenth of the smaller black count (or, for
// shapes of 60 pixels or more, up to 22 % of the smaller border count less two, 26 % for thin
// shapes), without two adjacent differing pixels away from the outlines; from 60 pixels on up to
// 22 % (30 % for thin shapes) when both outlines are noisy and the differences are also spread
// along the outline, come from both shapes and keep the Euler number.
bool shapesAgree(const Bitmap &a, const Bitmap &b, int32_t dx, int32_t dy, const TokTokenizer *tok);
bool hausMatch(const Token &a, const Token &b, int32_t *dx, int32_t *dy, TokTokenizer *tok);
// hausMatch where the trial shifts are known to take entry `trial`: where both error budgets are
// 0 and no cluster of errors is allowed to reject a shift without errors (maxClusterErrors not
// negative), the first trial shift around (*dx, *dy) at which each bitmap lies on the other's
// dilation (lossy_slices.cpp finds it for many classes at once).
bool hausMatchAtTrial(const Token &a, const Token &b, int32_t trial, int32_t *dx, int32_t *dy,
                      TokTokenizer *tok);
// Whether the first `trials` + 1 trial shifts hold the opposite of each of theirs.
bool pairedTrialShifts(int32_t trials);

// ---- Lookup refusals by the shape test (lossy_refusals.cpp) ----
// Notes that the running lookup refused `tested` by shapesAgree alone, for the class the token
// will make (the next stamp). 1 (reported) when memory runs out.
int32_t noteShapeRefusal(TokTokenizer *tok, const Class *tested);
// Whether the lookup of the token that made the class stamped `made` refused the class stamped
// `tested` by shapesAgree alone.
bool refusedByShape(TokTokenizer *tok, uint32_t tested, uint32_t made);
void clearShapeRefusals(TokTokenizer *tok);
// The largest difference of black counts at which a bitmap can match any other: hausMatch
// refuses every pair whose black counts differ by more than either one's reach.
int32_t blackReach(const Bitmap &b);
void hausBestShift(const Token &a, const Token &b, int32_t *dx, int32_t *dy,
                   const TokTokenizer *tok);
extern const int32_t kTrialShifts[kMaxShiftTrials + 1][2];

// ---- Classes (lossy_class.cpp) ----
int32_t buildOffsetTable(TokTokenizer *tok);
int32_t placeClass(TokTokenizer *tok, Class *cls);  // appends to the cell of its rep's size
int32_t newClass(TokTokenizer *tok, Token *token, Class **out);
int32_t addMember(TokTokenizer *tok, Class *cls, Token *token, int32_t x, int32_t y);
int32_t ensureAccumulator(TokTokenizer *tok, Class *cls);
int32_t ensureCountImage(TokTokenizer *tok, Class *cls);  // from the members' bitmaps
// Median black count of the members (for an even count, the mean of the values at positions
// n/2 and n/2 + 1 of the ascending order, the second clamped to n - 1).
int32_t medianBlack(TokTokenizer *tok, const Class *cls, int32_t *median);
// dst takes src's counts with src's frame placed at (ox, oy) in dst's; a side without count
// image is counted from its members' bitmaps.
int32_t mergeAccumulators(TokTokenizer *tok, Accumulator *dst, const QtzAdtList *dstMembers,
                          const Accumulator *src, const QtzAdtList *srcMembers, int32_t ox,
                          int32_t oy);
void shiftMembers(QtzAdtList *members, int32_t dx, int32_t dy);
int32_t freezeClass(TokTokenizer *tok, Class *cls, bool force);
int32_t updateRepresentative(TokTokenizer *tok, Class *cls);
int32_t verifyMembers(TokTokenizer *tok, Class *cls);
int32_t realignMembers(TokTokenizer *tok, Class *cls);
void freeClass(TokTokenizer *tok, Class *cls);
void freeAccumulator(TokTokenizer *tok, Accumulator *acc);
// A class record with its member list but none of its tokens (those stay the caller's).
void freeEmptyClass(TokTokenizer *tok, Class *cls);

// ---- The class table (lossy_cells.cpp) ----
// The key of cell (x = width, y = height): keys sort by heights, then widths.
inline int64_t cellKey(int32_t x, int32_t y) {
  return (int64_t{y} << 32) | static_cast<uint32_t>(x);
}
inline int32_t cellWidth(int64_t key) {
  return static_cast<int32_t>(key & 0xFFFFFFFF);
}
inline int32_t cellHeight(int64_t key) {
  return static_cast<int32_t>(key >> 32);
}
// The list of cell (x, y); null when the cell has none (any x or y, negative ones included).
QtzAdtList *cellAt(const TokClassTable &table, int64_t x, int64_t y);
// The list of cell (x, y), made empty when the cell has none (the table unchanged on failure).
int32_t takeCell(TokTokenizer *tok, int32_t x, int32_t y, QtzAdtList **out);
// The position of the first cell whose key is above `key`.
int32_t cellAfter(const TokClassTable &table, int64_t key);
// Calls f(x, y, list) for every cell in key order; cells made during the walk with a key above
// the current cell's are visited too. Stops at the first non-zero status.
template <typename F>
int32_t forEachCell(TokClassTable &table, F &&f) {
  for (int32_t i = 0; i < table.count;) {
    const TokClassCell cell = table.cells[i];
    const int32_t status = f(cellWidth(cell.key), cellHeight(cell.key), cell.list);
    if (status != 0) return status;
    // Cells made before this one moved it along.
    i = i < table.count && table.cells[i].key == cell.key ? i + 1 : cellAfter(table, cell.key);
  }
  return 0;
}
// Frees every cell's list (not the classes) and empties the table.
void clearCells(TokTokenizer *tok);

// ---- Exact classes (lossy_exact.cpp) ----
// Whether the settings match only equal pixels: no dilation and no error pixels at any border.
bool exactSettings(const TokTokenizer *tok);
uint64_t exactKey(const Token &token);
// Rebuilds a stale index from the class table.
int32_t refreshExact(TokTokenizer *tok);
// Room for one more entry, so that the insertion after a new class cannot fail.
int32_t reserveExact(TokTokenizer *tok);
void insertExact(TokTokenizer *tok, const ExactEntry &entry);
enum class ExactLookup { kNone, kOne, kAmbiguous };
// The classes of the token's key in the cells its walk visits, confirmed by the bitmap test:
// none, one (*found and its shift), or more than one (the walk decides).
ExactLookup findExact(TokTokenizer *tok, const Token &t, uint64_t key, Class **found, int32_t *dx,
                      int32_t *dy);
// Whether two classes, not both carried over, have the same key (not reported on failure).
int32_t exactMergePossible(TokTokenizer *tok, bool *possible);

// ---- Representatives by pixel (lossy_slices.cpp) ----
// Room for `count` classes whose representatives are width x height (blank columns not
// counted); slices of another size are emptied first. *fits false: the slices do not take that
// size (nothing changed).
int32_t reserveSlices(TokTokenizer *tok, Slices *s, int32_t width, int32_t height, int32_t count,
                      bool *fits);
// Slices the next class (a null class, or one the slices do not decide, is only counted); needs
// the room reserved.
void sliceClass(const TokTokenizer *tok, Slices *s, const Class *cls);
// Whether the slices decide the pairs of this token or representative: an error budget of 0, and
// the bitmap and dilation of its size.
bool slicesDecide(const TokTokenizer *tok, const Token &t);
// The positions of token q (one the slices decide) in the slices' frame, for q tested as the
// second bitmap of hausMatch against each class (with `mirrored`, as the first: the trial shifts
// are taken the other way).
int32_t prepareSliceQuery(TokTokenizer *tok, const Slices &s, const Token &q, bool mirrored,
                          SliceQuery *out);
// The candidates of a group (bits of its classes) that the slices decide and that pass a trial
// shift of hausMatch with the query's token (every other decided one fails them all), with
// trialOf[j] set to the first such shift of class j (its entry of kTrialShifts).
uint64_t screenSlices(const Slices &s, const SliceQuery &q, int32_t group, uint64_t candidates,
                      uint8_t *trialOf);
void freeSlices(TokTokenizer *tok, Slices *s);
// What the query of a screen of token t costs, in bitmap tests of one pair: it reads about
// (trials + 1) x (t's black pixels + its box) positions, as many as the bitmap tests of a
// sixtieth as many pairs (16 for 8 x 8 marks, about 60 for 150 dpi letters). A search screens
// its candidates when they are at least as many and the slices decide t's pairs (slicesDecide).
int64_t screenCost(const TokTokenizer *tok, const Token &t);

// A token's screen of one set of slices (`on` when it pays): the slices and the query (the
// tokenizer's sliceQuery: one screen at a time) are made for the first group with candidates.
// For the last group screened, `passing` holds the decided classes that pass a trial shift, and
// the tokenizer's sliceTrials the first one of each.
struct Screen {
  bool on;
  bool prepared;
  const Slices *slices;
  uint64_t passing;
};

// Screens the candidates of group `group`: *kept gets those the screen keeps: all of them when
// it is off or where the slices (from getSlices(&slices), null when the size is not sliced) do
// not decide; else those that do not fail every trial shift with token t (mirrored: see
// prepareSliceQuery), with s.passing and the tokenizer's sliceTrials for the decided ones.
template <typename GetSlices>
int32_t screenCandidates(TokTokenizer *tok, const Token &t, bool mirrored, Screen &s,
                         GetSlices getSlices, int32_t group, uint64_t candidates, uint64_t *kept) {
  *kept = candidates;
  s.passing = 0;
  if (!s.on || candidates == 0) return 0;
  if (!s.prepared) {
    s.prepared = true;
    int32_t status = getSlices(&s.slices);
    if (status == 0 && s.slices != nullptr) {
      status = prepareSliceQuery(tok, *s.slices, t, mirrored, &tok->sliceQuery);
    }
    if (status != 0) return status;
  }
  if (s.slices == nullptr) return 0;
  s.passing = screenSlices(*s.slices, tok->sliceQuery, group, candidates, tok->sliceTrials);
  *kept = (candidates & ~s.slices->decided[group]) | s.passing;
  return 0;
}

// The first error-free trial shift the screen found for class j of the last group screened; -1
// when it found none (the class was not decided).
inline int32_t screenedTrial(const TokTokenizer *tok, const Screen &s, int32_t j) {
  return (s.passing >> j & 1U) != 0 ? tok->sliceTrials[j] : -1;
}

// Counts as put to the bitmap test, and settled by the slices, the candidates of `screenedOut`
// below bit `below` (64: all of them).
inline void countScreened(TokTokenizer *tok, uint64_t screenedOut, int32_t below) {
  const uint64_t under = below >= 64 ? ~uint64_t{0} : (uint64_t{1} << below) - 1;
  const int32_t n = std::popcount(screenedOut & under);
  tok->matchCalls += n;
  tok->screenedCalls += n;
}

// ---- Classes by black count (lossy_black_index.cpp) ----
// Rebuilds a stale index from the class table.
int32_t refreshBlackIndex(TokTokenizer *tok);
// Room for one more class in cell (x, y), made before the class joins the cell's list, so that
// indexPlacedClass cannot fail; then the class appended to the list joins the index.
int32_t reserveIndexed(TokTokenizer *tok, int32_t x, int32_t y);
void indexPlacedClass(TokTokenizer *tok, Class *cls, int32_t x, int32_t y);
// The index of cell (x, y); null when it has no class.
BlackCell *indexedCell(const TokTokenizer *tok, int32_t x, int32_t y);
// Whether at least `count` of the cell's classes have a black count in [lo, hi].
bool blackCountReaches(const BlackCell &cell, int64_t lo, int64_t hi, int64_t count);
// The classes of ranks 64 k to 64 k + 63 of the cell whose black count lies in [lo, hi] and that
// are in reach of the token being added, as the bits of their ranks less 64 k.
uint64_t windowGroup(const TokTokenizer *tok, BlackCell &cell, int32_t k, int64_t lo, int64_t hi);
// The slices of every class of the cell, made as far as they are not; null when the cell's size
// is not sliced.
int32_t cellSlices(TokTokenizer *tok, BlackCell *cell, const Slices **out);
void freeBlackIndex(TokTokenizer *tok);
// Fills the view with the list's classes (settled as the tokenizer says), marks clear.
int32_t viewList(TokTokenizer *tok, const QtzAdtList *list, ListView *view);
// Marks the classes from order `from` on, still in the list, whose black count lies in [lo, hi],
// whose last activity is near `a`'s and whose kind is among `kinds` (bit k for kind k).
void markWindow(ListView &view, int32_t from, int64_t lo, int64_t hi, const Class &a,
                uint32_t kinds);
// The slices of the view's classes (by order), for a list of the cell of that size, made as far
// as they are not since the view was filled (a class merged away is not decided); null when that
// size is not sliced. A class changed since the view was filled must not be screened.
int32_t viewSlices(TokTokenizer *tok, ListView &view, int32_t width, int32_t height,
                   const Slices **out);
void clearMarks(ListView &view, int32_t from);  // from `from` on
void freeListView(TokTokenizer *tok, ListView *view);
// Both indexes of the classes go stale: the classes changed other than by a token's new class.
inline void classesChanged(TokTokenizer *tok) {
  tok->exactStale = true;
  tok->blackStale = true;
}

// ---- Merging (lossy_merge.cpp) ----
int32_t refine(TokTokenizer *tok);
int32_t mergePass(TokTokenizer *tok, int mode);
int32_t relocateClasses(TokTokenizer *tok, int mode);

// Owners of the classifier's records, each given back through its free function above.
using OwnedToken = qtz::Owner<Token, freeToken, TokTokenizer>;
using OwnedDilation = qtz::Owner<Dilation, freeDilation, TokTokenizer>;
using OwnedAccumulator = qtz::Owner<Accumulator, freeAccumulator, TokTokenizer>;
using OwnedClass = qtz::Owner<Class, freeClass, TokTokenizer>;

// Calls f(cls) for every class, cells in key order (heights, then widths), in list order; classes
// added to later cells or to the end of the current list during the walk are visited too. Stops
// at the first non-zero status.
template <typename F>
int32_t forEachClass(TokTokenizer *tok, F &&f) {
  return forEachCell(tok->classes, [&f](int32_t, int32_t, QtzAdtList *list) {
    for (QtzAdtListNode *n = list->head; n != nullptr; n = n->next) {
      const int32_t status = f(static_cast<Class *>(n->data));
      if (status != 0) return status;
    }
    return 0;
  });
}

}  // namespace tok

#endif
