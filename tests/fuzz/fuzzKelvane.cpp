// Fuzzed calls of Kelvane: counts of arguments and results, the four
// positional inputs and the option pairs (valid names, misspelt ones, wrong
// letter case, repeated pairs, names that are not text, and values of every
// class and shape).  The work of a call that runs is kept tiny by
// construction: spectra of side 24 or less, a few tries, and iteration
// counts just above 100.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fftw3.h>

#include "callChecks.h"
#include "fuzzInput.h"
#include "fuzzTargets.h"
#include "testHost.h"

namespace fuzz {

namespace {

testhost::Module& kelvane() {
  // The hosts (Octave, MATLAB) carry FFTW themselves, so unloading the module
  // leaves FFTW and its plan caches loaded.  Holding FFTW here does the same;
  // otherwise the caches of an unloaded FFTW would show as leaks at exit.
  // (A call, so that the linker cannot drop FFTW as unused.)
  static const int fftwHeld = fftw_alignment_of(static_cast<double*>(nullptr));
  static testhost::Module module(KELVANE_MODULE_PATH);
  mexhost::setAllocationLimit(fuzzAllocationLimit);
  (void)fftwHeld;
  return module;
}

const char* const optionNames[] = {
    "betaER",           "betaHIO",         "alphaRA1",         "alphaRA2",
    "numIterationsHIO", "numIterationsER", "numRecentKernels", "noiseThreshold",
    "initialGuess",     "supportMask",     "givenPhases",      "mode",
    "seed",             "numThreads",      "verbose"};
enum {
  numberOptions = 8,
  optInitialGuess = 8,
  optSupportMask,
  optGivenPhases,
  optMode,
  optSeed,
  optNumThreads,
  optVerbose,
  optionCount
};
const char* const modeNames[] = {"er", "hio", "hio-er", "hpr", "raar"};

// Largest iteration count of a call that runs, and largest number of tries.
const double maxIterations = 200;
const double maxTries = 4;

// floor(K/2) <= floor(N/2) and floor(N/2) + ceil(K/2) + 2 <= N: the kernel
// window lies inside the spectrum.  Used only to pick plausible sizes.
bool windowFits(int K, int N) { return K / 2 <= N / 2 && N / 2 + (K + 1) / 2 + 2 <= N; }

int chooseOutputs(ByteReader& r) {
  switch (r.below(8)) {
    case 5: return 0;
    case 6: return 1;
    case 7: return 3;
    default: return 2;
  }
}

std::string mangleCase(ByteReader& r, std::string s) {
  if (!r.oneIn(3)) return s;
  const unsigned bits = r.byte();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (((bits >> (i % 8)) & 1u) == 0) continue;
    const char c = s[i];
    if (c >= 'a' && c <= 'z') s[i] = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') s[i] = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string misspell(ByteReader& r, std::string s) {
  if (s.empty()) return "x";
  const std::size_t at = r.below(static_cast<unsigned>(s.size()));
  switch (r.below(7)) {
    case 0: s.erase(at, 1); break;
    case 1: s.insert(at, 1, s[at]); break;
    case 2: s[at] = static_cast<char>(1 + r.below(255)); break;
    case 3: s += static_cast<char>(33 + r.below(94)); break;
    case 4: s = " " + s; break;
    case 5: s += " "; break;
    default: s.resize(at); break;
  }
  return s;
}

// A name longer than the 63 characters that are read, or exactly as long.
std::string longText(ByteReader& r, const std::string& s) {
  const std::size_t length = r.oneIn(2) ? 63 : 64 + r.below(40);
  std::string t = s;
  while (t.size() < length) t += static_cast<char>(r.oneIn(2) ? ' ' : 'a' + r.below(26));
  return t;
}

mwSize offByOne(ByteReader& r, mwSize n) { return n == 0 || r.oneIn(2) ? n + 1 : n - 1; }

testhost::Array squareLike(ByteReader& r, int N, Kind plausible, double low, double spread) {
  const mwSize n = static_cast<mwSize>(N);
  switch (r.below(10)) {
    case 7: return arrayOf(r, plausible, {offByOne(r, n), n});
    case 8: return arrayOf(r, plausible, {n, offByOne(r, n)});
    case 9: {
      if (r.oneIn(2)) return anyArray(r);
      const Kind other = static_cast<Kind>(r.below(static_cast<unsigned>(Kind::count)));
      std::vector<mwSize> dims = {n, n};
      if (other != Kind::sparseDouble && r.oneIn(3)) dims.push_back(2);
      return arrayOf(r, other, dims);
    }
    default:
      if (plausible == Kind::realDouble) return doubleMatrixOf(r, n, n, low, spread);
      return arrayOf(r, plausible, {n, n});
  }
}

testhost::Array optionValue(ByteReader& r, int option, int N) {
  if (option < numberOptions) {
    if (r.oneIn(8)) return anyArray(r);
    double v = 0;
    if (r.oneIn(4)) {
      v = r.number();
    } else {
      switch (option) {
        case 4:
        case 5: v = r.below(30); break;      // iterations of a hio-er period
        case 6: v = 1 + r.below(8); break;   // recent kernels kept
        case 7: v = r.byte() / 1024.0; break;  // noise threshold
        default: v = r.byte() / 128.0; break;  // weights and relaxations
      }
    }
    return numberArgument(r, v);
  }
  switch (option) {
    case optInitialGuess: return squareLike(r, N, Kind::realDouble, 0.0, 1.0);
    case optSupportMask: return squareLike(r, N, Kind::logical, 0.0, 1.0);
    case optGivenPhases: {
      if (r.oneIn(6)) {  // no phase given anywhere
        testhost::Array a(mxCreateDoubleMatrix(N, N, mxREAL));
        for (std::size_t i = 0; i < static_cast<std::size_t>(N) * N; ++i)
          mxGetPr(a.get())[i] = mxGetNaN();
        return a;
      }
      return squareLike(r, N, Kind::realDouble, -3.2, 6.4);
    }
    case optSeed:
      if (r.oneIn(4)) return r.oneIn(2) ? numberArgument(r, r.number()) : anyArray(r);
      return numberArgument(r, r.oneIn(2) ? 4294967295.0 : static_cast<double>(r.byte()));
    case optNumThreads:
      if (r.oneIn(4)) return r.oneIn(2) ? numberArgument(r, r.number()) : anyArray(r);
      return numberArgument(r, static_cast<double>(r.below(6)));
    case optVerbose:
      if (r.oneIn(4)) return r.oneIn(2) ? numberArgument(r, r.number()) : anyArray(r);
      return testhost::logicalScalar(r.oneIn(2));
    case optMode:
    default:
      switch (r.below(8)) {
        case 5: return textArgument(r, misspell(r, modeNames[r.below(5)]));
        case 6: return textArgument(r, longText(r, modeNames[r.below(5)]));
        case 7: return r.oneIn(2) ? numberArgument(r, r.number()) : anyArray(r);
        default: return textArgument(r, mangleCase(r, modeNames[r.below(5)]));
      }
  }
}

// One option pair, or a name alone when `value` is false.
void addOption(ByteReader& r, CallInputs& in, int N, bool value) {
  int option = static_cast<int>(r.below(optionCount));
  switch (r.below(16)) {
    case 11:
    case 12:
      in.add(textArgument(r, misspell(r, optionNames[option])), "");
      break;
    case 13:  // not text where a name must stand: refused
      in.add(r.oneIn(2) ? numberArgument(r, r.number()) : anyArray(r), "");
      break;
    case 14:
      in.add(textArgument(r, longText(r, optionNames[option])), "");
      break;
    case 15:
      in.add(textArgument(r, r.oneIn(2) ? std::string() : std::string(1, 'a' + r.below(26))), "");
      break;
    default:
      in.add(textArgument(r, mangleCase(r, optionNames[option])), "");
      break;
  }
  if (value) in.add(optionValue(r, option, N), "");
}

std::vector<ExpectedOutput> kelvaneOutputs(int, const CallInputs& in) {
  // Only a call with two results, a kernel size of 1 or more and a count of
  // tries of 0 or more can return; its results are W x W x numTries.  Any
  // other call that returns is reported through dimensions it cannot have.
  std::vector<mwSize> dims;
  if (in.arrays.size() >= 4) {
    const double K = std::trunc(mxGetScalar(in.arrays[1].get()));
    const double tries = std::trunc(mxGetScalar(in.arrays[2].get()));
    if (K >= 1 && K < 2147483647.0 && tries >= 0 && tries < 2147483648.0) {
      const mwSize W = static_cast<mwSize>(K) + 2;
      dims = {W, W, static_cast<mwSize>(tries)};
    }
  }
  return {ExpectedOutput{true, dims}, ExpectedOutput{true, dims}};
}

// Keeps a call that might run small: a few tries of few iterations.  Large
// try counts stay when numTries * W * W reaches 2^31, a call that must be
// refused before any work.
void capWork(ByteReader& r, CallInputs& in) {
  if (in.arrays.size() < 4) return;
  const double K = mxGetScalar(in.arrays[1].get());
  const double tries = mxGetScalar(in.arrays[2].get());
  const double iterations = mxGetScalar(in.arrays[3].get());
  if (!(tries >= 1 && tries < 2147483648.0)) return;
  if (iterations > maxIterations && iterations < 2147483648.0)
    in.replace(3, testhost::scalar(101 + r.below(100)), "");
  const double W = std::isfinite(K) && std::fabs(K) < 2147483648.0 ? std::trunc(K) + 2 : 3;
  if (tries > maxTries && std::trunc(tries) * W * W < 2147483648.0)
    in.replace(2, testhost::scalar(1 + r.below(3)), "");
}

// After a refusal the module must still answer an ordinary call.
std::string servesNextCall() {
  CallInputs in;
  in.add(testhost::doubleMatrix(8, 8, std::vector<double>(64, 1.0)), "");
  in.add(testhost::scalar(3), "");
  in.add(testhost::scalar(1), "");
  in.add(testhost::scalar(101), "");
  CheckedCall c = checkedCall("Kelvane (the call after a refusal)", kelvane(), 2, in, kelvaneOutputs);
  if (!c.failure.empty()) return c.failure;
  if (c.result.failed) return "Kelvane refused the ordinary call after a refusal: " + c.result.errorText;
  return "";
}

}  // namespace

std::string fuzzKelvaneCall(const std::uint8_t* data, std::size_t size) {
  testhost::Module& module = kelvane();
  if (size == 0) return "";
  ByteReader r(data, size);
  const int nlhs = chooseOutputs(r);
  CallInputs in;

  int N = 0;
  if (r.oneIn(6)) {
    in.add(anyArray(r), "");
    N = static_cast<int>(mxGetM(in.arrays[0].get()));
  } else {
    N = 5 + static_cast<int>(r.below(20));
    in.add(doubleMatrixOf(r, N, N, 0.0, 4.0), "");
  }
  int maxK = 0;
  while (windowFits(maxK + 1, N)) ++maxK;
  if (r.oneIn(6) || maxK == 0)
    in.add(r.oneIn(4) ? anyArray(r) : numberArgument(r, r.number()), "");
  else
    in.add(numberArgument(r, 1 + r.below(static_cast<unsigned>(maxK))), "");
  if (r.oneIn(6))
    in.add(r.oneIn(4) ? anyArray(r) : numberArgument(r, r.number()), "");
  else
    in.add(numberArgument(r, (r.below(4) + 1) % 4), "");
  if (r.oneIn(6))
    in.add(r.oneIn(4) ? anyArray(r) : numberArgument(r, r.number()), "");
  else
    in.add(numberArgument(r, 101 + r.below(30)), "");

  const unsigned pairs = r.below(5);
  for (unsigned p = 0; p < pairs; ++p) {
    if (p > 0 && r.oneIn(6)) {  // the previous pair once more
      const std::size_t n = in.arrays.size();
      in.add(testhost::Array(mxDuplicateArray(in.arrays[n - 2].get())), in.descriptions[n - 2]);
      in.add(testhost::Array(mxDuplicateArray(in.arrays[n - 1].get())), in.descriptions[n - 1]);
      continue;
    }
    addOption(r, in, N, true);
  }
  if (r.oneIn(8)) addOption(r, in, N, false);  // a trailing name without a value
  if (r.oneIn(8)) {  // fewer arguments than the call was built with
    const std::size_t keep = r.below(static_cast<unsigned>(in.arrays.size()) + 1);
    in.arrays.resize(keep);
    in.descriptions.resize(keep);
  }
  capWork(r, in);

  CheckedCall c = checkedCall("Kelvane", module, nlhs, in, kelvaneOutputs);
  if (!c.failure.empty()) return c.failure;
  if (c.result.failed) return servesNextCall();
  return "";
}

}  // namespace fuzz
