// TfxPage: what the control asks of one page of a document, whatever the file's kind.
//
// A page object belongs to its document (TfxFile) and lives until the document releases it.
#ifndef CTL_TFX_PAGE_H
#define CTL_TFX_PAGE_H

#include <cstddef>
#include <cstdint>

#include "ctl_geometry.h"
#include "image_buf.h"
#include "tfx_io.h"

namespace ctl {

// What a layer selector names: 0 the composed page, 1 the background, then for each mask and
// foreground pair k (from 0) 2k + 2 its mask and 2k + 3 its foreground. A TIFF-FX page numbers
// its layers the same way (background 1, pair k's mask and foreground 2k + 2 and 2k + 3).
struct LayerSelector {
  enum class Part : uint8_t { Composed, Background, Mask, Foreground };
  Part part;
  size_t pair;  // Mask and Foreground: the pair's index (0 first)
};

// The selector of the composed page.
inline constexpr int32_t kComposedSelector = 0;

// The layer a selector of 0 or more names.
constexpr LayerSelector decodeLayerSelector(int64_t selector) {
  using Part = LayerSelector::Part;
  if (selector <= 1) return {selector == 0 ? Part::Composed : Part::Background, 0};
  return {selector % 2 == 0 ? Part::Mask : Part::Foreground, static_cast<size_t>(selector / 2 - 1)};
}

// What the depth of a page drawing depends on.
struct DrawingQuery {
  int32_t pageDepth = 0;    // the page's GetBitsPerPixel
  int32_t selector = 0;     // the layer drawn (LayerSelector)
  bool resampled = false;   // drawn at other than the layer's own pixels
  bool monochrome = false;  // for a monochrome device
};

// The depth a drawing is made at, the one rule of the renders and the page cache: 1-bit ink for
// a monochrome device; else the page's depth, 1 for a mask; 1-bit ink that is resampled becomes
// 8-bit grey (its coverage).
constexpr int32_t drawingDepth(const DrawingQuery &query) {
  if (query.monochrome) return 1;
  const bool mask = decodeLayerSelector(query.selector).part == LayerSelector::Part::Mask;
  const int32_t depth = mask ? 1 : query.pageDepth;
  return depth == 1 && query.resampled ? 8 : depth;
}

class TfxPage {
 public:
  virtual ~TfxPage() = default;
  // Width and height in pixels of the page's reference layer; (-1, -1) when unknown.
  virtual LongPair GetSize() = 0;
  // Bits per pixel of a whole-page drawing (1, 4, 8, 24 or 32; 0 when not drawable).
  virtual int32_t GetBitsPerPixel() = 0;
  // Layers the control may select: 1 for a plain page, 2 x pairs + 1 for a TIFF-FX page.
  virtual int32_t GetLayerCount() = 0;
  // Draws the rectangle (pixels of the page at zoom 1 / scale) of the selected layer into
  // buffer; false when the page cannot be drawn.
  virtual bool Render(DibImgBuf *buffer, Rect rectangle, double scale, int32_t selector) = 0;
  // As Render, for a monochrome device: the drawing as 1-bit ink (1 black; grey and colour
  // drawings dithered, near-white kept white) into buffer, which keeps its previous contents
  // when the page cannot be drawn.
  virtual bool RenderConverted(DibImgBuf *buffer, Rect rectangle, double scale,
                               int32_t selector) = 0;
};

}  // namespace ctl

#endif
