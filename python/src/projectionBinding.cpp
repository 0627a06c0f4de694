// The projection core (Torvish's job): one direction of one image, or a
// batch of directions over a pair of images on worker threads.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "ProjectionRequest.h"
#include "bindings.h"
#include "pythonArguments.h"
#include "pythonCall.h"

namespace deblurkit {
namespace {

// The steep-direction notice of the grouped projection, kept for a Python
// warning; the core passes it on the calling thread.
thread_local std::string* noticeText = nullptr;
void collectNotice(const char* text) {
  if (noticeText != nullptr) *noticeText += text;
}

// inputs: (x, y, image, isMean) or (xVec, yVec, imageX', imageY), as Torvish
// takes them; outputCount 2 asks for the grouped bins of one direction too.
// Returns (bins, binsGrouped or None, notice), bins of one direction as 2N
// values and of a batch as (K, 2N): row j, direction j.
py::tuple projectCall(const py::sequence& inputs, int outputCount) {
  PythonArguments arguments;
  torvish::ProjectionRequest request;
  request.inputs = arguments.convertAll(inputs);
  request.outputCount = outputCount;
  torvish::ProjectionSettings settings;
  raiseIfRefused(torvish::validate(request, settings));

  // Column-major rows x columns is C-order columns x rows.
  const auto rows = static_cast<py::ssize_t>(settings.outputRows());
  const auto columns = static_cast<py::ssize_t>(settings.outputColumns());
  py::array_t<double> bins({columns, rows});
  py::object grouped = py::none();
  double* binsData = bins.mutable_data();
  double* groupedData = nullptr;
  if (settings.grouped) {
    py::array_t<double> groupedBins({columns, rows});
    groupedData = groupedBins.mutable_data();
    grouped = groupedBins;
  }
  torvish::ProjectionControl control;
  std::string notice;
  if (settings.form == torvish::ProjectionForm::oneDirection) {
    noticeText = &notice;
    torvish::run(settings, binsData, groupedData, control, nullptr, &collectNotice);
    noticeText = nullptr;
  } else {
    runWatchedFromPython(
        settings.threads(), control.stop,
        [&] { torvish::run(settings, binsData, groupedData, control); }, [] {});
  }
  py::object shaped = bins;
  if (settings.form == torvish::ProjectionForm::oneDirection) {
    shaped = bins.attr("reshape")(-1);
    if (!grouped.is_none()) grouped = grouped.attr("reshape")(-1);
  }
  return py::make_tuple(shaped, grouped, py::str(notice));
}

}  // namespace

void bindProjection(py::module_& module) {
  module.def("project", &projectCall, py::arg("inputs"), py::arg("output_count") = 1);
}

}  // namespace deblurkit
