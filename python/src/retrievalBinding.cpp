// The retrieval core (Kelvane's job): the request from Python values,
// validate(), and the tries run on worker threads while the calling thread
// watches for Ctrl-C and reports progress.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>

#include "RetrievalControl.h"
#include "RetrievalRequest.h"
#include "bindings.h"
#include "progressLines.h"
#include "pythonArguments.h"
#include "pythonCall.h"

namespace deblurkit {
namespace {

// W x W x T doubles, try j's column-major window at j W W, as numpy's
// (T, W, W) view whose element [j, r, c] is row r, column c of try j.
py::array windowsView(const py::array_t<double>& storage) {
  return storage.attr("transpose")(0, 2, 1);
}

// inputs: powerSpectrum, kernelSize, numTries, numIterations, then 'name',
// value pairs, as Kelvane takes them.  A verbose call reports to `report`:
// start(line, total iterations), update(iterations done, line or ""), and
// finish(line), the lines being those the Octave module prints.
py::tuple retrieveCall(const py::sequence& inputs, const py::object& report) {
  PythonArguments arguments;
  kelvane::RetrievalRequest request;
  request.inputs = arguments.convertAll(inputs);
  kelvane::RetrievalSettings settings;
  raiseIfRefused(kelvane::validate(request, settings));

  const auto W = static_cast<py::ssize_t>(settings.windowSide());
  const auto T = static_cast<py::ssize_t>(settings.numTries);
  py::array_t<double> last({T, W, W});
  py::array_t<double> median({T, W, W});

  kelvane::RetrievalControl control;
  const bool reporting = settings.verbose && !report.is_none();
  std::optional<kelvane::ProgressLines> lines;
  if (reporting) {
    lines.emplace(settings, control);
    report.attr("start")(lines->startLine(), static_cast<long long>(settings.numTries) *
                                                 settings.options.numIterations);
  }
  auto tick = [&] {
    if (reporting)
      report.attr("update")(control.iterationsDone.load(std::memory_order_relaxed),
                            lines->tickLine());
  };
  bool finished = false;
  try {
    if (settings.numTries > 0) {
      double* lastData = last.mutable_data();
      double* medianData = median.mutable_data();
      runWatchedFromPython(
          settings.threads(), control.stop,
          [&] { kelvane::run(settings, lastData, medianData, control); }, tick);
    }
    finished = true;
  } catch (...) {
    if (reporting) report.attr("finish")(lines->finishLine(true));
    throw;
  }
  if (reporting && finished) {
    tick();
    report.attr("finish")(lines->finishLine(false));
  }
  py::dict call;
  call["seed"] = settings.seed;
  call["threads"] = settings.threads();
  return py::make_tuple(windowsView(last), windowsView(median), call);
}

}  // namespace

void bindRetrieval(py::module_& module) {
  module.def("retrieve", &retrieveCall, py::arg("inputs"), py::arg("report") = py::none());
}

}  // namespace deblurkit
