// Transcription of ITU-T T.4 Tables 1 to 4 and the lookup tables built from it once: codes one
// at a time, pairs of mode codes and pairs of runs.
#include "pxl_ccitt_codes.h"

#include <cstring>

namespace ccitt {
namespace {

struct Entry {
  int16_t run;  // run length, or the Mode for mode codes
  const char *bits;
};

// T.4 Table 1: white and black terminating codes.
constexpr const char *kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
constexpr const char *kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};
// T.4 Table 2: make-up codes 64..1728, index run / 64 - 1.
constexpr const char *kWhiteMakeUp[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
constexpr const char *kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};
// T.4 Table 3: extended make-up codes 1792..2560 of both colours, index run / 64 - 28.
constexpr const char *kExtendedMakeUp[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};
// T.4 Table 4: two-dimensional mode codes, indexed by Mode.
constexpr const char *kModeCodes[10] = {"",       "0001",    "001", "1",      "011",
                                        "000011", "0000011", "010", "000010", "0000010"};

// Reads a string of '0' and '1' characters most significant bit first, counting them as the
// length; "011", for example, gives bits 3 and length 3. The empty string gives a zero-length
// code.
Code parse(const char *bits) {
  Code c{0, 0};
  for (; *bits; ++bits) c.bits = static_cast<uint16_t>(c.bits << 1 | (*bits - '0')), ++c.length;
  return c;
}

// Fills every index of a (1 << width)-entry table that begins with the code.
void place(uint16_t *table, int width, const char *bits, int32_t value) {
  // The table must be at least as wide as the code, or free goes negative.
  const Code c = parse(bits);
  const int free = width - c.length;
  const uint32_t first = static_cast<uint32_t>(c.bits) << free;
  // Packs the code length into the top four bits and the value into the low twelve. Run values
  // reach 2560, which still fits below 4096.
  const auto entry = static_cast<uint16_t>(c.length << 12 | value);
  // Every index whose top bits equal the code gets the entry, so a reader can index with the next
  // width bits without knowing the code's length. For example, "0111" in an 8-bit table fills the
  // 16 indices from 0x70 to 0x7F.
  for (uint32_t i = 0; i < (1u << free); ++i) table[first + i] = entry;
}

// These are direct lookup tables, indexed by the next kWhiteBits, kBlackBits or kModeBits bits of
// a stream. Each entry is length << 12 | value, and the entry is 0 where no code begins.
struct RunTables {
  uint16_t white[1 << kWhiteBits];
  uint16_t black[1 << kBlackBits];
  uint16_t mode[1 << kModeBits];
  RunTables() {
    // Clearing first leaves 0 at every index no code reaches, which the pair builders below treat
    // as "no code".
    std::memset(this, 0, sizeof *this);
    for (int32_t r = 0; r < 64; ++r) {
      place(white, kWhiteBits, kWhiteTerminating[r], r);
      place(black, kBlackBits, kBlackTerminating[r], r);
    }
    // Make-up values run from 64 (i = 0) to 1728 (i = 26).
    for (int32_t i = 0; i < 27; ++i) {
      place(white, kWhiteBits, kWhiteMakeUp[i], (i + 1) * 64);
      place(black, kBlackBits, kBlackMakeUp[i], (i + 1) * 64);
    }
    // The extended codes 1792 to 2560 are shared, so the same bit strings go into both colour
    // tables.
    for (int32_t i = 0; i < 13; ++i) {
      place(white, kWhiteBits, kExtendedMakeUp[i], (i + 28) * 64);
      place(black, kBlackBits, kExtendedMakeUp[i], (i + 28) * 64);
    }
    // Each mode code is stored with its Mode as the value, so a lookup yields the mode directly.
    for (int m = kModePass; m <= kModeVL3; ++m) place(mode, kModeBits, kModeCodes[m], m);
  }
};

// The tables are built on the first call only, as a function-local static; every lookup accessor
// and both pair builders share this one instance.
const RunTables &tables() {
  static const RunTables t;
  return t;
}

// Every kRunPairBits-bit index that begins with a terminating code of the first table and one
// of the second within its bits. A code no longer than the bits known is read right even
// though the bits past the index are taken as zeros.
struct RunPairTables {
  // Index 0 holds pairs that begin with a white run and index 1 those that begin with a black run,
  // matching runPairLookup.
  uint16_t pairs[2][1 << kRunPairBits];
  RunPairTables() {
    const RunTables &t = tables();
    const uint16_t *runs[2] = {t.white, t.black};
    const int bits[2] = {kWhiteBits, kBlackBits};
    for (int first = 0; first < 2; ++first)
      for (uint32_t i = 0; i < (1u << kRunPairBits); ++i) {
        // Left-aligning the index in 32 bits lets a right shift by 32 minus a table's width take
        // that table's index. The bits past the index become zeros.
        const uint32_t code = i << (32 - kRunPairBits);
        const uint16_t e1 = runs[first][code >> (32 - bits[first])];
        const int length1 = entryLength(e1);
        // Shifting left by the first code's length drops that code, and the second code is then
        // looked up in the other colour's table.
        const uint16_t e2 = runs[first ^ 1][(code << length1) >> (32 - bits[first ^ 1])];
        const int length = length1 + entryLength(e2);
        // A pair is recorded only when both entries are real codes, both are terminating runs
        // under 64, and together they fit inside the index. Make-up codes always need a following
        // code, so they never form a pair here.
        const bool pair = length1 != 0 && entryLength(e2) != 0 && entryValue(e1) < 64 &&
                          entryValue(e2) < 64 && length <= kRunPairBits;
        // Each run is under 64, so it takes six bits. The entry is the total length << 12 | second
        // run << 6 | first run, and 0 means no pair.
        pairs[first][i] =
            pair ? static_cast<uint16_t>(length << 12 | entryValue(e2) << 6 | entryValue(e1)) : 0;
      }
  }
};

// The mode code at the top of a kModePairBits-bit index (bits past the index taken as zeros).
ModeCode modeCodeAt(uint32_t bits) {
  // The top kModeBits bits of the kModePairBits-bit index select the mode-table entry.
  const uint16_t e = tables().mode[bits >> (kModePairBits - kModeBits)];
  const auto mode = static_cast<Mode>(entryValue(e));
  return ModeCode{static_cast<uint8_t>(entryLength(e)), mode, kVerticalOffsets[mode]};
}

// A horizontal code is followed by two runs rather than another mode code, so only pass and
// vertical codes can stand first or second in a pair.
bool verticalOrPass(const ModeCode &c) {
  return c.length != 0 && c.mode != kModeHorizontal;
}

struct ModePairTable {
  ModePair pairs[1 << kModePairBits];
  ModePairTable() {
    constexpr uint32_t kMask = (1u << kModePairBits) - 1;
    for (uint32_t i = 0; i <= kMask; ++i) {
      const ModeCode first = modeCodeAt(i);
      // Shifting by the first code's length and masking leaves the following bits at the top, with
      // zeros filling the bottom.
      const ModeCode next = modeCodeAt((i << first.length) & kMask);
      const bool pair = verticalOrPass(first) && verticalOrPass(next) &&
                        first.length + next.length <= kModePairBits;
      // The first code is stored even when it has length 0. When no pair is found, the second slot
      // holds a zero-length kModeInvalid code.
      pairs[i] = ModePair{first, pair ? next : ModeCode{0, kModeInvalid, 0}};
    }
  }
};

// Builds the encoding tables: colour 0 is white and colour 1 is black. Make-up codes are indexed
// by run / 64, so they occupy indices 1 to 40, and index 0 stays zero.
EncodeTable buildEncodeTable() {
  EncodeTable t{};
  for (int colour = 0; colour < 2; ++colour) {
    for (int32_t r = 0; r < 64; ++r)
      t.terminating[colour][r] = parse(colour ? kBlackTerminating[r] : kWhiteTerminating[r]);
    for (int32_t i = 1; i <= 27; ++i)
      t.makeUp[colour][i] = parse(colour ? kBlackMakeUp[i - 1] : kWhiteMakeUp[i - 1]);
    for (int32_t i = 28; i <= 40; ++i) t.makeUp[colour][i] = parse(kExtendedMakeUp[i - 28]);
  }
  for (int m = kModePass; m <= kModeVL3; ++m) t.mode[m] = parse(kModeCodes[m]);
  return t;
}

}  // namespace

// The encode table is built once, on the first call.
const EncodeTable &encodeTable() {
  static const EncodeTable t = buildEncodeTable();
  return t;
}

const uint16_t *modeLookup() {
  return tables().mode;
}
const uint16_t *whiteLookup() {
  return tables().white;
}
const uint16_t *blackLookup() {
  return tables().black;
}

// The mode-pair table is built on the first call and reuses the shared mode table.
const ModePair *modePairLookup() {
  static const ModePairTable t;
  return t.pairs;
}

// The first call builds the run-pair tables, which in turn build the shared run tables if they do
// not exist yet.
const uint16_t *runPairLookup(Colour first) {
  static const RunPairTables t;
  return t.pairs[first == Colour::Black];
}

}  // namespace ccitt
