// What the photograph path's module entries share: a host array read into
// the core's HostArray record as it is (no rule applied), and the core's
// refusals through the host's error call.
#ifndef PHOTOGRAPH_ENTRY_H
#define PHOTOGRAPH_ENTRY_H

#include <cstddef>

#include "Refusal.h"
#include "hostArray.h"
#include "mex.h"
#include "moduleEntry.h"

namespace {

photograph::HostArray readHostArray(const mxArray* a) {
  using photograph::ElementType;
  photograph::HostArray h;
  const mwSize n = mxGetNumberOfDimensions(a);
  const mwSize* dims = mxGetDimensions(a);
  for (mwSize i = 0; i < n; ++i) h.dims.push_back(static_cast<std::size_t>(dims[i]));
  h.numeric = mxIsNumeric(a);
  h.real = !mxIsComplex(a);
  h.sparse = mxIsSparse(a);
  switch (mxGetClassID(a)) {
    case mxUINT8_CLASS: h.type = ElementType::uint8; h.className = "uint8"; break;
    case mxUINT16_CLASS: h.type = ElementType::uint16; h.className = "uint16"; break;
    case mxSINGLE_CLASS: h.type = ElementType::single; h.className = "single"; break;
    case mxDOUBLE_CLASS: h.type = ElementType::double_; h.className = "double"; break;
    case mxLOGICAL_CLASS: h.type = ElementType::logical; h.className = "logical"; break;
    case mxINT8_CLASS: h.className = "int8"; break;
    case mxINT16_CLASS: h.className = "int16"; break;
    case mxINT32_CLASS: h.className = "int32"; break;
    case mxINT64_CLASS: h.className = "int64"; break;
    case mxUINT32_CLASS: h.className = "uint32"; break;
    case mxUINT64_CLASS: h.className = "uint64"; break;
    case mxCHAR_CLASS: h.className = "char"; break;
    case mxCELL_CLASS: h.className = "cell"; break;
    case mxSTRUCT_CLASS: h.className = "struct"; break;
    default: h.className = "unknown"; break;
  }
  // A sparse array's storage holds its non-zeros only: the values are not
  // offered (the hosts hand over full arrays).
  if (h.type != ElementType::other && !h.sparse && !mxIsEmpty(a)) h.data = mxGetData(a);
  return h;
}

void refuseIf(const kt::Refusal& r) {
  if (r.refused()) refuse(r.identifier.c_str(), r.message.c_str());
}

}  // namespace

#endif
