// An input as a host handed it over, before any rule was applied: its class,
// shape and values.  The hosts read their arrays into this record and
// nothing more; the requests' validate() owns every rule about them.
#ifndef PHOTOGRAPH_HOST_ARRAY_H
#define PHOTOGRAPH_HOST_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace photograph {

enum class ElementType { uint8, uint16, single, double_, logical, other };

struct HostArray {
  bool numeric = false;        // a numeric class (not logical, text, cell, struct)
  bool real = true;            // no imaginary part
  bool sparse = false;
  ElementType type = ElementType::other;
  std::string className;       // as the host names it, for messages
  std::vector<std::size_t> dims;  // at least two
  const void* data = nullptr;  // column-major real values of `type`

  std::size_t count() const {
    std::size_t n = dims.empty() ? 0 : 1;
    for (std::size_t d : dims) n *= d;
    return n;
  }
  bool empty() const { return count() == 0; }
  bool scalar() const { return count() == 1; }
  std::size_t dim(std::size_t i) const { return i < dims.size() ? dims[i] : 1; }
  // Dimensions without trailing ones (at least two).
  std::size_t ndims() const {
    std::size_t n = dims.size();
    while (n > 2 && dims[n - 1] == 1) --n;
    return n < 2 ? 2 : n;
  }
  // Element i as a double (0 for a type without values).
  double value(std::size_t i) const {
    switch (type) {
      case ElementType::uint8: return static_cast<const std::uint8_t*>(data)[i];
      case ElementType::uint16: return static_cast<const std::uint16_t*>(data)[i];
      case ElementType::single: return static_cast<const float*>(data)[i];
      case ElementType::double_: return static_cast<const double*>(data)[i];
      case ElementType::logical: return static_cast<const unsigned char*>(data)[i] ? 1.0 : 0.0;
      default: return 0.0;
    }
  }
  bool hasValues() const { return type != ElementType::other && data != nullptr; }
};

}  // namespace photograph

#endif
