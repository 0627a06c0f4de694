// The lines a verbose Kelvane call shows while its tries run: one when it
// starts, then at most one a second, and one when it ends.  Only the texts:
// the host's thread prints them (the MEX entry through the host, a binding
// as it likes), reading the counters that the tries add to.
#ifndef KELVANE_PROGRESS_LINES_H
#define KELVANE_PROGRESS_LINES_H

#include <chrono>
#include <cstdint>
#include <string>

#include "RetrievalControl.h"
#include "RetrievalRequest.h"

namespace kelvane {

class ProgressLines {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the clock.
  ProgressLines(const RetrievalSettings& settings, const RetrievalControl& control);

  std::string startLine() const;
  // Empty until a second has passed since the last line.
  std::string tickLine();
  std::string finishLine(bool interrupted) const;
  std::string failedLine() const;

 private:
  const RetrievalSettings& settings_;
  const RetrievalControl& control_;
  int threads_;
  std::int64_t totalIterations_;
  Clock::time_point started_;
  Clock::time_point lastLine_;
};

}  // namespace kelvane

#endif
