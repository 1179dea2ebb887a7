// Reading the JBIG2 file format of ITU-T T.88 Annex D (file header, sequential or
// random-access organisation) into the embedded stream this decoder takes, with the list of
// segment headers, and an embedded stream into its segments; and the bytes each code table
// segment holds beyond its lines. A small reader independent of the decoder, for tests and
// benchmarks: it is not part of the library and throws std::out_of_range on a file cut short (a
// header, or data shorter than its header's length, or a table's lines).
#ifndef NORV_JBIG2_FILE_FORMAT_H
#define NORV_JBIG2_FILE_FORMAT_H

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace jbtest {

inline std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct FileSegment {
  uint32_t number = 0;
  int type = 0;
  uint32_t page = 0;
  std::vector<uint32_t> refs;
  uint32_t dataLength = 0;
  size_t headerStart = 0;
  size_t headerEnd = 0;
  size_t dataStart = 0;
  size_t streamDataStart = 0;  // where the data lies in the embedded stream
};

inline uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) |
         (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}

// The end of the length bytes at start, which must lie within the file (throws
// std::out_of_range when they run past its end).
inline size_t spanEnd(const std::vector<uint8_t> &b, size_t start, size_t length) {
  if (start > b.size() || length > b.size() - start)
    throw std::out_of_range("segment data runs past the end of the file");
  return start + length;
}

// Reads one header at pos (throws std::out_of_range on truncated input).
inline FileSegment readHeader(const std::vector<uint8_t> &b, size_t pos) {
  FileSegment s;
  s.headerStart = pos;
  s.number = be32(b, pos);
  const uint8_t flags = b.at(pos + 4);
  s.type = flags & 0x3F;
  pos += 5;
  uint32_t count = b.at(pos) >> 5;
  if (count == 7) {
    count = be32(b, pos) & 0x1FFFFFFF;
    pos += 4 + (count + 8) / 8;
  } else {
    pos += 1;
  }
  const int size = s.number <= 256 ? 1 : s.number <= 65536 ? 2 : 4;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t r = 0;
    for (int k = 0; k < size; ++k) r = (r << 8) | b.at(pos++);
    s.refs.push_back(r);
  }
  if (flags & 0x40) {
    s.page = be32(b, pos);
    pos += 4;
  } else {
    s.page = b.at(pos++);
  }
  s.dataLength = be32(b, pos);
  pos += 4;
  s.headerEnd = pos;
  return s;
}

// The embedded stream (headers and data interleaved) of a file with the Annex D header, and
// the list of its segments. Unknown data lengths are only followed in sequential files.
struct ParsedFile {
  std::vector<uint8_t> stream;
  std::vector<FileSegment> segments;
};

// The segments from pos on, each header followed by its data (a sequential file after its file
// header, or an embedded stream), appended to out up to the end of the bytes or of the file.
inline void readSequentialSegments(const std::vector<uint8_t> &b, size_t pos, ParsedFile *out) {
  while (pos < b.size()) {
    FileSegment s = readHeader(b, pos);
    s.dataStart = s.headerEnd;
    size_t length = s.dataLength;
    if (length == 0xFFFFFFFFu) {
      // Immediate generic region of unknown length: the end sequence and row count.
      const bool mmr = b.at(s.dataStart + 17) & 1;
      size_t i = s.dataStart + 18 + (mmr ? 0 : 8);
      while (!(b.at(i) == (mmr ? 0 : 0xFF) && b.at(i + 1) == (mmr ? 0 : 0xAC))) ++i;
      length = i + 6 - s.dataStart;
    }
    s.streamDataStart = out->stream.size() + (s.headerEnd - s.headerStart);
    pos = spanEnd(b, s.dataStart, length);
    out->stream.insert(out->stream.end(), b.begin() + s.headerStart, b.begin() + pos);
    out->segments.push_back(s);
    if (s.type == 51) break;
  }
}

// The segments of an embedded stream (T.88 Annex D.3: no file header, each segment header
// followed by its data), as PDF and TIFF-FX carry them.
inline ParsedFile parseEmbeddedStream(const std::vector<uint8_t> &b) {
  ParsedFile out;
  readSequentialSegments(b, 0, &out);
  return out;
}

inline ParsedFile parseJbig2File(const std::vector<uint8_t> &b) {
  ParsedFile out;
  const uint8_t flags = b.at(8);
  size_t pos = 9 + ((flags & 2) ? 0 : 4);
  const bool sequential = flags & 1;
  if (sequential) {
    readSequentialSegments(b, pos, &out);
  } else {
    for (;;) {
      FileSegment s = readHeader(b, pos);
      pos = s.headerEnd;
      out.segments.push_back(s);
      if (s.type == 51 || pos >= b.size()) break;
    }
    for (FileSegment &s : out.segments) {
      s.dataStart = pos;
      out.stream.insert(out.stream.end(), b.begin() + s.headerStart, b.begin() + s.headerEnd);
      s.streamDataStart = out.stream.size();
      const size_t end = spanEnd(b, pos, s.dataLength);
      out.stream.insert(out.stream.end(), b.begin() + pos, b.begin() + end);
      pos = end;
    }
  }
  return out;
}

