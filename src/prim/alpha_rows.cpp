// Alpha-compositing row kernels on contiguous rows (planar images): one colour-row and one
// alpha-row kernel per composite type and depth, in SSE2 (16 samples a step at depth 8, 8 at
// depth 16) with a scalar twin. Both give exactly the integer rules of imp_alpha_internal.h.
//
// Depth 8: products of bytes in 16-bit lanes (even and odd bytes apart), mul = (p + 1 +
// (p >> 8)) >> 8, M - a as a XOR 0xFF, sums with unsigned saturating byte adds. Depth 16: the
// high half of the product from the unsigned high multiply and a carry that is 1 exactly when
// low + high >= 0xFFFF (the saturating sum less 0xFFFE), M - a as a XOR 0xFFFF, saturating adds.
#include <emmintrin.h>

#include "imp_alpha_internal.h"

namespace imp {

namespace {

// Vector arithmetic of one depth.
struct Vec8 {
  // Even and odd bytes are multiplied separately in 16-bit lanes so that no byte product
  // overflows. For example, 128·128 gives p = 16384, then (16384 + 1 + 64) >> 8 = 64, and 255·255
  // gives 65025 + 1 + 254 = 65280, so 255 stays 255.
  static __m128i mul(__m128i x, __m128i y) {
    const __m128i lowMask = _mm_set1_epi16(0x00FF), one = _mm_set1_epi16(1);
    const __m128i pe = _mm_mullo_epi16(_mm_and_si128(x, lowMask), _mm_and_si128(y, lowMask));
    const __m128i po = _mm_mullo_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8));
    // The even result is shifted down into the lane's low byte. Its high byte is zero because the
    // result is at most 255, which leaves room for the odd byte.
    const __m128i re =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(pe, one), _mm_srli_epi16(pe, 8)), 8);
    // The odd result needs no shift: masking away the low byte of the lane leaves (po + 1 + (po >>
    // 8)) >> 8 already sitting in the high byte.
    const __m128i ro =
        _mm_andnot_si128(lowMask, _mm_add_epi16(_mm_add_epi16(po, one), _mm_srli_epi16(po, 8)));
    return _mm_or_si128(re, ro);
  }
  static __m128i add(__m128i x, __m128i y) { return _mm_adds_epu8(x, y); }
  static __m128i inv(__m128i x) { return _mm_xor_si128(x, _mm_set1_epi8(-1)); }
};

struct Vec16 {
  static __m128i mul(__m128i x, __m128i y) {
    const __m128i hi = _mm_mulhi_epu16(x, y), lo = _mm_mullo_epi16(x, y);
    // The constant -2 is 0xFFFE. The saturating sum tops out at 0xFFFF, so subtracting 0xFFFE
    // leaves 0 or 1. For 0xFFFF·0xFFFF, hi = 0xFFFE and lo = 1; the sum is 0xFFFF, the carry is 1,
    // and the result is 0xFFFF.
    const __m128i carry = _mm_subs_epu16(_mm_adds_epu16(lo, hi), _mm_set1_epi16(-2));
    // The sum cannot wrap: hi is at most 0xFFFE, and the carry is 1 at most.
    return _mm_add_epi16(hi, carry);
  }
  static __m128i add(__m128i x, __m128i y) { return _mm_adds_epu16(x, y); }
  // XOR with all ones equals M - a because M is the all-ones value of the lane width.
  static __m128i inv(__m128i x) { return _mm_xor_si128(x, _mm_set1_epi16(-1)); }
};

