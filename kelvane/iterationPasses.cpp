#include "iterationPasses.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "constrainObject.h"

// Each pass has a plain scalar form, which also does the tail, and on x86
// AVX2 and AVX-512 forms chosen at run time, four or eight elements at a
// time.  The vector forms make the same IEEE operations in the same order as
// the scalar ones, never fused multiply-adds (the avx2 target does not
// include FMA; the avx512f target does, so contraction is turned off for
// it), so the results do not depend on which form ran.  The host's compiler
// flags are not ours, so the speed must not depend on auto-vectorisation
// either.  KELVANE_SCALAR_ONLY leaves only the scalar forms and
// KELVANE_NO_AVX512 leaves out the AVX-512 ones (the tests build the core
// each way).
#if !defined(KELVANE_SCALAR_ONLY) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// GCC 12 flags the deliberately undefined lanes inside its own AVX-512
// intrinsics as maybe uninitialised (fixed in GCC 13).
#if defined(__clang__)
#include <immintrin.h>
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#define KELVANE_AVX2 1
#define KELVANE_TARGET_AVX2 __attribute__((target("avx2")))
#if !defined(KELVANE_NO_AVX512) && !defined(__clang__)
#define KELVANE_AVX512 1
#define KELVANE_TARGET_AVX512 __attribute__((target("avx512f"), optimize("fp-contract=off")))
#else
#define KELVANE_AVX512 0
#endif
#else
#define KELVANE_AVX2 0
#define KELVANE_AVX512 0
#endif

namespace {

struct Divide {
  double count;
  double operator()(double x) const { return x / count; }
#if KELVANE_AVX2
  KELVANE_TARGET_AVX2 __m256d operator()(__m256d x) const {
    return _mm256_div_pd(x, _mm256_set1_pd(count));
  }
#endif
#if KELVANE_AVX512
  KELVANE_TARGET_AVX512 __m512d operator()(__m512d x) const {
    return _mm512_div_pd(x, _mm512_set1_pd(count));
  }
#endif
};
struct Multiply {
  double reciprocal;
  double operator()(double x) const { return x * reciprocal; }
#if KELVANE_AVX2
  KELVANE_TARGET_AVX2 __m256d operator()(__m256d x) const {
    return _mm256_mul_pd(x, _mm256_set1_pd(reciprocal));
  }
#endif
#if KELVANE_AVX512
  KELVANE_TARGET_AVX512 __m512d operator()(__m512d x) const {
    return _mm512_mul_pd(x, _mm512_set1_pd(reciprocal));
  }
#endif
};

#if KELVANE_AVX2
bool haveAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2") != 0;
  return supported;
}

// Four complex values at [k] and [k + 2] split by _mm256_unpack*_pd come in
// the element order 0, 2, 1, 3; plain arrays are brought into the same order.
constexpr int interleavedOrder = _MM_SHUFFLE(3, 1, 2, 0);

// Bitwise choice: a where mask is all ones, b where it is 0.
KELVANE_TARGET_AVX2 inline __m256d choose(__m256d mask, __m256d a, __m256d b) {
  return _mm256_blendv_pd(b, a, mask);
}

// All ones where support[k .. k+3] is 0 (outside), in the interleaved order.
KELVANE_TARGET_AVX2 inline __m256d outsideMask(const unsigned char* support) {
  std::int32_t four;
  std::memcpy(&four, support, sizeof four);
  const __m256i wide = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four));
  const __m256i outside = _mm256_cmpeq_epi64(wide, _mm256_setzero_si256());
  return _mm256_castsi256_pd(_mm256_permute4x64_epi64(outside, interleavedOrder));
}

