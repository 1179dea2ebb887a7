// Lossy Dither encoding: each row's bytes become classes; the stretches whose classes differ
// from the row above are coded as a position code, a length code and the class codes, until a
// position code reaches the end of the row. Codes are added whole; when the output fills the
// coder stops before the next code (steps 1-5) and resumes there.
#include "ccitt_entry.h"
#include "ld_state.h"
#include "pxl_internal.h"

using ccitt_detail::BitWriter;
using lossy_dither::changeList;
using lossy_dither::classRow;

namespace {

constexpr const char *kUnitLdc = "ldc";

// Each value is kept in s->step between calls, so a call that stopped on a full output resumes at
// the exact code it could not add. kBetweenRows means the next row's classes and change list have
// not been built yet.
enum EncoderStep : int32_t {
  kBetweenRows = 0,
  kPosition = 1,
  kPositionGroups = 2,
  kLength = 3,
  kLengthGroups = 4,
  kClasses = 5,
};

// Rebuilds a writer from the accumulator and bit count saved in the state, so bits left over from
// the previous call are carried on rather than lost.
BitWriter startWriting(const PxlLossyDitherEncoderState *s, uint8_t *p, uint8_t *end) {
  return BitWriter{s->accumulator, s->bits, p, end};
}

void put(BitWriter &w, ccitt::Code c) {
  w.put(c.bits, c.length);
}

// Adds owed 7-bit groups (lowest first, top bit set when another follows); false when full.
bool putGroups(BitWriter &w, int32_t *value) {
  // The do-while always writes at least one group, even for a value of 0. Example: 300 gives 300 &
  // 0x7F = 44 with the top bit set (rest 2), so 0xAC, then 2 with the top bit clear.
  do {
    // *value is only reduced after a group is written, so a resumed call writes just the groups
    // still owed.
    if (!w.makeRoom()) return false;
    const int32_t rest = *value >> 7;
    w.put(static_cast<uint32_t>((rest ? 0x80 : 0) | (*value & 0x7F)), 8);
    *value = rest;
  } while (*value != 0);
  return true;
}

// Codes the row in the current class row against the row above; 0 done, 7 output full.
int32_t encodeLine(PxlLossyDitherEncoderState *s, uint8_t **cursor, uint8_t *end) {
  const lossy_dither::Codes &codes = lossy_dither::codes();
  const int32_t n = s->rowBytes;
  // ref is the row above (selector) and cur is the row being coded (selector ^ 1). f is the change
  // list that buildChanges made before cur was refilled.
  const uint8_t *ref = classRow(s, s->selector);
  const uint8_t *cur = classRow(s, s->selector ^ 1);
  const int32_t *f = changeList(s);
  BitWriter w = startWriting(s, *cursor, end);
  int32_t status = PXL_OK;
  for (;;) {
    if (s->step == kPosition) {
      // offset reaches n after the last stretch, or after an end-of-row code sets it to n.
      if (s->offset >= n) break;
      while (f[s->changeIndex] <= s->offset) ++s->changeIndex;
      // changeIndex only moves forward within a row and is reset to 0 between rows. The decoder
      // walks it the same way, so change-relative codes give both sides the same position.
      const int32_t i = s->changeIndex;
      const int32_t pos = lossy_dither::firstDifference(cur, ref, s->offset);
      // If there is no room, only changeIndex has moved and the step stays kPosition, so the next
      // call recomputes the same pos.
      if (!w.makeRoom()) {
        status = PXL_ERR_OVERFLOW;
        break;
      }
      const int32_t d = pos - s->offset;
      // The step is set to kLength before the code is chosen; only the largest-skip branch
      // replaces it with kPositionGroups.
      s->step = kLength;
      // The four change-relative codes are tried before the end-of-row and skip codes. Skip
      // examples: d = 10 uses skips[10]; d = 100 uses positions[5] plus the 6-bit field 36; d =
      // 200 uses positions[6] plus 7 bits of 72; d = 1000 uses positions[7] with 744 owed as
      // groups.
      if (pos == f[i])
        put(w, codes.positions[0]);
      else if (pos == f[i] + 1)
        put(w, codes.positions[1]);
      else if (pos == f[i] + 2)
        put(w, codes.positions[2]);
      else if (pos == f[i + 1] + 1)
        put(w, codes.positions[3]);
      else if (pos >= n)
        put(w, codes.positions[4]);
      else if (d < 64)
        put(w, codes.skips[d]);
      else if (d < 128)
        put(w, codes.positions[5]), w.put(static_cast<uint32_t>(d - 64), 6);
      else if (d < 256)
        put(w, codes.positions[6]), w.put(static_cast<uint32_t>(d - 128), 7);
      else
        put(w, codes.positions[7]), s->pending = d - 256, s->step = kPositionGroups;
      // The end-of-row code closes the row. Setting offset to n makes the row count as done, and
      // status stays OK.
      if (pos >= n) {
        s->offset = n;
        break;
      }
      // The stretch [position, end) is saved in the state so that the length and class steps can
      // resume after a full output.
      s->position = pos;
      s->end = lossy_dither::firstAgreement(cur, ref, pos, n);
    }
    // Owed groups may span several calls; putGroups keeps the remainder in s->pending.
    if (s->step == kPositionGroups) {
      if (!putGroups(w, &s->pending)) {
        status = PXL_ERR_OVERFLOW;
        break;
      }
      s->step = kLength;
    }
    if (s->step == kLength) {
      if (!w.makeRoom()) {
        status = PXL_ERR_OVERFLOW;
        break;
      }
      const int32_t length = s->end - s->position;
      s->step = kClasses;
      // pending is first the index of the next class to code. Only the longest-length branch
      // reuses it for owed groups, and it is reset to position at kLengthGroups.
      s->pending = s->position;
      // A stretch that reaches the row end always takes lengthSpecials[0], whatever its length.
      // Otherwise: 30 uses lengths[30]; 100 uses lengthSpecials[1] plus 6 bits of 35; 200 uses [2]
      // plus 7 bits of 71; 500 uses [3] with 243 owed as groups.
      if (s->end == n)
        put(w, codes.lengthSpecials[0]);
      else if (length <= 64)
        put(w, codes.lengths[length]);
      else if (length <= 128)
        put(w, codes.lengthSpecials[1]), w.put(static_cast<uint32_t>(length - 65), 6);
      else if (length <= 256)
        put(w, codes.lengthSpecials[2]), w.put(static_cast<uint32_t>(length - 129), 7);
      else
        put(w, codes.lengthSpecials[3]), s->pending = length - 257, s->step = kLengthGroups;
    }
    if (s->step == kLengthGroups) {
      if (!putGroups(w, &s->pending)) {
        status = PXL_ERR_OVERFLOW;
        break;
      }
      s->step = kClasses;
      s->pending = s->position;
    }
    // Each class code is added only when there is room. pending advances per code, so a resumed
    // call continues at the next byte of the stretch.
    while (s->pending < s->end) {
      if (!w.makeRoom()) break;
      put(w, codes.classes[cur[s->pending]]);
      ++s->pending;
    }
    if (s->pending < s->end) {
      status = PXL_ERR_OVERFLOW;
      break;
    }
    // The next search for a difference starts at the stretch end.
    s->offset = s->end;
    s->step = kPosition;
  }
  // writeBytes is called only on overflow. On success the accumulator and bit count are saved as
  // they are and carry into the next row.
  if (status == PXL_ERR_OVERFLOW) w.writeBytes();
  s->accumulator = w.acc;
  s->bits = w.bits;
  *cursor = w.p;
  return status;
}

}  // namespace

