// Pattern dictionaries and halftone regions: a halftoned photograph (clustered-dot patterns
// chosen per pixel of a grey image) encoded with every coding, template and grid placement,
// decoded by our decoder and by jbig2dec and compared pixel by pixel with a plain model of the
// halftone rendering; the Gray-coded planes and the collective bitmap read back with the MMR
// decoder; the fixed fields; refusals of records that do not fit their fields; failure at every
// allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "encode_support.h"
#include "glyph_support.h"
#include "jbig2_generic.h"
#include "jbig2_halftone_encode.h"
#include "jbig2_reference_encoder.h"
#include "jbig2_test_support.h"

using jbig2::decodeGenericBitmap;
using jbig2::decodeMmrBuffer;
using jbig2::encodeHalftoneRegion;
using jbig2::encodePatternDict;
using jbig2::freeSegReferences;
using jbig2::jb2GetOptions;
using jbig2::segAddReferences;
using jbig2::writeEndOfFile;
using jbig2::writeEndOfPage;
using jbig2::writePageInfo;
using mq::mqDecInit;

namespace {

using jbtest::Bits;

// Patterns of a clustered-dot screen: pattern k of count blackens the k (cell pixels) /
// (count - 1) pixels nearest the cell's centre.
std::vector<Bits> clusteredDots(int width, int height, int count) {
  std::vector<int> order(static_cast<size_t>(width) * height);
  std::iota(order.begin(), order.end(), 0);
  auto distance = [&](int i) {
    const double dx = i % width + 0.5 - width / 2.0, dy = i / width + 0.5 - height / 2.0;
    return dx * dx + dy * dy;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return distance(a) < distance(b); });
  std::vector<Bits> patterns;
  for (int k = 0; k < count; ++k) {
    Bits p(width, height);
    const size_t black = count == 1 ? 0 : order.size() * k / (count - 1);
    for (size_t i = 0; i < black; ++i) p.set(order[i] % width, order[i] / width, 1);
    patterns.push_back(p);
  }
  return patterns;
}

// A grid of pattern indices from a grey image: darker pixels take denser patterns.
std::vector<uint16_t> gridOf(const norvtest::Pnm &grey, int count) {
  std::vector<uint16_t> grid;
  for (int y = 0; y < grey.height; ++y)
    for (int x = 0; x < grey.width; ++x)
      grid.push_back(static_cast<uint16_t>(((255 - grey.row(y)[x]) * (count - 1) + 127) / 255));
  return grid;
}

// One halftone region as the tests build it.
struct Screen {
  std::vector<Bits> patterns;
  std::vector<Jbig2Pattern> views;  // the patterns as the encoder takes them
  std::vector<uint16_t> grid;
  uint32_t gridWidth = 0, gridHeight = 0;
  int32_t hgx = 0, hgy = 0, hrx = 0, hry = 0;
  uint8_t combop = 0, defpixel = 0;
  Jbig2RegionInfo region{};

  Screen(std::vector<Bits> p, std::vector<uint16_t> g, uint32_t gw, uint32_t gh)
      : patterns(std::move(p)), grid(std::move(g)), gridWidth(gw), gridHeight(gh) {
    for (Bits &b : patterns) views.push_back({b.words.data(), b.wordsPerRow});
  }
  int patternWidth() const { return patterns[0].width; }
  int patternHeight() const { return patterns[0].height; }
};

// Pixel a combined into pixel d with a region combination operator.
int combine(uint8_t op, int a, int d) {
  const int v[5] = {a | d, a & d, a ^ d, 1 - (a ^ d), a};
  return v[op];
}

// The region as T.88 6.6.5 draws it, pixel by pixel.
Bits renderRegion(const Screen &s) {
  Bits r(s.region.width, s.region.height);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) r.set(x, y, s.defpixel);
  for (int64_t mg = 0; mg < s.gridHeight; ++mg)
    for (int64_t ng = 0; ng < s.gridWidth; ++ng) {
      const Bits &p = s.patterns[s.grid[mg * s.gridWidth + ng]];
      const int64_t x0 = (s.hgx + mg * s.hry + ng * s.hrx) >> 8;
      const int64_t y0 = (s.hgy + mg * s.hrx - ng * s.hry) >> 8;
      for (int j = 0; j < p.height; ++j)
        for (int i = 0; i < p.width; ++i) {
          const int64_t x = x0 + i, y = y0 + j;
          if (x < 0 || y < 0 || x >= r.width || y >= r.height) continue;
          r.set(int(x), int(y), combine(s.combop, p.get(i, j), r.get(x, y)));
        }
    }
  return r;
}

// The page: the region combined at its place into a white page of the given size.
Bits renderPage(const Screen &s, int width, int height) {
  const Bits region = renderRegion(s);
  Bits page(width, height);
  for (int y = 0; y < region.height; ++y)
    for (int x = 0; x < region.width; ++x)
      page.set(x + s.region.x, y + s.region.y, combine(s.region.op, region.get(x, y), 0));
  return page;
}

