// The reason a document opened with no page: the file's kind and size from the system, then
// its TIFF header and directory chain, read through a bounded byte reader.
#include "open_failure.h"

#include <sys/stat.h>

#include <algorithm>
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
    if (!holds(offset, count)) return false;
    return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, count, file_) == count;
  }
  // Whether the count bytes at offset are all inside the file.
  bool holds(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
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

// TIFF 6.0 tags of the image data: where the strips or tiles are and how many bytes each has,
// and the TIFF-FX layers kept in sub-directories.
constexpr uint32_t kImageWidth = 256, kImageLength = 257, kStripOffsets = 273,
                   kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325,
                   kSubIfds = 330;

// A TIFF-FX page keeps its layers other than the first in a few sub-directories; no more are
// looked at.
constexpr size_t kMaxSubDirectories = 64;

// One entry of a directory: tag, type, number of values and the value field (the values
// themselves when they fit its 4 bytes, else their offset).
struct Entry {
  uint32_t tag = 0, type = 0, count = 0, offset = 0;
  uint8_t field[4] = {};
};

// The entries of the directory at offset and the offset of the next one; false when the
// directory does not lie whole in the file.
bool readDirectory(const Reader &reader, uint64_t offset, std::vector<Entry> *entries,
                   uint32_t *next) {
  uint32_t count = 0;
  if (!reader.number(offset, 2, &count)) return false;
  std::vector<uint8_t> bytes(size_t{count} * 12 + 4);
  if (!reader.read(offset + 2, bytes.data(), bytes.size())) return false;
  entries->resize(count);
  for (uint32_t e = 0; e < count; ++e) {
    const uint8_t *at = bytes.data() + size_t{e} * 12;
    Entry &entry = (*entries)[e];
    entry.tag = reader.decode(at, 2);
    entry.type = reader.decode(at + 2, 2);
    entry.count = reader.decode(at + 4, 4);
    entry.offset = reader.decode(at + 8, 4);
    std::copy(at + 8, at + 12, entry.field);
  }
  *next = reader.decode(bytes.data() + size_t{count} * 12, 4);
  return true;
}

// The SHORT, LONG or IFD values of an entry; empty when they do not lie in the file.
std::vector<uint32_t> valuesOf(const Reader &reader, const Entry &entry) {
  const uint64_t width = typeSize(static_cast<uint16_t>(entry.type));
  if (width != 2 && width != 4) return {};
  const uint64_t bytes = width * entry.count;
  std::vector<uint8_t> raw(entry.field, entry.field + 4);
  if (bytes > 4) {
    if (!reader.holds(entry.offset, bytes)) return {};
    raw.resize(static_cast<size_t>(bytes));
    if (!reader.read(entry.offset, raw.data(), raw.size())) return {};
  }
  std::vector<uint32_t> values(entry.count);
  for (uint32_t i = 0; i < entry.count; ++i)
    values[i] = reader.decode(raw.data() + i * width, static_cast<size_t>(width));
  return values;
}

// The value of an entry of tag; 0 when there is none.
uint32_t valueOf(const Reader &reader, const std::vector<Entry> &entries, uint32_t tag) {
  for (const Entry &entry : entries) {
    if (entry.tag != tag) continue;
    const std::vector<uint32_t> values = valuesOf(reader, entry);
    return values.empty() ? 0 : values[0];
  }
  return 0;
}

// The furthest byte the image data of a directory's entries reaches: the end of its last strip
// or tile, and with subs the ends of its sub-directories (the TIFF-FX layers other than the
// first) and of their strips. A sub-directory that does not lie in the file reaches past it.
uint64_t dataEnd(const Reader &reader, uint64_t size, const std::vector<Entry> &entries,
                 bool subs) {
  std::vector<uint32_t> offsets, counts;
  uint64_t end = 0;
  for (const Entry &entry : entries) {
    if (entry.tag == kStripOffsets || entry.tag == kTileOffsets) offsets = valuesOf(reader, entry);
    if (entry.tag == kStripByteCounts || entry.tag == kTileByteCounts)
      counts = valuesOf(reader, entry);
    if (entry.tag != kSubIfds || !subs) continue;
    const std::vector<uint32_t> layers = valuesOf(reader, entry);
    for (size_t i = 0; i < std::min(layers.size(), kMaxSubDirectories); ++i) {
      std::vector<Entry> layer;
      uint32_t next = 0;
      if (layers[i] == 0) continue;
      end = std::max(end, readDirectory(reader, layers[i], &layer, &next)
                              ? dataEnd(reader, size, layer, false)
                              : size + 1);
    }
  }
  for (size_t i = 0; i < std::min(offsets.size(), counts.size()); ++i)
    end = std::max(end, uint64_t{offsets[i]} + counts[i]);
  return end;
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
    std::vector<Entry> entries;
    uint32_t following = 0;
    if (!readDirectory(reader, offset, &entries, &following)) return "The file cannot be read.";
    const std::string page = "page " + std::to_string(n + 1) + "'s ";
    for (const Entry &entry : entries) {
      const uint64_t bytes = typeSize(static_cast<uint16_t>(entry.type)) * entry.count;
      if (bytes > 4 && uint64_t{entry.offset} + bytes > size)
        return cutShort(size, page + "directory names data up to byte " +
                                  std::to_string(uint64_t{entry.offset} + bytes));
    }
    if (const uint64_t end = dataEnd(reader, size, entries, true); end > size)
      return cutShort(size, page + "image data reaches byte " + std::to_string(end));
    offset = following;
  }
  return {};
}

}  // namespace

std::optional<PageCut> cutShortPage(const std::string &path, uint32_t index,
                                    DirectoryChain *chain) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const int64_t changed = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  DirectoryChain own;
  DirectoryChain &known = chain != nullptr ? *chain : own;
  if (known.fileSize != size || known.changed != changed) known = DirectoryChain{size, changed, {}};
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  uint8_t header[8] = {};
  if (file == nullptr || std::fread(header, 1, sizeof header, file.get()) != sizeof header ||
      header[0] != header[1] || (header[0] != 'I' && header[0] != 'M'))
    return std::nullopt;
  const Reader reader(file.get(), size, header[0] == 'M');
  if (known.offsets.empty()) known.offsets.push_back(reader.decode(header + 4, 4));
  // From the furthest directory known on the way, along the links.
  uint32_t n = std::min<uint32_t>(index, static_cast<uint32_t>(known.offsets.size() - 1));
  uint32_t offset = known.offsets[n], count = 0;
  for (; n < index; ++n) {
    if (offset == 0 || !reader.number(offset, 2, &count) ||
        !reader.number(offset + 2 + uint64_t{count} * 12, 4, &offset))
      return std::nullopt;
    if (known.offsets.size() == n + 1 && n + 1 < kMaxDirectories) known.offsets.push_back(offset);
  }
  uint32_t next = 0;
  std::vector<Entry> entries;
  if (offset == 0 || !readDirectory(reader, offset, &entries, &next)) return std::nullopt;
  const uint64_t end = dataEnd(reader, size, entries, true);
  if (end <= size) return std::nullopt;
  return PageCut{size, end, valueOf(reader, entries, kImageWidth),
                 valueOf(reader, entries, kImageLength)};
}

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
