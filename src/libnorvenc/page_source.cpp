// Source pages of the encoding driver.
//
// readSourcePage reads one page of an open TIFF file through the token utilities and fills the page
// source (passing over the thumbnails and masks some files hold beside their pages): packed bilevel
// pages keep their framed rows, and so do grey pages of black and white pixels only (made bilevel);
// deeper pages are colour pages. A page wider than the encoder's component finder reaches
// (kMaxPageWidth, as turned) or taller than token coordinates reach is refused by its directory's
// size before it is decoded (2, with words that name the page, its size and the limit). A page
// without a resolution on one axis takes the other axis's; a page without any gets the default
// (with the warning "No resolution given in input file, assuming %d dpi."). Quarter turns outside 0
// to 3 give 10003.
//
// splitColorPage runs the colour-scan segmentation over a colour page (which it takes over; a
// grey page of 2 or 4 bits is first widened to the 8 bits the segmentation takes),
// hands out the text components (and a grey image and the text's share of the ink when asked:
// none on a page without text whose background is mostly darker than mid-grey, such as a solid
// black page, of which a bilevel output would keep nothing but white paper),
// and turns the background into a JPEG colour layer of the page: reduced by the largest whole
// factor of both of the page's resolutions not above xdpi / backgroundDpi, at exactly that pitch
// (reduceBackground: its sides rounded up, the last sample of a side standing for the page's last
// pixels, so that it covers the whole page), coded into a growing memory buffer that is then cut
// to the bytes written. Statuses: 1 out of memory, those of the segmentation, the image core and
// the JPEG coder, each reported once where it arose.
#include "page_source.h"

#include <array>
#include <cstdio>
#include <utility>

#include "background_reduce.h"
#include "compdoc_strips.h"
#include "pxl_components.h"
#include "pxl_image.h"
#include "pxl_jpeg.h"
#include "pxl_owners_internal.h"
#include "pxl_pixops.h"
#include "pxl_threshold.h"
#include "pxl_tiffpage.h"
#include "qtz_image_owner_internal.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

