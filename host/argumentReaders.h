// Reads a host array into the plain description that the cores' validate()
// judges (common/Argument.h): one reading per argument, no rule.  Call on the
// host's thread only.
#ifndef KELVANE_TORVISH_ARGUMENT_READERS_H
#define KELVANE_TORVISH_ARGUMENT_READERS_H

#include <cstddef>
#include <string>
#include <vector>

#include "Argument.h"
#include "mex.h"

namespace {

// Longer texts are cut: no name or mode of a module comes near this.
constexpr std::size_t longestTextRead = 1024;

inline kt::Argument readArgument(const mxArray* a) {
  kt::Argument argument;
  if (a == nullptr) return argument;
  using Class = kt::Argument::Class;
  if (mxIsDouble(a))
    argument.type = Class::doubles;
  else if (mxIsLogical(a))
    argument.type = Class::logicals;
  else if (mxIsChar(a))
    argument.type = Class::text;
  else if (mxIsNumeric(a))
    argument.type = Class::otherNumbers;
  else
    argument.type = Class::other;
  argument.complex = mxIsComplex(a);
  argument.sparse = mxIsSparse(a);
  const std::size_t count = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
  const mwSize* dims = mxGetDimensions(a);
  argument.dimensions.assign(dims, dims + count);
  const bool hasElements = mxGetNumberOfElements(a) >= 1;
  if (argument.isNumberOrLogical() && hasElements) argument.first = mxGetScalar(a);
  if (!argument.sparse) {
    if (argument.type == Class::doubles) argument.doubles = mxGetPr(a);
    if (argument.type == Class::logicals)
      argument.logicals = reinterpret_cast<const unsigned char*>(mxGetLogicals(a));
  }
  if (argument.type == Class::text) {
    const std::size_t length = static_cast<std::size_t>(mxGetNumberOfElements(a));
    std::vector<char> buffer((length < longestTextRead ? length : longestTextRead) + 1, '\0');
    mxGetString(a, buffer.data(), buffer.size());
    argument.text = buffer.data();
  }
  return argument;
}

// The arguments of a call, in order.
inline std::vector<kt::Argument> readArguments(int count, const mxArray* arrays[]) {
  std::vector<kt::Argument> arguments;
  arguments.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) arguments.push_back(readArgument(arrays[i]));
  return arguments;
}

}  // namespace

#endif
