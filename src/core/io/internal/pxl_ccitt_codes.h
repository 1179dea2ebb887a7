// Code tables of ITU-T T.4 (Tables 1 to 4) shared by every CCITT coder of the code base:
// white and black terminating codes (runs 0-63), make-up codes (64-1728), the extended
// make-up codes shared by both colours (1792-2560) and the two-dimensional mode codes. The
// module holds no image types; it serves the image core's row codecs and the fax library.
//
// Decoding looks a code up by the next 7 (mode), 12 (white) or 13 (black) bits of the stream,
// most significant bit first. A lookup entry packs the code length (bits 12-15, 0 when the
// bits begin no valid code) and the run length (bits 0-11); for the mode table the low bits
// hold the Mode. Pages of short codes (halftones) are decoded faster with two codes from one
// lookup: two vertical or pass mode codes, or both runs of a horizontal mode (below). Encoding
// gives the code bits (right-aligned) and length of a run length or mode.
#ifndef NORV_PXL_CCITT_CODES_H
#define NORV_PXL_CCITT_CODES_H

#include <cstdint>

namespace ccitt {

enum class Colour : uint8_t { White = 0, Black = 1 };

enum Mode : uint8_t {
  kModeInvalid = 0,
  kModePass,
  kModeHorizontal,
  kModeV0,
  kModeVR1,
  kModeVR2,
  kModeVR3,
  kModeVL1,
  kModeVL2,
  kModeVL3,
};

// Vertical offset a1 - b1 of a vertical mode (kModeV0 .. kModeVL3). The table is one object of
// the program: a table local to the function is built on the stack at every call.
inline constexpr int8_t kVerticalOffsets[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3};
constexpr int32_t verticalOffset(Mode m) {
  return kVerticalOffsets[m];
}

constexpr int kModeBits = 7;
constexpr int kWhiteBits = 12;
constexpr int kBlackBits = 13;
constexpr int32_t kMaxMakeUp = 2560;

inline int entryLength(uint16_t entry) {
  return entry >> 12;
}
inline int32_t entryValue(uint16_t entry) {
  return entry & 0xFFF;
}

// Lookup tables, 1 << kModeBits, 1 << kWhiteBits and 1 << kBlackBits entries.
const uint16_t *modeLookup();
const uint16_t *whiteLookup();
const uint16_t *blackLookup();

// The two runs of a horizontal mode in one lookup: a table indexed by the next kRunPairBits
// bits, one for a white run first and one for a black run first. An entry holds the length of
// both codes (bits 12-15; 0 when the bits do not begin two terminating codes that fit in
// kRunPairBits), the second run (bits 6-11) and the first (bits 0-5).
constexpr int kRunPairBits = 11;
const uint16_t *runPairLookup(Colour first);
inline int32_t pairFirstRun(uint16_t entry) {
  return entry & 63;
}
inline int32_t pairSecondRun(uint16_t entry) {
  return entry >> 6 & 63;
}

// Up to two mode codes in one lookup of the next kModePairBits bits: the first code (length 0
// when the bits begin none), and the second where the first and the second are vertical or
// pass codes that both fit in the bits (else its length is 0).
struct ModeCode {
  uint8_t length;
  Mode mode;
  int8_t offset;  // a1 - b1 of a vertical mode
};
struct ModePair {
  ModeCode first, second;
};
constexpr int kModePairBits = 10;
const ModePair *modePairLookup();

struct Code {
  uint16_t bits;  // right-aligned, first bit most significant
  uint8_t length;
};

// Codes by value: terminating[colour][run 0-63], makeUp[colour][run / 64] for multiples of 64
// from 64 to 2560 (index 0 unused), mode[Mode].
struct EncodeTable {
  Code terminating[2][64];
  Code makeUp[2][41];
  Code mode[10];
};
const EncodeTable &encodeTable();

// EOL: eleven zeros and a one.
constexpr Code kEol{1, 12};

}  // namespace ccitt

#endif
