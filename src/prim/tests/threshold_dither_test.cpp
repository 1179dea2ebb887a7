// Threshold and bit reduction against per-pixel models: every depth pair, regions, masks and
// tiles for the threshold; every dither, level count, noise and depth pair for the reduction,
// channel by channel with the errors carried across channels, tiled and untiled; plus the
// documented rows, the refusals, repeatable noise, and a dithered page that box-filters back
// close to the original; the vector Floyd-Steinberg kernel against the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "imp_dither_internal.h"
#include "imp_ops.h"
#include "region_model.h"

using imp::impReduceBits;
using imp::impThreshold;
using imp::ownCalcWidthStep;
using imp::ownGetErrorStatus;

namespace {

using namespace primtest;

class Threshold : public PrimTest {};

// Reads the raw sample and, for the signed depths, narrows it to the matching signed type so the
// stored bit pattern becomes its value. For example, an 8S sample stored as 0xFF gives -1.
// Unsigned depths are returned unchanged. This lets the model compare every depth against the
// signed threshold t.
int64_t signedSample(const ImpImageHeader &im, int32_t x, int32_t y, int32_t c) {
  const uint32_t v = get(im, x, y, c);
  switch (im.depth) {
    case IMP_DEPTH_8S:
      return int8_t(v);
    case IMP_DEPTH_16S:
      return int16_t(v);
    case IMP_DEPTH_32S:
      return int32_t(v);
    default:
      return v;
  }
}

// The value the model writes for a pixel: the depth's largest value when high, and otherwise 0 for
// unsigned depths or the raw pattern of the most negative value for signed ones (0x80 is -128 in
// 8S). A 1U destination gets the bit itself, and 32S falls to the default.
uint32_t highValue(uint32_t depth, bool high) {
  switch (depth) {
    case IMP_DEPTH_1U:
      return high;
    case IMP_DEPTH_8U:
      return high ? 255 : 0;
    case IMP_DEPTH_8S:
      return high ? 127 : 0x80;
    case IMP_DEPTH_16U:
      return high ? 65535 : 0;
    case IMP_DEPTH_16S:
      return high ? 32767 : 0x8000;
    default:
      return high ? 0x7FFFFFFFu : 0x80000000u;
  }
}

// 1500 random trials, each drawing a source and destination depth, channel count, order, geometry,
// regions and mask. The expected destination is built pixel by pixel and compared with both an
// untiled and a tiled call.
TEST_F(Threshold, EqualsThePerPixelModel) {
  std::mt19937 rng(37);
  const uint32_t sources[] = {IMP_DEPTH_8U, IMP_DEPTH_8S, IMP_DEPTH_16U, IMP_DEPTH_16S,
                              IMP_DEPTH_32S};
  const uint32_t dests[] = {IMP_DEPTH_1U,  IMP_DEPTH_8U,  IMP_DEPTH_8S,
                            IMP_DEPTH_16U, IMP_DEPTH_16S, IMP_DEPTH_32S};
  for (int trial = 0; trial < 1500; ++trial) {
    const uint32_t sd = sources[pick(rng, 0, 4)], dd = dests[pick(rng, 0, 5)];
    // A 1U destination holds a single channel, so the channel count is forced to 1 there.
    const int32_t nc = dd == IMP_DEPTH_1U ? 1 : pick(rng, 1, 3);
    // Order is only drawn when there is more than one channel; a single channel always uses 0.
    const int32_t order = nc == 1 ? 0 : pick(rng, 0, 1);
    // 4 << pick(0, 2) gives 4, 8 or 16, and pick(0, 1) * 8 gives 0 or 8; the last two fields are
    // drawn in 1..90 and 1..5.
    Shape ss{nc,
             0,
             order,
             4 << pick(rng, 0, 2),
             pick(rng, 0, 1) * 8,
             sd,
             pick(rng, 1, 90),
             pick(rng, 1, 5)};
    Shape ds{nc,
             0,
             order,
             4 << pick(rng, 0, 2),
             pick(rng, 0, 1) * 8,
             dd,
             pick(rng, 1, 90),
             pick(rng, 1, 5)};
    Subject src(ss), dst(ds);
    randomise(*src.h(), rng);
    randomise(*dst.h(), rng);
    randomRegion(src, rng, false, true);
    randomRegion(dst, rng, false, true);
    if (src.mask) src.mask->h->origin = 0;
    // The threshold starts as any 32-bit value. For every depth but 32S it is folded into the
    // depth's legal range [lo, hi], because out-of-range thresholds are refused (see
    // DocumentedCasesAndRefusals).
    int32_t t = int32_t(rng());
    const int64_t lo = sd == IMP_DEPTH_8S    ? -128
                       : sd == IMP_DEPTH_16S ? -32768
                       : sd == IMP_DEPTH_32S ? INT32_MIN
                                             : 0;
    const int64_t hi = sd == IMP_DEPTH_8U    ? 255
                       : sd == IMP_DEPTH_8S  ? 127
                       : sd == IMP_DEPTH_16U ? 65535
                       : sd == IMP_DEPTH_16S ? 32767
                                             : INT32_MAX;
    // Example for 8S: lo = -128 and hi = 127, so the span is 256 and t becomes -128 + (unsigned t
    // mod 256), which lies in [-128, 127].
    if (sd != IMP_DEPTH_32S) t = int32_t(lo + int64_t(uint32_t(t)) % (hi - lo + 1));
    ImpImageHeader *S = src.h(), *D = dst.h();
    // The expected image copies D's geometry, and its last argument is D's widthStep minus the
    // minimal step, so both carry the same row padding. Copying D in first means pixels outside
    // the regions or mask keep their old values.
    Image expect(nc, dd, ds.width, ds.height, order, ds.alignment, 0,
                 D->widthStep - ownCalcWidthStep(order, dd, ds.alignment, nc, ds.width));
    copyPixels(*D, *expect.h);
    const std::vector<const ImpImageHeader *> all = {S, D};
    // Only the overlap of the two regions is written, and only where the mask allows. Each source
    // sample at (rs.x + x, rs.y + y) goes to (rd.x + x, rd.y + y). A sample equal to t counts as
    // high because the comparison is >=.
    const Rect c = commonSize(all), rs = regionOf(*S), rd = regionOf(*D);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        if (maskBit(all, x, y))
          for (int32_t k = 0; k < nc; ++k)
            set(*expect.h, rd.x + x, rd.y + y, k,
                highValue(dd, signedSample(*S, rs.x + x, rs.y + y, k) >= t));
    // Snapshot of the untouched destination, so the tiled run starts from the same contents as the
    // untiled one.
    Image before(nc, dd, ds.width, ds.height, order, ds.alignment, 0,
                 D->widthStep - ownCalcWidthStep(order, dd, ds.alignment, nc, ds.width));
    copyPixels(*D, *before.h);
    impThreshold(S, D, t);
    ASSERT_EQ(ownGetErrorStatus(), 0) << trial << " " << lastContext();
    ASSERT_TRUE(samePixels(*D, *expect.h)) << "trial " << trial << " " << sd << "->" << dd;
    copyPixels(*before.h, *D);
    // The source uses 8x16 tiles and the destination 16x8, so tile borders never line up between
    // the two images.
    TiledImage ts(*S, 8, 16), td(*D, 16, 8);
    impThreshold(ts, td, t);
    ASSERT_EQ(ownGetErrorStatus(), 0) << trial << " " << lastContext();
    td.copyTo(*D);
    ASSERT_TRUE(samePixels(*D, *expect.h)) << "tiled trial " << trial;
    ASSERT_TRUE(td.balanced() && ts.balanced());
  }
}

TEST_F(Threshold, DocumentedCasesAndRefusals) {
  Image g(1, IMP_DEPTH_8U, 3, 1), b(1, IMP_DEPTH_1U, 8, 1);
  g->imageData[0] = 253, g->imageData[1] = 254, g->imageData[2] = 255;
  b->imageData[0] = 0xFF;
  // A 1U destination already full of ones, with a region around pixels 3..5, receives 253, 254 and
  // 255 at threshold 254. The result shows the first pixel sits in the most significant bit and
  // that 254 itself goes high.
  ImpRoiRecord roi{0, 3, 0, 3, 1};
  b->roi = &roi;
  impThreshold(g, b, 254);
  EXPECT_EQ(b->imageData[0], 0xEF);  // bits 0..2 kept, then 0 1 1, the last two kept
  b->roi = nullptr;
  // Each refusal is an out-of-range threshold for the source depth, or an unsupported source depth
  // (32F, 1U). Each must give exactly one report whose context is the failed condition's text, and
  // error status -5.
  struct Case {
    uint32_t depth;
    int32_t t;
    const char *text;
  } refusals[] = {
      {IMP_DEPTH_8U, 256, "((srcImage->depth == 8) && (Threshold > 255))"},
      {IMP_DEPTH_8U, -1, "((srcImage->depth == 8) && (Threshold < 0))"},
      {IMP_DEPTH_8S, 128, "((srcImage->depth == (0x80000000| 8)) && (Threshold > 127))"},
      {IMP_DEPTH_16U, 65536, "((srcImage->depth == 16) && (Threshold > 65535))"},
      {IMP_DEPTH_16S, -32769, "((srcImage->depth == (0x80000000|16)) && (Threshold < -32768))"},
      {IMP_DEPTH_32F, 0, "(srcImage->depth == 32)"},
      {IMP_DEPTH_1U, 0, "(srcImage->depth == 1)"}};
  for (const Case &c : refusals) {
    Image s(1, c.depth, 4, 4);
    // Clearing the reports first makes seen() hold only what this call reported.
    reports().clear();
    impThreshold(s, b, c.t);
    ASSERT_EQ(seen().size(), 1u) << c.text;
    EXPECT_EQ(seen()[0].context, c.text);
    EXPECT_EQ(ownGetErrorStatus(), -5);
  }
  // An alpha-only image is left alone without a report.
  Image a(1, IMP_DEPTH_8U, 4, 4, 0, 4, 1), d(1, IMP_DEPTH_8U, 4, 4);
  // A marker value that proves the destination was not written.
  d->imageData[0] = 9;
  reports().clear();
  impThreshold(a, d, 0);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(d->imageData[0], 9);
}

// ---- Bit reduction ------------------------------------------------------------------------

class ReduceBits : public PrimTest {};

// The noise tables from the documented generator.
struct Noise {
  // 1024 noise thresholds, indexed through off by at().
  float thr[1024];
  // 1024 per-column offsets into thr; all are non-negative, since even the smallest draw, 0,
  // rounds from -0.5 to 0.
  int32_t off[1024];
  // A linear congruential generator seeded with 1999 yields 15-bit values (bits 16..30 of the
  // state). It fills thr first and then off from one stream, so the draw order fixes both tables.
  Noise(int32_t noise, bool bayer, double step) {
    uint32_t state = 1999;
    auto next = [&] {
      state = state * 1103515245u + 12345u;
      return (state >> 16) & 0x7FFF;
    };
    // g is the noise percentage as a fraction. r / 512 spans [0, 2), so for Bayer the thresholds
    // span [0, 2g). Otherwise they span about (0.5 - g) to (0.5 + g) steps; for example, noise 50
    // with r = 512 gives exactly half a step.
    const double g = noise * 0.01;
    for (float &v : thr) {
      const double r = next() % 1024;
      v = bayer ? float(r * g / 512) : float(((r * g / 512) + 0.5 - g) * step);
    }
    // Subtracting 0.5 and rounding half to even turns r = 1 into 0, r = 2 into 2 and r = 3 into 2.
    for (int32_t &o : off) o = int32_t(std::nearbyint(double(next() % 1024) - 0.5));
  }
  // The offset chosen by column plus channel is added to x + 2y, wrapped to 1024. For example, c =
  // 0, x = 1, y = 2 reads thr[(off[1] + 5) & 1023].
  double at(int32_t c, int64_t x, int64_t y) const {
    return thr[(off[(c + x) & 1023] + x + 2 * y) & 1023];
  }
};

// The 4x4 Bayer order 0..15; the model divides it by 15 so the matrix adds 0..1 step to a
// threshold.
const double kB[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Expected samples of the destination (x, y, channel), from the bit-reduction rules, with the
// errors of every row kept (row g = channel x height + y) instead of rolling rows.
std::vector<uint32_t> model(const ImpImageHeader &src, uint32_t dd, int dither, int levels,
                            int noise, int32_t channels) {
  // A 32S source is measured on an unsigned 0..2^32-1 scale by adding 2^31, so M is that scale's
  // top. Otherwise M is 65535 or 255.
  const int64_t W = src.width, H = src.height;
  const bool from32 = src.depth == IMP_DEPTH_32S, toBit = dd == IMP_DEPTH_1U;
  const double M = from32 ? 4294967295.0 : src.depth == IMP_DEPTH_16U ? 65535.0 : 255.0;
  // A 1U destination always quantises to two levels whatever levels says, so three levels to one
  // bit act as two.
  const int L = toBit ? 2 : levels;
  const double A = M / (L - 1);
  // v is the output step in fixed point, with 8 fractional bits, or 16 for 16U to 8U. For example,
  // with 8U to 8U and 4 levels, 256 * 255 / 3 - 0.5 = 21759.5 rounds to even, giving 21760; then q
  // = 1 gives 21760 >> 8 = 85 and q = 3 gives 255.
  const int64_t v = L >= 2 ? int64_t(std::nearbyint(256.0 * M / (levels - 1) - 0.5)) : 0;
  const int shift = src.depth == IMP_DEPTH_16U && dd == IMP_DEPTH_8U ? 16 : 8;
  const Noise nz(noise, dither == IMP_DITHER_BAYER, toBit ? M : A);
  std::vector<uint32_t> out(size_t(W * H * channels));
  // Keeps the errors of every row of every channel (row g = c * H + y), plus two zero rows above
  // and two zero columns either side. This keeps the reads at g - 2 and x ± 2 in range. The first
  // row of a channel after the first reads the previous channel's last rows, so errors carry
  // across channels.
  std::vector<float> E(size_t((channels * H + 2) * (W + 4)), 0.0f);
  auto err = [&](int64_t g, int64_t x) -> float & { return E[size_t((g + 2) * (W + 4) + x + 2)]; };
  auto sample = [&](int64_t x, int64_t y, int c) {
    const uint32_t r = get(src, x, y, c);
    return from32 ? double(int32_t(r)) + 2147483648.0 : double(r);
  };
  // Maps a value on the 0..2^32-1 scale to the destination. 8U floors after dividing by 2^24 and
  // caps at 255, and 16U floors after dividing by 2^16 and caps at 65535. 32S removes the 2^31
  // bias, rounds, clamps and keeps the int32 bit pattern.
  auto fromQ = [&](double q) -> uint32_t {
    if (dd == IMP_DEPTH_8U) return uint32_t(std::min(255.0, std::floor(q / 16777216.0)));
    if (dd == IMP_DEPTH_16U) return uint32_t(std::min(65535.0, std::floor(q / 65536.0)));
    return uint32_t(
        int32_t(std::clamp(std::nearbyint(q - 2147483648.0), -2147483648.0, 2147483647.0)));
  };
  // For JJH (k = 1) and Stucki (k = 2), the weights cover two samples to the left in the current
  // row and five in each of the two rows above. They sum to 48 and 42, the divisors.
  const int wc[3][2] = {{0, 7}, {5, 7}, {4, 8}},
            w1[3][5] = {{0, 1, 5, 3, 0}, {3, 5, 7, 5, 3}, {2, 4, 8, 4, 2}},
            w2[3][5] = {{0, 0, 0, 0, 0}, {1, 3, 5, 3, 1}, {1, 2, 4, 2, 1}}, div[3] = {16, 48, 42};
  const int k = dither == IMP_DITHER_FS ? 0 : dither == IMP_DITHER_JJH ? 1 : 2;
  for (int c = 0; c < channels; ++c)
    for (int64_t y = 0; y < H; ++y) {
      const int64_t g = c * H + y;
      if (dither != IMP_DITHER_FS)
        for (int64_t x = -2; x < W + 2; ++x) err(g, x) = 0;
      for (int64_t x = 0; x < W; ++x) {
        uint32_t &o = out[size_t((c * H + y) * W + x)];
        const double s = sample(x, y, c);
        // Without dither, the output is just the top bits of the sample. To one bit from 32S, any
        // non-negative sample gives 1. Otherwise the sample shifts right by the source bits minus
        // the destination bits. From 32S to 8U or 16U, the result's top bit is flipped to move
        // from signed to unsigned, so raw 0 becomes 128 for 8U.
        if (dither == IMP_DITHER_NONE) {
          const uint32_t r = get(src, x, y, c), sb = src.depth & IMP_DEPTH_MASK;
          if (toBit)
            o = from32 ? int32_t(r) >= 0 : (r >> (sb - 1)) & 1;
          else
            o = (r >> (sb - (dd & IMP_DEPTH_MASK))) ^
                (from32 && dd != IMP_DEPTH_32S ? 1u << ((dd & IMP_DEPTH_MASK) - 1) : 0);
          continue;
        }
        // The threshold is one unit times the Bayer fraction, with the noise table and -g2 added
        // when noise is set. A one-bit result from 8U or 16U is set above the threshold or at full
        // scale.
        if (dither == IMP_DITHER_BAYER) {
          const double b = kB[y & 3][x & 3] / 15.0, g2 = noise * 0.01;
          const double unit = toBit && !from32 ? M : A;
          const double T = noise ? unit * (nz.at(c, x, y) + b - g2) : unit * b;
          if (toBit && !from32) {
            o = s >= M || s > T;
            continue;
          }
          // nearbyint(x - 0.5) floors non-integer x. q then rises when the remainder exceeds T.
          // For example, with 8U to 4 levels at (0, 0), s = 100 gives q = 1 and remainder 15 > 0,
          // so q = 2 and the output is 170.
          double q = s >= M ? L - 1 : std::nearbyint(s * (L - 1) / M - 0.5);
          if (s < M && T < s - q * A) q += 1;
          o = toBit ? q >= 1 : from32 ? fromQ(q * A) : uint32_t((v * int64_t(q)) >> shift);
          continue;
        }
        double sum;
        if (k == 0) {
          // Floyd-Steinberg sums 7 from the left and 3, 5 and 1 from the row above (up-right, up,
          // up-left) in this grouping, which fixes the floating-point rounding.
          sum = ((3.0 * err(g - 1, x + 1) + 7.0 * err(g, x - 1)) + 5.0 * err(g - 1, x)) +
                err(g - 1, x - 1);
        } else {
          sum = wc[k][0] * double(err(g, x - 2)) + wc[k][1] * double(err(g, x - 1));
          for (int i = 0; i < 5; ++i) sum += w1[k][i] * double(err(g - 1, x - 2 + i));
          for (int i = 0; i < 5; ++i) sum += w2[k][i] * double(err(g - 2, x - 2 + i));
        }
        // From 32S the division is exact in double. Floyd-Steinberg uses exactly 1/16. JJH and
        // Stucki from 8U or 16U use the reciprocal rounded to float.
        const double factor = from32   ? 1.0 / div[k]
                              : k == 0 ? 0.0625
                                       : double(1.0f / float(div[k]));
        const double t = s + sum * factor;
        // Results at or above full scale and below low clamp to the ends with zero error. low is
        // 1e-7 only for Floyd-Steinberg to one bit and for JJH or Stucki to several levels, both
        // from 8U or 16U.
        const double low = from32 ? 0.0 : ((k == 0) == toBit ? 1e-7 : 0.0);
        const double thr = noise ? nz.at(c, x, y) : toBit ? M / 2 : A / 2;
        double e = 0, q = 0;
        if (t >= M)
          q = L - 1;
        else if (t < low)
          q = 0;
        else if (toBit && !from32)
          q = t <= thr ? 0 : 1, e = q ? t - M : t;
        else {
          q = std::nearbyint(t * (L - 1) / M - 0.5);
          const double r = t - q * A;
          if (r > thr)
            q += 1, e = r - A;
          else
            e = r;
        }
        // Errors are stored as float, so later rows read them at single precision.
        err(g, x) = float(e);
        // A value saturated at or above M writes the destination maximum directly, rather than v *
        // q.
        o = toBit    ? q >= 1
            : from32 ? fromQ(q * A)
            : t >= M ? (dd == IMP_DEPTH_8U ? 255 : 65535)
                     : uint32_t((v * int64_t(q)) >> shift);
      }
    }
  return out;
}

TEST_F(ReduceBits, EveryDitherEqualsThePerPixelModel) {
  std::mt19937 rng(107);
  const int dithers[] = {IMP_DITHER_NONE, IMP_DITHER_FS, IMP_DITHER_JJH, IMP_DITHER_STUCKEY,
                         IMP_DITHER_BAYER};
  const uint32_t pairs[][2] = {{IMP_DEPTH_8U, IMP_DEPTH_1U},   {IMP_DEPTH_8U, IMP_DEPTH_8U},
                               {IMP_DEPTH_16U, IMP_DEPTH_1U},  {IMP_DEPTH_16U, IMP_DEPTH_8U},
                               {IMP_DEPTH_16U, IMP_DEPTH_16U}, {IMP_DEPTH_32S, IMP_DEPTH_1U},
                               {IMP_DEPTH_32S, IMP_DEPTH_8U},  {IMP_DEPTH_32S, IMP_DEPTH_16U},
                               {IMP_DEPTH_32S, IMP_DEPTH_32S}};
  for (int trial = 0; trial < 600; ++trial) {
    // The dither cycles with the trial number, so each of the five runs 120 times.
    const int dither = dithers[trial % 5];
    const auto &pair = pairs[pick(rng, 0, 8)];
    const bool toBit = pair[1] == IMP_DEPTH_1U;
    const int32_t nc = toBit ? 1 : pick(rng, 1, 3), order = nc > 1 ? pick(rng, 0, 1) : 0;
    const int32_t W = pick(rng, 1, 45), H = pick(rng, 1, 40);
    // A 32S destination counts as 31 bits so the shift fits. Level counts reach min(300, 2^bits +
    // 1), and one-bit destinations use 2 or 3.
    const int32_t bits = pair[1] == IMP_DEPTH_32S ? 31 : int32_t(pair[1]);
    const int levels = toBit ? pick(rng, 2, 3)
                             : pick(rng, 2, int(std::min<int64_t>(300, (int64_t{1} << bits) + 1)));
    // Noise is set in about a third of the trials, at 1..100.
    const int noise = pick(rng, 0, 2) == 0 ? pick(rng, 1, 100) : 0;
    Image src(nc, pair[0], W, H, order, 4, 0, pick(rng, 0, 1) * 4);
    randomise(*src.h, rng);
    if (pick(rng, 0, 3) == 0)  // smooth content exercises the error paths more than noise
      for (int32_t c = 0; c < nc; ++c)
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x)
            set(*src.h, x, y, c, uint32_t(double(x + y) / (W + H) * sampleMask(*src.h)));
    // The destination is up to 3 columns and 2 rows larger; check() compares only the W x H area.
    Image dst(nc, pair[1], W + pick(rng, 0, 3), H + pick(rng, 0, 2), order, 8);
    const std::vector<uint32_t> expect = model(*src.h, pair[1], dither, levels, noise, nc);
    auto check = [&](const ImpImageHeader &d, const char *how) {
      for (int32_t c = 0; c < nc; ++c)
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x)
            ASSERT_EQ(get(d, x, y, c), expect[size_t((c * H + y) * W + x)])
                << how << " trial " << trial << " dither " << dither << " " << pair[0] << "->"
                << pair[1] << " levels " << levels << " noise " << noise << " at " << x << "," << y
                << "," << c;
    };
    impReduceBits(src, dst, noise, dither, levels);
    ASSERT_EQ(ownGetErrorStatus(), 0) << lastContext();
    check(*dst.h, "untiled");
    // Different tile sizes for source and destination, so the carried errors must cross unaligned
    // tile borders.
    TiledImage ts(*src.h, 16, 8), td(*dst.h, 8, 8);
    impReduceBits(ts, td, noise, dither, levels);
    ASSERT_EQ(ownGetErrorStatus(), 0) << lastContext();
    Image back(nc, pair[1], dst->width, dst->height, order, 8);
    td.copyTo(*back.h);
    check(*back.h, "tiled");
    ASSERT_TRUE(ts.balanced() && td.balanced());
  }
}

