// Ending TBB's scheduler: tbb::finalize waits until every worker thread has
// left; the next parallel call starts new ones.  Used where no worker may
// outlive a moment: a module's unload, and a fork of the process.
#ifndef KT_SCHEDULER_END_H
#define KT_SCHEDULER_END_H

#include <new>

#include <tbb/global_control.h>
#include <tbb/version.h>

// oneTBB 2021.6 made the waiting finalize a regular feature; before it, the
// same calls are a preview that the build enables with
// TBB_PREVIEW_WAITING_FOR_WORKERS.
#if TBB_INTERFACE_VERSION < 12060 && !TBB_PREVIEW_WAITING_FOR_WORKERS
#error "oneTBB before 2021.6 needs TBB_PREVIEW_WAITING_FOR_WORKERS=1 (see the flags file)"
#endif

namespace kt {

// True when every worker thread has ended.  finalize declines (false) while
// another task_scheduler_handle or an initialized task_arena is alive
// anywhere in the process.
inline bool endScheduler() {
  // A call may have raised the workers above the default, and on one core
  // the default is none: finalize then waits forever for a worker the
  // scheduler no longer wakes.  Letting one worker run while finalize waits
  // lets it leave.
  const tbb::global_control wake(tbb::global_control::max_allowed_parallelism, 2);
#if TBB_INTERFACE_VERSION >= 12060
  tbb::task_scheduler_handle handle{tbb::attach{}};
#else
  tbb::task_scheduler_handle handle = tbb::task_scheduler_handle::get();
#endif
  return tbb::finalize(handle, std::nothrow);
}

}  // namespace kt

#endif
