#include "lineSweep.h"

#include <algorithm>
#include <cmath>

namespace {

// Bins swept together.  Their counts live on the stack and their sums in the
// output itself, so a sweep allocates nothing; each block reads its own band
// of the image, and every sample is read once per direction.
constexpr std::int64_t kBlockBins = 512;

double binValue(std::int64_t count, double sum, bool isMean, int N) {
  if (isMean) return static_cast<double>(count) > kCoverageFraction * N ? sum / static_cast<double>(count) : kNoValue;
  return count >= 1 ? sum : kNoValue;
}

// Adds the valid samples of every major step to the bins [first, last):
// sums[b] and counts[b] belong to bin first + b and start cleared.
void sweepLines(const double* __restrict image, int N, const LineFamily& lines,
                std::int64_t first, std::int64_t last, double* __restrict sums,
                std::int64_t* __restrict counts) {
  std::int64_t shift = lines.shift;
  std::int64_t error = -(lines.length / 2);
  for (std::int64_t k = 0; k < N; ++k) {
    const double* major = image + k * lines.majorStride;
    // Bin first + b sits at minor index p = first + b - shift.
    const std::int64_t offset = shift - first;
    std::int64_t lo = std::max<std::int64_t>(0, first - shift);
    const std::int64_t hi = std::min<std::int64_t>(N, last - shift);
    if (lines.groupedRows) {
      // A group's bins take a sample only while the group's first line is
      // inside the image: bin i with i mod 4 = j needs p - j >= 0.
      for (; lo < std::min<std::int64_t>(hi, 3); ++lo) {
        const double value = major[lo * lines.minorStride];
        if (lo >= ((lo + shift) & 3) && value < kMissingValue) {
          sums[lo + offset] += value;
          counts[lo + offset] += 1;
        }
      }
    }
    if (lines.minorStride == 1) {
      // Adding 0.0 for a missing sample leaves the sum unchanged to the bit:
      // the sum starts at +0.0 and can never become -0.0.
      for (std::int64_t p = lo; p < hi; ++p) {
        const double value = major[p];
        const bool valid = value < kMissingValue;
        sums[p + offset] += valid ? value : 0.0;
        counts[p + offset] += valid;
      }
    } else {
      for (std::int64_t p = lo; p < hi; ++p) {
        const double value = major[p * lines.minorStride];
        if (value < kMissingValue) {
          sums[p + offset] += value;
          counts[p + offset] += 1;
        }
      }
    }
    error += lines.rate;
    if (error >= 0) {
      shift += lines.shiftMove;
      error -= lines.length;
    }
  }
}

}  // namespace

LineFamily linesAlong(int N, int x, int y) {
  // Wide integers, so that negating the most negative int is defined.
  std::int64_t dx = x;
  std::int64_t dy = y;
  if (dx < 0) {
    dx = -dx;
    dy = -dy;
  }
  const std::ptrdiff_t n = N;
  using K = LineKind;
  if (0 <= dy && dy < dx) return {K::shallow, n, 1, n, -1, dy, dx, false};  // rows i - N on, down
  if (0 < -dy && -dy < dx) return {K::shallow, n, 1, 0, +1, -dy, dx, false};  // rows i on, up
  // Both diagonals move at every step, as an error term with m = L = 1 does.
  if (dx == -dy) return {K::diagonal, n, 1, 0, +1, 1, 1, false};      // row i - k
  if (dx == dy) return {K::diagonal, n, 1, n - 1, -1, 1, 1, false};   // row i - N + 1 + k
  if (dy > 0) return {K::steep, 1, n, n, -1, dx, dy, false};  // columns i - N on, rightwards
  return {K::steep, 1, n, 0, +1, dx, -dy, false};             // columns i on, leftwards
}

std::int64_t projectBins(const double* image, int N, const LineFamily& lines, std::int64_t numBins,
                         bool isMean, double* out) {
  std::int64_t counts[kBlockBins];
  std::int64_t largestCount = 0;
  for (std::int64_t first = 0; first < numBins; first += kBlockBins) {
    const std::int64_t size = std::min(kBlockBins, numBins - first);
    double* sums = out + first;
    std::fill(sums, sums + size, 0.0);
    std::fill(counts, counts + size, std::int64_t{0});
    sweepLines(image, N, lines, first, first + size, sums, counts);
    for (std::int64_t b = 0; b < size; ++b) {
      sums[b] = binValue(counts[b], sums[b], isMean, N);
      largestCount = std::max(largestCount, counts[b]);
    }
  }
  return largestCount;
}

void scaleByLargestCount(double* out, std::int64_t numBins, std::int64_t largestCount) {
  const double scale = static_cast<double>(largestCount);
  for (std::int64_t i = 0; i < numBins; ++i)
    if (!std::isnan(out[i])) out[i] *= scale;
}
