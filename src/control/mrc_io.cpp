// MrcIo: opening the document over a stdio stream, the page and layer lookups, the stripes a page
// lost to the document's strip budget and the layer questions (layer count, band count, band
// kind, colour kind, position, size, resolution, Decode values).
#include "mrc_io.h"

#include <array>

#include "qtz_owners_internal.h"

namespace ctl {
namespace {

// Compression bits of the container library and the band kind each gives.
BandKind bandKindOf(uint32_t compressionBits) {
  // Any compression bits not listed here, including a value that sets several bits at once, give
  // BandKind::None. The page builder's drawnKind accepts no layer of that kind that holds bands.
  switch (compressionBits) {
    case 16:
      return BandKind::Jpeg;
    case 1024:
      return BandKind::Jbig2;
    case 8:
      return BandKind::G4;
    case 4:
      return BandKind::Coding4;
    case 2:
      return BandKind::Coding2;
    default:
      return BandKind::None;
  }
}

ColourKind colourKindOf(uint16_t photometric) {
  // The values are those of TIFF's PhotometricInterpretation tag. Any value not listed gives
  // ColourKind::None.
  switch (photometric) {
    case 0:
      return ColourKind::WhiteIsZero;
    case 1:
      return ColourKind::BlackIsZero;
    case 2:
      return ColourKind::Rgb;
    case 5:
      return ColourKind::Separated;
    case 6:
      return ColourKind::YCbCr;
    case 8:
      return ColourKind::CieLab;
    case 9:
      return ColourKind::IccLab;
    case 10:
      return ColourKind::ItuLab;
    default:
      return ColourKind::None;
  }
}

// The stream's size, leaving its position at `position`; 0 when it cannot be learnt.
uint64_t streamSize(FILE *stream, long position) {
  // Seeking to the end gives the size, and seeking back to `position` leaves the caller's reads
  // where they were. A failed ftell or a failed seek back answers 0, meaning the size was not
  // learnt.
  if (fseek(stream, 0, SEEK_END) != 0) return 0;
  const long end = ftell(stream);
  if (fseek(stream, position, SEEK_SET) != 0 || end < 0) return 0;
  return static_cast<uint64_t>(end);
}

}  // namespace

MrcIo::MrcIo(FILE *stream) : stream_(stream) {
  // These are the stdio functions the hooked file reads and seeks through.
  hooks_ = OvrFileHooks{fread, fwrite, fseek, ftell};
  // On any early return from here on, document_ stays null, so pageHandle answers null and every
  // page and layer question answers nothing.
  if (stream == nullptr || ovrCreateIoContext(0, &context_) != OVR_OK) return;
  const long position = ftell(stream);
  if (position < 0) return;
  // The hooked file below starts from the stream's position at construction, not from byte 0.
  startPosition_ = position;
  fileSize_ = streamSize(stream, position);
  diskBytes_ = fileWrittenBytes(fileno(stream), fileSize_);
  file_ = OvrHookedFile{stream, startPosition_, &hooks_};
  // The document is kept only once its page count is known.
  qtz::Owner<OvrDocHandle, ovrCloseDocument> document;
  if (ovrOpenDocument(context_, &file_, 0, fileHookRead, fileHookWrite, fileHookSeek,
                      fileHookSeekEnd, fileHookTell, document.put()) != OVR_OK ||
      !document) {
    return;
  }
  uint8_t kind = 0, subKind = 0;
  uint16_t pages = 0;
  if (ovrGetDocumentInfo(document.get(), &kind, &subKind, &pages) != OVR_OK) return;
  pageCount_ = pages;
  document_ = document.release();
}

MrcIo::~MrcIo() {
  if (document_ != nullptr) ovrCloseDocument(document_);
  if (context_ != nullptr) ovrDestroyIoContext(context_);
}

void MrcIo::giveBack(void *block) {
  // Blocks are freed through the container library's context. A null block is ignored, so callers
  // may give back whatever they were handed.
  if (block != nullptr) ovrFreeData(context_, &block);
}

// Every layer question comes through here and looks the page up again; nothing is cached. The
// outputs are reset first, so any failure reads as zero layers. For example, page == pageCount_
// gives null with *layerCount 0.
OvrPageHandle *MrcIo::pageHandle(uint32_t page, const uint32_t **ifdCounts, uint32_t *layerCount) {
  *ifdCounts = nullptr;
  *layerCount = 0;
  if (document_ == nullptr || page >= pageCount_) return nullptr;
  uint16_t attribute = 0;
  OvrPageHandle *handle = nullptr;
  if (ovrGetPage(document_, static_cast<int32_t>(page), ifdCounts, layerCount, &attribute,
                 &handle) != OVR_OK ||
      *ifdCounts == nullptr) {
    *layerCount = 0;
    return nullptr;
  }
  return handle;
}

uint32_t MrcIo::StripesOverBudget(uint32_t page) {
  const uint32_t *counts = nullptr;
  uint32_t layers = 0, stripes = 0;
  OvrPageHandle *handle = pageHandle(page, &counts, &layers);
  // 0 also when the page cannot be looked up or the query fails, so BuildPage refuses on this
  // ground only a page the library reports stripes for.
  return handle != nullptr && ovr::pageStripesOverBudget(handle, &stripes) == OVR_OK ? stripes : 0;
}

uint32_t MrcIo::ifdCount(uint32_t page, uint32_t layer) {
  const uint32_t *counts = nullptr;
  uint32_t layers = 0;
  // Layers are numbered from 1 and counts from 0, so layer 2's IFD count is counts[1].
  if (pageHandle(page, &counts, &layers) == nullptr || layer == 0 || layer > layers) return 0;
  return counts[layer - 1];
}

bool MrcIo::layerInfo(uint32_t page, uint32_t layer, LayerInfo *info) {
  *info = LayerInfo{};
  const uint32_t *counts = nullptr;
  uint32_t layers = 0;
  OvrPageHandle *handle = pageHandle(page, &counts, &layers);
  if (handle == nullptr || layer == 0 || layer > layers) return false;
  uint32_t colourKind = 0;
  // The palette is read into scratch space and dropped.
  std::array<uint8_t, 768> palette{};
  // Success also needs a non-null IFD, because the Photometric and Decode questions read that IFD.
  return ovrGetLayerInfo(handle, layer, &info->x, &info->y, &info->xRes, &info->yRes, &info->width,
                         &info->height, &info->compressionBits, &colourKind, palette.data(),
                         &info->ifd) == OVR_OK &&
         info->ifd != nullptr;
}

bool MrcIo::stripe(uint32_t page, uint32_t layer, uint32_t index, Stripe *out) {
  *out = Stripe{};
  const uint32_t *counts = nullptr;
  uint32_t layers = 0;
  OvrPageHandle *handle = pageHandle(page, &counts, &layers);
  if (handle == nullptr || layer == 0 || layer > layers) return false;
  uint32_t xRes = 0, yRes = 0, bits = 0, kind = 0;
  // The stripe's resolutions, bits and kind are read and dropped. Only its position, size, rows
  // per strip and IFD are kept.
  return ovrGetStripeIfd(handle, layer, index, &out->x, &out->y, &xRes, &yRes, &out->width,
                         &out->height, &out->rowsPerStrip, &bits, &kind, nullptr,
                         &out->ifd) == OVR_OK &&
         out->ifd != nullptr;
}

uint32_t MrcIo::GetLayerCount(uint32_t page) {
  const uint32_t *counts = nullptr;
  uint32_t layers = 0;
  pageHandle(page, &counts, &layers);
  return layers;
}

uint32_t MrcIo::GetBandCount(uint32_t page, uint32_t layer) {
  const uint32_t ifds = ifdCount(page, layer);
  // A layer of several IFDs has one band per IFD. Only a single IFD is split into strips, so 3
  // IFDs give 3 bands, while 1 IFD of 5 strips gives 5.
  if (ifds != 1) return ifds;
  Stripe only;
  if (!stripe(page, layer, 0, &only)) return 0;
  // One band per strip, of fixed or varying height (StripRowCounts).
  uint32_t count = 0, row = 0, rows = 0;
  // The result code is not checked: count stays 0 when the call fails, which gives the layer no
  // bands.
  ovrGetStripRows(only.ifd, 0, &count, &row, &rows);
  return count;
}

bool MrcIo::LayerHasStrips(uint32_t page, uint32_t layer) {
  // True only for a single IFD holding two or more strips. colourBands then converts strip
  // positions from the layer's pixels.
  return ifdCount(page, layer) == 1 && GetBandCount(page, layer) > 1;
}

BandKind MrcIo::GetBandKind(uint32_t page, uint32_t layer) {
  LayerInfo info;
  return layerInfo(page, layer, &info) ? bandKindOf(info.compressionBits) : BandKind::None;
}

ColourKind MrcIo::GetColourKind(uint32_t page, uint32_t layer) {
  LayerInfo info;
  if (!layerInfo(page, layer, &info)) return ColourKind::None;
  uint16_t photometric = 0;
  int32_t present = 0;
  // A missing Photometric tag gives None rather than a default.
  if (ovrGetPhotometric(info.ifd, &photometric, &present) != OVR_OK || !present)
    return ColourKind::None;
  return colourKindOf(photometric);
}

LongPair MrcIo::GetLayerPosition(uint32_t page, uint32_t layer) {
  LayerInfo info;
  return layerInfo(page, layer, &info) ? LongPair{info.x, info.y} : kUnknownPair;
}

LongPair MrcIo::GetLayerSize(uint32_t page, uint32_t layer) {
  LayerInfo info;
  return layerInfo(page, layer, &info) ? LongPair{info.width, info.height} : kUnknownPair;
}

LongPair MrcIo::GetLayerResolution(uint32_t page, uint32_t layer) {
  LayerInfo info;
  return layerInfo(page, layer, &info) ? LongPair{info.xRes, info.yRes} : kUnknownPair;
}

std::vector<float> MrcIo::GetDecodeValues(uint32_t page, uint32_t layer) {
  LayerInfo info;
  if (!layerInfo(page, layer, &info)) return {};
  const int32_t *rationals = nullptr;
  uint32_t count = 0;
  int32_t present = 0;
  // Decode is stored as rationals, numerator then denominator, two ints per value.
  if (ovrGetDecode(info.ifd, &rationals, &count, &present) != OVR_OK || !present ||
      rationals == nullptr)
    return {};
  std::vector<float> values;
  values.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t numerator = rationals[2 * i];
    const int32_t denominator = rationals[2 * i + 1];
    // One zero denominator drops every value: {1,2, 3,0} gives an empty list, not {0.5}.
    if (denominator == 0) return {};
    values.push_back(static_cast<float>(numerator) / static_cast<float>(denominator));
  }
  return values;
}

}  // namespace ctl
