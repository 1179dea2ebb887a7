// Page renders on the memory bitmap: a bilevel page at 1:1 equals the coded page and, at
// 1/2, 1/4 and 1/8, the grey reduction of it (17 x floor(15 x white pixels / pixels of the
// block)); the colour pages equal their layers composed by hand (token colours exactly, JPEG
// layers within the codec's tolerance, ITULab converted to RGB, white where nothing is drawn),
// each layer selector draws its layer alone at the depth the shared rule gives, reduced views
// agree with the full view averaged, and selectors of layers the page does not have fail.
#include <gtest/gtest.h>

#include <cstdlib>

#include "message_lines.h"
#include "page_fixtures.h"
#include "testkit_pixels.h"

namespace ctl {
namespace {

using ctl_test::Bits;
using ctl_test::Bytes;
using ctl_test::ColourPagesTest;
using ctl_test::IfdPlan;
using norvtest::TempFile;

int dibBit(const DibImgBuf &b, int x, int y) {
  return norvtest::byteRowBit(b.GetData() + int64_t{y} * b.GetStride(), x);
}

uint8_t dibGrey(const DibImgBuf &b, int x, int y) {
  return b.GetData()[int64_t{y} * b.GetStride() + x];
}

uint32_t dibColour(const DibImgBuf &b, int x, int y) {
  const uint8_t *p = b.GetData() + int64_t{y} * b.GetStride() + 3 * x;
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

int channelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8)
    d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
  return d;
}

// An ITULab picture (three code bytes per pixel, default decode values) in RGB, 0xRRGGBB.
std::vector<uint32_t> labToRgb(const Bytes &picture, int width, int height) {
  DibImgBuf buffer;
  ImpImgBuf image(width, height, 24, &buffer);
  for (int y = 0; y < height; ++y)
    std::memcpy(image.GetData() + int64_t{y} * image.GetStride(),
                picture.data() + static_cast<size_t>(y) * width * 3,
                static_cast<size_t>(width) * 3);
  image.ConvertLabToRgb(LabRange{});
  std::vector<uint32_t> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t *p = image.GetData() + int64_t{y} * image.GetStride() + 3 * x;
      out.push_back(uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    }
  return out;
}

// A Group 4 mask of the bits, in strips of rowsPerStrip rows (0: one strip).
IfdPlan g4Mask(const Bits &bits, int rowsPerStrip = 0) {
  IfdPlan p;
  p.layer = 2;
  p.colourKind = 1;
  p.width = static_cast<uint32_t>(bits.width);
  p.height = static_cast<uint32_t>(bits.height);
  p.rowsPerStrip = static_cast<uint32_t>(rowsPerStrip);
  p.bits = ctl_test::kG4Bits;
  const int rows = rowsPerStrip != 0 ? rowsPerStrip : bits.height;
  for (int top = 0; top < bits.height; top += rows)
    p.strips.push_back(
        ctl_test::g4Strip(ctl_test::rowsOf(bits, top, std::min(rows, bits.height - top))));
  return p;
}

// A page of one Group 4 mask of the bits, in strips of 64 rows.
void writeBilevelPage(const std::string &name, const Bits &bits) {
  ctl_test::writeMrc(name, 7, {{g4Mask(bits, 64)}});
}

TEST(PageRenderTest, BilevelPageAtEveryZoom) {
  const Bits bits = ctl_test::randomBits(11, 256, 160);
  TempFile path("bilevel");
  writeBilevelPage(path.name(), bits);
  MrcFile file(path.path());
  TfxPage *page = file.GetPage(0);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetBitsPerPixel(), 1);

