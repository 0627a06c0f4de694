// The physical memory of the machine, the bound past which no call's
// outputs could ever be made.
#ifndef KELVANE_MACHINE_MEMORY_H
#define KELVANE_MACHINE_MEMORY_H

#include <cstddef>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace kelvane {

// Bytes of physical memory; 0 where the system does not tell.
inline std::size_t machineMemoryBytes() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0)
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
#endif
  return 0;
}

}  // namespace kelvane

#endif
