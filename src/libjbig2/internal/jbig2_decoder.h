// JBIG2 decoder driver: a segment stream (ITU-T T.88, the embedded form: segments back to
// back, no file header) held in memory becomes a bilevel page image.
//
// A globals decoder (keep-all 1, compose 0) decodes the shared global segments of a document
// once; a page decoder borrows its segments (QtzJbig2_attachGlobals) and decodes one strip of
// page segments onto a page that the caller allocates through a callback. Every segment stays
// on the active list until the end of its page (global segments, of page 0, and everything with
// keep-all, until the decoder is freed): retention flags are not trusted, as encoders in use
// clear them on segments that later segments still refer to. After any failure a decoder is
// fit only for QtzJbig2_freeDecoder.
//
// Deliberate choices, each with its status:
// - an MQ end marker is 0xFF followed by a byte of 0xA0 or more (0x90 to 0x9F are data);
// - symbol dictionaries and text regions whose arithmetic data does not end at a marker that
//   the decoder reached, a referred-to segment that is not there, a segment type without a
//   handler: 107 (corrupt data);
// - intermediate or refinement regions on a page whose flags deny them: decoded, counted in
//   one warning (QTZ_MSG_WARNING) at the end of the decode call;
// - an extension of a type this decoder does not know fails (107), whatever its necessary bit;
// - a refinement region on a striped page: 2;
// - the globals decoder reads every segment of a block up to its end (or an end-of-file
//   segment): a section's dictionaries may be a chain of several in one block;
// - page sides above 2^24, pages or regions of more than 2^31 pixels, and sizes of 0: 107;
//   a data length shorter than its type's fixed part: 107, longer than the bytes left: 2003;
// - an MMR generic region of more lines than its coded data can hold (jbMmrDataCovers): 107
//   before anything of its size is allocated (arithmetic data bounds nothing: a few bytes
//   code a blank page of any size);
// - a generic or refinement region that does not lie inside its page: 107 before decoding;
//   a page whose bits (rows of whole words and a row table of 8 bytes a row) are more than
//   pixelLimit: 107 before it is allocated;
// - a decode call that would do more work (regions, symbols, patterns, gray planes and drawn
//   instances together, images counted in the bits they occupy and the pixels of slow paths
//   weighted by their cost) than its work bound: 107 before the allocation. The bound is a
//   base and so much per byte of input (jbWorkBound), and kJbPageDraws times the bits of every
//   page the call allocates, together at most workLimit (and pixelLimit), a limit that a page
//   of more bits than half of it raises to kJbPageWork times its bits;
// - symbol dictionaries that would hold more than symbolLimit exported symbols together (those
//   of attached global dictionaries counted), or a dictionary or text region that would list
//   more than symbolLimit symbols: 107 before allocating. A dictionary shares the bitmaps of
//   the symbols it re-exports and holds a reference to each dictionary it took them from;
// - symbol or pattern dictionaries whose bitmaps and records would take what the dictionaries
//   on the active list keep (attached ones counted) beyond keptLimit bits: 107 before
//   allocating. The count lasts from call to call, so that a globals decoder fed one block
//   after another holds at most keptLimit bits however many blocks it is fed;
// - a second page-information segment replaces the page (the old one goes to the release
//   callback first);
// - a segment of a page past highestPage is decoded like any other; a verbose decoder logs it.
#ifndef NORV_JBIG2_DECODER_H
#define NORV_JBIG2_DECODER_H

#include <cstdint>

#include "jbig2_segment.h"
#include "qtz_adt.h"
#include "qtz_image.h"
#include "qtz_owners_internal.h"
#include "qtz_state.h"

// The page hooks: user is the decoder's pageUser, handed over as it is.
typedef int32_t (*Jbig2PageAllocFn)(QtzState *state, int32_t width, int32_t height, QtzImage **page,
                                    void **cookie, void *user);
typedef int32_t (*Jbig2PageFreeFn)(QtzState *state, QtzImage **page, void *user);

struct Jbig2DeferredRegion {
  int32_t width;
  int32_t height;
  int32_t x;
  int32_t y;
  uint8_t op;
  QtzImage *image;
};

