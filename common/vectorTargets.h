#ifndef KT_VECTOR_TARGETS_H
#define KT_VECTOR_TARGETS_H

// Passes compiled for wider vector units than the build's own flags name
// (the MATLAB and Octave mex builds pass no processor flags), chosen at run
// time.  KT_X86_TARGETS is 1 where GCC or clang build for x86: there every
// function defined between KT_BEGIN_TARGET(t) and KT_END_TARGET is compiled
// for target t ("avx2", "avx512f").  The forms must make the same IEEE
// operations in the same order as the plain one: the builds turn
// contraction into fused multiply-adds off (strict ISO C++ has it off by
// default), so the results do not depend on which form ran.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define KT_X86_TARGETS 1
#else
#define KT_X86_TARGETS 0
#endif

#define KT_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define KT_BEGIN_TARGET(t) KT_PRAGMA(clang attribute push(__attribute__((target(t))), apply_to = function))
#define KT_END_TARGET KT_PRAGMA(clang attribute pop)
#else
#define KT_BEGIN_TARGET(t) KT_PRAGMA(GCC push_options) KT_PRAGMA(GCC target(t))
#define KT_END_TARGET KT_PRAGMA(GCC pop_options)
#endif

#endif
