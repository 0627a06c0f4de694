#include "lineSweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace torvish {

namespace {

// Bins swept together.  Their counts live on the stack and their sums in the
// output itself, so a sweep allocates nothing; each block reads its own band
// of the image, and every sample is read once per direction.
constexpr std::int64_t kBlockBins = 512;

double binValue(std::int64_t count, double sum, bool isMean, int N) {
  if (isMean)
    return static_cast<double>(count) > coverageFraction * N ? sum / static_cast<double>(count)
                                                              : noValue;
  return count >= 1 ? sum : noValue;
}

// Explicit vectors with GCC and Clang: compilers do not vectorize the masked
// sum by themselves, since a comparison with NaN may trap.  Other compilers,
// and the tests' build with TORVISH_SCALAR_SWEEP, take the plain loops.
#if defined(__GNUC__) && !defined(TORVISH_SCALAR_SWEEP)
#define TORVISH_VECTOR_SWEEP 1
#endif

#ifdef TORVISH_VECTOR_SWEEP
typedef double Lanes __attribute__((vector_size(16)));
typedef std::int64_t LaneMask __attribute__((vector_size(16)));
constexpr std::int64_t kLanes = 2;

template <typename V, typename T>
V loadLanes(const T* from) {
  V lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  return lanes;
}

template <typename V, typename T>
void storeLanes(T* to, const V& lanes) {
  std::memcpy(to, &lanes, sizeof lanes);
}
#endif

// Adds the valid ones among the samples runs[0][p], ..., runs[R-1][p], in
// that order, to bin p of sums and counts, for p from 0 to n-1.  Masking a
// missing sample to 0.0 leaves a sum unchanged to the bit: a sum starts at
// +0.0 and never becomes -0.0.
template <int R>
void addRuns(const double* const* runs, std::int64_t n, double* __restrict sums,
             std::int64_t* __restrict counts) {
  std::int64_t p = 0;
#ifdef TORVISH_VECTOR_SWEEP
  const Lanes limit = {missingValue, missingValue};
  for (; p + kLanes <= n; p += kLanes) {
    Lanes sum = loadLanes<Lanes>(sums + p);
    LaneMask count = loadLanes<LaneMask>(counts + p);
    for (int r = 0; r < R; ++r) {
      const Lanes value = loadLanes<Lanes>(runs[r] + p);
      const LaneMask valid = value < limit;  // all ones where valid
      sum += (Lanes)((LaneMask)value & valid);
      count -= valid;
    }
    storeLanes(sums + p, sum);
    storeLanes(counts + p, count);
  }
#endif
  for (; p < n; ++p) {
    for (int r = 0; r < R; ++r) {
      const double value = runs[r][p];
      if (value < missingValue) {
        sums[p] += value;
        counts[p] += 1;
      }
    }
  }
}

// One major step of the lines: its samples, and the shift that puts bin i at
// minor index i - shift.
struct MajorStep {
  const double* samples;
  std::int64_t shift;
};

// Adds the samples of one major step to those of the bins [binLo, binHi) that
// it reaches; sums[b] and counts[b] belong to bin first + b.
void addMajorStep(const MajorStep& step, const LineFamily& lines, int N, std::int64_t binLo,
                  std::int64_t binHi, std::int64_t first, double* sums, std::int64_t* counts) {
  std::int64_t lo = std::max<std::int64_t>(0, binLo - step.shift);
  const std::int64_t hi = std::min<std::int64_t>(N, binHi - step.shift);
  const std::int64_t toBin = step.shift - first;
  if (lines.groupedRows) {
    // A group's bins take a sample only while the group's first line is
    // inside the image: bin i with i mod 4 = j needs minor index p >= j.
    for (; lo < std::min<std::int64_t>(hi, 3); ++lo) {
      const double value = step.samples[lo * lines.minorStride];
      if (lo >= ((lo + step.shift) & 3) && value < missingValue) {
        sums[lo + toBin] += value;
        counts[lo + toBin] += 1;
      }
    }
  }
  if (lo >= hi) return;
  if (lines.minorStride == 1) {
    const double* run = step.samples + lo;
    addRuns<1>(&run, hi - lo, sums + (lo + toBin), counts + (lo + toBin));
    return;
  }
  for (std::int64_t p = lo; p < hi; ++p) {
    const double value = step.samples[p * lines.minorStride];
    if (value < missingValue) {
      sums[p + toBin] += value;
      counts[p + toBin] += 1;
    }
  }
}

// Adds the valid samples of every major step to the bins [first, last):
// sums[b] and counts[b] belong to bin first + b and start cleared.
void sweepLines(const double* image, int N, const LineFamily& lines, std::int64_t first,
                std::int64_t last, double* sums, std::int64_t* counts) {
  std::int64_t shift = lines.shift;
  std::int64_t error = -(lines.length / 2);
  auto step = [&](std::int64_t k) {
    const MajorStep current{image + k * lines.majorStride, shift};
    error += lines.rate;
    if (error >= 0) {
      shift += lines.shiftMove;
      error -= lines.length;
    }
    return current;
  };
  std::int64_t k = 0;
  if (lines.minorStride == 1) {
    // Four columns at a time: the bins that all four reach take their four
    // samples in one pass, in column order, so that each sum is loaded and
    // stored once instead of four times.  The few bins at the ends of the
    // band take theirs column by column.
    constexpr int fusedLines = 4;
    const std::int64_t firstFullRow = lines.groupedRows ? 3 : 0;
    for (; k + fusedLines <= N; k += fusedLines) {
      MajorStep steps[fusedLines];
      for (int j = 0; j < fusedLines; ++j) steps[j] = step(k + j);
      std::int64_t lowest = steps[0].shift, highest = steps[0].shift;
      for (const MajorStep& s : steps) {
        lowest = std::min(lowest, s.shift);
        highest = std::max(highest, s.shift);
      }
      const std::int64_t fusedLo = std::min(last, std::max(first, highest + firstFullRow));
      const std::int64_t fusedHi = std::max(fusedLo, std::min(last, lowest + N));
      if (fusedLo < fusedHi) {
        const double* runs[fusedLines];
        for (int j = 0; j < fusedLines; ++j) runs[j] = steps[j].samples + (fusedLo - steps[j].shift);
        addRuns<fusedLines>(runs, fusedHi - fusedLo, sums + (fusedLo - first),
                        counts + (fusedLo - first));
      }
      for (const MajorStep& s : steps) {
        addMajorStep(s, lines, N, first, fusedLo, first, sums, counts);
        addMajorStep(s, lines, N, fusedHi, last, first, sums, counts);
      }
    }
  }
  for (; k < N; ++k) addMajorStep(step(k), lines, N, first, last, first, sums, counts);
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
  if (0 <= dy && dy < dx) return {K::shallow, n, 1, n, -1, dy, dx, false};    // rows i - N on, down
  if (0 < -dy && -dy < dx) return {K::shallow, n, 1, 0, +1, -dy, dx, false};  // rows i on, up
  // Both diagonals move at every step, as an error term with m = L = 1 does.
  if (dx == -dy) return {K::diagonal, n, 1, 0, +1, 1, 1, false};     // row i - k
  if (dx == dy) return {K::diagonal, n, 1, n - 1, -1, 1, 1, false};  // row i - N + 1 + k
  if (dy > 0) return {K::steep, 1, n, n, -1, dx, dy, false};         // columns i - N on, rightwards
  return {K::steep, 1, n, 0, +1, dx, -dy, false};                    // columns i on, leftwards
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

}  // namespace torvish
