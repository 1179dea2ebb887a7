// The reason a document opened with no page: the file's kind and size from the system, then
// its TIFF header and directory chain, read through a bounded byte reader.
#include "open_failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "ovr_file_hooks.h"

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

// Reads whole little- or big-endian numbers at offsets inside the file's size, through a cache
// of kBlocks blocks of kBlockBytes: the walks read many small pieces (entry counts, directories
// of a few entries, short arrays), mostly near each other, and each costs a copy from a block
// held, not a call to the system. A piece of a block or more is read straight into its place.
// Every block read is charged whole against the reader's bound (kLoadsPerByte times the bytes
// the file holds on disk, and kLoadSlack): past it the reader reads nothing more (spent), so
// that however the pieces are scattered, a walk's reading is bounded by the file's bytes.
class Reader {
 public:
  Reader(int fd, uint64_t size, uint64_t written, bool bigEndian, WalkWork *work)
      : fd_(fd),
        size_(size),
        bigEndian_(bigEndian),
        loadsLeft_(written * kLoadsPerByte + kLoadSlack),
        work_(work) {}
  // False when the count bytes at offset are not all inside the file or cannot be read.
  bool read(uint64_t offset, uint8_t *out, size_t count) {
    if (!holds(offset, count)) return false;
    if (count >= kBlockBytes) return load(offset, out, count);
    while (count > 0) {
      const Block *block = blockAt(offset);
      if (block == nullptr) return false;
      const size_t at = static_cast<size_t>(offset - block->start);
      const size_t n = std::min(count, block->bytes - at);
      std::memcpy(out, heldBytes(*block) + at, n);
      out += n;
      offset += n;
      count -= n;
    }
    return true;
  }
  // Whether the count bytes at offset are all inside the file.
  bool holds(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool number(uint64_t offset, size_t bytes, uint32_t *value) {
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
  // Whether the reader has read all it may: a read that failed since may have been inside the
  // file, and the walk ends there as when its own bound is spent.
  bool spent() const { return spent_; }

 private:
  static constexpr size_t kBlockBytes = 32768, kBlocks = 8;
  static constexpr uint64_t kLoadsPerByte = 8, kLoadSlack = uint64_t{8} << 20;

  struct Block {
    uint64_t start = 0;  // in the file; a multiple of kBlockBytes
    size_t bytes = 0;    // 0: nothing held
    uint64_t used = 0;   // when it last served a read
  };

  // The bytes a block holds: its slot of the cache.
  uint8_t *heldBytes(const Block &block) {
    return cache_.data() + static_cast<size_t>(&block - blocks_.data()) * kBlockBytes;
  }

  // The block that holds the byte at offset, read into the slot least recently used when none
  // does; null when it cannot be read.
  const Block *blockAt(uint64_t offset) {
    const uint64_t start = offset - offset % kBlockBytes;
    Block *oldest = &blocks_[0];
    for (Block &block : blocks_) {
      if (block.bytes != 0 && block.start == start) {
        block.used = ++clock_;
        return &block;
      }
      if (block.used < oldest->used) oldest = &block;
    }
    if (cache_.empty()) cache_.resize(kBlocks * kBlockBytes);
    const auto bytes = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, size_ - start));
    *oldest = Block{};
    if (!load(start, heldBytes(*oldest), bytes)) return nullptr;
    *oldest = Block{start, bytes, ++clock_};
    return oldest;
  }

  // Reads count bytes at offset into out, charged as a block at least; false past the bound or
  // when the file ends before them (it may have been cut short since it was measured).
  bool load(uint64_t offset, uint8_t *out, size_t count) {
    const uint64_t charge = std::max<uint64_t>(count, kBlockBytes);
    if (spent_ || charge > loadsLeft_) {
      spent_ = true;
      return false;
    }
    loadsLeft_ -= charge;
    while (count > 0) {
      const ssize_t got = pread(fd_, out, count, static_cast<off_t>(offset));
      if (work_ != nullptr) {
        ++work_->reads;
        work_->bytes += got > 0 ? static_cast<uint64_t>(got) : 0;
      }
      if (got <= 0) return false;
      out += got;
      offset += static_cast<uint64_t>(got);
      count -= static_cast<size_t>(got);
    }
    return true;
  }

