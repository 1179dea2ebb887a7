// The bytes of a file that are holes, counted through its descriptor (SEEK_DATA, SEEK_HOLE): the
// bound that readers of a file put on the work its directories, strips and global data blocks may
// ask, so that a sparse file of a few kilobytes that claims gigabytes costs what it holds. A
// system or file that cannot tell (no descriptor, a seek that fails) answers no holes: the whole
// size is written.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ovr_file_hooks.h"

namespace {

// Bytes in holes any coded piece may hold: a strip or tile beyond twice its rows' uncompressed
// bytes, a JBIG2 global data block in all.
constexpr uint64_t kHoleRoom = uint64_t{1} << 16;

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

}  // namespace

extern "C" {

uint64_t fileHoleBytes(int fd, uint64_t offset, uint64_t count, uint64_t enough) {
  if (fd < 0 || count == 0) return 0;
  struct stat info {};
  const off_t kept = lseek(fd, 0, SEEK_CUR);
  if (kept < 0 || fstat(fd, &info) != 0) return 0;
  // Bytes past the end of the file are missing rather than holes: the callers' own checks of
  // extents tell a range cut short.
  const auto limit = static_cast<uint64_t>(info.st_size);
  const uint64_t end = offset > limit ? limit : std::min(limit, offset + std::min(count, limit));
  uint64_t holes = 0, at = offset;
  while (at < end && holes <= enough) {
    const off_t start = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (start < 0) {
      holes = errno == ENXIO ? holes + (end - at) : 0;  // ENXIO: no data past at
      break;
    }
    const uint64_t data = std::min(static_cast<uint64_t>(start), end);
    holes += data - at;
    if (data == end) break;
    const off_t stop = lseek(fd, start, SEEK_HOLE);
    if (stop <= start) {
      holes = 0;
      break;
    }
    at = static_cast<uint64_t>(stop);
  }
  if (lseek(fd, kept, SEEK_SET) != kept) return 0;
  return holes;
}

uint64_t fileWrittenBytes(int fd, uint64_t size) {
  return size - fileHoleBytes(fd, 0, size, size);
}

int fileHolesFitRows(int fd, uint64_t offset, uint64_t count, uint64_t rows, uint64_t width,
                     uint64_t bitsPerPixel) {
  const uint64_t rowBits = saturatingProduct(width, bitsPerPixel);
  const uint64_t raw = saturatingProduct(rows, rowBits / 8 + (rowBits % 8 != 0));
  const uint64_t allowed = raw > (UINT64_MAX - kHoleRoom) / 2 ? UINT64_MAX : 2 * raw + kHoleRoom;
  return fileHoleBytes(fd, offset, count, allowed) <= allowed;
}

int fileHolesFitCodedData(int fd, uint64_t offset, uint64_t count) {
  return fileHoleBytes(fd, offset, count, kHoleRoom) <= kHoleRoom;
}

}  // extern "C"