struct Coding {
  bool dictArith;
  int32_t dictTemplate;
  bool regionArith;
  int32_t regionTemplate;
};

void setCoding(Jb2File *stream, const Coding &c) {
  Jb2Options *o = jb2GetOptions(stream);
  o->arithmeticPatterns = c.dictArith;
  o->arithmeticText = c.regionArith;
  o->patternTemplate = c.dictTemplate;
  o->halftoneTemplate = c.regionTemplate;
}

Jbig2PatternDictRecord dictRecord(const Screen &s) {
  Jbig2PatternDictRecord d{};
  d.header.page = 1;
  d.count = static_cast<int32_t>(s.patterns.size());
  d.width = static_cast<uint16_t>(s.patternWidth());
  d.height = static_cast<uint16_t>(s.patternHeight());
  d.patterns = s.views.data();
  return d;
}

Jbig2HalftoneRecord regionRecord(const Screen &s, uint8_t type) {
  Jbig2HalftoneRecord r{};
  r.header.type = type;
  r.header.page = 1;
  r.region = s.region;
  r.grid = s.grid.data();
  r.gridWidth = s.gridWidth;
  r.gridHeight = s.gridHeight;
  r.hgx = s.hgx, r.hgy = s.hgy, r.hrx = s.hrx, r.hry = s.hry;
  r.combop = s.combop;
  r.defpixel = s.defpixel;
  return r;
}

// Dictionary and region segments; the region refers to the dictionary.
int32_t writeHalftone(Jb2File *stream, const Screen &s, uint8_t type) {
  Jbig2PatternDictRecord dict = dictRecord(s);
  int32_t status = encodePatternDict(stream, &dict);
  if (status != 0) return status;
  Jbig2HalftoneRecord region = regionRecord(s, type);
  const Jbig2SegHeader *refs[] = {&dict.header};
  status = segAddReferences(stream, &region.header, refs, 1);
  if (status == 0) status = encodeHalftoneRegion(stream, &region, &dict);
  freeSegReferences(stream, &region.header);
  return status;
}

class HalftoneEncodeTest : public jbtest::SinkStreamTest {
 protected:
  // A whole page (page information, dictionary, region, end of page and file) of the screen.
  std::vector<uint8_t> encodePage(const Screen &s, const Coding &c, uint8_t type, int width,
                                  int height) {
    return writtenBy([&](Jb2File *stream) {
      setCoding(stream, c);
      Jbig2PageRecord page{};
      page.header.page = 1;
      page.info.width = static_cast<uint32_t>(width);
      page.info.height = static_cast<uint32_t>(height);
      page.info.opOverride = s.region.op != kOpOr;
      ASSERT_EQ(writePageInfo(stream, &page), 0);
      ASSERT_EQ(writeHalftone(stream, s, type), 0);
      Jbig2SegHeader end{};
      end.page = 1;
      ASSERT_EQ(writeEndOfPage(stream, &end), 0);
      Jbig2SegHeader eof{};
      ASSERT_EQ(writeEndOfFile(stream, &eof), 0);
    });
  }

  // The data part of segment index of a stream.
  std::vector<uint8_t> segmentData(const std::vector<uint8_t> &bytes, size_t index) {
    size_t at = 0;
    const std::vector<jbtest::ParsedHeader> headers = parseAll(bytes);
    for (size_t i = 0; i < headers.size(); ++i) {
      at += headers[i].headerBytes;
      if (i == index)
        return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + headers[i].dataLength);
      at += headers[i].dataLength;
    }
    ADD_FAILURE() << "no segment " << index;
    return {};
  }

  // Round trip of the page through our decoder and jbig2dec against the model.
  void expectRoundTrip(const Screen &s, const Coding &c, uint8_t type, int width, int height) {
    const std::vector<uint8_t> bytes = encodePage(s, c, type, width, height);
    ASSERT_FALSE(HasFatalFailure());
    const Bits model = renderPage(s, width, height);
    QtzImage *page = nullptr;
    ASSERT_EQ(jbtest::decodeStream(state_, bytes, &page), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->hdr.width, width);
    EXPECT_EQ(page->hdr.height, height);
    EXPECT_EQ(jbtest::differingPixels(page, model), 0) << "pixels our decoder draws otherwise";
    QtzImage_free(page);
    // jbig2dec fills a region of HDEFPIXEL 1 with the byte 1 (one black pixel in eight), so its
    // page is compared only for HDEFPIXEL 0.
    if (s.defpixel != 0 || !norvtest::toolAvailable("jbig2dec")) return;
    const jbtest::OutsideDecode d = jbtest::decodeWithJbig2dec(bytes, true);
    // With one pattern jbig2dec still decodes a plane (arithmetically: from the empty code
    // stream), warns that the index it finds is out of range and draws the one pattern.
    if (s.patterns.size() > 1) {
      EXPECT_EQ(d.run.text().find("WARNING"), std::string::npos) << d.run.text();
    }
    ASSERT_EQ(d.page.kind, '4') << d.run.text();
    ASSERT_EQ(d.page.width, width);
    ASSERT_EQ(d.page.height, height);
    EXPECT_EQ(norvtest::differingPixels(norvtest::bitmapFromPnm(d.page), model), 0)
        << "pixels jbig2dec draws otherwise";
  }
};