// The vector Floyd-Steinberg kernels (bands of 32 rows, AVX2 and AVX-512 lanes) against the
// plain one on the same rows and the same carried-in errors: bits, untouched bytes and the
// errors handed on are equal. Widths around the band's lag and byte edges, heights with and
// without a rest of rows, one sample of three (a colour channel), flat, smooth and noisy content.
TEST(DitherKernels, VectorFloydSteinbergEqualsThePlainKernel) {
  // AVX-512 needs both F and DQ; without them only the AVX2 result is compared with the plain one.
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  if (!avx512) std::printf("no AVX-512 on this processor: its lanes are not tested\n");
  struct Case {
    int64_t width, rows, stride;
    int content;  // 0 noise, 1 smooth ramp, 2 flat mid-grey
  };
  const Case cases[] = {{1, 32, 1, 0},   {7, 33, 1, 0},   {8, 64, 1, 1},    {61, 32, 1, 0},
                        {62, 40, 1, 2},  {63, 96, 1, 1},  {64, 65, 3, 0},   {65, 32, 1, 0},
                        {200, 70, 1, 1}, {333, 64, 3, 1}, {517, 131, 1, 0}, {1000, 32, 1, 2},
                        {129, 31, 1, 0}};
  std::mt19937 rng(72);
  for (const Case &c : cases) {
    // Rows carry 5 extra source bytes and 3 extra destination bytes. The destination starts as
    // 0xA5 and every byte up to dstStep is compared, so bytes written past the row show up. For
    // example, W = 61 gives dstStep 11.
    const int64_t W = c.width, srcStep = W * c.stride + 5, dstStep = (W + 7) / 8 + 3;
    std::vector<uint8_t> src(size_t(srcStep * c.rows));
    for (int64_t y = 0; y < c.rows; ++y)
      for (int64_t x = 0; x < W * c.stride; ++x)
        src[size_t(y * srcStep + x)] =
            c.content == 0   ? uint8_t(rng())
            : c.content == 1 ? uint8_t((x / c.stride + 3 * y) * 255 / (W + 3 * c.rows))
                             : 128;
    // Carried-in errors lie at indices 2..W+1 in [-127, 127], with two zero pads either side.
    std::vector<float> carried(size_t(W + 4), 0.0f);
    std::uniform_real_distribution<float> error(-127.0f, 127.0f);
    for (int64_t x = 0; x < W; ++x) carried[size_t(x + 2)] = error(rng);
    const imp::Lanes lanes[3] = {imp::Lanes::Plain, imp::Lanes::Avx2, imp::Lanes::Avx512};
    std::vector<uint8_t> dst[3];
    std::vector<float> rows[3][2];
    // Each lane kind runs on fresh copies of the same source and errors. The buffer behind row[1]
    // is read afterwards as the errors handed on.
    for (int wide = 0; wide < 3; ++wide) {
      dst[wide].assign(size_t(dstStep * c.rows), 0xA5);
      rows[wide][0].assign(size_t(W + 4), 0.0f);
      rows[wide][1] = carried;
      imp::DitherErrors e;
      e.count = 2, e.row[0] = rows[wide][0].data(), e.row[1] = rows[wide][1].data();
      imp::DitherJob job{};
      job.src = src.data(), job.srcStep = srcStep, job.srcStride = c.stride;
      job.srcDepth = IMP_DEPTH_8U, job.dst = dst[wide].data(), job.dstStep = dstStep;
      job.dstStride = 1, job.dstDepth = IMP_DEPTH_1U, job.width = W, job.rows = c.rows;
      job.dither = IMP_DITHER_FS, job.levels = 2;
      ASSERT_TRUE(imp::ditherFsToBits(job, e, lanes[wide]));
    }
    for (int wide = 1; wide < (avx512 ? 3 : 2); ++wide) {
      for (int64_t y = 0; y < c.rows; ++y)
        for (int64_t i = 0; i < dstStep; ++i)
          ASSERT_EQ(dst[wide][size_t(y * dstStep + i)], dst[0][size_t(y * dstStep + i)])
              << "lanes " << wide << " width " << W << " rows " << c.rows << " row " << y
              << " byte " << i;
      // memcmp compares the float bit patterns, so even a sign-of-zero difference fails.
      for (int64_t x = 0; x < W + 4; ++x)
        ASSERT_EQ(std::memcmp(&rows[wide][1][size_t(x)], &rows[0][1][size_t(x)], sizeof(float)), 0)
            << "lanes " << wide << " width " << W << " rows " << c.rows << " handed-on error at "
            << x - 2;
    }
  }
}

