// MrcFile: a TIFF-FX (mixed raster content) document read through MrcIo, whose page objects
// are built on first use and kept until released.
//
// The file is opened "rb" at construction; a file that cannot be opened, or that the
// container library does not take as a TIFF-FX document, has no adapter and 0 pages. A page
// released is built again on its next GetPage.
//
// BuildPage turns the adapter's answers into an MrcPage: for each mask layer i (2, 4, ...) its
// bands (JBIG2 or Group 4, a Group 4 layer stored BlackIsZero inverted) and the bands of the
// foreground layer i + 1 (JPEG or colour tokens) in a TfxSelLayer whose foreground scale is the
// mask's resolution over the foreground's; then the bands of layer 1 (JPEG) in a TfxBgLayer, scaled
// by the mask's resolution over its own (layerScaleOf): a foreground or background whose resolution
// gives another ratio is left out (its mask stays), and a foreground without a resolution has scale
// (1, 1). Band positions of a layer cut into strips step through its rows in its own pixels and are
// converted to reference pixels. The first JBIG2 mask band of the document makes the JBIG2
// global-segment store; every global block a band names is read into it once. Group 4 bands decode
// in a library state the file makes with its first such band. At most kMaxBandsPerLayer bands of a
// layer are built.
//
// A page the container library reads no layers from because the file is cut short inside its
// data (a copy that was still being written) keeps the size its directory declares and is
// refused, so that it shows as a page that cannot be drawn, never as a blank page of no size;
// a file that cuts every page short holds no document (the control then says why). A page the
// file cuts short inside the data of one of its layers (a colour page cut inside its background,
// which the file holds last: the container library leaves that layer out) is refused the same
// way, never drawn without the layer, and so is a page a stripe of which the container library
// leaves out because the document's strip budget refuses it (ovr::pageStripesOverBudget).
//
// Bounds, checked before anything is decoded or allocated for a page: a declared page size
// outside pageSizeOk is unknown; a page with a Huffman-coded JPEG band whose frame claims more
// pixels than its bytes can code (kJpegPixelsPerByte: a damaged file; left out, the page would be
// drawn without that layer as if whole) is refused (one whose frame claims more than its box is
// refused by the band when drawn, TfxJpegBand::frameLimit), and so is a page whose JPEG bands'
// scans together take more decoding work than a page may (pxl::jpegWorkFitsPage; surveyed from
// their markers, each scan the blocks it codes weighed by its kind; each band is then held to the
// work counted for it when drawn, TfxJpegBand::holdToWork); a page whose bands together exceed
// kMaxPageBandPixels, or whose bands' extent exceeds kMaxPagePixels, is refused (GetPage answers
// null, which the control draws as a failed page); so is a page with a layer whose data is in a
// coding no band is made of, which would otherwise be drawn white as if it were the whole page. A
// refused page's reason goes to the message channel as an error line, once per page.
#ifndef CTL_MRC_FILE_H
#define CTL_MRC_FILE_H

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jbig2_store.h"
#include "message_channel.h"
#include "mrc_io.h"
#include "open_failure.h"
#include "pxl_jpeg_survey.h"
#include "tfx_file.h"
#include "tfx_layer.h"

namespace ctl {

// What a page's bands may still take while it is built: pixels; and the decoding work of its
// JPEG bands' scans so far, which must fit a page's (pxl::jpegWorkFitsPage).
struct PageBudget {
  int64_t bandPixels = kMaxPageBandPixels;
  pxl::JpegWork jpegWork;
};

class MrcFile final : public TfxFile {
 public:
  // messages (may be null) must outlive the file; a refused page's reason is told there once.
  explicit MrcFile(const char *path, const MessageChannel *messages = nullptr);
  ~MrcFile() override;

  int32_t GetPageCount() override;
  TfxPage *GetPage(int32_t index) override;
  void LoadPage(int32_t index) override;
  // With one layer its size; with more, the mask layer's (layer 2); for a page cut short, the
  // size its directory declares; else (-1, -1).
  LongPair GetPageSize(int32_t index) override;

  // The adapter, or null when the file holds no TIFF-FX document.
  MrcIo *io() const { return io_.get(); }

  static constexpr uint32_t kMaxBandsPerLayer = 1u << 16;

  // The JBIG2 global-segment store, null until the first JBIG2 mask band is built.
  Jbig2GlobalStore *store() const { return store_.get(); }

 private:
  // The page's size as the container library reads it: (-1, -1) when it reads no layers.
  LongPair layerPageSize(int32_t index);
  // The cut of page index when the file cuts it short, else null. The pages cut short are
  // worked out once for the document, in one walk of its chain, when first asked for.
  const PageCut *cutOf(int32_t index);
  // The page, or null with *refusal set to why it is refused.
  std::unique_ptr<TfxPage> BuildPage(int32_t index, const char **refusal);
  // budget: what the page may still take; a band past its pixels makes them negative and is
  // not built.
  BandList maskBands(uint32_t page, uint32_t layer, BandKind kind, PageBudget *budget);
  // The page's colour bands of a layer; a JPEG band of fewer bytes than its frame needs, or whose
  // scans take the page past its JPEG work, sets *refusal and gives none.
  BandList colourBands(uint32_t page, uint32_t layer, const BandList &masks, PageBudget *budget,
                       const char **refusal);
  QtzState *faxState();
  // The most global data bytes the document reads, by the block lengths of its table entries: the
  // bytes the file holds on disk (kMaxGlobalBytes when its size is unknown).
  uint64_t globalBytesLimit() const;
  static constexpr uint64_t kMaxGlobalBytes = uint64_t{1} << 26;

  std::string path_;
  std::vector<PageCut> cuts_;  // pages cut short, in page order, once cutsWalked_
  bool cutsWalked_ = false;
  FILE *stream_ = nullptr;
  std::unique_ptr<MrcIo> io_;
  std::unique_ptr<Jbig2GlobalStore> store_;
  uint64_t globalBytesRead_ = 0;  // the block lengths of the global data read so far
  QtzState *faxState_ = nullptr;
  const MessageChannel *messages_ = nullptr;
  std::set<int32_t> toldRefusals_;  // refused pages whose reason was told
};

}  // namespace ctl

#endif
