// Image strips: the fill outside the mask against a per-pixel model and on masks whose rows
// and columns leave pixels without a mask neighbour; trimming against the shape cut to its
// non-white box; strips JPEG-coded and decoded by libjpeg (ITULAB samples against a CIE L*a*b*
// model inside the mask, the reduced size and density of scaled strips, the quality of
// picture areas); merged strips; the memory sink's growth; refusals; and failures at every
// allocation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "compdoc_strips.h"
#include "jpeg_decode.h"
#include "tc_util.h"
#include "tc_util_internal.h"
#include "testkit_pixels.h"
#include "testkit_state.h"

namespace {

using tdc::imgCodeComponentStrip;
using tdc::imgCodeMergedStrip;
using tdc::imgFillOutsideMask;
using tdc::imgFreeJpegCompressor;
using tdc::imgFreeStrips;
using tdc::imgTrimComponent;
using tdc::writeToMemorySink;

using RGB = std::array<uint8_t, 3>;

// A shape: which pixels of a width x height box belong to a component.
using Shape = norvtest::Bitmap;

// The token run list of a shape, a row marker before every row that has runs.
std::vector<uint16_t> runsOf(const Shape &s) {
  // Builds the run list row by row: for each row that holds set pixels, a marker pair {y, 0}
  // followed by one {x, length} pair per run. For example, a shape whose row 2 has pixels 3..5 set
  // gives {2, 0, 3, 3}, and an empty shape gives an empty vector.
  std::vector<uint16_t> runs;
  for (int y = 0; y < s.height; ++y) {
    bool marked = false;
    for (int x = 0; x < s.width;) {
      if (!s.get(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < s.width && s.get(end, y)) ++end;
      // The marker is written only when a row's first run is found, so empty rows leave no trace.
      // Its 0 second value sets it apart from a run, whose length is at least 1.
      if (!marked) runs.insert(runs.end(), {uint16_t(y), 0});
      marked = true;
      // end - x is at least 1 here because the pixel at x is set. Jumping x to end then resumes
      // the scan after the run.
      runs.insert(runs.end(), {uint16_t(x), uint16_t(end - x)});
      x = end;
    }
  }
  return runs;
}

// Deterministic pseudo-random numbers.
struct Lcg {
  // The whole generator state; tests seed it with a literal so the masks and colours repeat on
  // every run.
  uint32_t s;
  // The multiply and add wrap modulo 2^32 through unsigned arithmetic.
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  // Drops the low 8 bits, which have short periods in a power-of-two modulus generator. The result
  // lies in 0 .. n - 1, so n must be positive.
  int below(int n) { return int((next() >> 8) % uint32_t(n)); }
};

// A smooth picture in page coordinates, every channel in 40 .. 220.
RGB smooth(int x, int y) {
  // R spans 50..210 and G 60..200. B is 100 plus ((x + 2y) % 150) / 2, so 100..174. For example,
  // smooth(0, 0) is {130, 200, 100}. Coordinates must be non-negative, or the % turns negative.
  return {uint8_t(130 + 80 * std::sin(x / 11.0)), uint8_t(130 + 70 * std::cos(y / 9.0)),
          uint8_t(60 + (x + 2 * y) % 150 / 2 + 40)};
}

// CIE L*a*b* (D65 white) of an sRGB pixel as ITULAB bytes.
std::array<double, 3> ituLab(const RGB &p) {
  double lin[3];
  for (int c = 0; c < 3; ++c) {
    const double v = p[c] / 255.0;
    // sRGB decoding to linear light, with the linear segment below 0.04045.
    lin[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  // Linear RGB to XYZ. X and Z are divided by the D65 white (0.9505, 1.089), so white gives x = y
  // = z = 1.
  const double x = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.9505;
  const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  const double z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.089;
  // The CIE L*a*b* cube-root function, with its linear part below 0.008856 so that dark values
  // stay finite and continuous.
  const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
  const double L = 116 * f(y) - 16, a = 500 * (f(x) - f(y)), b = 200 * (f(y) - f(z));
  // Maps L 0..100 onto 0..255, a over a range of 170 and b over 200. The offsets put a = 0 at byte
  // 128 and b = 0 at byte 96, so white yields {255, 128, 96}. The values stay unrounded doubles,
  // compared against decoded bytes.
  return {L * 255 / 100, (a + 85.333336) * 255 / 170, (b + 75.29412) * 255 / 200};
}

// The first entry of libjpeg's standard luma table at a quality (IJG scaling).
int lumaQuant0(int quality) {
  // Below 50 the scale is 5000 / quality, so quality must be at least 1. For example, 36 gives
  // scale 138 and 90 gives scale 20.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  // Rounded percentage of the base entry 16: quality 90 gives (320 + 50) / 100 = 3, quality 36
  // gives (2208 + 50) / 100 = 22, and quality 80 gives 6.
  const int v = (16 * scale + 50) / 100;
  return v < 1 ? 1 : v > 255 ? 255 : v;
}

// Holds the strip list, the JPEG compressor, masks and components that the strip functions read
// and fill. TearDown frees whatever is left, so a test may stop at any failed assertion.
class StripTest : public norvtest::TrackedStateTest {
 protected:
  StripTest() {
    wantContexts_ = true;
    trackPools_ = true;
  }
  // Strips and the compressor go first, then the masks, then the runs and images of components
  // still holding them. Coding that takes over a component sets both fields to null.
  void TearDown() override {
    imgFreeStrips(state_, &strips_);
    imgFreeJpegCompressor(state_, &compressor_);
    for (QtzImage *&mask : masks_) tcutil::freeFramedBitmap(state_, &mask);
    for (StripComponent &c : components_) {
      state_->alloc.release(c.runs);
      if (c.image != nullptr) QtzImage_free(c.image);
    }
    TrackedStateTest::TearDown();
  }

  // A framed mask bitmap holding the shape.
  QtzImage *maskOf(const Shape &s, int32_t *offset) {
    // The mask is a framed bitmap: its pixels start 32 rows down and at column 32 plus the offset
    // newFramedBitmap writes back. The mask joins masks_, so TearDown frees it and tests must not.
    QtzImage *mask = nullptr;
    EXPECT_EQ(tcutil::newFramedBitmap(state_, s.width, s.height, offset, &mask), 0);
    if (mask == nullptr) return nullptr;
    masks_.push_back(mask);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if (s.get(x, y)) norvtest::setPixel(mask->rows[32 + y], 32 + *offset + x, 1, 1);
    return mask;
  }

  // Builds a w x h RGB image whose pixel (x, y) is colour(x + dx, y + dy), so a component's
  // picture matches the page picture at its place. It returns null on failure, and the caller owns
  // the image.
  QtzImage *rgbImage(int w, int h, RGB (*colour)(int x, int y), int dx = 0, int dy = 0) {
    QtzImage *image = nullptr;
    if (QtzImage_new(state_, QTZ_IMAGE_RGB, w, h, &image) != 0) return nullptr;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) std::memcpy(pixel(image, x, y), colour(x + dx, y + dy).data(), 3);
    return image;
  }

  static uint8_t *pixel(QtzImage *image, int x, int y) {
    // Honours the header's x and y offsets into the row pointers, at 3 bytes per pixel.
    return image->rows[image->hdr.yoff + y] + 3 * (image->hdr.xoff + x);
  }

  // A component of the shape at (left, top) with the page's smooth picture; false when an
  // allocation failed (nothing is left then).
  bool makeComponent(StripComponent *c, const Shape &s, int left, int top, uint8_t flags,
                     RGB (*colour)(int, int) = smooth) {
    // runCount counts pairs, markers included. right and bottom are inclusive, so a 61-wide shape
    // at left 120 ends at 180.
    const std::vector<uint16_t> runs = runsOf(s);
    *c = StripComponent{nullptr,
                        int32_t(runs.size() / 2),
                        uint16_t(left),
                        uint16_t(top),
                        uint16_t(left + s.width - 1),
                        uint16_t(top + s.height - 1),
                        nullptr,
                        flags};
    // The request is two bytes larger than the runs, so it is never zero, even for an empty shape.
    c->runs = static_cast<uint16_t *>(state_->alloc.allocate(runs.size() * 2 + 2));
    if (c->runs == nullptr) return false;
    if (!runs.empty()) std::memcpy(c->runs, runs.data(), runs.size() * 2);
    c->image = rgbImage(s.width, s.height, colour, left, top);
    // On failure the runs are released as well, so a failure loop's attempt that returns false
    // leaves no allocation behind.
    if (c->image == nullptr) {
      state_->alloc.release(c->runs);
      c->runs = nullptr;
      return false;
    }
    return true;
  }

  StripComponent &addComponent(const Shape &s, int left, int top, uint8_t flags) {
    // components_ is a deque, so the reference returned below stays valid as later components are
    // pushed.
    components_.push_back({});
    EXPECT_TRUE(makeComponent(&components_.back(), s, left, top, flags));
    return components_.back();
  }

  StripPage page(int width = 1000, int height = 1000, float scale = 1.0f, int quality = 90) {
    // The fields are, in order: state, compression type 0, scale, quality, page size, a 300 x 300
    // resolution (the density checked in the decoded JPEG), and the fixture's compressor and strip
    // list. Coding creates these last two or appends to them, and TearDown frees them.
    return StripPage{state_, 0, scale, quality, width, height, 300, 300, &compressor_, &strips_};
  }

  // The one strip of the page, with its place and size checked.
  const QtzTdcImageStrip *stripAt(int x, int bottom, int width, int height) {
    // A strip's place is its left column and its inclusive bottom row, so its top is bottom -
    // height + 1.
    const QtzTdcImageStrip *strip = onlyStrip();
    if (strip == nullptr) {
      ADD_FAILURE() << "no strip";
      return nullptr;
    }
    EXPECT_EQ(strip->x, x);
    EXPECT_EQ(strip->bottom, bottom);
    EXPECT_EQ(strip->width, width);
    EXPECT_EQ(strip->height, height);
    return strip;
  }

  QtzTdcImageStrip *onlyStrip() {
    // Null both when no list exists and when the list holds anything but exactly one strip.
    if (strips_ == nullptr || strips_->count != 1) return nullptr;
    return static_cast<QtzTdcImageStrip *>(strips_->head->data);
  }

  static bool maskBit(const QtzTdcImageStrip *strip, int x, int y) {
    // Reads the strip's mask with the same 32-pixel frame as maskOf, shifted by the strip's own
    // bit offset.
    return norvtest::pixel(strip->mask->rows[32 + y], 32 + strip->maskBitOffset + x, 1) != 0;
  }

  // Decoded ITULAB samples of the strip against the model inside the mask (the shape at its
  // offset): mean and largest error per sample.
  void expectCloseInside(const QtzTdcImageStrip *strip, const Shape &in, double meanLimit,
                         double maxLimit) {
    const striptest::Decoded d = striptest::decodeJpeg(strip->data, strip->dataSize, true);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, strip->width);
    ASSERT_EQ(d.height, strip->height);
    ASSERT_EQ(d.components, 3);
    double sum = 0, worst = 0;
    long samples = 0;
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x) {
        if (!in.get(x, y)) continue;
        // The page row of decoded row y: with bottom 126 and height 47 the strip starts at row 80.
        // The model is evaluated at page coordinates because components carry the page picture.
        const auto want = ituLab(smooth(strip->x + x, strip->bottom - strip->height + 1 + y));
        for (int c = 0; c < 3; ++c) {
          const double e = std::fabs(d.pixels[(size_t(y) * d.width + x) * 3 + c] - want[c]);
          sum += e;
          worst = std::max(worst, e);
          ++samples;
        }
      }
    // At least one sample must lie inside the mask, or the mean below would divide by zero.
    ASSERT_GT(samples, 0);
    EXPECT_LT(sum / samples, meanLimit);
    EXPECT_LT(worst, maxLimit);
  }

  // Filled by the coding calls through the StripPage pointers; tests that code several cases free
  // it between cases.
  QtzAdtList *strips_ = nullptr;
  PxlJpegCompressor *compressor_ = nullptr;
  std::vector<QtzImage *> masks_;
  std::deque<StripComponent> components_;
};

// ---- Filling outside the mask ----

// The fill written out pixel by pixel: the four nearest mask pixels in row and column with
// weights K / distance; pixels with none from the nearest rows above and below that hold mask
// pixels, in the filled image.
std::vector<RGB> modelFill(const std::vector<RGB> &in, const Shape &m) {
  const int w = m.width, h = m.height;
  // K = w + h + 2 exceeds any distance along a row or column, so k / d is at least 1 for each
  // neighbour found.
  const long k = w + h + 2;
  std::vector<RGB> out = in;
  std::vector<bool> rowHas(h), colHas(w), hole(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (m.get(x, y)) rowHas[y] = colHas[x] = true;
  // Weighted mean per channel with integer truncation. With no terms it gives black, which is what
  // an empty mask leaves everywhere.
  const auto mean = [](const std::vector<std::pair<long, RGB>> &terms) {
    long sw = 0, s[3] = {};
    for (const auto &[wt, c] : terms) {
      sw += wt;
      for (int i = 0; i < 3; ++i) s[i] += wt * c[i];
    }
    if (sw == 0) return RGB{0, 0, 0};
    return RGB{uint8_t(s[0] / sw), uint8_t(s[1] / sw), uint8_t(s[2] / sw)};
  };
  // First pass: each pixel outside the mask takes the nearest mask pixel to its left, right, above
  // and below, each weighted k / d.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (m.get(x, y)) continue;
      std::vector<std::pair<long, RGB>> terms;
      for (int d = 1; x - d >= 0; ++d)
        if (m.get(x - d, y)) {
          terms.push_back({k / d, in[size_t(y) * w + x - d]});
          break;
        }
      for (int d = 1; x + d < w; ++d)
        if (m.get(x + d, y)) {
          terms.push_back({k / d, in[size_t(y) * w + x + d]});
          break;
        }
      for (int d = 1; y - d >= 0; ++d)
        if (m.get(x, y - d)) {
          terms.push_back({k / d, in[size_t(y - d) * w + x]});
          break;
        }
      for (int d = 1; y + d < h; ++d)
        if (m.get(x, y + d)) {
          terms.push_back({k / d, in[size_t(y + d) * w + x]});
          break;
        }
      out[size_t(y) * w + x] = mean(terms);
      // A hole has no mask pixel in its row or its column, so the first pass gave it no terms.
      hole[size_t(y) * w + x] = terms.empty();
    }
  // The second pass reads this copy, so holes filled in this pass never feed other holes.
  const std::vector<RGB> first = out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Second pass: a hole takes the first-pass value in its column from the nearest rows above
      // and below that hold any mask pixel. Every non-mask pixel of such a row got a row neighbour
      // in the first pass.
      if (!hole[size_t(y) * w + x]) continue;
      std::vector<std::pair<long, RGB>> terms;
      for (int d = 1; y - d >= 0; ++d)
        if (rowHas[y - d]) {
          terms.push_back({k / d, first[size_t(y - d) * w + x]});
          break;
        }
      for (int d = 1; y + d < h; ++d)
        if (rowHas[y + d]) {
          terms.push_back({k / d, first[size_t(y + d) * w + x]});
          break;
        }
      out[size_t(y) * w + x] = mean(terms);
    }
  return out;
}

