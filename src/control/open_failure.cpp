// The reason a document opened with no page: the file's kind and size from the system, then
// its TIFF header and directory chain, read through a bounded byte reader.
#include "open_failure.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace ctl {
namespace {

// TIFF 6.0 field types and their sizes in bytes (0: unknown type).
uint64_t typeSize(uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default:
      return 0;
  }
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

// Reads whole little- or big-endian numbers at offsets inside the file's size.
class Reader {
 public:
  Reader(std::FILE *file, uint64_t size, bool bigEndian)
      : file_(file), size_(size), bigEndian_(bigEndian) {}
  // False when the count bytes at offset are not all inside the file or cannot be read.
  bool read(uint64_t offset, uint8_t *out, size_t count) const {
    if (offset > size_ || count > size_ - offset) return false;
    return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, count, file_) == count;
  }
  bool number(uint64_t offset, size_t bytes, uint32_t *value) const {
    uint8_t b[4] = {};
    if (!read(offset, b, bytes)) return false;
    *value = decode(b, bytes);
    return true;
  }
  // The number of 1 to 4 bytes at b, in the file's byte order.
  uint32_t decode(const uint8_t *b, size_t bytes) const {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= uint32_t{b[bigEndian_ ? bytes - 1 - i : i]} << (8 * i);
    return v;
  }

 private:
  std::FILE *file_;
  uint64_t size_;
  bool bigEndian_;
};

std::string cutShort(uint64_t size, const std::string &what) {
  return "The file is cut short at byte " + std::to_string(size) + ": " + what + ".";
}

// The reason from the directory chain of a TIFF file of size bytes; empty when the chain is
// whole. Each directory is read in one piece. The directories of a sound chain do not overlap,
// so together they hold at most the file's bytes: a chain that has walked more than that loops
// back or overlaps itself, and the walk ends there as it does after kMaxDirectories (a directory
// of a few hundred entries that names itself as the next one would otherwise be read
// kMaxDirectories times).
std::string checkDirectories(const Reader &reader, uint64_t size, uint32_t first) {
  if (first == 0) return "It is a TIFF file without any page.";
  uint64_t offset = first, walked = 0;
  std::vector<uint8_t> directory;
  for (uint32_t n = 0; n < kMaxDirectories && offset != 0; ++n) {
    const std::string where = "byte " + std::to_string(offset);
    uint32_t count = 0;
    if (!reader.number(offset, 2, &count))
      return cutShort(size, "page " + std::to_string(n + 1) + "'s directory starts at " + where);
    const uint64_t next = offset + 2 + uint64_t{count} * 12;
    if (next + 4 > size)
      return cutShort(size, "page " + std::to_string(n + 1) + "'s directory at " + where +
                                " ends at byte " + std::to_string(next + 4));
    walked += next + 4 - offset;
    if (walked > size) break;
    // The entries and the next directory's offset.
    directory.resize(static_cast<size_t>(next + 4 - (offset + 2)));
    if (!reader.read(offset + 2, directory.data(), directory.size()))
      return "The file cannot be read.";
    for (uint32_t e = 0; e < count; ++e) {
      const uint8_t *entry = directory.data() + size_t{e} * 12;
      const uint32_t type = reader.decode(entry + 2, 2), values = reader.decode(entry + 4, 4),
                     at = reader.decode(entry + 8, 4);
      const uint64_t bytes = typeSize(static_cast<uint16_t>(type)) * values;
      if (bytes > 4 && uint64_t{at} + bytes > size)
        return cutShort(size, "page " + std::to_string(n + 1) +
                                  "'s directory names data up to byte " +
                                  std::to_string(uint64_t{at} + bytes));
    }
    offset = reader.decode(directory.data() + size_t{count} * 12, 4);
  }
  return {};
}

}  // namespace

std::string openFailureReason(const std::string &path, bool readsBigTiff) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return "The file cannot be read: " + std::string(std::strerror(errno)) + ".";
  if (S_ISDIR(info.st_mode)) return "It is a directory, not a file.";
  if (!S_ISREG(info.st_mode)) return "It is not a regular file.";
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size == 0) return "The file is empty.";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) return "The file cannot be read: " + std::string(std::strerror(errno)) + ".";
  uint8_t header[8] = {};
  const size_t got = std::fread(header, 1, sizeof header, file.get());
  const bool little = got >= 2 && header[0] == 'I' && header[1] == 'I';
  const bool big = got >= 2 && header[0] == 'M' && header[1] == 'M';
  if (!little && !big) return "It is not a TIFF file.";
  const Reader reader(file.get(), size, big);
  uint32_t version = 0, first = 0;
  if (got < sizeof header) return cutShort(size, "inside the TIFF header");
  reader.number(2, 2, &version);
  if (version == 43)
    return readsBigTiff ? "It is a BigTIFF file whose pages cannot be read."
                        : "It is a BigTIFF file, which the viewer does not read.";
  if (version != 42) return "It is not a TIFF file.";
  reader.number(4, 4, &first);
  if (std::string chain = checkDirectories(reader, size, first); !chain.empty()) return chain;
  return "It is a TIFF file whose pages cannot be read.";
}

}  // namespace ctl
