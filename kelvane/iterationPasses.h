// The element-wise passes of one retrieval iteration.
#ifndef KELVANE_ITERATION_PASSES_H
#define KELVANE_ITERATION_PASSES_H

#include <fftw3.h>

#include <cstddef>

#include "RetrievalOptions.h"

namespace kelvane {

// The estimate is real, so its spectrum is Hermitian and the transforms
// store only half the frequencies: FFTW's real ones (u, v) with v = 0 .. N/2,
// the paired columns (u, v) with u = 0 .. N/2 (RetrievalCallData::
// storedFrequency).  The inverse of such a half spectrum is the real part
// of the inverse of any full spectrum whose Hermitian mean,
// (G(k) + conj(G(-k))) / 2, it holds; so the modulus step stores that mean.
//
// With F = F(k) = conj(F(-k)), m = |F|, the relaxed modulus of a free
// frequency is G(k) = F (alpha (M(k) - m) + m) / m and that of a given one
// G(k) = M(k) (cos, sin)(phase(k)); their mean is
//   H(k) = F s + g,   s = alpha A(k) / m + (1 - alpha) w(k)   (s = 0 when m = 0)
// with A(k) the mean of M over the free ones of k and -k, w(k) the share of
// them (0, 1/2 or 1), and g(k) the mean of the given terms.  The tables hold
// A, w and g already divided by N*N, so that the inverse transform gives the
// modulus projection itself.
struct ModulusTables {
  const double* meanMagnitude = nullptr;  // A / (N*N)
  const double* freeShare = nullptr;      // w / (N*N); null: no given phases
  const double* givenReal = nullptr;      // g / (N*N), null with freeShare
  const double* givenImag = nullptr;
  double scale = 0.0;                     // 1 / (N*N): w of every frequency without given phases
};

// The relaxed modulus step in place over `halfCount` stored frequencies.
void relaxModulus(fftw_complex* spectrum, std::size_t halfCount, const ModulusTables& tables,
                  double alpha);

struct ProjectionMaxima {
  double largestInside;
  double largestOutside;
};

// The pass after the inverse transform over the N*N samples p of
// `projection`: the estimate is replaced in place by the update rule `rule`
// (modeER, modeHIO, modeHPR or modeRAAR) with parameter `beta` (betaER,
// betaHIO, betaHPR, or the iteration's raar beta); er and hio take the
// object constraint's correction (sampleCorrection, objectConstraint.h) with
// weights (1, 1, 0, 0.5).  Returns the largest inside and outside values of
// p, folded by foldMaximum.
ProjectionMaxima projectAndUpdate(const double* projection, const unsigned char* support,
                                  double* estimate, std::size_t count, RetrievalMode rule,
                                  double beta);

// The kernel window of an iteration: for q = 0 .. area-1, with k =
// windowIndex[q] and p = projection[k], window[q] = p + (the object
// constraint's correction with weights (1, 1, 1, 1.5), whose faint threshold
// is `threshold`), or 0 where that sum is below noiseThreshold.
void cutKernelWindow(double* window, const double* projection, const unsigned char* support,
                     const std::size_t* windowIndex, std::size_t area, double threshold,
                     double noiseThreshold);

// The passes between the paired column transforms (runRetrievalTry.cpp) of
// an even N.  `columns`: N rows of N/2 complex values, real columns 2j and
// 2j + 1 of an N x N array as column j; `spectrum`: rows u = 0 .. N/2 of N
// complex values.  splitColumnPairs: from the transforms of the complex
// columns, those of the real columns at rows 0 .. N/2.  mergeColumnPairs:
// from the real columns' values at rows 0 .. N/2 (the others being their
// conjugates), the complex columns at every row.
void splitColumnPairs(const fftw_complex* columns, fftw_complex* spectrum, std::size_t N);
void mergeColumnPairs(const fftw_complex* spectrum, fftw_complex* columns, std::size_t N);

// The passes between the half rows' transforms (runRetrievalTry.cpp) of an
// even N.  `halves`: N rows of N/2 complex values, real samples 2j and 2j + 1
// of a row as value j; `spectrum`: N rows of N/2 + 1, FFTW's half spectrum.
// realRowsFromHalves: from the transforms of the halves, those of the real
// rows.  halvesFromRealRows: the reverse, so that the inverse transforms of
// the halves give the real rows as FFTW's inverse real transforms give them
// (times N).  Twiddles: cos and -sin of 2 pi v / N, v = 0 .. N/2 - 1.
void realRowsFromHalves(const fftw_complex* halves, fftw_complex* spectrum, std::size_t N,
                        const double* twiddleReal, const double* twiddleImag);
void halvesFromRealRows(const fftw_complex* spectrum, fftw_complex* halves, std::size_t N,
                        const double* twiddleReal, const double* twiddleImag);

// The widest form of the passes that this build and processor run: 8, 4 or 1
// lanes.  Every form gives the same results bit for bit.
int passLanes();

}  // namespace kelvane

#endif