extern "C" {

// resumeLines 0 starts a new image; resumeBits 0 discards saved bits. Non-zero values continue a
// call that stopped on a full output.
int32_t pxlEncodeLossyDitherLines(PxlContext *, PxlLossyDitherEncoderState *s,
                                  const uint8_t *framedData, int32_t fullWidth, int32_t firstRow,
                                  int32_t rowCount, int32_t bytesPerRow, uint8_t *output,
                                  int32_t outputSize, int32_t resumeLines, int32_t resumeBits,
                                  int32_t *done, int32_t *outputFull, int32_t *percent,
                                  int32_t *written) {
  // The four outputs are zeroed once they are known to be valid, so any later PARAM return leaves
  // them at 0.
  if (done == nullptr || outputFull == nullptr || percent == nullptr || written == nullptr)
    return PXL_ERR_PARAM;
  *done = 0, *outputFull = 0, *percent = 0, *written = 0;
  if (s == nullptr || output == nullptr || framedData == nullptr || outputSize <= 0 || rowCount < 0)
    return PXL_ERR_PARAM;
  // With no pixel columns there is nothing to code; the call reports done at 100% without touching
  // the state.
  if (fullWidth - 64 < 1) {
    *done = 1, *percent = 100;
    return PXL_OK;
  }
  if (fullWidth - 64 != s->width) return PXL_ERR_PARAM;
  // A new image resets the row count, the class-row selector and the step. whiteRows prepares the
  // class rows that the first row is coded against.
  if (resumeLines == 0) {
    s->linesDone = 0, s->selector = 0, s->step = kBetweenRows;
    s->linesOpen = 1;
    lossy_dither::whiteRows(s);
  } else if (!s->linesOpen) {
    return PXL_ERR_PARAM;
  }
  // Resetting the step also restarts a row that was in progress: it is rebuilt from framedData and
  // coded from its start.
  if (resumeBits == 0) {
    s->step = kBetweenRows, s->accumulator = 0, s->bits = 0;
    s->bitStateValid = 1;
  } else if (!s->bitStateValid) {
    return PXL_ERR_PARAM;
  }
  const int32_t n = s->rowBytes;
  uint8_t *cursor = output;
  uint8_t *end = output + outputSize;
  while (s->linesDone < rowCount) {
    if (s->step == kBetweenRows) {
      uint8_t *cur = classRow(s, s->selector ^ 1);  // held the row two above
      // The change list is built from the two stored rows before cur is overwritten with the new
      // row.
      lossy_dither::buildChanges(cur, classRow(s, s->selector), n, changeList(s));
      // Rows are bytesPerRow apart and their data starts 4 bytes in. The product is taken in
      // int64_t.
      const uint8_t *row =
          framedData + static_cast<int64_t>(firstRow + s->linesDone) * bytesPerRow + 4;
      // The i ^ 3 index reverses the byte order within each group of four: bytes 0 to 3 are read
      // from 3, 2, 1, 0.
      for (int32_t i = 0; i < n; ++i) cur[i] = lossy_dither::classOf(row[i ^ 3]);
      s->offset = 0, s->changeIndex = 0, s->pending = 0;
      s->step = kPosition;
    }
    // An overflow leaves step, selector and linesDone unchanged, so the next call continues inside
    // this row.
    if (encodeLine(s, &cursor, end) != PXL_OK) break;
    s->step = kBetweenRows;
    // Flipping the selector makes the row just coded the reference for the next row.
    s->selector ^= 1;
    ++s->linesDone;
  }
  *written = static_cast<int32_t>(cursor - output);
  // A full output is reported as OK with outputFull set and a progress percentage, not as an
  // error.
  if (s->linesDone < rowCount) {
    *outputFull = 1;
    *percent = ccitt_detail::percentOf(s->linesDone, rowCount);
    return PXL_OK;
  }
  *done = 1;
  *outputFull = cursor == end;
  *percent = 100;
  return PXL_OK;
}

// Validates the image against the state width through readImage, then codes its framed rows with
// firstRow moved 32 rows down.
int32_t pxlEncodeLossyDither(PxlContext *ctx, PxlLossyDitherEncoderState *state, Pixr *image,
                             int32_t firstRow, int32_t rowCount, uint8_t *output,
                             int32_t outputSize, int32_t resumeLines, int32_t resumeBits,
                             int32_t *done, int32_t *outputFull, int32_t *percent,
                             int32_t *written) {
  if (state == nullptr || image == nullptr || output == nullptr || done == nullptr ||
      outputFull == nullptr || percent == nullptr || written == nullptr)
    return PXL_FAIL(ctx, kUnitLdc, PXL_ERR_NULL);
  PXL_POLL_OR_RETURN(ctx, kUnitLdc);
  ccitt_detail::ImageRows rows;
  const int32_t checked =
      ccitt_detail::readImage(ctx, kUnitLdc, image, state->width, firstRow, rowCount, &rows);
  if (checked != 0) return checked;
  PXL_POLL_OR_RETURN(ctx, kUnitLdc);
  const int32_t status = pxlEncodeLossyDitherLines(
      ctx, state, rows.framed, rows.fullWidth, firstRow + 32, rowCount, rows.bytesPerRow, output,
      outputSize, resumeLines, resumeBits, done, outputFull, percent, written);
  // Only non-zero statuses go through PXL_FAIL; a full output returns PXL_OK here.
  return status ? PXL_FAIL(ctx, kUnitLdc, status) : status;
}

}  // extern "C"
