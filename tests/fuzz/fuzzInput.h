// Decoding of fuzzer bytes into host arrays for the entry points.
//
// Every choice reads from the byte stream; once the bytes run out every read
// gives 0, and 0 always selects the plain, well-formed choice, so short
// inputs make ordinary calls and the fuzzer has to earn each hostile one.
// Large arrays are filled from a few bytes (a pattern and a handful of
// planted values), so that the fields after an array stay under the
// fuzzer's control.
#ifndef KELVANE_TORVISH_FUZZ_INPUT_H
#define KELVANE_TORVISH_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testHost.h"

namespace fuzz {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  // 0 .. n-1 for n from 1 to 256.
  unsigned below(unsigned n) { return n <= 1 ? 0 : byte() % n; }
  // True with about the given chance; false on a zero byte.
  bool oneIn(unsigned n) { return n <= 1 || (byte() % n) == n - 1; }
  std::uint32_t word() {
    std::uint32_t w = byte();
    w = (w << 8) | byte();
    w = (w << 8) | byte();
    return (w << 8) | byte();
  }

  // A number: mostly plain (small integers, simple fractions, 0 for a zero
  // byte), sometimes one of the values that break careless code.
  double number();
  // One of NaN, the infinities, -0, the extremes of double, denormals and
  // the values around the limits of 32-bit integers.
  double special();

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Classes of arrays that the fuzz targets pass.  Complex and sparse are
// kinds of their own; char and logical are never complex.
enum class Kind {
  realDouble,
  complexDouble,
  sparseDouble,
  single,
  int8,
  uint8,
  int16,
  uint16,
  int32,
  uint32,
  int64,
  uint64,
  logical,
  text,
  count
};

// The arguments of one call: the arrays, what each stores (for the
// before/after comparison) and a short description of each for reports.
struct CallInputs {
  std::vector<testhost::Array> arrays;
  std::vector<std::string> descriptions;

  void add(testhost::Array array, std::string description);
  void replace(std::size_t index, testhost::Array array, std::string description);
  std::vector<const mxArray*> pointers() const;
  std::string describe() const;
};

// Shape: up to 4 dimensions, each 0 .. 24, mostly 2-D.
std::vector<mwSize> anyShape(ByteReader& r);

// An array of the given kind and shape whose elements come from a fill
// pattern chosen by the bytes: a constant, a ramp, pseudo-random plain values,
// with a few special values planted; for text the characters are printable
// or not, for logical 0 or 1.
testhost::Array arrayOf(ByteReader& r, Kind kind, const std::vector<mwSize>& dims);
// A full real double matrix filled like arrayOf, with values from `low` up
// (plain fills stay in low .. low + spread); specials are planted only when
// the bytes ask for them.
testhost::Array doubleMatrixOf(ByteReader& r, mwSize rows, mwSize cols, double low, double spread);
// A hostile argument of any kind and shape.
testhost::Array anyArray(ByteReader& r);
// A scalar-like argument holding `value`: mostly a real double 1 x 1, else
// another numeric class, logical, char, complex, sparse, or a longer or
// empty array whose first element is `value`.
testhost::Array numberArgument(ByteReader& r, double value);
// A char array: mostly 1 x n of `value`, sometimes as a column, 2-D, empty or
// 3-D, with the same characters in column-major order.
testhost::Array textArgument(ByteReader& r, const std::string& value);

std::string kindName(Kind kind);
std::string describe(const mxArray* array);
// Bytes of real data that the array stores (for sparse arrays, its nzmax
// elements; for every other array, one element per position).
std::size_t storedBytes(const mxArray* array);

// Sample value conversions that stay defined for every double (NaN, the
// infinities and out-of-range values saturate, as the hosts convert).
void storeElement(mxArray* array, std::size_t index, double value, bool imaginary);

}  // namespace fuzz

#endif
