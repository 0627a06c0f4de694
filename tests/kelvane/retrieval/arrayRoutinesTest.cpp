// The array routines of the retrieval: circularShift2D, constrainObject,
// selectKth and robustMedianKernel; and the cores' large blocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <limits>
#include <random>
#include <vector>

#include "circularShift2D.h"
#include "constrainObject.h"
#include "largeBlocks.h"
#include "robustMedianKernel.h"
#include "selectKth.h"

using namespace kelvane;

namespace {

TEST(LargeBlocks, AlignedOnBothSidesOfTheMappingSize) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t L = kt::largeBlockBytes;
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{100}, L - 1, L, L + 1, 5 * L + 3}) {
    kt::Block block(bytes);
    const auto address = reinterpret_cast<std::uintptr_t>(block.get());
    ASSERT_NE(block.get(), nullptr);
    EXPECT_EQ(address % kt::blockAlignment, 0u) << bytes;
    if (KT_MAPPED_BLOCKS && bytes >= L) {
      EXPECT_EQ(address % page, 0u) << bytes;
    }
    std::memset(block.get(), 0x5a, std::max<std::size_t>(bytes, 1));  // every byte is there
  }
  // Blocks given back and taken again in other sizes: each has all its bytes.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t bytes : {3 * L, L, 2 * L + 1, 3 * L}) {
      kt::Block block(bytes);
      std::memset(block.get(), round, bytes);
    }
  }
  kt::releaseMappedCache();
  // A vector that grows from small blocks into mapped ones keeps its values.
  kt::BlockVector<double> v;
  for (std::size_t i = 0; i < 3 * L / sizeof(double); ++i) v.push_back(0.5 * i);
  for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], 0.5 * i);
}