// The correction of the weights (1, 1, 0, 0.5), as sampleCorrection gives it:
// -1 * p outside, -(p * 1) inside where p < 0, 0 elsewhere.
KELVANE_TARGET_AVX2 inline __m256d basicCorrection(__m256d p, __m256d outside) {
  const __m256d outsideCorrection = _mm256_mul_pd(_mm256_set1_pd(-1.0), p);
  const __m256d negativeCorrection =
      _mm256_xor_pd(_mm256_set1_pd(-0.0), _mm256_mul_pd(p, _mm256_set1_pd(1.0)));
  const __m256d negative = _mm256_cmp_pd(p, _mm256_setzero_pd(), _CMP_LT_OQ);
  return choose(outside, outsideCorrection, _mm256_and_pd(negative, negativeCorrection));
}
#endif

#if KELVANE_AVX512
bool haveAvx512() {
  static const bool supported = __builtin_cpu_supports("avx512f") != 0;
  return supported;
}

// Eight complex values at [k] and [k + 4] split by _mm512_unpack*_pd come in
// the element order 0, 4, 1, 5, 2, 6, 3, 7.
KELVANE_TARGET_AVX512 inline __m512i interleavedOrder8() {
  return _mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0);
}

// Bit l set where support element l of the interleaved order is 0 (outside).
KELVANE_TARGET_AVX512 inline __mmask8 outsideMask8(const unsigned char* support) {
  std::int64_t eight;
  std::memcpy(&eight, support, sizeof eight);
  const __m512i wide = _mm512_permutexvar_epi64(
      interleavedOrder8(), _mm512_cvtepu8_epi64(_mm_cvtsi64_si128(eight)));
  return _mm512_cmpeq_epi64_mask(wide, _mm512_setzero_si512());
}

// -x by flipping the sign bit, as the scalar unary minus does.
KELVANE_TARGET_AVX512 inline __m512d negate8(__m512d x) {
  return _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(INT64_MIN)));
}

// The correction of the weights (1, 1, 0, 0.5), as basicCorrection.
KELVANE_TARGET_AVX512 inline __m512d basicCorrection8(__m512d p, __mmask8 outside) {
  const __m512d outsideCorrection = _mm512_mul_pd(_mm512_set1_pd(-1.0), p);
  const __m512d negativeCorrection = negate8(_mm512_mul_pd(p, _mm512_set1_pd(1.0)));
  const __mmask8 negative = _mm512_cmp_pd_mask(p, _mm512_setzero_pd(), _CMP_LT_OQ);
  return _mm512_mask_blend_pd(outside, _mm512_maskz_mov_pd(negative, negativeCorrection),
                              outsideCorrection);
}
#endif

// The update rules: the next estimate of one element from the modulus
// projection p, the entering estimate e and the support.
struct ErRule {
  double betaER;
  double operator()(double p, double, bool inside) const {
    const double delta = sampleCorrection(p, inside, 1.0, 1.0, 0.0, 0.0);
    return delta * betaER + p;
  }
#if KELVANE_AVX2
  KELVANE_TARGET_AVX2 __m256d operator()(__m256d p, __m256d, __m256d outside) const {
    const __m256d delta = basicCorrection(p, outside);
    return _mm256_add_pd(_mm256_mul_pd(delta, _mm256_set1_pd(betaER)), p);
  }
#endif
#if KELVANE_AVX512
  KELVANE_TARGET_AVX512 __m512d operator()(__m512d p, __m512d, __mmask8 outside) const {
    const __m512d delta = basicCorrection8(p, outside);
    return _mm512_add_pd(_mm512_mul_pd(delta, _mm512_set1_pd(betaER)), p);
  }
#endif
};

