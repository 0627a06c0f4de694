// One try of the phase retrieval and the workspace it runs in.
#ifndef KELVANE_RUN_RETRIEVAL_TRY_H
#define KELVANE_RUN_RETRIEVAL_TRY_H

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/spin_mutex.h>

#include "RetrievalCallData.h"
#include "RetrievalControl.h"
#include "RetrievalOptions.h"

namespace kelvane {

// Serialises FFT plan creation and destruction among the tries of one call.
using PlannerLock = tbb::spin_mutex;

// Everything one try is given, in the order of brace initialisation:
// TryProblem{&call, lastKernel, medianKernel, phaseSeed, &lock, control}.
struct TryProblem {
  const RetrievalCallData* call = nullptr;
  double* lastKernel = nullptr;    // the try's W x W slice, column-major (written)
  double* medianKernel = nullptr;  // likewise; left alone when kernelAveraging is 2
  std::uint32_t phaseSeed = 0;     // seeds the try's own generator of starting phases
  PlannerLock* lock = nullptr;     // the call's
  // May be null.  Read for a stop request before every iteration, and told
  // of every iteration and of the try's end; a stopped try leaves its slices
  // unfinished.
  RetrievalControl* control = nullptr;
};

// A block of fftw_malloc memory, released with fftw_free.
class FftwBlock {
 public:
  FftwBlock() = default;
  explicit FftwBlock(std::size_t bytes);
  FftwBlock(const FftwBlock&) = delete;
  FftwBlock& operator=(const FftwBlock&) = delete;
  ~FftwBlock();
  void* get() const { return data_; }

 private:
  void* data_ = nullptr;
};

// What a try works in: its real estimate, the half spectrum, the real
// projection, the two real transforms between them, the ring of recent
// windows and the median step's scratch.  Made for one call; the tries that
// a thread runs in that call reuse it one after another.  Acquired and
// planned (under the call's PlannerLock) when made, released when destroyed.
class TryWorkspace {
 public:
  // Throws std::bad_alloc when the memory cannot be acquired.
  TryWorkspace(const RetrievalCallData& call, PlannerLock* lock);
  TryWorkspace(const TryWorkspace&) = delete;
  TryWorkspace& operator=(const TryWorkspace&) = delete;
  ~TryWorkspace();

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
  void destroyPlans();

  PlannerLock* lock_;
  int N_;
  std::size_t halfSide_;
  TransformForm form_;
  const double* twiddleReal_;  // the call data's, with half rows
  const double* twiddleImag_;
  FftwBlock estimate_;
  FftwBlock spectrum_;
  FftwBlock projection_;
  std::vector<double> ring_;
  std::vector<double> medianScratch_;
  // The real 2-D plans are the first ones alone; the other forms transform
  // in two steps, with a pass between (runRetrievalTry.cpp).
  fftw_plan firstForward_ = nullptr;
  fftw_plan secondForward_ = nullptr;
  fftw_plan firstBackward_ = nullptr;
  fftw_plan secondBackward_ = nullptr;
};

// FFTW's estimate reuses whatever the process has measured before (its
// wisdom): a host that plans by timing (Octave's fftw ("planner",
// "measure")) or loads wisdom would change the tries' plans, and so their
// results, from session to session.  While one of these lives, the planner
// has no wisdom but what the call's own plans leave (estimated, so the same
// in every session); the host's is put back when it goes, without the
// call's.  Made and destroyed under the call's PlannerLock, while no plan of
// the call is being made; does nothing for calls planned by measuring.
class PlanningWithoutWisdom {
 public:
  PlanningWithoutWisdom(const RetrievalCallData& call, PlannerLock* lock);
  PlanningWithoutWisdom(const PlanningWithoutWisdom&) = delete;
  PlanningWithoutWisdom& operator=(const PlanningWithoutWisdom&) = delete;
  ~PlanningWithoutWisdom();

 private:
  PlannerLock* lock_;
  char* saved_ = nullptr;
  bool active_ = false;
};

// Runs one try in `workspace` (made for the same call): its start, the
// call's numIterations iterations and, unless kernelAveraging is 2, the
// robust median kernel.
void runRetrievalTry(const TryProblem& problem, TryWorkspace& workspace);
// The same in a workspace of its own, planned without the host's wisdom.
// Throws std::bad_alloc.
void runRetrievalTry(const TryProblem& problem);

}  // namespace kelvane

#endif
