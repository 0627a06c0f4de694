#include "runRetrievalTries.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "runRetrievalTry.h"

namespace kelvane {

// A splitmix64 finaliser over both values: neighbouring tries and
// neighbouring seconds get unrelated generator seeds.
std::uint32_t trySeed(std::uint32_t callSeed, int tryIndex) {
  std::uint64_t z =
      (static_cast<std::uint64_t>(callSeed) << 32) | static_cast<std::uint32_t>(tryIndex);
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<std::uint32_t>(z >> 32);
}

namespace {

// Workspaces that no run of tries holds just now.
class WorkspacePool {
 public:
  // One of the pool's, or a new one when every one is in use.
  std::unique_ptr<TryWorkspace> take(const RetrievalCallData& call) {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<TryWorkspace> workspace = std::move(free_.back());
        free_.pop_back();
        return workspace;
      }
    }
    return std::make_unique<TryWorkspace>(call);
  }
  void giveBack(std::unique_ptr<TryWorkspace> workspace) {
    const std::lock_guard<std::mutex> hold(mutex_);
    free_.push_back(std::move(workspace));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<TryWorkspace>> free_;
};

}  // namespace

void runRetrievalTries(const RetrievalCallData& call, int numTries, double* lastKernels,
                       double* medianKernels, std::uint32_t callSeed,
                       tbb::affinity_partitioner& partitioner, RetrievalControl* control) {
  if (numTries <= 0) return;
  RetrievalControl callControl;
  RetrievalControl* const watched = control != nullptr ? control : &callControl;
  // The workspaces of the tries that can run at once, all made before any
  // try begins: a call that the memory cannot hold is refused at once, not
  // after the tries that did get a workspace have run.  A run of tries takes
  // one and gives it back, so the call holds no more workspaces than it runs
  // tries at once.  Destroyed as the call returns.
  WorkspacePool pool;
  const int atOnce = std::min(numTries, std::max(1, tbb::this_task_arena::max_concurrency()));
  for (int t = 0; t < atOnce; ++t) pool.giveBack(std::make_unique<TryWorkspace>(call));
  // A try that fails stops the others at their next iteration: the loop's
  // own cancellation would wait for every running try to finish all its
  // iterations before passing the failure on.
  std::mutex failureMutex;
  std::exception_ptr failure;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, numTries, 1),
      [&](const tbb::blocked_range<int>& tries) {
        try {
          std::unique_ptr<TryWorkspace> workspace = pool.take(call);
          for (int j = tries.begin(); j != tries.end(); ++j) {
            if (watched->stopRequested()) break;
            const std::size_t offset = static_cast<std::size_t>(j) * call.area;
            const TryProblem problem{&call,
                                     lastKernels + offset,
                                     medianKernels + offset,
                                     trySeed(callSeed, j),
                                     watched};
            runRetrievalTry(problem, *workspace);
          }
          pool.giveBack(std::move(workspace));
        } catch (...) {
          watched->stop.store(true, std::memory_order_relaxed);
          const std::lock_guard<std::mutex> hold(failureMutex);
          if (failure == nullptr) failure = std::current_exception();
        }
      },
      partitioner);
  if (failure != nullptr) std::rethrow_exception(failure);
}

}  // namespace kelvane