norvtest::Pnm photo() {
  const norvtest::Pnm grey = norvtest::readPnm(jbtest::dataPath("retina96.pgm"));
  EXPECT_EQ(grey.kind, '5');
  return grey;
}

TEST_F(HalftoneEncodeTest, HalftonedPhotographRoundTripsInEveryCoding) {
  const norvtest::Pnm grey = photo();
  ASSERT_TRUE(grey.valid());
  struct Case {
    const char *name;
    int cellWidth, cellHeight, levels;
    Coding coding;
    uint8_t type;
    int32_t hgx, hgy, hrx, hry;  // placement in pixels x 256, relative to the cell size
    uint8_t combop, defpixel;
  };
  const Case cases[] = {
      {"MMR dictionary, MMR planes", 4, 4, 17, {false, 0, false, 0}, 22, 0, 0, 0, 0, 0, 0},
      {"template 0 dictionary, template 0 planes",
       4,
       4,
       17,
       {true, 0, true, 0},
       22,
       0,
       0,
       0,
       0,
       0,
       0},
      {"template 1 dictionary, template 2 planes",
       6,
       5,
       31,
       {true, 1, true, 2},
       23,
       0,
       0,
       0,
       0,
       0,
       0},
      {"template 2 dictionary, template 1 planes",
       3,
       3,
       10,
       {true, 2, true, 1},
       22,
       0,
       0,
       0,
       0,
       2,
       1},
      {"template 3 dictionary, template 3 planes",
       5,
       7,
       8,
       {true, 3, true, 3},
       22,
       0,
       0,
       0,
       0,
       1,
       1},
      {"template 3 dictionary, template 0 planes",
       5,
       7,
       8,
       {true, 3, true, 0},
       22,
       0,
       0,
       0,
       0,
       2,
       0},
      {"MMR dictionary, template 0 planes, turned grid",
       4,
       4,
       17,
       {false, 0, true, 0},
       22,
       -600,
       30 * 256,
       -40,
       60,
       3,
       0},
      {"template 0 dictionary, MMR planes, grid off the left edge",
       8,
       2,
       17,
       {true, 0, false, 0},
       23,
       -5 * 256 - 100,
       128,
       3,
       0,
       4,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(clusteredDots(c.cellWidth, c.cellHeight, c.levels), gridOf(grey, c.levels),
             static_cast<uint32_t>(grey.width), static_cast<uint32_t>(grey.height));
    s.hgx = c.hgx, s.hgy = c.hgy;
    s.hrx = c.cellWidth * 256 + c.hrx;
    s.hry = c.hry;
    s.combop = c.combop, s.defpixel = c.defpixel;
    s.region = {grey.width * c.cellWidth + 7, grey.height * c.cellHeight + 40, 5, 3, 0};
    expectRoundTrip(s, c.coding, c.type, s.region.width + 9, s.region.height + 4);
  }
}

// The Gray-coded bit planes of a screen's grid (T.88 C.5), most significant first, coded
// arithmetically with HENABLESKIP: one MQ code stream and one set of template 0 contexts with
// the fixed AT pixels (3, -1), (-3, -1), (2, -2), (-2, -2) for all planes; the cells skip marks
// are neither coded nor read (0 in every plane and every context). The context is kept in three
// windows moved one pixel at a time: the last four pixels of the row, pixels -3 to 3 of the row
// above and -2 to 2 of the row above that.
std::vector<uint8_t> skippedPlanes(const Screen &s, int planes, const Bits &skip) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> cx(65536, 0);
  MqEncoder enc;
  mq::mqEncInit(&enc, jbtest::collectByte, &out, nullptr);
  const int gw = int(s.gridWidth), gh = int(s.gridHeight);
  std::vector<uint8_t> skipped(size_t(gw) * gh), plane(size_t(gw) * gh);
  for (int mg = 0; mg < gh; ++mg)
    for (int ng = 0; ng < gw; ++ng) skipped[size_t(mg) * gw + ng] = skip.get(ng, mg);
  const auto at = [&](int x, int y) {
    return x < 0 || y < 0 || x >= gw ? 0u : uint32_t{plane[size_t(y) * gw + x]};
  };
  for (int j = planes - 1; j >= 0; --j) {
    for (size_t c = 0; c < plane.size(); ++c)
      plane[c] = skipped[c] ? 0 : ((s.grid[c] ^ (s.grid[c] >> 1)) >> j) & 1;
    for (int mg = 0; mg < gh; ++mg) {
      uint32_t w0 = 0, w1 = 0, w2 = 0;
      for (int i = 0; i <= 3; ++i) w1 |= at(i, mg - 1) << (3 - i);
      for (int i = 0; i <= 2; ++i) w2 |= at(i, mg - 2) << (2 - i);
      for (int ng = 0; ng < gw; ++ng) {
        const uint32_t bit = at(ng, mg);
        if (!skipped[size_t(mg) * gw + ng])
          mq::mqEncode(&enc, &cx[w0 | w1 << 4 | w2 << 11], int(bit));
        w0 = ((w0 << 1) | bit) & 0xF;
        w1 = ((w1 << 1) | at(ng + 4, mg - 1)) & 0x7F;
        w2 = ((w2 << 1) | at(ng + 3, mg - 2)) & 0x1F;
      }
    }
  }
  mq::mqFlush(&enc);
  return out;
}

