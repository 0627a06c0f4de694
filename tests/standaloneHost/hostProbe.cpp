// A probe module for the standalone host: its first input names what to do.
#include <cstring>

#include "mex.h"
#include "moduleEntry.h"

namespace {
int exitCalls = 0;
void countExit() { ++exitCalls; }
}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  char what[32] = {0};
  if (nrhs > 0) mxGetString(prhs[0], what, sizeof what);
  if (std::strcmp(what, "error") == 0) {
    mxMalloc(16);  // abandoned with memory held: the host releases it
    plhs[0] = mxCreateDoubleMatrix(2, 2, mxREAL);
    mexErrMsgIdAndTxt("probe:error", "refused %d", 7);
  } else if (std::strcmp(what, "keep") == 0) {
    mxMalloc(16);
  } else if (std::strcmp(what, "print") == 0) {
    mexPrintf("hello %s\n", "host");
  } else if (std::strcmp(what, "atexit") == 0) {
    mexAtExit(countExit);
  }
  if (nlhs > 0 && plhs[0] == nullptr) {
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxGetPr(plhs[0])[0] = exitCalls;
  }
}