  // 1:1, the whole page and the mask alone, then a part: the coded bits.
  for (const int32_t selector : {0, 2}) {
    for (const Rect r : {Rect{0, 0, 256, 160}, Rect{32, 10, 200, 100}}) {
      DibImgBuf dib;
      ASSERT_TRUE(page->Render(&dib, r, 1.0, selector));
      ASSERT_EQ(dib.GetBitsPerPixel(), 1);
      for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
          ASSERT_EQ(dibBit(dib, x, y), bits.getClipped(r.left + x, r.top + y)) << x << "," << y;
    }
  }
  // Zoomed out by powers of two: grey from the share of white pixels of each block.
  for (const int s : {2, 4, 8}) {
    SCOPED_TRACE(testing::Message() << "1/" << s);
    DibImgBuf dib;
    ASSERT_TRUE(page->Render(&dib, Rect{0, 0, 256 / s, 160 / s}, s, 0));
    ASSERT_EQ(dib.GetBitsPerPixel(), 8);
    for (int y = 0; y < 160 / s; ++y)
      for (int x = 0; x < 256 / s; ++x) {
        int whites = 0;
        for (int dy = 0; dy < s; ++dy)
          for (int dx = 0; dx < s; ++dx) whites += 1 - bits.getClipped(s * x + dx, s * y + dy);
        ASSERT_EQ(dibGrey(dib, x, y), 17 * (15 * whites / (s * s))) << x << "," << y;
      }
  }
  // A zoom of 0.3 (scale 10 / 3) reduces by 2 and resamples; the mask alone at 1/2 is grey.
  DibImgBuf dib;
  ASSERT_TRUE(page->Render(&dib, Rect{0, 0, 76, 48}, 1 / 0.3, 0));
  EXPECT_EQ(dib.GetBitsPerPixel(), 8);
  ASSERT_TRUE(page->Render(&dib, Rect{0, 0, 128, 80}, 2.0, 2));
  EXPECT_EQ(dib.GetBitsPerPixel(), 8);
  // Layers the page does not have.
  for (const int32_t selector : {-1, 1, 4, 9})
    EXPECT_FALSE(page->Render(&dib, Rect{0, 0, 8, 8}, 1.0, selector)) << selector;
}

// For a monochrome device, a bilevel page is drawn as Render draws it at 1:1 and as its grey
// converted to 1 bit at other zooms; a layer the page does not have fails, leaving the buffer.
TEST(PageRenderTest, BilevelPageOnAMonochromeDevice) {
  const Bits bits = ctl_test::randomBits(12, 200, 130);
  TempFile path("bilevel");
  writeBilevelPage(path.name(), bits);
  MrcFile file(path.path());
  TfxPage *page = file.GetPage(0);
  ASSERT_NE(page, nullptr);
  struct Case {
    int32_t selector;
    double scale;
    Rect request;
  };
  const Case cases[] = {{0, 1.0, {0, 0, 200, 130}}, {2, 1.0, {17, 9, 150, 100}},
                        {0, 2.0, {0, 0, 100, 65}},  {2, 2.0, {5, 3, 90, 60}},
                        {0, 4.0, {0, 0, 50, 32}},   {0, 1 / 0.3, {0, 0, 60, 39}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " scale " << c.scale);
    DibImgBuf drawing, mono;
    ASSERT_TRUE(page->Render(&drawing, c.request, c.scale, c.selector));
    ASSERT_TRUE(page->RenderConverted(&mono, c.request, c.scale, c.selector));
    ctl_test::expectMonochromeOf(drawing, mono, Extent{c.request.width(), c.request.height()});
    if (c.scale == 1.0) {
      // Straight from the page: the coded bits.
      for (int y = 0; y < c.request.height(); ++y)
        for (int x = 0; x < c.request.width(); ++x)
          ASSERT_EQ(dibBit(mono, x, y), bits.getClipped(c.request.left + x, c.request.top + y));
    }
  }
  DibImgBuf mono;
  ASSERT_TRUE(page->RenderConverted(&mono, Rect{0, 0, 16, 16}, 1.0, 0));
  const Extent size = mono.GetSize();
  const std::vector<uint8_t> before(mono.GetData(), mono.GetData() + mono.length());
  for (const int32_t selector : {-1, 1, 4, 9}) {
    EXPECT_FALSE(page->RenderConverted(&mono, Rect{0, 0, 40, 40}, 2.0, selector)) << selector;
    EXPECT_FALSE(page->RenderConverted(&mono, Rect{0, 0, 40, 40}, 1.0, selector)) << selector;
  }
  EXPECT_FALSE(page->RenderConverted(nullptr, Rect{0, 0, 40, 40}, 1.0, 0));
  EXPECT_EQ(mono.GetSize(), size);
  EXPECT_EQ(std::vector<uint8_t>(mono.GetData(), mono.GetData() + mono.length()), before);
}

