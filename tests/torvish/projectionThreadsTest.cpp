// The projection routines on plain threads: shared read-only images, one
// output per call.  Run without any sanitizer suppression, this is where a
// race in the core would show; the batch tests go through TBB, whose task
// hand-over the thread sanitizer cannot see.
#include <cstddef>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "projectLines.h"
#include "projectLinesGrouped.h"
#include "projectionTestData.h"

using namespace torvish;

namespace {

using namespace projection_test;

TEST(ProjectionThreads, CallsOnOneImageWithTheirOwnOutputsRunTogether) {
  std::mt19937_64 rng(8);
  const int N = 600;  // more than one block of bins
  const PaddedImage image = randomImage(N, rng);
  const Direction directions[] = {{7, 3}, {-5, 2}, {1, 1}, {0, 0}, {3, 8}, {9, -9}};
  constexpr int callCount = static_cast<int>(std::size(directions));
  const std::size_t numBins = 2 * static_cast<std::size_t>(N);
  std::vector<double> together(2 * callCount * numBins), alone(2 * callCount * numBins);
  auto project = [&](std::vector<double>& out, int c) {
    const Direction d = directions[c];
    projectLines(image.data(), N, d.x, d.y, true, out.data() + 2 * c * numBins);
    projectLinesGrouped(image.data(), N, d.x, d.y, true, out.data() + (2 * c + 1) * numBins,
                        nullptr);
  };
  std::vector<std::thread> threads;
  for (int c = 0; c < callCount; ++c) threads.emplace_back(project, std::ref(together), c);
  for (std::thread& t : threads) t.join();
  for (int c = 0; c < callCount; ++c) project(alone, c);
  EXPECT_TRUE(sameBins(together, alone));
}

}  // namespace
