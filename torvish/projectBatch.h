// The batch form: a pair of images projected along K directions in parallel.
#ifndef TORVISH_PROJECT_BATCH_H
#define TORVISH_PROJECT_BATCH_H

#include <tbb/partitioner.h>

#include <atomic>
#include <cmath>

namespace torvish {

// True when value, truncated toward zero, and its negation both fit in a
// signed 32-bit int, so that it can be a direction component.  NaN and the
// infinities do not fit.
inline bool fitsDirectionComponent(double value) {
  return std::isfinite(value) && std::trunc(value) >= -2147483647.0 &&
         std::trunc(value) <= 2147483647.0;
}

// Projects direction j (xVec[j], yVec[j]) into column j of out (2N rows x K
// columns, column-major), always in mean mode: along (x, -y) on imageY when
// |x| > |y|, otherwise along (y, -x) on imageX (the caller's X image,
// transposed), so that every direction is shallow or diagonal for the image
// it reads.  Every component must satisfy fitsDirectionComponent.  Runs on the
// task scheduler and returns when every direction is done, or, once *stop is
// set (stop may be null), skips the directions not yet begun; counts every
// direction done in *done (may be null); calls no host operation.
void projectBatch(const double* xVec, const double* yVec, int K, const double* imageX,
                  const double* imageY, int N, double* out, tbb::affinity_partitioner& partitioner,
                  const std::atomic<bool>* stop = nullptr, std::atomic<int>* done = nullptr);

}  // namespace torvish

#endif