// The rules of a type on any arithmetic (vectors or scalars): colour and alpha.
template <class Ops, class V>
V colourRule(int type, V A, V B, V a, V b) {
  // Colours A and B reach this point already multiplied by their own alphas. Cases 0 to 4 follow
  // the Porter-Duff over, in, out, atop and xor rules, and any other type value falls to the
  // saturating sum (plus).
  switch (type) {
    case 0:
      return Ops::add(A, Ops::mul(Ops::inv(a), B));
    case 1:
      return Ops::mul(A, b);
    case 2:
      return Ops::mul(Ops::inv(b), A);
    case 3:
      return Ops::add(Ops::mul(A, b), Ops::mul(Ops::inv(a), B));
    case 4:
      return Ops::add(Ops::mul(Ops::inv(b), A), Ops::mul(Ops::inv(a), B));
    default:
      return Ops::add(A, B);
  }
}

template <class Ops, class V>
V alphaRule(int type, V a, V b) {
  switch (type) {
    case 0:
      return Ops::add(a, Ops::mul(Ops::inv(a), b));
    case 1:
      return Ops::mul(a, b);
    case 2:
      return Ops::mul(Ops::inv(b), a);
    case 3:
      // For this type the result alpha is B's alpha unchanged, because the A·b and (M - a)·B terms
      // of the colour rule together cover b.
      return b;
    case 4:
      return Ops::add(Ops::mul(Ops::inv(b), a), Ops::mul(Ops::inv(a), b));
    default:
      return Ops::add(a, b);
  }
}

template <int Depth>
struct Scalar {
  // M is the all-ones value of the depth, so inv and the clamp in add match the XOR and the
  // saturating adds of the vector types.
  static constexpr uint32_t M = Depth == 8 ? 255 : 65535;
  static uint32_t mul(uint32_t x, uint32_t y) { return alphaMul<Depth>(x, y); }
  // x + y is at most 2·65535, so it cannot overflow uint32_t before the clamp.
  static uint32_t add(uint32_t x, uint32_t y) { return std::min(M, x + y); }
  static uint32_t inv(uint32_t x) { return M - x; }
};

template <int Depth, class T = std::conditional_t<Depth == 8, uint8_t, uint16_t>>
void scalarColour(int type, const T *A, const T *aA, const T *B, const T *aB, T *dst, int64_t n,
                  int32_t premul, int64_t from) {
  using S = Scalar<Depth>;
  for (int64_t i = from; i < n; ++i) {
    // Without a second alpha row, b is the complement of A's alpha; at depth 8, a = 200 gives b =
    // 55. The vector kernels derive b the same way, with inv.
    const uint32_t a = aA[i], b = aB ? aB[i] : S::M - a;
    // When premul is zero, each colour is first scaled by its own alpha. At depth 8, A = 200 with
    // a = 128 becomes (25600 + 1 + 100) >> 8 = 100.
    const uint32_t pa = premul ? A[i] : S::mul(A[i], a), pb = premul ? B[i] : S::mul(B[i], b);
    // The narrowing cast loses nothing, because every rule yields a value of at most M.
    dst[i] = static_cast<T>(colourRule<S>(type, pa, pb, a, b));
  }
}

template <int Depth, class T = std::conditional_t<Depth == 8, uint8_t, uint16_t>>
void scalarAlpha(int type, const T *aA, const T *aB, T *dst, int64_t n, int64_t from) {
  using S = Scalar<Depth>;
  for (int64_t i = from; i < n; ++i) {
    const uint32_t a = aA[i], b = aB ? aB[i] : S::M - a;
    dst[i] = static_cast<T>(alphaRule<S>(type, a, b));
  }
}

// Loads are unaligned, so rows need no 16-byte alignment.
inline __m128i load(const void *p) {
  return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

}  // namespace

template <int Depth>
void ownAlphaColorRowScalar(int type, const void *A, const void *aA, const void *B, const void *aB,
                            void *dst, int64_t n, int32_t premul) {
  using T = std::conditional_t<Depth == 8, uint8_t, uint16_t>;
  scalarColour<Depth>(type, static_cast<const T *>(A), static_cast<const T *>(aA),
                      static_cast<const T *>(B), static_cast<const T *>(aB), static_cast<T *>(dst),
                      n, premul, 0);
}

