/*
 * Makes one module call and turns each broken rule into text. checkedCall copies the arguments
 * byte by byte and counts the host's live arrays before the call, then judges the refusal or the
 * returned outputs, compares the arguments with their copies, and saves the output values before
 * destroying the outputs. The second live count comes last, since outputs still held would look
 * like leaks. Problems gather in one list, so a single call can report several, and an empty
 * failure means none was found.
 */
#include "callChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fuzz {

namespace {

// Everything a caller can observe of one of its arguments.
struct ArgumentImage {
  mxClassID id;
  bool complex;
  bool sparse;
  std::vector<mwSize> dims;
  // Raw bytes, so that comparison goes by bit pattern: an untouched NaN equals itself, and 0.0
  // overwritten by -0.0 counts as a change.
  std::vector<unsigned char> real;
  std::vector<unsigned char> imag;
};

ArgumentImage imageOf(const mxArray* a) {
  ArgumentImage image;
  image.id = mxGetClassID(a);
  image.complex = mxIsComplex(a);
  image.sparse = mxIsSparse(a);
  const mwSize* d = mxGetDimensions(a);
  image.dims.assign(d, d + mxGetNumberOfDimensions(a));
  // A sparse array can store fewer elements than it has positions, so the length comes from the
  // stored count; the imaginary part is read with the same length.
  const std::size_t bytes = storedBytes(a);
  const auto* real = static_cast<const unsigned char*>(mxGetData(a));
  image.real.assign(real, real + bytes);
  if (image.complex) {
    const auto* imag = reinterpret_cast<const unsigned char*>(mxGetPi(a));
    image.imag.assign(imag, imag + bytes);
  }
  return image;
}

bool same(const ArgumentImage& a, const ArgumentImage& b) {
  return a.id == b.id && a.complex == b.complex && a.sparse == b.sparse && a.dims == b.dims &&
         a.real == b.real && a.imag == b.imag;
}

std::string dimsText(const std::vector<mwSize>& dims) {
  std::ostringstream out;
  for (std::size_t i = 0; i < dims.size(); ++i) out << (i ? "x" : "") << dims[i];
  return out.str();
}

}  // namespace

// Only the tail is trimmed: 3x1x1 becomes 3x1, while 2x1x5 and 1x1 stay as they are.
std::vector<mwSize> hostDims(std::vector<mwSize> dims) {
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  return dims;
}