struct HioRule {
  double betaHIO;
  double operator()(double p, double e, bool inside) const {
    const double delta = sampleCorrection(p, inside, 1.0, 1.0, 0.0, 0.0);
    return (-1e-10 < delta && delta < 1e-10) ? p : delta * betaHIO + e;
  }
#if KELVANE_AVX2
  KELVANE_TARGET_AVX2 __m256d operator()(__m256d p, __m256d e, __m256d outside) const {
    const __m256d delta = basicCorrection(p, outside);
    const __m256d meets =
        _mm256_and_pd(_mm256_cmp_pd(_mm256_set1_pd(-1e-10), delta, _CMP_LT_OQ),
                      _mm256_cmp_pd(delta, _mm256_set1_pd(1e-10), _CMP_LT_OQ));
    return choose(meets, p, _mm256_add_pd(_mm256_mul_pd(delta, _mm256_set1_pd(betaHIO)), e));
  }
#endif
#if KELVANE_AVX512
  KELVANE_TARGET_AVX512 __m512d operator()(__m512d p, __m512d e, __mmask8 outside) const {
    const __m512d delta = basicCorrection8(p, outside);
    const __mmask8 meets =
        _mm512_cmp_pd_mask(_mm512_set1_pd(-1e-10), delta, _CMP_LT_OQ) &
        _mm512_cmp_pd_mask(delta, _mm512_set1_pd(1e-10), _CMP_LT_OQ);
    return _mm512_mask_blend_pd(
        meets, _mm512_add_pd(_mm512_mul_pd(delta, _mm512_set1_pd(betaHIO)), e), p);
  }
#endif
};

struct HprRule {
  double betaHPR;
  double operator()(double p, double e, bool inside) const {
    const double t = 2.0 * p - e;
    return (!inside || (1.0 - betaHPR) * p > t) ? e - betaHPR * p : p;
  }
#if KELVANE_AVX2
  KELVANE_TARGET_AVX2 __m256d operator()(__m256d p, __m256d e, __m256d outside) const {
    const __m256d t = _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), p), e);
    const __m256d kept = _mm256_mul_pd(_mm256_set1_pd(1.0 - betaHPR), p);
    const __m256d reflect = _mm256_or_pd(outside, _mm256_cmp_pd(kept, t, _CMP_GT_OQ));
    return choose(reflect, _mm256_sub_pd(e, _mm256_mul_pd(_mm256_set1_pd(betaHPR), p)), p);
  }
#endif
#if KELVANE_AVX512
  KELVANE_TARGET_AVX512 __m512d operator()(__m512d p, __m512d e, __mmask8 outside) const {
    const __m512d t = _mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(2.0), p), e);
    const __m512d kept = _mm512_mul_pd(_mm512_set1_pd(1.0 - betaHPR), p);
    const __mmask8 reflect = outside | _mm512_cmp_pd_mask(kept, t, _CMP_GT_OQ);
    return _mm512_mask_blend_pd(reflect, p,
                                _mm512_sub_pd(e, _mm512_mul_pd(_mm512_set1_pd(betaHPR), p)));
  }
#endif
};

struct RaarRule {
  double beta;  // the iteration's beta_j
  double operator()(double p, double e, bool inside) const {
    const double t = 2.0 * p - e;
    return (!inside || t < -1e-10) ? beta * e + (1.0 - 2.0 * beta) * p : p;
  }
#if KELVANE_AVX2
  KELVANE_TARGET_AVX2 __m256d operator()(__m256d p, __m256d e, __m256d outside) const {
    const __m256d t = _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), p), e);
    const __m256d relax =
        _mm256_or_pd(outside, _mm256_cmp_pd(t, _mm256_set1_pd(-1e-10), _CMP_LT_OQ));
    const __m256d relaxed = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(beta), e),
                                          _mm256_mul_pd(_mm256_set1_pd(1.0 - 2.0 * beta), p));
    return choose(relax, relaxed, p);
  }
#endif
#if KELVANE_AVX512
  KELVANE_TARGET_AVX512 __m512d operator()(__m512d p, __m512d e, __mmask8 outside) const {
    const __m512d t = _mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(2.0), p), e);
    const __mmask8 relax = outside | _mm512_cmp_pd_mask(t, _mm512_set1_pd(-1e-10), _CMP_LT_OQ);
    const __m512d relaxed = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(beta), e),
                                          _mm512_mul_pd(_mm512_set1_pd(1.0 - 2.0 * beta), p));
    return _mm512_mask_blend_pd(relax, p, relaxed);
  }
