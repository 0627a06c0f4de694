#include "iterationPasses.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "objectConstraint.h"
#include "vectorTargets.h"

// Each pass is written once (iterationPassForms.inc) over a lane type, and
// compiled for each lane type this build offers: one lane, and on x86 four
// (AVX2) and eight (AVX-512) lanes, each under its own target so that the
// module needs no processor flags of its own (the MATLAB and Octave mex
// builds pass none).  The widest form the processor runs is chosen at run
// time; the one-lane form does the tail.  The lane types make the same IEEE
// operations in the same order as the one-lane form, never fused
// multiply-adds (the build turns contraction off, and strict ISO C++ has it
// off by default), so the results do not depend on which form ran.
// KELVANE_SCALAR_ONLY leaves only the one-lane form and KELVANE_NO_AVX512
// leaves out the eight-lane one (the tests build the core each way).
#if !defined(KELVANE_SCALAR_ONLY) && KT_X86_TARGETS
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
#if !defined(KELVANE_NO_AVX512)
#define KELVANE_AVX512 1
#else
#define KELVANE_AVX512 0
#endif
#else
#define KELVANE_AVX2 0
#define KELVANE_AVX512 0
#endif

namespace kelvane {

namespace {

// Running maxima of a projection pass; `sawNaN` says that the fold order
// mattered (see projectAndUpdate).
struct MaximaState {
  double inside = 0.0;
  double outside = 0.0;
  bool sawNaN = false;
};

// ---- one lane ----------------------------------------------------------

struct ScalarLanes {
  using V = double;
  using M = bool;
  static constexpr std::size_t L = 1;
  static V load(const double* p) { return *p; }
  static void store(double* p, V v) { *p = v; }
  static V set(double x) { return x; }
  static V zero() { return 0.0; }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static V div(V a, V b) { return a / b; }
  static V sqrt(V a) { return std::sqrt(a); }
  static V neg(V a) { return -a; }
  static V reverse(V a) { return a; }
  static V max(V a, V b) { return a > b ? a : b; }
  static M lt(V a, V b) { return a < b; }
  static M isNaN(V a) { return std::isnan(a); }
  static M none() { return false; }
  static M both(M a, M b) { return a && b; }
  static M either(M a, M b) { return a || b; }
  static M maskNot(M a) { return !a; }
  static bool any(M a) { return a; }
  static V select(M m, V a, V b) { return m ? a : b; }
  static V keep(M m, V a) { return m ? a : 0.0; }
  static M outsideOf(const unsigned char* support) { return *support == 0; }
  static void loadComplex(const double* z, V& x, V& y) {
    x = z[0];
    y = z[1];
  }
  static V loadInComplexOrder(const double* p) { return *p; }
  static void storeComplex(double* z, V x, V y) {
    z[0] = x;
    z[1] = y;
  }
  // L pairs of complex values (e, o) one after the other, e and o split into
  // real and imaginary lanes in loadComplex's order.
  static void loadComplexPairs(const double* z, V& er, V& ei, V& odr, V& odi) {
    er = z[0];
    ei = z[1];
    odr = z[2];
    odi = z[3];
  }
  static void storeComplexPairs(double* z, V er, V ei, V odr, V odi) {
    z[0] = er;
    z[1] = ei;
    z[2] = odr;
    z[3] = odi;
  }
};

namespace scalarForm {
using Lanes = ScalarLanes;
#include "iterationPassForms.inc"
}  // namespace scalarForm

// ---- four lanes (AVX2) -----------------------------------------------------

#if KELVANE_AVX2
KT_BEGIN_TARGET("avx2")

struct Avx2Lanes {
  using V = __m256d;
  using M = __m256d;  // all ones or all zeros per lane
  static constexpr std::size_t L = 4;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V set(double x) { return _mm256_set1_pd(x); }
  static V zero() { return _mm256_setzero_pd(); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V div(V a, V b) { return _mm256_div_pd(a, b); }
  static V sqrt(V a) { return _mm256_sqrt_pd(a); }
  static V neg(V a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
  // The lanes in the opposite order; in loadComplex's order (0, 2, 1, 3)
  // that is also the complex values in the opposite order.
  static V reverse(V a) { return _mm256_permute4x64_pd(a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static V max(V a, V b) { return _mm256_max_pd(a, b); }  // a > b ? a : b
  static M lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static M isNaN(V a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
  static M none() { return _mm256_setzero_pd(); }
  static M both(M a, M b) { return _mm256_and_pd(a, b); }
  static M either(M a, M b) { return _mm256_or_pd(a, b); }
  static M maskNot(M a) { return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))); }
  static bool any(M a) { return _mm256_movemask_pd(a) != 0; }
  static V select(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
  static V keep(M m, V a) { return _mm256_and_pd(m, a); }
  static M outsideOf(const unsigned char* support) {
    std::int32_t four;
    std::memcpy(&four, support, sizeof four);
    const __m256i wide = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four));
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(wide, _mm256_setzero_si256()));
  }
  // Four complex values split by _mm256_unpack*_pd come in the element order
  // 0, 2, 1, 3; real arrays beside them are brought into the same order.
  static void loadComplex(const double* z, V& x, V& y) {
    const V z01 = _mm256_loadu_pd(z);
    const V z23 = _mm256_loadu_pd(z + 4);
    x = _mm256_unpacklo_pd(z01, z23);
    y = _mm256_unpackhi_pd(z01, z23);
  }
  static V loadInComplexOrder(const double* p) {
    return _mm256_permute4x64_pd(_mm256_loadu_pd(p), _MM_SHUFFLE(3, 1, 2, 0));
  }
  static void storeComplex(double* z, V x, V y) {
    _mm256_storeu_pd(z, _mm256_unpacklo_pd(x, y));
    _mm256_storeu_pd(z + 4, _mm256_unpackhi_pd(x, y));
  }
  // unpacklo/hi of (re, im) give the pairs' halves [e0 | e1] and [e2 | e3].
  static void loadComplexPairs(const double* z, V& er, V& ei, V& odr, V& odi) {
    const V p0 = _mm256_loadu_pd(z), p1 = _mm256_loadu_pd(z + 4);
    const V p2 = _mm256_loadu_pd(z + 8), p3 = _mm256_loadu_pd(z + 12);
    const V e01 = _mm256_permute2f128_pd(p0, p1, 0x20), o01 = _mm256_permute2f128_pd(p0, p1, 0x31);
    const V e23 = _mm256_permute2f128_pd(p2, p3, 0x20), o23 = _mm256_permute2f128_pd(p2, p3, 0x31);
    er = _mm256_unpacklo_pd(e01, e23);
    ei = _mm256_unpackhi_pd(e01, e23);
    odr = _mm256_unpacklo_pd(o01, o23);
    odi = _mm256_unpackhi_pd(o01, o23);
  }
  static void storeComplexPairs(double* z, V er, V ei, V odr, V odi) {
    const V e01 = _mm256_unpacklo_pd(er, ei), e23 = _mm256_unpackhi_pd(er, ei);
    const V o01 = _mm256_unpacklo_pd(odr, odi), o23 = _mm256_unpackhi_pd(odr, odi);
    _mm256_storeu_pd(z, _mm256_permute2f128_pd(e01, o01, 0x20));
    _mm256_storeu_pd(z + 4, _mm256_permute2f128_pd(e01, o01, 0x31));
    _mm256_storeu_pd(z + 8, _mm256_permute2f128_pd(e23, o23, 0x20));
    _mm256_storeu_pd(z + 12, _mm256_permute2f128_pd(e23, o23, 0x31));
  }
};

namespace avx2Form {
using Lanes = Avx2Lanes;
#include "iterationPassForms.inc"
}  // namespace avx2Form

KT_END_TARGET

bool haveAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2") != 0;
  return supported;
}
#endif

// ---- eight lanes (AVX-512) -------------------------------------------------

#if KELVANE_AVX512
KT_BEGIN_TARGET("avx512f")

struct Avx512Lanes {
  using V = __m512d;
  using M = __mmask8;
  static constexpr std::size_t L = 8;
  static V load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
  static V set(double x) { return _mm512_set1_pd(x); }
  static V zero() { return _mm512_setzero_pd(); }
  static V add(V a, V b) { return _mm512_add_pd(a, b); }
  static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static V div(V a, V b) { return _mm512_div_pd(a, b); }
  static V sqrt(V a) { return _mm512_sqrt_pd(a); }
  static V neg(V a) {
    return _mm512_castsi512_pd(
        _mm512_xor_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MIN)));
  }
  // The lanes in the opposite order; in loadComplex's order (0, 4, 1, 5, 2,
  // 6, 3, 7) that is also the complex values in the opposite order.
  static V reverse(V a) {
    return _mm512_permutexvar_pd(_mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7), a);
  }
  static V max(V a, V b) { return _mm512_max_pd(a, b); }  // a > b ? a : b
  static M lt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static M isNaN(V a) { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
  static M none() { return 0; }
  static M both(M a, M b) { return static_cast<M>(a & b); }
  static M either(M a, M b) { return static_cast<M>(a | b); }
  static M maskNot(M a) { return static_cast<M>(~a); }
  static bool any(M a) { return a != 0; }
  static V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
  static V keep(M m, V a) { return _mm512_maskz_mov_pd(m, a); }
  static M outsideOf(const unsigned char* support) {
    std::int64_t eight;
    std::memcpy(&eight, support, sizeof eight);
    const __m512i wide = _mm512_cvtepu8_epi64(_mm_cvtsi64_si128(eight));
    return _mm512_cmpeq_epi64_mask(wide, _mm512_setzero_si512());
  }
  // Eight complex values split by _mm512_unpack*_pd come in the element
  // order 0, 4, 1, 5, 2, 6, 3, 7.
  static void loadComplex(const double* z, V& x, V& y) {
    const V z0 = _mm512_loadu_pd(z);
    const V z4 = _mm512_loadu_pd(z + 8);
    x = _mm512_unpacklo_pd(z0, z4);
    y = _mm512_unpackhi_pd(z0, z4);
  }
  static V loadInComplexOrder(const double* p) {
    return _mm512_permutexvar_pd(_mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0), _mm512_loadu_pd(p));
  }
  static void storeComplex(double* z, V x, V y) {
    _mm512_storeu_pd(z, _mm512_unpacklo_pd(x, y));
    _mm512_storeu_pd(z + 8, _mm512_unpackhi_pd(x, y));
  }
  // unpacklo/hi of (re, im) give e0 .. e3 and e4 .. e7; the pairs interleave
  // them 128 bits at a time.
  static void loadComplexPairs(const double* z, V& er, V& ei, V& odr, V& odi) {
    const __m512i evens = _mm512_set_epi64(13, 12, 9, 8, 5, 4, 1, 0);
    const __m512i odds = _mm512_set_epi64(15, 14, 11, 10, 7, 6, 3, 2);
    const V p0 = _mm512_loadu_pd(z), p1 = _mm512_loadu_pd(z + 8);
    const V p2 = _mm512_loadu_pd(z + 16), p3 = _mm512_loadu_pd(z + 24);
    const V e03 = _mm512_permutex2var_pd(p0, evens, p1), o03 = _mm512_permutex2var_pd(p0, odds, p1);
    const V e47 = _mm512_permutex2var_pd(p2, evens, p3), o47 = _mm512_permutex2var_pd(p2, odds, p3);
    er = _mm512_unpacklo_pd(e03, e47);
    ei = _mm512_unpackhi_pd(e03, e47);
    odr = _mm512_unpacklo_pd(o03, o47);
    odi = _mm512_unpackhi_pd(o03, o47);
  }
  static void storeComplexPairs(double* z, V er, V ei, V odr, V odi) {
    const __m512i first = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i second = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const V e03 = _mm512_unpacklo_pd(er, ei), e47 = _mm512_unpackhi_pd(er, ei);
    const V o03 = _mm512_unpacklo_pd(odr, odi), o47 = _mm512_unpackhi_pd(odr, odi);
    _mm512_storeu_pd(z, _mm512_permutex2var_pd(e03, first, o03));
    _mm512_storeu_pd(z + 8, _mm512_permutex2var_pd(e03, second, o03));
    _mm512_storeu_pd(z + 16, _mm512_permutex2var_pd(e47, first, o47));
    _mm512_storeu_pd(z + 24, _mm512_permutex2var_pd(e47, second, o47));
  }
};

