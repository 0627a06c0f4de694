// The projection rules read as directly as possible: one line at a time, the
// integer error term stepped along it, every position tested against the
// image.  Slow and obviously correct; the tests compare the fast core with it
// bit for bit, and the benchmark uses it as its baseline walk.
#ifndef TORVISH_TESTS_SLOW_PROJECTION_H
#define TORVISH_TESTS_SLOW_PROJECTION_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace slow {

struct Bin {
  std::int64_t count = 0;
  double sum = 0.0;
};

inline void take(const double* image, std::int64_t N, std::int64_t row, std::int64_t column,
                 Bin& bin) {
  if (row < 0 || row >= N || column < 0 || column >= N) return;
  const double value = image[column * N + row];
  if (value < 100.0) {
    bin.count += 1;
    bin.sum += value;
  }
}

inline double binValue(const Bin& bin, bool isMean, std::int64_t N) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (isMean) return static_cast<double>(bin.count) > 0.25 * N ? bin.sum / bin.count : nan;
  return bin.count >= 1 ? bin.sum : nan;
}

inline void scale(double* out, std::int64_t numBins, std::int64_t largestCount) {
  for (std::int64_t i = 0; i < numBins; ++i)
    if (!std::isnan(out[i])) out[i] *= static_cast<double>(largestCount);
}

// The line of bin i, one sample per step k.
inline Bin walkLine(const double* image, std::int64_t N, std::int64_t x, std::int64_t y,
                    std::int64_t i) {
  Bin bin;
  if (0 <= y && y < x) {  // shallow, y not negative: row i - N in column 0, rows increase
    std::int64_t row = i - N, e = -(x / 2);
    for (std::int64_t k = 0; k < N; ++k) {
      take(image, N, row, k, bin);
      e += y;
      if (e >= 0) { row += 1; e -= x; }
    }
  } else if (0 < -y && -y < x) {  // shallow, y negative: row i in column 0, rows decrease
    std::int64_t row = i, e = -(x / 2);
    for (std::int64_t k = 0; k < N; ++k) {
      take(image, N, row, k, bin);
      e += -y;
      if (e >= 0) { row -= 1; e -= x; }
    }
  } else if (x == -y) {  // anti-diagonal, also (0, 0)
    for (std::int64_t k = 0; k < N; ++k) take(image, N, i - k, k, bin);
  } else if (x == y) {  // diagonal
    for (std::int64_t k = 0; k < N; ++k) take(image, N, i - N + 1 + k, k, bin);
  } else if (y > 0) {  // steep, y positive: column i - N in row 0, columns increase
    std::int64_t column = i - N, e = -(y / 2);
    for (std::int64_t k = 0; k < N; ++k) {
      take(image, N, k, column, bin);
      e += x;
      if (e >= 0) { column += 1; e -= y; }
    }
  } else {  // steep, y negative: column i in row 0, columns decrease
    std::int64_t column = i, e = -((-y) / 2);
    for (std::int64_t k = 0; k < N; ++k) {
      take(image, N, k, column, bin);
      e += x;
      if (e >= 0) { column -= 1; e -= -y; }
    }
  }
  return bin;
}

inline void projectLines(const double* image, int n, int xIn, int yIn, bool isMean, double* out) {
  const std::int64_t N = n;
  std::int64_t x = xIn, y = yIn;
  if (x < 0) { x = -x; y = -y; }
  std::int64_t largest = 0;
  for (std::int64_t i = 0; i < 2 * N; ++i) {
    const Bin bin = walkLine(image, N, x, y, i);
    out[i] = binValue(bin, isMean, N);
    largest = std::max(largest, bin.count);
  }
  if (isMean) scale(out, 2 * N, largest);
}

// Returns the number of steep notices (0 or 1) instead of printing.
inline int projectLinesGrouped(const double* image, int n, int xIn, int yIn, bool isMean,
                               double* out) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::int64_t N = n;
  std::int64_t x = xIn, y = yIn;
  if (x < 0) { x = -x; y = -y; }
  std::int64_t largest = 0;
  int notices = 0;
  const std::int64_t absY = y < 0 ? -y : y;
  if (absY < x) {
    const std::int64_t G = 2 * N - 8;
    for (std::int64_t o = 0; o < G; o += 4) {
      Bin bins[4];
      std::int64_t r = y >= 0 ? o - N : o, e = -(x / 2);
      for (std::int64_t k = 0; k < N; ++k) {
        if (r >= 0 && r < N)
          for (std::int64_t j = 0; j < 4; ++j)
            if (r + j < N) {
              const double value = image[k * N + r + j];
              if (value < 100.0) {
                bins[j].count += 1;
                bins[j].sum += value;
              }
            }
        e += absY;
        if (e >= 0) { r += y >= 0 ? 1 : -1; e -= x; }
      }
      for (std::int64_t j = 0; j < 4; ++j) {
        out[o + j] = binValue(bins[j], isMean, N);
        largest = std::max(largest, bins[j].count);
      }
    }
    for (std::int64_t i = std::max<std::int64_t>(G, 0); i < 2 * N; ++i) out[i] = nan;
  } else if (x == -y || x == y) {
    for (std::int64_t i = 0; i < 2 * N; ++i) {
      const Bin bin = walkLine(image, N, x, y, i);
      out[i] = binValue(bin, isMean, N);
      largest = std::max(largest, bin.count);
    }
  } else {
    notices = 1;
  }
  if (isMean) scale(out, 2 * N, largest);
  return notices;
}

}  // namespace slow

#endif
