// What "help Torvish" and the README say about the lines, the sign of a
// direction and the grouped variant, measured through the module as a user
// calls it.  Each test pins one stated fact, so that the text cannot drift
// from the module unnoticed.  Rows, columns and bins are counted from 1 here,
// as the help counts them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "projectionTestData.h"
#include "testHost.h"
#include "torvishModuleSuite.h"

namespace {

using namespace projection_test;
using testhost::Array;

constexpr double missingSample = 1000.0;

class TorvishAsDocumented : public TorvishModuleSuite {
 protected:

  // Both outputs of the single form.
  static std::vector<std::vector<double>> project(double x, double y, int N,
                                                  const std::vector<double>& samples, bool isMean) {
    const Array xs = testhost::scalar(x), ys = testhost::scalar(y);
    const Array img = testhost::doubleMatrix(N, N, samples), mode = testhost::logicalScalar(isMean);
    const testhost::CallResult r = module->call(2, {xs.get(), ys.get(), img.get(), mode.get()});
    EXPECT_TRUE(r.ok()) << r.errorText;
    if (!r.ok()) return {std::vector<double>(2 * N), std::vector<double>(2 * N)};
    return {testhost::values(r.outputs[0].get()), testhost::values(r.outputs[1].get())};
  }

  // The lines of (x, y) as the first output draws them: line[b-1][s-1] is
  // the row (shallow and diagonal directions) or column (steep ones) that
  // bin b samples in column (or row) s, 0 where it lies outside the image.
  // Only one column (row) is valid at a time, and its samples hold their
  // row (column), so each bin's sum is the position of its line there.
  static std::vector<std::vector<int>> lines(int x, int y, int N) {
    const bool steep = std::abs(y) > std::abs(x);
    std::vector<std::vector<int>> line(2 * N, std::vector<int>(N, 0));
    for (int s = 1; s <= N; ++s) {
      std::vector<double> samples(static_cast<std::size_t>(N) * N, missingSample);
      for (int p = 1; p <= N; ++p) {
        const int row = steep ? s : p, column = steep ? p : s;
        samples[(column - 1) * N + (row - 1)] = p;
      }
      const std::vector<double> bins = project(x, y, N, samples, false)[0];
      for (int b = 1; b <= 2 * N; ++b)
        line[b - 1][s - 1] = std::isnan(bins[b - 1]) ? 0 : static_cast<int>(bins[b - 1]);
    }
    return line;
  }
};

std::vector<double> randomSamples(int N, std::mt19937_64& rng) {
  std::vector<double> samples(static_cast<std::size_t>(N) * N);
  for (double& v : samples) v = randomSample(rng);
  return samples;
}

int ceilHalf(int L) { return (L + 1) / 2; }

// Lines: after truncation, x < 0 negates both components.  Shallow lines
// start in column 1 at row b (y > 0) or b - N (y <= 0) and lie, after k
// columns, floor((k*m + ceil(L/2)) / L) rows up (y > 0) or down from there,
// with L = x and m = abs(y); steep lines the same with rows and columns
// exchanged, L = abs(y), m = x, from column b (y > 0) or b - N (y < 0),
// moving left (y > 0) or right.  The same formula is the one-step jog for
// L = 1 and the straight vertical lines.  Diagonals: x = y and (0, 0) from
// row b, rising; x = -y from row b - N + 1, falling.
TEST_F(TorvishAsDocumented, LinesFollowTheStatedRule) {
  const int N = 11;
  int checked = 0;
  for (int x0 = -7; x0 <= 7; ++x0)
    for (int y0 = -7; y0 <= 7; ++y0) {
      const int x = x0 < 0 ? -x0 : x0, y = x0 < 0 ? -y0 : y0;
      const std::vector<std::vector<int>> line = lines(x0, y0, N);
      for (int b = 1; b <= 2 * N; ++b)
        for (int s = 1; s <= N; ++s) {
          const int k = s - 1;
          int position;
          if (std::abs(y) == x) {
            position = (y == x) ? b - k : b - N + 1 + k;
          } else {
            const bool steep = std::abs(y) > x;
            const int L = steep ? std::abs(y) : x, m = steep ? x : std::abs(y);
            const int offset = k == 0 ? 0 : (k * m + ceilHalf(L)) / L;
            // Up (or left) from b for y > 0, down (or right) from b - N otherwise.
            position = (y > 0) ? b - offset : b - N + offset;
          }
          const int expected = (position >= 1 && position <= N) ? position : 0;
          ASSERT_EQ(line[b - 1][s - 1], expected)
              << "(" << x0 << ", " << y0 << "), bin " << b << ", step " << s;
          ++checked;
        }
    }
  EXPECT_GT(checked, 0);
}

// Closest lines only for an even L: for an odd L a line runs up to (L+1)/(2L)
// of a row ahead of the true line (2/3 for (3, 1), 3/5 for (5, 2)) and at
// most (L-1)/(2L) behind.  Measured on the drawn lines.
TEST_F(TorvishAsDocumented, OddMajorLengthsAreNotTheClosestLines) {
  const int N = 15;
  struct Case {
    int x, y;
  };
  for (const Case& c : {Case{3, 1}, Case{5, 2}, Case{5, 1}, Case{7, 3}, Case{4, 1}, Case{6, 1},
                        Case{8, 3}, Case{1, 3}, Case{2, -5}, Case{-3, 1}, Case{9, 3}}) {
    const bool steep = std::abs(c.y) > std::abs(c.x);
    const int L = steep ? std::abs(c.y) : std::abs(c.x);
    const int m = steep ? std::abs(c.x) : std::abs(c.y);
    const std::vector<std::vector<int>> line = lines(c.x, c.y, N);
    // The largest lead and lag of the drawn line over the true one, in rows,
    // on the bins whose line stays inside.
    double ahead = 0.0, behind = 0.0;
    for (const std::vector<int>& l : line) {
      if (std::count(l.begin(), l.end(), 0) > 0) continue;
      for (int k = 0; k < N; ++k) {
        const double deviation = std::abs(l[k] - l[0]) - static_cast<double>(k) * m / L;
        ahead = std::max(ahead, deviation);
        behind = std::max(behind, -deviation);
      }
    }
    const std::string what = "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")";
    if (L % 2 == 0) {
      EXPECT_LE(ahead, 0.5) << what;
      EXPECT_LT(behind, 0.5) << what;
    } else {
      EXPECT_LE(ahead, (L + 1.0) / (2.0 * L) + 1e-12) << what;
      EXPECT_LE(behind, (L - 1.0) / (2.0 * L) + 1e-12) << what;
      if (std::gcd(m, L) == 1) {
        EXPECT_NEAR(ahead, (L + 1.0) / (2.0 * L), 1e-12) << what;
      }
    }
  }
  // The help's figures.
  const std::vector<std::vector<int>> line = lines(3, 1, N);
  EXPECT_EQ(std::vector<int>(line[9].begin(), line[9].begin() + 7),
            (std::vector<int>{10, 9, 9, 9, 8, 8, 8}));  // the true rows: 10, 9.67, 9.33, 9, ...
}

