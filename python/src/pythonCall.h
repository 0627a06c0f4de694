// What every binding of the extension module shares: the core's refusals as
// Python exceptions, and the core's parallel work run on worker threads
// while the calling Python thread, without the GIL, watches it.
#ifndef DEBLURKIT_PYTHON_CALL_H
#define DEBLURKIT_PYTHON_CALL_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "Refusal.h"
#include "largeBlocks.h"
#include "schedulerEnd.h"
#include "watchedWork.h"

namespace deblurkit {

namespace py = pybind11;

// Raises the refusal as the exception deblurkit._errors.refusal makes of
// it: a RefusedValueError or RefusedTypeError carrying its identifier.
[[noreturn]] inline void raiseRefusal(const kt::Refusal& refusal) {
  py::object error =
      py::module_::import("deblurkit._errors").attr("refusal")(refusal.identifier, refusal.message);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

inline void raiseIfRefused(const kt::Refusal& refusal) {
  if (refusal.refused()) raiseRefusal(refusal);
}

// Task arenas kept for the rest of the process, so that a call finds its
// workers awake where making an arena costs about 100 us of waking them.
// Each call has an arena of its own while it runs (calls from several Python
// threads run side by side).  The MEX modules cannot keep one: an arena makes
// tbb::finalize decline at their unload (host/moduleLifetime.h); this module
// is never unloaded, and the pool is never freed, so that nothing of the
// scheduler is torn down at the interpreter's exit.
class ArenaPool {
 public:
  class Lease {
   public:
    Lease(ArenaPool& pool, int threads) : pool_(pool), threads_(threads), arena_(pool.take(threads)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.giveBack(threads_, std::move(arena_)); }
    tbb::task_arena& arena() { return *arena_; }

   private:
    ArenaPool& pool_;
    int threads_;
    std::unique_ptr<tbb::task_arena> arena_;
  };

  static ArenaPool& instance() {
    static ArenaPool* pool = new ArenaPool;
    return *pool;
  }

  // Ends the idle arenas (before a fork: see ForkSafety).
  void dropIdle() {
    const std::lock_guard<std::mutex> hold(mutex_);
    idle_.clear();
  }

 private:
  // An arena of `threads` workers and no slot for the calling thread, which
  // never joins (as runWatched's): the work runs on it without nesting one.
  std::unique_ptr<tbb::task_arena> take(int threads) {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      auto free = idle_.find(threads);
      if (free != idle_.end()) {
        std::unique_ptr<tbb::task_arena> arena = std::move(free->second);
        idle_.erase(free);
        return arena;
      }
    }
    return std::make_unique<tbb::task_arena>(threads, 0);
  }

  void giveBack(int threads, std::unique_ptr<tbb::task_arena> arena) {
    const std::lock_guard<std::mutex> hold(mutex_);
    idle_.emplace(threads, std::move(arena));
  }

  std::mutex mutex_;
  std::multimap<int, std::unique_ptr<tbb::task_arena>> idle_;
};

// A fork of the interpreter (os.fork, multiprocessing's 'fork' start method)
// copies none of the scheduler's worker threads, while the kept arenas say
// they are there: the child's next call would wait for them for ever.  So
// before a fork the idle arenas are ended and the scheduler with them
// (finalize waits for its workers); the next call, in parent or child,
// starts it anew.  Where it cannot be ended (a call is running on another
// Python thread, or another library holds the scheduler), every call in the
// child raises instead of hanging.  The package registers the three with
// os.register_at_fork; they run with the GIL held, and a call counts itself
// with the GIL held, so none can start between the count and the fork.
struct ForkSafety {
  inline static int callsRunning = 0;
  inline static bool everRan = false;
  inline static bool endedForFork = true;
  inline static bool childCannotRun = false;

  static void beforeFork() {
    endedForFork = !everRan;
    if (!everRan || callsRunning != 0) return;
    ArenaPool::instance().dropIdle();
    endedForFork = kt::endScheduler();
  }
  static void afterForkInChild() {
    childCannotRun = childCannotRun || !endedForFork;
    callsRunning = 0;
  }
};

// Counts a call for ForkSafety while it runs; made and ended with the GIL held.
class CountedCall {
 public:
  CountedCall() {
    if (ForkSafety::childCannotRun)
      throw std::runtime_error(
          "deblurkit cannot run in this process: it was forked while a deblurkit call ran on another thread of "
          "its parent, and the worker threads of that call do not exist here. Start worker processes with "
          "multiprocessing's 'spawn' or 'forkserver' method, or fork only while no call runs.");
    ++ForkSafety::callsRunning;
    ForkSafety::everRan = true;
  }
  CountedCall(const CountedCall&) = delete;
  CountedCall& operator=(const CountedCall&) = delete;
  ~CountedCall() { --ForkSafety::callsRunning; }
};

// runWatched (host/watchedWork.h) on a kept arena.  The scheduler allows
// one worker fewer than the cores by default; only a call on every core
// raises it, for its own duration.  (A lower limit would hold back the calls
// that other Python threads run at the same time.)
template <typename Work, typename Tick>
bool runWatchedOnKeptArena(int threads, std::atomic<bool>& stop, Work work, Tick tick) {
  std::optional<tbb::global_control> workers;
  if (threads >= tbb::info::default_concurrency())
    workers.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads) + 1);
  ArenaPool::Lease lease(ArenaPool::instance(), threads);
  return runWatchedIn(lease.arena(), stop, work, tick);
}

// Runs work() on `threads` worker threads with the GIL released.  The
// calling thread wakes at every poll of runWatched to run Python's signal
// handlers (Ctrl-C raises KeyboardInterrupt there) and then tick(), both
// with the GIL held.  An exception from a handler or from tick sets `stop`,
// and is raised once every worker has left the work, so that nothing the
// work uses is released under it.  An exception of work() is passed on
// likewise (std::bad_alloc becomes MemoryError).
template <typename Work, typename Tick>
void runWatchedFromPython(int threads, std::atomic<bool>& stop, Work work, Tick tick) {
  const CountedCall counted;
  std::optional<py::error_already_set> raised;
  {
    py::gil_scoped_release release;
    runWatchedOnKeptArena(threads, stop, work, [&] {
      if (raised) return;
      py::gil_scoped_acquire hold;
      try {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        tick();
      } catch (py::error_already_set& error) {
        raised.emplace(std::move(error));
        stop.store(true, std::memory_order_relaxed);
      }
    });
  }
  kt::releaseMappedCache();  // the blocks kept for reuse within the call
  if (raised) throw *raised;
}

}  // namespace deblurkit

#endif
