// The FFT plans of the tries of one side N, made once per process and
// shared by every try of every later call of that side.
#ifndef KELVANE_RETRIEVAL_PLANS_H
#define KELVANE_RETRIEVAL_PLANS_H

#include <fftw3.h>

#include <memory>

#include "RetrievalCallData.h"

namespace kelvane {

// The plans of one transform form (RetrievalCallData.h): the real 2-D plans
// are the first ones alone; the other forms transform in two steps, with a
// pass between.  Read only: FFTW's new-array execute functions run one plan
// on any thread's arrays of the same layout and alignment (kt::acquireBlock's),
// so the tries of a call, whatever their number, neither plan nor wait for
// each other's planning.
struct RetrievalPlans {
  TransformForm form = TransformForm::realPlans;
  fftw_plan firstForward = nullptr;
  fftw_plan secondForward = nullptr;
  fftw_plan firstBackward = nullptr;
  fftw_plan secondBackward = nullptr;

  RetrievalPlans() = default;
  RetrievalPlans(const RetrievalPlans&) = delete;
  RetrievalPlans& operator=(const RetrievalPlans&) = delete;
  ~RetrievalPlans();  // under the planner's lock
};

// The arrays of a workspace (kt::acquireBlock's): the plans are made on them,
// before the workspace fills them (measured planning overwrites them), so
// that planning needs no memory of its own.
struct PlanningArrays {
  double* estimate;       // N x N
  fftw_complex* spectrum; // the half spectrum
  double* projection;     // N x N
};

// The plans of the call's side and planning flags, made by the first call
// that needs them (the planner's lock held, the host's wisdom set aside and
// the planner single-threaded, so that they are the same in every session)
// and kept for later calls; a few sides are kept, the least recently used
// going first.  Any thread.  Throws when FFTW cannot make them.
std::shared_ptr<const RetrievalPlans> retrievalPlansFor(const RetrievalCallData& call,
                                                        const PlanningArrays& arrays);

}  // namespace kelvane

#endif