using FillTest = StripTest;

TEST_F(FillTest, WorkedRowWeights) {
  // K = 5 + 1 + 2 = 8: x = 1 weighs the left pixel 8 / 1 and the right one 8 / 3.
  Shape m(5, 1);
  m.set(0, 0);
  m.set(4, 0);
  QtzImage *image = rgbImage(5, 1, [](int x, int) {
    return x == 0 ? RGB{200, 0, 0} : RGB{0, 0, 100};
  });
  ASSERT_NE(image, nullptr);
  int32_t offset = 0;
  QtzImage *mask = maskOf(m, &offset);
  ASSERT_EQ(imgFillOutsideMask(state_, image, mask, offset), 0);
  const RGB want[5] = {{200, 0, 0}, {160, 0, 20}, {100, 0, 50}, {40, 0, 80}, {0, 0, 100}};
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ((RGB{pixel(image, x, 0)[0], pixel(image, x, 0)[1], pixel(image, x, 0)[2]}), want[x])
        << x;
  QtzImage_free(image);
}

// Masks of one colour: every pixel outside must take exactly that colour, including pixels
// whose row and column hold no mask pixel (a single pass along the rows leaves them black).
TEST_F(FillTest, EveryPixelIsReached) {
  // All mask pixels share one colour, so every weighted mean of them is exactly that colour,
  // whatever the weights. In the 3 x 3 case the corners have no mask pixel in their row or column
  // and must come from row 1.
  struct Case {
    const char *name;
    int w, h;
    std::vector<std::pair<int, int>> points;
  };
  const Case cases[] = {
      {"centre dot", 3, 3, {{1, 1}}},
      {"corner dot", 40, 30, {{0, 0}}},
      {"last column", 33, 9, {{32, 8}}},
      {"diagonal", 70, 20, {{5, 2}, {40, 10}, {69, 19}}},
      {"two dots", 64, 64, {{31, 5}, {32, 60}}},
      {"single pixel", 1, 1, {{0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Shape m(c.w, c.h);
    for (auto [x, y] : c.points) m.set(x, y);
    // Pixels outside the mask start as {1, 2, 3}, so any pixel the fill misses shows up as wrong.
    QtzImage *image = rgbImage(c.w, c.h, [](int, int) { return RGB{1, 2, 3}; });
    ASSERT_NE(image, nullptr);
    for (auto [x, y] : c.points) std::memcpy(pixel(image, x, y), RGB{90, 180, 45}.data(), 3);
    int32_t offset = 0;
    QtzImage *mask = maskOf(m, &offset);
    ASSERT_EQ(imgFillOutsideMask(state_, image, mask, offset), 0);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        wrong += std::memcmp(pixel(image, x, y), RGB{90, 180, 45}.data(), 3) != 0;
    EXPECT_EQ(wrong, 0);
    QtzImage_free(image);
  }
}

TEST_F(FillTest, MatchesPixelModel) {
  struct Case {
    int w, h, density;  // mask pixels per 1000
  };
  // Density 0 leaves an empty mask, whose fill is all black in the model. Density 1000 leaves
  // nothing to fill. The 1 x 1 and narrow shapes reach the image edges.
  const Case cases[] = {{1, 1, 500},   {37, 5, 100}, {70, 40, 8}, {33, 64, 30},
                        {96, 17, 400}, {5, 90, 3},   {64, 64, 0}, {40, 40, 1000}};
  Lcg rng{7};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " density " << c.density);
    Shape m(c.w, c.h);
    std::vector<RGB> in(size_t(c.w) * c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // The draws run in a fixed order per pixel (mask bit, then three channels taken from the
        // top byte), so one seed reproduces every case.
        m.set(x, y, rng.below(1000) < c.density);
        in[size_t(y) * c.w + x] = {uint8_t(rng.next() >> 24), uint8_t(rng.next() >> 24),
                                   uint8_t(rng.next() >> 24)};
      }
    QtzImage *image = nullptr;
    ASSERT_EQ(QtzImage_new(state_, QTZ_IMAGE_RGB, c.w, c.h, &image), 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        std::memcpy(pixel(image, x, y), in[size_t(y) * c.w + x].data(), 3);
    int32_t offset = 0;
    QtzImage *mask = maskOf(m, &offset);
    ASSERT_EQ(imgFillOutsideMask(state_, image, mask, offset), 0);
    const std::vector<RGB> want = modelFill(in, m);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        wrong += std::memcmp(pixel(image, x, y), want[size_t(y) * c.w + x].data(), 3) != 0;
    EXPECT_EQ(wrong, 0);
    QtzImage_free(image);
  }
}

// The masks stay registered with the fixture; only the image is freed here.
TEST_F(FillTest, RefusesBadArguments) {
  QtzImage *image = rgbImage(8, 8, smooth);
  ASSERT_NE(image, nullptr);
  int32_t offset = 0;
  QtzImage *small = maskOf(Shape(4, 8), &offset);
  // A mask narrower than the image gives 2, a null mask gives 118, and the 4 x 8 bitmap passed as
  // the image as well gives 2.
  EXPECT_EQ(imgFillOutsideMask(state_, image, small, offset), 2);
  EXPECT_EQ(imgFillOutsideMask(state_, image, nullptr, 0), 118);
  EXPECT_EQ(imgFillOutsideMask(state_, small, small, offset), 2);
  QtzImage_free(image);
}

// ---- Trimming ----

using TrimTest = StripTest;

TEST_F(TrimTest, AllWhiteGivesTheEmptyBox) {
  // Every pixel belongs to the shape, but all 18 bytes of each row (6 pixels x 3) are set to white
  // below.
  Shape s(6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) s.set(x, y);
  StripComponent &c = addComponent(s, 10, 20, kStripLargeShape);
  for (int y = 0; y < 4; ++y) std::memset(pixel(c.image, 0, y), 255, 18);
  const QtzImage *image = c.image;
  ASSERT_EQ(imgTrimComponent(&c, state_), 0);
  // No pixel is non-white, so the box comes back empty with left > right and top > bottom, and the
  // image is left in place.
  EXPECT_EQ((std::array<int, 4>{c.left, c.top, c.right, c.bottom}),
            (std::array<int, 4>{1, 1, 0, 0}));
  EXPECT_EQ(c.image, image);
}

// Shapes with white pixels: the trimmed box is the box of the non-white pixels under the runs,
// the image its pixels and the runs the shape cut to it.
TEST_F(TrimTest, CutsShapeImageAndRunsToTheNonWhiteBox) {
  struct Case {
    const char *name;
    int w, h;
    std::vector<uint16_t> runs;              // as the finder may write them (implicit rows allowed)
    std::vector<std::pair<int, int>> white;  // white pixels
    bool whiteOutsideRuns;                   // every pixel outside the runs is white
  };
  // In the "pixels outside the runs" case the runs cover row 1 at x 2..7 and row 2 at x 3..6. With
  // (2, 1) white the box is x 3..7, rows 1..2, which is page (103, 51)-(107, 52).
  const Case cases[] = {
      // Row 1's first run is cut away; its second, clipped, must stay on row 1.
      {"implicit rows", 10, 2, {6, 2, 0, 2, 9, 1}, {{0, 1}, {1, 1}}, true},
      {"no change", 5, 3, {0, 0, 0, 5, 1, 0, 0, 5, 2, 0, 0, 5}, {}, false},
      // The finder leaves the pixels outside the runs unwritten: they do not widen the box.
      {"pixels outside the runs", 10, 4, {1, 0, 2, 6, 2, 0, 3, 4}, {{2, 1}}, false},
      {"white border", 8, 6, {}, {}, true},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    components_.push_back({});
    StripComponent &c = components_.back();
    Shape full(cs.w, cs.h);
    std::vector<uint16_t> runs = cs.runs;
    // The "white border" case keeps x 2..5 and rows 1..3, so trimming gives (102, 51)-(105, 53)
    // and a 4 x 3 image.
    if (runs.empty()) {  // a ring of white pixels around a filled rectangle 2..5 x 1..3
      for (int y = 0; y < cs.h; ++y)
        for (int x = 0; x < cs.w; ++x) full.set(x, y);
      runs = runsOf(full);
    }
    // The component is built on the full rectangle so that its image covers every pixel. Its runs
    // are then swapped for the case's own runs, which need not match runsOf.
    ASSERT_TRUE(makeComponent(&c, full, 100, 50, kStripLargeShape));
    state_->alloc.release(c.runs);
    c.runs = static_cast<uint16_t *>(state_->alloc.allocate(runs.size() * 2));
    std::memcpy(c.runs, runs.data(), runs.size() * 2);
    c.runCount = int32_t(runs.size() / 2);
    // The shape the runs describe.
    QtzTokenBitmap drawn{nullptr,        nullptr,        0,
                         uint16_t(cs.w), uint16_t(cs.h), uint16_t((cs.w + 31) / 32)};
    // Draws the runs as the library reads them, so the model uses the same shape as
    // imgTrimComponent, implicit rows included.
    ASSERT_EQ(RunsToUnframedBitmap(&drawn, c.runs, c.runCount, cs.h, drawn.wordsPerRow, 0, state_),
              0);
    Shape shape(cs.w, cs.h);
    for (int y = 0; y < cs.h; ++y)
      for (int x = 0; x < cs.w; ++x)
        shape.set(x, y, norvtest::bitAt(drawn.bits, drawn.wordsPerRow, x, y));
    state_->alloc.release(drawn.bits);
    std::vector<std::vector<RGB>> before(cs.h, std::vector<RGB>(cs.w));
    for (int y = 0; y < cs.h; ++y)
      for (int x = 0; x < cs.w; ++x) {
        bool white = cs.whiteOutsideRuns && !shape.get(x, y);
        // The white-border case ignores the runs' shape and paints the ring around the 2..5 x 1..3
        // rectangle white.
        if (cs.runs.empty()) white = x < 2 || x > 5 || y < 1 || y > 3;
        for (auto [wx, wy] : cs.white) white = white || (wx == x && wy == y);
        if (white) std::memset(pixel(c.image, x, y), 255, 3);
        std::memcpy(before[y][x].data(), pixel(c.image, x, y), 3);
      }
    // Model: the non-white box of the pixels under the runs.
    int l = cs.w, t = -1, r = -1, b = -1;
    for (int y = 0; y < cs.h; ++y)
      for (int x = 0; x < cs.w; ++x)
        if (shape.get(x, y) && before[y][x] != RGB{255, 255, 255}) {
          l = std::min(l, x);
          r = std::max(r, x);
          if (t < 0) t = y;
          b = y;
        }
    // Each case keeps at least one non-white pixel, so the box is never empty here.
    ASSERT_GE(t, 0);
    const QtzImage *oldImage = c.image;
    ASSERT_EQ(imgTrimComponent(&c, state_), 0);
    EXPECT_EQ((std::array<int, 4>{c.left, c.top, c.right, c.bottom}),
              (std::array<int, 4>{100 + l, 50 + t, 100 + r, 50 + b}));
    const int kw = r - l + 1, kh = b - t + 1;
    // When nothing is cut away the component keeps its original image.
    if (kw == cs.w && kh == cs.h) {
      EXPECT_EQ(c.image, oldImage);
      continue;
    }
    ASSERT_EQ(c.image->hdr.width, kw);
    ASSERT_EQ(c.image->hdr.height, kh);
    QtzTokenBitmap kept{nullptr, nullptr, 0, uint16_t(kw), uint16_t(kh), uint16_t((kw + 31) / 32)};
    // The trimmed runs are drawn in the kept box and compared with the original shape shifted by
    // (l, t). Pixels are compared against the values recorded before trimming.
    ASSERT_EQ(RunsToUnframedBitmap(&kept, c.runs, c.runCount, kh, kept.wordsPerRow, 0, state_), 0);
    for (int y = 0; y < kh; ++y)
      for (int x = 0; x < kw; ++x) {
        EXPECT_EQ(norvtest::bitAt(kept.bits, kept.wordsPerRow, x, y), shape.get(l + x, t + y))
            << x << "," << y;
        EXPECT_EQ(std::memcmp(pixel(c.image, x, y), before[t + y][l + x].data(), 3), 0);
      }
    state_->alloc.release(kept.bits);
  }
}

TEST_F(TrimTest, FailedAllocationLeavesTheComponent) {
  // (x + y) % 3 leaves holes in every row, but each row still holds set pixels.
  Shape s(12, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) s.set(x, y, (x + y) % 3 != 0);
  norvtest::failEachRequest([&](long) {
    StripComponent c{};
    // A set-up failure returns false, so the next attempt moves the failure on.
    if (!makeComponent(&c, s, 3, 4, kStripLargeShape)) return false;
    // Row 0 turns white, so a successful trim moves the top from 4 to 5.
    for (int x = 0; x < 12; ++x) std::memset(pixel(c.image, x, 0), 255, 3);
    const StripComponent before = c;
    const int32_t status = imgTrimComponent(&c, state_);
    if (status != 0) {
      EXPECT_TRUE(status == 1 || status == QTZ_IMAGE_ERR_MEMORY) << status;
      // A refused trim must leave every byte of the component as it was, including its runs and
      // image pointers.
      EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
    } else {
      EXPECT_EQ(c.top, 5);
    }
    // Each attempt frees its own component whether or not trimming succeeded.
    state_->alloc.release(c.runs);
    QtzImage_free(c.image);
    return status == 0;
  });
}

// ---- Coding strips ----

Shape disc(int w, int h) {
  // Sets the pixels whose centres fall inside an ellipse of normalised radius sqrt(0.24), just
  // under half the box on each axis.
  Shape s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
      s.set(x, y, dx * dx + dy * dy < 0.24);
    }
  return s;
}

Shape filled(int w, int h) {
  Shape s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.set(x, y);
  return s;
}

using StripCodeTest = StripTest;

TEST_F(StripCodeTest, MaskedPictureDecodesToItsPixelsInsideTheMask) {
  const Shape shape = disc(61, 47);
  StripComponent &c = addComponent(shape, 120, 80, kStripLargeShape);
  const StripPage p = page();
  // Rows 80..126 span the component's 47 rows.
  StripSource source{&c, 80, 126, 0};
  ASSERT_EQ(imgCodeComponentStrip(&p, &source), 0);
  // Coding takes over the component's runs and image and sets both to null.
  EXPECT_EQ(c.runs, nullptr);
  EXPECT_EQ(c.image, nullptr);
  const QtzTdcImageStrip *strip = stripAt(120, 126, 61, 47);
  ASSERT_NE(strip, nullptr);
  ASSERT_NE(strip->mask, nullptr);
  for (int y = 0; y < 47; ++y)
    for (int x = 0; x < 61; ++x) ASSERT_EQ(maskBit(strip, x, y), shape.get(x, y)) << x << "," << y;
  expectCloseInside(strip, shape, 2.5, 20);
  // Outside the mask the colours continue the picture's: no black (L* 0) hole is left.
  const striptest::Decoded d = striptest::decodeJpeg(strip->data, strip->dataSize, true);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.xDensity, 300);
  int dark = 0;
  // The first decoded sample is the L byte; under 60 counts as dark, since the picture's L never
  // comes near there.
  for (size_t i = 0; i < d.pixels.size(); i += 3) dark += d.pixels[i] < 60;
  EXPECT_EQ(dark, 0);
}

