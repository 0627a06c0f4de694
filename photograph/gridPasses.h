// The element-wise passes over the photograph path's grids: on one thread
// for small grids, over fixed blocks of columns on any thread for large ones.
// Each element's result is computed by the same expression whoever computes
// it, so the results do not depend on the number of threads.
#ifndef PHOTOGRAPH_GRID_PASSES_H
#define PHOTOGRAPH_GRID_PASSES_H

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>

namespace photograph {

// The threads a parallel loop may use here.
inline int availableThreads() {
  return static_cast<int>(std::min<std::size_t>(
      tbb::this_task_arena::max_concurrency(),
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
}

// f(first, last) over columns [first, last) of a grid of `cols` columns of
// `rows` elements: blocks of about 32k elements in parallel for a large
// grid, one call for a small one.
template <typename F>
void forColumnBlocks(int rows, int cols, F f) {
  const long long area = static_cast<long long>(rows) * cols;
  if (area < 160 * 160) {
    f(0, cols);
    return;
  }
  const int grain = static_cast<int>(std::max<long long>(1, 32768 / std::max(rows, 1)));
  tbb::parallel_for(tbb::blocked_range<int>(0, cols, grain),
                    [&](const tbb::blocked_range<int>& r) { f(r.begin(), r.end()); });
}

// f(first, last) over elements [first, last) of n.
template <typename F>
void forElementBlocks(std::size_t n, F f) {
  if (n < 160 * 160) {
    f(std::size_t(0), n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 32768),
                    [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end()); });
}

}  // namespace photograph

#endif
