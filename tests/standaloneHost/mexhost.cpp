// A small standalone host: arrays (structs among them), scratch memory,
// messages and module exit functions, enough for the modules' C++ tests.
//
// Arrays hold a class, a complex and a sparse flag, dimensions and zeroed
// data.  The host's own bookkeeping is touched only from the host thread,
// except that a call from another thread is counted (modules must not make
// one) before it proceeds.
#include "mexhost.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

// One array of any class. Real and imaginary parts are separate byte buffers, and a struct owns
// the arrays its fields point to: destroying it destroys them.
struct mxArray_tag {
  mxClassID classId = mxDOUBLE_CLASS;
  bool complex = false;
  bool sparse = false;
  std::vector<mwSize> dims;
  std::size_t elementSize = 8;
  std::size_t dataCount = 0;  // elements stored (nzmax for sparse)
  std::vector<unsigned char> real;
  std::vector<unsigned char> imag;
  // A struct's field names, and its values element by element (null: unset).
  std::vector<std::string> fieldNames;
  // Laid out element by element: slot = index * number of names + field number. With two names,
  // element 1 begins at slot 2.
  std::vector<mxArray*> fields;
};

namespace {

std::mutex hostMutex;  // guards the sets below; modules call on one thread
// Each array that exists, including those held in struct fields and those made outside a call.
std::unordered_set<mxArray*> liveSet;
// Arrays made during the running call that no struct owns yet. endCall destroys what is left here
// unless it is handed back, so an array given to a struct must leave this set.
std::unordered_set<mxArray*> callArrays;
// Scratch blocks of the running call not yet freed; their number at the end is what the call is
// reported to have left over.
std::unordered_set<void*> callAllocations;
bool inCall = false;
std::thread::id hostThread;
// Atomic because several workers may count a call at the same moment.
std::atomic<std::size_t> workerCalls{0};
// Borrowed from the caller of beginCall, which must keep the list alive while functions can still
// be registered.
std::vector<mexhost::AtExitFunction>* currentAtExit = nullptr;
mexhost::CallRecord current;
std::size_t allocationLimit = 0;  // bytes; 0 is no limit
std::size_t interruptArmed = 0;   // interrupt from this poll of the next call on
std::size_t interruptAt = 0;      // the same for the running call

// Declared ahead because the helpers below give up through it before its definition.
[[noreturn]] void abandon(const char* id, const std::string& text);

// Only counts the call and lets it go on. Outside a call nothing is counted, so tests can build
// their arrays freely.
void checkThread() {
  if (inCall && std::this_thread::get_id() != hostThread) ++workerCalls;
}

// The default covers doubles and 64-bit integers, and also classes without numeric data, such as
// structs, whose buffer is cleared after creation.
std::size_t classElementSize(mxClassID id) {
  switch (id) {
    case mxLOGICAL_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
      return 1;
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
      return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    default:
      return 8;
  }
}

// The test divides before multiplying, so an overflow throws instead of wrapping to a small count;
// a zero dimension skips the division. With a 64-bit size, {2^33, 2^33} throws because 2^33
// exceeds max / 2^33, while {4, 0} gives 0.
std::size_t product(const std::vector<mwSize>& dims) {
  std::size_t count = 1;
  for (mwSize d : dims) {
    if (d != 0 && count > std::numeric_limits<std::size_t>::max() / d) throw std::bad_alloc();
    count *= d;
  }
  return count;
}

// The creation functions all end here. Dimensions are brought to at least two, with trailing ones
// dropped: {4, 3, 1, 1} becomes {4, 3}, {5} becomes {5, 1}, and an empty list becomes {0, 1}.
mxArray* makeArray(mxClassID id, bool complex, std::vector<mwSize> dims, bool sparse = false,
                   std::size_t nzmax = 0) {
  checkThread();
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  while (dims.size() < 2) dims.push_back(dims.empty() ? 0 : 1);
  // A sparse array stores nzmax elements whatever its dimensions, and at least one: 10 x 10 with
  // nzmax 0 stores a single element.
  const std::size_t elements = sparse ? (nzmax == 0 ? 1 : nzmax) : product(dims);
  const std::size_t elementSize = classElementSize(id);
  // Dividing the limit avoids an overflow in elements * elementSize: a limit of 100 bytes admits
  // 12 doubles and refuses 13. The check precedes the allocation, so giving up here leaks nothing.
  if (allocationLimit != 0 && elements > allocationLimit / elementSize)
    abandon("MATLAB:nomem", "Out of memory.");
  auto* array = new mxArray_tag;
  array->classId = id;
  array->complex = complex;
  array->sparse = sparse;
  array->dims = std::move(dims);
  array->elementSize = elementSize;
  array->dataCount = elements;
  array->real.assign(array->dataCount * array->elementSize, 0);
  if (complex) array->imag.assign(array->dataCount * array->elementSize, 0);
  // From here the array is tracked. One made outside a call joins liveSet alone, so whoever made
  // it must destroy it.
  std::lock_guard<std::mutex> guard(hostMutex);
  liveSet.insert(array);
  if (inCall) callArrays.insert(array);
  return array;
}

// Relies on the order of mxClassID, where the numeric classes run without a gap from double to
// uint64.
bool isNumericClass(mxClassID id) { return id >= mxDOUBLE_CLASS && id <= mxUINT64_CLASS; }

// The caller must keep i below dataCount. Values are copied out of the byte buffer rather than
// read through a cast pointer, and 64-bit integers beyond 2^53 are rounded.
double elementAsDouble(const mxArray* a, std::size_t i) {
  const unsigned char* p = a->real.data() + i * a->elementSize;
  switch (a->classId) {
    case mxDOUBLE_CLASS: { double v; std::memcpy(&v, p, 8); return v; }
    case mxSINGLE_CLASS: { float v; std::memcpy(&v, p, 4); return v; }
    case mxLOGICAL_CLASS: return *p != 0 ? 1.0 : 0.0;
    case mxCHAR_CLASS: { char16_t v; std::memcpy(&v, p, 2); return v; }
    case mxINT8_CLASS: return static_cast<double>(*reinterpret_cast<const std::int8_t*>(p));
    case mxUINT8_CLASS: return *p;
    case mxINT16_CLASS: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case mxUINT16_CLASS: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case mxINT32_CLASS: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case mxUINT32_CLASS: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    case mxINT64_CLASS: { std::int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
    case mxUINT64_CLASS: { std::uint64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
    default: return 0.0;
  }
}

// The slot of a struct's field, or abandons the call: a module that names a
// field its struct lacks has a fault.
mxArray*& fieldSlot(const mxArray* a, mwIndex index, int number) {
  if (a->classId != mxSTRUCT_CLASS || number < 0 || static_cast<std::size_t>(number) >= a->fieldNames.size() ||
      index >= product(a->dims))
    abandon("mexhost:field", "no such field in the struct");
  // Returns a reference so that the setter can replace the pointer in place; it holds as long as
  // the fields vector is not resized.
  return const_cast<mxArray*&>(a->fields[index * a->fieldNames.size() + static_cast<std::size_t>(number)]);
}

// Returns -1 for an unknown name. fieldSlot turns that into an abandoned call, while
// mxGetField_730 answers with null.
int fieldNumber(const mxArray* a, const char* name) {
  for (std::size_t i = 0; i < a->fieldNames.size(); ++i)
    if (a->fieldNames[i] == name) return static_cast<int>(i);
  return -1;
}

// The error is recorded before the throw, so endCall can hand it out once the exception has left
// the module. The throw unwinds the module's frames, running their destructors. A null id is
// recorded as an empty one.
[[noreturn]] void abandon(const char* id, const std::string& text) {
  current.abandoned = true;
  current.errorId = id == nullptr ? "" : id;
  current.errorText = text;
  throw mexhost::AbandonedCall{};
}

// Formats twice: the first pass measures, on a copy because a va_list cannot be read again after
// use. "refused 7" measures 9, is written into 10 bytes with its terminator, and is cut back to 9.
// An empty or failed format gives an empty string.
std::string formatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

namespace mexhost {

void interruptAfterPolls(std::size_t afterPolls) { interruptArmed = afterPolls; }

// Must run on the thread that is to count as the host's. It drops the previous call's records
// without freeing anything, which relies on endCall having emptied both sets.
void beginCall(std::vector<AtExitFunction>* atExitList) {
  std::lock_guard<std::mutex> guard(hostMutex);
  inCall = true;
  hostThread = std::this_thread::get_id();
  workerCalls = 0;
  currentAtExit = atExitList;
  current = CallRecord{};
  callArrays.clear();
  callAllocations.clear();
  // Moving the armed value and clearing it limits an interrupt to one call.
  interruptAt = interruptArmed;
  interruptArmed = 0;
}

// Closes the call: counts and frees leftover scratch memory, then destroys the call's arrays
// except those in kept. Arrays in kept pass to the caller.
CallRecord endCall(bool abandoned, const std::vector<mxArray*>& kept) {
  std::vector<mxArray*> destroy;
  {
    std::lock_guard<std::mutex> guard(hostMutex);
    inCall = false;
    current.abandoned = current.abandoned || abandoned;
    // Taken before the blocks are freed and the set is cleared, or it would read 0.
    current.leftoverAllocations = callAllocations.size();
    current.hostCallsFromWorkers = workerCalls;
    for (void* p : callAllocations) std::free(p);
    callAllocations.clear();
    for (mxArray* a : callArrays) {
      bool keep = false;
      // An abandoned call keeps nothing, even arrays named in kept.
      if (!current.abandoned)
        for (mxArray* k : kept) keep = keep || k == a;
      if (!keep) destroy.push_back(a);
    }
    callArrays.clear();
  }
  // mxDestroyArray locks hostMutex itself and the mutex is not recursive, so this waits until the
  // block above has released it.
  for (mxArray* a : destroy) mxDestroyArray(a);
  return current;
}

// Field values count too: a struct holding a string and an inner struct with one scalar makes 4.
std::size_t liveArrays() {
  std::lock_guard<std::mutex> guard(hostMutex);
  return liveSet.size();
}

std::size_t storedElements(const mxArray* array) { return array->dataCount; }

void setAllocationLimit(std::size_t bytes) { allocationLimit = bytes; }

}  // namespace mexhost

extern "C" {

std::size_t mxGetM(const mxArray* a) { checkThread(); return a->dims[0]; }
// Folds the dimensions after the first together, so a 48 x 48 x 3 array has 48 rows and 144
// columns.
std::size_t mxGetN(const mxArray* a) {
  checkThread();
  std::size_t n = 1;
  for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}
// The full size from the dimensions, also for sparse arrays, where it differs from the number of
// stored elements.
std::size_t mxGetNumberOfElements(const mxArray* a) { checkThread(); return product(a->dims); }
mwSize mxGetNumberOfDimensions_730(const mxArray* a) { checkThread(); return a->dims.size(); }
const mwSize* mxGetDimensions_730(const mxArray* a) { checkThread(); return a->dims.data(); }
mxClassID mxGetClassID(const mxArray* a) { checkThread(); return a->classId; }
std::size_t mxGetElementSize(const mxArray* a) { checkThread(); return a->elementSize; }
bool mxIsDouble(const mxArray* a) { checkThread(); return a->classId == mxDOUBLE_CLASS; }
bool mxIsSingle(const mxArray* a) { checkThread(); return a->classId == mxSINGLE_CLASS; }
bool mxIsLogical(const mxArray* a) { checkThread(); return a->classId == mxLOGICAL_CLASS; }
bool mxIsChar(const mxArray* a) { checkThread(); return a->classId == mxCHAR_CLASS; }
bool mxIsNumeric(const mxArray* a) { checkThread(); return isNumericClass(a->classId); }
bool mxIsComplex(const mxArray* a) { checkThread(); return a->complex; }
bool mxIsSparse(const mxArray* a) { checkThread(); return a->sparse; }
bool mxIsEmpty(const mxArray* a) { checkThread(); return product(a->dims) == 0; }
bool mxIsLogicalScalarTrue(const mxArray* a) {
  checkThread();
  return a->classId == mxLOGICAL_CLASS && !a->sparse && product(a->dims) == 1 && a->real[0] != 0;
}

// The class is not checked, so a caller has to know that it holds doubles. The pointer lasts until
// the array is destroyed.
double* mxGetPr(const mxArray* a) {
  checkThread();
  return reinterpret_cast<double*>(const_cast<unsigned char*>(a->real.data()));
}
double* mxGetPi(const mxArray* a) {
  checkThread();
  // Null tells the caller that there is no imaginary part.
  if (!a->complex) return nullptr;
  return reinterpret_cast<double*>(const_cast<unsigned char*>(a->imag.data()));
}
void* mxGetData(const mxArray* a) {
  checkThread();
  return const_cast<unsigned char*>(a->real.data());
}
mxLogical* mxGetLogicals(const mxArray* a) {
  checkThread();
  return reinterpret_cast<mxLogical*>(const_cast<unsigned char*>(a->real.data()));
}
mxChar* mxGetChars(const mxArray* a) {
  checkThread();
  return reinterpret_cast<mxChar*>(const_cast<unsigned char*>(a->real.data()));
}
double mxGetScalar(const mxArray* a) {
  checkThread();
  // As real hosts do: an empty array or a non-numeric class reads as 0.
  if (a->dataCount == 0 || product(a->dims) == 0) return 0.0;
  if (!isNumericClass(a->classId) && a->classId != mxLOGICAL_CLASS && a->classId != mxCHAR_CLASS)
    return 0.0;
  return elementAsDouble(a, 0);
}
int mxGetString_730(const mxArray* a, char* buffer, mwSize size) {
  checkThread();
  if (buffer == nullptr || size == 0) return 1;
  if (a->classId != mxCHAR_CLASS) {
    buffer[0] = '\0';
    return 1;
  }
  const std::size_t count = product(a->dims);
  std::size_t n = 0;
  // Stops one short of size to leave room for the terminator. With 8 characters and a 4-byte
  // buffer it copies 3, ends the string at index 3 and returns 1.
  for (; n < count && n + 1 < size; ++n) {
    char16_t c;
    std::memcpy(&c, a->real.data() + 2 * n, 2);
    buffer[n] = static_cast<char>(c);
  }
  buffer[n] = '\0';
  return n < count ? 1 : 0;
}

bool mxIsNaN(double value) { return std::isnan(value); }
bool mxIsInf(double value) { return std::isinf(value); }
bool mxIsFinite(double value) { return std::isfinite(value); }
double mxGetNaN(void) { return std::numeric_limits<double>::quiet_NaN(); }
double mxGetInf(void) { return std::numeric_limits<double>::infinity(); }

mxArray* mxCreateNumericArray_730(mwSize ndim, const mwSize* dims, mxClassID classid,
                                  mxComplexity flag) {
  return makeArray(classid, flag == mxCOMPLEX, std::vector<mwSize>(dims, dims + ndim));
}
mxArray* mxCreateNumericMatrix_730(mwSize m, mwSize n, mxClassID classid, mxComplexity flag) {
  return makeArray(classid, flag == mxCOMPLEX, {m, n});
}
mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity flag) {
  return makeArray(mxDOUBLE_CLASS, flag == mxCOMPLEX, {m, n});
}
mxArray* mxCreateDoubleScalar(double value) {
  mxArray* a = makeArray(mxDOUBLE_CLASS, false, {1, 1});
  std::memcpy(a->real.data(), &value, 8);
  return a;
}
mxArray* mxCreateLogicalMatrix_730(mwSize m, mwSize n) {
  return makeArray(mxLOGICAL_CLASS, false, {m, n});
}
mxArray* mxCreateSparse_730(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag) {
  return makeArray(mxDOUBLE_CLASS, flag == mxCOMPLEX, {m, n}, true, nzmax);
}
mxArray* mxCreateString(const char* text) {
  const std::size_t length = std::strlen(text);
  // An empty text becomes a 0 x 0 array, any other a single row: "abc" is 1 x 3.
  mxArray* a = makeArray(mxCHAR_CLASS, false, {length == 0 ? 0u : 1u, length});
  for (std::size_t i = 0; i < length; ++i) {
    // Going through unsigned char keeps bytes above 127 in the range 128 to 255 instead of
    // sign-extending them.
    const char16_t c = static_cast<unsigned char>(text[i]);
    std::memcpy(a->real.data() + 2 * i, &c, 2);
  }
  return a;
}
mxArray* mxCreateCharArray_730(mwSize ndim, const mwSize* dims) {
  return makeArray(mxCHAR_CLASS, false, std::vector<mwSize>(dims, dims + ndim));
}
mxArray* mxDuplicateArray(const mxArray* a) {
  // The stored count is passed as nzmax and matters only for sparse arrays, which then get a
  // buffer of the same size.
  mxArray* copy = makeArray(a->classId, a->complex, a->dims, a->sparse, a->dataCount);
  copy->real = a->real;
  copy->imag = a->imag;
  copy->fieldNames = a->fieldNames;
  for (const mxArray* value : a->fields) {
    mxArray* field = value == nullptr ? nullptr : mxDuplicateArray(value);
    if (field != nullptr) {
      std::lock_guard<std::mutex> guard(hostMutex);
      // The nested copy registered itself with the call when it was made. It now belongs to the
      // outer copy, and leaving it in the set would have endCall destroy it twice.
      callArrays.erase(field);
    }
    copy->fields.push_back(field);
  }
  return copy;
}
// Accepts null, so unset fields need no test. The lock is released before the fields are
// destroyed, since each of those calls takes it again.
void mxDestroyArray(mxArray* a) {
  checkThread();
  if (a == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(hostMutex);
    liveSet.erase(a);
    callArrays.erase(a);
  }
  for (mxArray* field : a->fields) mxDestroyArray(field);
  delete a;
}

mxArray* mxCreateStructMatrix_730(mwSize m, mwSize n, int nfields, const char** fieldnames) {
  mxArray* a = makeArray(mxSTRUCT_CLASS, false, {m, n});
  // A struct keeps its contents in fields, so the numeric buffer from makeArray is dropped.
  a->real.clear();
  for (int i = 0; i < nfields; ++i) a->fieldNames.emplace_back(fieldnames[i]);
  // Sized after the names are in place, as their count sets the slots per element; each starts
  // unset.
  a->fields.assign(product(a->dims) * a->fieldNames.size(), nullptr);
  return a;
}
bool mxIsStruct(const mxArray* a) { checkThread(); return a->classId == mxSTRUCT_CLASS; }
int mxGetNumberOfFields(const mxArray* a) { checkThread(); return static_cast<int>(a->fieldNames.size()); }
const char* mxGetFieldNameByNumber(const mxArray* a, int number) {
  checkThread();
  if (number < 0 || static_cast<std::size_t>(number) >= a->fieldNames.size()) return nullptr;
  return a->fieldNames[static_cast<std::size_t>(number)].c_str();
}
mxArray* mxGetField_730(const mxArray* a, mwIndex index, const char* fieldname) {
  checkThread();
  const int number = fieldNumber(a, fieldname);
  // Checked before fieldSlot, which would abandon the call: asking for a missing field or element
  // gives null instead.
  if (a->classId != mxSTRUCT_CLASS || number < 0 || index >= product(a->dims)) return nullptr;
  return fieldSlot(a, index, number);
}
void mxSetFieldByNumber_730(mxArray* a, mwIndex index, int number, mxArray* value) {
  checkThread();
  mxArray*& slot = fieldSlot(a, index, number);
  // The replaced value is destroyed, as the struct owned it. Setting the same array again must
  // skip this, or the slot would point at a freed array.
  if (slot != nullptr && slot != value) mxDestroyArray(slot);
  slot = value;
  if (value != nullptr) {
    std::lock_guard<std::mutex> guard(hostMutex);
    // Ownership passes to the struct, so the call no longer destroys the value itself. If
    // fieldSlot gave up earlier, the value is still in the set and goes with the call.
    callArrays.erase(value);
  }
}
void mxSetField_730(mxArray* a, mwIndex index, const char* fieldname, mxArray* value) {
  mxSetFieldByNumber_730(a, index, fieldNumber(a, fieldname), value);
}

void* mxMalloc(std::size_t bytes) {
  checkThread();
  if (allocationLimit != 0 && bytes > allocationLimit) abandon("MATLAB:nomem", "Out of memory.");
  // A request for zero bytes still gets a block of its own, so null can only mean failure.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) abandon("MATLAB:nomem", "Out of memory.");
  std::lock_guard<std::mutex> guard(hostMutex);
  // A block taken outside a call is not tracked, so it is neither reported nor released by
  // endCall.
  if (inCall) callAllocations.insert(p);
  return p;
}
void* mxCalloc(std::size_t count, std::size_t bytes) {
  checkThread();
  // Division again keeps count * bytes from overflowing, and the zero test guards that division.
  if (allocationLimit != 0 && bytes != 0 && count > allocationLimit / bytes)
    abandon("MATLAB:nomem", "Out of memory.");
  void* p = std::calloc(count == 0 ? 1 : count, bytes == 0 ? 1 : bytes);
  if (p == nullptr) abandon("MATLAB:nomem", "Out of memory.");
  std::lock_guard<std::mutex> guard(hostMutex);
  if (inCall) callAllocations.insert(p);
  return p;
}
void mxFree(void* p) {
  checkThread();
  if (p == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(hostMutex);
    // Taken off the list before it is freed, so that endCall neither counts the block nor frees it
    // again.
    callAllocations.erase(p);
  }
  std::free(p);
}

void mexErrMsgTxt(const char* text) {
  checkThread();
  abandon(nullptr, text == nullptr ? "" : text);
}
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  checkThread();
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  // Must come before abandon, which throws and would skip it.
  va_end(args);
  abandon(identifier, text);
}
int mexPrintf(const char* format, ...) {
  checkThread();
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  // Appended without the lock, so printing has to stay on the host's thread.
  current.printed += text;
  return static_cast<int>(text.size());
}
int mexEvalString(const char* command) {
  checkThread();
  static_cast<void>(command);  // the standalone host runs no commands; it records the flush
  // Notes how much had been printed at the flush: after 40 characters it records 40.
  current.flushedAt.push_back(current.printed.size());
  return 0;
}
bool utIsInterruptPending(void) {
  checkThread();
  // Polls are numbered from 1 within a call, and each poll from interruptAt on answers true. Armed
  // with 3, the first two say false; with 0, none says true.
  const std::size_t poll = ++current.interruptPolls;
  return interruptAt != 0 && poll >= interruptAt;
}
int mexAtExit(void (*function)(void)) {
  checkThread();
  // Appended without a check for duplicates, so a function registered twice is listed twice.
  if (currentAtExit != nullptr) currentAtExit->push_back(function);
  return 0;
}

}  // extern "C"
