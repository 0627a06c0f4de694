// The extension module deblurkit._core: the cores' calls with numpy arrays
// in and out.  The package's Python files read and convert the arguments
// (column-major float64, as the MEX entries get them) and give the help
// texts; these bindings fill the cores' requests and run them.
#include <pybind11/pybind11.h>

#include "bindings.h"
#include "pythonCall.h"

PYBIND11_MODULE(_core, module) {
  module.doc() = "The C++ cores of deblurkit; use the functions of the deblurkit package.";
  deblurkit::bindProjection(module);
  deblurkit::bindRetrieval(module);
#ifdef DEBLURKIT_PHOTOGRAPH
  deblurkit::bindPhotograph(module);
#endif
  // Registered by the package with os.register_at_fork (pythonCall.h).
  module.def("_before_fork", &deblurkit::ForkSafety::beforeFork);
  module.def("_after_fork_in_child", &deblurkit::ForkSafety::afterForkInChild);
}