TEST_F(StripCodeTest, RectangleHasNoMask) {
  StripComponent &c = addComponent(filled(40, 24), 8, 300, kStripPicture);
  const StripPage p = page();
  // A final value of 1 asks for a rectangle strip, and the check below expects no mask.
  StripSource source{&c, 300, 323, 1};
  ASSERT_EQ(imgCodeComponentStrip(&p, &source), 0);
  const QtzTdcImageStrip *strip = onlyStrip();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->mask, nullptr);
  // Picture areas are coded at 0.4 of the quality (90 -> 36).
  EXPECT_EQ(striptest::decodeJpeg(strip->data, strip->dataSize, true).lumaQuant0, lumaQuant0(36));
  expectCloseInside(strip, filled(40, 24), 4, 40);
}

// Strips wider and taller than a tenth of the page are coded at the document's scale: the
// decoded size is (side / scale + 0.5) and the density the resolution over the scale.
TEST_F(StripCodeTest, LargeStripsAreReduced) {
  struct Case {
    int w, h;
    bool scaled;
  };
  // On a 100 x 100 page the limit is 10. So 11 x 11 and 31 x 23 are reduced, while 10 x 30 and 30
  // x 10 fail on one side. 31 x 23 decodes as 16 x 12, and 11 x 11 as 6 x 6.
  const Case cases[] = {{11, 11, true}, {10, 30, false}, {30, 10, false}, {31, 23, true}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.w << "x" << cs.h);
    StripComponent &c = addComponent(filled(cs.w, cs.h), 20, 20, kStripLargeShape);
    const StripPage p = page(100, 100, 2.0f, 90);
    StripSource source{&c, 20, 20 + cs.h - 1, 1};
    ASSERT_EQ(imgCodeComponentStrip(&p, &source), 0);
    const QtzTdcImageStrip *strip = onlyStrip();
    ASSERT_NE(strip, nullptr);
    // The strip keeps the unreduced width; only the coded picture is smaller.
    EXPECT_EQ(strip->width, cs.w);
    const striptest::Decoded d = striptest::decodeJpeg(strip->data, strip->dataSize, false);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, cs.scaled ? int(cs.w / 2.0 + 0.5) : cs.w);
    EXPECT_EQ(d.height, cs.scaled ? int(cs.h / 2.0 + 0.5) : cs.h);
    EXPECT_EQ(d.xDensity, cs.scaled ? 150 : 300);
    if (cs.scaled) {
      // Reduced pixels lie near the picture at the matching place (RGB: coded as YCbCr).
      double sum = 0;
      for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
          // Reduced pixel x covers source columns near 2x, clamped to the last column so the model
          // stays inside the picture.
          const RGB want = smooth(20 + std::min(2 * x, cs.w - 1), 20 + std::min(2 * y, cs.h - 1));
          for (int k = 0; k < 3; ++k)
            sum += std::fabs(d.pixels[(size_t(y) * d.width + x) * 3 + k] - want[k]);
        }
      EXPECT_LT(sum / (3.0 * d.width * d.height), 12);
    }
    // Freed per case so that onlyStrip sees just this case's strip.
    imgFreeStrips(state_, &strips_);
  }
}

