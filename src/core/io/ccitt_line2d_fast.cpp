// The fast loop of the two-dimensional line decoder: whole mode codes, with no step to resume
// at, while the input holds at least eight more bytes and the line has room for two more
// changing elements. It hands back to the resumable decoder (ccitt_line2d.cpp) between codes
// at anything else: the input running short, a code that matches nothing, a changing element
// out of place, a line nearly full. That decoder then reads the same code and reports what it
// finds, so both give the same lines and statuses.
//
// Both colours take one path. The run lists are read as flat arrays of changing elements:
// entry k is a run start at even k and a run end at odd k, so the change it stands for is
// entry k + (k & 1), and the colour of a0 is the parity of the coding index. b1 is kept as
// the index of the first reference change of the coding index's parity right of a0; b2 is the
// change after it. After a vertical mode b1 moves to the other parity: one entry back when that
// change still lies right of a1 (a1 left of the old b1), else one entry on and then by twos.
// The reference line's terminators stop every search at the width.
#include "ccitt_line2d_fast.h"

#include "pxl_ccitt_codes.h"

namespace {

using ccitt_detail::BitReader;

enum ModeKind : int8_t { kInvalid, kPass, kHorizontal, kVertical };

struct FastMode {
  int8_t length;
  ModeKind kind;
  int8_t offset;  // a1 - b1 of a vertical mode
};

// The mode codes by the next seven bits of the stream.
struct FastModes {
  FastMode entries[1 << ccitt::kModeBits];
  FastModes() {
    const uint16_t *modes = ccitt::modeLookup();
    for (int i = 0; i < (1 << ccitt::kModeBits); ++i) {
      const auto mode = static_cast<ccitt::Mode>(ccitt::entryValue(modes[i]));
      const auto length = static_cast<int8_t>(ccitt::entryLength(modes[i]));
      entries[i] = mode == ccitt::kModeInvalid      ? FastMode{0, kInvalid, 0}
                   : mode == ccitt::kModePass       ? FastMode{length, kPass, 0}
                   : mode == ccitt::kModeHorizontal ? FastMode{length, kHorizontal, 0}
                                                    : FastMode{length, kVertical,
                                                               ccitt::kVerticalOffsets[mode]};
    }
  }
};

const FastMode *fastModes() {
  static const FastModes table;
  return table.entries;
}

// The changing element entry k stands for.
inline int32_t changeAt(const int32_t *line, int32_t k) {
  return line[k] + (k & 1);
}

// The first index from k on, of k's parity, whose change lies right of x.
inline int32_t nextOfParity(const int32_t *line, int32_t k, int32_t x) {
  while (changeAt(line, k) <= x) k += 2;
  return k;
}

}  // namespace

namespace ccitt_detail {

FastEnd decodeCodesFast(BitReader &reader, FastLine &f) {
  // The reader and the line's fields stay in locals: stores into the line could otherwise
  // alias them and force reloads after every store.
  BitReader r = reader;
  const FastMode *modes = fastModes();
  const uint16_t *runTables[2] = {ccitt::whiteLookup(), ccitt::blackLookup()};
  constexpr int kRunBits[2] = {ccitt::kWhiteBits, ccitt::kBlackBits};
  const int32_t *ref = f.reference;
  int32_t *cur = f.coding;
  const int32_t width = f.width, lastIndex = f.lastIndex;
  int32_t a0 = f.a0, ci = f.ci, bi = f.bi;
  FastEnd result = FastEnd::kHandOver;
  while (ci <= lastIndex) {
    if (r.bits < ccitt::kModeBits) {
      if (r.end - r.p < 8) break;
      r.refill();
    }
    const FastMode m = modes[r.acc >> (64 - ccitt::kModeBits)];
    if (m.kind == kVertical) {
      const int32_t a1 = changeAt(ref, bi) + m.offset;
      if (static_cast<uint32_t>(a1) > static_cast<uint32_t>(width) || a1 < a0) break;
      r.consume(m.length);
      cur[ci] = a1 - (ci & 1);
      ++ci;
      a0 = a1;
      if (a1 == width) {
        result = FastEnd::kLineDone;
        break;
      }
      if (m.offset < 0 && changeAt(ref, bi - 1) > a1)
        --bi;
      else
        bi = nextOfParity(ref, bi + 1, a1);
    } else if (m.kind == kHorizontal) {
      const int32_t from = a0 < 0 ? 0 : a0;
      const int32_t colour = ci & 1;
      BitReader after = r;
      after.consume(m.length);
      int32_t run1 = 0, run2 = 0;
      if (!readRunPair(after, runTables[colour], kRunBits[colour], runTables[colour ^ 1],
                       kRunBits[colour ^ 1], width - from, &run1, &run2))
        break;
      r = after;
      cur[ci] = from + run1 - colour;
      cur[ci + 1] = from + run1 + run2 - (colour ^ 1);
      ci += 2;
      a0 = from + run1 + run2;
      if (a0 >= width) {
        result = FastEnd::kLineDone;
        break;
      }
      bi = nextOfParity(ref, bi, a0);
    } else if (m.kind == kPass) {
      r.consume(m.length);
      a0 = changeAt(ref, bi + 1);
      if (a0 >= width) {
        result = FastEnd::kLineDone;
        break;
      }
      bi = nextOfParity(ref, bi + 2, a0);
    } else {
      break;
    }
  }
  reader = r;
  f.a0 = a0, f.ci = ci, f.bi = bi;
  return result;
}

}  // namespace ccitt_detail
