// One try of the phase retrieval, and the parallel loop over a call's tries.
#ifndef KELVANE_RUN_RETRIEVAL_TRY_H
#define KELVANE_RUN_RETRIEVAL_TRY_H

#include <cstdint>

#include <tbb/partitioner.h>
#include <tbb/spin_mutex.h>

#include "RetrievalControl.h"
#include "RetrievalOptions.h"

// Serialises FFT plan creation and destruction among the tries of one call.
using PlannerLock = tbb::spin_mutex;

// Runs one try: set-up, numIterations iterations, the robust median kernel
// (unless options->kernelAveraging is 2) and the release of its workspace.
// lastKernel and medianKernel are the try's W x W slices (W = K + 2),
// column-major.  spectrum is the N x N power spectrum, host column-major.
// phaseSeed seeds the try's own generator of starting phases.  control (may
// be null) is read for a stop request before every iteration, and told of
// every iteration and of the try's end; a stopped try leaves its slices
// unfinished.  Throws std::bad_alloc when its workspace cannot be acquired.
void runRetrievalTry(double* lastKernel, RetrievalMode mode, const RetrievalOptions* options,
                     int K, int N, const double* spectrum, double* medianKernel,
                     PlannerLock* lock, std::uint32_t phaseSeed,
                     RetrievalControl* control = nullptr);

// The seed of try `tryIndex` of a call seeded with `callSeed`.
std::uint32_t trySeed(std::uint32_t callSeed, int tryIndex);

// Runs tries 0 .. numTries-1 in a parallel_for (grain size 1) with the given
// partitioner, in the caller's task arena.  Try j writes the slices at offset
// j*W*W (64-bit) of lastKernels and medianKernels.  A try not yet begun when
// control->stop is set is skipped.  Returns when every try has finished or
// stopped; an exception from a try is passed on.
void runRetrievalTries(int numTries, double* lastKernels, double* medianKernels,
                       RetrievalMode mode, const RetrievalOptions& options, int K, int N,
                       const double* spectrum, std::uint32_t callSeed,
                       tbb::affinity_partitioner& partitioner,
                       RetrievalControl* control = nullptr);

#endif
