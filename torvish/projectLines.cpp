/*
 * Projects every line kind, steep included, in one sweep over all 2N bins.
 */
#include "projectLines.h"

#include <cstdint>

#include "lineSweep.h"

namespace torvish {

void projectLines(const double* image, int N, int x, int y, bool isMean, double* out) {
  const std::int64_t numBins = 2 * std::int64_t{N};
  const std::int64_t largestCount =
      projectBins(image, N, linesAlong(N, x, y), numBins, isMean, out);
  // Must follow the sweep, since any bin may hold the largest count.
  if (isMean) scaleByLargestCount(out, numBins, largestCount);
}

}  // namespace torvish
