// Images, directions and exact comparisons shared by the projection tests.
#ifndef TORVISH_TESTS_PROJECTION_TEST_DATA_H
#define TORVISH_TESTS_PROJECTION_TEST_DATA_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace projection_test {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Samples of every kind the rules tell apart: ordinary and negative values,
// exactly 100 and values just around it, larger ones, NaN, the infinities
// (minus infinity is valid, plus infinity missing) and minus zero.
inline double randomSample(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> kind(0, 19);
  std::uniform_real_distribution<double> value(-50.0, 99.0);
  switch (kind(rng)) {
    case 0: return 100.0;
    case 1: return 99.5;
    case 2: return notANumber;
    case 3: return 100.0 + std::abs(value(rng)) * 10;
    case 4: return std::nextafter(100.0, 0.0);
    case 5: return -0.0;
    case 6: return (rng() % 8 == 0) ? -infinity : infinity;
    default: return value(rng);
  }
}

// An N x N image inside a buffer whose margins hold valid samples, so that a
// read outside the image changes a sum and shows up in the comparison.
struct PaddedImage {
  static constexpr std::size_t kMargin = 64;
  std::vector<double> buffer;
  int N = 0;
  const double* data() const { return buffer.data() + kMargin; }
  double* data() { return buffer.data() + kMargin; }
};

inline PaddedImage randomImage(int N, std::mt19937_64& rng) {
  PaddedImage image;
  image.N = N;
  image.buffer.assign(static_cast<std::size_t>(N) * N + 2 * PaddedImage::kMargin, 3.0);
  double* data = image.data();
  for (std::size_t i = 0; i < static_cast<std::size_t>(N) * N; ++i) data[i] = randomSample(rng);
  return image;
}

// Output bins with guard cells on either side.
struct GuardedBins {
  static constexpr std::size_t kGuard = 8;
  static constexpr double sentinelValue = 12345.25;
  std::vector<double> buffer;
  explicit GuardedBins(int N, double fill = 0.0)
      : buffer(2 * static_cast<std::size_t>(N) + 2 * kGuard, sentinelValue) {
    for (std::size_t i = 0; i < size(); ++i) data()[i] = fill;
  }
  std::size_t size() const { return buffer.size() - 2 * kGuard; }
  double* data() { return buffer.data() + kGuard; }
  const double* data() const { return buffer.data() + kGuard; }
  std::vector<double> bins() const { return {data(), data() + size()}; }
  bool guardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (buffer[i] != sentinelValue || buffer[buffer.size() - 1 - i] != sentinelValue) return false;
    return true;
  }
};

inline bool sameValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;  // also tells 0.0 from -0.0
}

inline std::string describe(const std::vector<double>& values) {
  std::ostringstream text;
  text.precision(17);
  for (double v : values) text << v << ' ';
  return text.str();
}

// Exact equality, NaN equal to NaN; reports the first difference.
inline ::testing::AssertionResult sameBins(const std::vector<double>& actual,
                                           const std::vector<double>& expected) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size();
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (!sameValue(actual[i], expected[i]))
      return ::testing::AssertionFailure() << "bin " << i << ": " << actual[i] << " instead of "
                                           << expected[i] << "\n  actual:   " << describe(actual)
                                           << "\n  expected: " << describe(expected);
  return ::testing::AssertionSuccess();
}

struct Direction {
  int x, y;
};

// Directions of every case: shallow, steep, diagonal, anti-diagonal, zero,
// axis-aligned, and components up to the ends of the int range.
inline std::vector<Direction> testDirections(std::mt19937_64& rng, int randomCount) {
  const int big = std::numeric_limits<int>::max();
  std::vector<Direction> directions = {
      {0, 0},   {1, 0},   {0, 1},   {0, -1},  {-1, 0},  {1, 1},    {-1, -1},  {1, -1},
      {-1, 1},  {5, 5},   {7, -7},  {2, 0},   {3, 1},   {3, -1},   {-3, 2},   {1, 3},
      {2, -5},  {-4, 9},  {0, 6},   {9, 8},   {8, -9},  {big, 1},  {big, -1}, {1, big},
      {-big, big}, {big, big - 1}, {big - 1, -big}, {-big, 0}, {0, -big}, {big, 0}};
  std::uniform_int_distribution<int> small(-12, 12);
  std::uniform_int_distribution<int> large(-100000, 100000);
  for (int n = 0; n < randomCount; ++n)
    directions.push_back(n % 3 == 0 ? Direction{large(rng), large(rng)}
                                    : Direction{small(rng), small(rng)});
  return directions;
}

// Every N from 0 to 20, then sizes around the core's block of 512 bins.
inline std::vector<int> testSizes() {
  std::vector<int> sizes;
  for (int N = 0; N <= 20; ++N) sizes.push_back(N);
  for (int N : {31, 64, 255, 256, 257, 300, 513}) sizes.push_back(N);
  return sizes;
}

inline std::vector<double> ones(int N) {
  return std::vector<double>(static_cast<std::size_t>(N) * N, 1.0);
}

}  // namespace projection_test

#endif
