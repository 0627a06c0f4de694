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
  std::size_t interruptPolls = 0;       // queries of utIsInterruptPending
  std::vector<std::size_t> flushedAt;   // length of `printed` at each mexEvalString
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

// Largest array or scratch block, in bytes, that the host hands out; a
// larger request abandons the call with "Out of memory.", as a host does when
// its memory runs out.  0, the default, sets no limit.
MEXHOST_API void setAllocationLimit(std::size_t bytes);

// Number of elements the array's data holds: nzmax for a sparse array (at
// least 1), one per position for every other array.
MEXHOST_API std::size_t storedElements(const mxArray* array);

// Test hook of the interrupt query: from the `afterPolls`-th query of the
// next call on (1 is the first), utIsInterruptPending answers true, as if the
// user had pressed Ctrl-C.  0 turns it off.  Applies to the next call only.
MEXHOST_API void interruptAfterPolls(std::size_t afterPolls);

}  // namespace mexhost

#endif