namespace norvenc {
namespace {

// Whether directory (from 0) of the file holds an image beside the pages: a reduced-resolution
// copy of a page (NewSubfileType bit 0, SubfileType 2) or a transparency mask (NewSubfileType
// bit 2). False past the last directory.
int32_t besidePages(PxlContext *ctx, TIFF *file, int32_t directory, bool *beside) {
  *beside = false;
  uint32_t width = 0, height = 0;
  int32_t found = 0;
  if (const int32_t status = pxlGetTiffPageSize(ctx, file, directory + 1, &width, &height, &found);
      status != 0 || found == 0)
    return status;
  *beside = pxlTiffDirectoryBesidePages(file) != 0;
  return 0;
}

constexpr int32_t kFallbackDpi = 300;

// The widest page the encoder takes: the component finder (of bilevel pages and of a colour
// page's text) keeps its run ends below PXL_RUN_SENTINEL, counted from the page image's
// 32-pixel frame. Heights go to the token coordinates' 32,767.
constexpr tcutil::TcPageLimit kPageLimit{PXL_RUN_SENTINEL - 32 - 1,
                                         tcutil::kTcTokenPageLimit.height};

// The segmentation context.
using OwnedSegmenter = qtz::Owner<QtzSCState, QtzSC_done>;

// JPEG-codes the background into a new layer record of the page's colour layers.
int32_t addBackgroundLayer(QtzState *state, Pixr *background, NorvWriterPage *page, int32_t xdpi,
                           int32_t ydpi, int32_t factor, int32_t jpegQuality) {
  PxlContext *ctx = state->ipwContext;
  int32_t width = 0, height = 0;
  pxlGetImageWidth(ctx, background, &width);
  pxlGetImageHeight(ctx, background, &height);
  // The first buffer holds a tenth of the pixels; the sink grows it on demand.
  const int64_t first = int64_t{width} * height / 10 > 0 ? int64_t{width} * height / 10 : 1;
  StripMemorySink sink{state, static_cast<uint8_t *>(qtz::allocate(state, size_t(first))), 0,
                       first};
  qtz::OwnedBlock<uint8_t> buffer(state, sink.buffer);
  if (!buffer) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const int32_t status = pxlCompressImageJpeg(ctx, background, tdc::writeToMemorySink, &sink,
                                              jpegQuality, PXL_JPEG_ITULAB);
  // The sink may have moved the buffer while growing it.
  buffer.release();
  buffer.reset(sink.buffer);
  if (status != 0) return status;
  if (sink.used > 0 && sink.used < sink.capacity) {
    auto *cut = static_cast<uint8_t *>(qtz::resize(state, buffer.get(), size_t(sink.used)));
    if (cut == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
    buffer.release();
    buffer.reset(cut);
  }
  qtz::OwnedBlock<NorvLayerRecord> record(
      state, static_cast<NorvLayerRecord *>(qtz::allocate(state, sizeof(NorvLayerRecord))));
  if (!record) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  *record.get() = NorvLayerRecord{.width = width,
                                  .height = height,
                                  .x = 0,
                                  .y = 0,
                                  .xdpi = xdpi / factor,
                                  .ydpi = ydpi / factor,
                                  .data = buffer.get(),
                                  .length = size_t(sink.used),
                                  .payloadLength = 0,
                                  .layer = kLayerBackground,
                                  .quality = jpegQuality};
  if (const int32_t added = addColorLayer(page, record.get()); added != 0) {
    record->data = nullptr;
    return added;
  }
  record.release();
  buffer.release();
  return QTZ_OK;
}

// Four 2-bit pixels (one source byte, first pixel in the high bits) as four 8-bit pixels (one
// word, first pixel in the high byte), level v becoming v * 85.
constexpr std::array<uint32_t, 256> kTwoBitsWidened = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    for (uint32_t i = 0; i < 4; ++i) table[b] |= ((b >> (6 - 2 * i)) & 3u) * 85u << (24 - 8 * i);
  }
  return table;
}();

// A 2-bit grey page as 8 bits: one table lookup per source byte.
int32_t widenTwoBits(PxlContext *ctx, Pixr *page, Pixr **wide) {
  int32_t width = 0, height = 0, xres = 0, yres = 0;
  pxlGetImageWidth(ctx, page, &width);
  pxlGetImageHeight(ctx, page, &height);
  pxlGetImageResolution(ctx, page, &xres, &yres);
  if (const int32_t status = pxlCreateImage(ctx, width, height, 8, xres, yres, 32, wide);
      status != 0)
    return status;
  uint8_t *from = nullptr, *to = nullptr;
  int32_t fromStride = 0, toStride = 0;
  pxlGetImageData(ctx, page, &from);
  pxlGetImageBytesPerRow(ctx, page, &fromStride);
  pxlGetImageData(ctx, *wide, &to);
  pxlGetImageBytesPerRow(ctx, *wide, &toStride);
  const int64_t outWords = (int64_t{width} + 3) / 4;  // a source byte each
  const int32_t lastPixels = (width - 1) % 4 + 1;
  const uint32_t lastKept = lastPixels == 4 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (8 * lastPixels));
  for (int32_t y = 0; y < height; ++y) {
    const auto *in = reinterpret_cast<const uint32_t *>(from + int64_t{y} * fromStride);
    auto *out = reinterpret_cast<uint32_t *>(to + int64_t{y} * toStride);
    for (int64_t o = 0; o < outWords; ++o)
      out[o] = kTwoBitsWidened[(in[o / 4] >> (24 - 8 * (o % 4))) & 255];
    out[outWords - 1] &= lastKept;
  }
  return 0;
}

// A grey page of 2 or 4 bits (TIFF 6.0 grey scale also comes in 4 bits) as the 8-bit grey page
// the segmentation works on: level v of n - 1 becomes v * 255 / (n - 1), so 4-bit v is v * 17 (the
// image core's widening) and 2-bit v is v * 85. Other pages stay as they are.
int32_t widenGrey(PxlContext *ctx, pxl::OwnedImage &page) {
  int32_t depth = 0, channels = 0;
  pxlGetImageDepth(ctx, page.get(), &depth);
  pxlGetImageChannelCount(ctx, page.get(), &channels);
  if (channels != 1 || (depth != 2 && depth != 4)) return 0;
  pxl::OwnedImage wide(ctx);
  const int32_t status = depth == 4 ? pxlConvert4To8(ctx, page.get(), wide.put())
                                    : widenTwoBits(ctx, page.get(), wide.put());
  if (status != 0) return status;
  page.reset(wide.release());
  return 0;
}

