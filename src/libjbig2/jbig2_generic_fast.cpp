// The optimised generic region procedure: contexts from shift registers over the row words.
//
// For each word of 32 pixels, rows y - 1 and y - 2 are held as 64-bit windows (see
// jbig2_generic_context.h), so the template never needs a bounds test. The pixels decoded so
// far in the row are a register hc (bit 0 = x - 1). The context of each template is then one
// field of each window and a mask of hc, shifted into place (bit order of T.88 6.2.5.3).
#include <algorithm>
#include <bit>
#include <cstring>

#include "jbig2_generic.h"
#include "jbig2_generic_context.h"
#include "jbig2_report.h"

using mq::mqDecode;

namespace jbig2 {

namespace {

using namespace jbgeneric;

// The AT pixels of the template away from their nominal places, their context bits cleared
// from *keep; returns how many.
template <int Tmpl>
int movedAtPixels(const Jbig2GenericTemplate &t, AtPixel *at, uint32_t *keep) {
  constexpr int kAtCount = Tmpl == 0 ? 4 : 1;
  int moved = 0;
  for (int k = 0; k < kAtCount; ++k) {
    if (atPixelNominal(t, k)) continue;
    at[moved++] = {t.atx[k], t.aty[k], kAtBit[Tmpl][k]};
    *keep &= ~(1u << kAtBit[Tmpl][k]);
  }
  return moved;
}

// Where each moved AT pixel is read for the word at column x0 of row y (see AtSource).
[[gnu::always_inline]] inline void atSourcesOfWord(const Jbig2Bitmap &img, const AtPixel *at,
                                                   int moved, int32_t y, int32_t x0, int32_t words,
                                                   AtSource *src) {
  for (int k = 0; k < moved; ++k) {
    const bool inHc = at[k].dy == 0 && at[k].dx >= -32;
    const int64_t ya = int64_t{y} + at[k].dy;
    const uint32_t *rowA = inHc || ya < 0 ? nullptr : img.words + ya * img.wordsPerRow;
    src[k] = {inHc ? -at[k].dx - 1 : 0, inHc ? 1u : 0u,
              windowAt(rowA, int64_t{x0} + at[k].dx - 16, words)};
  }
}

// How many of the next `run` decisions in a context whose MPS is white with probability
// estimate qe are MPS without renormalisation; the decoder's A and C are lowered by them. A is
// at least 0x8000 between decisions and falls by Qe at each MPS, C's upper half by Qe too: the
// whole run is MPS without renormalisation when both stay in range after its last decision
// (T.88 E.3.2), which one product tells; otherwise decision by decision.
[[gnu::always_inline]] inline int whiteMpsRun(MqDecoder &md, uint32_t qe, int run) {
  uint32_t a = md.a, c = md.c;
  int j = 0;
  const uint32_t spanQe = static_cast<uint32_t>(run) * qe;
  if (run > 0 && spanQe <= a - 0x8000 && spanQe <= (c >> 16)) {
    a -= spanQe;
    c -= spanQe << 16;
    j = run;
  }
  while (j < run && (c >> 16) >= qe && ((a - qe) & 0x8000)) {
    a -= qe;
    c -= qe << 16;
    ++j;
  }
  if (j > 0) {
    md.a = static_cast<uint16_t>(a);
    md.c = c;
  }
  return j;
}

template <int Tmpl, bool Nominal, bool Skip>
void decodeRows(const Jbig2Bitmap &img, const Jbig2GenericTemplate &t, uint8_t *cx,
                MqDecoder *decoder, const Jbig2Bitmap *skip) {
  // The windows' fields always hold the nominal AT places; without Nominal the context bits of
  // the AT pixels that are elsewhere are cleared and read from their own windows instead.
  constexpr Fields F = kFields<Tmpl, true>;
  // Columns left of x (L) in each row's field, and the shifts that bring a window, shifted left
  // by one per pixel, to its field in the context (below).
  constexpr int span1 = std::bit_width(F.m1), span2 = std::bit_width(F.m2);
  constexpr int l1 = span1 - 1 - F.r1, l2 = F.m2 != 0 ? span2 - 1 - F.r2 : 0;
  constexpr int down1 = 64 - span1 - F.s1, down2 = F.m2 != 0 ? 64 - span2 - F.s2 : 0;
  const int32_t width = img.width;
  const int32_t stride = img.wordsPerRow;
  const int32_t words = (width + 31) >> 5;
  AtPixel at[4] = {};
  uint32_t keep = ~0u;
  const int moved = Nominal ? 0 : movedAtPixels<Tmpl>(t, at, &keep);
  MqDecoder md = *decoder;
  int ltp = 0;
  for (int32_t y = 0; y < img.height; ++y) {
    uint32_t *row = img.words + static_cast<int64_t>(y) * stride;
    const uint32_t *row1 = y >= 1 ? row - stride : nullptr;
    const uint32_t *row2 = y >= 2 && F.m2 != 0 ? row - 2 * stride : nullptr;
    if (t.tpgdon) {
      ltp ^= mqDecode(md, &cx[kSltp[Tmpl]]);
      if (ltp) {
        if (row1 != nullptr) std::memcpy(row, row1, sizeof(uint32_t) * words);
        continue;
      }
    }
    // The pixels decoded so far in the row, the last one in bit 0: bits 0 to 31 are also the
    // word being decoded, and the pixels left of x of the template are its low bits.
    uint64_t hc = 0;
    for (int32_t w = 0; w < words; ++w) {
      // Each window shifted so that its field of pixel i is its top bits; it moves left by one
      // per pixel. Bits right of the window are 0 and the field never reaches them.
      uint64_t u1 = window(row1, w, words) << (16 - l1);
      uint64_t u2 = window(row2, w, words) << (16 - l2);
      uint32_t skipWord = Skip ? skip->words[static_cast<int64_t>(y) * skip->wordsPerRow + w] : 0;
      const int32_t x0 = w << 5;
      const int n = width - x0 < 32 ? width - x0 : 32;
      AtSource src[4] = {};
      if (!Nominal) atSourcesOfWord(img, at, moved, y, x0, words, src);
      for (int i = 0; i < n;) {
        uint32_t bit = 0;
        if (!Skip || (skipWord & 0x80000000u) == 0) {
          uint32_t context = (static_cast<uint32_t>(hc) & F.mc) |
                             (static_cast<uint32_t>(u1 >> down1) & (F.m1 << F.s1)) |
                             (static_cast<uint32_t>(u2 >> down2) & (F.m2 << F.s2));
          if (Nominal && !Skip && context == 0 && (cx[0] & 0x80) == 0) {
            // A white run with white as the MPS: as long as the rows above stay white and the
            // decisions are MPS without renormalisation, the context stays 0 and its byte does
            // not change. (Skipped pixels take no decision, so a skip map has no such runs.)
            const int run1 = u1 == 0 ? 64 : std::countl_zero(u1);
            const int run2 = u2 == 0 ? 64 : std::countl_zero(u2);
            const int run =
                std::min(n - i, std::min(run1 - (span1 - 1), F.m2 != 0 ? run2 - (span2 - 1) : 64));
            if (const int j = whiteMpsRun(md, kMqStates.e[cx[0]].qe, run); j > 0) {
              hc <<= j;
              u1 <<= j;
              u2 <<= j;
              i += j;
              continue;
            }
          }
          if (!Nominal) {
            context &= keep;
            for (int k = 0; k < moved; ++k)
              context |= ((static_cast<uint32_t>(hc >> src[k].shift) & src[k].mask) |
                          (static_cast<uint32_t>(src[k].window >> (47 - i)) & 1))
                         << at[k].bit;
          }
          bit = static_cast<uint32_t>(mqDecode(md, &cx[context]));
        }
        hc = (hc << 1) | bit;
        u1 <<= 1;
        u2 <<= 1;
        if (Skip) skipWord <<= 1;
        ++i;
      }
      const uint32_t out = static_cast<uint32_t>(hc);
      row[w] = n == 32 ? out : out << (32 - n);
    }
  }
  *decoder = md;
}

template <int Tmpl>
void dispatch(const Jbig2Bitmap &img, const Jbig2GenericTemplate &t, uint8_t *cx, MqDecoder *dec,
              const Jbig2Bitmap *skip) {
  // Nominal AT pixels are fields of the row windows, with or without a skip map (the gray-scale
  // planes of halftone regions have both); moved ones are read pixel by pixel.
  const bool nominal = atNominal(t);
  if (skip != nullptr && nominal)
    decodeRows<Tmpl, true, true>(img, t, cx, dec, skip);
  else if (skip != nullptr)
    decodeRows<Tmpl, false, true>(img, t, cx, dec, skip);
  else if (nominal)
    decodeRows<Tmpl, true, false>(img, t, cx, dec, nullptr);
  else
    decodeRows<Tmpl, false, false>(img, t, cx, dec, nullptr);
}

}  // namespace

int64_t genericPixelCost(const Jbig2GenericTemplate &t) {
  return atNominal(t) ? 1 : kJbMovedAtCost;
}

void decodeGenericWords(const Jbig2Bitmap &image, const Jbig2GenericTemplate &t, uint8_t *cx,
                        MqDecoder *dec, const Jbig2Bitmap *skip) {
  if (image.width <= 0 || image.height <= 0) return;
  switch (t.tmpl) {
    case 0:
      dispatch<0>(image, t, cx, dec, skip);
      break;
    case 1:
      dispatch<1>(image, t, cx, dec, skip);
      break;
    case 2:
      dispatch<2>(image, t, cx, dec, skip);
      break;
    default:
      dispatch<3>(image, t, cx, dec, skip);
      break;
  }
}

}  // namespace jbig2