#endif
};

#if KELVANE_AVX2
// The quotient is computed for every element and then selected, so the loop
// has no branch; where m is 0 or NaN the selection gives 0.
KELVANE_TARGET_AVX2 std::size_t relaxModulusAvx2(const fftw_complex* forwardOutput,
                                                 fftw_complex* backwardInput,
                                                 const double* magnitude, double alpha,
                                                 std::size_t count) {
  const __m256d alpha4 = _mm256_set1_pd(alpha);
  const __m256d zero = _mm256_setzero_pd();
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d z01 = _mm256_loadu_pd(forwardOutput[k]);
    const __m256d z23 = _mm256_loadu_pd(forwardOutput[k + 2]);
    const __m256d x = _mm256_unpacklo_pd(z01, z23);
    const __m256d y = _mm256_unpackhi_pd(z01, z23);
    const __m256d m = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)));
    const __m256d target = _mm256_permute4x64_pd(_mm256_loadu_pd(magnitude + k), interleavedOrder);
    const __m256d quotient =
        _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(alpha4, _mm256_sub_pd(target, m)), m), m);
    const __m256d f = _mm256_and_pd(_mm256_cmp_pd(m, zero, _CMP_GT_OQ), quotient);
    const __m256d re = _mm256_mul_pd(x, f);
    const __m256d im = _mm256_mul_pd(y, f);
    _mm256_storeu_pd(backwardInput[k], _mm256_unpacklo_pd(re, im));
    _mm256_storeu_pd(backwardInput[k + 2], _mm256_unpackhi_pd(re, im));
  }
  return k;
}
#endif

#if KELVANE_AVX2
// The window elements are scattered over the array, so they are gathered four
// at a time into lanes; the arithmetic is that of the scalar form.
KELVANE_TARGET_AVX2 std::size_t cutKernelWindowAvx2(double* window,
                                                    const fftw_complex* backwardOutput,
                                                    const unsigned char* support,
                                                    const std::size_t* windowIndex,
                                                    std::size_t area, const ProjectionScale& scale,
                                                    double threshold, double noiseThreshold) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d minusZero = _mm256_set1_pd(-0.0);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d factor = _mm256_set1_pd(scale.factor);
  std::size_t q = 0;
  for (; q + 4 <= area; q += 4) {
    const std::size_t* k = windowIndex + q;
    const __m256d raw = _mm256_set_pd(backwardOutput[k[3]][0], backwardOutput[k[2]][0],
                                      backwardOutput[k[1]][0], backwardOutput[k[0]][0]);
    const __m256d p = scale.multiply ? _mm256_mul_pd(raw, factor) : _mm256_div_pd(raw, factor);
    const __m256d outside = _mm256_castsi256_pd(_mm256_cmpeq_epi64(
        _mm256_set_epi64x(support[k[3]], support[k[2]], support[k[1]], support[k[0]]),
        _mm256_setzero_si256()));
    const __m256d flipped = _mm256_xor_pd(minusZero, _mm256_mul_pd(p, one));  // -(p * 1)
    __m256d correction =
        _mm256_and_pd(_mm256_cmp_pd(p, _mm256_set1_pd(threshold), _CMP_LT_OQ), flipped);
    correction = choose(_mm256_cmp_pd(p, zero, _CMP_LT_OQ), flipped, correction);
    correction = choose(outside, _mm256_mul_pd(_mm256_set1_pd(-1.0), p), correction);
    const __m256d v = _mm256_add_pd(p, correction);
    const __m256d noise = _mm256_cmp_pd(v, _mm256_set1_pd(noiseThreshold), _CMP_LT_OQ);
    _mm256_storeu_pd(window + q, _mm256_andnot_pd(noise, v));
  }
  return q;
}
#endif

