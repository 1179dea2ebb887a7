// Fuzz entry of the encoder's source pages: the input is written to an anonymous in-memory file,
// opened as the encoder's TIFF input and read the way the encoding driver reads it: pages in
// order from the first directory, thumbnails and masks beside the pages passed over, then the
// first directory again with nothing passed over (a file of thumbnails alone), each page turned
// by the quarter turns the input's length chooses. Grey pages of black and white only become
// bilevel, colour pages stay colour. Every input must end with a status, a page only with status
// 0 and a page record that agrees with its image; the core context's pixel allocator refuses
// blocks above 256 MiB, and no request may exceed the readers' limit on one image.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_capped_context.h"
#include "page_source.h"
#include "pxl_tiffpage.h"
#include "qtz_state.h"
#include "tc_util.h"

namespace {

constexpr int32_t kMaxPages = 3;

void check(bool condition) {
  if (!condition) std::abort();
}

// One library state for the process, its core context the capped one of the file readers.
QtzState *state() {
  static QtzState *s = [] {
    QtzState *made = nullptr;
    if (Qtz_initQtzState(&made, nullptr, nullptr, nullptr, nullptr, 1, 1) != 0) std::abort();
    // The state's own core context gives way to the capped one.
    Qtz_cleanupIPWState(made);
    made->ipwContext = fuzzing::cappedContext<(size_t{256} << 20)>();
    return made;
  }();
  return s;
}

// Reads pages from directory `first` on until the end of the file, a failure or kMaxPages pages.
void readPages(TIFF *file, int32_t first, bool skipBeside, int32_t quarterTurns) {
  QtzState *s = state();
  int32_t directory = first, besideSkipped = 0;
  for (int32_t n = 0; n < kMaxPages; ++n) {
    NorvPageSource source{};
    TcImage *image = nullptr;
    const int32_t before = directory;
    const int32_t status =
        norvenc::readSourcePage(s, file, &source, &directory, skipBeside ? &besideSkipped : nullptr,
                                &image, quarterTurns, 300);
    if (status != 0) {
      check(image == nullptr);
      return;
    }
    check(directory >= before);
    if (image == nullptr) return;
    check(source.width == image->width && source.height == image->height);
    check(source.width > 0 && source.height > 0 && source.xdpi > 0 && source.ydpi > 0);
    // A bilevel page hands out its framed rows; any other is a colour page.
    check((image->depth == 1 && image->channels == 1) == (source.bytesPerRow != 0));
    check(source.bytesPerRow == 0 || source.pixels == image->pixels);
    check(tc_freeImage(s, image) == 0);
    ++directory;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int fd = memfd_create("page_source", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    PxlContext *ctx = state()->ipwContext;
    TIFF *file = nullptr;
    if (pxlOpenTiffForRead(ctx, path.c_str(), &file) == 0) {
      const int32_t quarterTurns = static_cast<int32_t>(size % 4);
      readPages(file, 0, true, quarterTurns);
      readPages(file, 0, false, quarterTurns);
      pxlAbandonTiff(file);
    }
  }
  close(fd);
  return 0;
}
