// Parallel work that the host's thread watches while it runs.
//
// The work runs on a task arena of its own worker threads; the host's
// thread takes no part in it.  It wakes every pollInterval to ask the host
// whether the user interrupted the call and to run a tick (progress
// reports), both on the host's thread, so that worker threads never call the
// host.  An interrupt sets `stop`, which the work must watch and end on
// promptly; the call then still waits until every worker has left the work,
// so that nothing it uses is released under it.
#ifndef KELVANE_TORVISH_WATCHED_WORK_H
#define KELVANE_TORVISH_WATCHED_WORK_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "hostInterrupt.h"

// ThreadSanitizer builds: TBB's enqueue sends no ITT notification for the
// hand-over of the task (its spawn does), so it is stated here.
#if defined(__SANITIZE_THREAD__)
#define KT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KT_THREAD_SANITIZER 1
#endif
#endif
#ifdef KT_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace {

constexpr std::chrono::milliseconds pollInterval{20};

// The threads a call may use: numThreads, or every core the process may run
// on when it is 0, never more than that.
inline int workerThreads(int numThreads) {
  const int cores = std::max(1, tbb::this_task_arena::max_concurrency());
  return numThreads <= 0 ? cores : std::min(numThreads, cores);
}

// Runs work() on the worker threads of `arena` and returns true when the
// host reported an interrupt before it finished.  tick() runs on the host's
// thread after every poll.  An exception that leaves work() is passed on
// once work() has ended.  The scheduler must allow the arena's workers (see
// runWatched).
//
// The work is enqueued, not spawned: TBB may miss the wake-up of a worker
// for a spawned task, counting on the spawning thread to run it when it
// waits, and the host's thread never does; on an arena that has run work
// before, such a task was left waiting forever.  Enqueued work always gets
// a worker.
template <typename Work, typename Tick>
bool runWatchedIn(tbb::task_arena& arena, std::atomic<bool>& stop, Work work, Tick tick) {
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;
  std::exception_ptr failure;
#ifdef KT_THREAD_SANITIZER
  // What this thread wrote before the enqueue is seen by the worker that
  // takes the task from TBB's queue.
  char handOver = 0;
  __tsan_release(&handOver);
#endif
  arena.enqueue([&] {
#ifdef KT_THREAD_SANITIZER
    __tsan_acquire(&handOver);
#endif
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> hold(mutex);
    finished = true;
    wake.notify_one();
  });

  const HostInterrupt interrupt;
  bool interrupted = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(mutex);
      if (wake.wait_for(hold, pollInterval, [&] { return finished; })) break;
    }
    if (!interrupted && interrupt.pending()) {
      interrupted = true;
      stop.store(true, std::memory_order_relaxed);
    }
    tick();
  }
  if (failure) std::rethrow_exception(failure);
  return interrupted;
}

// runWatchedIn on an arena of `threads` workers (see workerThreads) made for
// this call: a module holds no scheduler object between calls
// (moduleLifetime.h).
template <typename Work, typename Tick>
bool runWatched(int threads, std::atomic<bool>& stop, Work work, Tick tick) {
  // The scheduler keeps one thread fewer than the cores by default, counting
  // the caller, which here only watches.
  const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                    static_cast<std::size_t>(threads) + 1);
  // No slot for the host's thread, which never joins: the arena's
  // concurrency is the call's, so the work can run on it as it is.
  tbb::task_arena arena(threads, 0);
  return runWatchedIn(arena, stop, work, tick);
}

}  // namespace

#endif