// (x, y) and (-x, -y) give the same bins, except vertical directions (x = 0
// after truncation, y not 0): (0, y) puts column c in bin c for y >= 2 and
// in bin N + c for y <= -2; (0, 1) and (0, -1) jog by one column in opposite
// ways.  In the batch form they always agree.
TEST_F(TorvishAsDocumented, OppositeDirectionsAgreeExceptVerticalOnes) {
  std::mt19937_64 rng(91);
  for (int N : {5, 8, 9, 12}) {
    const std::vector<double> samples = randomSamples(N, rng);
    for (double x = -6; x <= 6; ++x)
      for (double y = -6; y <= 6; ++y)
        for (bool isMean : {false, true}) {
          const auto forward = project(x, y, N, samples, isMean);
          const auto backward = project(-x, -y, N, samples, isMean);
          const bool vertical = x == 0 && y != 0;
          EXPECT_TRUE(sameBins(forward[1], backward[1])) << "grouped (" << x << ", " << y << ")";
          if (!vertical) {
            EXPECT_TRUE(sameBins(forward[0], backward[0])) << "(" << x << ", " << y << ")";
          } else if (std::abs(y) >= 2 && y > 0) {
            // Bins 1..N hold the columns for y > 0, bins N+1..2N for y < 0.
            std::vector<double> shifted(2 * N, notANumber);
            std::copy(forward[0].begin(), forward[0].begin() + N, shifted.begin() + N);
            EXPECT_TRUE(sameBins(backward[0], shifted)) << "(" << x << ", " << y << ")";
            EXPECT_TRUE(std::all_of(forward[0].begin() + N, forward[0].end(),
                                    [](double v) { return std::isnan(v); }));
          }
        }
    // Truncation comes first: (0.5, 3) is vertical, and (-0.5, -3) is (0, -3).
    const auto up = project(0.5, 3, N, samples, false), down = project(-0.5, -3, N, samples, false);
    EXPECT_TRUE(sameBins(up[0], project(0, 3, N, samples, false)[0]));
    EXPECT_TRUE(sameBins(down[0], project(0, -3, N, samples, false)[0]));
    EXPECT_FALSE(sameBins(up[0], down[0]));
  }
  // Bin c of (0, 1): column c in row 1, column c - 1 below; of (0, -1):
  // column c - N in row 1, c - N + 1 below.
  const int N = 6;
  const std::vector<std::vector<int>> up = lines(0, 1, N), down = lines(0, -1, N);
  EXPECT_EQ(up[3], (std::vector<int>{4, 3, 3, 3, 3, 3}));
  EXPECT_EQ(down[3 + N], (std::vector<int>{4, 5, 5, 5, 5, 5}));
  // The batch: opposite directions give the same column, vertical ones too.
  std::mt19937_64 batchRng(92);
  const int M = 10;
  const Array imgX = testhost::doubleMatrix(M, M, randomSamples(M, batchRng));
  const Array imgY = testhost::doubleMatrix(M, M, randomSamples(M, batchRng));
  const std::vector<double> xs = {0, 3, -2, 5, 0, 1, 4, -1}, ys = {4, 1, 2, -5, 1, 0, 0, -6};
  std::vector<double> minusXs(xs.size()), minusYs(ys.size());
  for (std::size_t j = 0; j < xs.size(); ++j) minusXs[j] = -xs[j], minusYs[j] = -ys[j];
  const Array a = testhost::doubleMatrix(xs.size(), 1, xs), b = testhost::doubleMatrix(ys.size(), 1, ys);
  const Array c = testhost::doubleMatrix(xs.size(), 1, minusXs), d = testhost::doubleMatrix(ys.size(), 1, minusYs);
  const testhost::CallResult forward = module->call(1, {a.get(), b.get(), imgX.get(), imgY.get()});
  const testhost::CallResult backward = module->call(1, {c.get(), d.get(), imgX.get(), imgY.get()});
  ASSERT_TRUE(forward.ok() && backward.ok());
  EXPECT_TRUE(sameBins(testhost::values(forward.outputs[0].get()),
                       testhost::values(backward.outputs[0].get())));
}

