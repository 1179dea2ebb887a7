// Reading interface, layer and IFD level: a layer merged over its stripes, one stripe with its
// IFD handle, and the IFD values the reader asks for (PhotometricInterpretation, Decode, coding
// options, RowsPerStrip as stored). The value getters answer "absent" (0) for document kinds the
// TIFF engine does not handle instead of failing.
#include <cstring>

#include "ovr_document.h"
#include "ovr_reader_internal.h"

namespace {

using namespace ovr;

struct Geometry {
  uint32_t *x, *y, *xRes, *yRes, *width, *height;
};

// A null among the six geometry pointers makes either getter return OVR_ERR_PARAM before it writes
// any output.
bool complete(const Geometry &g) {
  return g.x && g.y && g.xRes && g.yRes && g.width && g.height;
}

void clear(const Geometry &g) {
  *g.x = *g.y = *g.xRes = *g.yRes = *g.width = *g.height = 0;
}

// Copies only position, resolutions and size; each getter copies rows per strip, compression bits
// and colour kind itself, since the two getters return different subsets.
void put(const Geometry &g, const ProfileValues &v) {
  *g.x = v.x;
  *g.y = v.y;
  *g.xRes = v.xRes;
  *g.yRes = v.yRes;
  *g.width = v.width;
  *g.height = v.height;
}

// The IFD record of a value getter, or null (status 0) when the document's kind has no values.
int32_t valueIfd(const OvrIfdHandle *handle, OvrIfdRecord **ifd) {
  *ifd = nullptr;
  // Validates the chain from the IFD handle to its owner and then to that owner's owner, and stops
  // at the first bad handle with its status.
  int32_t status = validateRecord(handle, kHandleMagic);
  if (status == OVR_OK) status = validateRecord(handle->owner, kHandleMagic);
  if (status == OVR_OK) status = validateRecord(handle->owner->owner, kHandleMagic);
  if (status != OVR_OK) return status;
  // A document kind that kindStatus refuses is not an error here: the getter returns OVR_OK with a
  // null IFD, so the caller sees the value as absent.
  if (kindStatus(handle->owner->owner->kind) != OVR_OK) return OVR_OK;
  return readingIfd(handle, ifd);
}

// One scalar field of a value directory into *out (0 when the directory lacks it), and whether
// the directory holds it.
template <typename T>
int32_t scalarField(OvrIfdHandle *handle, Field field, T Directory::*member, T *out,
                    int32_t *present) {
  // Once the pointers pass this check, both outputs are zeroed, so every later return leaves them
  // defined.
  if (out == nullptr || present == nullptr) return OVR_ERR_PARAM;
  *out = 0;
  *present = 0;
  OvrIfdRecord *ifd = nullptr;
  const int32_t status = valueIfd(handle, &ifd);
  // A validation error returns that status with the outputs still 0; an unsupported kind or a
  // missing tag returns OVR_OK with present 0.
  if (status != OVR_OK || ifd == nullptr || !ifd->dir.has(field)) return status;
  *out = ifd->dir.*member;
  *present = 1;
  return OVR_OK;
}

}  // namespace

