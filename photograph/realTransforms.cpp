/*
 * Runs forward and inverse real 2-D transforms in both precisions and counts them. Each call asks
 * plansFor for the plans of its grid size, which are made on first use and kept until the object
 * is destroyed, then executes them on the caller's arrays outside the locks. While a plan is made,
 * two scope guards set the host's FFTW thread count and wisdom aside and put them back.
 */
#include "realTransforms.h"

#include <cstdlib>
#include <new>
#include <string>

#include "fftwPlannerLock.h"

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
// Left undefined elsewhere, where the tests below read it as 0 and the thread setting is not
// touched.
#define PHOTOGRAPH_HAVE_DLSYM 1
#endif

namespace photograph {

namespace {

// Every plan is made and destroyed under the planner's one lock.
std::mutex& plannerLock() { return kt::fftwPlannerLock(); }

// Octave tells FFTW's planner to make threaded plans; the photograph path
// runs its transforms on many threads at once, each single-threaded.  The
// host's setting comes back afterwards (the threads library belongs to the
// host; when it is not loaded there is nothing to change).
class SingleThreadedPlanning {
 public:
  SingleThreadedPlanning() {
#if PHOTOGRAPH_HAVE_DLSYM
    set("fftw_plan_with_nthreads", "fftw_planner_nthreads", setDouble_, previousDouble_);
    set("fftwf_plan_with_nthreads", "fftwf_planner_nthreads", setSingle_, previousSingle_);
#endif
  }
  ~SingleThreadedPlanning() {
    // A setter is stored only when set() changed the count, so a null pointer means there is
    // nothing to undo.
    if (setDouble_ != nullptr) setDouble_(previousDouble_);
    if (setSingle_ != nullptr) setSingle_(previousSingle_);
  }
  SingleThreadedPlanning(const SingleThreadedPlanning&) = delete;
  SingleThreadedPlanning& operator=(const SingleThreadedPlanning&) = delete;

 private:
  using SetThreads = void (*)(int);
  using GetThreads = int (*)();
  // Looks the two functions up among the libraries already loaded, which avoids linking against
  // the threads library. Both are required, because without the getter the old count could not be
  // restored. With the host at 8 threads, previous becomes 8, planning runs at 1, and the
  // destructor sets 8 again.
  static void set(const char* setName, const char* getName, SetThreads& restore, int& previous) {
#if PHOTOGRAPH_HAVE_DLSYM
    const auto setter = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, setName));
    const auto getter = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, getName));
    if (setter != nullptr && getter != nullptr) {
      previous = getter();
      if (previous != 1) {
        setter(1);
        restore = setter;
      }
    }
#endif
  }
  SetThreads setDouble_ = nullptr;
  SetThreads setSingle_ = nullptr;
  int previousDouble_ = 1;
  int previousSingle_ = 1;
};

// The host's wisdom is exported, forgotten while planning and imported back,
// so that the estimated plans do not depend on what the host measured.
class WisdomSetAside {
 public:
  // The float and double libraries keep separate wisdom, so only the one about to plan is emptied.
  explicit WisdomSetAside(bool single) : single_(single) {
    char* text = single ? fftwf_export_wisdom_to_string() : fftw_export_wisdom_to_string();
    if (text != nullptr) {
      saved_ = text;
      // FFTW hands over a string that the caller must free; saved_ holds the copy.
      std::free(text);
    }
    if (single) fftwf_forget_wisdom();
    else fftw_forget_wisdom();
  }
  ~WisdomSetAside() {
    if (single_) {
      // Importing adds to the wisdom already present, so what planning left behind is dropped
      // first.
      fftwf_forget_wisdom();
      if (!saved_.empty()) fftwf_import_wisdom_from_string(saved_.c_str());
    } else {
      fftw_forget_wisdom();
      if (!saved_.empty()) fftw_import_wisdom_from_string(saved_.c_str());
    }
  }
  WisdomSetAside(const WisdomSetAside&) = delete;
  WisdomSetAside& operator=(const WisdomSetAside&) = delete;

 private:
  bool single_;
  std::string saved_;
};

}  // namespace

// No thread may still be transforming when this runs. A size may have been used in one precision
// only, hence the null tests.
RealTransforms::~RealTransforms() {
  const std::lock_guard<std::mutex> hold(plannerLock());
  for (auto& entry : plans_) {
    Plans& p = entry.second;
    if (p.forward != nullptr) fftw_destroy_plan(p.forward);
    if (p.backward != nullptr) fftw_destroy_plan(p.backward);
    if (p.forwardSingle != nullptr) fftwf_destroy_plan(p.forwardSingle);
    if (p.backwardSingle != nullptr) fftwf_destroy_plan(p.backwardSingle);
  }
}

