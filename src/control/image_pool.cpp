// ImagePool: making adapters and views and keeping them for the length of one render. The kind
// follows the depth: the image core's for 1 and 8 bits, the primitives' for 24; any other depth
// is refused with a reported status before anything is made.
#include "image_pool.h"
#include "qtz_err.h"
#include "render_poll.h"

namespace ctl {
namespace {

constexpr const char *kUnitImagePool = "image_pool";

}  // namespace

ImageAdapter *ImagePool::keep(std::unique_ptr<ImageAdapter> adapter, bool valid) {
  if (!valid) {  // freed again: construction failed (and told why where it failed)
    renderFailed(kUnitImagePool, QTZ_ERR_NULL);
    return nullptr;
  }
  adapters_.push_back(std::move(adapter));
  return adapters_.back().get();
}

ImageAdapter *ImagePool::MakeAdapter(int32_t bpp, Rect rectangle, DibImgBuf *buffer) {
  if (buffer == nullptr) return nullptr;
  // A depth no kind draws at would give an adapter of another depth than asked.
  if (bpp != 1 && bpp != 8 && bpp != 24) {
    renderFailed(kUnitImagePool, QTZ_ERR_PARAM);
    return nullptr;
  }
  const int32_t w = rectangle.width(), h = rectangle.height();
  if (bpp == 1 || bpp == 8) {
    auto adapter = std::make_unique<PixlabImgBuf>(w, h, bpp, buffer);
    const bool valid = adapter->valid();
    return keep(std::move(adapter), valid);
  }
  auto adapter = std::make_unique<ImpImgBuf>(w, h, bpp, buffer);
  const bool valid = adapter->valid();
  return keep(std::move(adapter), valid);
}

ImageAdapter *ImagePool::MakeView(Rect rectangle, ImageAdapter *parent) {
  if (parent == nullptr) return nullptr;
  if (ImpImgBuf *imp = parent->asImp()) {
    auto view = std::make_unique<ImpImgBuf>(rectangle, imp);
    const bool valid = view->valid();
    return keep(std::move(view), valid);
  }
  if (PixlabImgBuf *pixlab = parent->asPixlab()) {
    auto view = std::make_unique<PixlabImgBuf>(rectangle, pixlab);
    const bool valid = view->valid();
    return keep(std::move(view), valid);
  }
  return nullptr;
}

}  // namespace ctl
