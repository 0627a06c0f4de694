#include "runRetrievalTries.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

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

void runRetrievalTries(const RetrievalCallData& call, int numTries, double* lastKernels,
                       double* medianKernels, std::uint32_t callSeed,
                       tbb::affinity_partitioner& partitioner, RetrievalControl* control) {
  if (numTries <= 0) return;
  RetrievalControl callControl;
  RetrievalControl* const watched = control != nullptr ? control : &callControl;
  // One workspace per thread, made by its first try and reused by the
  // thread's later tries of the call, so that the call holds no more
  // workspaces than it runs tries at once.  Destroyed as the call returns.
  tbb::enumerable_thread_specific<std::unique_ptr<TryWorkspace>> workspaces;
  // A try that fails (its workspace cannot be had) stops the others at their
  // next iteration: the loop's own cancellation would wait for every running
  // try to finish all its iterations before passing the failure on.
  std::mutex failureMutex;
  std::exception_ptr failure;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, numTries, 1),
      [&](const tbb::blocked_range<int>& tries) {
        try {
          for (int j = tries.begin(); j != tries.end(); ++j) {
            if (watched->stopRequested()) return;
            std::unique_ptr<TryWorkspace>& workspace = workspaces.local();
            if (workspace == nullptr)
              workspace = std::make_unique<TryWorkspace>(call);
            const std::size_t offset = static_cast<std::size_t>(j) * call.area;
            const TryProblem problem{&call,
                                     lastKernels + offset,
                                     medianKernels + offset,
                                     trySeed(callSeed, j),
                                     watched};
            runRetrievalTry(problem, *workspace);
          }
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