// A screen over a whole page of width x height as writers of screened pages lay it out at 45
// degrees: cells of side x side clustered dots (levels of them) whose grid vectors are
// (side / 2, side / 2) and (side / 2, -side / 2), the grid the smallest square one whose cells
// cover the page, so that about half of them lie outside it; its grey a ramp with a disc. skip:
// the cells outside the page.
Screen screenAt45(int width, int height, int side, int levels, Bits *skip) {
  const int half = side / 2;
  const int across = width / half + 2, down = height / half + 2;  // u = mg + ng, v = mg - ng
  const int g = (across + down) / 2 + 1;
  Screen s(clusteredDots(side, side, levels), {}, uint32_t(g), uint32_t(g));
  s.hrx = s.hry = half * 256;
  const int u0 = down / 2, v0 = -down / 2;  // the cell (u0, v0) covers the top-left corner
  s.hgx = (-half - u0 * half) * 256;
  s.hgy = (-half - v0 * half) * 256;
  s.region = {width, height, 0, 0, 0};
  *skip = Bits(g, g);
  for (int mg = 0; mg < g; ++mg)
    for (int ng = 0; ng < g; ++ng) {
      const int64_t x = (s.hgx + int64_t{mg} * s.hry + int64_t{ng} * s.hrx) >> 8;
      const int64_t y = (s.hgy + int64_t{mg} * s.hrx - int64_t{ng} * s.hry) >> 8;
      const bool outside = x + side <= 0 || x >= width || y + side <= 0 || y >= height;
      skip->set(ng, mg, outside);
      const double dx = double(x) / width - 0.6, dy = double(y) / height - 0.4;
      const double grey = dx * dx + dy * dy < 0.05 ? 0.9 : 0.8 * (x + y) / double(width + height);
      s.grid.push_back(outside ? 0
                               : uint16_t(std::lround(std::clamp(grey, 0.0, 1.0) * (levels - 1))));
    }
  return s;
}

// The pixels of the region a screen draws inside a window of it, as T.88 6.6.5 draws them.
Bits renderWindow(const Screen &s, int x0, int y0, int width, int height) {
  Bits r(width, height);
  for (int64_t mg = 0; mg < s.gridHeight; ++mg)
    for (int64_t ng = 0; ng < s.gridWidth; ++ng) {
      const int64_t cx = ((s.hgx + mg * s.hry + ng * s.hrx) >> 8) - x0;
      const int64_t cy = ((s.hgy + mg * s.hrx - ng * s.hry) >> 8) - y0;
      const Bits &p = s.patterns[s.grid[mg * s.gridWidth + ng]];
      if (cx + p.width <= 0 || cx >= width || cy + p.height <= 0 || cy >= height) continue;
      for (int j = 0; j < p.height; ++j)
        for (int i = 0; i < p.width; ++i)
          if (p.get(i, j) && cx + i >= 0 && cx + i < width && cy + j >= 0 && cy + j < height)
            r.set(int(cx + i), int(cy + j), 1);
    }
  return r;
}

