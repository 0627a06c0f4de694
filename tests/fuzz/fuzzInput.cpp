/*
 * Decodes a fuzzer's bytes into the mxArray arguments of a call. The argument makers draw a form,
 * a class and a shape from a ByteReader, create allocates the array, and storeElement converts
 * each double to the array's class; CallInputs then owns the arrays next to their descriptions and
 * lends out raw pointers for the call. Every draw consumes input in sequence, so adding, removing
 * or reordering one changes what existing inputs decode to.
 */
#include "fuzzInput.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace fuzz {

namespace {

// Values at which conversions and comparisons change their outcome: both sides of the 32-bit
// integer limits, 2^63, the extremes of double, and 46341, the smallest integer whose square
// exceeds 2^31 - 1. special() picks by position, so inserting an entry or changing the length
// remaps the bytes of existing inputs.
const double specials[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    -0.0,
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(),
    -std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    2147483647.0,
    2147483648.0,
    -2147483648.0,
    -2147483649.0,
    2147483647.9,
    -2147483648.9,
    4294967295.0,
    4294967296.0,
    9.2233720368547758e18,
    -9.2233720368547758e18,
    1e300,
    -1e300,
    1e-300,
    0.5,
    -0.5,
    0.9999999999999999,
    1e15,
    99.99999999,
    100.0,
    1073741824.0,
    46341.0,
    65536.0,
    -1.0,
    1.0,
};
const unsigned specialCount = sizeof specials / sizeof specials[0];

// Round to nearest and saturate into [low, high]; NaN gives 0, as the hosts
// convert doubles to integer classes.
template <typename T>
T saturate(double v) {
  // NaN must leave first: it would fail both range tests below and reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // For 64-bit types the maximum is not representable and high becomes 2^63 or 2^64. Testing with
  // >= returns the maximum before the cast could overflow. With uint8, 300 gives 255, -4 gives 0
  // and 2.5 gives 3.
  const double low = static_cast<double>(std::numeric_limits<T>::min());
  const double high = static_cast<double>(std::numeric_limits<T>::max());
  if (r <= low) return std::numeric_limits<T>::min();
  if (r >= high) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// Casting a finite double beyond the range of float is undefined in C++, so such values become
// infinity explicitly; NaN and the infinities pass through the cast.
float toSingle(double v) {
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// The three double kinds share one class; create makes them differ by its complexity flag or by
// allocating a sparse array.
mxClassID classOf(Kind kind) {
  switch (kind) {
    case Kind::realDouble:
    case Kind::complexDouble:
    case Kind::sparseDouble:
      return mxDOUBLE_CLASS;
    case Kind::single: return mxSINGLE_CLASS;
    case Kind::int8: return mxINT8_CLASS;
    case Kind::uint8: return mxUINT8_CLASS;
    case Kind::int16: return mxINT16_CLASS;
    case Kind::uint16: return mxUINT16_CLASS;
    case Kind::int32: return mxINT32_CLASS;
    case Kind::uint32: return mxUINT32_CLASS;
    case Kind::int64: return mxINT64_CLASS;
    case Kind::uint64: return mxUINT64_CLASS;
    case Kind::logical: return mxLOGICAL_CLASS;
    case Kind::text: return mxCHAR_CLASS;
    default: return mxDOUBLE_CLASS;
  }
}

// An empty list gives 1, and a single zero dimension gives 0.
std::size_t product(const std::vector<mwSize>& dims) {
  std::size_t n = 1;
  for (mwSize d : dims) n *= d;
  return n;
}

// Small generator for the pseudo-random fill; its state comes from the bytes.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the upper 31 bits, because the low bits of a generator modulo 2^64 repeat after short
    // periods.
    return static_cast<std::uint32_t>(state >> 33);
  }
};

// Writes count elements in one of four patterns, then plants up to three special values over them.
// count must be the number of stored elements, not of positions, or a sparse array would be
// written past its end.
void fill(ByteReader& r, mxArray* array, std::size_t count, bool imaginary) {
  switch (r.below(4)) {
    case 0: {
      const double c = r.number();
      for (std::size_t i = 0; i < count; ++i) storeElement(array, i, c, imaginary);
      break;
    }
    case 1: {
      // The declarators are evaluated left to right, so start takes its bytes before step. An
      // infinite step makes element 0 NaN, as infinity times zero is.
      const double start = r.number(), step = r.number();
      for (std::size_t i = 0; i < count; ++i)
        storeElement(array, i, start + step * static_cast<double>(i), imaginary);
      break;
    }
    case 2: {
      // Plain values from -16 to 112 in steps of 1/4: some reach the
      // missing-value threshold of 100.
      Lcg g{r.word()};
      for (std::size_t i = 0; i < count; ++i)
        storeElement(array, i, static_cast<double>(g.next() % 513) / 4.0 - 16.0, imaginary);
      break;
    }
    default: {
      // At most 32 elements take their own bytes, which keeps a large array from using up the
      // input; the others keep the value they were created with.
      const std::size_t own = count < 32 ? count : 32;
      for (std::size_t i = 0; i < own; ++i) storeElement(array, i, r.number(), imaginary);
      break;
    }
  }
  // The index below is taken modulo count, so an empty array has to leave here.
  if (count == 0) return;
  const unsigned planted = r.below(4);
  for (unsigned k = 0; k < planted; ++k) {
    const std::size_t index = r.word() % count;
    storeElement(array, index, r.special(), imaginary);
  }
}

// Allocates without filling and reports through stored how many elements may be written. The
// returned Array owns the mxArray.
testhost::Array create(Kind kind, const std::vector<mwSize>& dims, ByteReader& r,
                       std::size_t* stored) {
  const mxClassID id = classOf(kind);
  mxArray* array = nullptr;
  if (kind == Kind::sparseDouble) {
    const mwSize m = dims.empty() ? 0 : dims[0];
    // A sparse array has two dimensions, so any further ones are folded into the columns: 3x4x2
    // would become 3x8.
    const mwSize n = dims.size() < 2 ? 1 : product(std::vector<mwSize>(dims.begin() + 1, dims.end()));
    const std::size_t full = m * n;
    // Fewer stored elements than positions, on purpose: a module that reads
    // a sparse array as dense then reads past its data.
    const std::size_t nzmax = 1 + (full == 0 ? 0 : r.word() % full);
    array = mxCreateSparse(m, n, nzmax, mxREAL);
    *stored = nzmax;
  } else if (kind == Kind::text) {
    array = mxCreateCharArray(dims.size(), dims.data());
    *stored = product(dims);
  } else {
    array = mxCreateNumericArray(dims.size(), dims.data(), id,
                                 kind == Kind::complexDouble ? mxCOMPLEX : mxREAL);
    *stored = product(dims);
  }
  return testhost::Array(array);
}

std::string shapeText(const mxArray* a) {
  std::ostringstream out;
  const mwSize* d = mxGetDimensions(a);
  for (mwSize i = 0; i < mxGetNumberOfDimensions(a); ++i) out << (i ? "x" : "") << d[i];
  return out.str();
}

}  // namespace