TEST_F(ReduceBits, DocumentedRows) {
  struct Case {
    int32_t width, height;
    std::vector<uint8_t> grey;
    // For example, eight samples of 128: 128 > 127.5 gives 1 and error -127. The next sample sees
    // 128 - 7 * 127 / 16 = 72.44, giving 0. The pattern alternates, giving 0xAA, and 127 starts
    // low instead, giving 0x55.
    std::vector<uint8_t> bytes;  // row by row
  } cases[] = {
      {10, 1, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255}, {0x00, 0xC0}},
      {8, 1, std::vector<uint8_t>(8, 128), {0xAA}},
      {8, 2, std::vector<uint8_t>(16, 128), {0xAA, 0x55}},
      {8, 1, std::vector<uint8_t>(8, 127), {0x55}},
  };
  for (const Case &c : cases) {
    Image g(1, IMP_DEPTH_8U, c.width, c.height), b(1, IMP_DEPTH_1U, c.width, c.height);
    // The destination starts all ones. The 10-wide case expects 0xC0, so the unused low bits of
    // the last byte come out as 0.
    std::fill(b->imageData, b->imageData + b->dataSize, 0xFF);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) set(*g.h, x, y, 0, c.grey[size_t(y * c.width + x)]);
    impReduceBits(g, b, 0, IMP_DITHER_FS, 2);
    const size_t perRow = c.bytes.size() / size_t(c.height);
    for (int32_t y = 0; y < c.height; ++y)
      for (size_t i = 0; i < perRow; ++i)
        EXPECT_EQ(b->imageData[y * b->widthStep + int32_t(i)], c.bytes[y * perRow + i]);
  }
}