// Whether more than half of a three-channel background is darker than mid-grey (its green
// level, as the segmentation measures the ink).
int32_t isMostlyDark(PxlContext *ctx, Pixr *background, bool *dark) {
  Pixr *green = nullptr;
  if (const int32_t status = pxlGetImageChannel(ctx, background, 1, &green); status != 0)
    return status;
  uint32_t *counts = nullptr;
  if (const int32_t status = pxlGetGrayHistogram(ctx, green, nullptr, &counts); status != 0)
    return status;
  pxl::OwnedRecord<uint32_t> held(ctx, counts);
  int32_t width = 0, height = 0;
  pxlGetImageWidth(ctx, green, &width);
  pxlGetImageHeight(ctx, green, &height);
  uint64_t below = 0;
  for (int32_t v = 0; v < 128; ++v) below += counts[v];
  *dark = 2 * below > uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
  return 0;
}

// A grey page of 2, 4 or 8 bits whose every pixel is black or white (a bilevel page stored in
// grey samples, as some tools write one) becomes the bilevel page it is, in place (black 1), so
// that it is coded exactly as one: as a grey page its text went through the colour-scan
// segmentation, changed even in a lossless output, over a JPEG background. The levels are counted
// by the image core's histogram (of a widened copy for 2 bits). Other pages stay as they are.
int32_t bilevelFromGrey(PxlContext *ctx, Pixr *page) {
  int32_t depth = 0, channels = 0;
  pxlGetImageDepth(ctx, page, &depth);
  pxlGetImageChannelCount(ctx, page, &channels);
  if (channels != 1 || (depth != 2 && depth != 4 && depth != 8)) return 0;
  pxl::OwnedImage wide(ctx);
  if (depth == 2)
    if (const int32_t status = widenTwoBits(ctx, page, wide.put()); status != 0) return status;
  uint32_t *counts = nullptr;
  if (const int32_t status =
          pxlGetGrayHistogram(ctx, depth == 2 ? wide.get() : page, nullptr, &counts);
      status != 0)
    return status;
  pxl::OwnedRecord<uint32_t> held(ctx, counts);
  const int32_t white = depth == 2 ? 255 : (1 << depth) - 1;
  for (int32_t v = 1; v < white; ++v)
    if (counts[v] != 0) return 0;
  Pixr *same = page;
  return pxlThresholdImage(ctx, page, 0, (1 << depth) / 2 - 1, PXL_RANGE_INSIDE, &same);
}

// Whether every pixel of a page of three 8-bit channels is black (0, 0, 0) or white (255, 255,
// 255). Pixel x of a framed row is byte (frame + x) ^ 3 of the row (native words).
bool onlyBlackAndWhite(PxlContext *ctx, Pixr *page) {
  uint8_t *rows[3] = {};
  int32_t frame = 0, bytesPerRow = 0, width = 0, height = 0;
  for (int32_t k = 0; k < 3; ++k) {
    Pixr *channel = nullptr;
    if (pxlGetImageChannel(ctx, page, k, &channel) != 0 ||
        pxlGetImageFramedData(ctx, channel, &rows[k]) != 0 || rows[k] == nullptr)
      return false;
  }
  pxlGetImageFrame(ctx, page, &frame);
  pxlGetImageBytesPerRow(ctx, page, &bytesPerRow);
  pxlGetImageWidth(ctx, page, &width);
  pxlGetImageHeight(ctx, page, &height);
  for (int32_t y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(frame + y) * static_cast<size_t>(bytesPerRow);
    for (int32_t x = 0; x < width; ++x) {
      const size_t at = row + static_cast<size_t>((frame + x) ^ 3);
      const uint8_t v = rows[0][at];
      if ((v != 0 && v != 255) || rows[1][at] != v || rows[2][at] != v) return false;
    }
  }
  return true;
}

// A colour page (an RGB page, or a palette page expanded to three channels) whose every pixel is
// black or white becomes a new bilevel image of its red channel in *page (black 1), the colour
// image destroyed, for the reason bilevelFromGrey gives: through the colour-scan segmentation a
// lossless output changed its pixels, a TIFF-FX page took three times the bytes over a JPEG
// background and the conversion twenty times the time. Other pages stay as they are.
int32_t bilevelFromColour(PxlContext *ctx, Pixr **page) {
  int32_t depth = 0, channels = 0;
  pxlGetImageDepth(ctx, *page, &depth);
  pxlGetImageChannelCount(ctx, *page, &channels);
  if (channels != 3 || depth != 8 || !onlyBlackAndWhite(ctx, *page)) return 0;
  Pixr *red = nullptr;
  if (const int32_t status = pxlGetImageChannel(ctx, *page, 0, &red); status != 0) return status;
  pxl::OwnedImage bilevel(ctx);
  if (const int32_t status = pxlThresholdImage(ctx, red, 0, 127, PXL_RANGE_INSIDE, bilevel.put());
      status != 0)
    return status;
  pxlDestroyImage(ctx, page);
  *page = bilevel.release();
  return 0;
}

