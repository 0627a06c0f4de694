// libFuzzer entry of one fuzz target; FUZZ_CALL names the target's call
// (fuzzKelvaneCall or fuzzTorvishCall).  A failed check aborts, so that
// libFuzzer records the input like a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Load the module before the first input, so that its code is covered from
  // the start.
  fuzz::FUZZ_CALL(nullptr, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = fuzz::FUZZ_CALL(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "\n==== fuzz check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
