// The element-wise passes of one retrieval iteration over the N x N arrays.
#ifndef KELVANE_ITERATION_PASSES_H
#define KELVANE_ITERATION_PASSES_H

#include <fftw3.h>

#include <cstddef>

#include "RetrievalOptions.h"

// Division of a backward transform's result by N*N.  When N*N is a power of
// two its reciprocal is exact and the product equals the quotient for every
// value, so the cheaper multiplication is used there.
struct ProjectionScale {
  bool multiply;
  double factor;  // 1 / (N*N) when multiply, else N*N
};
ProjectionScale projectionScale(std::size_t count);
inline double scaleProjection(const ProjectionScale& scale, double x) {
  return scale.multiply ? x * scale.factor : x / scale.factor;
}

// Relaxed modulus step: with (x, y) = forwardOutput[k] and m = |(x, y)|,
// backwardInput[k] = (x f, y f) with f = (alpha (magnitude[k] - m) + m) / m
// when m > 0, else 0.
void relaxModulus(const fftw_complex* forwardOutput, fftw_complex* backwardInput,
                  const double* magnitude, double alpha, std::size_t count);

// Where givenMask[k] is nonzero, backwardInput[k] = magnitude[k] (cos, sin).
void imposeGivenPhases(fftw_complex* backwardInput, const double* magnitude,
                       const unsigned char* givenMask, const double* givenCos,
                       const double* givenSin, std::size_t count);

struct ProjectionMaxima {
  double largestInside;
  double largestOutside;
};

// The pass after the backward transform: p = scaleProjection(real part of
// backwardOutput[k]); the estimate (the real parts of `estimate`, whose
// imaginary parts stay 0) is replaced in place by the update rule `rule`
// (modeER, modeHIO, modeHPR or modeRAAR) with parameter `beta` (betaER,
// betaHIO, betaHPR, or the iteration's raar beta).  er and hio take the
// correction of constrainObject with weights (1, 1, 0, 0.5).  Returns the
// largest inside and outside values of p, folded as constrainObject folds them.
ProjectionMaxima projectAndUpdate(const fftw_complex* backwardOutput,
                                  const unsigned char* support, fftw_complex* estimate,
                                  std::size_t count, const ProjectionScale& scale,
                                  RetrievalMode rule, double beta);

// The kernel window of an iteration: for q = 0 .. area-1, with k =
// windowIndex[q] and p the modulus projection of element k, window[q] =
// p + (the correction of constrainObject with weights (1, 1, 1, 1.5), whose
// faint threshold is `threshold`), or 0 where that sum is below noiseThreshold.
void cutKernelWindow(double* window, const fftw_complex* backwardOutput,
                     const unsigned char* support, const std::size_t* windowIndex,
                     std::size_t area, const ProjectionScale& scale, double threshold,
                     double noiseThreshold);

#endif