// Layers cut to a part of the page: a 100 dpi background covering mask pixels [60, 180) x
// [30, 90) and a 150 dpi foreground covering [100, 200) x [40, 100) under a full-page mask, all
// ITULab. At 1:1 each layer's pixels land at its offset: the background where the mask is clear
// (white outside it), the foreground where the mask is set (outside it black: the codes of L* 0,
// a* = b* = 0, converted like the rest of the page).
TEST(PageRenderTest, CutLayersLandAtTheirOffsets) {
  constexpr int kW = 240, kH = 120;
  struct Box {
    int x, y, scale, width, height;  // origin in mask pixels, size in the layer's own pixels
    bool holds(int px, int py) const {
      return px >= x && py >= y && px < x + width * scale && py < y + height * scale;
    }
    size_t at(int px, int py) const {
      return static_cast<size_t>((py - y) / scale) * width + (px - x) / scale;
    }
  };
  const Box bg{60, 30, 3, 40, 20}, fg{100, 40, 2, 50, 30};
  const Bits mask = ctl_test::randomBits(23, kW, kH);
  const Bytes bgPicture = norvtest::testPicture(bg.width, bg.height, 3, 7);
  const Bytes fgPicture = norvtest::testPicture(fg.width, fg.height, 3, 8);
  const IfdPlan m = g4Mask(mask);
  IfdPlan b = ctl_test::jpegLayer(1, uint32_t(bg.y), 100, uint32_t(bg.width), uint32_t(bg.height),
                                  {ctl_test::jpegRows(bgPicture, bg.width, 0, bg.height)});
  b.x = uint32_t(bg.x);
  IfdPlan f = ctl_test::jpegLayer(3, uint32_t(fg.y), 150, uint32_t(fg.width), uint32_t(fg.height),
                                  {ctl_test::jpegRows(fgPicture, fg.width, 0, fg.height)});
  f.x = uint32_t(fg.x);
  TempFile path("cut");
  ctl_test::writeMrc(path.name(), 13, {{m, b, f}});

  MrcFile file(path.path());
  TfxPage *page = file.GetPage(0);
  ASSERT_NE(page, nullptr);
  DibImgBuf dib;
  ASSERT_TRUE(page->Render(&dib, Rect{0, 0, kW, kH}, 1.0, 0));
  ASSERT_EQ(dib.GetBitsPerPixel(), 24);
  const std::vector<uint32_t> bgRgb = labToRgb(bgPicture, bg.width, bg.height);
  const std::vector<uint32_t> fgRgb = labToRgb(fgPicture, fg.width, fg.height);
  // Where the mask is set and no foreground is drawn, the ink is black: the codes of L* 0, a* = b*
  // = 0 in the default ITULab range (a* from -85.3, b* from -75.3) converted with the rest of the
  // page.
  const uint32_t noColour = labToRgb(Bytes{0, 128, 96}, 1, 1)[0];
  for (const int shift : {0, 8, 16}) {
    EXPECT_LE(int(noColour >> shift & 0xFF), 2);
  }
  int64_t bgDistance = 0, bgCount = 0, fgDistance = 0, fgCount = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t got = dibColour(dib, x, y);
      if (mask.get(x, y) && fg.holds(x, y)) {
        fgDistance += channelDistance(got, fgRgb[fg.at(x, y)]);
        ++fgCount;
      } else if (mask.get(x, y)) {
        ASSERT_EQ(got, noColour) << x << "," << y;
      } else if (bg.holds(x, y)) {
        bgDistance += channelDistance(got, bgRgb[bg.at(x, y)]);
        ++bgCount;
      } else {
        ASSERT_EQ(got, 0xFFFFFFu) << x << "," << y;
      }
    }
  ASSERT_GT(fgCount, 150);  // the mask is sparse
  ASSERT_GT(bgCount, 1000);
  EXPECT_LT(static_cast<double>(fgDistance) / (3.0 * fgCount), 10.0);
  EXPECT_LT(static_cast<double>(bgDistance) / (3.0 * bgCount), 10.0);
}

// A background of a lower resolution under a page without ink, drawn at 1:1: enlarged by an even
// factor (a 150 dpi background under a 300 dpi mask) each background pixel is repeated over its
// 2 x 2 block; by an odd factor (100 dpi under 300, the resolutions colour scans are coded at) it
// is resampled as the background alone is drawn at that size (it was repeated over 3 x 3 blocks,
// so that the page showed the background in coarse squares the layer alone did not have).
TEST(PageRenderTest, BackgroundEnlargedByAnOddFactorIsResampled) {
  constexpr int kW = 240, kH = 120;
  for (const int scale : {2, 3}) {
    SCOPED_TRACE(testing::Message() << "background at 1/" << scale);
    const int bw = kW / scale, bh = kH / scale;
    const IfdPlan m = g4Mask(Bits(kW, kH));
    const Bytes picture = norvtest::testPicture(bw, bh, 3, 11);
    const IfdPlan b = ctl_test::jpegLayer(1, 0, 300 / scale, uint32_t(bw), uint32_t(bh),
                                          {ctl_test::jpegRows(picture, bw, 0, bh)});
    TempFile path("background");
    ctl_test::writeMrc(path.name(), 13, {{m, b}});
    MrcFile file(path.path());
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    DibImgBuf composed, alone;
    ASSERT_TRUE(page->Render(&composed, Rect{0, 0, kW, kH}, 1.0, 0));
    ASSERT_TRUE(page->Render(&alone, Rect{0, 0, kW, kH}, 1.0, 1));
    int repeated = 0, asAlone = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        repeated +=
            dibColour(composed, x, y) == dibColour(composed, x / scale * scale, y / scale * scale);
        asAlone += dibColour(composed, x, y) == dibColour(alone, x, y);
      }
    if (scale % 2 == 0)
      EXPECT_EQ(repeated, kW * kH);
    else
      EXPECT_EQ(asAlone, kW * kH);
  }
}

