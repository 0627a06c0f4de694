// The 2N parallel digital lines of one direction, swept together.
//
// All lines of a direction take the same minor step in the same major step,
// so in major step k the line of bin i sits at minor index i - shift(k) for a
// shift shared by every bin.  Sweeping one major step for all bins at once
// reads a contiguous run of samples (a column for shallow directions) instead
// of one sample per column per line.  Each bin still receives its samples in
// major-step order, so its sum is the same to the last bit as a walk along
// the line.
#ifndef TORVISH_LINE_SWEEP_H
#define TORVISH_LINE_SWEEP_H

#include <cstddef>
#include <cstdint>
#include <limits>

namespace torvish {

// Samples of this value or more (and NaN) are missing.
constexpr double missingValue = 100.0;
// In mean mode a bin needs more than this fraction of N valid samples.
constexpr double coverageFraction = 0.25;

// Bins without a value hold the quiet NaN, which is the value the host's
// NaN call returns; using it keeps the core free of host calls.
constexpr double noValue = std::numeric_limits<double>::quiet_NaN();

// The six cases of a direction, in three kinds: shallow (one sample per
// column, |y| < x after normalisation), diagonal and anti-diagonal (|y| = x,
// including (0, 0)), and steep (one sample per row).
enum class LineKind { shallow, diagonal, steep };

// How the lines of one direction cross the image.  Major step k visits the
// samples image[k * majorStride + p * minorStride] for minor index p.
struct LineFamily {
  LineKind kind;
  std::ptrdiff_t majorStride;
  std::ptrdiff_t minorStride;
  std::int64_t shift;      // bin - minor index in major step 0
  std::int64_t shiftMove;  // change of shift when the lines take a minor step
  std::int64_t rate;       // m: added to the error term after every major step
  std::int64_t length;     // L: subtracted when the lines take a minor step
  bool groupedRows;        // grouped pass: bin i takes minor index p only if p >= i mod 4
};

// The lines along (x, y) in an N x N image; (x, y) and (-x, -y) give the same.
LineFamily linesAlong(int N, int x, int y);

// Fills bins 0 to numBins-1 of out by the bin rule and returns the largest
// count among them.
std::int64_t projectBins(const double* image, int N, const LineFamily& lines, std::int64_t numBins,
                         bool isMean, double* out);

// Mean mode: every bin that holds a number is multiplied by the largest count.
void scaleByLargestCount(double* out, std::int64_t numBins, std::int64_t largestCount);

}  // namespace torvish

#endif
