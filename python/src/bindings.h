// The bindings of each core, added to the extension module by coreModule.cpp.
#ifndef DEBLURKIT_BINDINGS_H
#define DEBLURKIT_BINDINGS_H

#include <pybind11/pybind11.h>

namespace deblurkit {

void bindProjection(pybind11::module_& module);
void bindRetrieval(pybind11::module_& module);
// Where the build holds the photograph core (DEBLURKIT_PHOTOGRAPH).
void bindPhotograph(pybind11::module_& module);

}  // namespace deblurkit

#endif
