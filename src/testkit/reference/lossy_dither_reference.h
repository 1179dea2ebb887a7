// The byte the Lossy Dither codec renders for a byte of eight pixels on a row: the pattern of
// the byte's class (the codec's own class and pattern tables) for the row's index modulo 8.
// The oracle of the codec's round trips: a decoded page equals the input with every byte
// replaced so. Needs the image core's private headers (a white-box program of norv_core_io).
#ifndef NORV_LOSSY_DITHER_REFERENCE_H
#define NORV_LOSSY_DITHER_REFERENCE_H

#include <cstdint>

#include "ld_codes.h"

namespace norvtest {

inline uint8_t lossyDitherRendering(uint8_t byte, int64_t row) {
  return lossy_dither::patterns()[lossy_dither::classOf(byte)][row & 7];
}

}  // namespace norvtest

#endif
