// The photograph core (estimateKernel's and deblurImage's jobs): the stages
// that the Python estimate_kernel runs around the retrieval, as
// estimateKernel.m does, and the deconvolution.  Each stage runs on worker
// threads while the calling thread watches for Ctrl-C.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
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
// numTries, numStarts, numIterations, scales, maxSide, seed, verbose and
// initialKernels with their defaults filled in (None: not given).
enum { IN_BLURRED, IN_KERNEL_SIZE, IN_NOISE_SIGMA, IN_NUM_TRIES, IN_NUM_STARTS, IN_NUM_ITERATIONS,
       IN_SCALES, IN_MAX_SIDE, IN_SEED, IN_VERBOSE, IN_INITIAL_KERNELS, IN_END };

struct EstimateCall {
  PythonHostArrays arrays;
  photograph::KernelEstimateRequest request;
  photograph::KernelEstimateInput input;
  int threads = 0;
};

void readEstimateCall(EstimateCall& call, const py::sequence& inputs, int numThreads) {
  if (py::len(inputs) != IN_END) throw std::invalid_argument("the kernel estimate takes 11 inputs");
  photograph::KernelEstimateRequest& q = call.request;
  q.blurred = call.arrays.convert(inputs[IN_BLURRED]);
  q.kernelSize = call.arrays.convert(inputs[IN_KERNEL_SIZE]);
  q.noiseSigma = call.arrays.convert(inputs[IN_NOISE_SIGMA]);
  q.numTries = call.arrays.convert(inputs[IN_NUM_TRIES]);
  q.numStarts = call.arrays.convert(inputs[IN_NUM_STARTS]);
  q.numIterations = call.arrays.convert(inputs[IN_NUM_ITERATIONS]);
  q.scales = call.arrays.convert(inputs[IN_SCALES]);
  q.maxSide = call.arrays.convert(inputs[IN_MAX_SIDE]);
  q.seed = call.arrays.convert(inputs[IN_SEED]);
  q.verbose = call.arrays.convert(inputs[IN_VERBOSE]);
  q.initialKernels = call.arrays.convert(inputs[IN_INITIAL_KERNELS]);
  raiseIfRefused(photograph::validate(q));
  call.threads = workerThreads(numThreads);
}

// The estimate's stage on worker threads; tick() runs at every poll.
template <typename Stage, typename Tick>
void runStage(int threads, photograph::KernelEstimateControl& control, Stage stage, Tick tick) {
  runWatchedFromPython(threads, control.stop,
                       [&] {
                         try {
                           stage();
                         } catch (const photograph::Stopped&) {
                         }
                       },
                       tick);
}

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

void readInput(EstimateCall& call) {
  photograph::KernelEstimateControl control;
  runStage(call.threads, control, [&] { call.input = photograph::readKernelEstimate(call.request); },
           [] {});
}

// (P, noiseSigma, pointKernel): stage 1, or with initial kernels only
// whether the photograph shows no blur.
py::tuple spectrumCall(const py::sequence& inputs, int numThreads) {
  EstimateCall call;
  readEstimateCall(call, inputs, numThreads);
  readInput(call);
  photograph::SpectrumOutcome outcome;
  photograph::KernelEstimateControl control;
  if (call.input.settings.initialKernels.empty())
    runStage(call.threads, control, [&] { outcome = photograph::estimateSpectrum(call.input); }, [] {});
  else
    outcome.pointKernel = photograph::showsNoBlur(call.input);
  raiseIfRefused(outcome.refusal);
  py::object P = outcome.spectrum.size() == 0 ? py::object(py::array_t<double>(std::vector<py::ssize_t>{0, 0}))
                                              : matrixOf(outcome.spectrum);
  return py::make_tuple(P, call.input.settings.noiseSigma, outcome.pointKernel);
}

// (starts (S, K, K), startScores): the retrieval's median windows ranked
// against the spectrum and the starts chosen from them.
py::tuple startsCall(const py::sequence& inputs, const py::object& spectrum,
                     const py::object& medianWindows, int numThreads) {
  EstimateCall call;
  readEstimateCall(call, inputs, numThreads);
  const photograph::HostArray P = call.arrays.convert(spectrum);
  const photograph::HostArray windows = call.arrays.convert(medianWindows);
  raiseIfRefused(photograph::validateRetrieval(call.request, P, windows));
  readInput(call);
  photograph::Image image(static_cast<int>(P.dim(0)), static_cast<int>(P.dim(1)));
  for (std::size_t i = 0; i < image.size(); ++i) image.values[i] = P.value(i);
  photograph::Starts chosen;
  photograph::KernelEstimateControl control;
  runStage(call.threads, control,
           [&] {
             chosen = photograph::chooseStarts(call.input, image,
                                               static_cast<const double*>(windows.data),
                                               static_cast<int>(windows.dim(2)), call.request.tuning);
           },
           [] {});
  py::array_t<double> scores(static_cast<py::ssize_t>(chosen.scores.size()));
  std::copy(chosen.scores.begin(), chosen.scores.end(), scores.mutable_data());
  return py::make_tuple(stackOf(chosen.kernels, call.input.settings.K), scores);
}

