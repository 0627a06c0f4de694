#include "projectLinesGrouped.h"

#include <algorithm>
#include <cstdint>

#include "lineSweep.h"

namespace torvish {

void projectLinesGrouped(const double* image, int N, int x, int y, bool isMean, double* out,
                         ProjectionNotice notice) {
  const std::int64_t numBins = 2 * std::int64_t{N};
  LineFamily lines = linesAlong(N, x, y);
  std::int64_t largestCount = 0;
  switch (lines.kind) {
    case LineKind::shallow: {
      // Groups of four bins start below the group limit; the last group may
      // reach past it, and its counts still take part in the largest count.
      const std::int64_t groupLimit = numBins - 8;
      const std::int64_t groupedBins = groupLimit > 0 ? (groupLimit + 3) / 4 * 4 : 0;
      lines.groupedRows = true;
      largestCount = projectBins(image, N, lines, groupedBins, isMean, out);
      std::fill(out + std::max<std::int64_t>(groupLimit, 0), out + numBins, noValue);
      break;
    }
    case LineKind::diagonal:
      largestCount = projectBins(image, N, lines, numBins, isMean, out);
      break;
    case LineKind::steep:
      // No bin is written; the output keeps what it held.
      if (notice != nullptr) notice("Error, expected x > abs(y)\n");
      break;
  }
  if (isMean) scaleByLargestCount(out, numBins, largestCount);
}

}  // namespace torvish