// Letter pages at 600 dpi, each one halftone region over the whole page as other writers code
// screened pages: a pattern dictionary and Gray-coded planes with HENABLESKIP, arithmetic,
// cells of 6 and of 10 pixels at 45 degrees (3.8 and 1.4 million cells, half of them skipped).
// Both decode (they were refused with 107, the work of every skipped cell's pattern charged as
// if it were drawn), as jbig2dec decodes them and as the model draws a window of them.
TEST_F(HalftoneEncodeTest, LetterPagesOfOneScreenWithSkipDecode) {
  constexpr int kWidth = 5100, kHeight = 6600;
  for (const int side : {6, 10}) {
    SCOPED_TRACE(side);
    const int levels = side == 6 ? 19 : 33, planes = side == 6 ? 5 : 6;
    Bits skip;
    const Screen s = screenAt45(kWidth, kHeight, side, levels, &skip);
    std::vector<uint8_t> bytes = writtenBy([&](Jb2File *stream) {
      setCoding(stream, {true, 0, true, 0});
      Jbig2PageRecord page{};
      page.header.page = 1;
      page.info.width = kWidth;
      page.info.height = kHeight;
      ASSERT_EQ(writePageInfo(stream, &page), 0);
      Jbig2PatternDictRecord dict = dictRecord(s);
      ASSERT_EQ(encodePatternDict(stream, &dict), 0);
      ASSERT_EQ(dict.header.number, 1);
    });
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> region;
    const auto u32 = [&region](uint32_t v) {
      for (int i = 0; i < 4; ++i) region.push_back(uint8_t(v >> (24 - 8 * i)));
    };
    u32(kWidth), u32(kHeight), u32(0), u32(0), region.push_back(0);
    region.push_back(0x08);  // HENABLESKIP, template 0, arithmetic, OR, HDEFPIXEL 0
    u32(s.gridWidth), u32(s.gridHeight), u32(uint32_t(s.hgx)), u32(uint32_t(s.hgy));
    region.push_back(uint8_t(s.hrx >> 8)), region.push_back(uint8_t(s.hrx));
    region.push_back(uint8_t(s.hry >> 8)), region.push_back(uint8_t(s.hry));
    const std::vector<uint8_t> coded = skippedPlanes(s, planes, skip);
    region.insert(region.end(), coded.begin(), coded.end());
    // Segment 2 (immediate halftone region, referring to 1), then the end of page 1.
    for (const uint8_t b : {0, 0, 0, 2, 22, 0x20, 1, 1}) bytes.push_back(b);
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(region.size() >> (24 - 8 * i)));
    bytes.insert(bytes.end(), region.begin(), region.end());
    for (const uint8_t b : {0, 0, 0, 3, 49, 0, 1, 0, 0, 0, 0}) bytes.push_back(b);
    QtzImage *page = nullptr;
    ASSERT_EQ(jbtest::decodeStream(state_, bytes, &page), 0) << errors_.text();
    ASSERT_NE(page, nullptr);
    for (const auto &[x, y] : {std::pair{0, 0}, std::pair{2400, 3000}, std::pair{4844, 6344}}) {
      const Bits window = renderWindow(s, x, y, 256, 256);
      int64_t differing = 0;
      for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i)
          differing += jbtest::pixelOf(page, x + i, y + j) != int{window.get(i, j)};
      EXPECT_EQ(differing, 0) << "window at " << x << ", " << y;
    }
    if (norvtest::toolAvailable("jbig2dec")) {
      const jbtest::OutsideDecode d = jbtest::decodeWithJbig2dec(bytes, true);
      EXPECT_EQ(d.page.kind, '4') << d.run.text();
      EXPECT_EQ(jbtest::differingPixels(page, norvtest::bitmapFromPnm(d.page)), 0)
          << "pixels jbig2dec draws otherwise";
    }
    QtzImage_free(page);
  }
}

// Patterns wider than 128 cannot be coded arithmetically (the AT pixel -HDPW would wrap as a
// signed byte); the dictionary is coded with MMR instead and still round trips.
TEST_F(HalftoneEncodeTest, WidePatternsAreCodedWithMmrEvenWhenArithmeticIsAsked) {
  for (const int width : {128, 129, 255}) {
    SCOPED_TRACE(width);
    std::vector<Bits> patterns = clusteredDots(width, 3, 4);
    patterns[2].set(width - 1, 0, 1);  // a pixel at the far edge of a cell
    Screen s(std::move(patterns), {3, 2, 0, 1, 1, 2}, 3, 2);
    s.hrx = width * 256;
    s.region = {3 * width, 6, 0, 0, 0};
    const Coding c{true, 0, true, 0};
    const std::vector<uint8_t> bytes = encodePage(s, c, 22, s.region.width, s.region.height);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> dict = segmentData(bytes, 1);
    ASSERT_GE(dict.size(), 7u);
    EXPECT_EQ(dict[0], width <= 128 ? 0x00 : 0x01) << "flags: template 0 or MMR";
    EXPECT_EQ(dict[1], width);
    expectRoundTrip(s, c, 22, s.region.width, s.region.height);
  }
}

