// Test support: sparse copies of TIFF files (classic TIFF, either byte order, also the TIFF-FX
// files the encoder writes). In a sparse copy every piece of data is moved behind a hole of its
// own, its old bytes zeroed and its offset rewritten in place: every strip and tile of every
// directory (the chain, the SubIFDs under it and the global parameters IFD) and every block of a
// TIFF-FX file's global data tables. The same pages, their bytes between ranges that hold no disk:
// the blocks of the file (4 KB) that hold only zeros (the old places of moved pieces, a white
// page's uncompressed rows) are not written at all but left holes, as a copy that turns runs of
// zeros into holes leaves them. A claiming copy moves one piece likewise
// (the bytes it shares with pieces left in place stay) and makes its byte count, or a block's
// length, claim far more than it holds, the file ending where the claim does, so that the claim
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
// what they hold; for a global data block, its table entry's block offset and block length.
struct TiffPiece {
  size_t offsetAt = 0, countAt = 0;
  int offsetBytes = 4, countBytes = 4;  // SHORT or LONG values
  uint32_t offset = 0, count = 0;
  bool globalBlock = false;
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

// The blocks of the global data table chain that starts at `table` (u16 count, entries of 16
// bytes: block length, block offset, kind, two more fields; u32 next), each as a piece.
inline void addGlobalBlocks(const Reader &r, uint32_t table, std::set<uint32_t> *seen,
                            std::vector<TiffPiece> *blocks) {
  while (table != 0 && table + 2 <= r.b.size() && seen->insert(table).second) {
    const uint32_t entries = r.load(table, 2);
    for (uint32_t i = 0; i < entries; ++i) {
      const size_t entry = table + 2 + size_t{16} * i;
      const uint32_t length = r.load(entry, 4);
      if (length != 0)
        blocks->push_back({entry + 4, entry, 4, 4, r.load(entry + 4, 4), length, true});
    }
    table = r.load(table + 2 + size_t{16} * entries, 4);
  }
}

}  // namespace sparse_tiff_detail

// Every strip and tile of the file's directories, in the order they are met, then every block of
// its global data tables.
inline std::vector<TiffPiece> tiffPieces(const std::vector<uint8_t> &file) {
  using namespace sparse_tiff_detail;
  const Reader r{file, file.size() > 1 && file[0] == 'M'};
  std::vector<TiffPiece> pieces, blocks;
  std::vector<uint32_t> todo = {r.load(4, 4)};
  std::set<uint32_t> seen, tables;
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
        } else if ((tag == 330 || tag == 400) && bytes == 4) {
          for (uint32_t k = 0; k < r.load(entry + 4, 4); ++k) todo.push_back(r.load(at + 4 * k, 4));
        } else if ((tag == 437 || tag == 34689) && bytes == 4) {
          addGlobalBlocks(r, r.load(at, 4), &tables, &blocks);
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
  pieces.insert(pieces.end(), blocks.begin(), blocks.end());
  return pieces;
}

// Writes file to path with each piece named in `moved` (all when empty) behind a hole of `gap`
// bytes (starting 123 bytes into a block, as a writer's bytes would), its old bytes zeroed but
// for those a piece left in place shares (a colour payload's strip holds its mask's strip);
// piece `claiming` (when it is one of them) then claims `claimed` bytes, the file ending there.
// False when the file cannot be written or a piece does not lie inside the file.
inline bool writeMovedPieces(const std::string &path, std::vector<uint8_t> file,
                             const std::vector<size_t> &moved, uint64_t gap, size_t claiming,
                             uint32_t claimed) {
  using namespace sparse_tiff_detail;
  const std::vector<TiffPiece> pieces = tiffPieces(file);
  const std::vector<uint8_t> original = file;
  const auto isMoved = [&](size_t i) {
    return moved.empty() || std::find(moved.begin(), moved.end(), i) != moved.end();
  };
  const Reader r{file, file.size() > 1 && file[0] == 'M'};
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> placed;
  uint64_t end = file.size();
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!isMoved(i)) continue;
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
  for (size_t i = 0; i < pieces.size(); ++i)
    if (isMoved(i)) std::fill_n(file.begin() + pieces[i].offset, pieces[i].count, 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const TiffPiece &p = pieces[i];
    if (!isMoved(i) && p.offset <= file.size() && p.count <= file.size() - p.offset)
      std::copy_n(original.begin() + p.offset, p.count, file.begin() + p.offset);
  }
  FILE *out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  // Only the blocks of the file (4 KB) that hold a byte other than zero are written, the file's
  // own and its moved pieces': the others stay holes.
  bool ok = true;
  const auto writeData = [&](uint64_t at, const std::vector<uint8_t> &bytes) {
    for (uint64_t from = at, stop = at + bytes.size(); from < stop;) {
      const uint64_t to = std::min(stop, (from / 4096 + 1) * 4096);
      const uint8_t *first = bytes.data() + (from - at);
      if (std::any_of(first, first + (to - from), [](uint8_t b) { return b != 0; }))
        ok = ok && fseeko(out, static_cast<off_t>(from), SEEK_SET) == 0 &&
             std::fwrite(first, 1, to - from, out) == to - from;
      from = to;
    }
  };
  writeData(0, file);
  for (const auto &[at, bytes] : placed) writeData(at, bytes);
  ok = std::fclose(out) == 0 && ok;
  return ok && truncate(path.c_str(), static_cast<off_t>(end)) == 0;
}

// A sparse copy of file at path: every strip, tile and global data block behind a hole of gap
// bytes.
inline bool writeSparseTiff(const std::string &path, const std::vector<uint8_t> &file,
                            uint64_t gap = uint64_t{1} << 20) {
  return writeMovedPieces(path, file, {}, gap, SIZE_MAX, 0);
}

// A copy of file at path whose piece (in tiffPieces' order) lies behind a hole of 1 MB and claims
// `claimed` bytes (a global data block as its block length, its data length left), most of them
// the hole the file ends in.
inline bool writeClaimingTiff(const std::string &path, const std::vector<uint8_t> &file,
                              size_t piece, uint32_t claimed) {
  return writeMovedPieces(path, file, {piece}, uint64_t{1} << 20, piece, claimed);
}

}  // namespace norvtest

#endif  // TESTKIT_SPARSE_TIFF_H
