// What every module's entry file needs around its mexFunction: the export
// mark, the refusal through the host's error call, the core's refusal handed
// to it, a guard that keeps C++ exceptions of the parallel work from reaching
// the host, and the printing of progress lines.
#ifndef KELVANE_TORVISH_MODULE_ENTRY_H
#define KELVANE_TORVISH_MODULE_ENTRY_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "Refusal.h"
#include "hostOutput.h"
#include "largeBlocks.h"
#include "mex.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The host's error call abandons the call and never returns.
[[noreturn]] inline void refuse(const char* identifier, const char* text) {
  mexErrMsgIdAndTxt(identifier, "%s", text);
  std::abort();  // not reached
}

// Declared first in an entry, so that it ends after everything the call
// made.  The call's worker threads allocated from heaps of their own
// (glibc keeps one per thread), and what they freed stays in those heaps:
// as the next calls' tasks fall to other workers, every heap grows to the
// largest call it has seen, and the session's memory creeps up.  Handing
// the free pages back, and the large blocks kept for reuse
// (common/largeBlocks.h), costs a fraction of a millisecond, so it is done
// after a call of 10 ms or more, or when a second has passed since the last
// time.
class WorkerHeapsReturned {
 public:
  WorkerHeapsReturned() : start_(std::chrono::steady_clock::now()) {}
  WorkerHeapsReturned(const WorkerHeapsReturned&) = delete;
  WorkerHeapsReturned& operator=(const WorkerHeapsReturned&) = delete;
  ~WorkerHeapsReturned() {
    static std::chrono::steady_clock::time_point last{};
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::milliseconds(10) && now - last < std::chrono::seconds(1)) return;
    kt::releaseMappedCache();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    last = std::chrono::steady_clock::now();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Runs answer(), which returns the core's kt::Refusal, and refuses the call
// with it once everything answer() made is gone: a host whose error call
// does not unwind the stack would leak it.
template <typename Answer>
void refuseIfRefused(Answer answer) {
  char identifier[128];
  char message[1024];
  {
    const WorkerHeapsReturned heaps;
    const kt::Refusal refusal = answer();
    if (!refusal) return;
    std::snprintf(identifier, sizeof identifier, "%s", refusal.identifier.c_str());
    std::snprintf(message, sizeof message, "%s", refusal.message.c_str());
  }
  refuse(identifier, message);
}

// A line on the host's console, shown at once.  Host's thread only.
inline void printHostLine(const std::string& line) {
  mexPrintf("%s\n", line.c_str());
  flushHostOutput();
}

// Runs work() and returns null, or the text for the failure that ended it.
// An uncaught C++ exception in the host ends the user's session, so nothing
// may leave.  work() must not call the host's error call: that call may
// itself leave by an exception, which this would swallow.
template <typename Work>
const char* failureOf(Work work, const char* outOfMemory, const char* failed) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  } catch (...) {
    return failed;
  }
  return nullptr;
}

}  // namespace

#endif
