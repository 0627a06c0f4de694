// Python values as the cores' call arguments (common/Argument.h): the
// binding only says what kind of value each is and where its data lie;
// every rule about them is the core's validate(), so a Python call is
// refused with the words of the Octave call that passes the same values.
#ifndef DEBLURKIT_PYTHON_ARGUMENTS_H
#define DEBLURKIT_PYTHON_ARGUMENTS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <deque>
#include <vector>

#include "Argument.h"

namespace deblurkit {

namespace py = pybind11;

// Converts values and keeps alive the arrays their Arguments point into,
// for as long as the request is in use.
class PythonArguments {
 public:
  // None: absent.  bool: a logical; int and float: a double; str: text.
  // Anything numpy reads as an array of real numbers: doubles (bool arrays:
  // logicals), in column-major order, so that element [i, j] of a numpy
  // matrix is element (i+1, j+1) of the host's; a 1-D array of n values is
  // an n x 1 column and a 0-D array 1 x 1.  Complex arrays are marked
  // complex; every other object is of class `other`.
  kt::Argument convert(py::handle value) {
    kt::Argument a;
    if (value.is_none()) return a;
    if (py::isinstance<py::bool_>(value)) return kt::Argument::flag(value.cast<bool>());
    if (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value))
      return kt::Argument::number(value.cast<double>());
    if (py::isinstance<py::str>(value)) return kt::Argument::string(value.cast<std::string>());
    a.type = kt::Argument::Class::other;
    a.dimensions = {1, 1};
    py::array array;
    if (py::isinstance<py::array>(value)) {
      array = py::reinterpret_borrow<py::array>(value);
    } else {
      try {
        array = py::reinterpret_borrow<py::array>(py::module_::import("numpy").attr("asarray")(value));
      } catch (py::error_already_set&) {
        return a;
      }
    }
    const char kind = array.dtype().kind();
    a.dimensions = dimensionsOf(array);
    if (kind == 'b') {
      auto bytes = py::array_t<bool, py::array::f_style | py::array::forcecast>::ensure(array);
      held_.push_back(bytes);
      a.type = kt::Argument::Class::logicals;
      a.logicals = reinterpret_cast<const unsigned char*>(bytes.data());
      a.first = bytes.size() > 0 && a.logicals[0] != 0 ? 1.0 : 0.0;
    } else if (kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c') {
      py::object real = kind == 'c' ? array.attr("real") : py::object(array);
      auto doubles = py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(real);
      held_.push_back(doubles);
      a.type = kt::Argument::Class::doubles;
      a.complex = kind == 'c';
      a.doubles = doubles.data();
      a.first = doubles.size() > 0 ? a.doubles[0] : 0.0;
    }
    return a;
  }

  std::vector<kt::Argument> convertAll(const py::sequence& values) {
    std::vector<kt::Argument> arguments;
    arguments.reserve(values.size());
    for (py::handle value : values) arguments.push_back(convert(value));
    return arguments;
  }

 private:
  static std::vector<std::size_t> dimensionsOf(const py::array& array) {
    std::vector<std::size_t> dimensions;
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
      dimensions.push_back(static_cast<std::size_t>(array.shape(d)));
    if (dimensions.empty()) dimensions = {1, 1};
    if (dimensions.size() == 1) dimensions.push_back(1);
    return dimensions;
  }

  std::deque<py::object> held_;
};

}  // namespace deblurkit

#endif
