// The photograph core (estimateKernel's and deblurImage's jobs): the whole
// kernel estimate and the deconvolution, one core call each, on worker
// threads while the calling thread watches for Ctrl-C and passes the
// progress lines on.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Deblur.h"
#include "KernelEstimate.h"
#include "bindings.h"
#include "pythonCall.h"
#include "pythonHostArrays.h"
#include "refinement.h"

namespace deblurkit {
namespace {

// The kernel estimate's inputs: blurred, kernelSize, then noiseSigma,
// numTries, numStarts, numIterations, scales, maxSide, seed, verbose,
// initialKernels and region with their defaults filled in (None: not
// given), as estimateKernel.m holds them.
enum { IN_BLURRED, IN_KERNEL_SIZE, IN_NOISE_SIGMA, IN_NUM_TRIES, IN_NUM_STARTS, IN_NUM_ITERATIONS,
       IN_SCALES, IN_MAX_SIDE, IN_SEED, IN_VERBOSE, IN_INITIAL_KERNELS, IN_REGION, IN_END };

py::object matrixOf(const photograph::Image& a) {
  // Column-major rows x cols is C-order cols x rows, transposed.
  py::array_t<double> m({static_cast<py::ssize_t>(a.cols), static_cast<py::ssize_t>(a.rows)});
  std::memcpy(m.mutable_data(), a.data(), a.size() * sizeof(double));
  return m.attr("T");
}

// S kernels of side K as an (S, K, K) array.
py::object stackOf(const std::vector<photograph::Image>& kernels, int K) {
  py::array_t<double> s({static_cast<py::ssize_t>(kernels.size()), static_cast<py::ssize_t>(K),
                         static_cast<py::ssize_t>(K)});
  double* out = s.mutable_data();
  for (const photograph::Image& k : kernels) out = std::copy(k.values.begin(), k.values.end(), out);
  return s.attr("transpose")(0, 2, 1);
}

// Passes the notes due to `report` with the GIL held (see estimateCall),
// then the count of the stage under way; `open` is that stage (triesBegin,
// scalesBegin, or line for none).
void reportNotes(const py::object& report, photograph::KernelEstimateControl& control,
                 photograph::KernelEstimateControl::Note::Kind& open) {
  using Note = photograph::KernelEstimateControl::Note;
  for (const Note& n : control.takeNotes()) {
    // A stage may have begun a poll or more ago: its bar's rate counts from then.
    const double ago = std::chrono::duration<double>(std::chrono::steady_clock::now() - n.at).count();
    switch (n.kind) {
      case Note::line: report.attr("line")(n.text); break;
      case Note::tick: report.attr("tick")(n.text); break;
      case Note::triesBegin: report.attr("begin")("tries", n.count, ago); open = n.kind; break;
      case Note::scalesBegin: report.attr("begin")("scales", n.count, ago); open = n.kind; break;
      case Note::triesEnd:
      case Note::scalesEnd: report.attr("end")(n.count); open = Note::line; break;
    }
  }
  if (open == Note::triesBegin)
    report.attr("advance")(control.retrieval.iterationsDone.load(std::memory_order_relaxed));
  else if (open == Note::scalesBegin)
    report.attr("advance")(control.scalesDone.load(std::memory_order_acquire));
}

// (kernel, found): the whole estimate in one core call.  `found` holds
// estimateKernel.m's info but its total seconds, with Python's names:
// spectrum ((0, 0) without one), starts (C, K, K), start_scores,
// energies (scales, C), scale_sizes, chosen (from 0), noise_sigma, window
// ([firstRow firstColumn height width] counted from 1, empty for the point
// kernel), verdict, reason, confidence, diagnostics (empty for the point
// kernel), warning_id ('' for none) and seconds.  A verbose call reports
// its progress, from the calling thread, to `report` as it comes: line(text)
// for each line the Octave path prints but those that only count the tries'
// work, tick(text) for those, begin(stage, total, seconds ago) as the tries
// ("tries", iterations) or the refinement ("scales") begin, advance(done)
// at every poll while one runs, and end(done) as it ends.
py::tuple estimateCall(const py::sequence& inputs, int numThreads, const py::object& report) {
  if (py::len(inputs) != IN_END) throw std::invalid_argument("the kernel estimate takes 12 inputs");
  PythonHostArrays arrays;
  photograph::KernelEstimateRequest q;
  q.blurred = arrays.convert(inputs[IN_BLURRED]);
  q.kernelSize = arrays.convert(inputs[IN_KERNEL_SIZE]);
  q.noiseSigma = arrays.convert(inputs[IN_NOISE_SIGMA]);
  q.numTries = arrays.convert(inputs[IN_NUM_TRIES]);
  q.numStarts = arrays.convert(inputs[IN_NUM_STARTS]);
  q.numIterations = arrays.convert(inputs[IN_NUM_ITERATIONS]);
  q.scales = arrays.convert(inputs[IN_SCALES]);
  q.maxSide = arrays.convert(inputs[IN_MAX_SIDE]);
  q.seed = arrays.convert(inputs[IN_SEED]);
  q.verbose = arrays.convert(inputs[IN_VERBOSE]);
  q.initialKernels = arrays.convert(inputs[IN_INITIAL_KERNELS]);
  q.region = arrays.convert(inputs[IN_REGION]);
  q.numThreads = numThreads;
  raiseIfRefused(photograph::validate(q));

  photograph::KernelEstimateControl control;
  photograph::KernelEstimateResult r;
  kt::Refusal refusal;
  auto open = photograph::KernelEstimateControl::Note::line;
  auto show = [&] {
    if (!report.is_none()) reportNotes(report, control, open);
  };
  try {
    runWatchedFromPython(workerThreads(numThreads), control.stop,
                         [&] {
                           try {
                             refusal = photograph::run(q, r, control);
                           } catch (const photograph::Stopped&) {
                           }
                         },
                         show);
  } catch (const py::error_already_set&) {
    show();  // the lines of the way out ("Kelvane: interrupted after ...")
    throw;
  }
  show();
  raiseIfRefused(refusal);

  const photograph::KernelEstimate& e = r.estimate;
  const int K = e.kernel.rows;
  const auto scales = static_cast<py::ssize_t>(e.scaleSizes.size());
  const auto candidates = static_cast<py::ssize_t>(e.starts.size());
  py::array_t<double> energies({candidates, scales});  // column-major scales x candidates
  std::copy(e.energies.begin(), e.energies.end(), energies.mutable_data());
  auto vectorOf = [](const auto& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
  };
  py::dict found;
  found["spectrum"] = r.spectrum.size() == 0 ? py::object(py::array_t<double>(std::vector<py::ssize_t>{0, 0}))
                                             : matrixOf(r.spectrum);
  found["starts"] = stackOf(e.starts, K);
  found["start_scores"] = vectorOf(e.startScores);
  found["energies"] = energies.attr("T");
  found["scale_sizes"] = vectorOf(e.scaleSizes);
  found["chosen"] = e.chosen;
  found["noise_sigma"] = r.noiseSigma;
  py::tuple window(e.window.size());
  for (std::size_t i = 0; i < e.window.size(); ++i) window[i] = e.window[i];
  found["window"] = window;
  const photograph::KernelVerdict& v = r.verdict;
  found["verdict"] = v.verdict;
  found["reason"] = v.reason;
  found["confidence"] = v.confidence;
  py::dict diagnostics;
  if (v.judged) {
    diagnostics["spectrum_error"] = v.diagnostics.spectrumError;
    diagnostics["spectrum_error_no_blur"] = v.diagnostics.spectrumErrorNoBlur;
    diagnostics["spread"] = v.diagnostics.spread;
    diagnostics["edge_mass"] = v.diagnostics.edgeMass;
    diagnostics["held_back_error"] = v.diagnostics.heldBackError;
    diagnostics["held_back_error_no_blur"] = v.diagnostics.heldBackErrorNoBlur;
  }
  found["diagnostics"] = diagnostics;
  found["warning_id"] = v.warningId;
  py::dict seconds;
  seconds["spectrum"] = r.spectrumSeconds;
  seconds["kelvane"] = r.retrievalSeconds;
  seconds["refinement"] = r.refinementSeconds;
  seconds["verdict"] = r.verdictSeconds;
  found["seconds"] = seconds;
  return py::make_tuple(matrixOf(e.kernel), found);
}

// The deconvolution: inputs blurred, kernel, noiseSigma, lambda, alpha,
// numIterations, clip, verbose (None: not given); the sharp image of
// blurred's dtype and shape.  A verbose call passes a line per channel to
// say(text).
py::object deblurCall(const py::sequence& inputs, int numThreads, const py::object& say) {
  if (py::len(inputs) != 8) throw std::invalid_argument("the deconvolution takes 8 inputs");
  PythonHostArrays arrays;
  photograph::DeblurRequest request;
  request.blurred = arrays.convert(inputs[0]);
  request.kernel = arrays.convert(inputs[1]);
  request.noiseSigma = arrays.convert(inputs[2]);
  request.lambda = arrays.convert(inputs[3]);
  request.alpha = arrays.convert(inputs[4]);
  request.numIterations = arrays.convert(inputs[5]);
  request.clip = arrays.convert(inputs[6]);
  request.verbose = arrays.convert(inputs[7]);
  raiseIfRefused(photograph::validate(request));

  py::module_ numpy = py::module_::import("numpy");
  py::tuple shape(request.blurred.ndims());
  for (std::size_t d = 0; d < request.blurred.ndims(); ++d) shape[d] = request.blurred.dim(d);
  const char* type = request.blurred.type == photograph::ElementType::uint8    ? "uint8"
                     : request.blurred.type == photograph::ElementType::uint16 ? "uint16"
                     : request.blurred.type == photograph::ElementType::single ? "float32"
                                                                                : "float64";
  py::array sharp = numpy.attr("empty")(shape, py::arg("dtype") = type, py::arg("order") = "F");
  void* out = sharp.mutable_data();
  photograph::DeblurControl control;
  bool finished = false;
  int reported = 0;
  auto report = [&] {
    const int done = control.channelsDone.load(std::memory_order_acquire);
    // verbose is run()'s to set: read only once a channel's release shows it.
    for (; reported < done && control.verbose; ++reported)
      if (!say.is_none()) say(photograph::channelLine(control, reported));
  };
  runWatchedFromPython(workerThreads(numThreads), control.stop,
                       [&] { finished = photograph::run(request, out, control); }, report);
  report();
  if (!finished) throw std::runtime_error("the deconvolution stopped");
  return sharp;
}

}  // namespace

void bindPhotograph(py::module_& module) {
  module.def("estimate_kernel", &estimateCall, py::arg("inputs"), py::arg("num_threads"), py::arg("report"));
  module.def("deblur_image", &deblurCall, py::arg("inputs"), py::arg("num_threads"), py::arg("say"));
}

}  // namespace deblurkit
