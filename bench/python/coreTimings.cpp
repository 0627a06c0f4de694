// The baseline of the binding-overhead benchmark (pythonBench.py): the same
// core calls that deblurkit makes, timed in C++ with the arguments already
// converted and no Python in the loop.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "RetrievalControl.h"
#include "RetrievalRequest.h"
#include "pythonArguments.h"
#include "pythonCall.h"
#include "watchedWork.h"
#ifdef DEBLURKIT_PHOTOGRAPH
#include "KernelEstimate.h"
#include "pythonHostArrays.h"
#endif

namespace py = pybind11;

namespace {

// Seconds of each of `repeats` calls: validate, then run on worker threads
// while this thread watches: on a kept arena as the binding does, or (fresh)
// on an arena made for the call as a MEX entry does.
std::vector<double> retrievalSeconds(const py::sequence& inputs, int repeats, bool fresh) {
  deblurkit::PythonArguments arguments;
  kelvane::RetrievalRequest request;
  request.inputs = arguments.convertAll(inputs);
  std::vector<double> seconds;
  py::gil_scoped_release release;
  for (int r = 0; r < repeats; ++r) {
    const auto started = std::chrono::steady_clock::now();
    kelvane::RetrievalSettings settings;
    if (kelvane::validate(request, settings)) throw std::invalid_argument("refused");
    std::vector<double> last(settings.outputElements()), median(settings.outputElements());
    kelvane::RetrievalControl control;
    auto work = [&] { kelvane::run(settings, last.data(), median.data(), control); };
    if (fresh)
      runWatched(settings.threads(), control.stop, work, [] {});
    else
      deblurkit::runWatchedOnKeptArena(settings.threads(), control.stop, work, [] {});
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return seconds;
}

#ifdef DEBLURKIT_PHOTOGRAPH
// Seconds of estimate_kernel's core call (photograph::run, on worker
// threads watched by this thread) with its 12 inputs, its defaults filled
// in, converted once; and the kernel, column-major.
std::pair<double, std::vector<double>> estimateSeconds(const py::sequence& inputs, int numThreads) {
  deblurkit::PythonHostArrays arrays;
  photograph::KernelEstimateRequest q;
  photograph::HostArray* fields[] = {&q.blurred, &q.kernelSize, &q.noiseSigma, &q.numTries,
                                     &q.numStarts, &q.numIterations, &q.scales, &q.maxSide,
                                     &q.seed, &q.verbose, &q.initialKernels, &q.region};
  if (py::len(inputs) != std::size(fields)) throw std::invalid_argument("12 inputs");
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = arrays.convert(inputs[i]);
  q.numThreads = numThreads;
  if (photograph::validate(q)) throw std::invalid_argument("refused");
  py::gil_scoped_release release;
  const auto started = std::chrono::steady_clock::now();
  photograph::KernelEstimateControl control;
  photograph::KernelEstimateResult result;
  kt::Refusal refusal;
  deblurkit::runWatchedOnKeptArena(workerThreads(numThreads), control.stop,
                                   [&] { refusal = photograph::run(q, result, control); }, [] {});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (refusal) throw std::invalid_argument("refused");
  const photograph::Image& kernel = result.estimate.kernel;
  return {seconds, std::vector<double>(kernel.values.begin(), kernel.values.end())};
}
#endif

}  // namespace

PYBIND11_MODULE(coreTimings, module) {
  module.def("retrieval_seconds", &retrievalSeconds, py::arg("inputs"), py::arg("repeats"),
             py::arg("fresh") = false);
#ifdef DEBLURKIT_PHOTOGRAPH
  module.def("estimate_seconds", &estimateSeconds, py::arg("inputs"), py::arg("num_threads"));
#endif
}
