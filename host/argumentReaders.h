// Readers of call arguments shared by the modules' entry files: each checks
// one kind of argument and refuses the call, with the caller's identifier and
// message, when the argument is not of that kind.  Messages are formatted
// into fixed buffers, so that nothing is left to release when the host's
// error call abandons the call.
#ifndef KELVANE_TORVISH_ARGUMENT_READERS_H
#define KELVANE_TORVISH_ARGUMENT_READERS_H

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "mex.h"
#include "moduleEntry.h"

namespace {

inline bool equalsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// ---- predicates ------------------------------------------------------------

inline bool isMatrix(const mxArray* a) { return mxGetNumberOfDimensions(a) == 2; }

inline bool isRealFullDouble(const mxArray* a) {
  return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

inline bool isRealFullDoubleMatrix(const mxArray* a) { return isRealFullDouble(a) && isMatrix(a); }

inline bool isFullLogicalMatrix(const mxArray* a) {
  return mxIsLogical(a) && !mxIsSparse(a) && isMatrix(a);
}

// Numeric or logical, with at least one element: mxGetScalar reads its first.
inline bool isNumber(const mxArray* a) {
  return (mxIsNumeric(a) || mxIsLogical(a)) && mxGetNumberOfElements(a) >= 1;
}

// The same, real and full: the host's scalar read of a sparse array gives
// its first nonzero, not its first element.
inline bool isRealFullNumber(const mxArray* a) {
  return isNumber(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

inline bool isSquareOfSide(const mxArray* a, std::size_t side) {
  return static_cast<std::size_t>(mxGetM(a)) == side && static_cast<std::size_t>(mxGetN(a)) == side;
}

bool truncatesToInt32(double value) {
  return std::isfinite(value) && value > -2147483649.0 && value < 2147483648.0;
}

// ---- refusals with a formatted text ---------------------------------------

template <typename... Values>
[[noreturn]] inline void refuseFormatted(const char* identifier, const char* format,
                                         Values... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  refuse(identifier, text);
}

// ---- readers ------------------------------------------------------------------

// A single real number (numeric or logical, one element) as a double.  A value that
// is not a number is refused with `message`; an array of several numbers
// with `notScalarIdentifier` and a message naming `name`.
inline double readNumber(const mxArray* a, const char* name, const char* identifier,
                         const char* message, const char* notScalarIdentifier) {
  // A complex value would lose its imaginary part.
  if (!isNumber(a) || mxIsComplex(a)) refuse(identifier, message);
  if (mxGetNumberOfElements(a) != 1)
    refuseFormatted(notScalarIdentifier, "%s must be a single number, not an array of %zu elements",
                    name, static_cast<std::size_t>(mxGetNumberOfElements(a)));
  return mxGetScalar(a);
}

// A single number that becomes an int: it must truncate into the signed
// 32-bit range.
inline int readInteger(const mxArray* a, const char* name, const char* identifier,
                       const char* message, const char* notScalarIdentifier) {
  const double value = readNumber(a, name, identifier, message, notScalarIdentifier);
  if (!truncatesToInt32(value)) refuse(identifier, message);
  return static_cast<int>(value);
}

// An N x N real, full double matrix: its data.  A value of another kind is
// refused with classMessage, one of another size with sizeMessage.
inline const double* readSquareDoubles(const mxArray* a, std::size_t side, const char* identifier,
                                       const char* classMessage, const char* sizeMessage) {
  if (!isRealFullDoubleMatrix(a)) refuse(identifier, classMessage);
  if (!isSquareOfSide(a, side)) refuse(identifier, sizeMessage);
  return mxGetPr(a);
}

// The same for an N x N full logical matrix: its bytes.
inline const unsigned char* readSquareLogicals(const mxArray* a, std::size_t side,
                                               const char* identifier, const char* classMessage,
                                               const char* sizeMessage) {
  if (!isFullLogicalMatrix(a)) refuse(identifier, classMessage);
  if (!isSquareOfSide(a, side)) refuse(identifier, sizeMessage);
  return reinterpret_cast<const unsigned char*>(mxGetLogicals(a));
}

// Text into buffer (at most size - 1 characters, a longer text is cut);
// false when the value is not text.
inline bool readText(const mxArray* a, char* buffer, std::size_t size) {
  if (!mxIsChar(a)) return false;
  mxGetString(a, buffer, size);
  return true;
}

}  // namespace

#endif
