// A host (Octave) that has set FFTW's planner to threaded plans: the tries
// plan single-threaded, and the host's setting is left as it was.
#include <gtest/gtest.h>
#include <fftw3.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "RetrievalCallData.h"
#include "RetrievalRequest.h"
#include "runRetrievalTry.h"
#include "../../fftwWisdomLines.h"

using namespace kelvane;

namespace {

// One seeded try of hio-er at side N, from random starting phases.
std::vector<double> seededTry(int N) {
  const int K = 7;
  std::vector<double> spectrum(static_cast<std::size_t>(N) * N);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c)
      spectrum[c * N + r] = std::exp(-((r - N / 2) * (r - N / 2) + 0.5 * (c - N / 2) * (c - N / 2)) / 50.0);
  RetrievalOptions options;
  options.numIterations = 150;
  options.numRecentKernels = 20;
  const RetrievalCallData call = buildRetrievalCallData(options, modeHIOER, K, N, spectrum.data());
  std::vector<double> last((K + 2) * (K + 2)), median(last.size());
  const TryProblem problem{&call, last.data(), median.data(), 11u};
  runRetrievalTry(problem);
  last.insert(last.end(), median.begin(), median.end());
  return last;
}

// A host that planned the tries' transforms by timing (Octave's fftw
// ("planner", "measure")) leaves wisdom that FFTW's estimate would use: the
// tries plan as if there were none, and leave the host's as it was.
TEST(ThreadedPlanner, TriesPlanWithoutTheHostsWisdomAndKeepIt) {
  const int N = 128;
  const std::vector<double> before = seededTry(N);
  double* real = fftw_alloc_real(static_cast<std::size_t>(N) * N);
  fftw_complex* half = fftw_alloc_complex(static_cast<std::size_t>(N) * (N / 2 + 1));
  fftw_plan forward = fftw_plan_dft_r2c_2d(N, N, real, half, FFTW_MEASURE);
  fftw_plan backward = fftw_plan_dft_c2r_2d(N, N, half, real, FFTW_MEASURE);
  const std::vector<std::string> hostWisdom = fftwWisdomLines();
  ASSERT_GT(hostWisdom.size(), 2u);
  EXPECT_EQ(seededTry(N), before);
  EXPECT_EQ(fftwWisdomLines(), hostWisdom);
  fftw_destroy_plan(forward);
  fftw_destroy_plan(backward);
  fftw_free(real);
  fftw_free(half);
  fftw_forget_wisdom();
}

// Threads of this process; FFTW starts its workers when a threaded plan runs.
int processThreads() {
  int threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++threads;
  }
  return threads;
}

TEST(ThreadedPlanner, TriesPlanSingleThreadedAndRestoreTheHostSetting) {
  ASSERT_NE(fftw_init_threads(), 0);
  fftw_plan_with_nthreads(4);
  releaseRetrievalPlans();  // the try below makes them
  const int N = 24;
  const int K = 5;
  std::vector<double> spectrum(N * N);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) spectrum[c * N + r] = std::exp(-((r - 12) * (r - 12) + (c - 12) * (c - 12)) / 30.0);
  RetrievalOptions options;
  options.numIterations = 120;
  options.numRecentKernels = 20;
  std::vector<double> last((K + 2) * (K + 2)), median(last.size());
  const int threadsBefore = processThreads();
  const RetrievalCallData call = buildRetrievalCallData(options, modeHIOER, K, N, spectrum.data());
  const TryProblem problem{&call, last.data(), median.data(), 3u};
  runRetrievalTry(problem);
  EXPECT_EQ(processThreads(), threadsBefore);
  EXPECT_EQ(fftw_planner_nthreads(), 4);

  // The host's own plans are threaded again: made now, this one is, and it
  // still transforms correctly.
  fftw_complex* in = fftw_alloc_complex(N * N);
  fftw_complex* out = fftw_alloc_complex(N * N);
  fftw_plan plan = fftw_plan_dft_2d(N, N, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  for (int k = 0; k < N * N; ++k) in[k][0] = 1.0, in[k][1] = 0.0;
  fftw_execute(plan);
  EXPECT_GT(processThreads(), threadsBefore);
  EXPECT_NEAR(out[0][0], N * N, 1e-9);
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  releaseRetrievalPlans();  // FFTW's clean-up ends every plan
  fftw_cleanup_threads();
  double sum = 0.0;
  for (double v : median) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

}  // namespace
