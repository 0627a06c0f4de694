// One argument of a call as any host hands it over: its class, shape and
// data, in plain types.  A host entry reads each of its arrays into one of
// these and leaves every rule about them to the core's validate(), so that
// the MEX entries, a Python binding and a command line refuse the same calls
// with the same words.  Data are only pointed to: the host's arrays must
// outlive the request and the run.
#ifndef KT_COMMON_ARGUMENT_H
#define KT_COMMON_ARGUMENT_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kt {

struct Argument {
  enum class Class {
    absent,        // not given
    doubles,       // IEEE doubles
    logicals,      // one byte per element, nonzero: true
    text,          // characters
    otherNumbers,  // any other numeric class (single, integers)
    other,         // anything else (cells, structures, functions, ...)
  };

  Class type = Class::absent;
  bool complex = false;
  bool sparse = false;
  std::vector<std::size_t> dimensions;  // the host's, at least two for an array
  // Column-major data of a full array (element (r, c) at r + c * rows); null
  // otherwise.  A 1 x 1 double may leave `doubles` null: `first` holds it.
  const double* doubles = nullptr;          // doubles: the real parts
  const unsigned char* logicals = nullptr;  // logicals
  // The first element as a double, as the host's scalar read gives it, for
  // numbers and logicals with at least one element.
  double first = 0.0;
  std::string text;  // text

  bool given() const { return type != Class::absent; }
  bool isMatrix() const { return dimensions.size() == 2; }
  std::size_t rows() const { return dimensions.empty() ? 0 : dimensions[0]; }
  std::size_t columns() const {
    std::size_t c = 1;
    for (std::size_t d = 1; d < dimensions.size(); ++d) c *= dimensions[d];
    return dimensions.empty() ? 0 : c;
  }
  std::size_t elements() const { return dimensions.empty() ? 0 : rows() * columns(); }
  bool isNumberOrLogical() const {
    return type == Class::doubles || type == Class::logicals || type == Class::otherNumbers;
  }
  // The double data, also of a 1 x 1 value given by its first element alone.
  const double* doubleData() const {
    if (doubles != nullptr || type != Class::doubles || sparse || elements() != 1) return doubles;
    return &first;
  }

  // ---- what a binding without host arrays passes ---------------------------
  static Argument number(double value) {
    Argument a;
    a.type = Class::doubles;
    a.dimensions = {1, 1};
    a.first = value;
    return a;
  }
  static Argument flag(bool value) {
    Argument a;
    a.type = Class::logicals;
    a.dimensions = {1, 1};
    a.first = value ? 1.0 : 0.0;
    a.logicals = value ? &trueByte : &falseByte;
    return a;
  }
  static Argument string(std::string value) {
    Argument a;
    a.type = Class::text;
    a.dimensions = {1, value.size()};
    a.text = std::move(value);
    return a;
  }
  // rows x columns doubles, column-major.
  static Argument matrix(const double* values, std::size_t rows, std::size_t columns) {
    Argument a;
    a.type = Class::doubles;
    a.dimensions = {rows, columns};
    a.doubles = values;
    a.first = rows * columns > 0 && values != nullptr ? values[0] : 0.0;
    return a;
  }
  static Argument logicalMatrix(const unsigned char* values, std::size_t rows,
                                std::size_t columns) {
    Argument a;
    a.type = Class::logicals;
    a.dimensions = {rows, columns};
    a.logicals = values;
    a.first = rows * columns > 0 && values != nullptr && values[0] != 0 ? 1.0 : 0.0;
    return a;
  }

 private:
  static constexpr unsigned char trueByte = 1;
  static constexpr unsigned char falseByte = 0;
};

}  // namespace kt

#endif