TEST(LargeBlocks, AnImpossibleSizeThrowsBadAlloc) {
  EXPECT_THROW(kt::Block(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
  EXPECT_THROW(kt::Block(static_cast<std::size_t>(-1)), std::bad_alloc);
  EXPECT_THROW(kt::BlockAllocator<double>().allocate(static_cast<std::size_t>(-1) / 16), std::bad_alloc);
  EXPECT_THROW(kt::BlockAllocator<double>().allocate(static_cast<std::size_t>(-1) / 4), std::bad_alloc);
}

TEST(CircularShift2D, MovesElementsByTheShiftEvenInPlace) {
  // 4 x 4 with both shifts -1: (0, 0) -> (3, 3) and (1, 2) -> (0, 1).
  std::vector<double> a(16);
  for (int i = 0; i < 16; ++i) a[i] = i;
  std::vector<double> shifted(16);
  circularShift2D(shifted.data(), a.data(), 4, 4, -1, -1);
  EXPECT_EQ(shifted[3 * 4 + 3], a[0]);
  EXPECT_EQ(shifted[0 * 4 + 1], a[1 * 4 + 2]);

  // Against the rule over sizes and shifts, including negative ones and the
  // in-place use.
  const int sizes[][2] = {{1, 1}, {4, 4}, {5, 3}, {63, 63}, {64, 64}, {7, 10}};
  for (const auto& size : sizes) {
    const int rows = size[0];
    const int cols = size[1];
    std::vector<double> source(static_cast<std::size_t>(rows) * cols);
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = 0.5 * k;
    for (int rowShift : {-rows, -1, 0, 1, rows / 2, rows - rows / 2, rows}) {
      for (int colShift : {-cols, -1, 0, cols - cols / 2, cols}) {
        std::vector<double> out(source.size());
        circularShift2D(out.data(), source.data(), rows, cols, rowShift, colShift);
        std::vector<double> inPlace = source;
        circularShift2D(inPlace.data(), inPlace.data(), rows, cols, rowShift, colShift);
        const int r = rowShift < 0 ? rowShift + rows : rowShift;
        const int c = colShift < 0 ? colShift + cols : colShift;
        for (int i = 0; i < rows; ++i) {
          for (int j = 0; j < cols; ++j) {
            const double expected = source[i * cols + j];
            const int at = ((i + r) % rows) * cols + (j + c) % cols;
            ASSERT_EQ(out[at], expected) << rows << "x" << cols << " " << rowShift << "," << colShift;
            ASSERT_EQ(inPlace[at], expected);
          }
        }
      }
    }
  }
}

TEST(CircularShift2D, CentreShiftBringsTheCentreToTheOrigin) {
  for (int N : {63, 64}) {
    const int centreShift = N - N / 2;
    EXPECT_EQ(centreShift, 32);
    std::vector<double> a(static_cast<std::size_t>(N) * N, 0.0);
    a[static_cast<std::size_t>(N / 2) * N + N / 2] = 1.0;
    a[0] = 2.0;
    circularShift2D(a.data(), a.data(), N, N, centreShift, centreShift);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(a[static_cast<std::size_t>(centreShift) * N + centreShift], 2.0);
  }
}

// constrainObject over a handful of samples: N = 2 or 3, laid out flat.
struct ConstraintCase {
  const char* name;
  std::vector<double> samples;
  std::vector<unsigned char> support;
  double weights[4];  // negative, outside, faint weight, faint factor
  std::vector<double> correction;
};

TEST(ConstrainObject, PrecedenceAndFaintThreshold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ConstraintCase cases[] = {
      // Largest outside 1, largest inside 2, factor 1.5: T = 1.5 -> 0.75.
      // 0.7 is faint, 0.75 (== T) is not, -0.5 inside is negative (not
      // faint), and outside values are corrected whatever their sign.
      {"halving to 0.75",
       {0.7, 0.75, -0.5, 2.0, 1.0, -3.0, 0.0, 0.9, 5e-324},
       {1, 1, 1, 1, 0, 0, 1, 1, 1},
       {1, 1, 1, 1.5},
       {-0.7, 0, 0.5, 0, -1.0, 3.0, 0, 0, -5e-324}},
      // T starts at or below half of the largest inside value: unchanged.
      {"T unchanged",
       {0.5, 0.4, 4.0, 1.0},
       {1, 1, 1, 0},
       {1, 1, 1, 0.5},
       {0, -0.4, 0, -1.0}},
      // Weights other than 1 scale each kind of correction.
      {"weights",
       {-2.0, 3.0, 0.1, 8.0},
       {1, 0, 1, 2},
       {0.5, 0.25, 2.0, 1.0},
       {1.0, -0.75, -0.2, 0}},
      // Faint weight 0 with factor 0.5, or factor 0 with weight 1: off.
      {"faint weight 0", {0.1, -0.1, 1.0, 0.2}, {1, 1, 0, 1}, {1, 1, 0, 0.5}, {0, 0.1, -1.0, 0}},
      {"faint factor 0", {0.1, -0.1, 1.0, 0.2}, {1, 1, 0, 1}, {1, 1, 1, 0}, {0, 0.1, -1.0, 0}},
      // All inside: T = 0, only negatives are corrected.
      {"all inside", {0.0, -1e-300, 3.0, 1e-300}, {1, 7, 255, 1}, {1, 1, 1, 1.5}, {0, 1e-300, 0, 0}},
      // All outside: the largest inside value stays 0, T is halved down to 0
      // and every sample is corrected.
      {"all outside", {2.0, -1.0, 1e300, 0.5}, {0, 0, 0, 0}, {1, 1, 1, 1.5}, {-2.0, 1.0, -1e300, -0.5}},
      // An infinite outside value would halve forever: the halving ends and
      // every finite sample inside is faint.
      {"infinite T",
       {std::numeric_limits<double>::infinity(), 3.0, 1e308, -1.0},
       {0, 1, 1, 1},
       {1, 1, 1, 1.5},
       {-std::numeric_limits<double>::infinity(), -3.0, -1e308, 1.0}},
      // A NaN replaces the running maximum and the next sample replaces the
      // NaN: here the last inside sample is NaN, so T is not halved.
      {"NaN last inside", {0.2, 0.1, nan, 1.0}, {1, 1, 1, 0}, {1, 1, 1, 1.5}, {-0.2, -0.1, 0, -1.0}},
      {"NaN first inside", {nan, 0.2, 0.1, 1.0}, {1, 1, 1, 0}, {1, 1, 1, 1.5}, {0, 0, 0, -1.0}},
      // A NaN and then negative values inside leave a negative inside maximum,
      // which no halving of T reaches (it once halved forever): nothing is
      // faint, negatives and outside values are corrected as usual.
      {"negative inside maximum", {nan, -3.0, -2.0, 1.0}, {1, 1, 1, 0}, {1, 1, 1, 1.5},
       {0, 3.0, 2.0, -1.0}},
      {"negative inside maximum, T 0", {nan, -3.0, -2.0, 0.0}, {1, 1, 1, 0}, {1, 1, 1, 1.5},
       {0, 3.0, 2.0, 0}},
  };
  for (const ConstraintCase& c : cases) {
    const int N = c.samples.size() == 4 ? 2 : 3;
    std::vector<double> correction(c.samples.size(), 99.0);
    constrainObject(correction.data(), N, c.samples.data(), c.support.data(), c.weights[0],
                    c.weights[1], c.weights[2], c.weights[3]);
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      EXPECT_EQ(correction[i], c.correction[i]) << c.name << " element " << i;
    }
  }
}

TEST(ConstrainObject, ZeroSideTouchesNothing) {
  double correction = 7.0;
  const double sample = 1.0;
  const unsigned char inside = 1;
  constrainObject(&correction, 0, &sample, &inside, 1, 1, 1, 1.5);
  EXPECT_EQ(correction, 7.0);
}

TEST(SelectKth, ReturnsTheKthSmallest) {
  {
    const double values[] = {3, 1, 2};
    for (int k = 0; k < 3; ++k) {
      std::vector<double> list(values, values + 3);
      EXPECT_EQ(selectKth(list.data(), 3, k), k + 1.0);
    }
  }
  for (int k = 0; k < 3; ++k) {
    double list[] = {5, 5, 5};
    EXPECT_EQ(selectKth(list, 3, k), 5.0);
  }
  // Random lists with many repeats, against a sorted copy.
  std::mt19937 generator(11);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + static_cast<int>(generator() % 60);
    std::vector<double> list(n);
    for (double& v : list) v = static_cast<double>(generator() % 9) - 4.0;
    std::vector<double> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    const int k = static_cast<int>(generator() % n);
    std::vector<double> work = list;
    ASSERT_EQ(selectKth(work.data(), n, k), sorted[k]) << "n " << n << " k " << k;
    std::sort(work.begin(), work.end());
    ASSERT_EQ(work, sorted);  // a permutation of the input
  }
}

