#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "RetrievalCallData.h"
#include "circularShift2D.h"

namespace kelvane {

namespace {

std::size_t checkedProduct(std::size_t a, std::size_t b) {
  if (b != 0 && a > std::numeric_limits<std::size_t>::max() / b) throw std::bad_alloc();
  return a * b;
}

}  // namespace

// Measured on the transform pair alone against FFTW's estimated 2-D real
// pair.  Paired columns: faster at every even N tried from 16 to 126 (0.63
// to 0.98 of it, or of the row-by-row real transforms where those were
// faster), slower at 8; from 128 on, their column stride of N/2 complex
// values, a power of two there, meets cache conflicts (4 to 6 times slower
// at 256 and 512).  Half rows: 0.62 at 128 and 0.86 at 256, where FFTW's
// estimate makes poor real plans; from 1.00 to 1.25 at the other even N
// tried from 130 to 1024, which keep the 2-D plans.
TransformForm transformFormFor(int N) {
  if (N % 2 == 0 && N >= 16 && N < 128) return TransformForm::pairedColumns;
  if (N == 128 || N == 256) return TransformForm::halfRows;
  return TransformForm::realPlans;
}

RetrievalCallData buildRetrievalCallData(const RetrievalOptions& o, RetrievalMode mode, int K,
                                         int N, const double* powerSpectrum) {
  RetrievalCallData d;
  d.mode = mode;
  d.options = &o;
  d.K = K;
  d.N = N;
  d.W = K + 2;
  d.R = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(o.numIterations) - 100,
                                                o.numRecentKernels));
  const int kernelHalf = static_cast<int>(std::floor(K * 0.5) + 1.0);
  const int spectrumHalf = static_cast<int>(std::floor(N * 0.5) + 1.0);
  const int centreShift = N - N / 2;
  const int windowOrigin = spectrumHalf - kernelHalf;

  const std::size_t side = static_cast<std::size_t>(N > 0 ? N : 0);
  const std::size_t halfSide = side / 2 + 1;
  d.count = checkedProduct(side, side);
  d.halfCount = checkedProduct(side, halfSide);
  d.transformForm = transformFormFor(N);
  if (d.transformForm == TransformForm::halfRows) {
    const double pi = 3.141592653589793;
    d.rowTwiddleReal.resize(side / 2);
    d.rowTwiddleImag.resize(side / 2);
    for (std::size_t v = 0; v < side / 2; ++v) {
      const double angle = 2.0 * pi * static_cast<double>(v) / static_cast<double>(N);
      d.rowTwiddleReal[v] = std::cos(angle);
      d.rowTwiddleImag[v] = -std::sin(angle);
    }
  }
  // The largest buffer a try will need must be possible at all.
  checkedProduct(d.halfCount, sizeof(fftw_complex));
  const std::size_t windowSide = static_cast<std::size_t>(d.W > 0 ? d.W : 0);
  d.area = windowSide * windowSide;

  // Support: the given mask, or the square of cyclic offsets up to kernelHalf
  // around element (0, 0).
  d.support.resize(d.count);
  if (o.supportMask != nullptr) {
    std::copy(o.supportMask, o.supportMask + d.count, d.support.begin());
  } else {
    for (int a = 0; a < N; ++a) {
      const bool rowInside = !(kernelHalf < a && a < N - kernelHalf);
      for (int b = 0; b < N; ++b) {
        const bool colInside = !(kernelHalf < b && b < N - kernelHalf);
        d.support[static_cast<std::size_t>(a) * side + b] = (rowInside && colInside) ? 1 : 0;
      }
    }
  }
  // Window element (a, b), column-major, is element (windowOrigin + a,
  // windowOrigin + b) of the centred kernel image, which centring brought
  // there from row and column windowOrigin + a - centreShift (cyclically).
  d.windowIndex.resize(d.area);
  for (int b = 0; b < d.W; ++b) {
    for (int a = 0; a < d.W; ++a) {
      const std::int64_t row =
          ((static_cast<std::int64_t>(windowOrigin) + a - centreShift) % N + N) % N;
      const std::int64_t col =
          ((static_cast<std::int64_t>(windowOrigin) + b - centreShift) % N + N) % N;
      d.windowIndex[static_cast<std::size_t>(a) + static_cast<std::size_t>(b) * windowSide] =
          static_cast<std::size_t>(row) * side + static_cast<std::size_t>(col);
    }
  }

  // Magnitude M: transposed from the host's column-major spectrum, then
  // centred; needed here only to fill the half-spectrum tables.
  std::vector<double> full(d.count);
  for (std::size_t a = 0; a < side; ++a) {
    for (std::size_t b = 0; b < side; ++b) full[a * side + b] = std::sqrt(powerSpectrum[b * side + a]);
  }
  circularShift2D(full.data(), full.data(), N, N, centreShift, centreShift);

  // Per stored frequency k = (u, v) and its mirror -k = (-u, -v) mod N: the
  // Hermitian mean of the relaxed modulus (iterationPasses.h), divided by
  // N*N so that the inverse transform gives the projection itself.
  const double scale = 1.0 / static_cast<double>(d.count);
  const bool withGiven = o.givenPhases != nullptr;
  const bool withStarts = o.initialGuess == nullptr;
  d.meanMagnitude.resize(d.halfCount);
  if (withGiven) {
    d.freeShare.resize(d.halfCount);
    d.givenReal.resize(d.halfCount);
    d.givenImag.resize(d.halfCount);
  }
  if (withStarts) {
    d.magnitude.resize(d.halfCount);
    d.mirroredMagnitude.resize(d.halfCount);
  }
  for (std::size_t h = 0; h < d.halfCount; ++h) {
    std::size_t u, v;
    d.storedFrequency(h, u, v);
    const std::size_t k = u * side + v;
    const std::size_t mirror = ((side - u) % side) * side + (side - v) % side;
    const double m = full[k];
    const double mirrored = full[mirror];
    if (withStarts) {
      d.magnitude[h] = m;
      d.mirroredMagnitude[h] = mirrored;
    }
    if (!withGiven) {
      d.meanMagnitude[h] = (m + mirrored) * 0.5 * scale;
      continue;
    }
    // A NaN phase is not given.
    const double phase = o.givenPhases[k];
    const double mirroredPhase = o.givenPhases[mirror];
    const bool given = !std::isnan(phase);
    const bool mirroredGiven = !std::isnan(mirroredPhase);
    const double freeMagnitude = (given ? 0.0 : m) + (mirroredGiven ? 0.0 : mirrored);
    const double freeCount = (given ? 0.0 : 1.0) + (mirroredGiven ? 0.0 : 1.0);
    // G(k) = M(k) (cos, sin) phase(k); conj(G(-k)) = M(-k) (cos, -sin) phase(-k).
    const double re = (given ? std::cos(phase) * m : 0.0) +
                      (mirroredGiven ? std::cos(mirroredPhase) * mirrored : 0.0);
    const double im = (given ? m * std::sin(phase) : 0.0) -
                      (mirroredGiven ? mirrored * std::sin(mirroredPhase) : 0.0);
    d.meanMagnitude[h] = freeMagnitude * 0.5 * scale;
    d.freeShare[h] = freeCount * 0.5 * scale;
    d.givenReal[h] = re * 0.5 * scale;
    d.givenImag[h] = im * 0.5 * scale;
  }
  return d;
}

}  // namespace kelvane