// A background of floor(page / scale) samples (as the encoder wrote it before rounding up) stops
// short of the page's right and bottom edges by less than one sample: its last column and row
// are repeated up to the edges, at full size, reduced, and in a part holding the edge alone, and
// a background rounded up covers the edges as it is. One that stops short by a whole sample or
// more is a smaller layer, and leaves the paper white past it.
TEST(PageRenderTest, BackgroundShortOfThePageEdgesCoversTheirLastColumnAndRow) {
  constexpr int kW = 241, kH = 124;
  struct Case {
    int scale;
    int bw, bh;   // the background's samples
    bool covers;  // the last column and row get the background
  };
  const Case cases[] = {{3, kW / 3, kH / 3, true},
                        {2, kW / 2, kH / 2, true},
                        {3, kW / 3 + 1, kH / 3 + 1, true},
                        {4, kW / 4, kH / 4, true},
                        {3, kW / 3 - 1, kH / 3 - 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "background " << c.bw << " x " << c.bh << " at 1/" << c.scale);
    const Bytes flat(size_t(c.bw) * c.bh * 3, 0x9C);
    const IfdPlan b = ctl_test::jpegLayer(1, 0, 300 / c.scale, uint32_t(c.bw), uint32_t(c.bh),
                                          {ctl_test::jpegRows(flat, c.bw, 0, c.bh)});
    TempFile path("short_background");
    ctl_test::writeMrc(path.name(), 13, {{g4Mask(Bits(kW, kH)), b}});
    MrcFile file(path.path());
    TfxPage *page = file.GetPage(0);
    ASSERT_NE(page, nullptr);
    for (const double zoom : {1.0, 0.5}) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom);
      const int w = static_cast<int>(kW * zoom), h = static_cast<int>(kH * zoom);
      DibImgBuf whole, edge;
      ASSERT_TRUE(page->Render(&whole, Rect{0, 0, w, h}, 1.0 / zoom, 0));
      ASSERT_TRUE(page->Render(&edge, Rect{w - 1, 0, w, h}, 1.0 / zoom, 0));
      const uint32_t paper = dibColour(whole, 0, 0);
      ASSERT_NE(paper, 0xFFFFFFu);
      for (int y = 0; y < h; ++y) {
        EXPECT_EQ(dibColour(whole, w - 1, y) == paper, c.covers) << "row " << y;
        EXPECT_EQ(dibColour(edge, 0, y), dibColour(whole, w - 1, y)) << "row " << y;
      }
      for (int x = 0; x < w; ++x) EXPECT_EQ(dibColour(whole, x, h - 1) == paper, c.covers) << x;
      if (!c.covers) {
        EXPECT_EQ(dibColour(whole, w - 1, h - 1), 0xFFFFFFu);
      }
    }
  }
}

