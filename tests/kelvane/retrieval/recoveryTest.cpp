// Kernel recovery from the exact power spectrum of a known kernel, from fixed
// starting points so that nothing depends on the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "referenceRetrieval.h"
#include "runRetrievalTries.h"
#include "runRetrievalTry.h"

using namespace kelvane;

namespace {

// A curved motion stroke, longer than wide: an arc of a parabola drawn with bilinear
// splats into K x K (row x, column y at x*K + y), normalised to sum 1.
std::vector<double> curvedStroke(int K) {
  std::vector<double> kernel(static_cast<std::size_t>(K) * K, 0.0);
  for (int i = 0; i <= 400; ++i) {
    const double s = i / 400.0;
    const double x = 1.5 + 11.0 * s;
    const double y = 4.0 + 6.0 * s * s;
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const double fx = x - x0;
    const double fy = y - y0;
    kernel[x0 * K + y0] += (1 - fx) * (1 - fy);
    kernel[(x0 + 1) * K + y0] += fx * (1 - fy);
    kernel[x0 * K + y0 + 1] += (1 - fx) * fy;
    kernel[(x0 + 1) * K + y0 + 1] += fx * fy;
  }
  double sum = 0.0;
  for (double v : kernel) sum += v;
  for (double& v : kernel) v /= sum;
  return kernel;
}

// Pearson correlation of a window (column-major, W x W) with the kernel
// (row-major K x K) centred in it, at the best shift of up to 3 pixels and
// with or without the 180-degree turn.
double bestCorrelation(const double* window, int W, const std::vector<double>& kernel, int K) {
  double best = -1.0;
  for (int turn = 0; turn < 2; ++turn)
    for (int dx = -3; dx <= 3; ++dx)
      for (int dy = -3; dy <= 3; ++dy) {
        std::vector<double> a, b;
        for (int r = 0; r < W; ++r)
          for (int c = 0; c < W; ++c) {
            int x = r - (W - K) / 2 + dx;
            int y = c - (W - K) / 2 + dy;
            if (turn == 1) {
              x = K - 1 - x;
              y = K - 1 - y;
            }
            const bool inKernel = x >= 0 && x < K && y >= 0 && y < K;
            a.push_back(window[r + c * W]);
            b.push_back(inKernel ? kernel[x * K + y] : 0.0);
          }
        const double n = static_cast<double>(a.size());
        double ma = 0, mb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) ma += a[i] / n, mb += b[i] / n;
        double sab = 0, saa = 0, sbb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
          sab += (a[i] - ma) * (b[i] - mb);
          saa += (a[i] - ma) * (a[i] - ma);
          sbb += (b[i] - mb) * (b[i] - mb);
        }
        if (saa > 0 && sbb > 0) best = std::max(best, sab / std::sqrt(saa * sbb));
      }
  return best;
}

TEST(Recovery, SomeOf16TriesRecoverACurvedStroke) {
  const int N = 64;
  const int K = 15;
  const int W = K + 2;
  const std::vector<double> kernel = curvedStroke(K);
  const std::vector<double> spectrum = reference::powerSpectrum(kernel, K, N);

  const int numTries = 16;
  std::mt19937 generator(2024);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::vector<double>> guesses(numTries,
                                           std::vector<double>(static_cast<std::size_t>(N) * N));
  for (auto& guess : guesses)
    for (double& v : guess) v = uniform(generator) / (K * K);

  std::vector<double> bestLast(numTries), bestMedian(numTries);
  std::vector<double> last(static_cast<std::size_t>(numTries) * W * W);
  std::vector<double> median(last.size());
  for (int j = 0; j < numTries; ++j) {
    RetrievalOptions options;  // hio-er with the defaults
    options.numIterations = 300;
    options.numRecentKernels = defaultRecentKernels(options.numIterations);
    options.initialGuess = guesses[j].data();
    const RetrievalCallData call =
        buildRetrievalCallData(options, modeHIOER, K, N, spectrum.data());
    const TryProblem problem{&call, last.data() + j * W * W, median.data() + j * W * W,
                             trySeed(1u, j)};
    runRetrievalTry(problem);
    bestLast[j] = bestCorrelation(last.data() + j * W * W, W, kernel, K);
    bestMedian[j] = bestCorrelation(median.data() + j * W * W, W, kernel, K);
  }
  const double last99 = *std::max_element(bestLast.begin(), bestLast.end());
  const double median99 = *std::max_element(bestMedian.begin(), bestMedian.end());
  EXPECT_GE(median99, 0.99);
  EXPECT_GE(last99, 0.99);
  // The transposed stroke is a different kernel: orientation matters.
  std::vector<double> transposed(kernel.size());
  for (int x = 0; x < K; ++x)
    for (int y = 0; y < K; ++y) transposed[y * K + x] = kernel[x * K + y];
  int bestTry = static_cast<int>(std::max_element(bestMedian.begin(), bestMedian.end()) - bestMedian.begin());
  EXPECT_LT(bestCorrelation(median.data() + bestTry * W * W, W, transposed, K), 0.9);
  for (int j = 0; j < numTries; ++j) {
    RecordProperty("try" + std::to_string(j), std::to_string(bestMedian[j]));
  }
}

}  // namespace
