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

// How a try transforms its estimate into the half spectrum and back:
// FFTW's real 2-D plans; pairs of real columns as complex columns, split,
// then complex transforms of the stored rows; or each real row as a complex
// row of half its length, its transform turned into the real row's, then
// complex transforms of the stored columns.
enum class TransformForm { realPlans, pairedColumns, halfRows };

struct RetrievalCallData {
  RetrievalMode mode = modeHIOER;
  const RetrievalOptions* options = nullptr;  // the caller's; outlives the call data
  int K = 0;
  int N = 0;
  int W = 0;                 // window side, K + 2
  int R = 0;                 // recentCount: ring slots of a try
  std::size_t count = 0;     // N * N
  std::size_t halfCount = 0; // N * (N/2 + 1), the stored frequencies
  // How the tries transform (transformFormFor), which also sets where the
  // half spectrum keeps each stored frequency (storedFrequency).
  TransformForm transformForm = TransformForm::realPlans;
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
  // With halfRows: cos and -sin of 2 pi v / N, v = 0 .. N/2 - 1, the real
  // rows' transforms from those of their halves (iterationPasses.h).
  std::vector<double> rowTwiddleReal, rowTwiddleImag;

  // The frequency (u, v) stored at half-spectrum index h.  FFTW's real
  // transforms keep v = 0 .. N/2 of every u, at u (N/2 + 1) + v; the paired
  // columns keep u = 0 .. N/2 of every v, at u N + v.  The rest of the
  // spectrum is the conjugate of the stored frequency (-u, -v).
  void storedFrequency(std::size_t h, std::size_t& u, std::size_t& v) const {
    const std::size_t rowLength = transformForm == TransformForm::pairedColumns
                                      ? static_cast<std::size_t>(N)
                                                : static_cast<std::size_t>(N) / 2 + 1;
    u = h / rowLength;
    v = h % rowLength;
  }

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

// The transforms of a try of side N (runRetrievalTry.cpp): paired columns
// for even N from 16 to 126, half rows at 128 and 256, otherwise FFTW's
// real 2-D plans.
TransformForm transformFormFor(int N);

// Builds the call data of a call with these options (options.initialGuess,
// supportMask and givenPhases, when set, are N x N in storage order), mode,
// K, N and N x N powerSpectrum (host column-major, finite and not negative).
// The options must outlive the result.  Throws std::bad_alloc.
RetrievalCallData buildRetrievalCallData(const RetrievalOptions& options, RetrievalMode mode,
                                         int K, int N, const double* powerSpectrum);

}  // namespace kelvane

#endif
