// Unloading one module while the other stays loaded: once the unload
// returns, no worker thread may be left that could still be returning
// through the unloaded module's code (the host unmaps it right after).  A
// worker that ended its last task is still inside the task's code for a
// moment, so the only safe state is that the workers have ended.
#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testHost.h"

namespace {

using testhost::Array;

std::size_t threadCount() {
  std::size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// The threads after an unload: a worker that has ended may still be
// leaving the kernel's list for a moment.
std::size_t threadCountSettled(std::size_t atMost) {
  std::size_t count = threadCount();
  for (int wait = 0; wait < 100 && count > atMost; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = threadCount();
  }
  return count;
}

struct Calls {
  Array spectrum = testhost::doubleMatrix(16, 16, std::vector<double>(256, 1.0));
  Array kernelSize = testhost::scalar(3), tries = testhost::scalar(8), iterations = testhost::scalar(101);
  Array image = testhost::doubleMatrix(16, 16, std::vector<double>(256, 1.0));
  Array directions = testhost::doubleMatrix(4, 1, {1, 2, 3, 4});

  bool retrieve(testhost::Module& kelvane) const {
    return kelvane.call(2, {spectrum.get(), kernelSize.get(), tries.get(), iterations.get()}).ok();
  }
  bool project(testhost::Module& torvish) const {
    return torvish.call(1, {directions.get(), directions.get(), image.get(), image.get()}).ok();
  }
};

TEST(ModuleUnload, NoWorkerThreadOutlivesTheUnloadOfEitherModule) {
  if (threadCount() == 0) GTEST_SKIP() << "no /proc/self/task to count threads";
  const Calls calls;
  {
    // A first call alone, so that threads the process starts once (a
    // sanitizer's, the runtime's) are counted in `before`.
    testhost::Module kelvane(KELVANE_MODULE_PATH);
    ASSERT_TRUE(calls.retrieve(kelvane));
  }
  const std::size_t before = threadCount();
  for (const bool kelvaneFirst : {true, false}) {
    SCOPED_TRACE(kelvaneFirst ? "Kelvane unloaded first" : "Torvish unloaded first");
    testhost::Module kelvane(KELVANE_MODULE_PATH);
    testhost::Module torvish(TORVISH_MODULE_PATH);
    ASSERT_TRUE(calls.project(torvish));
    ASSERT_TRUE(calls.retrieve(kelvane));
    testhost::Module& first = kelvaneFirst ? kelvane : torvish;
    testhost::Module& second = kelvaneFirst ? torvish : kelvane;
    first.unload();
    EXPECT_LE(threadCountSettled(before), before);
    // The module left loaded starts new workers and lets them go the same way.
    ASSERT_TRUE(kelvaneFirst ? calls.project(second) : calls.retrieve(second));
    second.unload();
    EXPECT_LE(threadCountSettled(before), before);
  }
}

}  // namespace
