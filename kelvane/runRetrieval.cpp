/*
 * Fits one call to the threads it may use: it sizes a task arena, then builds the data its tries
 * share and runs them inside that arena.
 */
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
  tbb::task_arena arena(settings.threads());
  // runRetrievalTries sizes its workspace pool by the current arena's concurrency, so it must be
  // called from inside this one.
  arena.execute([&] {
    const RetrievalCallData call = buildRetrievalCallData(
        settings.options, settings.mode, settings.K, settings.N, settings.powerSpectrum);
    runRetrievalTries(call, settings.numTries, lastKernels, medianKernels, settings.seed, tries,
                      &control);
  });
}

}  // namespace kelvane