// A 16.16 resolution rounded to whole dots per inch. The page source and the split of a colour
// page both round: the mask takes the page's resolution from one and the background layer from
// the other, and TIFF-FX wants the background's a whole part of the mask's (118.11 per
// centimetre, 299.9994 dpi, is 300 for both; truncated for the mask, a 299-dpi page over a
// 100-dpi background drew the background at twice its size).
int32_t roundedDpi(int32_t fixed) {
  return static_cast<int32_t>((int64_t{fixed} + 32768) >> 16);
}

}  // namespace

int32_t wholeDpi(int32_t fixed) {
  const int32_t dpi = roundedDpi(fixed);
  return dpi == 0 ? kFallbackDpi : dpi;
}

int32_t backgroundReduction(int32_t xdpi, int32_t ydpi, int32_t backgroundDpi) {
  if (xdpi < 1 || backgroundDpi < 1) return 1;
  int32_t n = xdpi / backgroundDpi;
  if (n < 1) return 1;
  // Both axes: the background's resolution must be a whole part of the page's on each (TIFF-FX
  // refuses a 300 x 200 dpi page over a 100 x 66 dpi background).
  while (xdpi % n != 0 || ydpi % n != 0) --n;
  return n;
}

void freeTextComponents(QtzState *state, QtzSCTextComponent **components, int32_t count) {
  if (*components == nullptr) return;
  for (int32_t i = 0; i < count; ++i)
    if ((*components)[i].bitmap != nullptr) QtzImage_free((*components)[i].bitmap);
  qtz::release(state, *components);
  *components = nullptr;
}

void freeTextComponentArray(HeldArray *held, QtzSCTextComponent *components) {
  freeTextComponents(held->state, &components, held->count);
}

void describeSource(QtzState *state, Pixr *image, int32_t defaultDpi, NorvPageSource *source) {
  PxlContext *ctx = state->ipwContext;
  int32_t width = 0, height = 0, depth = 0, xFixed = 0, yFixed = 0;
  pxlGetImageWidth(ctx, image, &width);
  pxlGetImageHeight(ctx, image, &height);
  pxlGetImageDepth(ctx, image, &depth);
  pxlGetImageResolution(ctx, image, &xFixed, &yFixed);
  int32_t xdpi = roundedDpi(xFixed);
  int32_t ydpi = roundedDpi(yFixed);
  const bool filled = xdpi < 1 || ydpi < 1;
  if (xdpi < 1 && ydpi < 1) {
    xdpi = ydpi = defaultDpi;
    char text[80];
    std::snprintf(text, sizeof text, "No resolution given in input file, assuming %d dpi.\n",
                  defaultDpi);
    qtz::reportText(state, QTZ_MSG_WARNING, text);
  } else if (xdpi < 1) {
    xdpi = ydpi;
  } else if (ydpi < 1) {
    ydpi = xdpi;
  }
  *source = NorvPageSource{nullptr, width, height, 0, xdpi, ydpi};
  if (depth == 1) {
    uint8_t *pixels = nullptr;
    pxlGetImageFramedData(ctx, image, &pixels);
    source->pixels = pixels;
    pxlGetImageBytesPerRow(ctx, image, &source->bytesPerRow);
  } else if (filled && xdpi < 32768 && ydpi < 32768) {
    pxlSetImageResolution(ctx, image, xdpi << 16, ydpi << 16);
  }
}

