// One try of the phase retrieval, and the parallel loop over a call's tries.
#ifndef KELVANE_RUN_RETRIEVAL_TRY_H
#define KELVANE_RUN_RETRIEVAL_TRY_H

#include <cstdint>

#include <tbb/partitioner.h>
#include <tbb/spin_mutex.h>

#include "RetrievalOptions.h"

// Serialises FFT plan creation and destruction among the tries of one call.
using PlannerLock = tbb::spin_mutex;

// Runs one try: set-up, numIterations iterations, the robust median kernel
// (unless options->kernelAveraging is 2) and the release of its workspace.
// lastKernel and medianKernel are the try's W x W slices (W = K + 2),
// column-major.  spectrum is the N x N power spectrum, host column-major.
// phaseSeed seeds the try's own generator of starting phases.
// Throws std::bad_alloc when its workspace cannot be acquired.
void runRetrievalTry(double* lastKernel, RetrievalMode mode, const RetrievalOptions* options,
                     int K, int N, const double* spectrum, double* medianKernel,
                     PlannerLock* lock, std::uint32_t phaseSeed);

// The seed of try `tryIndex` of a call seeded with `callSeed`.
std::uint32_t trySeed(std::uint32_t callSeed, int tryIndex);

// Runs tries 0 .. numTries-1 in a parallel_for (grain size 1) with the given
// partitioner.  Try j writes the slices at offset j*W*W (64-bit) of
// lastKernels and medianKernels.  Returns when every try has finished; an
// exception from a try is passed on.
void runRetrievalTries(int numTries, double* lastKernels, double* medianKernels,
                       RetrievalMode mode, const RetrievalOptions& options, int K, int N,
                       const double* spectrum, std::uint32_t callSeed,
                       tbb::affinity_partitioner& partitioner);

#endif
