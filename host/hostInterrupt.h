// The host's interrupt state (Ctrl-C), asked from the host's thread only.
//
// MATLAB answers it through utIsInterruptPending, as does the standalone
// host; GNU Octave keeps it in its interrupt flag (SIGINT) and its
// signal-caught flag (SIGTERM and the others it handles).  The symbols are
// looked up at run time, so that a module loads in every host; where none is
// found the call cannot be interrupted, as before.
#ifndef KELVANE_TORVISH_HOST_INTERRUPT_H
#define KELVANE_TORVISH_HOST_INTERRUPT_H

#include <csignal>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

namespace {

class HostInterrupt {
 public:
  HostInterrupt() {
#if defined(__unix__) || defined(__APPLE__)
    query_ = reinterpret_cast<bool (*)()>(dlsym(RTLD_DEFAULT, "utIsInterruptPending"));
    if (query_ == nullptr) {
      octaveInterrupt_ =
          static_cast<volatile std::sig_atomic_t*>(dlsym(RTLD_DEFAULT, "octave_interrupt_state"));
      octaveSignal_ =
          static_cast<volatile std::sig_atomic_t*>(dlsym(RTLD_DEFAULT, "octave_signal_caught"));
    }
#endif
  }

  bool pending() const {
    if (query_ != nullptr) return query_();
    // Octave's interrupt state is negative while Octave itself handles one.
    if (octaveInterrupt_ != nullptr && *octaveInterrupt_ > 0) return true;
    return octaveSignal_ != nullptr && *octaveSignal_ != 0;
  }

 private:
  bool (*query_)() = nullptr;
  volatile std::sig_atomic_t* octaveInterrupt_ = nullptr;
  volatile std::sig_atomic_t* octaveSignal_ = nullptr;
};

}  // namespace

#endif