// The first byte selects the range: 0 to 63 give themselves, 64 to 127 give -1 to -64, and 128 to
// 191 give eighths from -4 to 3.875. From 192 up, special() draws a second byte.
double ByteReader::number() {
  const unsigned b = byte();
  if (b < 64) return static_cast<double>(b);
  if (b < 128) return -static_cast<double>(b - 63);
  if (b < 192) return (static_cast<double>(b) - 160.0) / 8.0;
  return special();
}

double ByteReader::special() { return specials[byte() % specialCount]; }

// The index is not checked against the array, so callers stay below its stored count. A missing
// part, such as the imaginary data of a real array, is skipped.
void storeElement(mxArray* array, std::size_t index, double v, bool imaginary) {
  const mxClassID id = mxGetClassID(array);
  unsigned char* base = imaginary ? reinterpret_cast<unsigned char*>(mxGetPi(array))
                                  : static_cast<unsigned char*>(mxGetData(array));
  if (base == nullptr) return;
  unsigned char* p = base + index * mxGetElementSize(array);
  switch (id) {
    case mxDOUBLE_CLASS: std::memcpy(p, &v, 8); break;
    case mxSINGLE_CLASS: { const float f = toSingle(v); std::memcpy(p, &f, 4); break; }
    // NaN is tested separately because it compares unequal to 0 and would otherwise be stored as
    // true.
    case mxLOGICAL_CLASS: *p = (v != 0 && !std::isnan(v)) ? 1 : 0; break;
    case mxCHAR_CLASS: { const char16_t c = saturate<std::uint16_t>(v); std::memcpy(p, &c, 2); break; }
    case mxINT8_CLASS: { const std::int8_t x = saturate<std::int8_t>(v); std::memcpy(p, &x, 1); break; }
    case mxUINT8_CLASS: *p = saturate<std::uint8_t>(v); break;
    case mxINT16_CLASS: { const std::int16_t x = saturate<std::int16_t>(v); std::memcpy(p, &x, 2); break; }
    case mxUINT16_CLASS: { const std::uint16_t x = saturate<std::uint16_t>(v); std::memcpy(p, &x, 2); break; }
    case mxINT32_CLASS: { const std::int32_t x = saturate<std::int32_t>(v); std::memcpy(p, &x, 4); break; }
    case mxUINT32_CLASS: { const std::uint32_t x = saturate<std::uint32_t>(v); std::memcpy(p, &x, 4); break; }
    case mxINT64_CLASS: { const std::int64_t x = saturate<std::int64_t>(v); std::memcpy(p, &x, 8); break; }
    case mxUINT64_CLASS: { const std::uint64_t x = saturate<std::uint64_t>(v); std::memcpy(p, &x, 8); break; }
    default: break;
  }
}

