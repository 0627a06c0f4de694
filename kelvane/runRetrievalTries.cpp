#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runRetrievalTry.h"

// ThreadSanitizer cannot see the synchronisation inside the (uninstrumented)
// TBB library, so under it the fork and join of the loop are stated: all
// that precedes parallel_for happens before every try, and every try before
// parallel_for returns or passes on an exception.  Tries get no ordering among
// themselves.
#if defined(__SANITIZE_THREAD__)
#define KELVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVANE_TSAN 1
#endif
#endif
#if defined(KELVANE_TSAN)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define KELVANE_TSAN_ACQUIRE(address) __tsan_acquire(address)
#define KELVANE_TSAN_RELEASE(address) __tsan_release(address)
#else
#define KELVANE_TSAN_ACQUIRE(address) static_cast<void>(address)
#define KELVANE_TSAN_RELEASE(address) static_cast<void>(address)
#endif

// A splitmix64 finaliser over both values: neighbouring tries and
// neighbouring seconds get unrelated generator seeds.
std::uint32_t trySeed(std::uint32_t callSeed, int tryIndex) {
  std::uint64_t z = (static_cast<std::uint64_t>(callSeed) << 32) |
                    static_cast<std::uint32_t>(tryIndex);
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
  PlannerLock plannerLock;
  // Outlives the workspaces, so that their plans go before the host's wisdom
  // comes back.
  const PlanningWithoutWisdom noWisdom(call, &plannerLock);
  // One workspace per thread, made by its first try and reused by the
  // thread's later tries of the call, so that the call holds no more
  // workspaces than it runs tries at once.  Destroyed (after the lock's
  // last use by a try) as the call returns.
  tbb::enumerable_thread_specific<std::unique_ptr<TryWorkspace>> workspaces;
  char fork = 0;
  char join = 0;
  // Released also when a try throws, before its exception reaches the caller.
  struct JoinRelease {
    char* join;
    ~JoinRelease() { KELVANE_TSAN_RELEASE(join); }
  };
  KELVANE_TSAN_RELEASE(&fork);
  try {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, numTries, 1),
        [&](const tbb::blocked_range<int>& tries) {
          KELVANE_TSAN_ACQUIRE(&fork);
          const JoinRelease released{&join};
          for (int j = tries.begin(); j != tries.end(); ++j) {
            if (control != nullptr && control->stopRequested()) return;
            std::unique_ptr<TryWorkspace>& workspace = workspaces.local();
            if (workspace == nullptr) workspace = std::make_unique<TryWorkspace>(call, &plannerLock);
            const std::size_t offset = static_cast<std::size_t>(j) * call.area;
            TryProblem problem;
            problem.call = &call;
            problem.lastKernel = lastKernels + offset;
            problem.medianKernel = medianKernels + offset;
            problem.phaseSeed = trySeed(callSeed, j);
            problem.lock = &plannerLock;
            problem.control = control;
            runRetrievalTry(problem, *workspace);
          }
        },
        partitioner);
  } catch (...) {
    KELVANE_TSAN_ACQUIRE(&join);
    throw;
  }
  KELVANE_TSAN_ACQUIRE(&join);
}