namespace avx512Form {
using Lanes = Avx512Lanes;
#include "iterationPassForms.inc"
}  // namespace avx512Form

KT_END_TARGET

bool haveAvx512() {
  static const bool supported = __builtin_cpu_supports("avx512f") != 0;
  return supported;
}
#endif

}  // namespace

int passLanes() {
#if KELVANE_AVX512
  if (haveAvx512()) return 8;
#endif
#if KELVANE_AVX2
  if (haveAvx2()) return 4;
#endif
  return 1;
}

namespace {

// Runs a pass from element `first` with the widest form the processor has
// (`lanes`, from passLanes) on the leading elements and the one-lane form on
// the rest: pass(form, begin) runs the pass's form for that form's tag from
// element `begin` and returns where it stopped.
template <class Pass>
void runForms(int lanes, std::size_t first, Pass pass) {
  (void)lanes;
  std::size_t begin = first;
#if KELVANE_AVX512
  if (lanes == 8) begin = pass(avx512Form::Form{}, begin);
#endif
#if KELVANE_AVX2
  if (lanes == 4) begin = pass(avx2Form::Form{}, begin);
#endif
  pass(scalarForm::Form{}, begin);
}

}  // namespace

void relaxModulus(fftw_complex* spectrum, std::size_t halfCount, const ModulusTables& tables,
                  double alpha) {
  runForms(passLanes(), 0, [&](auto form, std::size_t begin) {
    return relaxForm(form, spectrum, begin, halfCount, tables, alpha);
  });
}