TEST_F(StripCodeTest, OverlappingComponentsBecomeOneStrip) {
  const Shape a = disc(20, 20), b = disc(20, 20);
  // Slot 0 stays empty and the merge is asked for slots 1..2, so the given index range is what
  // counts.
  StripSource sources[3] = {};
  StripComponent &first = addComponent(a, 10, 5, kStripPicture);
  StripComponent &second = addComponent(b, 28, 15, kStripPicture);
  sources[1] = {&first, 5, 24, 0};
  sources[2] = {&second, 15, 34, 0};
  const StripPage p = page();
  ASSERT_EQ(imgCodeMergedStrip(&p, sources, 1, 2), 0);
  // The union box runs from x 10 to 47 and rows 5 to 34: 38 x 30 with bottom 34.
  const QtzTdcImageStrip *strip = stripAt(10, 34, 38, 30);
  ASSERT_NE(strip, nullptr);
  Shape both(38, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 38; ++x)
      both.set(x, y,
               (x < 20 && y < 20 && a.get(x, y)) || (x >= 18 && y >= 10 && b.get(x - 18, y - 10)));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 38; ++x) ASSERT_EQ(maskBit(strip, x, y), both.get(x, y)) << x << "," << y;
  // No picture reduction for merged strips.
  EXPECT_EQ(striptest::decodeJpeg(strip->data, strip->dataSize, true).lumaQuant0, lumaQuant0(90));
  expectCloseInside(strip, both, 2.5, 24);
  for (const StripComponent &c : components_) {
    EXPECT_EQ(c.runs, nullptr);
    EXPECT_EQ(c.image, nullptr);
  }
}

