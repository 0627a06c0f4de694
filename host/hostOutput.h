// Makes what a module printed with mexPrintf appear at once, while the call
// still runs: hosts buffer it otherwise until the call returns.  Call on the
// host's thread only.
#ifndef KELVANE_TORVISH_HOST_OUTPUT_H
#define KELVANE_TORVISH_HOST_OUTPUT_H

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

#include "mex.h"

namespace {

void flushHostOutput() {
  // GNU Octave is asked through its own flush, which runs no interpreter
  // code: evaluating a command would act on a pending Ctrl-C at once, in the
  // middle of the call.  MATLAB refreshes its command window.
#if defined(__unix__) || defined(__APPLE__)
  static void (*const octaveFlush)() =
      reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "_ZN6octave12flush_stdoutEv"));
  if (octaveFlush != nullptr) {
    octaveFlush();
    return;
  }
#endif
  mexEvalString("drawnow;");
}

}  // namespace

#endif
