// The retrieval as every host calls it: a request of plain arguments,
// validate() that owns every rule about them, and run() that does the work.
//
//   kelvane::RetrievalRequest request;
//   request.inputs = {kt::Argument::matrix(P, N, N), kt::Argument::number(K),
//                     kt::Argument::number(numTries), kt::Argument::number(numIterations)};
//   request.addOption("mode", kt::Argument::string("hio"));   // names: any letter case
//   kelvane::RetrievalSettings settings;
//   if (const kt::Refusal refusal = kelvane::validate(request, settings)) ... refusal.identifier
//   std::vector<double> last(settings.outputElements()), median(settings.outputElements());
//   kelvane::RetrievalControl control;                       // stop flag, progress counters
//   kelvane::run(settings, last.data(), median.data(), control);
//
// powerSpectrum and the optional arrays are read column-major, as the MEX
// host stores them (a C-ordered numpy array is its transpose).
#ifndef KELVANE_RETRIEVAL_REQUEST_H
#define KELVANE_RETRIEVAL_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tbb/partitioner.h>

#include "Argument.h"
#include "Refusal.h"
#include "RetrievalControl.h"
#include "RetrievalOptions.h"

namespace kelvane {

struct RetrievalRequest {
  // powerSpectrum, kernelSize, numTries, numIterations, then 'name', value
  // pairs (a last name without a value is ignored).
  std::vector<kt::Argument> inputs;
  int outputCount = 2;  // results the caller asks for: lastKernels, medianKernels

  void addOption(std::string name, kt::Argument value) {
    inputs.push_back(kt::Argument::string(std::move(name)));
    inputs.push_back(std::move(value));
  }
};

// What validate() accepted: the call as run() does it.
struct RetrievalSettings {
  const double* powerSpectrum = nullptr;  // N x N, column-major, finite, not negative
  int N = 0;
  int K = 0;
  int numTries = 0;
  RetrievalOptions options;  // numIterations included; pointers into the request's arrays
  RetrievalMode mode = modeHIOER;
  bool seeded = false;
  std::uint32_t seed = 0;  // the caller's when seeded; otherwise validate() draws a fresh one
  int numThreads = 0;      // 0: every core
  bool verbose = false;

  int windowSide() const { return K + 2; }
  // Doubles of each output: W x W x numTries, try j's window at j W W.
  std::size_t outputElements() const {
    const std::size_t W = static_cast<std::size_t>(windowSide());
    return W * W * static_cast<std::size_t>(numTries);
  }
  // The threads the tries run on: numThreads (or every core), at most one a try.
  int threads() const;
};

// Option names in the order they are matched; the "Supported options"
// message lists them so.
extern const char* const retrievalOptionNames[15];
// Mode names, indexed by RetrievalMode.
extern const char* const retrievalModeNames[5];

// Empty when the request can run, and then `settings` holds it; otherwise the
// identifier ("Kelvane:<reason>") and message of the first rule it breaks,
// in the order the rules are checked (counts, powerSpectrum, kernelSize,
// numTries, numIterations, the option pairs in order, then the sizes and
// counts with which no try could run).
kt::Refusal validate(const RetrievalRequest& request, RetrievalSettings& settings);

// Runs the tries of validated settings on settings.threads() threads and
// returns when all have finished or stopped.  lastKernels and medianKernels
// hold settings.outputElements() doubles each; every element is written.
// control.stop ends the tries at their next iteration (the outputs are then
// unfinished); the counters report progress to another thread.  A partitioner
// kept across calls lets each call start from the previous one's mapping of
// tries to threads; null: one for this call.  Throws std::bad_alloc when the
// tries' memory cannot be had; the tries then stop promptly.  Calls no host.
void run(const RetrievalSettings& settings, double* lastKernels, double* medianKernels,
         RetrievalControl& control, tbb::affinity_partitioner* partitioner = nullptr);

// Destroys the transform plans that calls keep for later calls of the same
// size (runRetrievalTries.h).  For the module's unload; no call may run.
void releaseRetrievalPlans();

}  // namespace kelvane

#endif