TEST_F(StripCodeTest, RefusalsReleaseTheComponents) {
  struct Case {
    const char *name;
    int32_t status;
    const char *message;
  };
  // Statuses are compared as returned. Only the compression type refusal is checked for its
  // message text.
  const Case cases[] = {{"compression type", 12, "Invalid image compression type"},
                        {"image smaller than box", 10003, nullptr},
                        {"runs outside the box", 10003, nullptr}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    StripComponent &c = addComponent(disc(16, 16), 0, 0, kStripPicture);
    StripPage p = page();
    if (cs.status == 12) p.compressionType = 1;
    // right = 16 makes the box 17 wide, one more than the 16-wide image.
    if (std::strcmp(cs.name, "image smaller than box") == 0) c.right = 16;
    // A 4 x 4 box is smaller than the 16 x 16 shape its runs describe.
    if (std::strcmp(cs.name, "runs outside the box") == 0) c.right = c.bottom = 3;
    StripSource source{&c, 0, c.bottom, 0};
    EXPECT_EQ(imgCodeComponentStrip(&p, &source), cs.status);
    // Even when coding refuses, the component's runs and image are released, and no strip list is
    // made.
    EXPECT_EQ(c.runs, nullptr);
    EXPECT_EQ(c.image, nullptr);
    EXPECT_EQ(strips_, nullptr);
    if (cs.message != nullptr) {
      EXPECT_NE(errors_.text().find(cs.message), std::string::npos);
    }
  }
}

