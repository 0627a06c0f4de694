// The parallel loop over the tries of one Kelvane call.
#ifndef KELVANE_RUN_RETRIEVAL_TRIES_H
#define KELVANE_RUN_RETRIEVAL_TRIES_H

#include <tbb/partitioner.h>

#include <cstdint>

#include "RetrievalCallData.h"
#include "RetrievalControl.h"

namespace kelvane {

// The seed of try `tryIndex` of a call seeded with `callSeed`.
std::uint32_t trySeed(std::uint32_t callSeed, int tryIndex);

// Runs tries 0 .. numTries-1 of the call in a parallel_for (grain size 1)
// with the given partitioner, in the caller's task arena, in workspaces made
// before any try begins (as many as the arena runs tries at once; throws
// std::bad_alloc at once when they cannot be had).  Try j writes the
// slices at offset j*W*W (64-bit) of lastKernels and medianKernels and has
// the seed trySeed(callSeed, j).  A try not yet begun when control->stop is
// set is skipped.  Returns when every try has finished or stopped; an
// exception from a try sets control->stop, so that the others end at their
// next iteration, and is passed on.
void runRetrievalTries(const RetrievalCallData& call, int numTries, double* lastKernels,
                       double* medianKernels, std::uint32_t callSeed,
                       tbb::affinity_partitioner& partitioner, RetrievalControl* control = nullptr);

}  // namespace kelvane

#endif