ProjectionMaxima projectAndUpdate(const double* projection, const unsigned char* support,
                                  double* estimate, std::size_t count, RetrievalMode rule,
                                  double beta) {
  MaximaState state;
  runForms(passLanes(), 0, [&](auto form, std::size_t begin) {
    return projectWithRule(form, projection, support, estimate, begin, count, rule, beta, state);
  });
  ProjectionMaxima maxima{state.inside, state.outside};
  if (!state.sawNaN) return maxima;
  // Without NaN the maxima do not depend on the order of folding (only the
  // sign of a zero maximum can, and the maxima are only compared); with a NaN
  // they do, so they are folded again in index order.
  maxima = ProjectionMaxima{0.0, 0.0};
  for (std::size_t k = 0; k < count; ++k) {
    if (support[k] != 0) {
      maxima.largestInside = foldMaximum(maxima.largestInside, projection[k]);
    } else {
      maxima.largestOutside = foldMaximum(maxima.largestOutside, projection[k]);
    }
  }
  return maxima;
}

void cutKernelWindow(double* window, const double* projection, const unsigned char* support,
                     const std::size_t* windowIndex, std::size_t area, double threshold,
                     double noiseThreshold) {
  runForms(passLanes(), 0, [&](auto form, std::size_t begin) {
    return cutWindow(form, window, projection, support, windowIndex, begin, area, threshold,
                     noiseThreshold);
  });
}