// Four 4 x 4 patterns: HDPW 4, HDPH 4, GRAYMAX 3 and one 16 x 4 collective bitmap, the patterns
// side by side.
TEST_F(HalftoneEncodeTest, PatternDictionaryWritesOneCollectiveBitmap) {
  const Screen s(clusteredDots(4, 4, 4), {0}, 1, 1);
  for (const bool arith : {false, true}) {
    SCOPED_TRACE(arith ? "template 2" : "MMR");
    const std::vector<uint8_t> bytes = writtenBy([&](Jb2File *stream) {
      setCoding(stream, {arith, 2, false, 0});
      Jbig2PatternDictRecord dict = dictRecord(s);
      ASSERT_EQ(encodePatternDict(stream, &dict), 0);
      EXPECT_EQ(dict.header.type, 16);
      EXPECT_EQ(dict.header.retainThis, 1);
    });
    const std::vector<jbtest::ParsedHeader> headers = parseAll(bytes);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].type, 16);
    EXPECT_EQ(headers[0].retain, 1);
    EXPECT_TRUE(headers[0].refs.empty());
    const std::vector<uint8_t> data = segmentData(bytes, 0);
    ASSERT_GT(data.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 7),
              (std::vector<uint8_t>{uint8_t(arith ? 0x04 : 0x01), 4, 4, 0, 0, 0, 3}));
    Bits collective(16, 4);
    for (int i = 0; i < 4; ++i)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) collective.set(4 * i + x, y, s.patterns[i].get(x, y));
    Bits decoded(16, 4);
    if (arith) {
      EXPECT_EQ(std::vector<uint8_t>(data.end() - 2, data.end()),
                (std::vector<uint8_t>{0xFF, 0xAC}));
      Jbig2GenericTemplate t{};
      t.tmpl = 2;
      t.atx[0] = -4;
      MqDecoder mq;
      mqDecInit(&mq, data.data() + 7, data.size() - 7, nullptr, nullptr, state_);
      ASSERT_EQ(decodeGenericBitmap(decoded.words.data(), 16, 4, 1, &t, nullptr, &mq, state_), 0);
    } else {
      size_t left = 0;
      ASSERT_EQ(decodeMmrBuffer(decoded.words.data(), 16, 4, 1, data.data() + 7, data.size() - 7,
                                &left, state_),
                0);
    }
    EXPECT_EQ(decoded, collective);
  }
}

