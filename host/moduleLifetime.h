// Scheduler objects that live as long as a loaded module.
//
// Included once by each module's entry file (the definitions have internal
// linkage, so every module has its own).  The first call that reaches a
// parallel loop creates the module's affinity_partitioner together with a
// task_scheduler_handle, and registers releaseModuleScheduler with the host.
// When the host unloads the module (clear, or exit), the partitioner is
// released and tbb::finalize waits for TBB's worker threads to end, so that
// no thread is left running code of an unloaded library: without this the
// host crashes at exit or on clear.
#ifndef KELVANE_TORVISH_MODULE_LIFETIME_H
#define KELVANE_TORVISH_MODULE_LIFETIME_H

#include <new>

#include <tbb/global_control.h>
#include <tbb/partitioner.h>

#include "mex.h"

namespace {

struct ModuleScheduler {
  tbb::task_scheduler_handle handle{tbb::attach{}};
  tbb::affinity_partitioner partitioner;
};

ModuleScheduler* moduleScheduler = nullptr;

void releaseModuleScheduler() {
  if (moduleScheduler == nullptr) return;
  tbb::task_scheduler_handle handle = std::move(moduleScheduler->handle);
  delete moduleScheduler;
  moduleScheduler = nullptr;
  // Another user of TBB in the same process may still hold the scheduler;
  // then finalize declines and the workers stay with their other owner.
  // A call may have raised the workers above the default (runWatched), and
  // on one core the default is none: finalize then waits forever for a
  // worker the scheduler no longer wakes, and the host cannot exit.  Letting
  // one worker run while finalize waits lets it leave.
  const tbb::global_control wake(tbb::global_control::max_allowed_parallelism, 2);
  tbb::finalize(handle, std::nothrow);
}

// Call on the host's thread only.
tbb::affinity_partitioner& modulePartitioner() {
  if (moduleScheduler == nullptr) {
    moduleScheduler = new ModuleScheduler;
    mexAtExit(releaseModuleScheduler);
  }
  return moduleScheduler->partitioner;
}

}  // namespace

#endif
