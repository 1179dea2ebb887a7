// The bytes of a file that are not holes, counted through its descriptor (SEEK_DATA, SEEK_HOLE):
// the bound that readers of a file put on the work its directories may ask, so that a sparse
// file of a few kilobytes that claims gigabytes costs what it holds. A system or file that
// cannot tell (no descriptor, a seek that fails) answers the whole size.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ovr_file_hooks.h"

extern "C" {

uint64_t fileWrittenBytes(int fd, uint64_t size) {
  if (fd < 0) return size;
  const off_t kept = lseek(fd, 0, SEEK_CUR);
  if (kept < 0) return size;
  uint64_t written = 0, at = 0;
  while (at < size) {
    const off_t start = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (start < 0) {
      if (errno != ENXIO) written = size;  // ENXIO: no data past at
      break;
    }
    if (static_cast<uint64_t>(start) >= size) break;  // grown since it was measured
    const off_t end = lseek(fd, start, SEEK_HOLE);
    if (end <= start) {
      written = size;
      break;
    }
    written += std::min<uint64_t>(static_cast<uint64_t>(end), size) - static_cast<uint64_t>(start);
    at = static_cast<uint64_t>(end);
  }
  if (lseek(fd, kept, SEEK_SET) != kept) return size;
  return written;
}

}  // extern "C"
