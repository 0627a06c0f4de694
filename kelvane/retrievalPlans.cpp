#include "retrievalPlans.h"

#include <fftw3.h>

#include <cstddef>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "RetrievalRequest.h"
#include "fftwPlannerLock.h"
#include "keptPlans.h"

namespace kelvane {

namespace {

// FFTW's planner is not thread-safe: every plan is made and destroyed under
// the planner's one lock.
std::mutex& plannerLock = kt::fftwPlannerLock();

// FFTW's estimate reuses whatever the process has measured before (its
// wisdom): a host that plans by timing (Octave's fftw ("planner",
// "measure")) or loads wisdom would change the tries' plans, and so their
// results, from session to session.  While one of these lives, the planner
// has no wisdom; the host's is put back when it goes, without what the
// module's planning left.  Does nothing for plans made by measuring.
class PlanningWithoutWisdom {
 public:
  explicit PlanningWithoutWisdom(unsigned planning) {
    if (planning != FFTW_ESTIMATE) return;  // measured plans may use what FFTW measured
    saved_ = fftw_export_wisdom_to_string();
    fftw_forget_wisdom();
    active_ = true;
  }
  PlanningWithoutWisdom(const PlanningWithoutWisdom&) = delete;
  PlanningWithoutWisdom& operator=(const PlanningWithoutWisdom&) = delete;
  ~PlanningWithoutWisdom() {
    if (!active_) return;
    fftw_forget_wisdom();
    if (saved_ != nullptr) {
      fftw_import_wisdom_from_string(saved_);
      fftw_free(saved_);
    }
  }

 private:
  char* saved_ = nullptr;
  bool active_ = false;
};

void makePlans(RetrievalPlans& p, const RetrievalCallData& call, const PlanningArrays& arrays) {
  double* const estimate = arrays.estimate;
  fftw_complex* const spectrum = arrays.spectrum;
  double* const projection = arrays.projection;
  fftw_complex* const estimateValues = reinterpret_cast<fftw_complex*>(estimate);
  fftw_complex* const projectionValues = reinterpret_cast<fftw_complex*>(projection);
  const int N = call.N;
  const int H = N / 2 + 1;
  const int pairs = N / 2;
  const int length[1] = {N};
  const int halfLength[1] = {pairs};
  const unsigned flags = call.planning;
  p.form = call.transformForm;
  switch (p.form) {
    case TransformForm::pairedColumns:
      p.firstForward = fftw_plan_many_dft(1, length, pairs, estimateValues, nullptr, pairs, 1,
                                          projectionValues, nullptr, pairs, 1, FFTW_FORWARD, flags);
      p.secondBackward = fftw_plan_many_dft(1, length, pairs, projectionValues, nullptr, pairs, 1,
                                            projectionValues, nullptr, pairs, 1, FFTW_BACKWARD,
                                            flags);
      p.secondForward = fftw_plan_many_dft(1, length, H, spectrum, nullptr, 1, N, spectrum, nullptr,
                                           1, N, FFTW_FORWARD, flags);
      p.firstBackward = fftw_plan_many_dft(1, length, H, spectrum, nullptr, 1, N, spectrum, nullptr,
                                           1, N, FFTW_BACKWARD, flags);
      break;
    case TransformForm::halfRows:
      p.firstForward = fftw_plan_many_dft(1, halfLength, N, estimateValues, nullptr, 1, pairs,
                                          projectionValues, nullptr, 1, pairs, FFTW_FORWARD, flags);
      p.secondBackward = fftw_plan_many_dft(1, halfLength, N, projectionValues, nullptr, 1, pairs,
                                            projectionValues, nullptr, 1, pairs, FFTW_BACKWARD,
                                            flags);
      p.secondForward = fftw_plan_many_dft(1, length, H, spectrum, nullptr, H, 1, spectrum, nullptr,
                                           H, 1, FFTW_FORWARD, flags);
      p.firstBackward = fftw_plan_many_dft(1, length, H, spectrum, nullptr, H, 1, spectrum, nullptr,
                                           H, 1, FFTW_BACKWARD, flags);
      break;
    case TransformForm::realPlans:
    default:
      p.firstForward = fftw_plan_dft_r2c_2d(N, N, estimate, spectrum, flags);
      p.firstBackward = fftw_plan_dft_c2r_2d(N, N, spectrum, projection, flags);
      break;
  }
}

void destroyPlans(RetrievalPlans& p) {
  for (fftw_plan* plan : {&p.firstForward, &p.secondForward, &p.firstBackward, &p.secondBackward}) {
    if (*plan != nullptr) fftw_destroy_plan(*plan);
    *plan = nullptr;
  }
}

// The sides kept; a call of another side plans it and lets the least
// recently used go (its plans live on while a running call holds them).
constexpr std::size_t sidesKept = 8;

using PlanKey = std::pair<int, unsigned>;  // N, planning flags

std::shared_ptr<const RetrievalPlans> makeLocked(const RetrievalCallData& call, const PlanningArrays& arrays) {
  auto plans = std::make_shared<RetrievalPlans>();
  const kt::SingleThreadedPlanning singleThreaded;
  const PlanningWithoutWisdom noWisdom(call.planning);
  makePlans(*plans, call, arrays);
  const bool twoStep = plans->form != TransformForm::realPlans;
  if (plans->firstForward == nullptr || plans->firstBackward == nullptr ||
      (twoStep && (plans->secondForward == nullptr || plans->secondBackward == nullptr))) {
    destroyPlans(*plans);  // the lock is held: the destructor must find nothing to do
    throw std::runtime_error("the FFT plans of the tries could not be created");
  }
  return plans;
}

// The plans kept across calls, destroyed with the module.
kt::KeptPlans<PlanKey, RetrievalPlans> planCache(sidesKept);

}  // namespace

RetrievalPlans::~RetrievalPlans() {
  if (firstForward == nullptr && secondForward == nullptr && firstBackward == nullptr &&
      secondBackward == nullptr)
    return;
  const std::lock_guard<std::mutex> hold(plannerLock);
  destroyPlans(*this);
}

std::shared_ptr<const RetrievalPlans> retrievalPlansFor(const RetrievalCallData& call,
                                                        const PlanningArrays& arrays) {
  return planCache.of(PlanKey{call.N, call.planning}, [&] { return makeLocked(call, arrays); });
}

void releaseRetrievalPlans() { planCache.release(); }

}  // namespace kelvane
