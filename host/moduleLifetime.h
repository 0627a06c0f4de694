// Scheduler objects that live as long as a loaded module.
//
// Included once by each module's entry file (the definitions have internal
// linkage, so every module has its own).  The first call that reaches a
// parallel loop creates the module's affinity_partitioner and registers
// releaseModuleScheduler with the host.  When the host unloads the module
// (clear, or exit), no thread may still be running the module's code: a TBB
// worker that has signalled the end of a task is still returning through the
// task's code, which lives in the module, and the host unmaps it once the
// exit function returns.  So the exit function waits, through tbb::finalize,
// until every worker thread has ended.
//
// finalize declines while another task_scheduler_handle is alive anywhere in
// the process, and equally while any initialized task_arena is (it holds the
// same reference on the scheduler), so no module holds either between calls
// (runWatched makes its arena per call): the handle is taken only here, at
// unload, and the other modules' workers end too (the next call starts new
// ones).  Should finalize still decline (another library in
// the process holds a handle of its own), the module is kept mapped instead,
// so that the workers return into code that is still there.
#ifndef KELVANE_TORVISH_MODULE_LIFETIME_H
#define KELVANE_TORVISH_MODULE_LIFETIME_H

#include <tbb/partitioner.h>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

#include "mex.h"
#include "schedulerEnd.h"

namespace {

tbb::affinity_partitioner* modulePartitionerObject = nullptr;

// Keeps this module mapped for the rest of the process: dlclose then leaves
// its code in place.
void keepModuleMapped() {
#if defined(__unix__) || defined(__APPLE__)
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&keepModuleMapped), &self) != 0 && self.dli_fname != nullptr) {
    // RTLD_NOLOAD: only the library already loaded; the reference taken here
    // is never given back, and RTLD_NODELETE makes the mapping permanent.
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
#endif
}

void releaseModuleScheduler() {
  delete modulePartitionerObject;
  modulePartitionerObject = nullptr;
  if (!kt::endScheduler()) keepModuleMapped();
}

// Call on the host's thread only.
tbb::affinity_partitioner& modulePartitioner() {
  if (modulePartitionerObject == nullptr) {
    modulePartitionerObject = new tbb::affinity_partitioner;
    mexAtExit(releaseModuleScheduler);
  }
  return *modulePartitionerObject;
}

}  // namespace

#endif
