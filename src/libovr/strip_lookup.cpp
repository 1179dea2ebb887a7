// The strip of an IFD that starts at a given row, or the strip of a given index among those that
// start inside its image.
//
// Fixed-height strips (rows per strip m > 0): the strip is row / m, and row must be a multiple of
// m inside the image; its index must lie inside the strip tables (a table too short for the image
// is corrupt). Strips of varying height (StripRowCounts): the first row of each strip, added up
// from the row counts when the IFD was loaded, is searched for the row; it must be a strip's
// first row.
// The strip's rows are clamped to the end of the image. Offset and byte count come from the strip
// tables (or the tile tables serving as strips); an IFD without either is an empty stripe of 0
// bytes in the MRC profiles and corrupt elsewhere.
// Strips by their index: the strips that start inside the image are counted (ceil(height / m),
// or the row-count sums below the height), and strip i starts at row i x m or at its sum.
#include <algorithm>

#include "ovr_reader_internal.h"

namespace ovr {
namespace {

// Strip index starting at row with its row count: its rows clamped to the image, its offset and
// byte count from the tables.
int32_t spanOf(const OvrIfdRecord *ifd, uint64_t index, uint32_t row, uint64_t rows,
               StripSpan *span) {
  const StripLayout &strips = ifd->strips;
  span->rows = static_cast<uint32_t>(std::min<uint64_t>(rows, ifd->layer.height - row));
  span->index = static_cast<uint32_t>(index);
  if (strips.count == 0) {
    return isMrcProfile(ifd->page->doc->profileCode) ? OVR_OK : OVR_ERR_CORRUPT;
  }
  if (index >= strips.count) return OVR_ERR_CORRUPT;
  span->offset = strips.offsets[index];
  span->byteCount = strips.byteCounts[index];
  return OVR_OK;
}

}  // namespace

int32_t locateStrip(const OvrIfdRecord *ifd, uint32_t row, StripSpan *span) {
  *span = StripSpan{};
  const LayerRecord &rec = ifd->layer;
  if (row >= rec.height) return OVR_ERR_PARAM;
  const uint32_t m = rec.rowsPerStrip;
  uint64_t index = 0;
  uint64_t rows = m;
  if (m != 0) {
    if (row % m != 0) return OVR_ERR_PARAM;
    index = row / m;
  } else {
    // The first strip that starts at or after row (the first-row sums never decrease).
    const ValueArray<uint32_t> &counts = ifd->dir.stripRowCounts;
    const std::span<const uint64_t> starts(ifd->stripStarts.data(), ifd->stripStarts.size());
    index = static_cast<uint64_t>(std::lower_bound(starts.begin(), starts.end(), uint64_t{row}) -
                                  starts.begin());
    if (index >= counts.size() || index >= starts.size() || starts[index] != row)
      return OVR_ERR_PARAM;
    rows = counts[index];
  }
  return spanOf(ifd, index, row, rows, span);
}

uint32_t stripCountOf(const OvrIfdRecord *ifd) {
  const LayerRecord &rec = ifd->layer;
  if (rec.rowsPerStrip != 0)
    return static_cast<uint32_t>((uint64_t{rec.height} + rec.rowsPerStrip - 1) / rec.rowsPerStrip);
  const std::span<const uint64_t> starts(ifd->stripStarts.data(), ifd->stripStarts.size());
  const size_t inside = static_cast<size_t>(
      std::lower_bound(starts.begin(), starts.end(), uint64_t{rec.height}) - starts.begin());
  return static_cast<uint32_t>(std::min<size_t>(inside, ifd->dir.stripRowCounts.size()));
}

int32_t locateStripByIndex(const OvrIfdRecord *ifd, uint32_t index, uint32_t *row,
                           StripSpan *span) {
  *row = 0;
  *span = StripSpan{};
  if (index >= stripCountOf(ifd)) return OVR_ERR_PARAM;
  const uint32_t m = ifd->layer.rowsPerStrip;
  // A strip counted starts inside the image, so its first row fits 32 bits.
  *row = static_cast<uint32_t>(m != 0 ? uint64_t{index} * m : ifd->stripStarts[index]);
  return spanOf(ifd, index, *row, m != 0 ? m : ifd->dir.stripRowCounts[index], span);
}

}  // namespace ovr
