/*
 * Checks projectBatch against a slower reference projection, one direction at a time. The helpers
 * run a batch, cut out the column of one direction and compute the matching reference bins. The
 * tests then cover hand-worked directions, random and edge-case directions over a range of image
 * sizes, equal results for different thread counts, and the range that fitsDirectionComponent
 * accepts. The random seeds are fixed, so a rerun draws the same data.
 */
#include "projectBatch.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "projectionTestData.h"
#include "slowProjection.h"

using namespace torvish;

namespace {

using namespace projection_test;

struct ImagePair {
  PaddedImage x, y;
};

std::vector<double> runBatch(const std::vector<double>& xVec, const std::vector<double>& yVec,
                             const ImagePair& images, int N, tbb::affinity_partitioner& partitioner) {
  const int K = static_cast<int>(xVec.size());
  std::vector<double> out(2 * static_cast<std::size_t>(N) * K, 0.0);
  projectBatch(xVec.data(), yVec.data(), K, images.x.data(), images.y.data(), N, out.data(),
               partitioner);
  return out;
}

std::vector<double> column(const std::vector<double>& out, int N, int j) {
  const std::size_t size = 2 * static_cast<std::size_t>(N);
  // With N = 11 a column has 22 bins, so direction 2 covers elements 44 up to but not including
  // 66.
  return {out.begin() + j * size, out.begin() + (j + 1) * size};
}

std::vector<double> slowGrouped(const PaddedImage& image, int N, int x, int y) {
  std::vector<double> bins(2 * static_cast<std::size_t>(N), 0.0);
  EXPECT_EQ(slow::projectLinesGrouped(image.data(), N, x, y, true, bins.data()), 0);
  return bins;
}

// For (5, 3) x has the larger magnitude, so image y is read with (5, -3); for (3, 5) image x is
// read with the components swapped, again (5, -3). Equal magnitudes go to image x. (0.5, 0.3)
// expects image y although both components truncate to 0, so the choice has to be made before
// truncation.
TEST(ProjectBatch, OrientsEachDirectionForItsImage) {
  std::mt19937_64 rng(3);
  const int N = 11;
  const ImagePair images{randomImage(N, rng), randomImage(N, rng)};
  struct Case {
    double x, y;
    bool readsY;
    int px, py;
  } cases[] = {
      {5, 3, true, 5, -3},    {3, 5, false, 5, -3},   {2, -2, false, -2, -2},
      {0.5, 0.3, true, 0, 0}, {-7.9, 2.2, true, -7, -2}, {2.5, -2.5, false, -2, -2},
  };
  std::vector<double> xVec, yVec;
  for (const Case& c : cases) xVec.push_back(c.x), yVec.push_back(c.y);
  tbb::affinity_partitioner partitioner;
  const std::vector<double> out = runBatch(xVec, yVec, images, N, partitioner);
  for (int j = 0; j < static_cast<int>(std::size(cases)); ++j) {
    const Case& c = cases[j];
    EXPECT_TRUE(sameBins(column(out, N, j), slowGrouped(c.readsY ? images.y : images.x, N, c.px, c.py)))
        << "direction (" << c.x << ", " << c.y << ")";
  }
}

TEST(ProjectBatch, EachColumnIsTheGroupedProjectionOfItsOrientedDirection) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> component(-40.0, 40.0);
  // On one thread: the next test shows that the thread count changes nothing,
  // and this one stays quick under the thread sanitizer.
  tbb::task_arena oneThread(1);
  tbb::affinity_partitioner partitioner;  // one for every call, as the module keeps it
  for (int N : {0, 1, 4, 5, 8, 13, 20, 64, 257}) {
    const ImagePair images{randomImage(N, rng), randomImage(N, rng)};
    std::vector<double> xVec, yVec;
    for (int j = 0; j < 48; ++j) {
      double x = component(rng), y = component(rng);
      if (j % 4 == 0) x = std::trunc(x);
      // j = 1 gives y = x and j = 9 gives y = -x, the ties that must go to image x.
      if (j % 8 == 1) y = (j % 16 == 1) ? x : -x;  // equal magnitudes
      if (j % 12 == 2) y = 0.0;
      if (j == 3) x = y = 0.0;
      // Here y has the larger magnitude by its fraction alone, so image x is read, with both
      // components at -2147483647 after truncation and negation.
      if (j == 5) x = 2147483647.0, y = -2147483647.5;
      xVec.push_back(x), yVec.push_back(y);
    }
    std::vector<double> out;
    oneThread.execute([&] { out = runBatch(xVec, yVec, images, N, partitioner); });
    for (int j = 0; j < static_cast<int>(xVec.size()); ++j) {
      const double x = xVec[j], y = yVec[j];
      // Restates the orientation rule: compare the untruncated magnitudes, then truncate, then
      // negate the second component.
      const std::vector<double> expected =
          std::fabs(x) > std::fabs(y)
              ? slowGrouped(images.y, N, static_cast<int>(x), -static_cast<int>(y))
              : slowGrouped(images.x, N, static_cast<int>(y), -static_cast<int>(x));
      ASSERT_TRUE(sameBins(column(out, N, j), expected))
          << "N " << N << " direction " << j << " (" << x << ", " << y << ")";
    }
  }
}

TEST(ProjectBatch, ResultDoesNotDependOnTheNumberOfThreads) {
  std::mt19937_64 rng(4);
  const int N = 70;
  const ImagePair images{randomImage(N, rng), randomImage(N, rng)};
  std::uniform_real_distribution<double> component(-300.0, 300.0);
  std::vector<double> xVec(180), yVec(180);
  for (int j = 0; j < 180; ++j) xVec[j] = component(rng), yVec[j] = component(rng);
  tbb::affinity_partitioner partitioner;
  std::vector<std::vector<double>> results;
  // The one-thread run comes first and serves as the reference. Where the arena's concurrency is 1
  // or 3, the last run repeats an earlier count.
  for (int threads : {1, 3, tbb::this_task_arena::max_concurrency()}) {
    tbb::task_arena arena(threads);
    arena.execute([&] { results.push_back(runBatch(xVec, yVec, images, N, partitioner)); });
  }
  EXPECT_TRUE(sameBins(results[1], results[0]));
  EXPECT_TRUE(sameBins(results[2], results[0]));
}

TEST(ProjectBatch, DirectionComponentsThatFit) {
  const double big = 2147483647.0;
  // What counts is the value without its fraction: 2147483647.75 truncates to 2147483647 and fits,
  // while 2147483648 does not.
  for (double v : {0.0, -0.0, 1.5, -1.5, big, -big, big + 0.75, -big - 0.75})
    EXPECT_TRUE(fitsDirectionComponent(v)) << v;
  // -2^31 fits an int, but its negation does not.
  for (double v : {big + 1, -big - 1, 1e300, -1e300, notANumber, infinity, -infinity})
    EXPECT_FALSE(fitsDirectionComponent(v)) << v;
}

}  // namespace