// The planes carry the Gray code of each index: 2 (Gray 3) sets its cell in both planes, 3 (Gray
// 2) only in plane 1. With MMR each plane ends with its end-of-block code, so the second starts
// where the first stopped.
TEST_F(HalftoneEncodeTest, MmrPlanesHoldTheGrayCodeOfEachIndex) {
  Screen s(clusteredDots(2, 2, 4), {0, 1, 2, 3, 3, 2, 1, 0, 2, 2}, 5, 2);
  s.hrx = 512;
  s.region = {10, 4, 0, 0, 0};
  const std::vector<uint8_t> bytes = writtenBy([&](Jb2File *stream) {
    setCoding(stream, {false, 0, false, 0});
    ASSERT_EQ(writeHalftone(stream, s, 22), 0);
  });
  const std::vector<uint8_t> data = segmentData(bytes, 1);
  ASSERT_GT(data.size(), 38u);
  EXPECT_EQ(data[17], 0x01) << "flags: HMMR, template 0, OR, default pixel 0";
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 18, data.begin() + 38),
            (std::vector<uint8_t>{0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
  size_t offset = 38;
  std::vector<Bits> planes;
  for (int j = 1; j >= 0; --j) {
    Bits plane(5, 2);
    size_t left = 0;
    ASSERT_EQ(decodeMmrBuffer(plane.words.data(), 5, 2, 1, data.data() + offset,
                              data.size() - offset, &left, state_),
              0);
    offset = data.size() - left;
    planes.push_back(plane);
  }
  EXPECT_EQ(offset, data.size()) << "bytes after the second plane";
  for (int i = 0; i < 10; ++i) {
    const int gray = s.grid[i] ^ (s.grid[i] >> 1);
    EXPECT_EQ(planes[0].get(i % 5, i / 5), gray >> 1) << "plane 1, cell " << i;
    EXPECT_EQ(planes[1].get(i % 5, i / 5), gray & 1) << "plane 0, cell " << i;
  }
}

// A white plane row after a row of two or more black runs is drawn wrong by poppler's MMR
// decoder (with the runs of that row but the first); a plane cannot be cut into bands, so the
// grid takes marker columns to its right, outside the region, that leave no plane row white.
// Every page comes back exactly in our decoder and jbig2dec, and in poppler where the markers
// could be placed; the grid width field counts the markers.
TEST_F(HalftoneEncodeTest, MmrPlanesWithWhiteRowsAfterManyRunsAreDrawnRightByPoppler) {
  struct Case {
    const char *name;
    int levels;
    uint32_t gridWidth, gridHeight;
    std::vector<uint16_t> grid;
    int32_t hry;       // grid vector y, pixels x 256
    int regionSlack;   // region columns right of the grid's cells
    uint32_t markers;  // columns the grid gains
    bool poppler;      // poppler draws the page exactly (it does not where markers cannot be put)
  };
  const std::vector<uint16_t> z6(6, 0), z8(8, 0);
  auto rows = [](std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> g;
    for (const std::vector<uint16_t> &p : parts) g.insert(g.end(), p.begin(), p.end());
    return g;
  };
  const Case cases[] = {
      {"two planes: runs, then a white row in plane 1", 4, 6, 3,
       rows({{3, 0, 3, 0, 3, 0}, z6, {1, 2, 1, 2, 1, 3}}), 0, 0, 1, true},
      {"five planes: every plane white after four runs, and at the bottom", 22, 8, 4,
       rows({{21, 0, 5, 0, 10, 0, 21, 0}, z8, {0, 16, 0, 16, 0, 16, 0, 16}, z8}), 0, 0, 2, true},
      {"grid vector turned: the markers still fall right of the region", 22, 8, 3,
       rows({{21, 0, 21, 0, 10, 0, 5, 1}, z8, {16, 3, 16, 3, 16, 3, 16, 3}}), 100, 0, 2, false},
      {"a region wider than the grid: markers would draw, the grid stays", 22, 8, 3,
       rows({{21, 0, 21, 0, 10, 0, 5, 1}, z8, {16, 3, 16, 3, 16, 3, 16, 3}}), 0, 2, 0, false},
      {"white rows only after rows of one run in every plane: no markers", 22, 8, 3,
       rows({{21, 0, 21, 0, 10, 0, 5, 1}, std::vector<uint16_t>(8, 21), z8}), 0, 0, 0, true},
  };
  const Coding mmr{false, 0, false, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(clusteredDots(3, 3, c.levels), c.grid, c.gridWidth, c.gridHeight);
    s.hrx = 3 * 256;
    s.hry = c.hry;
    const int width = static_cast<int>(c.gridWidth) * 3 + c.regionSlack;
    s.region = {width, static_cast<int>(c.gridHeight) * 3 + 2, 2, 1, 0};
    const int pageWidth = width + 4, pageHeight = s.region.height + 3;
    expectRoundTrip(s, mmr, 22, pageWidth, pageHeight);
    const std::vector<uint8_t> bytes = encodePage(s, mmr, 22, pageWidth, pageHeight);
    const std::vector<uint8_t> data = segmentData(bytes, 2);
    ASSERT_GE(data.size(), 22u);
    EXPECT_EQ(
        uint32_t{data[18]} << 24 | uint32_t{data[19]} << 16 | uint32_t{data[20]} << 8 | data[21],
        c.gridWidth + c.markers)
        << "HGW";
    if (c.poppler && norvtest::toolAvailable("pdftoppm")) {
      EXPECT_EQ(jbtest::popplerDifferingPixels(bytes, parseAll(bytes),
                                               renderPage(s, pageWidth, pageHeight)),
                0)
          << "pixels poppler draws otherwise";
    }
  }
}

// A dictionary of one pattern needs no planes: the region data is the 38 bytes of fixed fields
// (and, arithmetically coded, an empty MQ code stream, which jbig2dec insists on reading), and
// every cell draws that pattern.
TEST_F(HalftoneEncodeTest, OnePatternWritesTheFixedFieldsOnly) {
  Screen s({clusteredDots(3, 3, 3)[1]}, {0, 0, 0, 0}, 2, 2);
  s.hgx = -256, s.hgy = 512, s.hrx = 3 * 256 + 1, s.hry = 0xFFFF;
  s.combop = 4;
  s.region = {6, 6, 1, 2, 3};
  for (const bool arith : {false, true}) {
    SCOPED_TRACE(arith ? "arithmetic" : "MMR");
    const std::vector<uint8_t> bytes = writtenBy([&](Jb2File *stream) {
      setCoding(stream, {arith, 0, arith, 1});
      ASSERT_EQ(writeHalftone(stream, s, 23), 0);
    });
    const std::vector<jbtest::ParsedHeader> headers = parseAll(bytes);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1].type, 23);
    EXPECT_EQ(headers[1].retain, 0);
    EXPECT_EQ(headers[1].refs, std::vector<int32_t>{0});
    const std::vector<uint8_t> expected = {
        0,
        0,
        0,
        6,
        0,
        0,
        0,
        6,
        0,
        0,
        0,
        1,
        0,
        0,
        0,
        2,
        3,                                           // region information
        uint8_t(arith ? 0x02 | 0x40 : 0x01 | 0x40),  // template 1 or MMR; REPLACE
        0,
        0,
        0,
        2,
        0,
        0,
        0,
        2,
        0xFF,
        0xFF,
        0xFF,
        0,
        0,
        0,
        2,
        0,  // HGW, HGH, HGX, HGY
        0x03,
        0x01,
        0xFF,
        0xFF};  // HRX, HRY
    const std::vector<uint8_t> data = segmentData(bytes, 1);
    ASSERT_GE(data.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 38), expected);
    if (arith) {
      // The MQ coder's flush of no decisions: its final bytes and the end marker.
      EXPECT_LE(data.size(), 38u + 4u);
      EXPECT_EQ(std::vector<uint8_t>(data.end() - 2, data.end()),
                (std::vector<uint8_t>{0xFF, 0xAC}));
    } else {
      EXPECT_EQ(data.size(), 38u);
    }
    expectRoundTrip(s, {arith, 0, arith, 1}, 23, 8, 9);
  }
}

