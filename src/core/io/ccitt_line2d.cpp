// Two-dimensional line decoder of ITU-T T.6 (identical to the two-dimensional lines of T.4):
// pass, horizontal and vertical modes against the reference line, into a run list.
//
// Most codes are decoded by the fast loop (ccitt_line2d_fast.cpp) while the input holds eight
// more bytes and the line has room; the resumable steps here decode the rest code by code and
// report every failure, and they alone run when the input comes in small pieces.
//
// a0 is the current position on the coding line (-1 before the first pixel); the decoder is
// in the white phase (a0's colour is white) or the black phase (a black run started at
// runStart is open). The reference index names the first reference run that ends at or after
// a0, so b1 and b2 are read off that run or the next one:
//   white phase: b1 = the first run start > a0, b2 = that run's end + 1;
//   black phase: b1 = that run's end + 1, b2 = the next run's start.
// The terminators (width, width - 1), (width, max) make b1 = b2 = width past the last run.
//
// Steps (where a suspended call resumes): 0 line start, 3 mode code in the white phase,
// 4 and 5 the white then black run of a horizontal mode there, 6 mode code in the black
// phase, 7 and 8 the black then white run of a horizontal mode there.
//
// Corrupt data cannot overrun or loop: every step consumes bits; a changing element left of
// a0 (a1 < a0, or < 0 at the line start), a run past the width, and more runs than a line of
// the width can hold give 15. After a failure the state's coding index counts the runs of the
// line stored before it (0 between lines). An empty black run (a horizontal mode with a black run
// of 0, a vertical mode onto a0) is stored as (start, start - 1): it paints nothing, but the next
// line's b1 and b2 count its two changing elements, as the coders that write such codes do.
// A line whose list is full drops further empty runs (its capacity is that of a line without
// them).
#include "ccitt_line2d_fast.h"
#include "ccitt_state.h"
#include "pxl_ccitt_codes.h"

using ccitt_detail::BitReader;
using ccitt_detail::Lookup;

namespace {

enum class Next { kGoOn, kLineDone, kStopped, kCorrupt };

constexpr int32_t kWhiteModeStep = 3, kBlackModeStep = 6;

// The resumable decoder of one line: its position and the codes' tables, in locals while a
// call runs; the state record keeps what a resumed call needs.
struct LineSteps {
  BitReader r;
  PxlRowRun *cur;
  const PxlRowRun *ref;
  int32_t width, capacity;
  bool final;
  int32_t step, ci, ri, a0, runStart, runLength, hEnd;
  Lookup found = Lookup::kCode;

  bool store(int32_t first, int32_t last) {
    if (ci >= capacity) return last < first;  // a full list drops empty runs
    cur[ci++] = PxlRowRun{first, last};
    return true;
  }
  void advanceReference() {
    while (ref[ri].end < a0) ++ri;
  }
  // Reads a code; false (found says why) when there is none to read yet or it is bad.
  bool readCode(const uint16_t *table, int bits, uint16_t *e) {
    found = ccitt_detail::lookupCode(r, table, bits, final, e);
    if (found != Lookup::kCode) return false;
    r.consume(ccitt::entryLength(*e));
    return true;
  }
  Next endsAt(int32_t x) const { return x >= width ? Next::kLineDone : Next::kGoOn; }

