// Whether JPEG data lose picture data up to their end, by libjpeg's own account (jpegloss.cpp).
#ifndef NORV_JPEGLOSS_H
#define NORV_JPEGLOSS_H

#include <cstddef>
#include <cstdint>

namespace pxl {

enum class JpegVerdict {
  kWhole,        // nothing lost, or every loss was followed by a resynchronisation
  kLostToEnd,    // data lost from a damaged point to the end of the data
  kUndecodable,  // libjpeg gave up on the data
};

// Decodes the JPEG data (after the tables-only stream `tables`, when tableBytes is not 0, as a
// TIFF JPEGTables field gives it) and judges them by every message libjpeg raises.
JpegVerdict judgeJpegData(const uint8_t *tables, size_t tableBytes, const uint8_t *data,
                          size_t bytes);

}  // namespace pxl

#endif
