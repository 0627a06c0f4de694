// What the cores' FFTW planning shares: plans made single-threaded whatever
// the host told the planner, and plans kept across calls by key.
#ifndef KT_COMMON_KEPT_PLANS_H
#define KT_COMMON_KEPT_PLANS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#define KT_HAVE_DLSYM 1
#endif

#include "fftwPlannerLock.h"

namespace kt {

// A host that uses FFTW itself may have told the planner to make threaded
// plans: Octave does, with one thread per core (its fftw ("threads")).  The
// cores run their transforms on many threads at once, each single-threaded,
// so while one of these lives the planner makes single-threaded plans, in
// both precisions; the host's setting comes back afterwards.  The setting
// belongs to FFTW's threads library, which the modules do not link: when the
// host has not loaded it, there is nothing to change.
class SingleThreadedPlanning {
 public:
  SingleThreadedPlanning() {
    set("fftw_plan_with_nthreads", "fftw_planner_nthreads", setDouble_, previousDouble_);
    set("fftwf_plan_with_nthreads", "fftwf_planner_nthreads", setSingle_, previousSingle_);
  }
  ~SingleThreadedPlanning() {
    if (setDouble_ != nullptr) setDouble_(previousDouble_);
    if (setSingle_ != nullptr) setSingle_(previousSingle_);
  }
  SingleThreadedPlanning(const SingleThreadedPlanning&) = delete;
  SingleThreadedPlanning& operator=(const SingleThreadedPlanning&) = delete;

 private:
  using SetThreads = void (*)(int);
  using GetThreads = int (*)();
  static void set(const char* setName, const char* getName, SetThreads& restore, int& previous) {
#if KT_HAVE_DLSYM
    const auto setter = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, setName));
    const auto getter = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, getName));
    if (setter != nullptr && getter != nullptr) {
      previous = getter();
      if (previous != 1) {
        setter(1);
        restore = setter;
      }
    }
#else
    (void)setName, (void)getName, (void)restore, (void)previous;
#endif
  }
  SetThreads setDouble_ = nullptr;
  SetThreads setSingle_ = nullptr;
  int previousDouble_ = 1;
  int previousSingle_ = 1;
};

// Plan sets kept across calls by key, at most `bound` of them, the least
// recently used dropped first (a dropped set lives on while a running call
// holds it).  The map is read and changed under the planner's lock, which
// planning takes anyway: two calls that need the same new key plan it once,
// the second waiting for the first.  A set's destructor takes the lock
// itself; sets are let go only once it is released.
template <typename Key, typename Plans>
class KeptPlans {
 public:
  explicit KeptPlans(std::size_t bound) : bound_(bound) {}
  KeptPlans(const KeptPlans&) = delete;
  KeptPlans& operator=(const KeptPlans&) = delete;
  ~KeptPlans() { release(); }

  // The set of `key`; make() makes it, under the lock, when none is kept.
  template <typename Make>
  std::shared_ptr<const Plans> of(const Key& key, Make make) {
    std::shared_ptr<const Plans> dropped;
    const std::lock_guard<std::mutex> hold(fftwPlannerLock());
    Entry& entry = kept_[key];
    entry.lastUse = ++uses_;
    if (entry.plans == nullptr) {
      try {
        entry.plans = make();
      } catch (...) {
        kept_.erase(key);
        throw;
      }
      if (kept_.size() > bound_) {
        auto oldest = kept_.begin();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
          if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        dropped = std::move(oldest->second.plans);
        kept_.erase(oldest);
      }
    }
    return entry.plans;
  }

  std::size_t count() {
    const std::lock_guard<std::mutex> hold(fftwPlannerLock());
    return kept_.size();
  }

  void release() {
    std::map<Key, Entry> released;
    const std::lock_guard<std::mutex> hold(fftwPlannerLock());
    released.swap(kept_);
  }

 private:
  struct Entry {
    std::shared_ptr<const Plans> plans;
    std::uint64_t lastUse = 0;
  };
  std::size_t bound_;
  std::map<Key, Entry> kept_;
  std::uint64_t uses_ = 0;
};

}  // namespace kt

#endif
