// What every binding of the extension module shares: the core's refusals as
// Python exceptions, and the core's parallel work run on worker threads
// while the calling Python thread, without the GIL, watches it.
#ifndef DEBLURKIT_PYTHON_CALL_H
#define DEBLURKIT_PYTHON_CALL_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <optional>
#include <string>

#include "Refusal.h"
#include "watchedWork.h"

namespace deblurkit {

namespace py = pybind11;

// Raises the refusal as the exception deblurkit._errors.refusal makes of
// it: a RefusedValueError or RefusedTypeError carrying its identifier.
[[noreturn]] inline void raiseRefusal(const kt::Refusal& refusal) {
  py::object error =
      py::module_::import("deblurkit._errors").attr("refusal")(refusal.identifier, refusal.message);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

inline void raiseIfRefused(const kt::Refusal& refusal) {
  if (refusal.refused()) raiseRefusal(refusal);
}

// Runs work() on `threads` worker threads with the GIL released.  The
// calling thread wakes at every poll of runWatched to run Python's signal
// handlers (Ctrl-C raises KeyboardInterrupt there) and then tick(), both
// with the GIL held.  An exception from a handler or from tick sets `stop`,
// and is raised once every worker has left the work, so that nothing the
// work uses is released under it.  An exception of work() is passed on
// likewise (std::bad_alloc becomes MemoryError).
template <typename Work, typename Tick>
void runWatchedFromPython(int threads, std::atomic<bool>& stop, Work work, Tick tick) {
  std::optional<py::error_already_set> raised;
  {
    py::gil_scoped_release release;
    runWatched(threads, stop, work, [&] {
      if (raised) return;
      py::gil_scoped_acquire hold;
      try {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        tick();
      } catch (py::error_already_set& error) {
        raised.emplace(std::move(error));
        stop.store(true, std::memory_order_relaxed);
      }
    });
  }
  if (raised) throw *raised;
}

}  // namespace deblurkit

#endif
