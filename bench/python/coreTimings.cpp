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
// Seconds of each of `repeats` reads of the photograph as every stage call
// of the binding makes it: the inputs converted, validated, the photograph
// read (estimate_kernel's inputs as for estimateSeconds).
std::vector<double> readSeconds(const py::sequence& inputs, int repeats) {
  std::vector<double> seconds;
  for (int r = 0; r < repeats; ++r) {
    const auto started = std::chrono::steady_clock::now();
    deblurkit::PythonHostArrays arrays;
    photograph::KernelEstimateRequest q;
    photograph::HostArray* fields[] = {&q.blurred, &q.kernelSize, &q.noiseSigma, &q.numTries,
                                       &q.numStarts, &q.numIterations, &q.scales, &q.maxSide,
                                       &q.seed, &q.verbose, &q.initialKernels};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = arrays.convert(inputs[i]);
    if (photograph::validate(q)) throw std::invalid_argument("refused");
    {
      py::gil_scoped_release release;
      std::atomic<bool> stop{false};
      photograph::KernelEstimateInput input;
      deblurkit::runWatchedOnKeptArena(workerThreads(0), stop,
                                       [&] { input = photograph::readKernelEstimate(q); }, [] {});
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return seconds;
}

// Seconds of estimate_kernel's core calls, made as the binding makes them
// (the photograph read, the spectrum, the tries, the starts, the refinement,
// each stage on worker threads), with the inputs (estimate_kernel's 11, its
// defaults filled in) converted once; and the kernel, column-major.
std::pair<double, std::vector<double>> estimateSeconds(const py::sequence& inputs, int numThreads) {
  deblurkit::PythonHostArrays arrays;
  photograph::KernelEstimateRequest q;
  photograph::HostArray* fields[] = {&q.blurred, &q.kernelSize, &q.noiseSigma, &q.numTries,
                                     &q.numStarts, &q.numIterations, &q.scales, &q.maxSide,
                                     &q.seed, &q.verbose, &q.initialKernels};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = arrays.convert(inputs[i]);
  if (photograph::validate(q)) throw std::invalid_argument("refused");
  const bool seeded = !q.seed.empty();
  const double seed = seeded ? q.seed.value(0) : 0.0;
  py::gil_scoped_release release;

  const auto started = std::chrono::steady_clock::now();
  const int threads = workerThreads(numThreads);
  auto stage = [&](auto work) {
    std::atomic<bool> stop{false};
    deblurkit::runWatchedOnKeptArena(threads, stop, work, [] {});
  };
  photograph::KernelEstimateInput input;
  stage([&] { input = photograph::readKernelEstimate(q); });
  photograph::SpectrumOutcome outcome;
  stage([&] { outcome = photograph::estimateSpectrum(input); });
  const photograph::Image& P = outcome.spectrum;
  const int K = input.settings.K;

  kelvane::RetrievalRequest retrieval;
  retrieval.inputs = {kt::Argument::matrix(P.data(), P.rows, P.cols), kt::Argument::number(K),
                      kt::Argument::number(input.settings.numTries), kt::Argument::number(600)};
  if (seeded) {
    retrieval.inputs.push_back(kt::Argument::string("seed"));
    retrieval.inputs.push_back(kt::Argument::number(seed));
  }
  if (numThreads > 0) {
    retrieval.inputs.push_back(kt::Argument::string("numThreads"));
    retrieval.inputs.push_back(kt::Argument::number(numThreads));
  }
  kelvane::RetrievalSettings settings;
  if (kelvane::validate(retrieval, settings)) throw std::invalid_argument("retrieval refused");
  std::vector<double> last(settings.outputElements()), median(settings.outputElements());
  kelvane::RetrievalControl control;
  deblurkit::runWatchedOnKeptArena(settings.threads(), control.stop,
                                   [&] { kelvane::run(settings, last.data(), median.data(), control); },
                                   [] {});

  photograph::Starts chosen;
  stage([&] { chosen = photograph::chooseStarts(input, P, median.data(), settings.numTries, q.tuning); });
  // The starts back as the host array K x K x S that the refinement reads.
  std::vector<double> packed;
  for (const photograph::Image& k : chosen.kernels) packed.insert(packed.end(), k.values.begin(), k.values.end());
  photograph::HostArray starts;
  starts.numeric = true;
  starts.type = photograph::ElementType::double_;
  starts.className = "double";
  starts.dims = {static_cast<std::size_t>(K), static_cast<std::size_t>(K), chosen.kernels.size()};
  starts.data = packed.data();
  const photograph::Starts given = photograph::givenStarts(input, starts);
  photograph::KernelEstimate estimate;
  photograph::KernelEstimateControl refineControl;
  std::atomic<bool>& stop = refineControl.stop;
  deblurkit::runWatchedOnKeptArena(
      threads, stop,
      [&] { estimate = photograph::refineKernel(input, given, q.tuning, refineControl); }, [] {});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {seconds, std::vector<double>(estimate.kernel.values.begin(), estimate.kernel.values.end())};
}
#endif

}  // namespace

PYBIND11_MODULE(coreTimings, module) {
  module.def("retrieval_seconds", &retrievalSeconds, py::arg("inputs"), py::arg("repeats"),
             py::arg("fresh") = false);
#ifdef DEBLURKIT_PHOTOGRAPH
  module.def("estimate_seconds", &estimateSeconds, py::arg("inputs"), py::arg("num_threads"));
  module.def("read_seconds", &readSeconds, py::arg("inputs"), py::arg("repeats"));
#endif
}