int32_t readSourcePage(QtzState *state, TIFF *file, NorvPageSource *source, int32_t *directory,
                       int32_t *besideSkipped, TcImage **image, int32_t quarterTurns,
                       int32_t defaultDpi) {
  *image = nullptr;
  if (quarterTurns < 0 || quarterTurns > 3) return qtz::report(state, QTZ_ERR_ASSERT);
  while (besideSkipped != nullptr) {
    bool beside = false;
    if (const int32_t status = besidePages(state->ipwContext, file, *directory, &beside);
        status != 0)
      return status;
    if (!beside) break;
    ++*directory;
    ++*besideSkipped;
  }
  if (const int32_t status =
          tcutil::ipReadOpenTiffPage(state, file, quarterTurns, *directory + 1, kPageLimit, image);
      status != 0 || *image == nullptr)
    return status;
  TcImage *read = *image;
  int32_t status = bilevelFromGrey(state->ipwContext, read->image);
  if (status == 0) status = bilevelFromColour(state->ipwContext, &read->image);
  if (status != 0) {
    tc_freeImage(state, read);
    *image = nullptr;
    return status;
  }
  // The record describes the page as it now is.
  pxlGetImageDepth(state->ipwContext, read->image, &read->depth);
  pxlGetImageChannelCount(state->ipwContext, read->image, &read->channels);
  pxlGetImageBytesPerRow(state->ipwContext, read->image, &read->bytesPerRow);
  pxlGetImageFramedData(state->ipwContext, read->image, &read->pixels);
  describeSource(state, read->image, defaultDpi, source);
  return QTZ_OK;
}

int32_t splitColorPage(QtzState *state, Pixr *coreImage, NorvWriterPage *page,
                       int32_t backgroundDpi, int32_t jpegQuality, int32_t componentSizeLimit,
                       QtzSCTextComponent **components, int32_t *count, QtzImage **grey,
                       float *textInkShare) {
  PxlContext *ctx = state->ipwContext;
  pxl::OwnedImage pageImage(ctx, coreImage);
  if (const int32_t status = widenGrey(ctx, pageImage); status != 0) return status;
  OwnedSegmenter sc;
  if (const int32_t status = QtzSC_init(state, sc.put()); status != 0) return status;
  int32_t xFixed = 0, yFixed = 0;
  pxlGetImageResolution(ctx, pageImage.get(), &xFixed, &yFixed);
  const int32_t xdpi = wholeDpi(xFixed);
  const int32_t ydpi = wholeDpi(yFixed);
  if (const int32_t status = QtzSC_defaultOptions(sc.get(), xdpi, ydpi); status != 0) return status;
  sc.get()->options.componentSizeLimit = componentSizeLimit;
  // The segmentation takes the page over whatever it answers.
  if (const int32_t status = QtzSC_process(sc.get(), pageImage.release()); status != 0)
    return status;
  HeldArray made{state, 0};
  OwnedTextComponents text(&made);
  if (const int32_t status = QtzSC_getTextComponents(sc.get(), text.put(), &made.count);
      status != 0)
    return status;
  float share = 1.0f;
  if (const int32_t status = QtzSC_getTextInkShare(sc.get(), &share); status != 0) return status;
  qtz::OwnedImage greyImage;
  if (grey != nullptr) {
    if (const int32_t status = QtzSC_getGray(sc.get(), greyImage.put()); status != 0) return status;
  }
  pxl::OwnedImage background(ctx);
  if (const int32_t status = QtzSC_getBackground(sc.get(), xdpi, background.put()); status != 0)
    return status;
  sc.reset();
  if (textInkShare != nullptr && made.count == 0) {
    bool dark = false;
    if (const int32_t status = isMostlyDark(ctx, background.get(), &dark); status != 0)
      return status;
    if (dark) share = 0.0f;
  }
  int32_t factor = backgroundReduction(xdpi, ydpi, backgroundDpi);
  if (factor > 1) {
    int32_t width = 0, height = 0;
    pxlGetImageWidth(ctx, background.get(), &width);
    pxlGetImageHeight(ctx, background.get(), &height);
    if (width / factor < 1 || height / factor < 1) {
      factor = 1;  // a page smaller than the factor keeps its size
    } else {
      pxl::OwnedImage reduced(ctx);
      if (const int32_t status = reduceBackground(state, background.get(), factor, reduced.put());
          status != 0)
        return status;
      background.reset(reduced.release());
    }
  }
  if (const int32_t status =
          addBackgroundLayer(state, background.get(), page, xdpi, ydpi, factor, jpegQuality);
      status != 0)
    return status;
  *components = text.release();
  *count = made.count;
  if (grey != nullptr) *grey = greyImage.release();
  if (textInkShare != nullptr) *textInkShare = share;
  return QTZ_OK;
}

}  // namespace norvenc