// A colour layer whose resolution is no whole fraction of the mask's (a 200 dpi background or
// foreground under a 300 dpi mask) has no place on the page's pixels: the page is refused, never
// drawn with the layer at the wrong size or left out. Layers at whole fractions are drawn,
// covering the page.
TEST(PageRenderTest, ColourLayersOfNoWholeRatioRefuseThePage) {
  constexpr int kW = 240, kH = 120;
  struct Case {
    uint32_t layer, res;
    bool drawn;
  };
  const Case cases[] = {
      {1, 200, false}, {3, 200, false}, {1, 120, false}, {3, 120, false},
      {1, 150, true},  {3, 100, true},  {1, 300, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "layer " << c.layer << " at " << c.res << " dpi");
    // The layer covers the page: kW x kH page pixels at its own resolution.
    const int w = int(int64_t{kW} * c.res / 300), h = int(int64_t{kH} * c.res / 300);
    // Mid tones that no JPEG error takes to pure white or black.
    Bytes picture(size_t(w) * h * 3);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(60 + (i * 7) % 120);
    const IfdPlan colour = ctl_test::jpegLayer(c.layer, 0, c.res, uint32_t(w), uint32_t(h),
                                               {ctl_test::jpegRows(picture, w, 0, h)});
    Bits ink(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ink.set(x, y, true);
    TempFile path("ratio");
    ctl_test::writeMrc(path.name(), 13, {{g4Mask(c.layer == 3 ? ink : Bits(kW, kH)), colour}});
    ctl_test::MessageLines sink;
    MessageChannel channel;
    channel.setSink(&sink);
    MrcFile file(path.path(), &channel);
    TfxPage *page = file.GetPage(0);
    if (!c.drawn) {
      EXPECT_EQ(page, nullptr);
      // The reason is told on the channel.
      EXPECT_EQ(sink.errorsStartingWith("page 1 is not drawn: a colour layer's resolution is no "
                                        "whole fraction of the mask's"),
                1);
      continue;
    }
    EXPECT_TRUE(sink.lines.empty());
    ASSERT_NE(page, nullptr);
    DibImgBuf composed;
    ASSERT_TRUE(page->Render(&composed, Rect{0, 0, kW, kH}, 1.0, 0));
    // The page's fill (white for the page, black for a foreground) shows only where the layer
    // is missing.
    int fill = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t v = dibColour(composed, x, y);
        fill += v == 0xFFFFFFu || v == 0u;
      }
    EXPECT_EQ(fill, 0);
  }
}

// A colour layer whose scale differs between its axes (100 dpi under a 200 x 100 dpi mask: 2
// across, 1 down) composes at every zoom as the same page with the layer stored at the mask's
// resolution, each of its pixels repeated; its JPEG bands are read at one reduction for both
// axes (they were read at the coarser one, a picture of the wrong size). Drawn alone, through
// one scale for both axes, it would be stretched: it is refused. A layer of equal scales is
// drawn alone.
TEST(PageRenderTest, ColourLayersScaledUnequallyAcrossAndDown) {
  constexpr int kW = 240, kH = 120;
  struct Case {
    uint32_t layer, maskX, maskY, ownX, ownY;
  };
  const Case cases[] = {
      {1, 200, 100, 100, 100}, {3, 200, 100, 100, 100}, {1, 300, 300, 100, 300},
      {3, 300, 300, 300, 150}, {1, 300, 150, 100, 50},  {3, 300, 150, 100, 50},
  };
  // A smooth picture, so that resampling and JPEG coding stay close to the pixels repeated.
  auto picture = [](int w, int h, int sx, int sy) {
    Bytes out(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          out[(size_t(y) * w + x) * 3 + c] = uint8_t(60 + x * sx / 2 + y * sy / 2 + 5 * c);
    return out;
  };
  auto write = [&](const Case &c, uint32_t ownX, uint32_t ownY, const std::string &name) {
    const int sx = int(c.maskX / ownX), sy = int(c.maskY / ownY);
    const int w = kW / sx, h = kH / sy;
    Bits ink(kW, kH);
    for (int y = 0; y < kH && c.layer == 3; ++y)
      for (int x = 0; x < kW; ++x) ink.set(x, y, true);
    IfdPlan mask = g4Mask(ink);
    mask.res = c.maskX;
    mask.yRes = c.maskY;
    IfdPlan colour = ctl_test::jpegLayer(c.layer, 0, ownX, uint32_t(w), uint32_t(h),
                                         {ctl_test::jpegRows(picture(w, h, sx, sy), w, 0, h)});
    colour.yRes = ownY;
    ctl_test::writeMrc(name, 13, {{mask, colour}});
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "layer " << c.layer << " at " << c.ownX << " x " << c.ownY
                                    << " under " << c.maskX << " x " << c.maskY);
    TempFile unequal("unequal"), full("full");
    write(c, c.ownX, c.ownY, unequal.name());
    write(c, c.maskX, c.maskY, full.name());
    MrcFile unequalFile(unequal.path()), fullFile(full.path());
    TfxPage *page = unequalFile.GetPage(0);
    TfxPage *reference = fullFile.GetPage(0);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(reference, nullptr);
    for (const int s : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << "1/" << s);
      const Rect r{0, 0, kW / s, kH / s};
      DibImgBuf drawn, wanted;
      ASSERT_TRUE(page->Render(&drawn, r, s, 0));
      ASSERT_TRUE(reference->Render(&wanted, r, s, 0));
      int far = 0;
      for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
          const uint32_t a = dibColour(drawn, x, y), b = dibColour(wanted, x, y);
          for (int shift : {0, 8, 16})
            far += std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 24;
        }
      EXPECT_EQ(far, 0);
    }
    const bool equal = c.maskX / c.ownX == c.maskY / c.ownY;
    DibImgBuf alone;
    EXPECT_EQ(page->Render(&alone, Rect{0, 0, kW, kH}, 1.0, int32_t(c.layer)), equal);
  }
}