// Six of the eight choices give a matrix, one gives three dimensions and one four. Sizes stay
// small, and zero is possible, so empty arrays occur.
std::vector<mwSize> anyShape(ByteReader& r) {
  const unsigned choice = r.below(8);
  const std::size_t rank = choice < 6 ? 2 : choice == 6 ? 3 : 4;
  std::vector<mwSize> dims(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    const unsigned b = r.byte();
    // Bytes below 160 give sizes 0 to 5 and the others 0 to 24, as 163 gives 13. With four
    // dimensions the size is at most 4, hence at most 256 elements.
    const unsigned limit = rank == 4 ? 5 : (b < 160 ? 6 : 25);
    dims[i] = b % limit;
  }
  return dims;
}

testhost::Array arrayOf(ByteReader& r, Kind kind, const std::vector<mwSize>& dims) {
  std::size_t stored = 0;
  testhost::Array array = create(kind, dims, r, &stored);
  fill(r, array.get(), stored, false);
  // The imaginary part is drawn by a second fill, with its own pattern and special values.
  if (kind == Kind::complexDouble) fill(r, array.get(), stored, true);
  return array;
}

// The random, constant and ramp patterns start at low and stay below low + spread for a positive
// spread: low 0, spread 1 and byte 128 give the constant 0.5. The third pattern and the planted
// specials ignore that range.
testhost::Array doubleMatrixOf(ByteReader& r, mwSize rows, mwSize cols, double low, double spread) {
  testhost::Array array(mxCreateDoubleMatrix(rows, cols, mxREAL));
  double* data = mxGetPr(array.get());
  const std::size_t count = rows * cols;
  switch (r.below(4)) {
    case 0: {
      Lcg g{r.word()};
      for (std::size_t i = 0; i < count; ++i)
        data[i] = low + spread * static_cast<double>(g.next() % 4096) / 4096.0;
      break;
    }
    case 1: {
      const double c = low + spread * static_cast<double>(r.byte()) / 256.0;
      for (std::size_t i = 0; i < count; ++i) data[i] = c;
      break;
    }
    case 2: {
      for (std::size_t i = 0; i < count; ++i) data[i] = i < 32 ? r.number() : low;
      break;
    }
    default: {
      const double step = spread / static_cast<double>(count == 0 ? 1 : count);
      for (std::size_t i = 0; i < count; ++i) data[i] = low + step * static_cast<double>(i);
      break;
    }
  }
  // count is tested first, which guards the modulo below and means that an empty matrix draws
  // nothing here.
  if (count > 0 && r.oneIn(4)) {
    const unsigned planted = 1 + r.below(4);
    for (unsigned k = 0; k < planted; ++k) data[r.word() % count] = r.special();
  }
  return array;
}

testhost::Array anyArray(ByteReader& r) {
  const Kind kind = static_cast<Kind>(r.below(static_cast<unsigned>(Kind::count)));
  std::vector<mwSize> dims = anyShape(r);
  // Drops the higher dimensions instead of letting create fold them: 3x4x2 becomes 3x4.
  if (kind == Kind::sparseDouble) dims.resize(2);
  return arrayOf(r, kind, dims);
}

// Ten of the sixteen choices pass value as a plain double scalar; the others wrap it in another
// class, complexity, storage or shape.
testhost::Array numberArgument(ByteReader& r, double value) {
  const unsigned choice = r.below(16);
  if (choice < 10) return testhost::scalar(value);
  Kind kind = Kind::realDouble;
  std::vector<mwSize> dims = {1, 1};
  switch (choice) {
    // Relies on the order of Kind: the nine kinds from single on must be single and the eight
    // integer classes.
    case 10: kind = static_cast<Kind>(static_cast<unsigned>(Kind::single) + r.below(9)); break;
    case 11: kind = Kind::logical; break;
    case 12: kind = Kind::text; break;
    case 13: kind = Kind::complexDouble; break;
    case 14: kind = Kind::sparseDouble; break;
    default:
      kind = static_cast<Kind>(r.below(static_cast<unsigned>(Kind::count)));
      dims = anyShape(r);
      if (kind == Kind::sparseDouble) dims.resize(2);
      break;
  }
  std::size_t stored = 0;
  testhost::Array array = create(kind, dims, r, &stored);
  // The value goes through storeElement's conversion, so 300 in a uint8 array becomes 255. An
  // empty array cannot hold it and stays empty.
  if (stored > 0) storeElement(array.get(), 0, value, false);
  if (kind == Kind::complexDouble && stored > 0) storeElement(array.get(), 0, r.number(), true);
  return array;
}