struct Jbig2Decoder {
  Jb2File *stream;
  QtzAdtList *active;
  QtzAdtList *seen;
  QtzImage *page;
  Jbig2PageInfo info;
  uint8_t deferRegions;
  QtzAdtList *deferred;
  int32_t lastStripeEnd;
  int32_t lowestRow;
  uint32_t currentPage;
  int32_t highestPage;
  DataSource *source;
  uint8_t verbose;
  QtzState *state;
  char *dumpName;
  uint8_t noDump;
  char *dumpFormat;
  uint8_t keepAll;
  uint8_t composePage;
  Jbig2PageAllocFn allocPage;
  Jbig2PageFreeFn freePage;
  // The caller's record for its page hooks; null unless the caller sets it after
  // QtzJbig2_newDecoder (it must outlive every decode call and the decoder's release).
  void *pageUser;
  void *cookie;
  // The largest page in bits (rows of whole words and a row table); -1 for no bound.
  // QtzJbig2_newDecoder sets kJbig2DefaultPixelLimit.
  int64_t pixelLimit;
  // The work one decode call may do (pages, regions, symbols, patterns, gray planes,
  // instances; jbWorkBound) beside the work bound of its input, at most pixelLimit; -1 for no
  // bound but pixelLimit (both -1: no bound at all). QtzJbig2_newDecoder sets
  // kJbig2DefaultWorkLimit.
  int64_t workLimit;
  // Symbols the dictionaries on the active list export together (attached ones counted), and
  // the most they may: the bound of one document's dictionaries. -1 for no bound;
  // QtzJbig2_newDecoder sets kJbig2DefaultSymbolLimit.
  int64_t symbolsHeld;
  int64_t symbolLimit;
  // Bits the dictionaries on the active list keep (attached ones counted: symbol and pattern
  // bitmaps and their records), and the most they may: one budget for all a document's
  // decoders keep, whatever the number of calls that decoded them. -1 for no bound;
  // QtzJbig2_newDecoder sets kJbig2DefaultKeptLimit.
  int64_t keptBits;
  int64_t keptLimit;
  // Regions of the current page that its page-information flags deny (intermediate regions
  // without the auxiliary-buffer flag, refinements without the refinement flag): decoded, and
  // counted in one warning at the end of the decode call.
  int32_t deniedRegions;
};

// 2^28 bits are 32 MB: the largest page with its row table (twice an A2 sheet at 600 dpi or a
// letter page at 1200 dpi, about 2^27 bits each), or what a document's dictionaries keep. The
// work of a call, 3 x 2^26 units, takes up to 1.2 s on a loaded machine (jbWorkBound): a page
// of 2^27 bits with a region of arithmetic data over all of it, or refined over half of it. A
// symbol record is 48 bytes: 2^21 of them are 96 MB.
inline constexpr int64_t kJbig2DefaultPixelLimit = int64_t{1} << 28;
inline constexpr int64_t kJbig2DefaultWorkLimit = int64_t{3} << 26;
inline constexpr int64_t kJbig2DefaultSymbolLimit = int64_t{1} << 21;
inline constexpr int64_t kJbig2DefaultKeptLimit = int64_t{1} << 28;

namespace jbig2 {

int32_t QtzJbig2_newDecoder(Jbig2Decoder **out, uint8_t verbose, const char *dumpName,
                            const char *dumpFormat, uint8_t noDump, int32_t highestPage,
                            uint8_t keepAll, uint8_t composePage, Jbig2PageAllocFn allocPage,
                            Jbig2PageFreeFn freePage, QtzState *state);
void QtzJbig2_freeDecoder(Jbig2Decoder **decoder);
// Everything a decoder holds, also one that was never completed; the free of OwnedDecoder.
void releaseDecoder(Jbig2Decoder *decoder);
using OwnedDecoder = qtz::Owner<Jbig2Decoder, releaseDecoder>;
int32_t QtzJbig2_decodeGlobals(Jbig2Decoder *decoder, const uint8_t *data, size_t length);
int32_t QtzJbig2_decodePage(Jbig2Decoder *decoder, const uint8_t *data, size_t length,
                            void **cookie);
int32_t QtzJbig2_attachGlobals(Jbig2Decoder *decoder, Jbig2Decoder *globals);

int32_t defaultAllocPage(QtzState *state, int32_t width, int32_t height, QtzImage **page,
                         void **cookie, void *user);
int32_t defaultFreePage(QtzState *state, QtzImage **page, void *user);

}  // namespace jbig2

#endif