// The symbols each text region (types 4, 6, 7) lists, region by region: the exports of the
// dictionaries it refers to (SDNUMEXSYMS, T.88 7.4.2.1.4), or -1 for a region referring to a
// dictionary coded arithmetically (not read here).
inline std::vector<int64_t> symbolsListedByRegions(const ParsedFile &parsed) {
  std::map<uint32_t, int64_t> exported;
  std::vector<int64_t> listed;
  for (const FileSegment &s : parsed.segments) {
    const size_t data = s.streamDataStart;
    if (s.type == 0) {
      // Flags: SDHUFF bit 0, SDREFAGG bit 1, SDRTEMPLATE bit 12; Huffman dictionaries have no
      // AT bytes, and refinement AT bytes only with SDRTEMPLATE 0.
      const uint32_t flags = uint32_t{parsed.stream.at(data)} << 8 | parsed.stream.at(data + 1);
      const bool huffman = (flags & 1) != 0;
      const size_t at = 2 + ((flags & 2) != 0 && (flags & 0x1000) == 0 ? 4 : 0);
      exported[s.number] = huffman ? int64_t{be32(parsed.stream, data + at)} : -1;
    }
    if (s.type != 4 && s.type != 6 && s.type != 7) continue;
    int64_t sum = 0;
    for (const uint32_t ref : s.refs)
      if (const auto found = exported.find(ref); found != exported.end())
        sum = found->second < 0 || sum < 0 ? -1 : sum + found->second;
    listed.push_back(sum);
  }
  return listed;
}

// What the text regions of a file list together: the fewest and the most symbols one region
// lists, their sum over the regions and how many regions there are (symbolsListedByRegions).
struct ListedSymbols {
  int64_t fewest = 0, most = 0, total = 0;
  size_t regions = 0;
};

inline ListedSymbols listedSymbols(const ParsedFile &parsed) {
  const std::vector<int64_t> listed = symbolsListedByRegions(parsed);
  ListedSymbols out;
  out.regions = listed.size();
  for (size_t i = 0; i < listed.size(); ++i) {
    out.fewest = i == 0 ? listed[i] : std::min(out.fewest, listed[i]);
    out.most = i == 0 ? listed[i] : std::max(out.most, listed[i]);
    out.total += listed[i];
  }
  return out;
}

// The bytes that the lines of a code table segment's data take (T.88 7.4.13 and B.2): the flags
// byte (HTOOB in bit 0, HTPS - 1 in bits 1-3, HTRS - 1 in bits 4-6), HTLOW and HTHIGH, then, most
// significant bit first, HTPS + HTRS bits per regular line while the lines' ranges stay below
// HTHIGH, HTPS bits each for the lower and upper range lines' prefix lengths and, with HTOOB, the
// out-of-band line's, the last byte closed with 0 bits. Throws std::out_of_range when the data
// ends before the lines do.
inline size_t codeTableLineBytes(const uint8_t *data, size_t length) {
  if (length < 9) throw std::out_of_range("code table segment shorter than its fixed fields");
  const std::vector<uint8_t> fixed(data, data + 9);
  const int oob = fixed[0] & 1, prefixBits = ((fixed[0] >> 1) & 7) + 1;
  const int rangeBits = ((fixed[0] >> 4) & 7) + 1;
  const auto low = static_cast<int32_t>(be32(fixed, 1)),
             high = static_cast<int32_t>(be32(fixed, 5));
  uint64_t bit = 0;
  const auto take = [&](int width) {
    uint32_t value = 0;
    for (int k = 0; k < width; ++k, ++bit) {
      if (bit / 8 >= length - 9) throw std::out_of_range("code table lines run past the segment");
      value = value << 1 | ((data[9 + bit / 8] >> (7 - bit % 8)) & 1);
    }
    return value;
  };
  for (int64_t current = low; current < high;) {
    take(prefixBits);
    const uint32_t range = take(rangeBits);
    if (range > 31) throw std::out_of_range("code table range length above 31");
    current += int64_t{1} << range;
  }
  for (int line = 0; line < 2 + oob; ++line) take(prefixBits);
  return 9 + (bit + 7) / 8;
}

// The bytes of the code table segments (type 53) of a parsed stream or file left over after
// their lines, all tables together: 0 when each table's data length is exact.
inline size_t codeTableBytesLeftOver(const ParsedFile &parsed) {
  size_t left = 0;
  for (const FileSegment &s : parsed.segments) {
    if (s.type != 53) continue;
    const size_t end = spanEnd(parsed.stream, s.streamDataStart, s.dataLength);
    left += end - s.streamDataStart -
            codeTableLineBytes(parsed.stream.data() + s.streamDataStart, s.dataLength);
  }
  return left;
}

}  // namespace jbtest

#endif