TEST(SelectKth, LowerMedianRank) {
  const int counts[][2] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {124, 61}, {250, 124}};
  for (const auto& c : counts) EXPECT_EQ(lowerMedianRank(c[0]), c[1]) << c[0];
}

// The robust median written from the rules with sorting, for comparison.
std::vector<double> referenceMedianKernel(const std::vector<double>& ring, int R, int W) {
  const std::size_t area = static_cast<std::size_t>(W) * W;
  const double* reference = ring.data() + (R - 1) * area;
  std::vector<double> distances(R);
  for (int l = 0; l < R; ++l) {
    double d = 0.0;
    for (std::size_t p = 0; p < area; ++p) {
      d += (ring[l * area + p] - reference[p]) * (ring[l * area + p] - reference[p]);
    }
    distances[l] = d;
  }
  std::vector<double> sorted = distances;
  std::sort(sorted.begin(), sorted.end());
  const double t = sorted[R % 2 == 0 ? R / 2 - 1 : (R - 1) / 2];
  std::vector<int> kept;
  for (int l = 0; l < R; ++l) {
    if (distances[l] < t) kept.push_back(l);
  }
  std::vector<double> out(area);
  double sum = 0.0;
  for (std::size_t p = 0; p < area; ++p) {
    if (kept.empty()) {
      out[p] = reference[p];
    } else {
      std::vector<double> values;
      for (int l : kept) values.push_back(ring[l * area + p]);
      std::sort(values.begin(), values.end());
      const int q = static_cast<int>(values.size());
      out[p] = values[q % 2 == 0 ? q / 2 - 1 : (q - 1) / 2];
    }
    sum += out[p];
  }
  for (double& v : out) v /= sum;
  return out;
}

std::vector<double> runMedian(const std::vector<double>& ring, int R, int W,
                              int kernelAveraging = 0) {
  std::vector<double> out(static_cast<std::size_t>(W) * W, 0.0);
  std::vector<double> scratch(robustMedianScratchSize(R));
  robustMedianKernel(ring.data(), R, W, kernelAveraging, out.data(), scratch.data());
  return out;
}