template <int Depth>
void ownAlphaAlphaRowScalar(int type, const void *aA, const void *aB, void *dst, int64_t n) {
  using T = std::conditional_t<Depth == 8, uint8_t, uint16_t>;
  scalarAlpha<Depth>(type, static_cast<const T *>(aA), static_cast<const T *>(aB),
                     static_cast<T *>(dst), n, 0);
}

template <int Depth>
void ownAlphaColorRowMmx(int type, const void *A, const void *aA, const void *B, const void *aB,
                         void *dst, int64_t n, int32_t premul) {
  using T = std::conditional_t<Depth == 8, uint8_t, uint16_t>;
  using Ops = std::conditional_t<Depth == 8, Vec8, Vec16>;
  // kStep is one 16-byte register of samples: 16 at depth 8 and 8 at depth 16.
  constexpr int64_t kStep = 16 / sizeof(T);
  const T *pA = static_cast<const T *>(A), *paA = static_cast<const T *>(aA);
  const T *pB = static_cast<const T *>(B), *paB = static_cast<const T *>(aB);
  T *d = static_cast<T *>(dst);
  int64_t i = 0;
  // Only whole registers are processed here. With n = 37 at depth 8, the blocks start at 0 and 16,
  // and i ends at 32.
  for (; i + kStep <= n; i += kStep) {
    const __m128i a = load(paA + i), b = paB ? load(paB + i) : Ops::inv(a);
    __m128i va = load(pA + i), vb = load(pB + i);
    // The comma joins both assignments under the one condition, matching the scalar premul choice.
    if (!premul) va = Ops::mul(va, a), vb = Ops::mul(vb, b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), colourRule<Ops>(type, va, vb, a, b));
  }
  // The scalar twin finishes the remaining samples from i onwards, or the whole row when n <
  // kStep. Both paths give identical integers, so the seam is invisible.
  scalarColour<Depth>(type, pA, paA, pB, paB, d, n, premul, i);
}

template <int Depth>
void ownAlphaAlphaRowMmx(int type, const void *aA, const void *aB, void *dst, int64_t n) {
  using T = std::conditional_t<Depth == 8, uint8_t, uint16_t>;
  using Ops = std::conditional_t<Depth == 8, Vec8, Vec16>;
  constexpr int64_t kStep = 16 / sizeof(T);
  const T *paA = static_cast<const T *>(aA), *paB = static_cast<const T *>(aB);
  T *d = static_cast<T *>(dst);
  int64_t i = 0;
  // The loop bound keeps the stores inside the n samples of dst, and the tail is left to
  // scalarAlpha.
  for (; i + kStep <= n; i += kStep) {
    const __m128i a = load(paA + i), b = paB ? load(paB + i) : Ops::inv(a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), alphaRule<Ops>(type, a, b));
  }
  scalarAlpha<Depth>(type, paA, paB, d, n, i);
}

// The templates are defined only in this unit, so these explicit instantiations provide the
// symbols for depths 8 and 16, and for no other depth.
template void ownAlphaColorRowScalar<8>(int, const void *, const void *, const void *, const void *,
                                        void *, int64_t, int32_t);
template void ownAlphaColorRowScalar<16>(int, const void *, const void *, const void *,
                                         const void *, void *, int64_t, int32_t);
template void ownAlphaAlphaRowScalar<8>(int, const void *, const void *, void *, int64_t);
template void ownAlphaAlphaRowScalar<16>(int, const void *, const void *, void *, int64_t);
template void ownAlphaColorRowMmx<8>(int, const void *, const void *, const void *, const void *,
                                     void *, int64_t, int32_t);
template void ownAlphaColorRowMmx<16>(int, const void *, const void *, const void *, const void *,
                                      void *, int64_t, int32_t);
template void ownAlphaAlphaRowMmx<8>(int, const void *, const void *, void *, int64_t);
template void ownAlphaAlphaRowMmx<16>(int, const void *, const void *, void *, int64_t);

}  // namespace imp
