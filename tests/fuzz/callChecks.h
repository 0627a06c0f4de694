// What must hold for every call of either module, however hostile its
// arguments: the call either returns every output it owes or is refused
// through the host's error call with a message; no C++ exception leaves the
// module; no worker thread calls the host; the caller's arguments are left
// exactly as they were; and nothing the call created outlives it.
#ifndef KELVANE_TORVISH_FUZZ_CALL_CHECKS_H
#define KELVANE_TORVISH_FUZZ_CALL_CHECKS_H

#include <cstddef>
#include <string>
#include <vector>

#include "fuzzInput.h"
#include "testHost.h"

namespace fuzz {

// An output slot of a call that returned: whether the module must have
// filled it, and the dimensions of the real double array it must hold (no
// dimensions: the call should not have returned at all).
struct ExpectedOutput {
  bool required = true;
  std::vector<mwSize> dims;
};

// Dimensions as the host reports them: trailing singletons beyond the
// second dropped.
std::vector<mwSize> hostDims(std::vector<mwSize> dims);

struct CheckedCall {
  testhost::CallResult result;  // its outputs already destroyed
  std::vector<std::vector<double>> outputValues;  // the data of each filled result slot
  std::string failure;  // empty when every check held
};

// Largest allocation the host grants a fuzzed call; every fuzzed call needs
// far less.
const std::size_t fuzzAllocationLimit = std::size_t{256} << 20;

// Makes the call and checks it.  `expected` gives the output slots that a
// returned call must fill; it is consulted only when the call returned.
CheckedCall checkedCall(const char* module, testhost::Module& m, int nlhs,
                        const CallInputs& inputs,
                        std::vector<ExpectedOutput> (*expected)(int nlhs,
                                                                const CallInputs& inputs));

}  // namespace fuzz

#endif
