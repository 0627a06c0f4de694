// The parallel loop over a call's tries.  Also the program to run under
// ThreadSanitizer: the tries share the options, the spectrum and the plans
// of their side, and write disjoint slices of the outputs.
#include <gtest/gtest.h>

#include <tbb/partitioner.h>

#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "RetrievalCallData.h"
#include "RetrievalRequest.h"
#include "runRetrievalTries.h"
#include "runRetrievalTry.h"

using namespace kelvane;

namespace {

struct CallInputs {
  int N = 32;
  int K = 7;
  std::vector<double> spectrum;
  std::vector<unsigned char> supportMask;
  std::vector<double> givenPhases;
  RetrievalOptions options;
  RetrievalCallData call;
};

// A smooth positive spectrum centred at (N/2, N/2), with a support mask and
// some given phases, so that the tries read every shared array.
CallInputs makeCall() {
  CallInputs in;
  const std::size_t count = static_cast<std::size_t>(in.N) * in.N;
  in.spectrum.resize(count);
  for (int r = 0; r < in.N; ++r)
    for (int c = 0; c < in.N; ++c) {
      const double u = r - in.N / 2, v = c - in.N / 2;
      in.spectrum[c * in.N + r] = std::exp(-(u * u + 0.5 * v * v) / 40.0);
    }
  std::mt19937 generator(3);
  in.supportMask.resize(count);
  for (int a = 0; a < in.N; ++a)
    for (int b = 0; b < in.N; ++b) {
      const int da = std::min(a, in.N - a), db = std::min(b, in.N - b);
      in.supportMask[a * in.N + b] = da <= 5 && db <= 4 ? 1 : 0;
    }
  in.givenPhases.resize(count);
  for (double& p : in.givenPhases) {
    p = generator() % 8 == 0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  }
  in.options.numIterations = 110;
  in.options.numRecentKernels = 250;
  in.options.supportMask = in.supportMask.data();
  in.options.givenPhases = in.givenPhases.data();
  return in;
}

// The call data refers to the options, so it is built where they stay.
void buildCall(CallInputs& in) {
  in.call = buildRetrievalCallData(in.options, modeHIOER, in.K, in.N, in.spectrum.data());
}

// Try j of the call alone, with its seed, in a workspace of its own.
void runOneTry(const CallInputs& in, std::uint32_t callSeed, int j,
               double* last, double* median) {
  const TryProblem problem{&in.call, last, median, trySeed(callSeed, j)};
  runRetrievalTry(problem);
}

struct CallOutputs {
  std::vector<double> lastKernels, medianKernels;
};

CallOutputs runCall(const CallInputs& in, int numTries, std::uint32_t callSeed,
                    tbb::affinity_partitioner& partitioner) {
  const std::size_t area = static_cast<std::size_t>(in.K + 2) * (in.K + 2);
  CallOutputs out{std::vector<double>(numTries * area, 0.0),
                  std::vector<double>(numTries * area, 0.0)};
  runRetrievalTries(in.call, numTries, out.lastKernels.data(), out.medianKernels.data(), callSeed,
                    partitioner);
  return out;
}

TEST(ParallelTries, EachTryDependsOnlyOnItsOwnSeed) {
  CallInputs in = makeCall();
  buildCall(in);
  const int numTries = 24;  // more than the test machine's threads
  const std::size_t area = static_cast<std::size_t>(in.K + 2) * (in.K + 2);
  tbb::affinity_partitioner partitioner;
  const CallOutputs first = runCall(in, numTries, 1234u, partitioner);
  // A second call reuses the partitioner's mapping, as the module does.
  const CallOutputs second = runCall(in, numTries, 1234u, partitioner);
  EXPECT_EQ(first.lastKernels, second.lastKernels);
  EXPECT_EQ(first.medianKernels, second.medianKernels);

  // Try j alone, with its seed, on this thread, gives slice j.
  for (int j : {0, 5, numTries - 1}) {
    std::vector<double> last(area), median(area);
    runOneTry(in, 1234u, j, last.data(), median.data());
    EXPECT_EQ(last, std::vector<double>(first.lastKernels.begin() + j * area,
                                        first.lastKernels.begin() + (j + 1) * area));
    EXPECT_EQ(median, std::vector<double>(first.medianKernels.begin() + j * area,
                                          first.medianKernels.begin() + (j + 1) * area));
  }
  // Different tries start from different phases.
  EXPECT_NE(std::vector<double>(first.lastKernels.begin(), first.lastKernels.begin() + area),
            std::vector<double>(first.lastKernels.begin() + area,
                                first.lastKernels.begin() + 2 * area));
}

// The tries on plain threads, which ThreadSanitizer follows without help:
// concurrent first use of the plans of a side, shared read-only inputs, and
// each try writing only its own slices.
TEST(ParallelTries, ConcurrentTriesOnPlainThreads) {
  releaseRetrievalPlans();  // the tries below make them
  CallInputs in = makeCall();
  buildCall(in);
  const int numTries = 6;
  const std::size_t area = static_cast<std::size_t>(in.K + 2) * (in.K + 2);
  std::vector<double> last(numTries * area), median(numTries * area);
  std::vector<std::thread> threads;
  for (int j = 0; j < numTries; ++j) {
    threads.emplace_back([&, j] {
      runOneTry(in, 99u, j, last.data() + j * area, median.data() + j * area);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int j = 0; j < numTries; ++j) {
    std::vector<double> alone(area), aloneMedian(area);
    runOneTry(in, 99u, j, alone.data(), aloneMedian.data());
    EXPECT_EQ(alone, std::vector<double>(last.begin() + j * area, last.begin() + (j + 1) * area));
    EXPECT_EQ(aloneMedian,
              std::vector<double>(median.begin() + j * area, median.begin() + (j + 1) * area));
  }
}

TEST(ParallelTries, SeedsDifferBetweenTriesAndCalls) {
  EXPECT_NE(trySeed(7u, 0), trySeed(7u, 1));
  EXPECT_NE(trySeed(7u, 0), trySeed(8u, 0));
  EXPECT_EQ(trySeed(7u, 3), trySeed(7u, 3));
}

TEST(ParallelTries, NoTriesWriteNothing) {
  CallInputs in = makeCall();
  buildCall(in);
  tbb::affinity_partitioner partitioner;
  double untouched[2] = {5.0, 6.0};
  runRetrievalTries(in.call, 0, untouched, untouched + 1, 1u, partitioner);
  EXPECT_EQ(untouched[0], 5.0);
  EXPECT_EQ(untouched[1], 6.0);
}

TEST(ParallelTries, MemoryThatCannotBeAcquiredIsPassedOn) {
  // N = 2^31 - 1: the call's arrays of N*N elements cannot exist, so
  // building the call data throws before it reads the spectrum (and before
  // it asks for the memory, which a sanitizer's allocator would refuse
  // outright).
  CallInputs in = makeCall();
  in.options.supportMask = nullptr;
  in.options.givenPhases = nullptr;
  EXPECT_THROW(buildRetrievalCallData(in.options, modeHIOER, in.K, 2147483647, in.spectrum.data()),
               std::bad_alloc);
  // A call whose tries' workspaces cannot exist: every try that starts
  // throws before it touches the outputs, and the loop passes it on.
  buildCall(in);
  in.call.count = std::size_t{1} << 62;
  tbb::affinity_partitioner partitioner;
  std::vector<double> outputs(4 * 81, 0.0);
  EXPECT_THROW(runRetrievalTries(in.call, 4, outputs.data(), outputs.data(), 1u, partitioner),
               std::bad_alloc);
  for (double v : outputs) EXPECT_EQ(v, 0.0);
}

}  // namespace
