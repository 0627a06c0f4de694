#include "projectLines.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "projectionTestData.h"
#include "slowProjection.h"

using namespace torvish;

namespace {

using namespace projection_test;

std::vector<double> project(const std::vector<double>& image, int N, int x, int y, bool isMean) {
  GuardedBins out(N);
  projectLines(image.data(), N, x, y, isMean, out.data());
  EXPECT_TRUE(out.guardsIntact());
  return out.bins();
}

TEST(ProjectLines, WorkedExamplesOnAFourByFourImageOfOnes) {
  const double n = notANumber;
  struct Case {
    int x, y;
    bool isMean;
    std::vector<double> expected;
  } cases[] = {
      {2, 0, false, {n, n, n, n, 4, 4, 4, 4}},
      {2, 0, true, {n, n, n, n, 4, 4, 4, 4}},
      // Column 0 falls one row above the others.
      {1, 0, false, {n, n, n, 3, 4, 4, 4, 1}},
      {1, 0, true, {n, n, n, 4, 4, 4, 4, n}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(sameBins(project(ones(4), 4, c.x, c.y, c.isMean), c.expected))
        << "(" << c.x << ", " << c.y << ") mean " << c.isMean;
}

// The bin whose line takes sample (r, c), from the closed form of the line:
// the minor offset at step k is 0 for k = 0 and floor((k m + ceil(L/2)) / L)
// after it.
std::int64_t binOfSample(int N, std::int64_t x, std::int64_t y, int r, int c) {
  if (x < 0) { x = -x; y = -y; }
  auto offset = [](std::int64_t k, std::int64_t m, std::int64_t L) {
    return k == 0 ? 0 : (k * m + (L + 1) / 2) / L;
  };
  if (x == -y) return r + c;
  if (x == y) return r + N - 1 - c;
  if (0 <= y && y < x) return r + N - offset(c, y, x);
  if (0 < -y && -y < x) return r + offset(c, -y, x);
  if (y > 0) return c + N - offset(r, x, y);
  return c + offset(r, x, -y);
}

TEST(ProjectLines, EachSampleLiesOnTheLineTheClosedFormGives) {
  // One valid sample at a time: in sum mode exactly the bin of its line holds it.
  const Direction directions[] = {{3, 1},  {3, -1}, {1, 0}, {0, 0}, {1, 1},  {2, -2},
                                  {5, 2},  {-5, 3}, {1, 3}, {2, -7}, {0, 4}, {0, -1}};
  for (int N : {1, 2, 5, 6, 9}) {
    for (const Direction& d : directions) {
      for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) {
          std::vector<double> image(static_cast<std::size_t>(N) * N, 500.0);
          image[static_cast<std::size_t>(c) * N + r] = 1.0;
          std::vector<double> expected(2 * static_cast<std::size_t>(N), notANumber);
          expected[binOfSample(N, d.x, d.y, r, c)] = 1.0;
          ASSERT_TRUE(sameBins(project(image, N, d.x, d.y, false), expected))
              << "N " << N << " (" << d.x << ", " << d.y << ") sample at row " << r
              << ", column " << c;
        }
      }
    }
  }
}

TEST(ProjectLines, RowsVisitedForSixBySix) {
  // Bin i along (3, 1) visits rows i-6, i-5, i-5, i-5, i-4, i-4; along (3, -1)
  // rows i, i-1, i-1, i-1, i-2, i-2.
  const int down[] = {6, 5, 5, 5, 4, 4};
  const int up[] = {0, 1, 1, 1, 2, 2};
  for (int c = 0; c < 6; ++c) {
    for (int r = 0; r < 6; ++r) {
      EXPECT_EQ(binOfSample(6, 3, 1, r, c), r + down[c]);
      EXPECT_EQ(binOfSample(6, 3, -1, r, c), r + up[c]);
    }
  }
  // Bin N-1 of the anti-diagonal runs from row N-1 in column 0 to row 0 in
  // column N-1; bin N-1 of the diagonal is the main diagonal.
  EXPECT_EQ(binOfSample(6, 0, 0, 5, 0), 5);
  EXPECT_EQ(binOfSample(6, 0, 0, 0, 5), 5);
  EXPECT_EQ(binOfSample(6, 1, 1, 0, 0), 5);
  EXPECT_EQ(binOfSample(6, 1, 1, 5, 5), 5);
}

TEST(ProjectLines, OppositeDirectionsGiveTheSameBins) {
  std::mt19937_64 rng(11);
  const PaddedImage image = randomImage(9, rng);
  for (bool isMean : {false, true}) {
    GuardedBins a(9), b(9);
    projectLines(image.data(), 9, -3, 2, isMean, a.data());
    projectLines(image.data(), 9, 3, -2, isMean, b.data());
    EXPECT_TRUE(sameBins(a.bins(), b.bins()));
  }
}

TEST(ProjectLines, MeanModeNeedsMoreThanAQuarterOfNValidSamples) {
  // Along (2, 0) the lines are straight: bin N + r takes row r of every column.
  for (int N : {8, 10}) {
    std::vector<double> image = ones(N);
    for (int c = 0; c < N; ++c) {
      if (c >= 2) image[static_cast<std::size_t>(c) * N + 0] = 200.0;  // row 0: 2 valid
      if (c >= 3) image[static_cast<std::size_t>(c) * N + 1] = 200.0;  // row 1: 3 valid
    }
    const std::vector<double> bins = project(image, N, 2, 0, true);
    EXPECT_TRUE(std::isnan(bins[N + 0])) << "N " << N;
    EXPECT_EQ(bins[N + 1], N) << "N " << N;  // mean 1 times the largest count N
    EXPECT_EQ(bins[N + 2], N) << "N " << N;
  }
}

TEST(ProjectLines, MissingSamplesAndTheBinRules) {
  // Row r of a 4 x 4 image lies on bin 4 + r along (2, 0).
  const int N = 4;
  std::vector<double> image(16, 1000.0);
  auto set = [&](int r, std::vector<double> row) {
    for (int c = 0; c < N; ++c) image[static_cast<std::size_t>(c) * N + r] = row[c];
  };
  set(0, {100.0, 99.5, notANumber, -2.0});  // 100 and NaN are missing; 99.5 and -2 count
  set(1, {7.0, 100.0, 101.0, infinity});  // a single valid sample
  set(2, {notANumber, notANumber, 100.0, 1e300}); // none
  set(3, {-infinity, 1.0, 2.0, 3.0});     // minus infinity is valid
  const double n = notANumber;
  EXPECT_TRUE(sameBins(project(image, N, 2, 0, false), {n, n, n, n, 97.5, 7.0, n, -infinity}));
  // Mean mode: two samples are more than 0.25 * 4, one is not; the largest
  // count is 4 (row 3).
  EXPECT_TRUE(sameBins(project(image, N, 2, 0, true), {n, n, n, n, 97.5 / 2 * 4, n, n, -infinity}));
}

TEST(ProjectLines, EqualsTheSlowWalkOnRandomImages) {
  std::mt19937_64 rng(2024);
  for (int N : testSizes()) {
    const PaddedImage image = randomImage(N, rng);
    for (const Direction& d : testDirections(rng, N > 100 ? 6 : 40)) {
      for (bool isMean : {false, true}) {
        GuardedBins fast(N), reference(N);
        projectLines(image.data(), N, d.x, d.y, isMean, fast.data());
        slow::projectLines(image.data(), N, d.x, d.y, isMean, reference.data());
        ASSERT_TRUE(fast.guardsIntact()) << "N " << N << " (" << d.x << ", " << d.y << ")";
        ASSERT_TRUE(sameBins(fast.bins(), reference.bins()))
            << "N " << N << " (" << d.x << ", " << d.y << ") mean " << isMean;
      }
    }
  }
}

}  // namespace
