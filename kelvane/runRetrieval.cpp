#include <algorithm>

#include <tbb/task_arena.h>

#include "RetrievalCallData.h"
#include "RetrievalRequest.h"
#include "runRetrievalTries.h"

namespace kelvane {

void run(const RetrievalSettings& settings, double* lastKernels, double* medianKernels,
         RetrievalControl& control, tbb::affinity_partitioner* partitioner) {
  // Modes without a median kernel leave that output at 0.
  if (settings.options.kernelAveraging == 2)
    std::fill(medianKernels, medianKernels + settings.outputElements(), 0.0);
  if (settings.numTries <= 0) return;
  tbb::affinity_partitioner callPartitioner;
  tbb::affinity_partitioner& tries = partitioner != nullptr ? *partitioner : callPartitioner;
  auto tryAll = [&] {
    const RetrievalCallData call = buildRetrievalCallData(
        settings.options, settings.mode, settings.K, settings.N, settings.powerSpectrum);
    runRetrievalTries(call, settings.numTries, lastKernels, medianKernels, settings.seed, tries,
                      &control);
  };
  // On a caller's arena of as many threads (runWatched's) the tries run
  // there: an arena nested in it asks the scheduler for workers while the
  // caller's are still leaving, and TBB starts new threads for the gap, each
  // with a heap of its own that keeps what it freed.
  if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized &&
      tbb::this_task_arena::max_concurrency() == settings.threads()) {
    tryAll();
    return;
  }
  tbb::task_arena arena(settings.threads());
  arena.execute(tryAll);
}

}  // namespace kelvane
