// Kelvane: estimate a small blur kernel from the power spectrum of a blurred
// image by iterative phase retrieval over many parallel random tries.
//
//   [lastKernels, medianKernels] = Kelvane(powerSpectrum, kernelSize, numTries,
//                                          numIterations, 'name', value, ...)
//
// This file only reads and checks the call's arguments, creates the outputs
// and hands everything to the host-free retrieval core.  Every refusal comes
// before any work starts and leaves no result behind; given-phase tables of
// a refused call are scratch memory, which the host releases with the call.
// See Kelvane.m for the user-facing description.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mex.h"
#include "moduleEntry.h"
#include "moduleLifetime.h"
#include "RetrievalOptions.h"
#include "givenPhaseTables.h"
#include "runRetrievalTry.h"

namespace {

enum { IN_POWER_SPECTRUM, IN_KERNEL_SIZE, IN_NUM_TRIES, IN_NUM_ITERATIONS, IN_FIRST_OPTION };
enum { OUT_LAST_KERNELS, OUT_MEDIAN_KERNELS, OUT_END };

// Option names in the order they are matched.
enum {
  OPT_BETA_ER,
  OPT_BETA_HIO,
  OPT_ALPHA_RA1,
  OPT_ALPHA_RA2,
  OPT_NUM_ITERATIONS_HIO,
  OPT_NUM_ITERATIONS_ER,
  OPT_NUM_RECENT_KERNELS,
  OPT_NOISE_THRESHOLD,
  OPT_INITIAL_GUESS,
  OPT_SUPPORT_MASK,
  OPT_GIVEN_PHASES,
  OPT_MODE,
  OPT_END
};
const char* const optionNames[OPT_END] = {
    "betaER",           "betaHIO",         "alphaRA1",         "alphaRA2",
    "numIterationsHIO", "numIterationsER", "numRecentKernels", "noiseThreshold",
    "initialGuess",     "supportMask",     "givenPhases",      "mode"};

const char* const modeNames[] = {"er", "hio", "hio-er", "hpr", "raar"};
const int modeCount = 5;

const char* const msgInputs =
    "four inputs required: powerSpectrum, kernelSize, numTries, numIterations";
const char* const msgOutputs = "maximum two outputs: lastKernels, medianKernels";
const char* const msgOptions =
    "Supported options: [betaER,betaHIO,alphaRA1,alphaRA2,numIterationsHIO,numIterationsER,"
    "numRecentKernels,noiseThreshold]";
const char* const msgModes = "Supported modes: [er,hio,hio-er,hpr,raar]";

bool equalsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// ---- predicates --------------------------------------------------------

bool isRealFullDoubleMatrix(const mxArray* a) {
  return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a) && mxGetNumberOfDimensions(a) == 2;
}

bool isFullLogicalMatrix(const mxArray* a) {
  return mxIsLogical(a) && !mxIsSparse(a) && mxGetNumberOfDimensions(a) == 2;
}

bool isNumber(const mxArray* a) {
  return (mxIsNumeric(a) || mxIsLogical(a)) && mxGetNumberOfElements(a) >= 1;
}

bool isSquareOfSide(const mxArray* a, std::size_t side) {
  return static_cast<std::size_t>(mxGetM(a)) == side && static_cast<std::size_t>(mxGetN(a)) == side;
}

bool truncatesToInt32(double value) {
  return std::isfinite(value) && value > -2147483649.0 && value < 2147483648.0;
}

// ---- reading numbers ---------------------------------------------------

double readNumber(const mxArray* a, const char* identifier, const char* message) {
  if (!isNumber(a)) refuse(identifier, message);
  return mxGetScalar(a);
}

// A number that becomes an int: it must truncate into the signed 32-bit range.
int readInteger(const mxArray* a, const char* identifier, const char* message) {
  const double value = readNumber(a, identifier, message);
  if (!truncatesToInt32(value)) refuse(identifier, message);
  return static_cast<int>(value);
}