  Next modeCode();
  Next whiteMode(ccitt::Mode mode);
  Next blackMode(ccitt::Mode mode);
  Next horizontalMode();
  Next horizontalRun();
  Next fastCodes();
  Next next() {
    switch (step) {
      case kWhiteModeStep:
      case kBlackModeStep:
        return modeCode();
      case 4:
      case 5:
      case 7:
      case 8:
        return horizontalRun();
      default:
        return Next::kCorrupt;
    }
  }
};

// A mode code, in the white (step 3) or the black phase (step 6).
Next LineSteps::modeCode() {
  uint16_t e = 0;
  if (!readCode(ccitt::modeLookup(), ccitt::kModeBits, &e)) return Next::kStopped;
  const auto mode = static_cast<ccitt::Mode>(ccitt::entryValue(e));
  advanceReference();
  if (mode == ccitt::kModeHorizontal) return horizontalMode();
  return step == kWhiteModeStep ? whiteMode(mode) : blackMode(mode);
}

// A horizontal mode code just read: both runs at once where they lie in the input, else a code
// at a time from step 4 (white phase) or 7 (black phase).
Next LineSteps::horizontalMode() {
  const bool black = step == kBlackModeStep;
  const uint16_t *white = ccitt::whiteLookup(), *blackRuns = ccitt::blackLookup();
  const int32_t from = a0 < 0 ? 0 : a0;
  int32_t run1 = 0, run2 = 0;
  if (!ccitt_detail::readRunPair(
          r, black ? blackRuns : white, black ? ccitt::kBlackBits : ccitt::kWhiteBits,
          black ? white : blackRuns, black ? ccitt::kWhiteBits : ccitt::kBlackBits, width - from,
          &run1, &run2)) {
    runLength = 0;
    step = black ? 7 : 4;
    return Next::kGoOn;
  }
  // The black run: the one open and run1 (black phase), or run2 after run1 (white phase).
  if (!store(black ? runStart : from + run1, from + run1 + (black ? 0 : run2) - 1))
    return Next::kCorrupt;
  a0 = from + run1 + run2;
  if (black) runStart = a0;
  return endsAt(a0);
}

// A pass or vertical code in the white phase.
Next LineSteps::whiteMode(ccitt::Mode mode) {
  const PxlRowRun &b = ref[ri].start > a0 ? ref[ri] : ref[ri + 1];
  if (mode == ccitt::kModePass) {
    a0 = b.end + 1;
    return endsAt(a0);
  }
  const int32_t a1 = b.start + ccitt::verticalOffset(mode);
  if (a1 < (a0 < 0 ? 0 : a0) || a1 > width) return Next::kCorrupt;
  a0 = runStart = a1;
  step = kBlackModeStep;
  return endsAt(a0);
}

// A pass or vertical code in the black phase.
Next LineSteps::blackMode(ccitt::Mode mode) {
  if (mode == ccitt::kModePass) {
    a0 = ref[ri + 1].start;
    if (a0 >= width && !store(runStart, width - 1)) return Next::kCorrupt;
    return endsAt(a0);
  }
  const int32_t a1 = ref[ri].end + 1 + ccitt::verticalOffset(mode);
  if (a1 < a0 || a1 > width) return Next::kCorrupt;
  if (!store(runStart, a1 - 1)) return Next::kCorrupt;
  a0 = a1;
  step = kWhiteModeStep;
  return endsAt(a0);
}

// The runs of a horizontal mode, one code at a time: steps 4 and 5 (white then black, from the
// white phase) and 7 and 8 (black then white, from the black phase).
Next LineSteps::horizontalRun() {
  const bool firstRun = step == 4 || step == 7;
  const bool black = step == 5 || step == 7;
  uint16_t e = 0;
  if (!readCode(black ? ccitt::blackLookup() : ccitt::whiteLookup(),
                black ? ccitt::kBlackBits : ccitt::kWhiteBits, &e))
    return Next::kStopped;
  runLength += ccitt::entryValue(e);
  const int32_t from = firstRun ? (a0 < 0 ? 0 : a0) : hEnd;
  if (from + runLength > width) return Next::kCorrupt;
  if (ccitt::entryValue(e) >= 64) return Next::kGoOn;  // make-up code: the run goes on
  const int32_t end = from + runLength;
  runLength = 0;
  if (black && !store(firstRun ? runStart : hEnd, end - 1)) return Next::kCorrupt;
  if (firstRun) {
    hEnd = end;
    ++step;
    return Next::kGoOn;
  }
  a0 = end;
  if (step == 8) runStart = end;  // the black phase again: a black run starts here
  step = step == 5 ? kWhiteModeStep : kBlackModeStep;
  return endsAt(a0);
}

// Runs the fast loop from a mode step and takes its position back: the line done, or the
// step of the code it left (kGoOn), which the next step decodes.
Next LineSteps::fastCodes() {
  auto *coding = reinterpret_cast<int32_t *>(cur);
  const auto *reference = reinterpret_cast<const int32_t *>(ref);
  advanceReference();
  const bool black = step == kBlackModeStep;
  if (black) cur[ci].start = runStart;
  const int32_t bi = black ? 2 * ri + 1 : ref[ri].start > a0 ? 2 * ri : 2 * ri + 2;
  ccitt_detail::FastLine line{reference, coding, width, 2 * capacity - 2, a0, 2 * ci + black, bi};
  const ccitt_detail::FastEnd end = ccitt_detail::decodeCodesFast(r, line);
  a0 = line.a0;
  if (end == ccitt_detail::FastEnd::kLineDone && (line.ci & 1)) {
    // The last entry starts a run: past the width it is dropped, else the run ends there.
    if (coding[line.ci - 1] >= width)
      --line.ci;
    else
      coding[line.ci++] = width - 1;
  }
  ci = line.ci >> 1;
  if (end == ccitt_detail::FastEnd::kLineDone) return Next::kLineDone;
  step = (line.ci & 1) ? kBlackModeStep : kWhiteModeStep;
  if (line.ci & 1) runStart = coding[line.ci - 1];
  ri = line.bi / 2 > 0 ? line.bi / 2 - 1 : 0;  // at or before the run advanceReference finds
  return Next::kGoOn;
}

}  // namespace