// Eight of the twelve choices pass the text through testhost::text; the others lay it out as a
// column, two rows or a 1x1xn array, or replace it by an empty 0x0 one.
testhost::Array textArgument(ByteReader& r, const std::string& value) {
  const unsigned choice = r.below(12);
  if (choice < 8) return testhost::text(value);
  const mwSize n = value.size();
  std::vector<mwSize> dims;
  switch (choice) {
    case 8: dims = {n, 1}; break;
    // Rounded up so that an odd length fits: five characters take 2x3, and the sixth position is
    // padded with a blank.
    case 9: dims = {2, (n + 1) / 2}; break;
    case 10: dims = {1, 1, n}; break;
    default: dims = {0, 0}; break;
  }
  testhost::Array array(mxCreateCharArray(dims.size(), dims.data()));
  const std::size_t count = mxGetNumberOfElements(array.get());
  // The cast to unsigned char keeps characters above 127 from turning negative and being saturated
  // to 0.
  for (std::size_t i = 0; i < count; ++i)
    storeElement(array.get(), i, i < n ? static_cast<unsigned char>(value[i]) : ' ', false);
  return array;
}

std::string kindName(Kind kind) {
  // Indexed by the enum's value, so the entries must follow the order of Kind, and Kind::count
  // must not be passed.
  static const char* const names[] = {"double", "complex double", "sparse double", "single",
                                      "int8",   "uint8",          "int16",         "uint16",
                                      "int32",  "uint32",         "int64",         "uint64",
                                      "logical", "char"};
  return names[static_cast<unsigned>(kind)];
}

std::string describe(const mxArray* a) {
  std::ostringstream out;
  if (mxIsChar(a)) {
    char buffer[40];
    mxGetString(a, buffer, sizeof buffer);
    out << "char " << shapeText(a) << " '" << buffer << "'";
    return out.str();
  }
  // Indexed by mxClassID, so the order is that of the host's enumeration.
  static const char* const classNames[] = {"unknown", "cell",  "struct", "logical", "char",
                                           "void",    "double", "single", "int8",    "uint8",
                                           "int16",   "uint16", "int32",  "uint32",  "int64",
                                           "uint64",  "function"};
  out << (mxIsSparse(a) ? "sparse " : "") << (mxIsComplex(a) ? "complex " : "")
      << classNames[mxGetClassID(a)] << " " << shapeText(a);
  if (mxGetNumberOfElements(a) >= 1) {
    // Seventeen significant digits identify a double exactly, so the printed value can reproduce
    // the call.
    out.precision(17);
    out << " = " << mxGetScalar(a);
    if (mxGetNumberOfElements(a) > 1) out << "...";
  }
  return out.str();
}

void CallInputs::add(testhost::Array array, std::string description) {
  // Qualified because the member describe() hides the free function. The text is made before the
  // array is moved away.
  if (description.empty()) description = fuzz::describe(array.get());
  arrays.push_back(std::move(array));
  descriptions.push_back(std::move(description));
}

// The index must already exist. The previous array is released, so pointers taken from it earlier
// no longer hold.
void CallInputs::replace(std::size_t index, testhost::Array array, std::string description) {
  if (description.empty()) description = fuzz::describe(array.get());
  arrays[index] = std::move(array);
  descriptions[index] = std::move(description);
}

// The pointers are borrowed, in argument order, and need this object to outlive the call.
std::vector<const mxArray*> CallInputs::pointers() const {
  std::vector<const mxArray*> in;
  for (const testhost::Array& a : arrays) in.push_back(a.get());
  return in;
}

std::string CallInputs::describe() const {
  std::string text;
  for (std::size_t i = 0; i < descriptions.size(); ++i)
    text += (i ? ", " : "") + descriptions[i];
  return text;
}

// The size of one part only; a complex array has as many bytes again in its imaginary part.
std::size_t storedBytes(const mxArray* array) {
  return mexhost::storedElements(array) * mxGetElementSize(array);
}

}  // namespace fuzz
