#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <cstdint>

#include "runRetrievalTry.h"

// A splitmix64 finaliser over both values: neighbouring tries and
// neighbouring seconds get unrelated generator seeds.
std::uint32_t trySeed(std::uint32_t callSeed, int tryIndex) {
  std::uint64_t z = (static_cast<std::uint64_t>(callSeed) << 32) |
                    static_cast<std::uint32_t>(tryIndex);
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<std::uint32_t>(z >> 32);
}

void runRetrievalTries(int numTries, double* lastKernels, double* medianKernels,
                       RetrievalMode mode, const RetrievalOptions& options, int K, int N,
                       const double* spectrum, std::uint32_t callSeed,
                       tbb::affinity_partitioner& partitioner) {
  if (numTries <= 0) return;
  PlannerLock plannerLock;
  const int W = K + 2;
  const std::size_t area = W > 0 ? static_cast<std::size_t>(W) * static_cast<std::size_t>(W) : 0;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, numTries, 1),
      [&](const tbb::blocked_range<int>& tries) {
        for (int j = tries.begin(); j != tries.end(); ++j) {
          const std::size_t offset = static_cast<std::size_t>(j) * area;
          runRetrievalTry(lastKernels + offset, mode, &options, K, N, spectrum,
                          medianKernels + offset, &plannerLock, trySeed(callSeed, j));
        }
      },
      partitioner);
}
