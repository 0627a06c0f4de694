// Kelvane: estimate a small blur kernel from the power spectrum of a blurred
// image by iterative phase retrieval over many parallel random tries.
//
//   [lastKernels, medianKernels] = Kelvane(powerSpectrum, kernelSize, numTries,
//                                          numIterations, 'name', value, ...)
//
// This file only reads and checks the call's arguments, creates the outputs
// and hands everything to the host-free retrieval core, whose tries run on
// worker threads while this thread watches for interrupts and reports
// progress.  Every refusal of the arguments comes before any work starts and
// leaves no result behind; the core builds what the tries share from the
// arguments and releases it before the call returns.  See Kelvane.m for the
// user-facing description.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "RetrievalCallData.h"
#include "RetrievalControl.h"
#include "RetrievalOptions.h"
#include "argumentReaders.h"
#include "mex.h"
#include "moduleEntry.h"
#include "moduleLifetime.h"
#include "progressReport.h"
#include "runRetrievalTries.h"
#include "watchedWork.h"

namespace {

// The retrieval core's names: the options record, the modes, the call data
// and the tries.
using namespace kelvane;

enum { IN_POWER_SPECTRUM, IN_KERNEL_SIZE, IN_NUM_TRIES, IN_NUM_ITERATIONS, IN_FIRST_OPTION };
enum { OUT_LAST_KERNELS, OUT_MEDIAN_KERNELS, OUT_END };

// How an option's value is read, and where it goes.
enum OptionKind { NUMBER, INTEGER, SQUARE_DOUBLES, SQUARE_LOGICALS, MODE, SEED, THREADS, FLAG };

// What a call reads besides the RetrievalOptions record.
struct CallSettings {
  RetrievalMode mode = modeHIOER;
  bool seeded = false;
  std::uint32_t seed = 0;
  int numThreads = 0;  // 0: every core
  bool verbose = false;
};

struct OptionEntry {
  const char* name;
  OptionKind kind;
  double RetrievalOptions::*number = nullptr;          // NUMBER
  int RetrievalOptions::*integer = nullptr;            // INTEGER
  const double* RetrievalOptions::*doubles = nullptr;  // SQUARE_DOUBLES
  const char* sizeMessage = nullptr;                   // SQUARE_DOUBLES, SQUARE_LOGICALS
};

// Matched in this order; the "Supported options" message lists them so.
const OptionEntry optionTable[] = {
    {"betaER", NUMBER, &RetrievalOptions::betaER},
    {"betaHIO", NUMBER, &RetrievalOptions::betaHIO},
    {"alphaRA1", NUMBER, &RetrievalOptions::alphaRA1},
    {"alphaRA2", NUMBER, &RetrievalOptions::alphaRA2},
    {"numIterationsHIO", INTEGER, nullptr, &RetrievalOptions::numIterationsHIO},
    {"numIterationsER", INTEGER, nullptr, &RetrievalOptions::numIterationsER},
    {"numRecentKernels", INTEGER, nullptr, &RetrievalOptions::numRecentKernels},
    {"noiseThreshold", NUMBER, &RetrievalOptions::noiseThreshold},
    {"initialGuess", SQUARE_DOUBLES, nullptr, nullptr, &RetrievalOptions::initialGuess,
     "dimensions of the initial guess and the power spectrum should match"},
    {"supportMask", SQUARE_LOGICALS, nullptr, nullptr, nullptr,
     "dimensions of the support mask and the power spectrum should match"},
    {"givenPhases", SQUARE_DOUBLES, nullptr, nullptr, &RetrievalOptions::givenPhases,
     "dimensions of the given phases and the power spectrum should match"},
    {"mode", MODE},
    {"seed", SEED},
    {"numThreads", THREADS},
    {"verbose", FLAG},
};

const char* const modeNames[] = {"er", "hio", "hio-er", "hpr", "raar"};

const char* const msgInputs =
    "four inputs required: powerSpectrum, kernelSize, numTries, numIterations";
const char* const msgTooFewOutputs = "two outputs required: lastKernels, medianKernels";
const char* const msgOutputs = "maximum two outputs: lastKernels, medianKernels";
const char* const msgOptions =
    "Supported options: [betaER,betaHIO,alphaRA1,alphaRA2,numIterationsHIO,numIterationsER,"
    "numRecentKernels,noiseThreshold,initialGuess,supportMask,givenPhases,mode,seed,numThreads,"
    "verbose]";
const char* const msgModes = "Supported modes: [er,hio,hio-er,hpr,raar]";
const char* const msgNotInteger = "must be a finite number within the 32-bit integer range";
const char* const idNotScalar = "Kelvane:notScalar";

// A number option, refused with the identifier "Kelvane:<name>" and the
// message "<name> <mustBe>".
struct OptionRefusal {
  char identifier[64];
  char message[160];
  OptionRefusal(const char* name, const char* mustBe) {
    std::snprintf(identifier, sizeof identifier, "Kelvane:%s", name);
    std::snprintf(message, sizeof message, "%s %s", name, mustBe);
  }
};

double readNumberOption(const mxArray* value, const char* name) {
  const OptionRefusal refusal(name, "must be a number");
  return readNumber(value, name, refusal.identifier, refusal.message, idNotScalar);
}

int readIntegerOption(const mxArray* value, const char* name) {
  const OptionRefusal refusal(name, msgNotInteger);
  return readInteger(value, name, refusal.identifier, refusal.message, idNotScalar);
}

bool isWholeNumberIn(double value, double low, double high) {
  return value >= low && value <= high && std::floor(value) == value;
}

std::int64_t floorHalf(std::int64_t value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

// The window of side K + 2 must lie inside the N x N kernel image.
bool windowFits(std::int64_t K, std::int64_t N) {
  const std::int64_t kernelFloor = floorHalf(K);
  const std::int64_t kernelCeil = K - kernelFloor;
  return kernelFloor <= N / 2 && N / 2 + kernelCeil + 2 <= N;
}

// Reads one option pair into the record and the settings.
void readOption(const OptionEntry& entry, const mxArray* value, std::size_t side,
                RetrievalOptions& options, CallSettings& settings) {
  switch (entry.kind) {
    case NUMBER:
      options.*entry.number = readNumberOption(value, entry.name);
      break;
    case INTEGER:
      options.*entry.integer = readIntegerOption(value, entry.name);
      break;
    case SQUARE_DOUBLES: {
      const OptionRefusal refusal(entry.name, "must be a real, full double matrix");
      options.*entry.doubles =
          readSquareDoubles(value, side, refusal.identifier, refusal.message, entry.sizeMessage);
      break;
    }
    case SQUARE_LOGICALS: {
      const OptionRefusal refusal(entry.name, "must be a full logical matrix");
      options.supportMask =
          readSquareLogicals(value, side, refusal.identifier, refusal.message, entry.sizeMessage);
      break;
    }
    case MODE: {
      char modeText[16] = {0};
      if (!readText(value, modeText, sizeof modeText)) refuse("Kelvane:mode", msgModes);
      const int modeCount = static_cast<int>(std::size(modeNames));
      int m = 0;
      while (m < modeCount && !equalsIgnoringCase(modeText, modeNames[m])) ++m;
      if (m == modeCount) refuse("Kelvane:mode", msgModes);
      settings.mode = static_cast<RetrievalMode>(m);
      break;
    }
    case SEED: {
      const char* message = "seed must be a whole number from 0 to 4294967295";
      const double seed = readNumber(value, "seed", "Kelvane:seed", message, idNotScalar);
      if (!isWholeNumberIn(seed, 0.0, 4294967295.0)) refuse("Kelvane:seed", message);
      settings.seeded = true;
      settings.seed = static_cast<std::uint32_t>(seed);
      break;
    }
    case THREADS: {
      const char* message = "numThreads must be a whole number of 1 or more";
      const double threads =
          readNumber(value, "numThreads", "Kelvane:numThreads", message, idNotScalar);
      if (!isWholeNumberIn(threads, 1.0, 2147483647.0)) refuse("Kelvane:numThreads", message);
      settings.numThreads = static_cast<int>(threads);
      break;
    }
    case FLAG: {
      const char* message = "verbose must be true or false (a logical or a number)";
      const double flag = readNumber(value, "verbose", "Kelvane:verbose", message, idNotScalar);
      if (std::isnan(flag)) refuse("Kelvane:verbose", message);
      settings.verbose = flag != 0.0;
      break;
    }
  }
}

// A seed no earlier call of this process used: a per-process start drawn
// from the clock and the process's addresses, then counted up.
std::uint32_t freshCallSeed() {
  static std::atomic<std::uint32_t> next{[] {
    std::uint64_t z = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    z ^= reinterpret_cast<std::uintptr_t>(&next) * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>(z ^ (z >> 31));
  }()};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The spectrum: an N x N real, full double matrix of finite powers that are
// not negative.  A NaN or an infinity would make every kernel NaN; a negative
// power has no modulus.
const double* readPowerSpectrum(const mxArray* a, std::size_t* side) {
  if (!isRealFullDoubleMatrix(a))
    refuse("Kelvane:powerSpectrum", "powerSpectrum must be a real, full double matrix");
  if (mxGetM(a) != mxGetN(a))
    refuse("Kelvane:powerSpectrum", "powerSpectrum must be a square matrix");
  if (static_cast<std::size_t>(mxGetM(a)) > 2147483647u)
    refuse("Kelvane:powerSpectrum", "powerSpectrum is too large");
  *side = static_cast<std::size_t>(mxGetM(a));
  const double* spectrum = mxGetPr(a);
  for (std::size_t i = 0; i < *side * *side; ++i)
    if (!(std::isfinite(spectrum[i]) && spectrum[i] >= 0.0))
      refuse("Kelvane:powerSpectrumValues",
             "powerSpectrum must hold finite values that are not negative (NaN, Inf or a negative "
             "value found); for an estimate with small negative values pass max(P, 0)");
  return spectrum;
}

// kernelSize, numTries and numIterations: single numbers that become ints.
int readCount(const mxArray* a, const char* name) {
  const OptionRefusal refusal(name, msgNotInteger);
  return readInteger(a, name, refusal.identifier, refusal.message, idNotScalar);
}

// The option pairs from argument `first` on; a trailing name without a value
// is ignored.  The last mode read governs everything it sets.
void readOptionPairs(int first, int nrhs, const mxArray* prhs[], std::size_t side,
                     RetrievalOptions& options, CallSettings& settings) {
  for (int i = first; i + 1 < nrhs; i += 2) {
    char name[64] = {0};
    if (!readText(prhs[i], name, sizeof name))
      refuseFormatted("Kelvane:optionName",
                      "argument %d must be an option name (text): options come as 'name', value "
                      "pairs after the four inputs",
                      i + 1);
    const OptionEntry* entry = nullptr;
    for (const OptionEntry& candidate : optionTable)
      if (entry == nullptr && equalsIgnoringCase(name, candidate.name)) entry = &candidate;
    if (entry == nullptr) refuse("Kelvane:options", msgOptions);
    readOption(*entry, prhs[i + 1], side, options, settings);
  }
  options.kernelAveraging = (settings.mode == modeHPR || settings.mode == modeRAAR) ? 2 : 0;
}

// Calls with which no try could run.
void refuseWhatNoTryCanRun(const RetrievalOptions& options, RetrievalMode mode, int K, int N,
                           int numTries) {
  const std::int64_t recentCount = std::min<std::int64_t>(
      static_cast<std::int64_t>(options.numIterations) - 100, options.numRecentKernels);
  if (recentCount < 1)
    refuse("Kelvane:numRecentKernels",
           "numIterations must exceed 100 and numRecentKernels must be at least 1");
  if (mode == modeHIOER &&
      static_cast<std::int64_t>(options.numIterationsHIO) + options.numIterationsER == 0)
    refuse("Kelvane:hioErPeriod",
           "numIterationsHIO + numIterationsER must not be 0 in mode hio-er");
  if (!windowFits(K, N))
    refuse("Kelvane:kernelSize",
           "the kernel window (kernelSize + 2) does not fit inside the power spectrum");
  if (numTries < 0) refuse("Kelvane:numTries", "numTries must not be negative");
  if (K < 1) refuse("Kelvane:kernelSize", "kernelSize must be at least 1");
}

}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  // ---- check the arguments ----------------------------------------------
  if (nrhs < IN_FIRST_OPTION) refuse("Kelvane:inputs", msgInputs);
  if (nlhs < OUT_END) refuse("Kelvane:outputs", msgTooFewOutputs);
  if (nlhs > OUT_END) refuse("Kelvane:outputs", msgOutputs);
  std::size_t side = 0;
  const double* spectrum = readPowerSpectrum(prhs[IN_POWER_SPECTRUM], &side);
  const int K = readCount(prhs[IN_KERNEL_SIZE], "kernelSize");
  const int numTries = readCount(prhs[IN_NUM_TRIES], "numTries");
  RetrievalOptions options;
  options.numIterations = readCount(prhs[IN_NUM_ITERATIONS], "numIterations");
  options.numRecentKernels = defaultRecentKernels(options.numIterations);
  CallSettings settings;
  readOptionPairs(IN_FIRST_OPTION, nrhs, prhs, side, options, settings);
  const RetrievalMode mode = settings.mode;
  const int N = static_cast<int>(side);
  refuseWhatNoTryCanRun(options, mode, K, N, numTries);

  // ---- do the job --------------------------------------------------------
  const mwSize W = static_cast<mwSize>(K) + 2;
  const mwSize dims[3] = {W, W, static_cast<mwSize>(numTries)};
  plhs[OUT_LAST_KERNELS] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
  plhs[OUT_MEDIAN_KERNELS] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
  double* lastKernels = mxGetPr(plhs[OUT_LAST_KERNELS]);
  double* medianKernels = mxGetPr(plhs[OUT_MEDIAN_KERNELS]);

  const std::uint32_t callSeed = settings.seeded ? settings.seed : freshCallSeed();
  const int threads = std::min(workerThreads(settings.numThreads), std::max(numTries, 1));
  RetrievalControl control;
  ProgressReport progress(settings.verbose, control, numTries, options.numIterations);
  progress.start(N, K, modeNames[mode], threads, callSeed);
  bool interrupted = false;
  tbb::affinity_partitioner& partitioner = modulePartitioner();
  const char* failure = failureOf(
      [&] {
        if (numTries > 0)
          interrupted = runWatched(
              threads, control.stop,
              [&] {
                const RetrievalCallData call =
                    buildRetrievalCallData(options, mode, K, N, spectrum);
                runRetrievalTries(call, numTries, lastKernels, medianKernels, callSeed, partitioner,
                                  &control);
              },
              [&] { progress.tick(); });
      },
      "out of memory: the retrieval tries could not allocate their workspace",
      "the retrieval tries failed");
  progress.finish(interrupted);

  // ---- hand the results back ------------------------------------------------
  if (failure != nullptr || interrupted) {
    mxDestroyArray(plhs[OUT_LAST_KERNELS]);
    mxDestroyArray(plhs[OUT_MEDIAN_KERNELS]);
    plhs[OUT_LAST_KERNELS] = nullptr;
    plhs[OUT_MEDIAN_KERNELS] = nullptr;
    if (failure != nullptr) refuse("Kelvane:triesFailed", failure);
    refuse("Kelvane:interrupted", "interrupted");
  }
}