CheckedCall checkedCall(const char* module, testhost::Module& m, int nlhs,
                        const CallInputs& inputs,
                        std::vector<ExpectedOutput> (*expected)(int, const CallInputs&)) {
  const std::vector<const mxArray*> args = inputs.pointers();
  std::vector<ArgumentImage> before;
  for (const mxArray* a : args) before.push_back(imageOf(a));
  // Counted once the arguments exist, so they appear in both counts and cancel out.
  const std::size_t liveBefore = mexhost::liveArrays();

  CheckedCall checked;
  checked.result = m.call(nlhs, args);
  // A reference, not a copy: clearing checked.result.outputs further down empties r.outputs too,
  // which is why their number is saved first.
  const testhost::CallResult& r = checked.result;

  std::vector<std::string> problems;
  if (!r.escapedException.empty())
    problems.push_back("a C++ exception left mexFunction: " + r.escapedException);
  if (r.hostCallsFromWorkers != 0)
    problems.push_back(std::to_string(r.hostCallsFromWorkers) + " host calls from worker threads");
  if (r.failed) {
    if (r.errorText.empty()) problems.push_back("refused without a message");
    // The host may refuse outputs that the caller really asked for (numTries
    // of 2^30, say); any other exhaustion of its memory means the module asked
    // for more than the call needs.
    if (r.errorId == "MATLAB:nomem") {
      // Computed in double, because a product of huge dimensions could wrap in an integer. An owed
      // output of 5x5x2^30 doubles needs 200 GiB, above the 256 MiB limit, so that refusal is
      // accepted; a slot without dimensions counts as 0 and excuses nothing.
      double largestOutput = 0;
      for (const ExpectedOutput& o : expected(nlhs, inputs)) {
        double elements = o.dims.empty() ? 0.0 : 1.0;
        for (mwSize d : o.dims) elements *= static_cast<double>(d);
        largestOutput = std::max(largestOutput, elements * sizeof(double));
      }
      if (largestOutput < static_cast<double>(fuzzAllocationLimit))
        problems.push_back("ran the host out of memory");
    }
  } else {
    // The host releases what an abandoned call still holds; a call that
    // returns must have released its own scratch memory.
    if (r.leftoverAllocations != 0)
      problems.push_back("returned holding " + std::to_string(r.leftoverAllocations) +
                         " mxMalloc blocks");
    const std::vector<ExpectedOutput> owed = expected(nlhs, inputs);
    for (std::size_t i = 0; i < owed.size(); ++i) {
      // A slot beyond those delivered is treated like a null one. Either is a problem only if the
      // slot is required; an optional one may stay empty.
      const mxArray* out = i < r.outputs.size() ? r.outputs[i].get() : nullptr;
      if (out == nullptr) {
        if (owed[i].required && owed[i].dims.empty())
          problems.push_back("returned where the call should have been refused");
        else if (owed[i].required)
          problems.push_back("returned with result slot " + std::to_string(i + 1) + " empty");
        continue;
      }
      if (owed[i].dims.empty()) {
        problems.push_back("returned result " + std::to_string(i + 1) +
                           " where the call should have been refused");
        continue;
      }
      const mwSize* d = mxGetDimensions(out);
      const std::vector<mwSize> dims(d, d + mxGetNumberOfDimensions(out));
      if (!mxIsDouble(out) || mxIsComplex(out) || mxIsSparse(out))
        problems.push_back("result " + std::to_string(i + 1) + " is not a real full double array");
      // Expected sizes pass through hostDims first, since the host reports an owed 5x5x1 as 5x5.
      if (dims != hostDims(owed[i].dims))
        problems.push_back("result " + std::to_string(i + 1) + " is " + dimsText(dims) +
                           ", expected " + dimsText(hostDims(owed[i].dims)));
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!same(before[i], imageOf(args[i])))
      problems.push_back("argument " + std::to_string(i + 1) + " was modified");

  // Results go back to the caller and are destroyed here; every other array
  // the call made must already be gone.
  const std::size_t outputs = r.outputs.size();
  // A slot that is null or not a full double yields an empty vector, so outputValues keeps the
  // index of the result slots.
  for (const testhost::Array& out : r.outputs)
    checked.outputValues.push_back(out && mxIsDouble(out.get()) && !mxIsSparse(out.get())
                                       ? testhost::values(out.get())
                                       : std::vector<double>());
  checked.result.outputs.clear();
  const std::size_t liveAfter = mexhost::liveArrays();
  // Tested for inequality, so that an array of the caller's destroyed by the call shows up as well
  // as one left behind.
  if (liveAfter != liveBefore)
    problems.push_back(std::to_string(liveAfter) + " host arrays alive after the call (" +
                       std::to_string(liveBefore) + " before, " + std::to_string(outputs) +
                       " results destroyed)");

  // FUZZ_TRACE=1 prints every call and how it ended, to see what the
  // decoder reaches.
  static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "%s nlhs=%d (%s) -> %s\n", module, nlhs, inputs.describe().c_str(),
                 r.failed ? ("refused: " + r.errorText).c_str() : "returned");

  if (!problems.empty()) {
    std::ostringstream text;
    text << module << " called with " << nlhs << " outputs and " << args.size()
         << " inputs (" << inputs.describe() << "): ";
    for (std::size_t i = 0; i < problems.size(); ++i) text << (i ? "; " : "") << problems[i];
    if (r.failed) text << " [error: " << r.errorText << "]";
    checked.failure = text.str();
  }
  return checked;
}

}  // namespace fuzz