#if KELVANE_AVX512
KELVANE_TARGET_AVX512 std::size_t relaxModulusAvx512(const fftw_complex* forwardOutput,
                                                     fftw_complex* backwardInput,
                                                     const double* magnitude, double alpha,
                                                     std::size_t count) {
  const __m512d alpha8 = _mm512_set1_pd(alpha);
  const __m512i order = interleavedOrder8();
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m512d z0 = _mm512_loadu_pd(forwardOutput[k]);
    const __m512d z4 = _mm512_loadu_pd(forwardOutput[k + 4]);
    const __m512d x = _mm512_unpacklo_pd(z0, z4);
    const __m512d y = _mm512_unpackhi_pd(z0, z4);
    const __m512d m = _mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(x, x), _mm512_mul_pd(y, y)));
    const __m512d target = _mm512_permutexvar_pd(order, _mm512_loadu_pd(magnitude + k));
    const __m512d quotient =
        _mm512_div_pd(_mm512_add_pd(_mm512_mul_pd(alpha8, _mm512_sub_pd(target, m)), m), m);
    const __m512d f =
        _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(m, _mm512_setzero_pd(), _CMP_GT_OQ), quotient);
    const __m512d re = _mm512_mul_pd(x, f);
    const __m512d im = _mm512_mul_pd(y, f);
    _mm512_storeu_pd(backwardInput[k], _mm512_unpacklo_pd(re, im));
    _mm512_storeu_pd(backwardInput[k + 4], _mm512_unpackhi_pd(re, im));
  }
  return k;
}
#endif

// Running state of the maxima of one projection pass.
struct MaximaLanes {
  double inside = 0.0;
  double outside = 0.0;
  bool sawNaN = false;
};

// Folding max(m, inside ? p : 0) is the same as folding p into the inside
// maximum alone, since that maximum starts at 0 (and likewise outside).
template <class Scale, class Rule>
void projectScalar(const fftw_complex* backwardOutput, const unsigned char* support,
                   fftw_complex* estimate, std::size_t begin, std::size_t count, Scale scale,
                   Rule rule, MaximaLanes& lanes) {
  for (std::size_t k = begin; k < count; ++k) {
    const double p = scale(backwardOutput[k][0]);
    const bool inside = support[k] != 0;
    lanes.sawNaN |= std::isnan(p);
    lanes.inside = foldMaximum(lanes.inside, inside ? p : 0.0);
    lanes.outside = foldMaximum(lanes.outside, inside ? 0.0 : p);
    estimate[k][0] = rule(p, estimate[k][0], inside);
  }
}

#if KELVANE_AVX2
template <class Scale, class Rule>
KELVANE_TARGET_AVX2 std::size_t projectAvx2(const fftw_complex* backwardOutput,
                                            const unsigned char* support,
                                            fftw_complex* estimate, std::size_t count,
                                            Scale scale, Rule rule, MaximaLanes& lanes) {
  const __m256d zero = _mm256_setzero_pd();
  __m256d inside4 = zero;
  __m256d outside4 = zero;
  __m256d nan4 = zero;
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d p = scale(_mm256_unpacklo_pd(_mm256_loadu_pd(backwardOutput[k]),
                                               _mm256_loadu_pd(backwardOutput[k + 2])));
    const __m256d e =
        _mm256_unpacklo_pd(_mm256_loadu_pd(estimate[k]), _mm256_loadu_pd(estimate[k + 2]));
    const __m256d outside = outsideMask(support + k);
    nan4 = _mm256_or_pd(nan4, _mm256_cmp_pd(p, p, _CMP_UNORD_Q));
    // _mm256_max_pd(m, s) is m > s ? m : s, which is foldMaximum itself.
    inside4 = _mm256_max_pd(inside4, _mm256_andnot_pd(outside, p));
    outside4 = _mm256_max_pd(outside4, _mm256_and_pd(outside, p));
    const __m256d next = rule(p, e, outside);
    _mm256_storeu_pd(estimate[k], _mm256_unpacklo_pd(next, zero));
    _mm256_storeu_pd(estimate[k + 2], _mm256_unpackhi_pd(next, zero));
  }
  double inside[4];
  double outside[4];
  _mm256_storeu_pd(inside, inside4);
  _mm256_storeu_pd(outside, outside4);
  for (int l = 0; l < 4; ++l) {
    lanes.inside = foldMaximum(lanes.inside, inside[l]);
    lanes.outside = foldMaximum(lanes.outside, outside[l]);
  }
  lanes.sawNaN = _mm256_movemask_pd(nan4) != 0;
  return k;
}
#endif

