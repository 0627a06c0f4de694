// One try of the phase retrieval and the workspace it runs in.
#ifndef KELVANE_RUN_RETRIEVAL_TRY_H
#define KELVANE_RUN_RETRIEVAL_TRY_H

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "RetrievalCallData.h"
#include "RetrievalControl.h"
#include "RetrievalOptions.h"
#include "largeBlocks.h"
#include "retrievalPlans.h"

namespace kelvane {

// Everything one try is given, in the order of brace initialisation:
// TryProblem{&call, lastKernel, medianKernel, phaseSeed, control}.
struct TryProblem {
  const RetrievalCallData* call = nullptr;
  double* lastKernel = nullptr;    // the try's W x W slice, column-major (written)
  double* medianKernel = nullptr;  // likewise; left alone when kernelAveraging is 2
  std::uint32_t phaseSeed = 0;     // seeds the try's own generator of starting phases
  // May be null.  Read for a stop request before every iteration, and told
  // of every iteration and of the try's end; a stopped try leaves its slices
  // unfinished.
  RetrievalControl* control = nullptr;
};

// What a try works in: its real estimate, the half spectrum, the real
// projection, the ring of recent windows and the median step's scratch, and
// the plans of its side (retrievalPlans.h, shared with every other try of
// that side).  Made for one call; the tries that a thread runs in that call
// reuse it one after another.  Acquired when made, released when destroyed.
class TryWorkspace {
 public:
  // Throws std::bad_alloc when the memory cannot be acquired.
  explicit TryWorkspace(const RetrievalCallData& call);
  TryWorkspace(const TryWorkspace&) = delete;
  TryWorkspace& operator=(const TryWorkspace&) = delete;

  // The bytes of one workspace for this call.
  static std::size_t bytesFor(const RetrievalCallData& call);

  double* estimate() const { return static_cast<double*>(estimate_.get()); }
  fftw_complex* spectrum() const { return static_cast<fftw_complex*>(spectrum_.get()); }
  double* projection() const { return static_cast<double*>(projection_.get()); }
  double* ring() { return ring_.data(); }
  double* medianScratch() { return medianScratch_.data(); }
  // The real transforms: estimate -> spectrum, and spectrum -> projection
  // (which overwrites the spectrum).
  void transformForward();
  void transformBackward();

 private:
  int N_;
  TransformForm form_;
  const double* twiddleReal_;  // the call data's, with half rows
  const double* twiddleImag_;
  kt::Block estimate_;
  kt::Block spectrum_;
  kt::Block projection_;
  kt::BlockVector<double> ring_;
  kt::BlockVector<double> medianScratch_;
  std::shared_ptr<const RetrievalPlans> plans_;
};

// Runs one try in `workspace` (made for the same call): its start, the
// call's numIterations iterations and, unless kernelAveraging is 2, the
// robust median kernel.
void runRetrievalTry(const TryProblem& problem, TryWorkspace& workspace);
// The same in a workspace of its own.  Throws std::bad_alloc.
void runRetrievalTry(const TryProblem& problem);

}  // namespace kelvane

#endif
