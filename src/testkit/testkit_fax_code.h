// Test support for fax coders: hand-written code as bit strings, and libtiff's own decoding
// of such code (the reference the decoders of this code base are held to).
#ifndef TESTKIT_FAX_CODE_H
#define TESTKIT_FAX_CODE_H

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit_files.h"

namespace norvtest {

// Bytes of a bit string such as "0001 1" (blanks ignored), the last byte filled with zeros.
inline std::vector<uint8_t> bits(const std::string &text) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// The tags of a bilevel fax page: width x height, the compression (and T4Options for
// COMPRESSION_CCITTFAX3), PhotometricInterpretation 0 (1 = black as coded), rowsPerStrip rows a
// strip.
inline void setFaxPageTags(TIFF *out, int width, int height, uint16_t compression,
                           uint32_t t4Options, int rowsPerStrip) {
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, t4Options);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

// Writes `code` as the one strip of a width x height page of the compression
// (COMPRESSION_CCITTFAX3 with the T4Options, or COMPRESSION_CCITTFAX4), PhotometricInterpretation
// 0 (1 = black as coded); false when libtiff fails.
inline bool writeFaxTiff(const std::string &path, const std::vector<uint8_t> &code, int width,
                         int height, uint16_t compression, uint32_t t4Options = 0) {
  TIFF *out = TIFFOpen(path.c_str(), "w");
  if (out == nullptr) return false;
  setFaxPageTags(out, width, height, compression, t4Options, height);
  std::vector<uint8_t> raw = code;
  const bool ok = TIFFWriteRawStrip(out, 0, raw.data(), static_cast<tmsize_t>(raw.size())) >= 0;
  TIFFClose(out);
  return ok;
}

// The rows ('#' for a set bit, '.' for a clear one) libtiff decodes from the strips of a
// bilevel TIFF page; empty when libtiff refuses a strip.
inline std::vector<std::string> libtiffPageRows(const std::string &path) {
  TIFF *in = TIFFOpen(path.c_str(), "r");
  if (in == nullptr) return {};
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const size_t rowBytes = (width + 7) / 8;
  std::vector<uint8_t> pixels(rowBytes * height);
  bool ok = rowsPerStrip > 0;
  for (uint32_t strip = 0; ok && strip < TIFFNumberOfStrips(in); ++strip) {
    const size_t at = size_t{strip} * rowsPerStrip * rowBytes;
    ok = at < pixels.size() && TIFFReadEncodedStrip(in, strip, pixels.data() + at,
                                                    static_cast<tmsize_t>(pixels.size() - at)) >= 0;
  }
  TIFFClose(in);
  if (!ok) return {};
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < height; ++y) {
    std::string row;
    for (uint32_t x = 0; x < width; ++x)
      row += (pixels[y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// The rows libtiff decodes from `code` as the one strip of such a page ('#' black).
inline std::vector<std::string> libtiffFaxRows(const std::vector<uint8_t> &code, int width,
                                               int height, uint16_t compression,
                                               uint32_t t4Options = 0) {
  TempFile file("fax");
  if (!writeFaxTiff(file.name(), code, width, height, compression, t4Options)) return {};
  return libtiffPageRows(file.name());
}

// Rows of a bilevel page as libtiff packs them (1 = black, first pixel in the top bit of a row's
// first byte): runs of pseudo-random lengths, mostly short (as on dithered pages), some over a
// hundred pixels and a few long enough for the extended make-up codes of ITU-T T.4 Table 3
// (width 2600 and more); every fifth row is all white and every seventh all black.
inline std::vector<uint8_t> faxTestRows(int width, int height, uint32_t seed) {
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * height, 0);
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int y = 0; y < height; ++y) {
    bool black = y % 7 == 6;
    for (int x = 0; x < width;) {
      const uint32_t pick = next() % 100;
      const int run = y % 5 == 4 || y % 7 == 6 ? width
                      : pick < 70              ? 1 + static_cast<int>(next() % 8)
                      : pick < 95              ? 1 + static_cast<int>(next() % 300)
                                               : 1 + static_cast<int>(next() % 2700);
      for (int i = x; i < x + run && i < width; ++i)
        if (black) rows[y * rowBytes + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      x += run;
      black = !black;
    }
  }
  return rows;
}

// Writes the rows as a page coded by libtiff with the compression (and T4Options for
// COMPRESSION_CCITTFAX3), rowsPerStrip rows a strip, PhotometricInterpretation 0.
inline bool writeLibtiffFaxPage(const std::string &path, const std::vector<uint8_t> &rows,
                                int width, int height, int rowsPerStrip, uint16_t compression,
                                uint32_t t4Options = 0) {
  TIFF *out = TIFFOpen(path.c_str(), "w");
  if (out == nullptr) return false;
  setFaxPageTags(out, width, height, compression, t4Options, rowsPerStrip);
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  bool ok = true;
  for (int y = 0; ok && y < height; y += rowsPerStrip) {
    const int n = std::min(rowsPerStrip, height - y);
    std::vector<uint8_t> strip(rows.begin() + y * rowBytes, rows.begin() + (y + n) * rowBytes);
    ok = TIFFWriteEncodedStrip(out, static_cast<uint32_t>(y / rowsPerStrip), strip.data(),
                               static_cast<tmsize_t>(strip.size())) >= 0;
  }
  TIFFClose(out);
  return ok;
}

// Copies a one-page fax file with each raw strip passed through `change`, giving it the
// compression (and T4Options) and, when `rows` is not 0, that many rows a strip and in all;
// false when libtiff fails.
template <typename Change>
bool copyFaxStrips(const std::string &from, const std::string &to, uint16_t compression,
                   uint32_t t4Options, Change change, uint32_t rows = 0) {
  TIFF *in = TIFFOpen(from.c_str(), "r");
  TIFF *out = TIFFOpen(to.c_str(), "w");
  bool ok = in != nullptr && out != nullptr;
  if (ok) {
    for (ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}) {
      uint32_t v = 0;
      TIFFGetField(in, tag, &v);
      TIFFSetField(out, tag, tag == TIFFTAG_IMAGEWIDTH || rows == 0 ? v : rows);
    }
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, t4Options);
  }
  for (uint32_t strip = 0; ok && strip < TIFFNumberOfStrips(in); ++strip) {
    std::vector<uint8_t> raw(TIFFGetStrileByteCount(in, strip));
    ok = TIFFReadRawStrip(in, strip, raw.data(), static_cast<tmsize_t>(raw.size())) ==
         static_cast<tmsize_t>(raw.size());
    std::vector<uint8_t> changed = change(raw);
    ok = ok &&
         TIFFWriteRawStrip(out, strip, changed.data(), static_cast<tmsize_t>(changed.size())) >= 0;
  }
  if (in != nullptr) TIFFClose(in);
  if (out != nullptr) TIFFClose(out);
  return ok;
}

// One-dimensional T.4 code with an EOL before every row and no fill bits (as libtiff writes
// Group 3 without T4Options) made into code without EOLs: each EOL (the eleven 0-bits before
// a 1 and the 1) is taken out, and with padRows each row's code is followed by 0-bits up to a
// byte boundary. A valid row never holds eleven 0-bits in a row (ITU-T T.4 4.1.2).
inline std::vector<uint8_t> withoutEols(const std::vector<uint8_t> &code, bool padRows) {
  std::vector<uint8_t> out;
  size_t n = 0;  // bits written
  auto put = [&](int bit) {
    if (n % 8 == 0) out.push_back(0);
    if (bit) out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  };
  int zeros = 0;
  for (size_t i = 0; i < code.size() * 8; ++i) {
    const int bit = (code[i / 8] >> (7 - i % 8)) & 1;
    if (bit && zeros >= 11) {
      n -= 11;  // the EOL's zeros were the last bits written
      out.resize((n + 7) / 8);
      if (n % 8) out.back() &= static_cast<uint8_t>(0xFF00 >> (n % 8));
      while (padRows && n % 8) put(0);
      zeros = 0;
      continue;
    }
    zeros = bit ? 0 : zeros + 1;
    put(bit);
  }
  return out;
}

// T.4 code with EOLs (as libtiff writes Group 3) in which row `row` (counted from 0 by the
// EOLs before rows) starts with nine 0-bits and a 1-bit, which no code of any table matches: the
// row does not decode, and its EOL and the next row's stay good (its code must be ten bits or
// longer). tagBits: each EOL is followed by the tag bit of two-dimensional coding. Empty when
// the code has no such row.
inline std::vector<uint8_t> withBadRow(std::vector<uint8_t> code, int row, bool tagBits) {
  int zeros = 0, eols = 0;
  for (size_t i = 0; i < code.size() * 8; ++i) {
    const int bit = (code[i / 8] >> (7 - i % 8)) & 1;
    if (bit && zeros >= 11 && eols++ == row) {
      const size_t from = i + 1 + (tagBits ? 1 : 0);
      if (from + 10 > code.size() * 8) return {};
      for (size_t k = from; k < from + 10; ++k) {
        const auto mask = static_cast<uint8_t>(0x80 >> (k % 8));
        code[k / 8] =
            static_cast<uint8_t>(k + 1 == from + 10 ? code[k / 8] | mask : code[k / 8] & ~mask);
      }
      return code;
    }
    zeros = bit ? 0 : zeros + 1;
  }
  return {};
}

// T.6 code of three 8-pixel lines in which a line holds an empty run that the next line's
// changing elements count: a pass code right after it lands only where libtiff puts it if the
// decoder keeps the empty run.
struct EmptyRunCode {
  const char *name;
  const char *code;
};
inline constexpr EmptyRunCode kEmptyRunCodes[] = {
    // H with white 0 (00110101) and black 0 (0000110111) at the line start, V0; P, V0;
    // H white 4 (1011) black 4 (011).
    {"horizontal runs of 0", "001 00110101 0000110111 1  0001 1  001 1011 011"},
    // H white 2 (0111) black 2 (11), V0; V0, VL2 onto a0 (000010), V0; P, H 2 2, V0.
    {"vertical onto a0", "001 0111 11 1  1 000010 1  0001 001 0111 11 1"},
};

// T.4 code of three 8-pixel lines some of which come without an EOL before them (as some fax
// software writes them), with the rows the code describes ('#' black). A line whose first
// code follows the previous line directly is decoded there; zeros before an EOL are fill.
// Two-dimensional lines without an EOL keep the coding the last tag bit named.
struct LinesWithoutEolsCode {
  const char *name;
  uint32_t t4Options;
  const char *code;
  const char *rows[3];
};
inline constexpr LinesWithoutEolsCode kLinesWithoutEols[] = {
    // Lines: white 3 (1000) black 2 (11) white 3; white 0 (00110101) black 8 (000101);
    // white 0, black 1 (010), white 6 (1110), black 1. EOL: 000000000001.
    {"an EOL before the first line only",
     0,
     "000000000001  1000 11 1000  00110101 000101  00110101 010 1110 010",
     {"...##...", "########", "#......#"}},
    {"no EOL at all",
     0,
     "1000 11 1000  00110101 000101  00110101 010 1110 010",
     {"...##...", "########", "#......#"}},
    {"fill and an EOL before the second line only",
     0,
     "1000 11 1000  0000 000000000001 00110101 000101  00110101 010 1110 010",
     {"...##...", "########", "#......#"}},
    // EOL + 1: a one-dimensional line; EOL + 0: V0 V0 V0 copies it; then without an EOL,
    // VR1 (011) VR1 V0 moves its run right by one.
    {"a two-dimensional line without an EOL",
     1,
     "0000000000011 1000 11 1000  0000000000010 1 1 1  011 011 1",
     {"...##...", "...##...", "....##.."}},
};

// How a Group 3 test page is made: libtiff codes the rows with the T4Options `written`; the
// page keeps that code with the T4Options `read`, its EOLs taken out when dropEols (each row's
// code then padded to a byte when padRows).
struct Group3PageMaking {
  uint32_t written, read;
  bool dropEols, padRows;
};

// The forms of a Group 3 page that every reader of TIFF pages must read as libtiff decodes the
// coding with EOLs: 1-D and 2-D, with and without fill bits, and 1-D with its EOLs taken out
// (rows one after another, or each padded to a byte as the fill-bits option says).
struct Group3PageForm {
  const char *name;
  Group3PageMaking making;
};
inline constexpr Group3PageForm kGroup3PageForms[] = {
    {"1-D with EOLs", {0, 0, false, false}},
    {"1-D with EOLs and fill bits", {GROUP3OPT_FILLBITS, GROUP3OPT_FILLBITS, false, false}},
    {"2-D with EOLs", {GROUP3OPT_2DENCODING, GROUP3OPT_2DENCODING, false, false}},
    {"2-D with EOLs and fill bits",
     {GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, false,
      false}},
    {"1-D without EOLs", {0, 0, true, false}},
    {"1-D without EOLs, rows padded to bytes", {0, GROUP3OPT_FILLBITS, true, true}},
};

// Writes the page at `page` (libtiff's own coding of it at `coded`) and returns the rows ('#'
// set, '.' clear) libtiff decodes from its coding with EOLs: what a reader of the page must
// show. Empty when a step fails.
inline std::vector<std::string> writeGroup3TestPage(const std::string &coded,
                                                    const std::string &page,
                                                    const std::vector<uint8_t> &rows, int width,
                                                    int height, int rowsPerStrip,
                                                    const Group3PageMaking &making) {
  if (!writeLibtiffFaxPage(coded, rows, width, height, rowsPerStrip, COMPRESSION_CCITTFAX3,
                           making.written))
    return {};
  std::vector<std::string> expected = libtiffPageRows(coded);
  if (expected.size() != static_cast<size_t>(height) ||
      !copyFaxStrips(coded, page, COMPRESSION_CCITTFAX3, making.read,
                     [&](const std::vector<uint8_t> &raw) {
                       return making.dropEols ? withoutEols(raw, making.padRows) : raw;
                     }))
    return {};
  return expected;
}

}  // namespace norvtest

#endif
