// What the tries of one call share with the thread that watches them: a stop
// request, and counters of the work done (for progress reports).  Tries only
// read `stop` and add to the counters; the watching thread does the rest.
#ifndef KELVANE_RETRIEVAL_CONTROL_H
#define KELVANE_RETRIEVAL_CONTROL_H

#include <atomic>
#include <cstdint>

namespace kelvane {

struct RetrievalControl {
  std::atomic<bool> stop{false};                 // set: every try ends at its next iteration
  std::atomic<std::int64_t> iterationsDone{0};   // iterations finished, over all tries
  std::atomic<int> triesFinished{0};             // tries that ran all their iterations

  bool stopRequested() const { return stop.load(std::memory_order_relaxed); }
};

}  // namespace kelvane

#endif
