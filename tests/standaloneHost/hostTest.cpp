/*
 * Drives a small probe module through the standalone host to check the host itself: abandoned
 * calls, leftover memory, captured printing, struct ownership, exit functions and string copying.
 * The probe's first input selects what it does, and the result carries what the host recorded.
 * Leak checks compare the count of live arrays before and after, so arrays made by the test must
 * be gone before the second count.
 */
#include <gtest/gtest.h>

#include "testHost.h"

using namespace testhost;

TEST(StandaloneHost, ErrorAbandonsTheCallAndReleasesWhatItHeld) {
  const std::size_t before = mexhost::liveArrays();
  Module probe(HOST_PROBE_PATH);
  Array what = text("error");
  CallResult r = probe.call(1, {what.get()});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.errorId, "probe:error");
  EXPECT_EQ(r.errorText, "refused 7");
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_EQ(r.leftoverAllocations, 1u);
  // The input was created after the first count, so it has to go before the counts can match.
  what.reset();
  EXPECT_EQ(mexhost::liveArrays(), before);  // the abandoned output is gone too
}

TEST(StandaloneHost, ReportsMemoryHeldAtReturnAndCapturesPrinting) {
  Module probe(HOST_PROBE_PATH);
  Array keep = text("keep"), print = text("print");
  EXPECT_EQ(probe.call(1, {keep.get()}).leftoverAllocations, 1u);
  CallResult r = probe.call(1, {print.get()});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.printed, "hello host\n");
  EXPECT_EQ(r.leftoverAllocations, 0u);
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(dimensions(r.outputs[0].get()), (std::vector<std::size_t>{1, 1}));
}

TEST(StandaloneHost, StructsOwnTheirFieldsAndGoWithTheCall) {
  // The inner block ends the lives of the inputs, the result and the copy before the second count.
  const std::size_t before = mexhost::liveArrays();
  {
    Module probe(HOST_PROBE_PATH);
    Array what = text("struct");
    CallResult r = probe.call(1, {what.get()});
    ASSERT_TRUE(r.ok());
    const mxArray* s = r.outputs[0].get();
    ASSERT_TRUE(mxIsStruct(s));
    EXPECT_EQ(mxGetNumberOfFields(s), 2);
    EXPECT_STREQ(mxGetFieldNameByNumber(s, 1), "inner");
    EXPECT_EQ(textOf(field(s, "name")), "probe");
    EXPECT_EQ(values(field(field(s, "inner"), "value")), (std::vector<double>{3.5}));
    EXPECT_EQ(field(s, "missing"), nullptr);
    Array copy(mxDuplicateArray(s));
    EXPECT_EQ(values(field(field(copy.get(), "inner"), "value")), (std::vector<double>{3.5}));
    // Abandoned, the struct and everything in it is released.
    Array failing = text("struct-error");
    r = probe.call(1, {failing.get()});
    EXPECT_TRUE(r.failed);
  }
  EXPECT_EQ(mexhost::liveArrays(), before);
}

TEST(StandaloneHost, RunsExitFunctionsWhenTheModuleIsUnloaded) {
  Array atexit = text("atexit");
  Module probe(HOST_PROBE_PATH);
  ASSERT_TRUE(probe.call(1, {atexit.get()}).ok());
  EXPECT_EQ(probe.unload(), 1u);
  // The first unload ran the one registered function; a second finds none left to run.
  EXPECT_EQ(probe.unload(), 0u);
}

TEST(StandaloneHost, StringsAreCutToTheBuffer) {
  Array t = text("abcdefgh");
  char buffer[4];
  // Four bytes hold three characters and the terminator; a nonzero return reports the cut.
  EXPECT_NE(mxGetString(t.get(), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "abc");
  Array n = scalar(3);
  EXPECT_FALSE(mxIsChar(n.get()));
  EXPECT_EQ(mxGetScalar(doubleMatrix(0, 0).get()), 0.0);
}