TEST_F(ReduceBits, Refusals) {
  Image g(1, IMP_DEPTH_8U, 8, 8), b(1, IMP_DEPTH_1U, 8, 8), rgb(3, IMP_DEPTH_8U, 8, 8),
      small(1, IMP_DEPTH_1U, 4, 8), f(1, IMP_DEPTH_32F, 8, 8), f2(1, IMP_DEPTH_32F, 8, 8);
  struct Case {
    ImpImageHeader *s, *d;
    int noise, dither, levels;
    const char *text;
  } cases[] = {
      {g, b, 0, IMP_DITHER_FS, 4, "You incorrectly have set an amount of levels"},
      {g, b, 0, IMP_DITHER_BAYER, 1, "You incorrectly have set an amount of levels"},
      {g, b, 101, IMP_DITHER_FS, 2, "(( noise < 0 ) || ( noise > 100 ))"},
      {g, b, -1, 77, 2, "(( noise < 0 ) || ( noise > 100 ))"},
      {g, b, 0, 3, 2,
       "ditherType != IMP_DITHER_NONE && ditherType != IMP_DITHER_FS && ditherType != "
       "IMP_DITHER_JJH && ditherType != IMP_DITHER_STUCKEY && ditherType != IMP_DITHER_BAYER"},
      {rgb, g, 0, IMP_DITHER_FS, 2, " Depth 1u is for Gray, only"},
      {g, g, 0, IMP_DITHER_FS, 2, "This function is not an in-place function"},
      {b, b, 0, IMP_DITHER_FS, 2, "( (srcImage->depth == IMP_DEPTH_1U ))"},
      {g, small, 0, IMP_DITHER_FS, 2, "Destination image is smaller than the source image"},
      {f, f2, 0, IMP_DITHER_NONE, 2, "This function does not support depth 32F"},
  };
  for (const Case &c : cases) {
    reports().clear();
    impReduceBits(c.s, c.d, c.noise, c.dither, c.levels);
    ASSERT_EQ(seen().size(), 1u) << c.text;
    EXPECT_EQ(seen()[0].context, c.text);
    EXPECT_EQ(ownGetErrorStatus(), -5);
  }
  impReduceBits(g, b, 0, IMP_DITHER_FS, 3);  // three levels to one bit act as two
  EXPECT_EQ(ownGetErrorStatus(), 0);
}