// A column-major rows x cols grid is FFTW's row-major cols x rows array.
RealTransforms::Plans& RealTransforms::plansFor(int rows, int cols, bool single) {
  // Held through the planning too, so threads that meet a new size together plan it once and the
  // rest wait. The order is this object's mutex first, then the planner's lock.
  const std::lock_guard<std::mutex> mine(mutex_);
  // Creates an empty entry on first use. References into a std::map survive later insertions, so
  // callers may go on using p after the lock is released.
  Plans& p = plans_[{rows, cols}];
  if (single ? p.forwardSingle != nullptr : p.forward != nullptr) return p;
  const std::lock_guard<std::mutex> planner(plannerLock());
  // Both guards are declared after the planner's lock and so destroyed before it: the host's
  // settings are restored while the lock is still held.
  const SingleThreadedPlanning oneThread;
  const WisdomSetAside noWisdom(single);
  // Estimated plans are chosen without timing trials, so the choice does not vary with the load on
  // the machine.
  const unsigned flags = FFTW_ESTIMATE;
  if (single) {
    // These arrays serve only for planning; the transforms later run on other arrays, which must
    // have the same alignment.
    Grid<float> x(rows, cols);
    HalfSpectrum<float> X(rows, cols);
    auto* spectrum = reinterpret_cast<fftwf_complex*>(X.data());
    // FFTW halves the last dimension, here rows: an 8 x 6 grid has 5 x 6 coefficients.
    p.forwardSingle = fftwf_plan_dft_r2c_2d(cols, rows, x.data(), spectrum, flags);
    p.backwardSingle = fftwf_plan_dft_c2r_2d(cols, rows, spectrum, x.data(), flags);
    if (p.forwardSingle == nullptr || p.backwardSingle == nullptr) throw std::bad_alloc();
  } else {
    Grid<double> x(rows, cols);
    HalfSpectrum<double> X(rows, cols);
    auto* spectrum = reinterpret_cast<fftw_complex*>(X.data());
    p.forward = fftw_plan_dft_r2c_2d(cols, rows, x.data(), spectrum, flags);
    p.backward = fftw_plan_dft_c2r_2d(cols, rows, spectrum, x.data(), flags);
    if (p.forward == nullptr || p.backward == nullptr) throw std::bad_alloc();
  }
  return p;
}

void RealTransforms::forward(const Grid<double>& x, HalfSpectrum<double>& X) {
  Plans& p = plansFor(x.rows, x.cols, false);
  // The cast only satisfies FFTW's signature; an out-of-place real-to-complex transform leaves its
  // input unchanged.
  fftw_execute_dft_r2c(p.forward, const_cast<double*>(x.data()), reinterpret_cast<fftw_complex*>(X.data()));
  // Relaxed order is enough because the counters are tallies on which no other data depends.
  count_.fetch_add(1, std::memory_order_relaxed);
  p.forwardCount.fetch_add(1, std::memory_order_relaxed);
}

void RealTransforms::forward(const Grid<float>& x, HalfSpectrum<float>& X) {
  Plans& p = plansFor(x.rows, x.cols, true);
  fftwf_execute_dft_r2c(p.forwardSingle, const_cast<float*>(x.data()),
                        reinterpret_cast<fftwf_complex*>(X.data()));
  count_.fetch_add(1, std::memory_order_relaxed);
  p.forwardSingleCount.fetch_add(1, std::memory_order_relaxed);
}

void RealTransforms::inverse(HalfSpectrum<double>& X, Grid<double>& x) {
  Plans& p = plansFor(x.rows, x.cols, false);
  fftw_execute_dft_c2r(p.backward, reinterpret_cast<fftw_complex*>(X.data()), x.data());
  // A forward and a backward transform together multiply by the number of pixels, 32 for a 4 x 8
  // grid. The product is formed in double so that it cannot overflow int.
  const double scale = 1.0 / (static_cast<double>(x.rows) * x.cols);
  for (double& v : x.values) v *= scale;
  count_.fetch_add(1, std::memory_order_relaxed);
  p.inverseCount.fetch_add(1, std::memory_order_relaxed);
}

void RealTransforms::inverse(HalfSpectrum<float>& X, Grid<float>& x) {
  Plans& p = plansFor(x.rows, x.cols, true);
  fftwf_execute_dft_c2r(p.backwardSingle, reinterpret_cast<fftwf_complex*>(X.data()), x.data());
  // Computed in double and rounded once to float.
  const float scale = static_cast<float>(1.0 / (static_cast<double>(x.rows) * x.cols));
  for (float& v : x.values) v *= scale;
  count_.fetch_add(1, std::memory_order_relaxed);
  p.inverseSingleCount.fetch_add(1, std::memory_order_relaxed);
}

long long RealTransforms::count() const { return count_.load(std::memory_order_relaxed); }

// The lock keeps plansFor from inserting into the map during the walk. A size used in both
// precisions gives two entries, double first; a size without finished transforms gives none.
std::vector<RealTransforms::SizeCount> RealTransforms::countsBySize() {
  const std::lock_guard<std::mutex> mine(mutex_);
  std::vector<SizeCount> counts;
  for (const auto& entry : plans_) {
    const Plans& p = entry.second;
    if (p.forwardCount + p.inverseCount > 0)
      counts.push_back({entry.first.first, entry.first.second, false, p.forwardCount.load(), p.inverseCount.load()});
    if (p.forwardSingleCount + p.inverseSingleCount > 0)
      counts.push_back(
          {entry.first.first, entry.first.second, true, p.forwardSingleCount.load(), p.inverseSingleCount.load()});
  }
  return counts;
}

}  // namespace photograph