TEST_F(StripCodeTest, FailureAtEveryAllocationLeavesNothing) {
  struct Case {
    const char *name;
    bool merged, rectangle;
    float scale;
  };
  const Case cases[] = {{"masked", false, false, 1.0f},
                        {"rectangle scaled", false, true, 2.0f},
                        {"merged", true, false, 1.0f}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    norvtest::failEachRequest([&](long) {
      StripComponent one{}, two{};
      // Each set-up failure frees what was built before it, so nothing leaks into the next
      // attempt.
      if (!makeComponent(&one, disc(24, 18), 30, 40, kStripPicture)) return false;
      if (!makeComponent(&two, disc(12, 30), 50, 45, kStripPicture)) {
        state_->alloc.release(one.runs);
        QtzImage_free(one.image);
        return false;
      }
      StripSource sources[2] = {{&one, 40, 57, cs.rectangle ? uint8_t(1) : uint8_t(0)},
                                {&two, 45, 74, 0}};
      const StripPage p = page(100, 100, cs.scale, 80);
      // The merge takes both components (slots 0..1), while single coding takes only the first.
      const int32_t status = cs.merged ? imgCodeMergedStrip(&p, sources, 0, 1)
                                       : imgCodeComponentStrip(&p, &sources[0]);
      EXPECT_EQ(one.runs, nullptr);
      EXPECT_EQ(one.image, nullptr);
      // The second component is consumed only by the merge; otherwise this attempt frees it
      // itself.
      if (!cs.merged) {
        state_->alloc.release(two.runs);
        QtzImage_free(two.image);
      }
      if (status != 0) {
        // A failed coding may leave an empty list but never a strip.
        EXPECT_EQ(strips_ == nullptr ? 0 : strips_->count, 0);
      }
      // The strips and compressor are freed per attempt so each attempt starts from none.
      imgFreeStrips(state_, &strips_);
      imgFreeJpegCompressor(state_, &compressor_);
      return status == 0;
    });
  }
}

