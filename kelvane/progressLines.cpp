/*
 * Formats progress texts from the settings and from two atomic counters that the running tries
 * advance. Construction fixes the start time, from which the tick, finish and failure lines
 * measure elapsed time. Only tickLine changes state, moving the time of the last line forward. The
 * settings and control are held by reference, so both must outlive the object.
 */
#include "progressLines.h"

#include <cstdio>

namespace kelvane {

namespace {

double secondsSince(ProgressLines::Clock::time_point from, ProgressLines::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

const char* threadsWord(int threads) { return threads == 1 ? "thread" : "threads"; }

}  // namespace

// The cast comes before the product, so tries times iterations is computed in 64 bits. lastLine_
// copies started_, which is declared, and so initialised, before it.
ProgressLines::ProgressLines(const RetrievalSettings& settings, const RetrievalControl& control)
    : settings_(settings),
      control_(control),
      threads_(settings.threads()),
      totalIterations_(static_cast<std::int64_t>(settings.numTries) *
                       settings.options.numIterations),
      started_(Clock::now()),
      lastLine_(started_) {}

std::string ProgressLines::startLine() const {
  char line[240];
  // The mode indexes the name table directly, so it must be a valid index there.
  std::snprintf(line, sizeof line,
                "Kelvane: N = %d, K = %d, %d %s of %d iterations, mode %s, %d %s, seed %u",
                settings_.N, settings_.K, settings_.numTries,
                settings_.numTries == 1 ? "try" : "tries", settings_.options.numIterations,
                retrievalModeNames[settings_.mode], threads_, threadsWord(threads_),
                static_cast<unsigned>(settings_.seed));
  return line;
}

std::string ProgressLines::tickLine() {
  const Clock::time_point now = Clock::now();
  if (now - lastLine_ < std::chrono::seconds(1)) return {};
  lastLine_ = now;
  const double elapsed = secondsSince(started_, now);
  // Relaxed loads suffice for display; the two counts need not belong to the same instant.
  const std::int64_t done = control_.iterationsDone.load(std::memory_order_relaxed);
  const int finished = control_.triesFinished.load(std::memory_order_relaxed);
  char left[48] = "unknown";
  // Assumes the average pace so far continues: 200 of 1000 iterations in 10 s leave 10 * 800 / 200
  // = 40.0 s. With none done there is no pace, and "unknown" stays.
  if (done > 0)
    std::snprintf(left, sizeof left, "%.1f s",
                  elapsed * static_cast<double>(totalIterations_ - done) /
                      static_cast<double>(done));
  char line[240];
  std::snprintf(line, sizeof line,
                "Kelvane: %d of %d tries finished, %lld of %lld iterations, %.1f s elapsed, %s "
                "left",
                finished, settings_.numTries, static_cast<long long>(done),
                static_cast<long long>(totalIterations_), elapsed, left);
  return line;
}

std::string ProgressLines::finishLine(bool interrupted) const {
  const double elapsed = secondsSince(started_, Clock::now());
  char line[200];
  if (interrupted) {
    std::snprintf(line, sizeof line, "Kelvane: interrupted after %.2f s", elapsed);
  } else {
    // Each thread runs one try at a time: the time of one iteration of a try.
    const std::int64_t done = control_.iterationsDone.load(std::memory_order_relaxed);
    // Elapsed time times threads approximates total thread time: 12 s on 4 threads for 2400
    // iterations gives 0.02 s, shown as 20 ms. Zero iterations give 0 instead of a division by
    // zero.
    const double perIteration = done > 0 ? elapsed * threads_ / static_cast<double>(done) : 0.0;
    std::snprintf(line, sizeof line,
                  "Kelvane: done in %.2f s, %.3g ms per iteration of a try on %d %s", elapsed,
                  perIteration * 1e3, threads_, threadsWord(threads_));
  }
  return line;
}

std::string ProgressLines::failedLine() const {
  char line[80];
  std::snprintf(line, sizeof line, "Kelvane: failed after %.2f s",
                secondsSince(started_, Clock::now()));
  return line;
}

}  // namespace kelvane
