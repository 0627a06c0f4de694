/*
 * Host operations used by the Kelvane and Torvish modules, as the standalone
 * test host provides them.
 *
 * This header is our own: it declares only what the modules and their tests
 * need, with the host's standard names and signatures.  When a module is
 * built for GNU Octave or MATLAB, the host's own mex.h is used instead and
 * this directory is not on the include path.
 *
 * The array-creation and string routines are linked under their 64-bit
 * dimension names (the _730 variants); the macros below map the plain names
 * onto them, as the real hosts do.
 */
#ifndef KELVANE_TORVISH_HOST_MEX_H
#define KELVANE_TORVISH_HOST_MEX_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define MEXHOST_API __declspec(dllimport)
#else
#define MEXHOST_API __attribute__((visibility("default")))
#endif

typedef struct mxArray_tag mxArray;

typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef std::ptrdiff_t mwSignedIndex;
typedef unsigned char mxLogical;
typedef char16_t mxChar;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {

/* ---- entry point that every module exports --------------------------- */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* ---- shape and class ------------------------------------------------- */
MEXHOST_API std::size_t mxGetM(const mxArray* array);
MEXHOST_API std::size_t mxGetN(const mxArray* array);
MEXHOST_API std::size_t mxGetNumberOfElements(const mxArray* array);
MEXHOST_API mwSize mxGetNumberOfDimensions_730(const mxArray* array);
MEXHOST_API const mwSize* mxGetDimensions_730(const mxArray* array);
MEXHOST_API mxClassID mxGetClassID(const mxArray* array);
MEXHOST_API std::size_t mxGetElementSize(const mxArray* array);
MEXHOST_API bool mxIsDouble(const mxArray* array);
MEXHOST_API bool mxIsSingle(const mxArray* array);
MEXHOST_API bool mxIsLogical(const mxArray* array);
MEXHOST_API bool mxIsChar(const mxArray* array);
MEXHOST_API bool mxIsNumeric(const mxArray* array);
MEXHOST_API bool mxIsComplex(const mxArray* array);
MEXHOST_API bool mxIsSparse(const mxArray* array);
MEXHOST_API bool mxIsEmpty(const mxArray* array);
MEXHOST_API bool mxIsLogicalScalarTrue(const mxArray* array);

/* ---- data ------------------------------------------------------------ */
MEXHOST_API double* mxGetPr(const mxArray* array);
MEXHOST_API double* mxGetPi(const mxArray* array);
MEXHOST_API void* mxGetData(const mxArray* array);
MEXHOST_API mxLogical* mxGetLogicals(const mxArray* array);
MEXHOST_API mxChar* mxGetChars(const mxArray* array);
MEXHOST_API double mxGetScalar(const mxArray* array);
MEXHOST_API int mxGetString_730(const mxArray* array, char* buffer, mwSize size);

/* ---- numbers --------------------------------------------------------- */
MEXHOST_API bool mxIsNaN(double value);
MEXHOST_API bool mxIsInf(double value);
MEXHOST_API bool mxIsFinite(double value);
MEXHOST_API double mxGetNaN(void);
MEXHOST_API double mxGetInf(void);

/* ---- creation and destruction ---------------------------------------- */
MEXHOST_API mxArray* mxCreateNumericArray_730(mwSize ndim, const mwSize* dims, mxClassID classid,
                                              mxComplexity flag);
MEXHOST_API mxArray* mxCreateNumericMatrix_730(mwSize m, mwSize n, mxClassID classid,
                                               mxComplexity flag);
MEXHOST_API mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity flag);
MEXHOST_API mxArray* mxCreateDoubleScalar(double value);
MEXHOST_API mxArray* mxCreateLogicalMatrix_730(mwSize m, mwSize n);
MEXHOST_API mxArray* mxCreateSparse_730(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag);
MEXHOST_API mxArray* mxCreateString(const char* text);
MEXHOST_API mxArray* mxCreateCharArray_730(mwSize ndim, const mwSize* dims);
MEXHOST_API mxArray* mxDuplicateArray(const mxArray* array);
MEXHOST_API void mxDestroyArray(mxArray* array);

/* ---- structs: a value set into a field belongs to the struct from then on */
MEXHOST_API mxArray* mxCreateStructMatrix_730(mwSize m, mwSize n, int nfields, const char** fieldnames);
MEXHOST_API bool mxIsStruct(const mxArray* array);
MEXHOST_API int mxGetNumberOfFields(const mxArray* array);
MEXHOST_API const char* mxGetFieldNameByNumber(const mxArray* array, int number);
MEXHOST_API mxArray* mxGetField_730(const mxArray* array, mwIndex index, const char* fieldname);
MEXHOST_API void mxSetField_730(mxArray* array, mwIndex index, const char* fieldname, mxArray* value);
MEXHOST_API void mxSetFieldByNumber_730(mxArray* array, mwIndex index, int number, mxArray* value);

/* ---- scratch memory -------------------------------------------------- */
MEXHOST_API void* mxMalloc(std::size_t bytes);
MEXHOST_API void* mxCalloc(std::size_t count, std::size_t bytes);
MEXHOST_API void mxFree(void* pointer);

/* ---- messages and lifetime ------------------------------------------- */
[[noreturn]] MEXHOST_API void mexErrMsgTxt(const char* text);
[[noreturn]] MEXHOST_API void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
MEXHOST_API int mexPrintf(const char* format, ...);
MEXHOST_API int mexAtExit(void (*function)(void));
MEXHOST_API int mexEvalString(const char* command);

/* ---- optional: the host's interrupt query ---------------------------- */
/* True while the user has asked the host to interrupt the running command
 * (Ctrl-C).  Not every host has it, so the modules look it up at run time
 * (host/hostInterrupt.h) instead of linking against it. */
MEXHOST_API bool utIsInterruptPending(void);

} /* extern "C" */

#define mxCreateNumericArray mxCreateNumericArray_730
#define mxCreateNumericMatrix mxCreateNumericMatrix_730
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxCreateLogicalMatrix mxCreateLogicalMatrix_730
#define mxCreateSparse mxCreateSparse_730
#define mxCreateCharArray mxCreateCharArray_730
#define mxGetString mxGetString_730
#define mxCreateStructMatrix mxCreateStructMatrix_730
#define mxGetField mxGetField_730
#define mxSetField mxSetField_730
#define mxSetFieldByNumber mxSetFieldByNumber_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
#define mxGetDimensions mxGetDimensions_730

#endif
