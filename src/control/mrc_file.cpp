// MrcFile: opening the file, the page count and sizes, the page table filled on demand, and
// the page builder, whose refusals are told on the control's message channel.
#include "mrc_file.h"

#include <algorithm>
#include <cstdio>

#include "mrc_page.h"
#include "open_failure.h"
#include "pxl_jpeg_survey.h"
#include "qtz_err.h"
#include "qtz_state.h"

namespace ctl {

MrcFile::MrcFile(const char *path, const MessageChannel *messages) : messages_(messages) {
  pages_.resize(2);
  if (path == nullptr) return;
  path_ = path;
  stream_ = fopen(path, "rb");
  if (stream_ == nullptr) return;
  io_ = std::make_unique<MrcIo>(stream_);
  if (!io_->HasDocument()) {
    io_.reset();
    return;
  }
  // A document every page of which the file cuts short shows nothing: it is no document. The
  // pages are tried in order until one is not cut short, which is the first for any document
  // that is whole (whose chain is then not walked).
  for (int32_t i = 0; i < GetPageCount(); ++i)
    if (layerPageSize(i) != kUnknownPair || cutOf(i) == nullptr) return;
  io_.reset();
}

MrcFile::~MrcFile() {
  ReleaseAllPages();
  store_.reset();
  if (faxState_ != nullptr) Qtz_cleanupQtzState(&faxState_);
  io_.reset();
  if (stream_ != nullptr) fclose(stream_);
}

int32_t MrcFile::GetPageCount() {
  return io_ ? static_cast<int32_t>(io_->GetPageCount()) : 0;
}

TfxPage *MrcFile::GetPage(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  if (entry(index) == nullptr) LoadPage(index);
  return entry(index);
}

void MrcFile::LoadPage(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return;
  if (pages_.size() < static_cast<size_t>(index) + 1) pages_.resize(static_cast<size_t>(index) + 1);
  if (!io_) return;
  const char *refusal = nullptr;
  std::unique_ptr<TfxPage> page = BuildPage(index, &refusal);
  // A refused page is built again whenever it is asked for; its reason is told once.
  if (page == nullptr && refusal != nullptr && messages_ != nullptr &&
      toldRefusals_.insert(index).second) {
    char line[200];
    std::snprintf(line, sizeof line, "page %d is not drawn: %s", index + 1, refusal);
    messages_->send(comp::kMessageError, line);
  }
  pages_[static_cast<size_t>(index)] = std::move(page);
}

LongPair MrcFile::GetPageSize(int32_t index) {
  const LongPair size = layerPageSize(index);
  if (size != kUnknownPair || !io_ || index < 0 || index >= GetPageCount()) return size;
  const PageCut *cut = cutOf(index);
  return cut != nullptr && pageSizeOk(LongPair{cut->width, cut->height})
             ? LongPair{cut->width, cut->height}
             : kUnknownPair;
}

const PageCut *MrcFile::cutOf(int32_t index) {
  if (!cutsWalked_) {
    cuts_ = cutShortPages(path_, static_cast<uint32_t>(GetPageCount()));
    cutsWalked_ = true;
  }
  const auto page = static_cast<uint32_t>(index);
  const auto at = std::lower_bound(cuts_.begin(), cuts_.end(), page,
                                   [](const PageCut &cut, uint32_t i) { return cut.index < i; });
  return at != cuts_.end() && at->index == page ? &*at : nullptr;
}

LongPair MrcFile::layerPageSize(int32_t index) {
  if (!io_ || index < 0) return kUnknownPair;
  const auto page = static_cast<uint32_t>(index);
  const uint32_t layers = io_->GetLayerCount(page);
  const LongPair size = layers == 1  ? io_->GetLayerSize(page, 1)
                        : layers > 1 ? io_->GetLayerSize(page, 2)
                                     : kUnknownPair;
  return pageSizeOk(size) ? size : kUnknownPair;
}

namespace {

// Why a page is refused, as its line on the message channel says.
constexpr const char *kUnknownSize = "its size cannot be read or is past the page limits";
constexpr const char *kCutShort = "the file is cut short inside its data";
constexpr const char *kUnknownCoding =
    "a layer holds data in a coding or colour space that is not drawn";
constexpr const char *kTooManyPixels = "its bands claim more pixels than a page may hold";
constexpr const char *kNoWholeScale =
    "a colour layer's resolution is no whole fraction of the mask's";
constexpr const char *kTooLarge = "a layer reaches past the page limits";
constexpr const char *kTooFewJpegBytes = "a JPEG band holds too few bytes for its size";
constexpr const char *kTooMuchJpegWork =
    "its JPEG bands' scans take more decoding work than a page may";
constexpr const char *kStripBudget =
    "a layer's strips hand out more bytes than the document's strips may (eight times the file's "
    "size), so the container library leaves them out";
constexpr const char *kUnreadStrip =
    "a band's strip cannot be read (it reaches past the file's end or claims more of its holes "
    "than its rows can need, or it is stored in a way that is not read)";

// No page, and the reason kept.
std::unique_ptr<TfxPage> refuse(const char *reason, const char **refusal) {
  *refusal = reason;
  return nullptr;
}

bool hasBand(const BandList &bands) {
  return std::any_of(bands.begin(), bands.end(), [](const auto &band) { return band != nullptr; });
}

// Takes the band's pixels from the page's budget; false (the budget spent) when they do not fit.
bool takeBandPixels(const BandBox &box, PageBudget *budget) {
  budget->bandPixels -= int64_t{box.width} * box.height;
  return budget->bandPixels >= 0;
}

// Whether the band's bytes can hold its frame. A Huffman-coded frame codes each 8 x 8 block of its
// largest component in at least one bit (a DC difference, in its first scan), so a frame of more
// than kJpegPixelsPerByte pixels a byte (with kJpegPixelAllowance for the markers and tables of a
// tiny band) is damaged: its data ends long before the frame does, and drawn, the rest of it would
// be made up, as if whole. An arithmetic-coded frame has no such bound: a flat frame of any size
// codes in a few bytes (8000 x 8000 pixels in 127). Data of no frame header is judged by the
// band's box. What bounds a band's cost is its frame limit and the work of its scans, not its
// bytes.
bool jpegBytesSuffice(const TfxJpegBand &band, const pxl::JpegSurvey *survey) {
  int64_t pixels = int64_t{band.box().width} * band.box().height;
  if (survey != nullptr) {
    if (survey->arithmetic) return true;
    pixels = int64_t{survey->width} * survey->height;
  }
  return pixels <=
         static_cast<int64_t>(band.data().size()) * kJpegPixelsPerByte + kJpegPixelAllowance;
}

// Why the page is refused for the JPEG band, or null: too few bytes for its frame, or scans whose
// work, with that of the page's other JPEG bands, passes the page's budget (a thousand scans of a
// few bytes each over a large frame, or many strips sharing such bytes, cost seconds to decode).
// A frame past the band's limit is the band's to refuse from its header when drawn: nothing of it
// is decoded. The band is held to the work counted for it: its reads, however the decoder walks
// its data, take no more of the page's than the survey did.
const char *jpegRefusal(TfxJpegBand &band, PageBudget *budget) {
  pxl::JpegSurvey survey;
  const bool surveyed = pxl::surveyJpeg(band.data().data(), band.data().size(), &survey);
  band.holdToWork(survey.work);
  const Extent limit = band.frameLimit();
  if (surveyed && (int64_t{survey.width} > limit.width || int64_t{survey.height} > limit.height))
    return nullptr;
  if (!jpegBytesSuffice(band, surveyed ? &survey : nullptr)) return kTooFewJpegBytes;
  pxl::addJpegWork(&budget->jpegWork, survey);
  return pxl::jpegWorkFitsPage(budget->jpegWork) ? nullptr : kTooMuchJpegWork;
}

// The extent of a layer's bands fits a page.
bool extentOk(const TfxLayer &layer) {
  return layer.width() <= 0 || layer.height() <= 0 ||
         pageSizeOk(LongPair{layer.width(), layer.height()});
}

// Whether the page builder draws bands of kind on a layer of its place: masks (even layers) of
// JBIG2 or Group 4, colour layers (odd) of JPEG or JBIG2 colour tokens; JPEG samples only in the
// colour spaces the page shows (grey, RGB, YCbCr and ITULab; CIE and ICC L*a*b* codes would be
// drawn as if they were RGB or ITULab ones).
bool drawnKind(uint32_t layer, BandKind kind, ColourKind colour) {
  if (layer % 2 == 0) return kind == BandKind::Jbig2 || kind == BandKind::G4;
  if (kind == BandKind::Jpeg) return colour != ColourKind::CieLab && colour != ColourKind::IccLab;
  return kind == BandKind::Jbig2;
}

}  // namespace

uint64_t MrcFile::globalBytesLimit() const {
  return io_->DiskBytes() != 0 ? io_->DiskBytes() : kMaxGlobalBytes;
}

QtzState *MrcFile::faxState() {
  if (faxState_ == nullptr &&
      Qtz_initQtzState(&faxState_, nullptr, nullptr, nullptr, nullptr, 0, 0) != 0)
    faxState_ = nullptr;
  return faxState_;
}

BandList MrcFile::maskBands(uint32_t page, uint32_t layer, BandKind kind, PageBudget *budget) {
  const uint32_t count = std::min(io_->GetBandCount(page, layer), kMaxBandsPerLayer);
  BandList bands(count);
  if (kind != BandKind::Jbig2 && kind != BandKind::G4) return bands;
  const bool blackIsZero = io_->GetColourKind(page, layer) == ColourKind::BlackIsZero;
  for (uint32_t j = 0; j < count; ++j) {
    BandBox box;
    if (!bandBoxOf(io_->GetBandPosition(page, layer, j), io_->GetBandSize(page, layer, j), &box))
      continue;
    if (!takeBandPixels(box, budget)) return bands;
    if (kind == BandKind::G4) {
      bands[j] = std::make_unique<TfxG4Band>(io_->ReadBandData(page, layer, j), box, faxState(),
                                             blackIsZero);
      continue;
    }
    if (!store_) store_ = std::make_unique<Jbig2GlobalStore>(GetPageCount());
    GlobalRefs refs;
    io_->GetBandGlobalRefs(page, layer, j, &refs);
    for (size_t k = 0; k < refs.indices.size() && k < refs.sizes.size(); ++k) {
      // The global blocks the document reads together never exceed the bytes its file holds on
      // disk: many indices naming one large block would otherwise read and copy it once each,
      // and blocks claiming a sparse file's holes would be read whole, however little of them
      // is data. Each block is held to the bound by the length its table entry gives, before it
      // is read; one past it is not read, and the bands naming it fail.
      const uint32_t index = refs.indices[k];
      if (store_->Has(index) || globalBytesRead_ + refs.sizes[k] > globalBytesLimit()) continue;
      globalBytesRead_ += refs.sizes[k];
      std::optional<Block> block = io_->ReadGlobalData(index);
      if (block) store_->Put(index, *block);
    }
    std::optional<Block> data = io_->ReadJbig2BandData(page, layer, j);
    bands[j] = std::make_unique<TfxJBig2Band>(data ? std::move(*data) : Block{}, box,
                                              std::move(refs), store_.get());
  }
  return bands;
}

BandList MrcFile::colourBands(uint32_t page, uint32_t layer, const BandList &masks,
                              PageBudget *budget, const char **refusal) {
  BandList bands;
  const LayerSelector::Part part = decodeLayerSelector(layer).part;
  if (part != LayerSelector::Part::Background && part != LayerSelector::Part::Foreground)
    return bands;
  const uint32_t count = std::min(io_->GetBandCount(page, layer), kMaxBandsPerLayer);
  const BandKind kind = io_->GetBandKind(page, layer);
  const ColourKind colour = io_->GetColourKind(page, layer);
  const bool strips = io_->LayerHasStrips(page, layer);
  const LongPair reference = io_->GetLayerResolution(page, layer == 1 ? 2 : layer - 1);
  const LongPair own = io_->GetLayerResolution(page, layer);
  const LongPair origin = io_->GetBandPosition(page, layer, 0);
  // A writer may code the last strip of a layer at the height of the others (TIFF 6.0 lets the
  // last strip hold fewer rows, and some JPEG writers still code all RowsPerStrip of them): the
  // last band's frame may be as tall as the first band.
  const int64_t fullRows =
      count > 1 ? std::clamp<int64_t>(io_->GetBandSize(page, layer, 0).y, 0, kMaxBandSide) : 0;
  bands.resize(count);
  for (uint32_t b = 0; b < count; ++b) {
    std::optional<Block> data;
    if (kind == BandKind::Jpeg)
      data = io_->ReadBandData(page, layer, b);
    else if (kind == BandKind::Jbig2)
      data = io_->ReadColorTokenBandData(page, layer, b);
    else
      continue;
    LongPair position = io_->GetBandPosition(page, layer, b);
    if (strips && reference.x > 0 && reference.y > 0 && own.x > 0 && own.y > 0 &&
        position.x >= origin.x && position.y >= origin.y &&
        position.y - origin.y <= kMaxBandPosition) {
      // The strip's offset from the IFD's origin is in the layer's pixels.
      position.x = origin.x + (position.x - origin.x) * reference.x / own.x;
      position.y = origin.y + (position.y - origin.y) * reference.y / own.y;
    }
    BandBox box;
    if (!bandBoxOf(position, io_->GetBandSize(page, layer, b), &box)) continue;
    Block bytes = data ? std::move(*data) : Block{};
    if (kind == BandKind::Jpeg) {
      // So may a single strip, whose RowsPerStrip may lie above its layer's height (TIFF 6.0): the
      // last strip of an IFD may be as tall as the IFD's RowsPerStrip, up to twice its own rows.
      const int64_t frameRows =
          std::max<int64_t>({box.height, b + 1 == count ? fullRows : 0,
                             std::min<int64_t>(io_->GetLastStripRowsPerStrip(page, layer, b),
                                               2 * int64_t{box.height})});
      auto band = std::make_unique<TfxJpegBand>(std::move(bytes), box, colour,
                                                static_cast<int32_t>(frameRows));
      if (const char *why = jpegRefusal(*band, budget); why != nullptr) {
        *refusal = why;
        return BandList{};
      }
      if (!takeBandPixels(box, budget)) return bands;
      bands[b] = std::move(band);
    } else {
      if (!takeBandPixels(box, budget)) return bands;
      // The colour payload shares its strip with the mask band of the same index.
      auto *mask = b < masks.size() ? dynamic_cast<TfxJBig2Band *>(masks[b].get()) : nullptr;
      bands[b] = std::make_unique<TfxColorTokenBand>(std::move(bytes), box, mask);
    }
  }
  return bands;
}

std::unique_ptr<TfxPage> MrcFile::BuildPage(int32_t index, const char **refusal) {
  const auto p = static_cast<uint32_t>(index);
  // A page whose size cannot be read (its reference layer stored in tiles that are not whole
  // rows, a size past the page limits) has nothing to draw into: drawn, it would be a blank page
  // or none at all, reported as drawn. It is refused.
  if (layerPageSize(index) == kUnknownPair)
    return refuse(GetPageSize(index) != kUnknownPair ? kCutShort : kUnknownSize, refusal);
  // A layer whose data the file cuts short is one the container library leaves out of the page
  // (a sub-directory naming strips past the end) or whose bands cannot be read: drawn, the page
  // would miss it with no word why (a colour page cut inside its background, which the file
  // holds last, as black text on white). It is refused as a page cut short.
  if (cutOf(index) != nullptr) return refuse(kCutShort, refusal);
  // So is a stripe the container library left out because its strips, with those of the IFDs
  // before it, hand out more than the document's strip budget (stripes that all name one large
  // strip): drawn without it, the page would pass for whole.
  if (io_->StripesOverBudget(p) != 0) return refuse(kStripBudget, refusal);
  const uint32_t n = io_->GetLayerCount(p);
  // A layer holding data in a coding no band is made of (a plain TIFF page under a TIFF-FX
  // name: no compression, LZW, Group 3, Group 4 outside a mask) would leave its part of the
  // page white and the page drawn as if whole, one in a colour space the page does not convert
  // would be drawn in wrong colours: the page is refused instead.
  for (uint32_t i = 1; i <= n; ++i)
    if (io_->GetBandCount(p, i) > 0 &&
        !drawnKind(i, io_->GetBandKind(p, i), io_->GetColourKind(p, i)))
      return refuse(kUnknownCoding, refusal);
  LongPair reference = io_->GetLayerResolution(p, 2);
  PageBudget budget;
  // A band whose strip cannot be read would fail the drawing, or, as a foreground of coloured
  // tokens, leave its tokens black as if it coloured none: the page is refused, its reason told.
  const uint64_t unread = io_->UnreadStrips();
  std::vector<std::unique_ptr<TfxSelLayer>> selectors(n / 2);
  for (uint32_t i = 2; i <= n; i += 2) {
    const BandKind kind = io_->GetBandKind(p, i);
    BandList masks = maskBands(p, i, kind, &budget);
    BandList foregrounds = colourBands(p, i + 1, masks, &budget, refusal);
    if (io_->UnreadStrips() != unread) return refuse(kUnreadStrip, refusal);
    if (*refusal != nullptr) return nullptr;
    if (budget.bandPixels < 0) return refuse(kTooManyPixels, refusal);
    const LongPair own = io_->GetLayerResolution(p, i + 1);
    Extent scale{1, 1};
    // A foreground whose resolution gives no whole ratio of 1 or more to the mask's (200 dpi
    // under 300 dpi, or finer than the mask) cannot be placed on the page's pixels: drawn at
    // another scale, or left out, it would make a wrong page, so the page is refused.
    if (own.x >= 1 && !layerScaleOf(reference, own, &scale)) {
      if (hasBand(foregrounds)) return refuse(kNoWholeScale, refusal);
      foregrounds.clear();
    }
    const ColourKind foregroundColour = io_->GetColourKind(p, i + 1);
    auto selector = std::make_unique<TfxSelLayer>(std::move(masks), std::move(foregrounds), scale,
                                                  kind, io_->GetColourKind(p, i), foregroundColour);
    if (foregroundColour == ColourKind::ItuLab)
      selector->setDecodeValues(io_->GetDecodeValues(p, i + 1));
    if (!extentOk(*selector)) return refuse(kTooLarge, refusal);
    selectors[decodeLayerSelector(i).pair] = std::move(selector);
  }

  std::unique_ptr<TfxBgLayer> background;
  const LongPair own = io_->GetLayerResolution(p, 1);
  if (own.x > 0) {
    if (reference.x == -1) reference = own;
    Extent scale{1, 1};
    const bool scaled =
        reference.x == -1 || reference.y == -1 || layerScaleOf(reference, own, &scale);
    // A background of no whole ratio to the mask refuses the page, as a foreground does.
    if (!scaled && io_->GetBandCount(p, 1) > 0) return refuse(kNoWholeScale, refusal);
    BandList bands = scaled ? colourBands(p, 1, BandList{}, &budget, refusal) : BandList{};
    if (io_->UnreadStrips() != unread) return refuse(kUnreadStrip, refusal);
    if (*refusal != nullptr) return nullptr;
    if (budget.bandPixels < 0) return refuse(kTooManyPixels, refusal);
    if (hasBand(bands)) {
      const ColourKind colour = io_->GetColourKind(p, 1);
      background = std::make_unique<TfxBgLayer>(std::move(bands), scale, colour);
      if (!extentOk(*background)) return refuse(kTooLarge, refusal);
      if (colour == ColourKind::ItuLab) background->setDecodeValues(io_->GetDecodeValues(p, 1));
    }
  }
  return std::make_unique<MrcPage>(this, std::move(background), std::move(selectors));
}

}  // namespace ctl