// A 300 dpi-sized grey ramp with texture, dithered to one bit and box-filtered back (8 x 8),
// stays close to the original; the noise method gives the same bits on every run.
TEST_F(ReduceBits, DitheredPageKeepsItsToneAndNoiseRepeats) {
  // 640 x 480 splits into 80 x 60 blocks of 8 x 8. The ramp runs 0..255 across the width with a
  // sine of amplitude 20 down the rows, clamped to 0..255.
  const int32_t W = 640, H = 480;
  Image g(1, IMP_DEPTH_8U, W, H), b(1, IMP_DEPTH_1U, W, H), b2(1, IMP_DEPTH_1U, W, H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      set(*g.h, x, y, 0, uint32_t(std::clamp(255.0 * x / W + 20 * std::sin(y * 0.05), 0.0, 255.0)));
  for (int dither : {IMP_DITHER_FS, IMP_DITHER_STUCKEY, IMP_DITHER_BAYER}) {
    impReduceBits(g, b, 0, dither, 2);
    double total = 0;
    int blocks = 0;
    for (int32_t by = 0; by < H; by += 8)
      for (int32_t bx = 0; bx < W; bx += 8) {
        double grey = 0, ones = 0;
        for (int32_t y = by; y < by + 8; ++y)
          for (int32_t x = bx; x < bx + 8; ++x) grey += get(*g.h, x, y), ones += get(*b.h, x, y);
        // Per block, the mean grey is compared with 255 times the share of set bits; the average
        // gap over all blocks must stay under 6.
        total += std::abs(grey / 64 - 255.0 * ones / 64), ++blocks;
      }
    EXPECT_LT(total / blocks, 6.0) << dither;
  }
  // The same noise setting written to two images must give identical bytes. Noise 0 must then
  // differ, which shows the noise changes the result.
  impReduceBits(g, b, 30, IMP_DITHER_FS, 2);
  impReduceBits(g, b2, 30, IMP_DITHER_FS, 2);
  EXPECT_EQ(std::memcmp(b->imageData, b2->imageData, size_t(b->dataSize)), 0);
  impReduceBits(g, b2, 0, IMP_DITHER_FS, 2);
  EXPECT_NE(std::memcmp(b->imageData, b2->imageData, size_t(b->dataSize)), 0);
}

}  // namespace
