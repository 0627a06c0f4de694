// Every rule of a Kelvane call: the counts, the four inputs, the option table
// with its ranges and defaults, and the calls with which no try could run.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include <tbb/info.h>

#include "RetrievalRequest.h"
#include "machineMemory.h"

namespace kelvane {

// The position of a name is its key: readOption uses the same index here and in optionTable, so an
// entry added or moved in one must be added or moved in the other.
const char* const retrievalOptionNames[15] = {
    "betaER",         "betaHIO",      "alphaRA1",    "alphaRA2", "numIterationsHIO",
    "numIterationsER", "numRecentKernels", "noiseThreshold", "initialGuess", "supportMask",
    "givenPhases",    "mode",         "seed",        "numThreads", "verbose"};

// The order must follow the values of RetrievalMode, because readOption casts the matching index
// straight to that enum.
const char* const retrievalModeNames[5] = {"er", "hio", "hio-er", "hpr", "raar"};

// The thread count is capped by the cores and by the tries, since a try is never split between
// threads. With 16 cores, no numThreads wish (0 or less) and 5 tries it is 5; with 0 tries the
// outer max still gives 1.
int RetrievalSettings::threads() const {
  const int cores = std::max(1, static_cast<int>(tbb::info::default_concurrency()));
  const int wanted = numThreads <= 0 ? cores : std::min(numThreads, cores);
  return std::max(1, std::min(wanted, numTries));
}

namespace {

using kt::Argument;
using kt::Refusal;
using kt::refusal;

// Positions in the request's inputs. IN_FIRST_OPTION is 4, which makes it both the number of
// required inputs and the index of the first option name.
enum { IN_POWER_SPECTRUM, IN_KERNEL_SIZE, IN_NUM_TRIES, IN_NUM_ITERATIONS, IN_FIRST_OPTION };
constexpr int outputsRequired = 2;

// How an option's value is read, and where it goes.
enum OptionKind { NUMBER, INTEGER, SQUARE_DOUBLES, SQUARE_LOGICALS, MODE, SEED, THREADS, FLAG };

// An entry sets at most the one member pointer that its kind reads, and readOption dereferences it
// without a null test, so kind and pointer must agree. MODE, SEED, THREADS and FLAG need none, as
// they write to RetrievalSettings itself.
struct OptionEntry {
  OptionKind kind;
  double RetrievalOptions::*number = nullptr;          // NUMBER
  int RetrievalOptions::*integer = nullptr;            // INTEGER
  const double* RetrievalOptions::*doubles = nullptr;  // SQUARE_DOUBLES
  const char* sizeMessage = nullptr;                   // SQUARE_DOUBLES, SQUARE_LOGICALS
};

// Beside retrievalOptionNames, entry for entry.
const OptionEntry optionTable[] = {
    {NUMBER, &RetrievalOptions::betaER},
    {NUMBER, &RetrievalOptions::betaHIO},
    {NUMBER, &RetrievalOptions::alphaRA1},
    {NUMBER, &RetrievalOptions::alphaRA2},
    {INTEGER, nullptr, &RetrievalOptions::numIterationsHIO},
    {INTEGER, nullptr, &RetrievalOptions::numIterationsER},
    {INTEGER, nullptr, &RetrievalOptions::numRecentKernels},
    {NUMBER, &RetrievalOptions::noiseThreshold},
    {SQUARE_DOUBLES, nullptr, nullptr, &RetrievalOptions::initialGuess,
     "dimensions of the initial guess and the power spectrum should match"},
    {SQUARE_LOGICALS, nullptr, nullptr, nullptr,
     "dimensions of the support mask and the power spectrum should match"},
    {SQUARE_DOUBLES, nullptr, nullptr, &RetrievalOptions::givenPhases,
     "dimensions of the given phases and the power spectrum should match"},
    {MODE},
    {SEED},
    {THREADS},
    {FLAG},
};
// This catches a missing or surplus entry, but not two entries in the wrong order.
static_assert(std::size(optionTable) == std::size(retrievalOptionNames), "one entry per name");

const char* const msgInputs =
    "four inputs required: powerSpectrum, kernelSize, numTries, numIterations";
const char* const msgTooFewOutputs = "two outputs required: lastKernels, medianKernels";
const char* const msgOutputs = "maximum two outputs: lastKernels, medianKernels";
const char* const msgModes = "Supported modes: [er,hio,hio-er,hpr,raar]";
const char* const msgNotInteger = "must be a finite number within the 32-bit integer range";
const char* const idNotScalar = "Kelvane:notScalar";

// Built from the name table, so the message follows any change to the options.
std::string supportedOptions() {
  std::string text = "Supported options: [";
  for (std::size_t i = 0; i < std::size(retrievalOptionNames); ++i)
    text += (i == 0 ? "" : ",") + std::string(retrievalOptionNames[i]);
  return text + "]";
}

// Both strings must end together: "hio" against "hio-er" leaves the loop after three characters
// with '-' still unread, and so does not match. The casts are needed because std::tolower is
// undefined for negative char values.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return i == a.size() && b[i] == '\0';
}

bool isRealFullDoubleMatrix(const Argument& a) {
  return a.type == Argument::Class::doubles && !a.complex && !a.sparse && a.isMatrix();
}

bool isSquareOfSide(const Argument& a, std::size_t side) {
  return a.rows() == side && a.columns() == side;
}

// The bounds are open because the later cast drops the fraction: 2147483647.9 still becomes
// 2147483647, while 2147483648.0 would overflow the int, which is undefined behaviour.
bool truncatesToInt32(double value) {
  return std::isfinite(value) && value > -2147483649.0 && value < 2147483648.0;
}

// Both ends are included. NaN fails the first comparison, so it needs no test of its own.
bool isWholeNumberIn(double value, double low, double high) {
  return value >= low && value <= high && std::floor(value) == value;
}

// For betaER and "must be a number" this gives the identifier Kelvane:betaER and the text "betaER
// must be a number".
Refusal optionRefusal(const char* name, const char* mustBe) {
  return refusal(std::string("Kelvane:") + name, std::string(name) + " " + mustBe);
}

// A single real number (numeric or logical, one element).  A value that is
// not a number is refused with `wrongKind`, an array of several numbers as
// Kelvane:notScalar.
Refusal readNumber(const Argument& a, const char* name, const Refusal& wrongKind, double& value) {
  // A complex value would lose its imaginary part.
  if (!a.isNumberOrLogical() || a.elements() < 1 || a.complex) return wrongKind;
  // Empty arrays were refused above as the wrong kind, so only arrays of two or more elements get
  // this message.
  if (a.elements() != 1) {
    char text[160];
    std::snprintf(text, sizeof text, "%s must be a single number, not an array of %zu elements",
                  name, a.elements());
    return refusal(idNotScalar, text);
  }
  value = a.first;
  return kt::accepted();
}

// A single number that becomes an int: it must truncate into the signed
// 32-bit range.
Refusal readInteger(const Argument& a, const char* name, int& value) {
  // A fraction is dropped towards zero, not refused: 7.9 is read as 7. The target is written only
  // on acceptance, so a refusal leaves its earlier value in place.
  const Refusal wrongKind = optionRefusal(name, msgNotInteger);
  double number = 0.0;
  if (Refusal r = readNumber(a, name, wrongKind, number)) return r;
  if (!truncatesToInt32(number)) return wrongKind;
  value = static_cast<int>(number);
  return kt::accepted();
}

// A whole number from low to high, refused as Kelvane:<name> with `message`.
Refusal readWholeNumber(const Argument& a, const char* name, double low, double high,
                        const char* message, double& value) {
  const Refusal wrong = refusal(std::string("Kelvane:") + name, message);
  // Here value may already be written when the range test refuses it, so callers must not use it
  // after a refusal.
  if (Refusal r = readNumber(a, name, wrong, value)) return r;
  if (!isWholeNumberIn(value, low, high)) return wrong;
  return kt::accepted();
}

// The spectrum: an N x N real, full double matrix of finite powers that are
// not negative.  A NaN or an infinity would make every kernel NaN; a negative
// power has no modulus.
Refusal readPowerSpectrum(const Argument& a, RetrievalSettings& s) {
  if (!isRealFullDoubleMatrix(a))
    return refusal("Kelvane:powerSpectrum", "powerSpectrum must be a real, full double matrix");
  if (a.rows() != a.columns())
    return refusal("Kelvane:powerSpectrum", "powerSpectrum must be a square matrix");
  // The side is stored as an int, so this limit has to be checked before the cast to s.N.
  if (a.rows() > 2147483647u)
    return refusal("Kelvane:powerSpectrum", "powerSpectrum is too large");
  const std::size_t side = a.rows();
  const double* spectrum = a.doubleData();
  // The test is negated as a whole so that NaN, for which every comparison is false, is refused
  // too. An infinity would pass the second condition alone.
  for (std::size_t i = 0; i < side * side; ++i)
    if (!(std::isfinite(spectrum[i]) && spectrum[i] >= 0.0))
      return refusal(
          "Kelvane:powerSpectrumValues",
          "powerSpectrum must hold finite values that are not negative (NaN, Inf or a negative "
          "value found); for an estimate with small negative values pass max(P, 0)");
  // Only the pointer is kept, so the spectrum's storage must outlive the settings. N is set here
  // because the square options are measured against it.
  s.powerSpectrum = spectrum;
  s.N = static_cast<int>(side);
  return kt::accepted();
}

// Reads one option pair into the settings.
Refusal readOption(std::size_t index, const Argument& value, RetrievalSettings& s) {
  const OptionEntry& entry = optionTable[index];
  const char* name = retrievalOptionNames[index];
  RetrievalOptions& options = s.options;
  const std::size_t side = static_cast<std::size_t>(s.N);
  switch (entry.kind) {
    case NUMBER:
      return readNumber(value, name, optionRefusal(name, "must be a number"), options.*entry.number);
    case INTEGER:
      return readInteger(value, name, options.*entry.integer);
    case SQUARE_DOUBLES:
      if (!isRealFullDoubleMatrix(value))
        return optionRefusal(name, "must be a real, full double matrix");
      if (!isSquareOfSide(value, side))
        return refusal(std::string("Kelvane:") + name, entry.sizeMessage);
      // The matrix is not copied here either: the options point at the data handed over by the
      // argument.
      options.*entry.doubles = value.doubleData();
      return kt::accepted();
    case SQUARE_LOGICALS:
      if (value.type != Argument::Class::logicals || value.sparse || !value.isMatrix())
        return optionRefusal(name, "must be a full logical matrix");
      if (!isSquareOfSide(value, side))
        return refusal(std::string("Kelvane:") + name, entry.sizeMessage);
      // This kind serves a single option, so the target is named directly and not through the
      // table.
      options.supportMask = value.logicals;
      return kt::accepted();
    case MODE: {
      if (value.type != Argument::Class::text) return refusal("Kelvane:mode", msgModes);
      const int modeCount = static_cast<int>(std::size(retrievalModeNames));
      int m = 0;
      while (m < modeCount && !equalsIgnoringCase(value.text, retrievalModeNames[m])) ++m;
      if (m == modeCount) return refusal("Kelvane:mode", msgModes);
      // The index is the mode: "HIO-ER" in any case stops the search at 2, the third name.
      s.mode = static_cast<RetrievalMode>(m);
      return kt::accepted();
    }
    case SEED: {
      double seed = 0.0;
      // The upper limit is the largest 32-bit unsigned value, so the cast below loses nothing.
      // Since 0 is a valid seed, a separate flag records that one was given.
      if (Refusal r = readWholeNumber(value, name, 0.0, 4294967295.0,
                                      "seed must be a whole number from 0 to 4294967295", seed))
        return r;
      s.seeded = true;
      s.seed = static_cast<std::uint32_t>(seed);
      return kt::accepted();
    }
    case THREADS: {
      double threads = 0.0;
      // Values below 1 are refused here, which leaves 0 and less free to mean "use all cores" in
      // threads().
      if (Refusal r = readWholeNumber(value, name, 1.0, 2147483647.0,
                                      "numThreads must be a whole number of 1 or more", threads))
        return r;
      s.numThreads = static_cast<int>(threads);
      return kt::accepted();
    }
    case FLAG:
    default: {
      const Refusal wrong =
          refusal("Kelvane:verbose", "verbose must be true or false (a logical or a number)");
      double flag = 0.0;
      if (Refusal r = readNumber(value, name, wrong, flag)) return r;
      // NaN passes readNumber and differs from 0, so without this line it would switch verbose on.
      if (std::isnan(flag)) return wrong;
      s.verbose = flag != 0.0;
      return kt::accepted();
    }
  }
}

// The option pairs after the four inputs; a last name without a value is
// ignored.  The last mode read governs everything it sets.
Refusal readOptionPairs(const std::vector<Argument>& inputs, RetrievalSettings& s) {
  // With 7 inputs the pair at 4 and 5 is read and the loop ends, as index 6 has no partner; that
  // lone name is not even checked.
  for (std::size_t i = IN_FIRST_OPTION; i + 1 < inputs.size(); i += 2) {
    const Argument& name = inputs[i];
    if (name.type != Argument::Class::text) {
      char text[200];
      // The message counts arguments from 1, so index 4 is reported as argument 5.
      std::snprintf(text, sizeof text,
                    "argument %zu must be an option name (text): options come as 'name', value "
                    "pairs after the four inputs",
                    i + 1);
      return refusal("Kelvane:optionName", text);
    }
    std::size_t entry = 0;
    while (entry < std::size(retrievalOptionNames) &&
           !equalsIgnoringCase(name.text, retrievalOptionNames[entry]))
      ++entry;
    if (entry == std::size(retrievalOptionNames))
      return refusal("Kelvane:options", supportedOptions());
    // Pairs are applied in order, so an option given twice keeps its later value, though both
    // values must be valid.
    if (Refusal r = readOption(entry, inputs[i + 1], s)) return r;
  }
  // Derived after the loop because the mode pair may stand anywhere or be absent. The value 2
  // makes robustMedianKernel return at once and run() fill the median output with zeros.
  s.options.kernelAveraging = (s.mode == modeHPR || s.mode == modeRAAR) ? 2 : 0;
  return kt::accepted();
}

// Rounds down for negative values too, where plain division would round towards zero: -3 gives -2,
// not -1.
std::int64_t floorHalf(std::int64_t value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

// The window of side K + 2 must lie inside the N x N kernel image.
bool windowFits(std::int64_t K, std::int64_t N) {
  // For K = 7 the halves are 3 and 4. With N = 11 the centre is 5 and 5 + 4 + 2 = 11 just fits;
  // with N = 10 the same sum exceeds the side. In 64 bits, a K near the int limit cannot overflow
  // the sum.
  const std::int64_t kernelFloor = floorHalf(K);
  const std::int64_t kernelCeil = K - kernelFloor;
  return kernelFloor <= N / 2 && N / 2 + kernelCeil + 2 <= N;
}

// Calls with which no try could run, or whose outputs could never exist.
Refusal refuseWhatNoTryCanRun(const RetrievalSettings& s) {
  const RetrievalOptions& o = s.options;
  // For 150 iterations and 60 recent kernels this is 50. The subtraction is done in 64 bits
  // because numIterations may be any int, even the lowest.
  const std::int64_t recentCount =
      std::min<std::int64_t>(static_cast<std::int64_t>(o.numIterations) - 100, o.numRecentKernels);
  if (recentCount < 1)
    return refusal("Kelvane:numRecentKernels",
                   "numIterations must exceed 100 and numRecentKernels must be at least 1");
  // iterationRule takes the iteration number modulo this sum, and a modulus of 0 is undefined. The
  // other modes do not use it.
  if (s.mode == modeHIOER &&
      static_cast<std::int64_t>(o.numIterationsHIO) + o.numIterationsER == 0)
    return refusal("Kelvane:hioErPeriod",
                   "numIterationsHIO + numIterationsER must not be 0 in mode hio-er");
  if (!windowFits(s.K, s.N))
    return refusal("Kelvane:kernelSize",
                   "the kernel window (kernelSize + 2) does not fit inside the power spectrum");
  // Zero tries are accepted: run() returns before it builds anything.
  if (s.numTries < 0) return refusal("Kelvane:numTries", "numTries must not be negative");
  // The window test does not cover this: K = 0 with N = 16 needs only 8 + 0 + 2 places and fits.
  if (s.K < 1) return refusal("Kelvane:kernelSize", "kernelSize must be at least 1");
  // The host would refuse to create them, with a message of its own.
  const double outputBytes = 2.0 * static_cast<double>(s.outputElements()) * sizeof(double);
  const double memory = static_cast<double>(machineMemoryBytes());
  // A memory size of 0 skips the comparison. For outputs of 1e9 elements each, the two need 16 GB.
  if (memory > 0 && outputBytes > memory) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "the two outputs of %d tries would take %.3g GB, more than the %.3g GB of "
                  "memory of this machine: ask for fewer tries",
                  s.numTries, outputBytes / 1e9, memory / 1e9);
    return refusal("Kelvane:outOfMemory", text);
  }
  return kt::accepted();
}

