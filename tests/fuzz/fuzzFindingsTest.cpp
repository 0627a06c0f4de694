// Faults that the fuzz targets found, each pinned by the call that showed it.
// The inputs that found them are in corpus/<target>/ as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testHost.h"

using namespace testhost;

namespace {

Module& kelvane() {
  static Module module(KELVANE_MODULE_PATH);
  return module;
}

// While alive, the host refuses arrays above 1 GB: a module that asks for
// more gets "Out of memory." instead of the memory.
struct HostMemoryLimit {
  HostMemoryLimit() { mexhost::setAllocationLimit(std::size_t{1} << 30); }
  ~HostMemoryLimit() { mexhost::setAllocationLimit(0); }
};

}  // namespace

// Kelvane created its outputs for any count of tries: numTries 2^30 with
// kernelSize 3 asked the host for two arrays of 200 GB (an out-of-memory
// abort under AddressSanitizer), and counts just large enough to be granted
// would have run for days.  Outputs of 2^31 elements or more are refused.
TEST(FuzzFindings, KelvaneRefusesOutputsOf2To31ElementsOrMore) {
  HostMemoryLimit limit;
  const std::string refusal = "numTries * (kernelSize + 2)^2 must be below 2^31";
  struct Case {
    double K, tries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {3, 1073741824, refusal},       // 25 * 2^30
      {2, 134217728, refusal},        // 16 * 2^27 = 2^31 exactly
      {1, 2147483647, refusal},       // the largest count of tries
      {2, 134217727, "Out of memory."},  // 2^31 - 16 elements: allowed, then too large for this host
  };
  for (const Case& c : cases) {
    Array spectrum = doubleMatrix(8, 8, std::vector<double>(64, 1.0));
    Array K = scalar(c.K), tries = scalar(c.tries), iterations = scalar(101);
    CallResult r = kelvane().call(2, {spectrum.get(), K.get(), tries.get(), iterations.get()});
    EXPECT_TRUE(r.failed) << c.tries;
    EXPECT_EQ(r.errorText, c.error) << c.tries;
    EXPECT_TRUE(r.escapedException.empty()) << c.tries;
  }
}
