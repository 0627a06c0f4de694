// Fuzzed calls of Torvish in both call forms: counts of arguments and
// results, direction components of every class (NaN, infinities, values
// around the 32-bit limits), images with missing samples, NaN and extreme
// values, shapes that are not square or not N x N, and mode flags that are
// not logical scalars.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../torvish/slowProjection.h"
#include "callChecks.h"
#include "fuzzInput.h"
#include "fuzzTargets.h"
#include "testHost.h"

namespace fuzz {

namespace {

testhost::Module& torvish() {
  static testhost::Module module(TORVISH_MODULE_PATH);
  mexhost::setAllocationLimit(fuzzAllocationLimit);
  return module;
}

int chooseOutputs(ByteReader& r) {
  switch (r.below(8)) {
    case 4:
    case 5: return 2;
    case 6: return 0;
    case 7: return 3;
    default: return 1;
  }
}

// A direction component: mostly a small integer or a fraction, sometimes a
// value that a 32-bit integer cannot hold.
double component(ByteReader& r) {
  switch (r.below(8)) {
    case 5: return r.number();
    case 6: return r.special();
    case 7: return (static_cast<double>(r.byte()) - 128.0) / 16.0;
    default: return static_cast<double>(r.below(17)) - 8.0;
  }
}

testhost::Array image(ByteReader& r, mwSize N) {
  switch (r.below(13)) {
    case 9: return arrayOf(r, static_cast<Kind>(r.below(static_cast<unsigned>(Kind::count))), {N, N});
    case 10: return arrayOf(r, Kind::realDouble, {N, N + 1 - 2 * (N > 0 && r.oneIn(2))});
    case 11: return anyArray(r);
    // Slices that, side by side, look square (N x N/2 x 2) or not (N x N x 2).
    case 12: return arrayOf(r, Kind::realDouble, {N, r.oneIn(2) ? N : (N + 1) / 2, 2});
    default: return doubleMatrixOf(r, N, N, -5.0, 120.0);  // some samples at 100 or above
  }
}

testhost::Array modeFlag(ByteReader& r) {
  switch (r.below(8)) {
    case 4:
    case 5: return testhost::logicalScalar(false);
    case 6: return numberArgument(r, r.number());
    case 7: return anyArray(r);
    default: return testhost::logicalScalar(true);
  }
}

// A column of K direction components, or a vector of another shape, length
// or class.
testhost::Array directions(ByteReader& r, mwSize K, bool first) {
  std::vector<mwSize> dims = {K, 1};
  Kind kind = Kind::realDouble;
  switch (r.below(10)) {
    case 6: dims = {K, 2}; break;
    case 7: dims = first ? std::vector<mwSize>{K, 1} : std::vector<mwSize>{1, K}; break;
    case 8:  // too few values, or too many
      dims = {r.oneIn(2) ? K + 1 + r.below(3) : K - 1 - r.below(static_cast<unsigned>(K)), 1};
      break;
    case 9: kind = static_cast<Kind>(r.below(static_cast<unsigned>(Kind::count))); break;
    default: break;
  }
  if (kind == Kind::sparseDouble) dims.resize(2);
  if (kind != Kind::realDouble) return arrayOf(r, kind, dims);
  testhost::Array a(mxCreateNumericArray(dims.size(), dims.data(), mxDOUBLE_CLASS, mxREAL));
  const std::size_t count = mxGetNumberOfElements(a.get());
  for (std::size_t i = 0; i < count; ++i) mxGetPr(a.get())[i] = component(r);
  return a;
}

std::vector<ExpectedOutput> torvishOutputs(int nlhs, const CallInputs& in) {
  // Only four inputs and one or two results can return.  A first input of
  // fewer than two rows is one direction: 1 x 2N results, as many as asked
  // for.  Otherwise a batch: one 2N x K result.
  const std::vector<ExpectedOutput> refused = {ExpectedOutput{true, {}}};
  if (in.arrays.size() != 4 || nlhs < 1 || nlhs > 2) return refused;
  const mwSize N = mxGetM(in.arrays[2].get());
  const mwSize K = mxGetM(in.arrays[0].get());
  // Nothing may be read in part or as another shape: images are matrices;
  // x, y and isMean single values; xVec a column and yVec K values.
  auto isMatrix = [&](std::size_t i) { return mxGetNumberOfDimensions(in.arrays[i].get()) == 2; };
  auto count = [&](std::size_t i) { return mxGetNumberOfElements(in.arrays[i].get()); };
  if (!isMatrix(2)) return refused;
  if (K < 2) {
    if (count(0) > 1 || count(1) > 1 || count(3) > 1) return refused;
  } else {
    const mxArray* yVec = in.arrays[1].get();
    if (!isMatrix(3) || !isMatrix(0) || mxGetN(in.arrays[0].get()) != 1 || !isMatrix(1) ||
        count(1) != K || (mxGetM(yVec) != 1 && mxGetN(yVec) != 1))
      return refused;
  }
  if (K < 2) {
    std::vector<ExpectedOutput> owed(static_cast<std::size_t>(nlhs), ExpectedOutput{true, {1, 2 * N}});
    return owed;
  }
  std::vector<ExpectedOutput> owed = {ExpectedOutput{true, {2 * N, K}}};
  if (nlhs == 2) owed.push_back(ExpectedOutput{false, {2 * N, K}});
  return owed;
}

bool sameBins(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(double)) != 0)
      return false;
  return true;
}

