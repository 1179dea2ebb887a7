// Test support: the JBIG2 writer of jbig2_writer.h. The arithmetic integer coder is T.88
// Annex A.2 run backwards (sign, range prefix, value bits, each through the context the
// decoder's PREV names), symbol IDs Annex A.3; symbol bitmaps are generic regions of template
// 0 with the nominal AT pixels, coded pixel by pixel with contexts shared by the dictionary.
#include "jbig2_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "ccitt_internal.h"
#include "mq_coder.h"
#include "qtz_state.h"

using fax::ccittEncodeG4;

using mq::mqEncInit;
using mq::mqEncode;
using mq::mqFlush;

namespace ctl_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes v big-endian, most significant byte first, as T.88 stores its multi-byte fields;
// 0x00000030 becomes 00 00 00 30.
void put32(Bytes *out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// Keeps only the low 16 bits of v, high byte first, so 0x0010 becomes 00 10.
void put16(Bytes *out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

// A segment header (T.88 7.2) followed by data.
void segment(Bytes *out, uint32_t number, uint8_t type, const std::vector<uint32_t> &refs,
             uint8_t page, const Bytes &data) {
  // The header fields go in this order: segment number, flags byte, referred-to count, the
  // referred numbers, page association and data length.
  put32(out, number);
  out->push_back(type);  // page association in one byte, not deferred
  // The referred-to count sits in the top three bits of this byte.
  out->push_back(static_cast<uint8_t>(refs.size() << 5));
  for (uint32_t r : refs) {
    // Each referred number's width follows this segment's own number: one byte up to 256, two
    // bytes up to 65536, four above.
    if (number <= 256)
      out->push_back(static_cast<uint8_t>(r));
    else if (number <= 65536)
      put16(out, r);
    else
      put32(out, r);
  }
  out->push_back(page);
  // The data length counts only the payload that follows, not the header.
  put32(out, static_cast<uint32_t>(data.size()));
  out->insert(out->end(), data.begin(), data.end());
}

// Page information is 19 bytes: width, height, two zero resolution words, a flags byte and a
// two-byte striping field; jbig2GenericClaim rewrites the last two of these bytes.
Bytes pageInfo(int32_t width, int32_t height) {
  Bytes d;
  put32(&d, static_cast<uint32_t>(width));
  put32(&d, static_cast<uint32_t>(height));
  put32(&d, 0);
  put32(&d, 0);
  d.push_back(0);  // default pixel 0, combination OR
  put16(&d, 0);    // not striped
  return d;
}

// Region information is 17 bytes: width, height, x, y and a flags byte; jbig2TextRegion overwrites
// the y field, bytes 12 to 15.
Bytes regionInfo(int32_t width, int32_t height) {
  Bytes d;
  put32(&d, static_cast<uint32_t>(width));
  put32(&d, static_cast<uint32_t>(height));
  put32(&d, 0);
  put32(&d, 0);
  d.push_back(0);  // OR
  return d;
}

class Mq {
 public:
  // The encoder is handed out_'s address, so the bytes it emits collect in this object's own
  // vector.
  Mq() { mqEncInit(&enc_, jbtest::collectByte, &out_, nullptr); }
  void bit(uint8_t *cx, int d) { mqEncode(&enc_, cx, d); }
  // Call this once, after the last bit, so the encoder's pending state is flushed into the
  // returned bytes.
  Bytes finish() {
    mqFlush(&enc_);
    return out_;
  }

 private:
  Bytes out_;
  MqEncoder enc_;
};

// The contexts of one integer coder (IAx).
struct IntCoder {
  // PREV always stays in 1..511, so 512 contexts cover every value it can index.
  std::vector<uint8_t> cx = std::vector<uint8_t>(512, 0);

  void code(Mq &mq, bool oob, int64_t value) {
    uint32_t prev = 1;
    auto bit = [&](int d) {
      mq.bit(&cx[prev], d);
      // Below 256 the bit is shifted into PREV; from 256 on, PREV keeps its low 8 bits with bit 8
      // forced on. With prev 300 and d 1, this gives (601 & 511) | 256 = 345.
      prev = prev < 256 ? (prev << 1 | d) : (((prev << 1 | d) & 511) | 256);
    };
    auto bits = [&](int n, uint64_t v) {
      for (int i = n - 1; i >= 0; --i) bit(static_cast<int>((v >> i) & 1));
    };
    if (oob) {
      // OOB is coded as a negative zero in the smallest range: sign 1, prefix 0, value bits 00.
      bit(1);
      bit(0);
      bits(2, 0);
      return;
    }
    const uint64_t v = static_cast<uint64_t>(value < 0 ? -value : value);
    bit(value < 0);
    // Each range is a prefix followed by an offset: 0 with 2 bits for 0..3, 10 with 4 bits for
    // 4..19, 110 with 6 bits for 20..83, 1110 with 8 bits for 84..339, 11110 with 12 bits for
    // 340..4435, and 11111 with 32 bits above. For example, 25 codes as 110 then 000101.
    if (v < 4) {
      bit(0);
      bits(2, v);
    } else if (v < 20) {
      bits(2, 2);
      bits(4, v - 4);
    } else if (v < 84) {
      bits(3, 6);
      bits(6, v - 20);
    } else if (v < 340) {
      bits(4, 14);
      bits(8, v - 84);
    } else if (v < 4436) {
      bits(5, 30);
      bits(12, v - 340);
    } else {
      bits(5, 31);
      bits(32, v - 4436);
    }
  }
};

// Returns the smallest bits with 2^bits >= n: 0 or 1 gives 0, 5 gives 3, 8 gives 3, 9 gives 4.
int ceilLog2(uint32_t n) {
  int bits = 0;
  while ((uint64_t{1} << bits) < n) ++bits;
  return bits;
}

// The adaptive pixels are (3,-1), (-3,-1), (2,-2) and (-2,-2); the dictionary header writes them
// as atx/aty pairs.
const Jbig2GenericTemplate kSymbolTemplate = {0, {3, -3, 2, -2}, {-1, -1, -2, -2}, 0};

}  // namespace

std::vector<uint8_t> jbig2MmrPage(const Bits &bitmap, uint32_t firstSegment) {
  QtzState *state = nullptr;
  EXPECT_EQ(Qtz_initQtzState(&state, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  // Room for a byte a pixel, left uninitialised: the code of a page of paper is a few bytes,
  // and clearing the room (134 MB for a 1200-dpi page) cost the tests more than the coding.
  const size_t room = static_cast<size_t>(bitmap.width) * bitmap.height + 1024;
  const std::unique_ptr<uint8_t[]> code(new uint8_t[room]);
  // size goes in as the room, capped to int32, and is read afterwards as the coded length.
  int32_t size = static_cast<int32_t>(std::min<size_t>(room, INT32_MAX));
  const int32_t status = ccittEncodeG4(bitmap.words.data(), bitmap.width, bitmap.height,
                                       bitmap.wordsPerRow, code.get(), &size, 1, state);
  EXPECT_EQ(status, 0);
  // On a failed code the region carries no coded bytes, so the unwritten room is never copied out.
  if (status != 0) size = 0;
  Qtz_cleanupQtzState(&state);

  Bytes region = regionInfo(bitmap.width, bitmap.height);
  region.push_back(1);  // MMR
  region.insert(region.end(), code.get(), code.get() + size);
  Bytes out;
  // The page holds three segments: page information (type 48), an immediate lossless generic
  // region (type 38) and end of page (type 49).
  segment(&out, firstSegment, 48, {}, 1, pageInfo(bitmap.width, bitmap.height));
  segment(&out, firstSegment + 1, 38, {}, 1, region);
  segment(&out, firstSegment + 2, 49, {}, 1, {});
  return out;
}

std::vector<uint8_t> jbig2GenericClaim(uint32_t pageWidth, uint32_t pageHeight,
                                       uint32_t regionWidth, uint32_t regionHeight,
                                       uint32_t firstSegment) {
  const bool unknownHeight = pageHeight == 0xFFFFFFFFu;
  Bytes page = pageInfo(static_cast<int32_t>(pageWidth), static_cast<int32_t>(pageHeight));
  // A striping field of 0xFFFF sets the striped flag and the largest stripe size.
  if (unknownHeight) page[page.size() - 2] = page[page.size() - 1] = 0xFF;  // striped, any size
  Bytes region = regionInfo(static_cast<int32_t>(regionWidth), static_cast<int32_t>(regionHeight));
  // The flags byte is 0x08: MMR is 0, the template bits are 0, and bit 3 turns on typical
  // prediction.
  region.push_back(0x08);  // arithmetic, template 0, typical prediction
  for (const int8_t at : {3, -1, -3, -1, 2, -2, -2, -2}) region.push_back(static_cast<uint8_t>(at));
  for (int i = 0; i < 6; ++i) region.push_back(0x00);  // a few bytes of coded data
  Bytes out;
  segment(&out, firstSegment, 48, {}, 1, page);
  segment(&out, firstSegment + 1, 38, {}, 1, region);
  if (unknownHeight) {
    Bytes stripe;
    put32(&stripe, regionHeight - 1);
    // The end-of-stripe segment (type 50) closes the page at row regionHeight - 1.
    segment(&out, firstSegment + 2, 50, {}, 1, stripe);
  }
  // End of page is numbered firstSegment + 3 whether or not a stripe segment was written.
  segment(&out, firstSegment + 3, 49, {}, 1, {});
  return out;
}

std::vector<uint8_t> jbig2SymbolDictionary(const std::vector<Bits> &symbols, uint32_t number) {
  Mq mq;
  IntCoder iadh, iadw, iaex;
  // Template 0 contexts are 16 bits wide, and one table serves every symbol, as the dictionary's
  // decoder shares them.
  std::vector<uint8_t> gb(65536, 0);
  int32_t height = 0;
  for (const Bits &s : symbols) {
    // Each symbol forms its own height class: the height delta against the previous class, the
    // width, the bitmap, then an IADW OOB to end the class.
    iadh.code(mq, false, s.height - height);
    height = s.height;
    iadw.code(mq, false, s.width);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        mq.bit(&gb[jbtest::genericContext(s, kSymbolTemplate, x, y)], s.get(x, y));
    iadw.code(mq, true, 0);
  }
  // The export flags form a run of 0 symbols not exported, then a run of every symbol exported.
  iaex.code(mq, false, 0);
  iaex.code(mq, false, static_cast<int64_t>(symbols.size()));
  const Bytes coded = mq.finish();

  Bytes data;
  put16(&data, 0);  // arithmetic, no refinement, template 0
  for (int i = 0; i < 4; ++i) {
    data.push_back(static_cast<uint8_t>(kSymbolTemplate.atx[i]));
    data.push_back(static_cast<uint8_t>(kSymbolTemplate.aty[i]));
  }
  // The exported count and the new-symbol count are the same, because every new symbol is
  // exported.
  put32(&data, static_cast<uint32_t>(symbols.size()));
  put32(&data, static_cast<uint32_t>(symbols.size()));
  data.insert(data.end(), coded.begin(), coded.end());
  Bytes out;
  // Page association 0 makes the dictionary global.
  segment(&out, number, 0, {}, 0, data);
  return out;
}

std::vector<uint8_t> jbig2TextRegion(int32_t width, int32_t height, int32_t y, uint32_t dictionary,
                                     uint32_t symbolCount, const std::vector<Placement> &placements,
                                     uint32_t number) {
  Mq mq;
  IntCoder iadt, iafs, iads;
  const int codeLength = ceilLog2(symbolCount);
  // The symbol ID code length is ceilLog2(symbolCount). The PREV value for IAID reaches at most
  // 2^(len+1) - 1, so 2 << len contexts suffice; with 5 symbols, len is 3 and 16 contexts are
  // used.
  std::vector<uint8_t> iaid(size_t{2} << codeLength, 0);
  iadt.code(mq, false, 0);  // STRIPT starts at 0
  int64_t stripT = 0, firstS = 0;
  for (const Placement &p : placements) {
    // With one strip per instance, each instance codes its strip delta from the previous y, then
    // its first-S delta from the previous x, then its ID bits.
    iadt.code(mq, false, p.y - stripT);  // one strip per instance
    stripT = p.y;
    iafs.code(mq, false, p.x - firstS);
    firstS = p.x;
    uint32_t prev = 1;
    for (int i = codeLength - 1; i >= 0; --i) {
      const int d = static_cast<int>((p.symbol >> i) & 1);
      mq.bit(&iaid[prev], d);
      prev = prev << 1 | static_cast<uint32_t>(d);
    }
    iads.code(mq, true, 0);  // the strip ends
  }
  const Bytes coded = mq.finish();

  Bytes region = regionInfo(width, height);
  // The region's y location is written big-endian over bytes 12 to 15.
  for (int i = 0; i < 4; ++i) region[size_t(12 + i)] = static_cast<uint8_t>(y >> (24 - 8 * i));
  put16(&region, 0x0010);  // arithmetic, one strip, top-left corner, OR
  put32(&region, static_cast<uint32_t>(placements.size()));
  region.insert(region.end(), coded.begin(), coded.end());
  Bytes out;
  // The text region's one referred-to segment is the dictionary.
  segment(&out, number, 6, {dictionary}, 1, region);
  return out;
}

std::vector<uint8_t> jbig2TextPage(int32_t width, int32_t height, uint32_t dictionary,
                                   uint32_t symbolCount, const std::vector<Placement> &placements,
                                   uint32_t firstSegment) {
  Bytes out;
  segment(&out, firstSegment, 48, {}, 1, pageInfo(width, height));
  // The region takes number firstSegment + 1 and sits at y 0.
  const Bytes region =
      jbig2TextRegion(width, height, 0, dictionary, symbolCount, placements, firstSegment + 1);
  out.insert(out.end(), region.begin(), region.end());
  segment(&out, firstSegment + 2, 49, {}, 1, {});
  return out;
}

std::vector<uint8_t> colourPayload(const std::vector<uint32_t> &colours) {
  // The colour count follows the two leading bytes; each run is then written as a length and then
  // R, G, B.
  Bytes out = {3, 1};
  put32(&out, static_cast<uint32_t>(colours.size()));
  for (size_t i = 0; i < colours.size();) {
    size_t run = 1;
    while (i + run < colours.size() && colours[i + run] == colours[i] && run < 65535) ++run;
    // A run of 1..254 takes one byte; longer runs are written as 0 followed by two bytes, so 300
    // becomes 00 01 2C.
    if (run <= 254) {
      out.push_back(static_cast<uint8_t>(run));
    } else {
      out.push_back(0);
      put16(&out, static_cast<uint32_t>(run));
    }
    // Only the low 24 bits of each colour are written.
    out.push_back(static_cast<uint8_t>(colours[i] >> 16));
    out.push_back(static_cast<uint8_t>(colours[i] >> 8));
    out.push_back(static_cast<uint8_t>(colours[i]));
    i += run;
  }
  return out;
}

Bits drawPlacements(int32_t width, int32_t height, const std::vector<Bits> &symbols,
                    const std::vector<Placement> &placements) {
  Bits page(width, height);
  for (const Placement &p : placements) {
    // at() throws for a symbol index past the list, and set pixels falling off the page are
    // dropped.
    const Bits &s = symbols.at(p.symbol);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if (s.get(x, y) && p.x + x >= 0 && p.x + x < width && p.y + y >= 0 && p.y + y < height)
          page.set(p.x + x, p.y + y, 1);
  }
  return page;
}

}  // namespace ctl_test
