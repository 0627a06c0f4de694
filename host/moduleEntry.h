// What every module's entry file needs around its mexFunction: the export
// mark, the refusal through the host's error call, and a guard that keeps
// C++ exceptions of the parallel work from reaching the host.
#ifndef KELVANE_TORVISH_MODULE_ENTRY_H
#define KELVANE_TORVISH_MODULE_ENTRY_H

#include <cstdlib>
#include <exception>
#include <new>

#include "mex.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The host's error call abandons the call and never returns.
[[noreturn]] void refuse(const char* identifier, const char* text) {
  mexErrMsgIdAndTxt(identifier, "%s", text);
  std::abort();  // not reached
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
