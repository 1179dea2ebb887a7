// SavePageAsBmp: one page, rendered directly (no cache, no orientation) at a zoom of at most
// 1.0, written as a BMP file: BITMAPFILEHEADER, the bitmap's 40-byte information header, the
// palette (2 entries for 1 bit, 256 greys for 8 bits, none above) and the rows bottom-up, each
// padded to 4 bytes. All numbers are little-endian.
//
// The bitmap written is exactly R = trunc(W x z) by trunc(H x z): a render buffer may carry
// padding columns and rows (image-core rows are whole words, 24-bit rows 8 bytes), which are
// cut off. A page whose zoomed size is empty leaves the file created and empty; a page the
// document refused to build (one it cannot draw right) fails as a render does.
//
// The file is written through the encoder's output file (norv_openOutputFile): it takes the
// name only once every byte is written and closed, so a render that fails or a write that fails
// (a full disk) leaves whatever had the name as it was and no part of a bitmap. A render's
// failure answers its status (the reason LastRenderFailure keeps), a write's 12000 + errno; a
// file that cannot be created answers -1.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "norv_enc.h"
#include "norvview_ctrl.h"
#include "qtz_owners_internal.h"
#include "qtz_state.h"
#include "render_poll.h"
#include "view_math.h"

namespace ctl {
namespace {

constexpr const char *kUnitSavePageBmp = "save_page_bmp";
constexpr uint32_t kFileHeaderSize = 14;

constexpr int32_t kCannotCreate = -1;
constexpr int32_t kSystemFailureBase = 12000;

void closeFile(std::FILE *f) {
  std::fclose(f);
}
using OwnedFile = qtz::Owner<std::FILE, closeFile>;

using qtz::OwnedState;

// Writes count bytes; 0 or the C library's error number.
int writeBytes(std::FILE *file, const void *bytes, size_t count) {
  errno = 0;
  if (count == 0 || std::fwrite(bytes, 1, count, file) == count) return 0;
  return errno != 0 ? errno : EIO;
}

// Ends the output: closes the stream and puts the file in place when no write failed (error 0)
// and the close succeeded, else abandons it. 0, or the write's failure (12000 + errno).
int32_t finishOutput(QtzState *state, NorvOutputFile *output, OwnedFile file, int error) {
  errno = 0;
  if (std::fclose(file.release()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  const int32_t placed = norv_closeOutputFile(state, &output, error == 0, nullptr);
  return error != 0 ? kSystemFailureBase + error : placed;
}

void put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes of palette that follow the information header for a depth.
uint32_t paletteBytes(int32_t bpp) {
  return bpp == 1 ? 8 : bpp == 8 ? 1024 : 0;
}

}  // namespace

int32_t NorvviewCtrl::SavePageAsBmp(const std::string &fileName, int32_t page, int32_t layer,
                                    double zoom) {
  if (page < 1 || page > NumPages()) return 0;
  // Asked for by the input handled while a page renders: the page objects are drawing for it.
  if (IsRendering()) return separateControl()->SavePageAsBmp(fileName, page, layer, zoom);
  const double z = std::min(ClampZoom(zoom), 1.0);
  OwnedState state;
  if (Qtz_initQtzState(state.put(), nullptr, nullptr, nullptr, nullptr, 0, 0) != 0)
    return kCannotCreate;
  NorvOutputFile *output = nullptr;
  std::FILE *stream = nullptr;
  if (norv_openOutputFile(state.get(), fileName.c_str(), &output, &stream) != 0)
    return kCannotCreate;
  OwnedFile file(stream);
  RenderPollScope scope(nullptr);
  // The page is built here: one that cannot be built for want of memory fails the export as a
  // render out of memory, and the file is abandoned.
  Page *entry = nullptr;
  TfxPage *object = nullptr;
  if (!renderCatchingNoMemory(kUnitSavePageBmp, [&] {
        entry = GetCachedPage(page - 1);
        object = entry->GetTfxPage();
        return true;
      })) {
    lastRenderFailure_ = scope.failureOr(kUnitSavePageBmp);
    finishOutput(state.get(), output, std::move(file), ECANCELED);
    return lastRenderFailure_.status;
  }
  // A page the document refused (one that cannot be drawn right) is a failed render, whatever
  // size it has.
  const LongPair size = entry->GetSize();
  const Rect r{0, 0, held32(truncated(static_cast<double>(size.x) * z)),
               held32(truncated(static_cast<double>(size.y) * z))};
  if (object != nullptr && (r.width() <= 0 || r.height() <= 0))
    return finishOutput(state.get(), output, std::move(file), 0);

  if (site_ != nullptr) site_->beginWaitCursor();
  DibImgBuf bitmap;
  const bool rendered = object != nullptr && renderCatchingNoMemory(kUnitSavePageBmp, [&] {
                          return object->Render(&bitmap, r, 1.0 / z, layer);
                        });
  if (!rendered) {
    // The control keeps why the export's render failed, as it does for a paint's; the file is
    // abandoned.
    lastRenderFailure_ = scope.failureOr(kUnitSavePageBmp);
    if (site_ != nullptr) site_->endWaitCursor();
    finishOutput(state.get(), output, std::move(file), ECANCELED);
    return lastRenderFailure_.status;
  }
  // The file holds the page's pixels alone, not the rows and columns a render buffer is padded
  // with.
  bitmap.CropTo(Extent{r.width(), r.height()});
  if (bitmap.headerHeight() < 0) bitmap.FlipRows();

  const int32_t bpp = bitmap.GetBitsPerPixel();
  const uint32_t q = paletteBytes(bpp);
  const uint32_t pixelOffset = kFileHeaderSize + DibImgBuf::kHeaderSize + q;
  uint8_t head[kFileHeaderSize] = {'B', 'M'};
  put32(head + 2, pixelOffset + bitmap.length());
  put16(head + 6, 0);
  put16(head + 8, 0);
  put32(head + 10, pixelOffset);
  const std::vector<uint8_t> &info = bitmap.GetInfo();
  // The information header, then the palette the header's colour table holds for the depth.
  const size_t infoBytes = std::min<size_t>(info.size(), DibImgBuf::kHeaderSize + q);
  int error = writeBytes(file.get(), head, sizeof head);
  if (error == 0) error = writeBytes(file.get(), info.data(), infoBytes);
  if (error == 0) error = writeBytes(file.get(), bitmap.GetData(), bitmap.length());
  if (site_ != nullptr) site_->endWaitCursor();
  return finishOutput(state.get(), output, std::move(file), error);
}

}  // namespace ctl
