// Status codes, failure reports and memory helpers of the JBIG2 library.
//
// Every failure is reported once through the state's error sink (printer(stream, code, text))
// and returned: jbReport with a message of its own, qtz::report with the error table's text.
// Log lines go out with QTZ_MSG_REPORT only when the caller asked for verbose output. Memory
// comes from the state's hooks; jbAllocArray checks count x size for overflow, and a block of
// it is held on failure paths by a qtz::OwnedBlock (records by the owner next to their free
// function).
#ifndef NORV_JBIG2_REPORT_H
#define NORV_JBIG2_REPORT_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "qtz_internal.h"
#include "qtz_owners_internal.h"
#include "qtz_state.h"

enum Jbig2Status : int32_t {
  kJbOk = 0,
  kJbNoMemory = 1,
  kJbParam = 2,
  kJbDecode = 15,
  kJbBadData = 107,
  kJbNull = 118,
  kJbShortWrite = 2001,
  kJbEndOfData = 2003,
  kJbAssert = 10003
};

// Limits on sizes read from a stream: each side of a page or region, and the pixels of one.
inline constexpr int64_t kJbMaxSide = int64_t{1} << 24;
inline constexpr int64_t kJbMaxPixels = int64_t{1} << 31;

namespace jbig2 {

// Reports printf-style text with code through the state's sink; returns code.
int32_t jbReport(const QtzState *state, int32_t code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// A log line (QTZ_MSG_REPORT) when verbose.
void jbLog(const QtzState *state, bool verbose, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// count elements of T, zeroed; null on overflow or when the hooks refuse.
template <typename T>
T *jbAllocArray(const QtzState *state, size_t count) {
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
  return static_cast<T *>(qtz::allocateZeroed(state, count == 0 ? 1 : count, sizeof(T)));
}

inline void jbFree(const QtzState *state, void *block) {
  qtz::release(state, block);
}

// What MMR data can describe: every line of T.6 data holds at least one mode code of a bit
// (a white line under a white reference line is one V0), so n bytes hold at most 8n lines.
// Arithmetic data has no such bound: an MQ decoder reads 0xFF once its data has ended
// (T.88 Annex E.3.4), so a few bytes legitimately code a blank or repeated region of any size.
inline bool jbMmrDataCovers(size_t bytes, int64_t lines) {
  return lines <= 8 * static_cast<int64_t>(bytes);
}

// The work one decode call may do, in units of a pixel that the fast paths produce: a base of
// 2^24 and 2^13 more per byte of input, and four times the bits of each page the call
// allocates, all together at most the decoder's work limit. An image counts the bits it
// occupies (jbImageBits: rows of whole words and a row table of 8 bytes a row, so that a region
// 16 pixels wide costs six times its pixels); a pixel of a slow path counts twice: arithmetic
// generic coding with AT pixels off their nominal places (read pixel by pixel, up to 1.7 times
// the time of the nominal template on data that drives the MQ decoder through its worst cases)
// and the refinement procedure (every pixel a decision, 1.7 times with moved RAT pixels or
// template 1). A page is at most the decoder's pixel limit, and every generic or refinement
// region is decoded only inside its page, so what a few bytes of arithmetic data make the
// decoder draw is bounded by the page they draw on: a page's regions (an intermediate region
// and its refinement cover their part twice) draw it four times over only when they overlap on
// purpose. A unit takes up to 6 ns on a loaded machine, so that the default work limit of
// 3 x 2^26 ends within about 1.2 s (a 2^28 limit took 1.9 s on the nominal template). A page
// of more bits than half that limit raises the call's limit to kJbPageWork times its bits, so
// that every page the pixel limit admits can be drawn once on a slow path, or once by its
// regions and once more by its dictionaries' symbols: a call's work stays linear in its page
// (at most 2^29 units, about 3 s, on a page of 2^28 bits).
inline constexpr int64_t kJbWorkBase = int64_t{1} << 24;
inline constexpr int64_t kJbWorkPerByte = int64_t{1} << 13;
inline constexpr int64_t kJbPageDraws = 4;
inline constexpr int64_t kJbPageWork = 2;
inline constexpr int64_t kJbMovedAtCost = 2;
inline constexpr int64_t kJbRefineCost = 2;
inline int64_t jbWorkBound(size_t inputBytes) {
  return kJbWorkBase + static_cast<int64_t>(inputBytes) * kJbWorkPerByte;
}

// True when width x height is a region size this library decodes: both sides positive and at
// most kJbMaxSide, the product at most kJbMaxPixels.
inline bool jbSizeOk(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kJbMaxSide && height <= kJbMaxSide &&
         width * height <= kJbMaxPixels;
}

}  // namespace jbig2

#endif
