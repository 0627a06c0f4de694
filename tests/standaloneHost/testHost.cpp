/*
 * Drives one module through its life: the constructor loads it and finds its entry point, each
 * call runs between beginCall and endCall, and unload runs the exit functions before closing the
 * library. The exit list belongs to the Module and is handed to the host at every call, so
 * registrations outlive the call that made them. Results come back as owning Array handles, and
 * the free functions below build inputs and read outputs through the same mx interface.
 */
#include "testHost.h"

#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <stdexcept>

namespace testhost {

Module::Module(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test; RTLD_LOCAL
  // keeps one module's symbols from resolving another's.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) throw std::runtime_error(std::string("cannot load module: ") + dlerror());
  entry_ = reinterpret_cast<void (*)(int, mxArray**, int, const mxArray**)>(
      dlsym(library_, "mexFunction"));
  if (entry_ == nullptr) {
    // The destructor does not run when a constructor throws, so the handle is closed here.
    dlclose(library_);
    throw std::runtime_error("module exports no mexFunction: " + path);
  }
}

Module::~Module() { unload(); }

std::size_t Module::unload() {
  // A null handle marks an unloaded module, so the destructor does nothing after an explicit
  // unload.
  if (library_ == nullptr) return 0;
  const std::size_t ran = atExit_.size();
  // Last entry first, and before dlclose, because the functions' code lies in the library.
  for (auto it = atExit_.rbegin(); it != atExit_.rend(); ++it) (*it)();
  atExit_.clear();
  dlclose(library_);
  library_ = nullptr;
  return ran;
}

CallResult Module::call(int nlhs, const std::vector<const mxArray*>& inputs) {
  CallResult result;
  // A module may fill its first result even when nlhs is 0, so there is always one slot: nlhs 0
  // gives 1, nlhs 3 gives 3.
  std::vector<mxArray*> slots(static_cast<std::size_t>(nlhs > 1 ? nlhs : 1), nullptr);
  std::vector<const mxArray*> args(inputs);
  mexhost::beginCall(&atExit_);
  bool abandoned = false;
  try {
    entry_(nlhs, slots.data(), static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
  } catch (const mexhost::AbandonedCall&) {
    abandoned = true;
  } catch (const std::exception& e) {
    abandoned = true;
    result.escapedException = e.what();
  } catch (...) {
    abandoned = true;
    result.escapedException = "unknown exception";
  }
  const mexhost::CallRecord record = mexhost::endCall(abandoned, slots);
  result.failed = record.abandoned;
  result.errorId = record.errorId;
  result.errorText = record.errorText;
  result.printed = record.printed;
  result.leftoverAllocations = record.leftoverAllocations;
  result.hostCallsFromWorkers = record.hostCallsFromWorkers;
  result.interruptPolls = record.interruptPolls;
  result.flushedAt = record.flushedAt;
  // Unfilled slots are passed on as null, so output i stays result i.
  if (!abandoned)
    for (int i = 0; i < nlhs; ++i) result.outputs.emplace_back(slots[static_cast<std::size_t>(i)]);
  return result;
}

Array doubleMatrix(std::size_t rows, std::size_t cols, const std::vector<double>& values) {
  Array a(mxCreateDoubleMatrix(rows, cols, mxREAL));
  // The smaller size wins: 3 values for a 2 x 2 matrix fill three elements and leave the last
  // zero.
  const std::size_t n = rows * cols < values.size() ? rows * cols : values.size();
  if (n > 0) std::memcpy(mxGetPr(a.get()), values.data(), n * sizeof(double));
  return a;
}

Array doubleArray(const std::vector<std::size_t>& dims, const std::vector<double>& values) {
  std::vector<mwSize> d(dims.begin(), dims.end());
  Array a(mxCreateNumericArray(d.size(), d.data(), mxDOUBLE_CLASS, mxREAL));
  const std::size_t count = mxGetNumberOfElements(a.get());
  const std::size_t n = count < values.size() ? count : values.size();
  if (n > 0) std::memcpy(mxGetPr(a.get()), values.data(), n * sizeof(double));
  return a;
}

Array scalar(double value) { return Array(mxCreateDoubleScalar(value)); }

Array text(const std::string& value) { return Array(mxCreateString(value.c_str())); }

Array logicalMatrix(std::size_t rows, std::size_t cols, const std::vector<unsigned char>& values) {
  Array a(mxCreateLogicalMatrix(rows, cols));
  const std::size_t n = rows * cols < values.size() ? rows * cols : values.size();
  // The length is n bytes, which relies on a logical taking one byte.
  if (n > 0) std::memcpy(mxGetLogicals(a.get()), values.data(), n);
  return a;
}

Array logicalScalar(bool value) { return logicalMatrix(1, 1, {static_cast<unsigned char>(value)}); }

Array numericMatrix(std::size_t rows, std::size_t cols, mxClassID classId,
                    mxComplexity complexity) {
  return Array(mxCreateNumericMatrix(rows, cols, classId, complexity));
}

Array sparseMatrix(std::size_t rows, std::size_t cols) {
  return Array(mxCreateSparse(rows, cols, 1, mxREAL));
}

std::vector<std::size_t> dimensions(const mxArray* array) {
  const mwSize* d = mxGetDimensions(array);
  return std::vector<std::size_t>(d, d + mxGetNumberOfDimensions(array));
}

std::vector<double> values(const mxArray* array) {
  // Reads one double per position, so the array must be a full double array, not a sparse one.
  const double* p = mxGetPr(array);
  return std::vector<double>(p, p + mxGetNumberOfElements(array));
}

std::string textOf(const mxArray* array) {
  if (array == nullptr || !mxIsChar(array)) return std::string();
  // One extra character for the terminator mxGetString writes; the resize drops it again.
  std::string s(mxGetNumberOfElements(array) + 1, '\0');
  mxGetString(array, &s[0], s.size());
  s.resize(s.size() - 1);
  return s;
}

const mxArray* field(const mxArray* array, const std::string& name) {
  return array == nullptr || !mxIsStruct(array) ? nullptr : mxGetField(array, 0, name.c_str());
}

}  // namespace testhost
