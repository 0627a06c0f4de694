// The tuning values, iteration counts and optional arrays of one Kelvane call.
// The entry point builds the record; the call data (RetrievalCallData.h)
// refers to it, and no try writes it.
#ifndef KELVANE_RETRIEVAL_OPTIONS_H
#define KELVANE_RETRIEVAL_OPTIONS_H

#include <cstdint>

namespace kelvane {

enum RetrievalMode : int {
  modeER = 0,
  modeHIO = 1,
  modeHIOER = 2,
  modeHPR = 3,
  modeRAAR = 4,
};

struct RetrievalOptions {
  double betaER = 1.0;
  double betaHIO = 0.85;
  double betaHPR = 1.0;
  double betaRAAR = 0.75;
  double alphaRA1 = 1.0;
  double alphaRA2 = 0.95;
  double noiseThreshold = 0.0;
  const double* initialGuess = nullptr;  // N x N, caller's, storage order
  const double* givenPhases = nullptr;   // N x N, caller's, storage order; NaN: not given
  const unsigned char* supportMask = nullptr;  // N x N, caller's logical bytes
  int numIterations = 0;
  int numIterationsHIO = 250;
  int numIterationsER = 50;
  int numRecentKernels = 0;
  int kernelAveraging = 0;  // 0: robust median kernel; 2: none (hpr, raar)
};

// The default of numRecentKernels: the smaller of numIterations - 100 and 250.
inline int defaultRecentKernels(int numIterations) {
  const std::int64_t recent = static_cast<std::int64_t>(numIterations) - 100;
  return recent < 250 ? static_cast<int>(recent < INT32_MIN ? INT32_MIN : recent) : 250;
}

}  // namespace kelvane

#endif
