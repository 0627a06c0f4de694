// What every try of one Kelvane call reads: the call's settings and the
// arrays derived from its inputs, built once per call before any try starts
// and shared read-only by all of them.
#ifndef KELVANE_RETRIEVAL_CALL_DATA_H
#define KELVANE_RETRIEVAL_CALL_DATA_H

#include <fftw3.h>

#include <cstddef>
#include <vector>

#include "RetrievalOptions.h"
#include "iterationPasses.h"

namespace kelvane {

struct RetrievalCallData {
  RetrievalMode mode = modeHIOER;
  const RetrievalOptions* options = nullptr;  // the caller's; outlives the call data
  int K = 0;
  int N = 0;
  int W = 0;                 // window side, K + 2
  int R = 0;                 // recentCount: ring slots of a try
  std::size_t count = 0;     // N * N
  std::size_t halfCount = 0; // N * (N/2 + 1), the stored frequencies
  std::size_t area = 0;      // W * W
  // FFTW planner flags of the tries' plans.  FFTW_ESTIMATE chooses the same
  // plans in every session, so that a seeded call repeats bit for bit; only
  // benchmarks choose another (FFTW_MEASURE, to show what that costs).
  unsigned planning = FFTW_ESTIMATE;

  std::vector<unsigned char> support;     // N x N, nonzero: inside
  std::vector<std::size_t> windowIndex;   // W x W column-major: the element of the kernel image
  // The modulus step's tables (iterationPasses.h), half spectrum.
  std::vector<double> meanMagnitude;
  std::vector<double> freeShare, givenReal, givenImag;  // empty without given phases
  // M(k) and M(-k) over the half spectrum, for the random starts; empty when
  // the call has an initial guess.
  std::vector<double> magnitude, mirroredMagnitude;

  ModulusTables modulusTables() const {
    ModulusTables t;
    t.meanMagnitude = meanMagnitude.data();
    if (!freeShare.empty()) {
      t.freeShare = freeShare.data();
      t.givenReal = givenReal.data();
      t.givenImag = givenImag.data();
    }
    t.scale = 1.0 / static_cast<double>(count);
    return t;
  }
};

// Builds the call data of a call with these options (options.initialGuess,
// supportMask and givenPhases, when set, are N x N in storage order), mode,
// K, N and N x N powerSpectrum (host column-major, finite and not negative).
// The options must outlive the result.  Throws std::bad_alloc.
RetrievalCallData buildRetrievalCallData(const RetrievalOptions& options, RetrievalMode mode,
                                         int K, int N, const double* powerSpectrum);

}  // namespace kelvane

#endif