void splitColumnPairs(const fftw_complex* columns, fftw_complex* spectrum, std::size_t N) {
  const int lanes = passLanes();
  const std::size_t pairs = N / 2;
  for (std::size_t u = 0; u <= N / 2; ++u) {
    const fftw_complex* row = columns + u * pairs;
    const fftw_complex* mirrorRow = columns + ((N - u) % N) * pairs;
    fftw_complex* out = spectrum + u * N;
    runForms(lanes, 0, [&](auto form, std::size_t begin) {
      return splitPairs(form, row, mirrorRow, out, begin, pairs);
    });
  }
}

void mergeColumnPairs(const fftw_complex* spectrum, fftw_complex* columns, std::size_t N) {
  const int lanes = passLanes();
  const std::size_t pairs = N / 2;
  for (std::size_t u = 0; u <= N / 2; ++u) {
    const fftw_complex* in = spectrum + u * N;
    fftw_complex* row = columns + u * pairs;
    fftw_complex* mirrorRow = columns + ((N - u) % N) * pairs;
    const bool ownMirror = u == 0 || 2 * u == N;
    runForms(lanes, 0, [&](auto form, std::size_t begin) {
      return mergePairsForm(form, in, row, mirrorRow, ownMirror, begin, pairs);
    });
  }
}

void realRowsFromHalves(const fftw_complex* halves, fftw_complex* spectrum, std::size_t N,
                        const double* twiddleReal, const double* twiddleImag) {
  const int lanes = passLanes();
  const std::size_t half = N / 2;
  for (std::size_t a = 0; a < N; ++a) {
    const fftw_complex* y = halves + a * half;
    fftw_complex* x = spectrum + a * (half + 1);
    // v = 0 and N/2, whose partner is Y(0) itself: X = Re Y(0) +- Im Y(0).
    x[0][0] = y[0][0] + y[0][1];
    x[0][1] = 0.0;
    x[half][0] = y[0][0] - y[0][1];
    x[half][1] = 0.0;
    runForms(lanes, 1, [&](auto form, std::size_t begin) {
      return rowFromHalf(form, y, x, half, twiddleReal, twiddleImag, begin);
    });
  }
}

void halvesFromRealRows(const fftw_complex* spectrum, fftw_complex* halves, std::size_t N,
                        const double* twiddleReal, const double* twiddleImag) {
  const int lanes = passLanes();
  const std::size_t half = N / 2;
  for (std::size_t a = 0; a < N; ++a) {
    const fftw_complex* x = spectrum + a * (half + 1);
    fftw_complex* y = halves + a * half;
    // Only the real parts of X(0) and X(N/2) count, as in FFTW's inverse
    // real transforms.
    y[0][0] = x[0][0] + x[half][0];
    y[0][1] = x[0][0] - x[half][0];
    runForms(lanes, 1, [&](auto form, std::size_t begin) {
      return halfFromRow(form, x, y, half, twiddleReal, twiddleImag, begin);
    });
  }
}

}  // namespace kelvane
