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
  // GNU Octave flushes its standard output; MATLAB refreshes its command
  // window.  Octave is told apart by a symbol that only it exports.
#if defined(__unix__) || defined(__APPLE__)
  static const bool octave = dlsym(RTLD_DEFAULT, "octave_interrupt_state") != nullptr;
#else
  static const bool octave = false;
#endif
  mexEvalString(octave ? "fflush(stdout);" : "drawnow;");
}

}  // namespace

#endif
