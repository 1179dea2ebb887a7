// Lossy Dither decoding: the row's classes are the row above's, except for the coded
// stretches; each byte is painted as its class's pattern for the row number modulo 8. Codes
// are read whole; out of input inside a row, the decoder keeps its step (1 position code,
// 2 its extension, 3 length code, 4 its extension, 5 class codes) and resumes there. Positions
// past the row end it; a stretch past the row, a code that matches nothing and 7-bit group
// values of more than four groups are corrupt (15).
#include "ccitt_entry.h"
#include "ld_state.h"
#include "pxl_internal.h"

using ccitt_detail::BitReader;
using ccitt_detail::Lookup;
using lossy_dither::changeList;
using lossy_dither::classRow;

namespace {

constexpr const char *kUnitLdd = "ldd";
// After four groups shift is 28, so a fifth group fails the check against 21. After three groups
// shift is 21, so a fourth is still read.
constexpr int32_t kMaxGroupShift = 21;  // four groups: values below 2^28

// Kept in s->step between calls. kReadBetweenRows means the change list for the next row has not
// been built.
enum DecoderStep : int32_t {
  kReadBetweenRows = 0,
  kReadPosition = 1,
  kPositionExtension = 2,
  kReadLength = 3,
  kLengthExtension = 4,
  kReadClasses = 5,
};

enum class Read { kDone, kNeedMore, kBad };

// Reads `width` bits most significant first; with final data, zeros follow the end.
Read readBits(BitReader &r, int width, bool final, int32_t *value) {
  // Nothing is consumed on kNeedMore, so the same field is read again on the next call. The value
  // is taken from the top of the 64-bit accumulator.
  if (r.bits < width) r.refill();
  if (r.bits < width && !final) return Read::kNeedMore;
  *value = static_cast<int32_t>(r.acc >> (64 - width));
  r.consume(width);
  return Read::kDone;
}

// Reads the extension of a position or length value: a fixed field or 7-bit groups.
Read readExtension(PxlLossyDitherDecoderState *s, BitReader &r, bool final, int32_t *result) {
  int32_t bits = 0;
  // s->field records which extension a code started and is kept in the state across calls. Fixed
  // fields: kPosSkip64 with 36 gives 100; kLen65 with 35 gives 100; kLen129 with 71 gives 200.
  switch (s->field) {
    case lossy_dither::kPosSkip64:
    case lossy_dither::kLen65: {
      const Read got = readBits(r, 6, final, &bits);
      if (got == Read::kDone) *result = bits + (s->field == lossy_dither::kLen65 ? 65 : 64);
      return got;
    }
    case lossy_dither::kPosSkip128:
    case lossy_dither::kLen129: {
      const Read got = readBits(r, 7, final, &bits);
      if (got == Read::kDone) *result = bits + (s->field == lossy_dither::kLen129 ? 129 : 128);
      return got;
    }
    // value and shift live in the state, so groups read before input ran out are kept. Example:
    // 0xAC then 0x02 gives 44 | 2 << 7 = 300, plus 256 for a position.
    default:
      for (;;) {
        const Read got = readBits(r, 8, final, &bits);
        if (got != Read::kDone) return got;
        if (s->shift > kMaxGroupShift) return Read::kBad;
        s->value |= (bits & 0x7F) << s->shift;
        s->shift += 7;
        if (!(bits & 0x80)) break;
      }
      *result = s->value + (s->field == lossy_dither::kLen257 ? 257 : 256);
      return Read::kDone;
  }
}

// Decodes the classes of one row into the current class row; 0, 7 or 15.
int32_t decodeLine(PxlLossyDitherDecoderState *s, BitReader &r, bool final) {
  const int32_t n = s->rowBytes;
  const uint8_t *ref = classRow(s, s->selector);
  uint8_t *cur = classRow(s, s->selector ^ 1);
  const int32_t *f = changeList(s);
  // e receives the matched table entry; entryLength gives its bit count and entryValue its
  // meaning.
  uint16_t e = 0;
  for (;;) {
    if (s->step == kReadPosition) {
      // offset at n means every byte of the row has been filled.
      if (s->offset >= n) return PXL_OK;
      const Lookup found = ccitt_detail::lookupCode(r, lossy_dither::positionLookup(),
                                                    lossy_dither::kPositionBits, final, &e);
      // Input ran out before a whole code: the step is kept, so the code is looked up again on the
      // next call.
      if (found == Lookup::kNeedMore) return PXL_ERR_OVERFLOW;
      if (found == Lookup::kBad) return ccitt_detail::badCodeStatus(r, final);
      // Bits are consumed only after a full match.
      r.consume(ccitt::entryLength(e));
      while (f[s->changeIndex] <= s->offset) ++s->changeIndex;
      const int32_t i = s->changeIndex;
      const int32_t v = ccitt::entryValue(e);
      int64_t pos = 0;
      // Values other than the five special ones are plain skips below 64. Any other value starts
      // an extension.
      switch (v) {
        case lossy_dither::kPosAtChange:
          pos = f[i];
          break;
        case lossy_dither::kPosAfterChange:
          pos = f[i] + 1;
          break;
        case lossy_dither::kPosTwoAfterChange:
          pos = f[i] + 2;
          break;
        case lossy_dither::kPosAfterNextChange:
          pos = f[i + 1] + 1;
          break;
        case lossy_dither::kPosEndOfRow:
          pos = n;
          break;
        default:
          if (v < 64) {
            // The sum is taken in int64_t; positions past the row are clamped to n below, which
            // ends the row.
            pos = int64_t{s->offset} + v;
          } else {
            s->field = v, s->value = 0, s->shift = 0;
            s->step = kPositionExtension;
            // continue goes back to the loop top, where the kPositionExtension branch reads the
            // extension.
            continue;
          }
      }
      s->position = static_cast<int32_t>(pos < n ? pos : n);
    } else if (s->step == kPositionExtension) {
      int32_t skip = 0;
      const Read got = readExtension(s, r, final, &skip);
      if (got == Read::kNeedMore) return PXL_ERR_OVERFLOW;
      if (got == Read::kBad) return PXL_ERR_DECODE;
      const int64_t pos = int64_t{s->offset} + skip;
      s->position = static_cast<int32_t>(pos < n ? pos : n);
    }
    // Both position paths meet here. A position before the current offset is corrupt. Otherwise
    // the unchanged run is copied from the row above: offset 10 and position 25 copy 15 bytes.
    if (s->step == kReadPosition || s->step == kPositionExtension) {
      if (s->position < s->offset) return PXL_ERR_DECODE;
      std::memcpy(cur + s->offset, ref + s->offset, static_cast<size_t>(s->position - s->offset));
      s->offset = s->position;
      // A position at n copies the rest of the row from above and finishes the row.
      if (s->position >= n) return PXL_OK;
      s->step = kReadLength;
    }
    if (s->step == kReadLength) {
      const Lookup found = ccitt_detail::lookupCode(r, lossy_dither::lengthLookup(),
                                                    lossy_dither::kLengthBits, final, &e);
      if (found == Lookup::kNeedMore) return PXL_ERR_OVERFLOW;
      if (found == Lookup::kBad) return ccitt_detail::badCodeStatus(r, final);
      r.consume(ccitt::entryLength(e));
      const int32_t v = ccitt::entryValue(e);
      // Values up to 64 are the length itself. kLenToEnd runs the stretch to the row end. Any
      // other value starts an extension.
      if (v <= 64) {
        s->length = v;
      } else if (v == lossy_dither::kLenToEnd) {
        s->length = n - s->position;
      } else {
        s->field = v, s->value = 0, s->shift = 0;
        s->step = kLengthExtension;
      }
      // The step moves on only when no extension was started.
      if (s->step == kReadLength) s->step = kReadClasses;
    }
    if (s->step == kLengthExtension) {
      const Read got = readExtension(s, r, final, &s->length);
      if (got == Read::kNeedMore) return PXL_ERR_OVERFLOW;
      if (got == Read::kBad) return PXL_ERR_DECODE;
      s->step = kReadClasses;
    }
    // A call resumed at step 5 falls through to here. Example: n = 100, position 90 and length 20
    // give 110 > 100, which is corrupt.
    if (int64_t{s->position} + s->length > n) return PXL_ERR_DECODE;
    const int32_t end = s->position + s->length;
    // offset advances one class at a time, so a call that ran out of input resumes at the next
    // byte of the stretch.
    while (s->offset < end) {
      const Lookup found = ccitt_detail::lookupCode(r, lossy_dither::classLookup(),
                                                    lossy_dither::kClassBits, final, &e);
      if (found == Lookup::kNeedMore) return PXL_ERR_OVERFLOW;
      if (found == Lookup::kBad) return ccitt_detail::badCodeStatus(r, final);
      r.consume(ccitt::entryLength(e));
      cur[s->offset++] = static_cast<uint8_t>(ccitt::entryValue(e));
    }
    s->step = kReadPosition;
  }
}

// Paints the classes of the current class row as their patterns for the row's phase.
void paintRow(const uint8_t *classes, int32_t n, int32_t phase, uint8_t *row) {
  // patterns[class][phase] is the byte painted for that class on rows of that phase.
  const uint8_t(*patterns)[8] = lossy_dither::patterns();
  int32_t i = 0;
  // Four bytes at a time are packed into a word with classes[i] in the top byte and stored with
  // memcpy. The tail writes with i ^ 3, the order in which the encoder's classOf loop reads bytes.
  for (; i + 4 <= n; i += 4) {
    const uint32_t word = static_cast<uint32_t>(patterns[classes[i]][phase]) << 24 |
                          static_cast<uint32_t>(patterns[classes[i + 1]][phase]) << 16 |
                          static_cast<uint32_t>(patterns[classes[i + 2]][phase]) << 8 |
                          patterns[classes[i + 3]][phase];
    std::memcpy(row + i, &word, 4);
  }
  for (; i < n; ++i) row[i ^ 3] = patterns[classes[i]][phase];
}

}  // namespace