namespace pxl {

int32_t pxlDecodeCcitt2DLine(PxlCcittDecoderState *s, int32_t finalFlag, const uint8_t **cursor,
                             const uint8_t *end, PxlRowRun **runEnd) {
  const uint8_t *chunkStart = *cursor;
  LineSteps d{ccitt_detail::startReading(s, *cursor, end),
              ccitt_detail::codingLine(s),
              ccitt_detail::referenceLine(s),
              s->width,
              s->capacity,
              finalFlag != 0,
              s->step,
              s->codingIndex,
              s->referenceIndex,
              s->a0,
              s->runStart,
              s->runLength,
              s->horizontalEnd};
  if (d.step == 0) {
    if (d.width <= 0) {
      *runEnd = d.cur;
      return PXL_OK;
    }
    d.a0 = -1, d.ci = 0, d.ri = 0, d.runStart = 0, d.runLength = 0;
    d.step = kWhiteModeStep;
  }
  Next next = Next::kGoOn;
  while (next == Next::kGoOn) {
    const bool fastMayRun = (d.step == kWhiteModeStep || d.step == kBlackModeStep) &&
                            d.r.end - d.r.p >= 8 && d.ci < d.capacity - 1;
    if (fastMayRun && d.fastCodes() == Next::kLineDone) {
      next = Next::kLineDone;
      break;
    }
    next = d.next();
  }

  int32_t status = PXL_OK;
  if (next == Next::kLineDone) {
    s->step = 0;
    s->codingIndex = 0;
    s->a0 = d.a0;
    *runEnd = d.cur + d.ci;
  } else if (next == Next::kStopped && d.found == Lookup::kNeedMore) {
    // Out of input inside the line: keep everything needed to resume at this code.
    s->step = d.step, s->codingIndex = d.ci, s->referenceIndex = d.ri;
    s->a0 = d.a0, s->runStart = d.runStart, s->runLength = d.runLength;
    s->horizontalEnd = d.hEnd;
    status = PXL_ERR_OVERFLOW;
  } else {
    status = next == Next::kCorrupt ? PXL_ERR_DECODE : ccitt_detail::badCodeStatus(d.r, d.final);
    s->codingIndex = d.ci;
  }
  ccitt_detail::stopReading(s, d.r, chunkStart);
  *cursor = d.r.p;
  return status;
}

}  // namespace pxl