// Mask ink that no foreground band covers is black (the foreground's default), also on an
// ITULab page, whose drawing is converted from L*a*b* codes at the end: the fill was code 0,
// which converts to a dark blue. The page at 1:1 and at 1/2 (ink blended by its coverage), and
// the foreground drawn alone, whose two stripes leave a gap; the foreground's own pixels keep
// their grey.
TEST(PageRenderTest, InkOutsideTheForegroundIsBlackOnAnItuLabPage) {
  constexpr int kW = 120, kH = 60;
  Bits ink(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ink.set(x, y, true);
  // A mid grey foreground at 150 dpi at x 12: stripes of 5 and 2 rows at page rows 6 and 26
  // (page pixels [12, 42) x [6, 16) and [26, 30)).
  const Bytes grey(size_t(15) * 5 * 3, 128);
  IfdPlan top = ctl_test::jpegLayer(3, 6, 150, 15, 5, {ctl_test::jpegRows(grey, 15, 0, 5)});
  IfdPlan bottom = ctl_test::jpegLayer(3, 26, 150, 15, 2, {ctl_test::jpegRows(grey, 15, 0, 2)});
  top.x = bottom.x = 12;
  TempFile path("uncovered");
  ctl_test::writeMrc(path.name(), 13, {{g4Mask(ink), top, bottom}});
  MrcFile file(path.path());
  TfxPage *page = file.GetPage(0);
  ASSERT_NE(page, nullptr);
  struct View {
    int32_t selector, scale;
  };
  for (const View v : {View{0, 1}, View{0, 2}, View{3, 1}}) {
    SCOPED_TRACE(testing::Message() << "selector " << v.selector << " at 1/" << v.scale);
    // The foreground alone is drawn from its origin (12, 6) in page pixels.
    const bool alone = v.selector == 3;
    const int s = v.scale, w = alone ? 30 : kW / s, h = alone ? 24 : kH / s;
    const int dx = alone ? 12 : 0, dy = alone ? 6 : 0;
    DibImgBuf dib;
    ASSERT_TRUE(page->Render(&dib, Rect{0, 0, w, h}, v.scale, v.selector));
    ASSERT_EQ(dib.GetBitsPerPixel(), 24);
    auto inside = [](int x, int y, int margin) {
      return x >= 12 - margin && x < 42 + margin &&
             ((y >= 6 - margin && y < 16 + margin) || (y >= 26 - margin && y < 30 + margin));
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int px = x * s + dx, py = y * s + dy;
        const bool covered = inside(px, py, 0);
        // Pixels at the foreground's edges are blended (1/2) or resampled (alone).
        if (inside(px, py, 2) && !inside(px, py, -2)) continue;
        const uint32_t c = dibColour(dib, x, y);
        for (const int shift : {0, 8, 16}) {
          const int channel = int(c >> shift & 0xFF);
          if (covered) {
            EXPECT_GT(channel, 60) << x << "," << y;
          } else {
            EXPECT_LT(channel, 8) << x << "," << y;
          }
        }
      }
  }
}

// Token colours over the converted background (page 0), ITULab foreground through the mask over
// white (page 1).
TEST_F(ColourPagesTest, WholePagesAtFullSize) {
  MrcFile file(path.path());
  const std::vector<uint32_t> bgRgb = labToRgb(background, kWidth / 3, kHeight / 3);
  const std::vector<uint32_t> fgRgb = labToRgb(foreground, kWidth / 2, kHeight / 2);
  for (int32_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p);
    TfxPage *page = file.GetPage(p);
    ASSERT_NE(page, nullptr);
    DibImgBuf dib;
    ASSERT_TRUE(page->Render(&dib, Rect{0, 0, kWidth, kHeight}, 1.0, 0));
    ASSERT_EQ(dib.GetBitsPerPixel(), 24);
    const Bits mask = ctl_test::drawPlacements(kWidth, kHeight, symbols, placements[p]);
    // The colour of each token's pixels: the last token drawn there.
    std::vector<uint32_t> tokenColour(static_cast<size_t>(kWidth) * kHeight, 0);
    for (size_t i = 0; i < placements[p].size() && p == 0; ++i) {
      const ctl_test::Placement &pl = placements[p][i];
      const Bits &s = symbols[pl.symbol];
      for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
          if (s.get(x, y) && pl.x + x < kWidth && pl.y + y < kHeight)
            tokenColour[static_cast<size_t>(pl.y + y) * kWidth + pl.x + x] = colours[p][i];
    }
    int64_t distance = 0, counted = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t got = dibColour(dib, x, y);
        if (p == 0 && mask.get(x, y)) {
          ASSERT_EQ(got, tokenColour[static_cast<size_t>(y) * kWidth + x]) << x << "," << y;
        } else if (p == 0) {
          distance +=
              channelDistance(got, bgRgb[static_cast<size_t>(y / 3) * (kWidth / 3) + x / 3]);
          ++counted;
        } else if (mask.get(x, y)) {
          distance +=
              channelDistance(got, fgRgb[static_cast<size_t>(y / 2) * (kWidth / 2) + x / 2]);
          ++counted;
        } else {
          ASSERT_GE(channelDistance(got, 0xFFFFFF), 0);
          ASSERT_LE(channelDistance(got, 0xFFFFFF), 12) << x << "," << y << " " << std::hex << got;
        }
      }
    ASSERT_GT(counted, 0);
    EXPECT_LT(static_cast<double>(distance) / (3.0 * counted), 10.0);
  }
}