TEST(RobustMedianKernel, KeepsOnlyTheReferenceForDistances0357) {
  // W = 1, R = 4: reference value 10 in slot 3; distances 3, 5, 7 -> t = 3,
  // only the reference is kept, and the output is 10 / 10.
  const int W = 2;
  // Slot values chosen so that squared distances to the reference are 3, 5, 7.
  const double ref[4] = {1.0, 2.0, 3.0, 4.0};
  std::vector<double> ring;
  const double offsets[3][4] = {{1, 1, 1, 0}, {2, 1, 0, 0}, {2, 1, 1, 1}};
  for (const auto& o : offsets) {
    for (int p = 0; p < 4; ++p) ring.push_back(ref[p] + o[p]);
  }
  ring.insert(ring.end(), ref, ref + 4);
  const std::vector<double> out = runMedian(ring, 4, W);
  for (int p = 0; p < 4; ++p) EXPECT_DOUBLE_EQ(out[p], ref[p] / 10.0);
}

TEST(RobustMedianKernel, EvenKeptCountTakesTheLowerMiddleValue) {
  // W = 2, R = 10, pixel 1 equal everywhere.  Pixel 0 holds 1, 3, 4, 10 ..
  // 15 and the reference 2: distances 1, 1, 4, 64 .. 169, 0, so t = 64 and
  // the kept values are 1, 3, 4, 2, whose lower median is 2 (not 2.5, not 3).
  const double pixel0[] = {1, 3, 4, 10, 11, 12, 13, 14, 15, 2};
  std::vector<double> ring;
  for (double v : pixel0) {
    ring.push_back(v);
    ring.push_back(1.0);
    ring.push_back(0.0);
    ring.push_back(0.0);
  }
  const std::vector<double> out = runMedian(ring, 10, 2);
  EXPECT_DOUBLE_EQ(out[0], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(out[1], 1.0 / 3.0);
}

TEST(RobustMedianKernel, EmptyKeptSetWritesTheNormalisedReference) {
  // R = 1 and R = 2 always give t = 0, as do windows that have settled.
  const std::vector<double> one = {1.0, 3.0, 0.0, 4.0};
  EXPECT_EQ(runMedian(one, 1, 2), (std::vector<double>{0.125, 0.375, 0.0, 0.5}));
  const std::vector<double> settled = {9, 9, 9, 9, 1, 3, 0, 4, 1, 3, 0, 4, 1, 3, 0, 4};
  EXPECT_EQ(runMedian(settled, 4, 2), (std::vector<double>{0.125, 0.375, 0.0, 0.5}));
}

TEST(RobustMedianKernel, AllZeroMediansGiveNaN) {
  // Reference all 0 and two slots kept (R = 5, t = 4): the lower median of
  // each pixel is the smaller value, 0, and 0 / 0 is NaN.
  const std::vector<double> ring2 = {0.0, 0.0, 1.0, 0.0, 0.0, 2.0, 0.0, 0.0,  // slots 0, 1 (W = 2)
                                     5.0, 5.0, 5.0, 5.0, 6.0, 6.0, 6.0, 6.0,  // far
                                     0.0, 0.0, 0.0, 0.0};                     // reference
  for (double v : runMedian(ring2, 5, 2)) EXPECT_TRUE(std::isnan(v));
}

TEST(RobustMedianKernel, SkippedWhenKernelAveragingIs2) {
  const std::vector<double> ring = {1, 2, 3, 4, 5, 6, 7, 8, 0};
  EXPECT_EQ(runMedian(ring, 9, 1, 2)[0], 0.0);
}

TEST(RobustMedianKernel, MatchesASortingReference) {
  std::mt19937 generator(5);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const int shapes[][2] = {{1, 1}, {2, 3}, {3, 3}, {4, 5}, {7, 4}, {10, 17}, {250, 3}, {249, 5}};
  for (const auto& shape : shapes) {
    const int R = shape[0];
    const int W = shape[1];
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<double> ring(static_cast<std::size_t>(R) * W * W);
      // Coarse values make equal pixel values, and some equal windows, likely.
      for (double& v : ring) v = trial % 2 == 0 ? uniform(generator) : generator() % 3;
      const std::vector<double> expected = referenceMedianKernel(ring, R, W);
      const std::vector<double> actual = runMedian(ring, R, W);
      for (std::size_t p = 0; p < expected.size(); ++p) {
        if (std::isnan(expected[p])) {
          ASSERT_TRUE(std::isnan(actual[p]));
        } else {
          ASSERT_EQ(actual[p], expected[p]) << "R " << R << " W " << W << " pixel " << p;
        }
      }
    }
  }
}

}  // namespace