extern "C" {

// framedData may be null: the rows are then decoded into the class rows but not painted.
int32_t pxlDecodeLossyDitherLines(PxlContext *ctx, PxlLossyDitherDecoderState *s,
                                  uint8_t *framedData, int32_t firstRow, int32_t rowCount,
                                  int32_t bytesPerRow, const uint8_t *input, int32_t inputLength,
                                  int32_t resumeLines, int32_t resumeBits, int32_t finalFlag,
                                  int32_t *done, int32_t *usedUp, int32_t *percent,
                                  int32_t *consumed) {
  if (done == nullptr || usedUp == nullptr || percent == nullptr || consumed == nullptr)
    return PXL_ERR_PARAM;
  *done = 0, *usedUp = 0, *percent = 0, *consumed = 0;
  if (s == nullptr || input == nullptr || inputLength < 0 || rowCount < 0) return PXL_ERR_PARAM;
  if (resumeLines == 0) {
    s->linesDone = 0, s->linesOpen = 1;
    // The pattern phase starts at firstRow's low three bits; for example firstRow 13 gives phase
    // 5.
    s->phase = firstRow & 7;
    lossy_dither::whiteRows(s);
  } else if (!s->linesOpen) {
    return PXL_ERR_PARAM;
  }
  if (resumeBits == 0) {
    // Unlike the encoder, the decoder resets the class-row selector here, with the bit state,
    // rather than with resumeLines.
    s->step = kReadBetweenRows, s->selector = 0, s->accumulator = 0, s->bits = 0, s->bytesIn = 0;
    s->bitStateValid = 1;
  } else if (!s->bitStateValid) {
    return PXL_ERR_PARAM;
  }
  const bool final = finalFlag != 0;
  const int32_t n = s->rowBytes;
  BitReader r = ccitt_detail::startReading(s, input, input + inputLength);
  int32_t status = PXL_OK;
  while (s->linesDone < rowCount) {
    if (s->step == kReadBetweenRows) {
      // The change list is built from the two stored class rows before the current one is
      // overwritten.
      lossy_dither::buildChanges(classRow(s, s->selector ^ 1), classRow(s, s->selector), n,
                                 changeList(s));
      s->offset = 0, s->changeIndex = 0;
      s->step = kReadPosition;
    }
    status = decodeLine(s, r, final);
    if (status != PXL_OK) break;
    if (framedData != nullptr)
      paintRow(classRow(s, s->selector ^ 1), n, s->phase,
               framedData + static_cast<int64_t>(firstRow + 32 + s->linesDone) * bytesPerRow + 4);
    // The phase wraps modulo 8 after each row.
    s->phase = (s->phase + 1) & 7;
    s->selector ^= 1;
    s->step = kReadBetweenRows;
    ++s->linesDone;
  }
  // The reader's accumulator and position are saved so a resumed call continues at the same bit.
  ccitt_detail::stopReading(s, r, input);
  *consumed = static_cast<int32_t>(r.p - input);
  *percent = ccitt_detail::percentOf(s->linesDone, rowCount);
  // Once all rows are decoded, pxlClearRowTails is applied to all rowCount rows. usedUp tells
  // whether every input byte was read.
  if (status == PXL_OK) {
    if (framedData != nullptr && rowCount > 0)
      pxlClearRowTails(ctx, framedData + static_cast<int64_t>(firstRow + 32) * bytesPerRow + 4,
                       s->width, rowCount, bytesPerRow, 1);
    *done = 1;
    *usedUp = r.p == input + inputLength;
    return PXL_OK;
  }
  // Running out of input is an overflow. With final set no more input can come, so the state is
  // closed and later resumed calls return PXL_ERR_PARAM.
  if (status == PXL_ERR_OVERFLOW) {
    *usedUp = 1;
    if (final) s->linesOpen = 0, s->bitStateValid = 0;
    return status;
  }
  // After a corrupt code the bit state is marked invalid, so a call with resumeBits non-zero is
  // rejected until one starts with resumeBits 0.
  s->bitStateValid = 0;
  return status;
}

int32_t pxlDecodeLossyDither(PxlContext *ctx, PxlLossyDitherDecoderState *state, int32_t firstRow,
                             int32_t rowCount, const uint8_t *input, int32_t inputLength,
                             int32_t resumeLines, int32_t resumeBits, int32_t final, Pixr *image,
                             int32_t *done, int32_t *usedUp, int32_t *percent, int32_t *consumed) {
  if (state == nullptr || input == nullptr || done == nullptr || usedUp == nullptr ||
      percent == nullptr || consumed == nullptr)
    return PXL_FAIL(ctx, kUnitLdd, PXL_ERR_NULL);
  PXL_POLL_OR_RETURN(ctx, kUnitLdd);
  ccitt_detail::ImageRows rows;
  // Without an image, readImage is skipped and rows, as constructed, is passed on.
  if (image != nullptr) {
    const int32_t checked =
        ccitt_detail::readImage(ctx, kUnitLdd, image, state->width, firstRow, rowCount, &rows);
    if (checked != 0) return checked;
  }
  PXL_POLL_OR_RETURN(ctx, kUnitLdd);
  const int32_t status = pxlDecodeLossyDitherLines(
      ctx, state, rows.framed, firstRow, rowCount, rows.bytesPerRow, input, inputLength,
      resumeLines, resumeBits, final, done, usedUp, percent, consumed);
  // Running out of input while final is 0 is an expected outcome and is returned without PXL_FAIL.
  // Every other non-zero status is reported through it.
  if (status != 0 && (status != PXL_ERR_OVERFLOW || final)) return PXL_FAIL(ctx, kUnitLdd, status);
  return status;
}

}  // extern "C"
