// Peak memory of a Kelvane call against what its tries need.
//
// PeakMemory/N: one call of 64 tries (mode hio-er, K = 15, 110 iterations)
//   through the core's loop on P threads (P = the machine's hardware
//   threads, or KT_BENCH_THREADS), each measured in a fresh process of this
//   program, so that nothing an earlier measurement left in the allocator
//   hides or adds to the figure.  The peak is the growth of the resident set
//   (VmHWM after the call, counted from the resident set just before it,
//   with the high-water mark reset there), and it includes the call data,
//   the outputs, the plans and the threads.  Counters: `peak_MB`,
//   `workspace_MB` (one try's workspace), `outputs_MB`, and `ratio` =
//   (peak - outputs) / (P x one workspace), target <= 1.2.
#include <benchmark/benchmark.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RetrievalCallData.h"
#include "runRetrievalTries.h"
#include "runRetrievalTry.h"

using namespace kelvane;

namespace {

constexpr int kernelSize = 15;
constexpr int numTries = 64;

int workerThreads() {
  if (const char* threads = std::getenv("KT_BENCH_THREADS")) return std::atoi(threads);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// A line "Name:  value kB" of /proc/self/status, in bytes.
double statusBytes(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(name);
  while (std::getline(status, line)) {
    if (line.compare(0, length, name) == 0 && line[length] == ':') {
      return 1024.0 * std::atof(line.c_str() + length + 1);
    }
  }
  return 0.0;
}

// A smooth spectrum of side N, host column-major.
std::vector<double> smoothSpectrum(int N) {
  std::vector<double> spectrum(static_cast<std::size_t>(N) * N);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      const double u = r - N / 2, v = c - N / 2;
      spectrum[static_cast<std::size_t>(c) * N + r] = std::exp(-(u * u + 0.5 * v * v) / (0.02 * N * N));
    }
  return spectrum;
}

// The measurement itself, in the child: prints "peak workspace outputs".
int measure(int N, int P) {
  const std::vector<double> spectrum = smoothSpectrum(N);
  RetrievalOptions options;
  options.numIterations = 110;
  options.numRecentKernels = 10;
  tbb::task_arena arena(P);
  tbb::affinity_partitioner partitioner;
  arena.execute([] {});  // the arena's threads exist before the measurement
  const std::size_t area = static_cast<std::size_t>(kernelSize + 2) * (kernelSize + 2);
  const double outputs = 2.0 * numTries * static_cast<double>(area) * sizeof(double);

  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const double before = statusBytes("VmRSS");
  double workspace = 0.0;
  {
    // What the entry point does: the outputs, then the call.
    std::vector<double> last(numTries * area, 0.0), median(numTries * area, 0.0);
    arena.execute([&] {
      const RetrievalCallData call =
          buildRetrievalCallData(options, modeHIOER, kernelSize, N, spectrum.data());
      workspace = static_cast<double>(TryWorkspace::bytesFor(call));
      runRetrievalTries(call, numTries, last.data(), median.data(), 1u, partitioner);
    });
  }
  const double peak = statusBytes("VmHWM") - before;
  std::printf("%.0f %.0f %.0f\n", peak, workspace, outputs);
  return 0;
}

void PeakMemory(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const int P = workerThreads();
  char self[4096] = {0};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    state.SkipWithError("cannot find this program");
    return;
  }
  std::vector<double> ratios;
  double peak = 0.0, workspace = 0.0, outputs = 0.0;
  for (auto _ : state) {
    const std::string command =
        std::string("'") + self + "' --measure-peak " + std::to_string(N) + " " + std::to_string(P);
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr || std::fscanf(child, "%lf %lf %lf", &peak, &workspace, &outputs) != 3) {
      if (child != nullptr) pclose(child);
      state.SkipWithError("the measuring process failed");
      return;
    }
    pclose(child);
    state.counters["ratio"] = (peak - outputs) / (P * workspace);
  }
  state.counters["threads"] = P;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["workspace_MB"] = workspace / 1e6;
  state.counters["outputs_MB"] = outputs / 1e6;
}

}  // namespace

BENCHMARK(PeakMemory)->Arg(256)->Arg(512)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--measure-peak") == 0) {
    return measure(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