#if KELVANE_AVX512
template <class Scale, class Rule>
KELVANE_TARGET_AVX512 std::size_t projectAvx512(const fftw_complex* backwardOutput,
                                                const unsigned char* support,
                                                fftw_complex* estimate, std::size_t count,
                                                Scale scale, Rule rule, MaximaLanes& lanes) {
  const __m512d zero = _mm512_setzero_pd();
  __m512d inside8 = zero;
  __m512d outside8 = zero;
  __mmask8 nan8 = 0;
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m512d p = scale(_mm512_unpacklo_pd(_mm512_loadu_pd(backwardOutput[k]),
                                               _mm512_loadu_pd(backwardOutput[k + 4])));
    const __m512d e =
        _mm512_unpacklo_pd(_mm512_loadu_pd(estimate[k]), _mm512_loadu_pd(estimate[k + 4]));
    const __mmask8 outside = outsideMask8(support + k);
    nan8 |= _mm512_cmp_pd_mask(p, p, _CMP_UNORD_Q);
    // _mm512_max_pd(m, s) is m > s ? m : s, which is foldMaximum itself.
    inside8 = _mm512_max_pd(inside8, _mm512_maskz_mov_pd(static_cast<__mmask8>(~outside), p));
    outside8 = _mm512_max_pd(outside8, _mm512_maskz_mov_pd(outside, p));
    const __m512d next = rule(p, e, outside);
    _mm512_storeu_pd(estimate[k], _mm512_unpacklo_pd(next, zero));
    _mm512_storeu_pd(estimate[k + 4], _mm512_unpackhi_pd(next, zero));
  }
  double inside[8];
  double outside[8];
  _mm512_storeu_pd(inside, inside8);
  _mm512_storeu_pd(outside, outside8);
  for (int l = 0; l < 8; ++l) {
    lanes.inside = foldMaximum(lanes.inside, inside[l]);
    lanes.outside = foldMaximum(lanes.outside, outside[l]);
  }
  lanes.sawNaN = nan8 != 0;
  return k;
}
#endif

template <class Scale, class Rule>
ProjectionMaxima project(const fftw_complex* backwardOutput, const unsigned char* support,
                         fftw_complex* estimate, std::size_t count, Scale scale, Rule rule) {
  MaximaLanes lanes;
  std::size_t k = 0;
#if KELVANE_AVX512
  if (haveAvx512()) {
    k = projectAvx512(backwardOutput, support, estimate, count, scale, rule, lanes);
  } else
#endif
#if KELVANE_AVX2
  if (haveAvx2()) k = projectAvx2(backwardOutput, support, estimate, count, scale, rule, lanes);
#endif
  projectScalar(backwardOutput, support, estimate, k, count, scale, rule, lanes);
  ProjectionMaxima maxima{lanes.inside, lanes.outside};
  if (!lanes.sawNaN) return maxima;
  // Without NaN the maxima do not depend on the order of folding (only the
  // sign of a zero maximum can, and the maxima are only compared); with a NaN
  // they do, so they are folded again in index order.
  maxima = ProjectionMaxima{0.0, 0.0};
  for (k = 0; k < count; ++k) {
    const double p = scale(backwardOutput[k][0]);
    if (support[k] != 0) {
      maxima.largestInside = foldMaximum(maxima.largestInside, p);
    } else {
      maxima.largestOutside = foldMaximum(maxima.largestOutside, p);
    }
  }
  return maxima;
}

