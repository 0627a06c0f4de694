// The lines a verbose Kelvane call prints while its tries run: one when it
// starts, then at most one a second, and one when it ends.  Printed from
// the host's thread; the tries only add to the counters of RetrievalControl.
#ifndef KELVANE_PROGRESS_REPORT_H
#define KELVANE_PROGRESS_REPORT_H

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "RetrievalControl.h"
#include "hostOutput.h"
#include "mex.h"

namespace {

class ProgressReport {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressReport(bool verbose, const kelvane::RetrievalControl& control, int numTries,
                 int numIterations)
      : verbose_(verbose),
        control_(control),
        numTries_(numTries),
        numIterations_(numIterations),
        totalIterations_(static_cast<std::int64_t>(numTries) * numIterations) {}

  void start(int N, int K, const char* mode, int threads, std::uint32_t seed) {
    started_ = lastLine_ = Clock::now();
    threads_ = threads;
    if (!verbose_) return;
    mexPrintf("Kelvane: N = %d, K = %d, %d %s of %d iterations, mode %s, %d threads, seed %u\n", N,
              K, numTries_, numTries_ == 1 ? "try" : "tries", numIterations_, mode, threads,
              static_cast<unsigned>(seed));
    flushHostOutput();
  }

  // Called often; prints when a second has passed since the last line.
  void tick() {
    if (!verbose_) return;
    const Clock::time_point now = Clock::now();
    if (now - lastLine_ < std::chrono::seconds(1)) return;
    lastLine_ = now;
    const double elapsed = secondsSince(started_, now);
    const std::int64_t done = control_.iterationsDone.load(std::memory_order_relaxed);
    const int finished = control_.triesFinished.load(std::memory_order_relaxed);
    char left[48] = "unknown";
    if (done > 0)
      std::snprintf(
          left, sizeof left, "%.1f s",
          elapsed * static_cast<double>(totalIterations_ - done) / static_cast<double>(done));
    mexPrintf(
        "Kelvane: %d of %d tries finished, %lld of %lld iterations, %.1f s elapsed, %s left\n",
        finished, numTries_, static_cast<long long>(done), static_cast<long long>(totalIterations_),
        elapsed, left);
    flushHostOutput();
  }

  void finish(bool interrupted) {
    if (!verbose_) return;
    const double elapsed = secondsSince(started_, Clock::now());
    if (interrupted) {
      mexPrintf("Kelvane: interrupted after %.2f s\n", elapsed);
    } else {
      // Each thread runs one try at a time: the time of one iteration of a try.
      const std::int64_t done = control_.iterationsDone.load(std::memory_order_relaxed);
      const double perIteration = done > 0 ? elapsed * threads_ / static_cast<double>(done) : 0.0;
      mexPrintf("Kelvane: done in %.2f s, %.3g ms per iteration of a try on %d threads\n", elapsed,
                perIteration * 1e3, threads_);
    }
    flushHostOutput();
  }

 private:
  static double secondsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  }

  bool verbose_;
  const kelvane::RetrievalControl& control_;
  int numTries_;
  int numIterations_;
  std::int64_t totalIterations_;
  int threads_ = 1;
  Clock::time_point started_;
  Clock::time_point lastLine_;
};

}  // namespace

#endif