extern "C" {

int32_t ovrGetLayerInfo(OvrPageHandle *handle, uint32_t layer, uint32_t *x, uint32_t *y,
                        uint32_t *xRes, uint32_t *yRes, uint32_t *width, uint32_t *height,
                        uint32_t *compressionBits, uint32_t *colourKind, uint8_t *palette,
                        OvrIfdHandle **ifd) {
  const Geometry g{x, y, xRes, yRes, width, height};
  if (!complete(g) || compressionBits == nullptr || colourKind == nullptr || ifd == nullptr)
    return OVR_ERR_PARAM;
  // Outputs are cleared before any lookup, so a failed call leaves zeros and a null IFD handle
  // rather than stale values.
  clear(g);
  *compressionBits = *colourKind = 0;
  *ifd = nullptr;
  OvrPageRecord *page = nullptr;
  int32_t status = readingPage(handle, &page);
  Stripe merged;
  // The caller's palette goes straight to mergeLayer, which fills it for palette kinds and fails
  // with 2 when it is null for them.
  if (status == OVR_OK) status = mergeLayer(page, layer, palette, &merged);
  if (status == OVR_OK) status = ifdHandleFor(handle, merged.ifd, ifd);
  if (status != OVR_OK) return status;
  put(g, merged.values);
  *compressionBits = merged.values.compressionBits;
  *colourKind = merged.values.colourKind;
  return OVR_OK;
}

int32_t ovrGetStripeIfd(OvrPageHandle *handle, uint32_t layer, uint32_t stripe, uint32_t *x,
                        uint32_t *y, uint32_t *xRes, uint32_t *yRes, uint32_t *width,
                        uint32_t *height, uint32_t *rowsPerStrip, uint32_t *compressionBits,
                        uint32_t *colourKind, uint8_t *palette, OvrIfdHandle **ifd) {
  const Geometry g{x, y, xRes, yRes, width, height};
  if (!complete(g) || rowsPerStrip == nullptr || compressionBits == nullptr ||
      colourKind == nullptr || ifd == nullptr)
    return OVR_ERR_PARAM;
  clear(g);
  *rowsPerStrip = *compressionBits = *colourKind = 0;
  *ifd = nullptr;
  // The whole 768-byte palette is zeroed first. A 4-bit palette then fills only its first 48
  // bytes, and the rest stay 0.
  if (palette != nullptr) std::memset(palette, 0, kPaletteBytes);
  OvrPageRecord *page = nullptr;
  int32_t status = readingPage(handle, &page);
  Stripe found;
  if (status == OVR_OK) status = findStripe(page, layer, stripe, &found);
  // Only engine errors stop the call. A warning such as 10000 or 10001 from findStripe is
  // overwritten by the next status, so the call still hands out the stripe's values and returns
  // OVR_OK.
  if (isEngineError(status)) return status;
  status = ifdHandleFor(handle, found.ifd, ifd);
  if (status != OVR_OK) return status;
  put(g, found.values);
  *rowsPerStrip = found.values.rowsPerStrip;
  *compressionBits = found.values.compressionBits;
  *colourKind = found.values.colourKind;
  // Copies paletteBytes(colourKind) bytes: 48 for a 4-bit palette, 768 for an 8-bit one, none for
  // other kinds.
  if (palette != nullptr && found.values.palette != nullptr)
    std::memcpy(palette, found.values.palette, paletteBytes(found.values.colourKind));
  return OVR_OK;
}

int32_t ovrGetPhotometric(OvrIfdHandle *handle, uint16_t *value, int32_t *present) {
  return scalarField(handle, Field::Photometric, &Directory::photometric, value, present);
}

// On success, *values points at the IFD record's own Decode array rather than a copy, with
// decodeCount entries.
int32_t ovrGetDecode(OvrIfdHandle *handle, const int32_t **values, uint32_t *count,
                     int32_t *present) {
  if (values == nullptr || count == nullptr || present == nullptr) return OVR_ERR_PARAM;
  *values = nullptr;
  *count = 0;
  *present = 0;
  OvrIfdRecord *ifd = nullptr;
  int32_t status = valueIfd(handle, &ifd);
  if (status != OVR_OK || ifd == nullptr || !ifd->dir.has(Field::Decode)) return status;
  *values = ifd->dir.decode;
  *count = ifd->dir.decodeCount;
  *present = 1;
  return OVR_OK;
}

int32_t ovrGetCodingOptions(OvrIfdHandle *handle, uint32_t *options, int32_t *present) {
  return scalarField(handle, Field::CodingOptions, &Directory::codingOptions, options, present);
}

// Returns the directory's stored RowsPerStrip, not the value the layer record derives for the
// stripe.
int32_t ovrGetRowsPerStrip(OvrIfdHandle *handle, uint32_t *rows, int32_t *present) {
  return scalarField(handle, Field::RowsPerStrip, &Directory::rowsPerStrip, rows, present);
}

}  // extern "C"