// A seed no earlier call of this process used: a per-process start drawn
// from the clock and the process's addresses, then counted up.
std::uint32_t freshCallSeed() {
  // A function-local static is initialised once even when threads arrive together, so every call
  // in the process counts on from the same start.
  static std::atomic<std::uint32_t> next{[] {
    std::uint64_t z = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    z ^= reinterpret_cast<std::uintptr_t>(&next) * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>(z ^ (z >> 31));
  }()};
  // Relaxed order is enough, since only the uniqueness of the number matters. The counter wraps to
  // 0 after its maximum, so a value returns only after 2^32 draws.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Works on a local copy and assigns it to settings only at the end, so a refused call leaves the
// caller's settings untouched. The first rule broken decides the refusal. The order matters: the
// spectrum fixes N for the option sizes, numIterations fixes a default that the options may
// replace, and the joint checks need all final values.
kt::Refusal validate(const RetrievalRequest& request, RetrievalSettings& settings) {
  RetrievalSettings s;
  const std::vector<Argument>& in = request.inputs;
  // The count comes first because the loop below indexes the four inputs without a bounds check.
  if (in.size() < IN_FIRST_OPTION) return refusal("Kelvane:inputs", msgInputs);
  for (int i = 0; i < IN_FIRST_OPTION; ++i)
    if (!in[static_cast<std::size_t>(i)].given()) return refusal("Kelvane:inputs", msgInputs);
  if (request.outputCount < outputsRequired) return refusal("Kelvane:outputs", msgTooFewOutputs);
  if (request.outputCount > outputsRequired) return refusal("Kelvane:outputs", msgOutputs);
  if (Refusal r = readPowerSpectrum(in[IN_POWER_SPECTRUM], s)) return r;
  if (Refusal r = readInteger(in[IN_KERNEL_SIZE], "kernelSize", s.K)) return r;
  if (Refusal r = readInteger(in[IN_NUM_TRIES], "numTries", s.numTries)) return r;
  if (Refusal r = readInteger(in[IN_NUM_ITERATIONS], "numIterations", s.options.numIterations))
    return r;
  // Set before the options are read, so that an explicit numRecentKernels replaces it.
  s.options.numRecentKernels = defaultRecentKernels(s.options.numIterations);
  if (Refusal r = readOptionPairs(in, s)) return r;
  if (Refusal r = refuseWhatNoTryCanRun(s)) return r;
  // Drawn after the last check, so a refused call uses up no seed.
  if (!s.seeded) s.seed = freshCallSeed();
  settings = s;
  return kt::accepted();
}

}  // namespace kelvane