// A call that returned must give the bins of the slow walk, written from the
// rules, for the same image, direction and mode, and print only the steep
// notice of the grouped variant.
std::string compareWithSlowWalk(int nlhs, const CallInputs& in, const CheckedCall& c) {
  const int N = static_cast<int>(mxGetM(in.arrays[2].get()));
  const std::size_t numBins = 2 * static_cast<std::size_t>(N);
  std::string printed;
  std::vector<std::vector<double>> expected;
  if (mxGetM(in.arrays[0].get()) < 2) {
    const double* image = mxGetPr(in.arrays[2].get());
    const int x = static_cast<int>(mxGetScalar(in.arrays[0].get()));
    const int y = static_cast<int>(mxGetScalar(in.arrays[1].get()));
    const bool isMean = mxIsLogicalScalarTrue(in.arrays[3].get());
    expected.emplace_back(numBins);
    slow::projectLines(image, N, x, -y, isMean, expected[0].data());
    if (nlhs == 2) {
      expected.emplace_back(numBins, 0.0);
      if (slow::projectLinesGrouped(image, N, x, -y, isMean, expected[1].data()) != 0)
        printed = "Error, expected x > abs(y)\n";
    }
  } else {
    const int K = static_cast<int>(mxGetM(in.arrays[0].get()));
    const double* xVec = mxGetPr(in.arrays[0].get());
    const double* yVec = mxGetPr(in.arrays[1].get());
    const double* imageX = mxGetPr(in.arrays[2].get());
    const double* imageY = mxGetPr(in.arrays[3].get());
    expected.emplace_back(numBins * static_cast<std::size_t>(K), 0.0);
    for (int j = 0; j < K; ++j) {
      double* column = expected[0].data() + static_cast<std::size_t>(j) * numBins;
      const double x = xVec[j], y = yVec[j];
      if (std::fabs(x) > std::fabs(y))
        slow::projectLinesGrouped(imageY, N, static_cast<int>(x), -static_cast<int>(y), true, column);
      else
        slow::projectLinesGrouped(imageX, N, static_cast<int>(y), -static_cast<int>(x), true, column);
    }
  }
  std::string problems;
  for (std::size_t k = 0; k < expected.size(); ++k)
    if (k >= c.outputValues.size() || !sameBins(c.outputValues[k], expected[k]))
      problems += "result " + std::to_string(k + 1) + " differs from the slow walk; ";
  if (c.result.printed != printed) problems += "printed \"" + c.result.printed + "\"; ";
  if (problems.empty()) return "";
  return "Torvish called with " + std::to_string(nlhs) + " outputs (" + in.describe() + "): " +
         problems;
}

// After a refusal the module must still answer an ordinary call, with the
// same bins as the first time.
std::string servesNextCall() {
  static std::vector<std::vector<double>> reference;
  CallInputs in;
  std::vector<double> samples(36);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>(i % 7);
  in.add(testhost::scalar(3), "");
  in.add(testhost::scalar(1), "");
  in.add(testhost::doubleMatrix(6, 6, samples), "");
  in.add(testhost::logicalScalar(true), "");
  CheckedCall c = checkedCall("Torvish (the call after a refusal)", torvish(), 2, in, torvishOutputs);
  if (!c.failure.empty()) return c.failure;
  if (c.result.failed) return "Torvish refused the ordinary call after a refusal: " + c.result.errorText;
  if (reference.empty()) reference = c.outputValues;
  for (std::size_t k = 0; k < reference.size(); ++k)
    if (c.outputValues[k].size() != reference[k].size() ||
        std::memcmp(c.outputValues[k].data(), reference[k].data(),
                    reference[k].size() * sizeof(double)) != 0)
      return "Torvish answered the ordinary call after a refusal differently";
  return "";
}

}  // namespace

std::string fuzzTorvishCall(const std::uint8_t* data, std::size_t size) {
  testhost::Module& module = torvish();
  if (size == 0) return "";
  ByteReader r(data, size);
  const int nlhs = chooseOutputs(r);
  const bool batch = r.below(8) >= 5;
  const unsigned b = r.byte();
  const mwSize N = (6 + (b < 200 ? b % 13 : b % 25)) % 25;
  CallInputs in;
  if (batch) {
    const mwSize K = 2 + r.below(7);
    in.add(directions(r, K, true), "");
    in.add(directions(r, K, false), "");
    in.add(image(r, N), "");
    in.add(r.oneIn(6) ? image(r, r.oneIn(2) ? N + 1 : N) : doubleMatrixOf(r, N, N, -5.0, 120.0), "");
  } else {
    const double x = component(r), y = component(r);
    in.add(numberArgument(r, x), "");
    in.add(numberArgument(r, y), "");
    in.add(image(r, N), "");
    in.add(modeFlag(r), "");
  }
  if (r.oneIn(10)) {  // another number of arguments
    const std::size_t keep = r.below(7);
    if (keep < in.arrays.size()) {
      in.arrays.resize(keep);
      in.descriptions.resize(keep);
    }
    while (in.arrays.size() < keep) in.add(anyArray(r), "");
  }

  CheckedCall c = checkedCall("Torvish", module, nlhs, in, torvishOutputs);
  if (!c.failure.empty()) return c.failure;
  if (c.result.failed) return servesNextCall();
  return compareWithSlowWalk(nlhs, in, c);
}

}  // namespace fuzz