  int fd_;
  uint64_t size_;
  bool bigEndian_;
  uint64_t loadsLeft_;
  WalkWork *work_;
  bool spent_ = false;
  std::vector<uint8_t> cache_;  // kBlocks blocks, made at the first block read
  std::array<Block, kBlocks> blocks_{};
  uint64_t clock_ = 0;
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
constexpr uint32_t kMaxSubDirectories = 64;

// One entry of a directory: tag, type, number of values and the value field (the values
// themselves when they fit its 4 bytes, else their offset).
struct Entry {
  uint32_t tag = 0, type = 0, count = 0, offset = 0;
  uint8_t field[4] = {};
};

// The entries of the directory at offset and the offset of the next one; false when the
// directory does not lie whole in the file.
bool readDirectory(Reader &reader, uint64_t offset, std::vector<Entry> *entries, uint32_t *next) {
  uint32_t count = 0;
  if (!reader.number(offset, 2, &count) || !reader.holds(offset + 2, uint64_t{count} * 12 + 4))
    return false;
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

// The width in bytes of an entry's values when they are SHORT, LONG or IFD numbers (signed or
// FLOAT ones read as their bits); 0 for any other type.
uint64_t numberWidth(const Entry &entry) {
  const uint64_t width = typeSize(static_cast<uint16_t>(entry.type));
  return width == 2 || width == 4 ? width : 0;
}

// Whether an entry's values are numbers that lie whole in the file (in its value field when
// they fit there).
bool numbersHeld(const Reader &reader, const Entry &entry) {
  const uint64_t width = numberWidth(entry), bytes = width * entry.count;
  return width != 0 && (bytes <= 4 || reader.holds(entry.offset, bytes));
}

// The bytes of an entry's values that lie outside its value field; 0 when they fit in it.
uint64_t bytesOutside(const Entry &entry) {
  const uint64_t bytes = numberWidth(entry) * entry.count;
  return bytes > 4 ? bytes : 0;
}

// Reads an entry's numbers in order, a chunk at a time: however many the entry claims, no more
// than a chunk is held. The caller checks first that they lie in the file (numbersHeld).
class Numbers {
 public:
  Numbers(Reader &reader, const Entry &entry)
      : reader_(reader), entry_(entry), width_(static_cast<size_t>(numberWidth(entry))) {}
  // Number i; false when it cannot be read.
  bool at(uint32_t i, uint32_t *value) {
    if (width_ == 0 || i >= entry_.count) return false;
    if ((i < first_ || i - first_ >= held_) && !load(i)) return false;
    *value = reader_.decode(chunk_ + size_t{i - first_} * width_, width_);
    return true;
  }

 private:
  static constexpr size_t kChunk = 4096;
  Reader &reader_;
  const Entry &entry_;
  size_t width_;
  uint32_t first_ = 0, held_ = 0;
  uint8_t chunk_[kChunk];  // only the numbers loaded are read

  // Holds the numbers from i on, as many as the chunk takes (all of them when they are in the
  // entry's value field).
  bool load(uint32_t i) {
    held_ = 0;
    if (bytesOutside(entry_) == 0) {
      std::copy(entry_.field, entry_.field + 4, chunk_);
      first_ = 0;
      held_ = entry_.count;
      return true;
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(entry_.count - i, kChunk / width_));
    if (!reader_.read(uint64_t{entry_.offset} + uint64_t{i} * width_, chunk_, count * width_))
      return false;
    first_ = i;
    held_ = count;
    return true;
  }
};

// The first value of an entry of tag, when it is a number; 0 when there is none.
uint32_t valueOf(Reader &reader, const std::vector<Entry> &entries, uint32_t tag) {
  for (const Entry &entry : entries) {
    if (entry.tag != tag) continue;
    Numbers numbers(reader, entry);
    uint32_t value = 0;
    return numbersHeld(reader, entry) && entry.count > 0 && numbers.at(0, &value) ? value : 0;
  }
  return 0;
}

// How far the image data of directories reaches, for one walk of a file: the end of each
// directory's last strip or tile and, for a page's directory, of its sub-directories (the
// TIFF-FX layers other than the first) and their strips. Sound directories name arrays and
// sub-directories that do not overlap, written bytes all, so together they hold at most the
// bytes the file holds on disk (`written`: a sparse file of a few kilobytes may claim arrays of
// gigabytes in its holes). The walk reads kReadsPerByte times that and kReadsSlack bytes more at
// most (so that a small file whose structures overlap is still told in full), and ends there
// (dataEnd answers nothing more), as it does when the reader has read all it may; an array pair
// or a sub-directory that several directories share is read once and its reach remembered.
class DataReach {
 public:
  DataReach(Reader &reader, uint64_t size, uint64_t written)
      : reader_(reader), size_(size), budget_(written * kReadsPerByte + kReadsSlack) {}
  // Takes bytes from what the walk may still read; false when they do not fit.
  bool take(uint64_t bytes) {
    if (bytes > budget_) return false;
    budget_ -= bytes;
    return true;
  }
  // The furthest byte the image data of a directory's entries reaches, with subs its
  // sub-directories' too (one that does not lie in the file reaches past it); none once the walk
  // has read all it may.
  std::optional<uint64_t> dataEnd(const std::vector<Entry> &entries, bool subs) {
    const std::optional<uint64_t> end = reach(entries, subs);
    // A read refused by the reader's bound tells nothing of the file: what was worked out from
    // it (and remembered) is never asked for again, as the walk ends here.
    return reader_.spent() ? std::nullopt : end;
  }

 private:
  // A reach remembered for each of this many array pairs and sub-directories at most.
  static constexpr size_t kRemembered = size_t{1} << 16;
  static constexpr uint64_t kReadsPerByte = 4, kReadsSlack = uint64_t{1} << 20;

  std::optional<uint64_t> reach(const std::vector<Entry> &entries, bool subs) {
    const Entry *offsets = nullptr, *counts = nullptr;
    uint64_t end = 0;
    for (const Entry &entry : entries) {
      if (entry.tag == kStripOffsets || entry.tag == kTileOffsets) offsets = &entry;
      if (entry.tag == kStripByteCounts || entry.tag == kTileByteCounts) counts = &entry;
      if (entry.tag != kSubIfds || !subs) continue;
      const std::optional<uint64_t> layers = layersEnd(entry);
      if (!layers) return std::nullopt;
      end = std::max(end, *layers);
    }
    if (offsets == nullptr || counts == nullptr) return end;
    const std::optional<uint64_t> strips = stripsEnd(*offsets, *counts);
    if (!strips) return std::nullopt;
    return std::max(end, *strips);
  }

  // The end of the last of the strips or tiles (offset plus byte count) the two arrays name;
  // 0 when either does not lie in the file.
  std::optional<uint64_t> stripsEnd(const Entry &offsets, const Entry &counts) {
    if (!numbersHeld(reader_, offsets) || !numbersHeld(reader_, counts)) return 0;
    const uint64_t read = bytesOutside(offsets) + bytesOutside(counts);
    if (read == 0) return pairEnd(offsets, counts);
    const std::array<uint32_t, 6> key = {offsets.type, offsets.count, offsets.offset,
                                         counts.type,  counts.count,  counts.offset};
    if (const auto known = pairs_.find(key); known != pairs_.end()) return known->second;
    if (!take(read)) return std::nullopt;
    const uint64_t end = pairEnd(offsets, counts);
    if (pairs_.size() < kRemembered) pairs_.emplace(key, end);
    return end;
  }

  // The end of the last strip or tile of two arrays that lie in the file, read together.
  uint64_t pairEnd(const Entry &offsets, const Entry &counts) const {
    Numbers starts(reader_, offsets), bytes(reader_, counts);
    uint64_t end = 0;
    for (uint32_t i = 0; i < std::min(offsets.count, counts.count); ++i) {
      uint32_t offset = 0, count = 0;
      if (!starts.at(i, &offset) || !bytes.at(i, &count)) return 0;
      end = std::max(end, uint64_t{offset} + count);
    }
    return end;
  }

  // The furthest reach of the first kMaxSubDirectories sub-directories an entry names; 0 when
  // its values do not lie in the file.
  std::optional<uint64_t> layersEnd(const Entry &entry) {
    if (!numbersHeld(reader_, entry)) return 0;
    const uint32_t looked =
        static_cast<uint32_t>(std::min<size_t>(entry.count, kMaxSubDirectories));
    if (!take(bytesOutside(entry) == 0 ? 0 : looked * numberWidth(entry))) return std::nullopt;
    Numbers layers(reader_, entry);
    uint64_t end = 0;
    for (uint32_t i = 0; i < looked; ++i) {
      uint32_t offset = 0;
      if (!layers.at(i, &offset)) return 0;
      if (offset == 0) continue;
      const std::optional<uint64_t> layer = layerEnd(offset);
      if (!layer) return std::nullopt;
      end = std::max(end, *layer);
    }
    return end;
  }

  // The reach of the sub-directory at offset and its strips; past the file when it does not
  // lie whole in it.
  std::optional<uint64_t> layerEnd(uint32_t offset) {
    if (const auto known = layers_.find(offset); known != layers_.end()) return known->second;
    // A sub-directory that does not lie whole in the file is not read past its entry count.
    uint32_t count = 0;
    const uint64_t whole = reader_.number(offset, 2, &count) ? 2 + uint64_t{count} * 12 + 4 : 0;
    if (!take(reader_.holds(offset, whole) ? whole : 2)) return std::nullopt;
    std::vector<Entry> layer;
    uint32_t next = 0;
    std::optional<uint64_t> end = size_ + 1;
    if (readDirectory(reader_, offset, &layer, &next)) end = reach(layer, false);
    if (end && layers_.size() < kRemembered) layers_.emplace(offset, *end);
    return end;
  }

  Reader &reader_;
  uint64_t size_, budget_;
  std::map<std::array<uint32_t, 6>, uint64_t> pairs_;  // reach of each array pair read
  std::map<uint32_t, uint64_t> layers_;                // reach of each sub-directory read
};

// The reason from the directory chain of a TIFF file of size bytes; empty when the chain is
// whole. Each directory is read in one piece. The directories of a sound chain do not overlap,
// so together they hold at most the file's bytes: a chain that has walked more than that loops
// back or overlaps itself, and the walk ends there as it does after kMaxDirectories (a directory
// of a few hundred entries that names itself as the next one would otherwise be read
// kMaxDirectories times). The image data's reach is bounded the same way (DataReach).
std::string checkDirectories(Reader &reader, uint64_t size, uint64_t written, uint32_t first) {
  if (first == 0) return "It is a TIFF file without any page.";
  uint64_t offset = first, walked = 0;
  DataReach reach(reader, size, written);
  for (uint32_t n = 0; n < kMaxDirectories && offset != 0; ++n) {
    const std::string where = "byte " + std::to_string(offset);
    uint32_t count = 0;
    if (!reader.number(offset, 2, &count)) {
      if (reader.spent()) break;
      return cutShort(size, "page " + std::to_string(n + 1) + "'s directory starts at " + where);
    }
    const uint64_t next = offset + 2 + uint64_t{count} * 12;
    if (next + 4 > size)
      return cutShort(size, "page " + std::to_string(n + 1) + "'s directory at " + where +
                                " ends at byte " + std::to_string(next + 4));
    walked += next + 4 - offset;
    if (walked > size) break;
    // The entries and the next directory's offset.
    std::vector<Entry> entries;
    uint32_t following = 0;
    if (!readDirectory(reader, offset, &entries, &following))
      return reader.spent() ? std::string() : "The file cannot be read.";
    const std::string page = "page " + std::to_string(n + 1) + "'s ";
    for (const Entry &entry : entries) {
      const uint64_t bytes = typeSize(static_cast<uint16_t>(entry.type)) * entry.count;
      if (bytes > 4 && uint64_t{entry.offset} + bytes > size)
        return cutShort(size, page + "directory names data up to byte " +
                                  std::to_string(uint64_t{entry.offset} + bytes));
    }
    const std::optional<uint64_t> end = reach.dataEnd(entries, true);
    if (!end) break;
    if (*end > size)
      return cutShort(size, page + "image data reaches byte " + std::to_string(*end));
    offset = following;
  }
  return {};
}

}  // namespace

std::vector<PageCut> cutShortPages(const std::string &path, uint32_t pages, WalkWork *work) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  uint8_t header[8] = {};
  if (file == nullptr || std::fread(header, 1, sizeof header, file.get()) != sizeof header ||
      header[0] != header[1] || (header[0] != 'I' && header[0] != 'M'))
    return {};
  const int fd = fileno(file.get());
  const uint64_t written = fileWrittenBytes(fd, size);
  Reader reader(fd, size, written, header[0] == 'M', work);
  DataReach reach(reader, size, written);
  std::vector<PageCut> cuts;
  std::vector<Entry> entries;
  uint32_t offset = reader.decode(header + 4, 4), next = 0;
  // The directories are read within the walk's bound too: past it, no more pages are told.
  for (uint32_t n = 0; n < pages && offset != 0; ++n, offset = next) {
    if (!readDirectory(reader, offset, &entries, &next) ||
        !reach.take(2 + uint64_t{entries.size()} * 12 + 4))
      break;
    const std::optional<uint64_t> end = reach.dataEnd(entries, true);
    if (!end) break;
    if (*end <= size) continue;
    const PageCut cut{n, valueOf(reader, entries, kImageWidth),
                      valueOf(reader, entries, kImageLength)};
    if (reader.spent()) break;
    cuts.push_back(cut);
  }
  return cuts;
}

std::string openFailureReason(const std::string &path, bool readsBigTiff, WalkWork *work) {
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
  if (got < sizeof header) return cutShort(size, "inside the TIFF header");
  const int fd = fileno(file.get());
  const uint64_t written = fileWrittenBytes(fd, size);
  Reader reader(fd, size, written, big, work);
  const uint32_t version = reader.decode(header + 2, 2), first = reader.decode(header + 4, 4);
  if (version == 43)
    return readsBigTiff ? "It is a BigTIFF file whose pages cannot be read."
                        : "It is a BigTIFF file, which the viewer does not read.";
  if (version != 42) return "It is not a TIFF file.";
  if (std::string chain = checkDirectories(reader, size, written, first); !chain.empty())
    return chain;
  return "It is a TIFF file whose pages cannot be read.";
}

}  // namespace ctl
