// FFTW's planner is not thread-safe, and it is one planner for the whole
// library: every core that makes or destroys plans does so under this one
// lock, so that a binding holding several cores in one library (the Python
// package) never plans from two threads at once.
#ifndef KT_COMMON_FFTW_PLANNER_LOCK_H
#define KT_COMMON_FFTW_PLANNER_LOCK_H

#include <mutex>

namespace kt {

// Constant-initialised (std::mutex's constructor is constexpr), so it is
// there before, and gone only after, every static that keeps plans and
// destroys them under it when the library is unloaded.
inline std::mutex fftwPlannerMutex;

inline std::mutex& fftwPlannerLock() { return fftwPlannerMutex; }

}  // namespace kt

#endif