std::int64_t floorHalf(std::int64_t value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

// The window of side K + 2 must lie inside the N x N kernel image.
bool windowFits(std::int64_t K, std::int64_t N) {
  const std::int64_t kernelFloor = floorHalf(K);
  const std::int64_t kernelCeil = K - kernelFloor;
  return kernelFloor <= N / 2 && N / 2 + kernelCeil + 2 <= N;
}

void releaseGivenPhaseTables(RetrievalOptions& options) {
  mxFree(options.givenMask);
  mxFree(options.givenSin);
  mxFree(options.givenCos);
  options.givenMask = nullptr;
  options.givenSin = nullptr;
  options.givenCos = nullptr;
  options.givenPhases = nullptr;
}

}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  // ---- check the arguments ----------------------------------------------
  const std::uint32_t callSeed = static_cast<std::uint32_t>(std::time(nullptr));
  std::srand(callSeed);

  if (nrhs < IN_FIRST_OPTION) refuse("Kelvane:inputs", msgInputs);
  if (nlhs != OUT_END) refuse("Kelvane:outputs", msgOutputs);

  const mxArray* powerSpectrum = prhs[IN_POWER_SPECTRUM];
  if (!isRealFullDoubleMatrix(powerSpectrum))
    refuse("Kelvane:powerSpectrum", "powerSpectrum must be a real, full double matrix");
  if (mxGetM(powerSpectrum) != mxGetN(powerSpectrum))
    refuse("Kelvane:powerSpectrum", "powerSpectrum must be a square matrix");
  if (static_cast<std::size_t>(mxGetM(powerSpectrum)) > 2147483647u)
    refuse("Kelvane:powerSpectrum", "powerSpectrum is too large");
  const std::size_t side = static_cast<std::size_t>(mxGetM(powerSpectrum));
  const double* spectrum = mxGetPr(powerSpectrum);

  const double kernelSizeValue =
      readNumber(prhs[IN_KERNEL_SIZE], "Kelvane:kernelSize",
                 "kernelSize must be a finite number within the 32-bit integer range");
  if (!truncatesToInt32(kernelSizeValue))
    refuse("Kelvane:kernelSize", "kernelSize must be a finite number within the 32-bit integer range");
  const int numTries = readInteger(prhs[IN_NUM_TRIES], "Kelvane:numTries",
                                   "numTries must be a finite number within the 32-bit integer range");
  RetrievalOptions options;
  options.numIterations =
      readInteger(prhs[IN_NUM_ITERATIONS], "Kelvane:numIterations",
                  "numIterations must be a finite number within the 32-bit integer range");
  options.numRecentKernels = defaultRecentKernels(options.numIterations);
  RetrievalMode mode = modeHIOER;

  // Option pairs; a trailing name without a value is ignored.
  for (int i = IN_FIRST_OPTION; i + 1 < nrhs; i += 2) {
    const mxArray* nameArray = prhs[i];
    const mxArray* value = prhs[i + 1];
    if (!mxIsChar(nameArray)) continue;
    char name[64] = {0};
    mxGetString(nameArray, name, sizeof name);
    int option = 0;
    while (option < OPT_END && !equalsIgnoringCase(name, optionNames[option])) ++option;

    switch (option) {
      case OPT_BETA_ER:
        options.betaER = readNumber(value, "Kelvane:betaER", "betaER must be a number");
        break;
      case OPT_BETA_HIO:
        options.betaHIO = readNumber(value, "Kelvane:betaHIO", "betaHIO must be a number");
        break;
      case OPT_ALPHA_RA1:
        options.alphaRA1 = readNumber(value, "Kelvane:alphaRA1", "alphaRA1 must be a number");
        break;
      case OPT_ALPHA_RA2:
        options.alphaRA2 = readNumber(value, "Kelvane:alphaRA2", "alphaRA2 must be a number");
        break;
      case OPT_NUM_ITERATIONS_HIO:
        options.numIterationsHIO = readInteger(
            value, "Kelvane:numIterationsHIO",
            "numIterationsHIO must be a finite number within the 32-bit integer range");
        break;
      case OPT_NUM_ITERATIONS_ER:
        options.numIterationsER = readInteger(
            value, "Kelvane:numIterationsER",
            "numIterationsER must be a finite number within the 32-bit integer range");
        break;
      case OPT_NUM_RECENT_KERNELS:
        options.numRecentKernels = readInteger(
            value, "Kelvane:numRecentKernels",
            "numRecentKernels must be a finite number within the 32-bit integer range");
        break;
      case OPT_NOISE_THRESHOLD:
        options.noiseThreshold =
            readNumber(value, "Kelvane:noiseThreshold", "noiseThreshold must be a number");
        break;
      case OPT_INITIAL_GUESS:
        if (!isRealFullDoubleMatrix(value))
          refuse("Kelvane:initialGuess", "initialGuess must be a real, full double matrix");
        if (!isSquareOfSide(value, side))
          refuse("Kelvane:initialGuess",
                 "dimensions of the initial guess and the power spectrum should match");
        options.initialGuess = mxGetPr(value);
        break;
      case OPT_SUPPORT_MASK:
        if (!isFullLogicalMatrix(value))
          refuse("Kelvane:supportMask", "supportMask must be a full logical matrix");
        if (!isSquareOfSide(value, side))
          refuse("Kelvane:supportMask",
                 "dimensions of the support mask and the power spectrum should match");
        options.supportMask = reinterpret_cast<const unsigned char*>(mxGetLogicals(value));
        break;
      case OPT_GIVEN_PHASES: {
        if (!isRealFullDoubleMatrix(value))
          refuse("Kelvane:givenPhases", "givenPhases must be a real, full double matrix");
        if (!isSquareOfSide(value, side))
          refuse("Kelvane:givenPhases",
                 "dimensions of the given phases and the power spectrum should match");
        releaseGivenPhaseTables(options);  // a repeated pair replaces the earlier tables
        const std::size_t count = side * side;
        options.givenPhases = mxGetPr(value);
        options.givenMask = static_cast<unsigned char*>(mxMalloc(count == 0 ? 1 : count));
        options.givenSin = static_cast<double*>(mxMalloc(count == 0 ? 1 : count * sizeof(double)));
        options.givenCos = static_cast<double*>(mxMalloc(count == 0 ? 1 : count * sizeof(double)));
        buildGivenPhaseTables(options.givenPhases, count, options.givenMask, options.givenSin,
                              options.givenCos);
        break;
      }
      case OPT_MODE: {
        char modeText[16] = {0};
        if (!mxIsChar(value)) refuse("Kelvane:mode", msgModes);
        mxGetString(value, modeText, sizeof modeText);
        int m = 0;
        while (m < modeCount && !equalsIgnoringCase(modeText, modeNames[m])) ++m;
        if (m == modeCount) refuse("Kelvane:mode", msgModes);
        mode = static_cast<RetrievalMode>(m);
        if (mode == modeHPR || mode == modeRAAR) options.kernelAveraging = 2;
        break;
      }
      default:
        refuse("Kelvane:options", msgOptions);
    }
  }

  const int K = static_cast<int>(kernelSizeValue);
  const int N = static_cast<int>(side);
  const std::int64_t recentCount =
      std::min<std::int64_t>(static_cast<std::int64_t>(options.numIterations) - 100,
                             options.numRecentKernels);
  if (recentCount < 1)
    refuse("Kelvane:numRecentKernels",
           "numIterations must exceed 100 and numRecentKernels must be at least 1");
  if (mode == modeHIOER &&
      static_cast<std::int64_t>(options.numIterationsHIO) + options.numIterationsER == 0)
    refuse("Kelvane:hioErPeriod", "numIterationsHIO + numIterationsER must not be 0 in mode hio-er");
  if (!windowFits(K, N))
    refuse("Kelvane:kernelSize",
           "the kernel window (kernelSize + 2) does not fit inside the power spectrum");
  if (numTries < 0) refuse("Kelvane:numTries", "numTries must not be negative");
  if (K < 1) refuse("Kelvane:kernelSize", "kernelSize must be at least 1");
  // ---- do the job --------------------------------------------------------
  const mwSize W = static_cast<mwSize>(K) + 2;
  const mwSize dims[3] = {W, W, static_cast<mwSize>(numTries)};
  plhs[OUT_LAST_KERNELS] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
  plhs[OUT_MEDIAN_KERNELS] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
  double* lastKernels = mxGetPr(plhs[OUT_LAST_KERNELS]);
  double* medianKernels = mxGetPr(plhs[OUT_MEDIAN_KERNELS]);

  const char* failure = failureOf(
      [&] {
        tbb::affinity_partitioner& partitioner = modulePartitioner();
        if (numTries > 0)
          runRetrievalTries(numTries, lastKernels, medianKernels, mode, options, K, N, spectrum,
                            callSeed, partitioner);
      },
      "out of memory: the retrieval tries could not allocate their workspace",
      "the retrieval tries failed");

  // ---- hand the results back ------------------------------------------------
  if (options.givenPhases != nullptr) releaseGivenPhaseTables(options);
  if (failure != nullptr) {
    mxDestroyArray(plhs[OUT_LAST_KERNELS]);
    mxDestroyArray(plhs[OUT_MEDIAN_KERNELS]);
    plhs[OUT_LAST_KERNELS] = nullptr;
    plhs[OUT_MEDIAN_KERNELS] = nullptr;
    refuse("Kelvane:triesFailed", failure);
  }
}