// The grouped variant, for a shallow direction: bin b takes no sample from
// the first mod(b-1, 4) rows of the image, the last eight bins are NaN (all
// bins for N <= 4), and in mean mode the scale is the largest count among
// bins 1 .. 2N-8 (1 .. 2N-6 for odd N, before bins 2N-7 and 2N-6 are set to
// NaN); otherwise its bins are those of the first output.  Diagonal
// directions give all 2N bins of the first output.  (Steep directions: the
// entry test.)
TEST_F(TorvishAsDocumented, GroupedVariantDiffersAsStated) {
  std::mt19937_64 rng(93);
  struct Case {
    int x, y;
  };
  const Case shallow[] = {{3, 1}, {3, -1}, {5, 2}, {5, -2}, {7, 0}, {1, 0}, {-4, 3}, {11, 4}, {2, 1}};
  for (int N : {1, 3, 4, 5, 6, 9, 12, 13}) {
    const std::vector<double> samples = randomSamples(N, rng);
    // Sums and counts of each bin's line with the first j rows made missing.
    std::vector<std::vector<double>> withoutRows(4), countsWithoutRows(4);
    for (const Case& c : shallow) {
      for (int j = 0; j < 4; ++j) {
        std::vector<double> cut = samples, valid(samples.size(), 1.0);
        for (std::size_t i = 0; i < samples.size(); ++i) {
          const int row = static_cast<int>(i % N);
          if (row < j || !(samples[i] < 100.0)) valid[i] = missingSample;
          if (row < j) cut[i] = missingSample;
        }
        withoutRows[j] = project(c.x, c.y, N, cut, false)[0];
        countsWithoutRows[j] = project(c.x, c.y, N, valid, false)[0];
      }
      const int lastComputed = N % 2 == 0 ? 2 * N - 8 : 2 * N - 6;
      double largest = 0.0;
      for (int b = 1; b <= lastComputed; ++b) {
        const double count = countsWithoutRows[(b - 1) % 4][b - 1];
        if (!std::isnan(count)) largest = std::max(largest, count);
      }
      std::vector<double> sumMode(2 * N, notANumber), meanMode(2 * N, notANumber);
      for (int b = 1; b <= 2 * N - 8; ++b) {
        sumMode[b - 1] = withoutRows[(b - 1) % 4][b - 1];
        const double count = countsWithoutRows[(b - 1) % 4][b - 1];
        if (count > 0.25 * N) meanMode[b - 1] = sumMode[b - 1] / count * largest;
      }
      const std::string what =
          "N " + std::to_string(N) + ", (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")";
      EXPECT_TRUE(sameBins(project(c.x, c.y, N, samples, false)[1], sumMode)) << what;
      EXPECT_TRUE(sameBins(project(c.x, c.y, N, samples, true)[1], meanMode)) << what;
    }
    for (const Case& c : {Case{1, 1}, Case{4, -4}, Case{0, 0}, Case{-3, -3}})
      for (bool isMean : {false, true}) {
        const auto both = project(c.x, c.y, N, samples, isMean);
        EXPECT_TRUE(sameBins(both[1], both[0])) << "diagonal (" << c.x << ", " << c.y << "), N " << N;
      }
  }
}

}  // namespace