// (kernel, candidates (C, K, K), energies (scales, C), scaleSizes, chosen
// from 0): the refinement of the starts (K x K x S; None: the initial
// kernels).  A verbose call passes a line per scale to say(text).
py::tuple refineCall(const py::sequence& inputs, const py::object& startsValue, int numThreads,
                     const py::object& say) {
  EstimateCall call;
  readEstimateCall(call, inputs, numThreads);
  const photograph::HostArray starts = call.arrays.convert(startsValue);
  raiseIfRefused(photograph::validateStarts(call.request, starts));
  readInput(call);
  const int K = call.input.settings.K;
  const photograph::Starts given = photograph::givenStarts(call.input, starts);
  std::vector<int> rows, cols, sides;
  photograph::refinementScales(call.input, rows, cols, sides);
  photograph::KernelEstimateControl control;
  int reported = 0;
  auto report = [&] {
    const int done = control.scalesDone.load(std::memory_order_acquire);
    for (; call.input.settings.verbose && !say.is_none() && reported < done; ++reported) {
      char line[160];
      std::snprintf(line, sizeof line, "estimateKernel: scale %d of %d (kernel %d, image %d x %d), %.2f s",
                    reported + 1, static_cast<int>(sides.size()), sides[reported], rows[reported],
                    cols[reported], control.scaleSeconds[reported]);
      say(std::string(line));
    }
  };
  photograph::KernelEstimate estimate;
  runStage(call.threads, control,
           [&] { estimate = photograph::refineKernel(call.input, given, call.request.tuning, control); },
           report);
  report();

  const auto scales = static_cast<py::ssize_t>(estimate.scaleSizes.size());
  const auto candidates = static_cast<py::ssize_t>(estimate.starts.size());
  py::array_t<double> energies({candidates, scales});  // column-major scales x candidates
  std::copy(estimate.energies.begin(), estimate.energies.end(), energies.mutable_data());
  py::array_t<double> scaleSizes(scales);
  std::copy(estimate.scaleSizes.begin(), estimate.scaleSizes.end(), scaleSizes.mutable_data());
  return py::make_tuple(matrixOf(estimate.kernel), stackOf(estimate.starts, K), energies.attr("T"),
                        scaleSizes, estimate.chosen);
}

// The deconvolution: inputs blurred, kernel, noiseSigma, lambda, alpha,
// numIterations (None: not given); the sharp image of blurred's dtype and
// shape.
py::object deblurCall(const py::sequence& inputs, int numThreads) {
  if (py::len(inputs) != 6) throw std::invalid_argument("the deconvolution takes 6 inputs");
  PythonHostArrays arrays;
  photograph::DeblurRequest request;
  request.blurred = arrays.convert(inputs[0]);
  request.kernel = arrays.convert(inputs[1]);
  request.noiseSigma = arrays.convert(inputs[2]);
  request.lambda = arrays.convert(inputs[3]);
  request.alpha = arrays.convert(inputs[4]);
  request.numIterations = arrays.convert(inputs[5]);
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
  runWatchedFromPython(workerThreads(numThreads), control.stop,
                       [&] { finished = photograph::run(request, out, control); }, [] {});
  if (!finished) throw std::runtime_error("the deconvolution stopped");
  return sharp;
}

}  // namespace

void bindPhotograph(py::module_& module) {
  module.def("photograph_spectrum", &spectrumCall, py::arg("inputs"), py::arg("num_threads"));
  module.def("photograph_starts", &startsCall, py::arg("inputs"), py::arg("spectrum"),
             py::arg("median_kernels"), py::arg("num_threads"));
  module.def("photograph_refine", &refineCall, py::arg("inputs"), py::arg("starts"),
             py::arg("num_threads"), py::arg("say"));
  module.def("deblur_image", &deblurCall, py::arg("inputs"), py::arg("num_threads"));
}

}  // namespace deblurkit
