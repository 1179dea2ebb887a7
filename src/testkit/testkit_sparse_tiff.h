// Test support: sparse copies of TIFF files (classic TIFF, either byte order, also the TIFF-FX
// files the encoder writes). In a sparse copy every strip and tile of every directory (the chain
// and the SubIFDs under it) is moved behind a hole of its own, its old bytes zeroed and its offset
// rewritten in place: the same pages, their bytes between ranges that hold no disk; a piece of
// zeros (a white page's uncompressed rows) is not written at all but left a hole, as a copy that
// turns runs of zeros into holes leaves it. A claiming copy moves one piece likewise and makes its
// byte count claim far more than it holds, the file ending where the claim does, so that the claim
// lies in a hole. Header only.
#ifndef TESTKIT_SPARSE_TIFF_H
#define TESTKIT_SPARSE_TIFF_H

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace norvtest {

// Where a strip's or tile's offset and byte count are kept (their values' places in the file) and
// what they hold.
struct TiffPiece {
  size_t offsetAt = 0, countAt = 0;
  int offsetBytes = 4, countBytes = 4;  // SHORT or LONG values
  uint32_t offset = 0, count = 0;
};

namespace sparse_tiff_detail {

struct Reader {
  const std::vector<uint8_t> &b;
  bool big = false;
  uint32_t load(size_t at, int bytes) const {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t byte = at + i < b.size() ? b[at + i] : 0;
      v |= big ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
    }
    return v;
  }
  void store(std::vector<uint8_t> *to, size_t at, int bytes, uint32_t v) const {
    for (int i = 0; i < bytes && at + i < to->size(); ++i)
      (*to)[at + i] = static_cast<uint8_t>(big ? v >> (8 * (bytes - 1 - i)) : v >> (8 * i));
  }
};

// The place of an entry's values and their size (SHORT 2, LONG and IFD 4; 0 for other types).
inline size_t valuesAt(const Reader &r, size_t entry, int *bytes) {
  const uint32_t type = r.load(entry + 2, 2), count = r.load(entry + 4, 4);
  *bytes = type == 3 ? 2 : type == 4 || type == 13 ? 4 : 0;
  return uint64_t{count} * *bytes <= 4 ? entry + 8 : r.load(entry + 8, 4);
}

}  // namespace sparse_tiff_detail

// Every strip and tile of the file's directories, in the order they are met.
inline std::vector<TiffPiece> tiffPieces(const std::vector<uint8_t> &file) {
  using namespace sparse_tiff_detail;
  const Reader r{file, file.size() > 1 && file[0] == 'M'};
  std::vector<TiffPiece> pieces;
  std::vector<uint32_t> todo = {r.load(4, 4)};
  std::set<uint32_t> seen;
  while (!todo.empty()) {
    uint32_t ifd = todo.back();
    todo.pop_back();
    while (ifd != 0 && ifd + 2 <= file.size() && seen.insert(ifd).second) {
      const uint32_t entries = r.load(ifd, 2);
      size_t offsets = 0, counts = 0;
      int offsetBytes = 0, countBytes = 0;
      uint32_t n = 0;
      for (uint32_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + size_t{12} * i;
        const uint32_t tag = r.load(entry, 2);
        int bytes = 0;
        const size_t at = valuesAt(r, entry, &bytes);
        if (tag == 273 || tag == 324) {
          offsets = at;
          offsetBytes = bytes;
          n = r.load(entry + 4, 4);
        } else if (tag == 279 || tag == 325) {
          counts = at;
          countBytes = bytes;
        } else if (tag == 330 && bytes == 4) {
          for (uint32_t k = 0; k < r.load(entry + 4, 4); ++k) todo.push_back(r.load(at + 4 * k, 4));
        }
      }
      for (uint32_t k = 0; offsetBytes != 0 && countBytes != 0 && k < n; ++k) {
        const size_t offsetAt = offsets + size_t{k} * offsetBytes;
        const size_t countAt = counts + size_t{k} * countBytes;
        pieces.push_back({offsetAt, countAt, offsetBytes, countBytes, r.load(offsetAt, offsetBytes),
                          r.load(countAt, countBytes)});
      }
      ifd = r.load(ifd + 2 + size_t{12} * entries, 4);
    }
  }
  return pieces;
}

// Writes file to path with each piece named in `moved` (all when empty) behind a hole of `gap`
// bytes (starting 123 bytes into a block, as a writer's bytes would), its old bytes zeroed; piece
// `claiming` (when it is one of them) then claims `claimed` bytes, the file ending there. False
// when the file cannot be written or a piece does not lie inside the file.
inline bool writeMovedPieces(const std::string &path, std::vector<uint8_t> file,
                             const std::vector<size_t> &moved, uint64_t gap, size_t claiming,
                             uint32_t claimed) {
  using namespace sparse_tiff_detail;
  const std::vector<TiffPiece> pieces = tiffPieces(file);
  const Reader r{file, file.size() > 1 && file[0] == 'M'};
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> placed;
  uint64_t end = file.size();
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!moved.empty() && std::find(moved.begin(), moved.end(), i) == moved.end()) continue;
    const TiffPiece &p = pieces[i];
    if (p.offset > file.size() || p.count > file.size() - p.offset || p.offsetBytes != 4)
      return false;
    const uint64_t at = (end + gap + 4095) / 4096 * 4096 + 123;
    if (at + p.count > UINT32_MAX) return false;
    placed.emplace_back(
        at, std::vector<uint8_t>(file.begin() + p.offset, file.begin() + p.offset + p.count));
    r.store(&file, p.offsetAt, 4, static_cast<uint32_t>(at));
    end = at + (i == claiming ? claimed : p.count);
    if (i == claiming) r.store(&file, p.countAt, p.countBytes, claimed);
  }
  for (const TiffPiece &p : pieces)
    if (p.offset <= file.size() && p.count <= file.size() - p.offset)
      std::fill(file.begin() + p.offset, file.begin() + p.offset + p.count, 0);
  FILE *out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  for (const auto &[at, bytes] : placed) {
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) continue;
    ok = ok && fseeko(out, static_cast<off_t>(at), SEEK_SET) == 0 &&
         std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  }
  ok = std::fclose(out) == 0 && ok;
  return ok && truncate(path.c_str(), static_cast<off_t>(end)) == 0;
}

// A sparse copy of file at path: every strip and tile behind a hole of gap bytes.
inline bool writeSparseTiff(const std::string &path, const std::vector<uint8_t> &file,
                            uint64_t gap = uint64_t{1} << 20) {
  return writeMovedPieces(path, file, {}, gap, SIZE_MAX, 0);
}

// A copy of file at path whose piece (in tiffPieces' order) lies behind a hole of 1 MB and claims
// `claimed` bytes, most of them the hole the file ends in.
inline bool writeClaimingTiff(const std::string &path, const std::vector<uint8_t> &file,
                              size_t piece, uint32_t claimed) {
  return writeMovedPieces(path, file, {piece}, uint64_t{1} << 20, piece, claimed);
}

}  // namespace norvtest

#endif  // TESTKIT_SPARSE_TIFF_H
