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
  } else if (std::strcmp(what, "struct") == 0 || std::strcmp(what, "struct-error") == 0) {
    // A struct holding a struct, as a module returns its info.
    const char* outer[] = {"name", "inner"};
    const char* inner[] = {"value"};
    mxArray* s = mxCreateStructMatrix(1, 1, 2, outer);
    mxArray* t = mxCreateStructMatrix(1, 1, 1, inner);
    mxSetFieldByNumber(t, 0, 0, mxCreateDoubleScalar(3.5));
    mxSetField(s, 0, "name", mxCreateString("probe"));
    mxSetField(s, 0, "inner", t);
    plhs[0] = s;
    if (what[6] == '-') mexErrMsgIdAndTxt("probe:error", "refused with a struct");
  } else if (std::strcmp(what, "atexit") == 0) {
    mexAtExit(countExit);
  }
  if (nlhs > 0 && plhs[0] == nullptr) {
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxGetPr(plhs[0])[0] = exitCalls;
  }
}