// ---- The memory sink ----

TEST_F(StripTest, SinkGrowsByHalfOfTheNeededSize) {
  // Fields in order: state, buffer, bytes used, capacity.
  StripMemorySink sink{state_, static_cast<uint8_t *>(state_->alloc.allocate(10)), 0, 10};
  ASSERT_NE(sink.buffer, nullptr);
  std::vector<uint8_t> all;
  const struct {
    int length;
    int64_t capacity;
  } steps[] = {{8, 10}, {2, 10}, {6, 24}, {8, 24}, {1, 37}};
  for (const auto &s : steps) {
    std::vector<uint8_t> bytes(s.length);
    // Each byte is its position in the whole stream, so the final memcmp also checks the order of
    // the writes.
    for (auto &v : bytes) v = uint8_t(all.size() + (&v - bytes.data()));
    int32_t written = -1;
    ASSERT_EQ(writeToMemorySink(nullptr, &sink, bytes.data(), s.length, &written), 0);
    all.insert(all.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(written, s.length);
    EXPECT_EQ(sink.used, int64_t(all.size()));
    EXPECT_EQ(sink.capacity, s.capacity);
  }
  EXPECT_EQ(std::memcmp(sink.buffer, all.data(), all.size()), 0);
  // A growth that fails leaves the sink as it was.
  const StripMemorySink before = sink;
  // Arms the tracked heap to fail the next request, so the growth that 37 + 40 = 77 bytes need
  // fails.
  norvtest::heap.failAt = norvtest::heap.requests + 1;
  int32_t written = 0;
  std::vector<uint8_t> more(40, 7);
  EXPECT_EQ(writeToMemorySink(nullptr, &sink, more.data(), 40, &written), 1);
  // Disarmed before the release and TearDown allocate or free anything.
  norvtest::heap.failAt = -1;
  EXPECT_EQ(std::memcmp(&sink, &before, sizeof sink), 0);
  // The sink is not owned by the fixture, so its buffer is released here.
  state_->alloc.release(sink.buffer);
}

}  // namespace
