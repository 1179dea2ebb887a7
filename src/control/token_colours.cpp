// Token colours of a colour-token band through decodeColors of the colour payload library.
#include "token_colours.h"

#include "colour_payload.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

namespace ctl {

// Clears colours before anything else, so every false return leaves it empty; on success it holds
// one value per decoded entry, in the order the entries were decoded.
bool tokenColours(QtzState *state, const uint8_t *payload, size_t length,
                  std::vector<uint32_t> *colours) {
  colours->clear();
  if (state == nullptr) return false;
  qtz::Owner<QtzColorState, colcomp::cleanupColors> colors;
  if (colcomp::initColors(colors.put(), 0, state) != 0) return false;
  qtz::OwnedBlock<QtzColorEntry> entries(state);
  uint32_t count = 0;
  if (colcomp::decodeColors(colors.get(), payload, length, entries.put(), &count) != 0)
    return false;
  colours->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const QtzColorEntry &e = entries.get()[i];
    // Packs the entry's three bytes as 0xRRGGBB with rgb[0] highest: rgb {0x12, 0x34, 0x56} gives
    // 0x123456.
    colours->push_back((uint32_t{e.rgb[0]} << 16) | (uint32_t{e.rgb[1]} << 8) | e.rgb[2]);
  }
  return true;
}

}  // namespace ctl
