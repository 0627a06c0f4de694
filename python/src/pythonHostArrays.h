// Python values as the photograph core's host arrays (photograph/hostArray.h):
// class, shape and column-major data, no rule applied, so that validate()
// refuses a Python call with the words of the Octave call that passes the
// same values.
#ifndef DEBLURKIT_PYTHON_HOST_ARRAYS_H
#define DEBLURKIT_PYTHON_HOST_ARRAYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <deque>
#include <string>

#include "hostArray.h"

namespace deblurkit {

namespace py = pybind11;

class PythonHostArrays {
 public:
  // None: an empty double matrix (Octave's []), an option not given.
  // bool: a 1 x 1 logical; int, float and numpy integer scalars: a 1 x 1
  // double; str: char.  numpy arrays
  // keep their class (uint8, uint16, float32 as single, float64 as double,
  // bool as logical; other integers are named and carry no values), in
  // column-major order, a 1-D array as a column.  Other objects are of an
  // unknown class.
  photograph::HostArray convert(py::handle value) {
    using photograph::ElementType;
    photograph::HostArray h;
    if (value.is_none()) {
      h.numeric = true;
      h.type = ElementType::double_;
      h.className = "double";
      h.dims = {0, 0};
      return h;
    }
    if (py::isinstance<py::str>(value)) {
      h.className = "char";
      h.dims = {1, static_cast<std::size_t>(py::len(value))};
      return h;
    }
    py::module_ numpy = py::module_::import("numpy");
    py::object given = py::reinterpret_borrow<py::object>(value);
    // Python's numbers and numpy's integer scalars are the host's doubles.
    if (!py::isinstance<py::bool_>(value) &&
        (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
         py::isinstance(value, numpy.attr("integer"))))
      given = numpy.attr("float64")(value);
    py::array array;
    try {
      array = py::reinterpret_borrow<py::array>(numpy.attr("asarray")(given));
    } catch (py::error_already_set&) {
      h.className = "unknown";
      h.dims = {1, 1};
      return h;
    }
    for (py::ssize_t d = 0; d < array.ndim(); ++d) h.dims.push_back(static_cast<std::size_t>(array.shape(d)));
    if (h.dims.empty()) h.dims = {1, 1};
    if (h.dims.size() == 1) h.dims.push_back(1);
    const py::dtype dtype = array.dtype();
    const char kind = dtype.kind();
    const auto size = dtype.itemsize();
    h.numeric = kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c';
    h.real = kind != 'c';
    if (kind == 'b') {
      h.type = ElementType::logical;
      h.className = "logical";
    } else if (kind == 'u' && size == 1) {
      h.type = ElementType::uint8;
      h.className = "uint8";
    } else if (kind == 'u' && size == 2) {
      h.type = ElementType::uint16;
      h.className = "uint16";
    } else if ((kind == 'f' && size == 4) || (kind == 'c' && size == 8)) {
      h.type = ElementType::single;
      h.className = "single";
    } else if (kind == 'f' || kind == 'c') {  // float64, and float16 or long double as doubles
      h.type = ElementType::double_;
      h.className = "double";
    } else if (kind == 'i' || kind == 'u') {
      h.className = (kind == 'i' ? "int" : "uint") + std::to_string(8 * size);
    } else {
      h.className = "unknown";
    }
    if (h.type == ElementType::other || h.dims.empty() || array.size() == 0) return h;
    // The real part, column-major, in the class's own element type.
    py::object real = kind == 'c' ? array.attr("real") : py::object(array);
    py::object target = numpy.attr("asfortranarray")(
        real, py::arg("dtype") = numpyType(h.type));
    held_.push_back(target);
    h.data = py::reinterpret_borrow<py::array>(target).data();
    return h;
  }

 private:
  static const char* numpyType(photograph::ElementType type) {
    switch (type) {
      case photograph::ElementType::uint8: return "uint8";
      case photograph::ElementType::uint16: return "uint16";
      case photograph::ElementType::single: return "float32";
      case photograph::ElementType::logical: return "bool";
      default: return "float64";
    }
  }

  std::deque<py::object> held_;
};

}  // namespace deblurkit

#endif