template <class Scale>
ProjectionMaxima projectWithRule(const fftw_complex* backwardOutput, const unsigned char* support,
                                 fftw_complex* estimate, std::size_t count, Scale scale,
                                 RetrievalMode rule, double beta) {
  switch (rule) {
    case modeER:
      return project(backwardOutput, support, estimate, count, scale, ErRule{beta});
    case modeHIO:
      return project(backwardOutput, support, estimate, count, scale, HioRule{beta});
    case modeHPR:
      return project(backwardOutput, support, estimate, count, scale, HprRule{beta});
    case modeRAAR:
    default:
      return project(backwardOutput, support, estimate, count, scale, RaarRule{beta});
  }
}

}  // namespace

ProjectionScale projectionScale(std::size_t count) {
  const bool powerOfTwo = count != 0 && (count & (count - 1)) == 0;
  const double countAsDouble = static_cast<double>(count);
  return powerOfTwo ? ProjectionScale{true, 1.0 / countAsDouble}
                    : ProjectionScale{false, countAsDouble};
}

void relaxModulus(const fftw_complex* forwardOutput, fftw_complex* backwardInput,
                  const double* magnitude, double alpha, std::size_t count) {
  std::size_t k = 0;
#if KELVANE_AVX512
  if (haveAvx512()) {
    k = relaxModulusAvx512(forwardOutput, backwardInput, magnitude, alpha, count);
  } else
#endif
#if KELVANE_AVX2
  if (haveAvx2()) k = relaxModulusAvx2(forwardOutput, backwardInput, magnitude, alpha, count);
#endif
  for (; k < count; ++k) {
    const double x = forwardOutput[k][0];
    const double y = forwardOutput[k][1];
    const double m = std::sqrt(x * x + y * y);
    const double quotient = (alpha * (magnitude[k] - m) + m) / m;
    backwardInput[k][0] = x * (m > 0.0 ? quotient : 0.0);
    backwardInput[k][1] = y * (m > 0.0 ? quotient : 0.0);
  }
}

void imposeGivenPhases(fftw_complex* backwardInput, const double* magnitude,
                       const unsigned char* givenMask, const double* givenCos,
                       const double* givenSin, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (givenMask[k] != 0) {
      backwardInput[k][0] = givenCos[k] * magnitude[k];
      backwardInput[k][1] = magnitude[k] * givenSin[k];
    }
  }
}

void cutKernelWindow(double* window, const fftw_complex* backwardOutput,
                     const unsigned char* support, const std::size_t* windowIndex,
                     std::size_t area, const ProjectionScale& scale, double threshold,
                     double noiseThreshold) {
  std::size_t q = 0;
#if KELVANE_AVX2
  if (haveAvx2()) {
    q = cutKernelWindowAvx2(window, backwardOutput, support, windowIndex, area, scale, threshold,
                            noiseThreshold);
  }
#endif
  for (; q < area; ++q) {
    const std::size_t k = windowIndex[q];
    const double p = scaleProjection(scale, backwardOutput[k][0]);
    const double v = p + sampleCorrection(p, support[k] != 0, 1.0, 1.0, 1.0, threshold);
    window[q] = v < noiseThreshold ? 0.0 : v;
  }
}

ProjectionMaxima projectAndUpdate(const fftw_complex* backwardOutput,
                                  const unsigned char* support, fftw_complex* estimate,
                                  std::size_t count, const ProjectionScale& scale,
                                  RetrievalMode rule, double beta) {
  if (scale.multiply) {
    return projectWithRule(backwardOutput, support, estimate, count, Multiply{scale.factor}, rule,
                           beta);
  }
  return projectWithRule(backwardOutput, support, estimate, count, Divide{scale.factor}, rule,
                         beta);
}