// Each selector draws its layer alone: the background and a foreground from their own pixels,
// the mask at 1 bit, the tokens on black.
TEST_F(ColourPagesTest, LayerSelectors) {
  MrcFile file(path.path());
  TfxPage *first = file.GetPage(0);
  TfxPage *second = file.GetPage(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // A single layer at zoom 1 covers the page's size: drawn from its own pixels, enlarged.
  struct Case {
    TfxPage *page;
    int32_t selector;
    const Bytes &picture;
    int scale;
  };
  for (const Case &c : {Case{first, 1, background, 3}, Case{second, 3, foreground, 2}}) {
    DibImgBuf dib;
    ASSERT_TRUE(c.page->Render(&dib, Rect{0, 0, kWidth, kHeight}, 1.0, c.selector));
    const int width = kWidth / c.scale;
    const std::vector<uint32_t> want = labToRgb(c.picture, width, kHeight / c.scale);
    int64_t distance = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        distance += channelDistance(dibColour(dib, x, y),
                                    want[static_cast<size_t>(y / c.scale) * width + x / c.scale]);
    EXPECT_LT(static_cast<double>(distance) / (3.0 * kWidth * kHeight), 12.0) << c.selector;
  }
  // The mask alone.
  DibImgBuf dib;
  ASSERT_TRUE(second->Render(&dib, Rect{0, 0, kWidth, kHeight}, 1.0, 2));
  ASSERT_EQ(dib.GetBitsPerPixel(), 1);
  const Bits mask = ctl_test::drawPlacements(kWidth, kHeight, symbols, placements[1]);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(dibBit(dib, x, y), mask.get(x, y)) << x << "," << y;
  // The tokens alone: their colours on black.
  ASSERT_TRUE(first->Render(&dib, Rect{0, 0, kWidth, kHeight}, 1.0, 3));
  const Bits firstMask = ctl_test::drawPlacements(kWidth, kHeight, symbols, placements[0]);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_TRUE(firstMask.get(x, y) || dibColour(dib, x, y) == 0u) << x << "," << y;
  EXPECT_FALSE(second->Render(&dib, Rect{0, 0, 8, 8}, 1.0, 1));  // no background
  EXPECT_FALSE(first->Render(&dib, Rect{0, 0, 8, 8}, 1.0, 5));   // one pair only
}

// The depth of every drawing is the one the shared rule gives for it, which the page cache
// keys its bitmaps by: colour 24, a mask 1 at 1:1 and grey when scaled, 1-bit ink on a
// monochrome device.
TEST_F(ColourPagesTest, DrawingDepthIsTheSharedRule) {
  MrcFile file(path.path());
  TfxPage *page = file.GetPage(0);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetBitsPerPixel(), 24);
  struct Case {
    int32_t selector;
    double scale;
    bool monochrome;
    int32_t depth;
  };
  const Case cases[] = {
      {0, 1.0, false, 24}, {0, 2.0, false, 24}, {1, 1.0, false, 24}, {2, 1.0, false, 1},
      {2, 2.0, false, 8},  {2, 0.5, false, 8},  {3, 3.0, false, 24}, {0, 1.0, true, 1},
      {2, 2.0, true, 1},   {3, 0.5, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " scale " << c.scale
                                    << (c.monochrome ? " monochrome" : ""));
    DibImgBuf dib;
    const Rect request{0, 0, 40, 20};
    ASSERT_TRUE(c.monochrome ? page->RenderConverted(&dib, request, c.scale, c.selector)
                             : page->Render(&dib, request, c.scale, c.selector));
    EXPECT_EQ(dib.GetBitsPerPixel(), c.depth);
    EXPECT_EQ(drawingDepth(DrawingQuery{.pageDepth = page->GetBitsPerPixel(),
                                        .selector = c.selector,
                                        .resampled = c.scale != 1.0,
                                        .monochrome = c.monochrome}),
              c.depth);
  }
}

