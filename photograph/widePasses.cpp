/*
 * Compiles the same pass bodies from widePassForms.inc up to three times, each in its own
 * namespace so that the equal function names do not clash. The public passes send each call
 * through chosen() to one of these forms with their arguments unchanged. A caller naming a width
 * itself asks passWidthRuns first, since the passes do not check it.
 */
#include "widePasses.h"

#include <utility>
#include <vector>

#include "iterationPasses.h"
#include "vectorTargets.h"

namespace photograph {

namespace plainForm {
#include "widePassForms.inc"
}  // namespace plainForm

#if KT_X86_TARGETS
KT_BEGIN_TARGET("avx2")
namespace avx2Form {
#include "widePassForms.inc"
}  // namespace avx2Form
KT_END_TARGET

KT_BEGIN_TARGET("avx512f")
namespace avx512Form {
#include "widePassForms.inc"
}  // namespace avx512Form
KT_END_TARGET
#endif

namespace {

// Only `widest` is looked up: 8 lanes give avx512, 4 give avx2, any other count plain. An explicit
// width comes back as it is.
PassWidth chosen(PassWidth width) {
  if (width != PassWidth::widest) return width;
  const int lanes = kelvane::passLanes();
  return lanes == 8 ? PassWidth::avx512 : lanes == 4 ? PassWidth::avx2 : PassWidth::plain;
}

}  // namespace

bool passWidthRuns(PassWidth width) {
  switch (width) {
    case PassWidth::plain:
    case PassWidth::widest: return true;
    // A processor with more lanes also runs the narrower forms: at 8 lanes both tests hold, at 4
    // only this one.
    case PassWidth::avx2: return kelvane::passLanes() >= 4;
    case PassWidth::avx512: return kelvane::passLanes() >= 8;
  }
  return false;
}

void denseProductRows(const double* A, int n, const double* w, double* v, int first, int last, PassWidth width) {
  switch (chosen(width)) {
#if KT_X86_TARGETS
    case PassWidth::avx512: avx512Form::denseProductRows(A, n, w, v, first, last); return;
    case PassWidth::avx2: avx2Form::denseProductRows(A, n, w, v, first, last); return;
#endif
    // Without the x86 targets this also takes avx2 and avx512 requests.
    default: plainForm::denseProductRows(A, n, w, v, first, last); return;
  }
}

void splitGradientAdjoint(const Grid<float>& x, float xScale, float threshold, int first, int last,
                          Grid<float>& out, PassWidth width) {
  switch (chosen(width)) {
#if KT_X86_TARGETS
    case PassWidth::avx512: avx512Form::splitGradientAdjoint(x, xScale, threshold, first, last, out); return;
    case PassWidth::avx2: avx2Form::splitGradientAdjoint(x, xScale, threshold, first, last, out); return;
#endif
    default: plainForm::splitGradientAdjoint(x, xScale, threshold, first, last, out); return;
  }
}

}  // namespace photograph
