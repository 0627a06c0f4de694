// Host-side controls of the standalone host, used by the test harness only.
// Modules never include this.
#ifndef KELVANE_TORVISH_MEXHOST_H
#define KELVANE_TORVISH_MEXHOST_H

#include <cstddef>
#include <string>
#include <vector>

#include "mex.h"

namespace mexhost {

// Thrown by mexErrMsgTxt and mexErrMsgIdAndTxt to abandon a call.  Only the
// harness catches it; it carries nothing, the text is in the call record.
struct MEXHOST_API AbandonedCall {};

// What the host recorded about one call into a module.
struct CallRecord {
  bool abandoned = false;
  std::string errorId;
  std::string errorText;
  std::string printed;
  std::size_t leftoverAllocations = 0;  // mxMalloc blocks still held at the end
  std::size_t hostCallsFromWorkers = 0;
};

using AtExitFunction = void (*)();

// Starts a call on this thread: the calling thread becomes the host thread,
// allocations and arrays are tracked from here on.
MEXHOST_API void beginCall(std::vector<AtExitFunction>* atExitList);

// Ends the call: releases the scratch memory the call still holds, destroys
// the arrays it created except `kept` (the results handed back) and returns
// the record.
MEXHOST_API CallRecord endCall(bool abandoned, const std::vector<mxArray*>& kept);

// Number of arrays alive in the host (created and not destroyed).
MEXHOST_API std::size_t liveArrays();

}  // namespace mexhost

#endif
