/*
 * Spreads the directions over scheduler tasks, each direction filling its own 2N-value column of
 * the output, so tasks share no written memory but the done counter. The stop flag is read before
 * each direction, and one already begun runs to its end.
 */
#include "projectBatch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>

#include "projectLinesGrouped.h"

namespace torvish {

void projectBatch(const double* xVec, const double* yVec, int K, const double* imageX,
                  const double* imageY, int N, double* out,
                  tbb::affinity_partitioner& partitioner, const std::atomic<bool>* stop,
                  std::atomic<int>* done) {
  // Widened before doubling, so neither 2N nor the column offset overflows an int.
  const std::size_t columnSize = 2 * static_cast<std::size_t>(N);
  tbb::parallel_for(
      tbb::blocked_range<int>(0, K, 1),
      [=](const tbb::blocked_range<int>& directions) {
        for (int j = directions.begin(); j != directions.end(); ++j) {
          if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
          const double x = xVec[j];
          const double y = yVec[j];
          // The magnitudes are compared before truncation.  No notice can
          // occur here: every oriented direction is shallow or diagonal.
          double* column = out + static_cast<std::size_t>(j) * columnSize;
          // For (1.5, 1.2) this picks imageY along (1, -1), a diagonal; the truncated values would
          // tie and pick imageX.
          if (std::fabs(x) > std::fabs(y))
            projectLinesGrouped(imageY, N, static_cast<int>(x), -static_cast<int>(y), true, column,
                                nullptr);
          else
            projectLinesGrouped(imageX, N, static_cast<int>(y), -static_cast<int>(x), true, column,
                                nullptr);
          if (done != nullptr) done->fetch_add(1, std::memory_order_relaxed);
        }
      },
      partitioner);
}

}  // namespace torvish