TEST_F(HalftoneEncodeTest, RecordsThatDoNotFitTheirFieldsAreRefusedBeforeWriting) {
  struct Refusal {
    const char *name;
    void (*spoil)(Jbig2PatternDictRecord &, Jbig2HalftoneRecord &, Jb2Options &);
    bool dictionary;  // refused by the dictionary writer, else by the region writer
  };
  const Refusal refusals[] = {
      {"HDPW 256", [](auto &d, auto &, auto &) { d.width = 256; }, true},
      {"HDPH 0", [](auto &d, auto &, auto &) { d.height = 0; }, true},
      {"HDPH 300", [](auto &d, auto &, auto &) { d.height = 300; }, true},
      {"no patterns", [](auto &d, auto &, auto &) { d.count = 0; }, true},
      {"HDTEMPLATE 4",
       [](auto &, auto &, Jb2Options &o) {
         o.arithmeticPatterns = 1;
         o.patternTemplate = 4;
       },
       true},
      {"HRX 65536", [](auto &, auto &r, auto &) { r.hrx = 65536; }, false},
      {"HRY -1", [](auto &, auto &r, auto &) { r.hry = -1; }, false},
      {"HCOMBOP 5", [](auto &, auto &r, auto &) { r.combop = 5; }, false},
      {"HTEMPLATE 4",
       [](auto &, auto &, Jb2Options &o) {
         o.arithmeticText = 1;
         o.halftoneTemplate = 4;
       },
       false},
      {"generic region type", [](auto &, auto &r, auto &) { r.header.type = 38; }, false},
      {"two referred-to segments", [](auto &, auto &r, auto &) { r.header.refCount = 2; }, false},
      {"referred-to segment not the dictionary",
       [](auto &, auto &r, auto &) { r.header.refs[0] = 7; }, false},
      {"dictionary of another type", [](auto &d, auto &, auto &) { d.header.type = 0; }, false},
      {"grid value not below the pattern count",
       [](auto &, auto &r, auto &) { const_cast<uint16_t *>(r.grid)[3] = 4; }, false},
  };
  for (const Refusal &x : refusals) {
    SCOPED_TRACE(x.name);
    Screen s(clusteredDots(4, 4, 4), {0, 1, 2, 3}, 2, 2);
    s.hrx = 1024;
    s.region = {8, 8, 0, 0, 0};
    const std::vector<uint8_t> bytes = writtenBy([&](Jb2File *stream) {
      Jbig2PatternDictRecord dict = dictRecord(s);
      dict.header.number = 5;
      dict.header.type = 16;
      int32_t refs[2] = {5, 5};
      uint8_t retain[2] = {0, 0};
      Jbig2HalftoneRecord region = regionRecord(s, 22);
      region.header.number = 6;
      region.header.refCount = 1;
      region.header.refs = refs;
      region.header.retain = retain;
      x.spoil(dict, region, *jb2GetOptions(stream));
      if (x.dictionary)
        EXPECT_EQ(encodePatternDict(stream, &dict), 10003);
      else
        EXPECT_EQ(encodeHalftoneRegion(stream, &region, &dict), 10003);
    });
    EXPECT_TRUE(bytes.empty());
  }
}

TEST_F(HalftoneEncodeTest, FailureAtEveryAllocationLeavesNothing) {
  const norvtest::Pnm grey = photo();
  ASSERT_TRUE(grey.valid());
  Screen s(clusteredDots(4, 4, 17), gridOf(grey, 17), static_cast<uint32_t>(grey.width),
           static_cast<uint32_t>(grey.height));
  s.hrx = 1024;
  s.region = {4 * grey.width, 4 * grey.height, 0, 0, 0};
  for (const Coding &c : {Coding{true, 0, true, 0}, Coding{false, 0, false, 0}}) {
    SCOPED_TRACE(c.dictArith ? "arithmetic" : "MMR");
    for (long n = 1;; ++n) {
      SCOPED_TRACE(n);
      int32_t status = 0;
      writtenBy([&](Jb2File *stream) {
        setCoding(stream, c);
        norvtest::heap.failAt = norvtest::heap.requests + n;
        status = writeHalftone(stream, s, 22);
        norvtest::heap.failAt = -1;
      });
      if (status == 0) break;
      ASSERT_EQ(status, 1);
    }
  }
}

}  // namespace
