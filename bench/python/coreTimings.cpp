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

}  // namespace

PYBIND11_MODULE(coreTimings, module) {
  module.def("retrieval_seconds", &retrievalSeconds, py::arg("inputs"), py::arg("repeats"),
             py::arg("fresh") = false);
}
