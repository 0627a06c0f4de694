// Faults that the fuzz targets found, each pinned by the call that showed it.
// The inputs that found them are in corpus/<target>/ as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machineMemory.h"
#include "testHost.h"

using namespace testhost;

namespace {

Module& kelvaneModule() {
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
// abort under AddressSanitizer in a host that granted everything).  Slice
// offsets are 64-bit, so such a call is the host's to refuse, as real hosts
// do, and the module must let that refusal through cleanly; outputs larger
// than the machine's memory it refuses itself, with an identifier.
TEST(FuzzFindings, KelvaneLeavesOversizedOutputsToTheHost) {
  HostMemoryLimit limit;
  struct Case {
    double K, tries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {3, 1073741824, "Out of memory."},  // 25 * 2^30 elements
      {2, 134217728, "Out of memory."},   // 16 * 2^27 = 2^31 exactly
      {1, 2147483647, "Out of memory."},  // the largest count of tries
      {2, 134217727, "Out of memory."},   // 2^31 - 16 elements
  };
  for (const Case& c : cases) {
    Array spectrum = doubleMatrix(8, 8, std::vector<double>(64, 1.0));
    Array K = scalar(c.K), tries = scalar(c.tries), iterations = scalar(101);
    CallResult r = kelvaneModule().call(2, {spectrum.get(), K.get(), tries.get(), iterations.get()});
    const double bytes = 2.0 * 8.0 * (c.K + 2) * (c.K + 2) * c.tries;
    EXPECT_TRUE(r.failed) << c.tries;
    if (bytes > static_cast<double>(::kelvane::machineMemoryBytes())) {
      EXPECT_EQ(r.errorId, "Kelvane:outOfMemory") << c.tries;
      EXPECT_NE(r.errorText.find("ask for fewer tries"), std::string::npos) << r.errorText;
    } else {
      EXPECT_EQ(r.errorText, c.error) << c.tries;
    }
    EXPECT_TRUE(r.escapedException.empty()) << c.tries;
  }
}
