// Test harness over the standalone host: load a module's shared library,
// call its mexFunction with host arrays, and read back its outputs, its error
// (if any) and what it printed; unload it, running its exit functions.
#ifndef KELVANE_TORVISH_TEST_HOST_H
#define KELVANE_TORVISH_TEST_HOST_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"
#include "mexhost.h"

namespace testhost {

struct DestroyArray {
  void operator()(mxArray* array) const { mxDestroyArray(array); }
};
using Array = std::unique_ptr<mxArray, DestroyArray>;

struct CallResult {
  std::vector<Array> outputs;  // the filled result slots, in order (null where unfilled)
  bool failed = false;         // the call was abandoned through the host's error call
  std::string errorId;
  std::string errorText;
  std::string printed;               // everything the module printed
  std::size_t leftoverAllocations = 0;  // mxMalloc blocks the module still held at the end
  std::size_t hostCallsFromWorkers = 0;  // host calls made from threads other than the caller's
  std::string escapedException;       // a C++ exception that left mexFunction (a module fault)
  std::size_t interruptPolls = 0;     // queries of the host's interrupt state
  std::vector<std::size_t> flushedAt;  // length of `printed` at each flush (mexEvalString)

  bool ok() const { return !failed && escapedException.empty(); }
};

class Module {
 public:
  explicit Module(const std::string& path);
  ~Module();  // runs the module's exit functions, then unloads it
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  CallResult call(int nlhs, const std::vector<const mxArray*>& inputs);
  // Runs the exit functions the module registered, unloads it, and returns
  // how many ran.
  std::size_t unload();

 private:
  void* library_ = nullptr;
  void (*entry_)(int, mxArray**, int, const mxArray**) = nullptr;
  std::vector<mexhost::AtExitFunction> atExit_;
};

// Arrays, column-major; values shorter than the array leave zeros.
Array doubleMatrix(std::size_t rows, std::size_t cols, const std::vector<double>& values = {});
Array doubleArray(const std::vector<std::size_t>& dims, const std::vector<double>& values = {});
Array scalar(double value);
Array text(const std::string& value);
Array logicalMatrix(std::size_t rows, std::size_t cols,
                    const std::vector<unsigned char>& values = {});
Array logicalScalar(bool value);
Array numericMatrix(std::size_t rows, std::size_t cols, mxClassID classId,
                    mxComplexity complexity = mxREAL);
Array sparseMatrix(std::size_t rows, std::size_t cols);

// Dimensions of an array as a vector (trailing singletons dropped by the host).
std::vector<std::size_t> dimensions(const mxArray* array);
// The real data of a double array as a vector.
std::vector<double> values(const mxArray* array);
// Arguments of one call, built from a compact description (none: an empty
// matrix, an option not given); every array lives as long as the object.  A
// test derives its call from it and adds run():
//   struct Call : Arguments<Call> { CallResult run() const; };
template <typename Call>
struct Arguments {
  std::vector<Array> arrays;
  Call& add(Array a) {
    arrays.push_back(std::move(a));
    return static_cast<Call&>(*this);
  }
  Call& num(double v) { return add(scalar(v)); }
  Call& str(const std::string& s) { return add(text(s)); }
  Call& none() { return add(doubleMatrix(0, 0)); }
  std::vector<const mxArray*> inputs() const {
    std::vector<const mxArray*> in;
    for (const Array& a : arrays) in.push_back(a.get());
    return in;
  }
};

// A char array's text ("" for anything else).
std::string textOf(const mxArray* array);
// The field of a struct's first element (null: no struct or no such field).
const mxArray* field(const mxArray* array, const std::string& name);

}  // namespace testhost

#endif