// Reduced views agree with the full view averaged over each block.
TEST_F(ColourPagesTest, ReducedViewsAverageTheFullView) {
  MrcFile file(path.path());
  for (int32_t p = 0; p < 2; ++p) {
    TfxPage *page = file.GetPage(p);
    ASSERT_NE(page, nullptr);
    DibImgBuf full;
    ASSERT_TRUE(page->Render(&full, Rect{0, 0, kWidth, kHeight}, 1.0, 0));
    for (const int s : {2, 4}) {
      SCOPED_TRACE(testing::Message() << "page " << p << " at 1/" << s);
      DibImgBuf dib;
      ASSERT_TRUE(page->Render(&dib, Rect{0, 0, kWidth / s, kHeight / s}, s, 0));
      ASSERT_EQ(dib.GetBitsPerPixel(), 24);
      int64_t distance = 0;
      for (int y = 0; y < kHeight / s; ++y)
        for (int x = 0; x < kWidth / s; ++x) {
          uint32_t mean = 0;
          for (int shift = 0; shift < 24; shift += 8) {
            int sum = 0;
            for (int dy = 0; dy < s; ++dy)
              for (int dx = 0; dx < s; ++dx)
                sum += (dibColour(full, s * x + dx, s * y + dy) >> shift) & 0xFF;
            mean |= static_cast<uint32_t>(sum / (s * s)) << shift;
          }
          distance += channelDistance(dibColour(dib, x, y), mean);
        }
      EXPECT_LT(static_cast<double>(distance) / (3.0 * (kWidth / s) * (kHeight / s)), 24.0);
    }
  }
}

// For a monochrome device, the colour pages (page 1 in ITULab, converted to RGB first), each
// layer alone and the whole page at several zooms are their drawings converted to 1 bit; a layer
// the page does not have fails and leaves the buffer as it was.
TEST_F(ColourPagesTest, MonochromeDevice) {
  MrcFile file(path.path());
  struct Case {
    int32_t page, selector;
    double scale;
    Rect request;
  };
  const Case cases[] = {
      {0, 0, 1.0, {0, 0, kWidth, kHeight}},         {1, 0, 1.0, {0, 0, kWidth, kHeight}},
      {0, 0, 2.0, {0, 0, kWidth / 2, kHeight / 2}}, {1, 0, 1 / 0.3, {10, 5, 60, 30}},
      {0, 1, 1.0, {0, 0, kWidth, kHeight}},         {1, 2, 1.0, {7, 3, 200, 100}},
      {1, 2, 2.0, {0, 0, kWidth / 2, kHeight / 2}}, {1, 3, 1.0, {0, 0, kWidth, kHeight}},
      {0, 3, 4.0, {0, 0, kWidth / 4, kHeight / 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "page " << c.page << " selector " << c.selector << " scale " << c.scale);
    TfxPage *page = file.GetPage(c.page);
    ASSERT_NE(page, nullptr);
    DibImgBuf drawing, mono;
    ASSERT_TRUE(page->Render(&drawing, c.request, c.scale, c.selector));
    ASSERT_TRUE(page->RenderConverted(&mono, c.request, c.scale, c.selector));
    ctl_test::expectMonochromeOf(drawing, mono, Extent{c.request.width(), c.request.height()});
  }
  TfxPage *second = file.GetPage(1);
  ASSERT_NE(second, nullptr);
  DibImgBuf mono;
  ASSERT_TRUE(second->RenderConverted(&mono, Rect{0, 0, 24, 8}, 1.0, 0));
  const Extent size = mono.GetSize();
  const std::vector<uint8_t> before(mono.GetData(), mono.GetData() + mono.length());
  EXPECT_FALSE(second->RenderConverted(&mono, Rect{0, 0, 40, 40}, 1.0, 1));  // no background
  EXPECT_FALSE(second->RenderConverted(&mono, Rect{0, 0, 40, 40}, 1.0, 5));  // one pair only
  EXPECT_EQ(mono.GetSize(), size);
  EXPECT_EQ(std::vector<uint8_t>(mono.GetData(), mono.GetData() + mono.length()), before);
}

}  // namespace
}  // namespace ctl
