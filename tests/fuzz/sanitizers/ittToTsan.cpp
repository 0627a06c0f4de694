// Tells ThreadSanitizer about the synchronisation inside TBB.
//
// Debian's libtbb is not built with ThreadSanitizer, so the hand-over of work
// between the calling thread and TBB's workers is invisible to it, and every
// value that crosses it shows up as a data race.  TBB announces its hand-overs
// to threading tools through the ITT notification interface ("releasing" on
// the publishing side, "acquired" on the receiving side).  Loaded as the ITT
// collector (INTEL_LIBITTNOTIFY64=<this library>, with KMP_FOR_TCHECK=1 so
// that TBB reports its synchronisation), this library turns those
// notifications into ThreadSanitizer's release and acquire.
//
// All notifications go through one token.  TBB's two sides do not always
// name the same object (a task on one side, a task pool or mailbox on the
// other), so per-object edges would miss most hand-overs; one token orders a
// little more than TBB does, but only at TBB's own hand-over points, never
// between two loop bodies that run at the same time.
#include <sanitizer/tsan_interface.h>

#define ITT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
char token;
}

// Makes this library a collector of the current ITT interface (version 1),
// whose functions are looked up by their plain names.
ITT_EXPORT const char* __itt_api_version(void) { return "ittToTsan 1"; }

ITT_EXPORT void __itt_sync_releasing(void*) { __tsan_release(&token); }
ITT_EXPORT void __itt_sync_acquired(void*) { __tsan_acquire(&token); }
ITT_EXPORT void __itt_sync_prepare(void*) {}
ITT_EXPORT void __itt_sync_cancel(void*) {}
ITT_EXPORT void __itt_sync_destroy(void*) {}
ITT_EXPORT void __itt_sync_create(void*, const char*, const char*, int) {}
