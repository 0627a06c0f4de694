// The memory of the cores' grids, workspaces and other large buffers.
// Blocks of largeBlockBytes or more are mapped from the system and unmapped
// when freed, outside glibc's heaps: a worker thread's heap keeps the free
// memory at its top (up to twice glibc's mmap threshold, which rises as the
// host frees larger blocks) and malloc_trim does not return it, so buffers
// taken from those heaps left each worker's heap megabytes larger for the
// rest of the session.  Smaller blocks come from operator new.  Every block
// is aligned to 64 bytes (FFTW's SIMD arrays, the AVX-512 passes); mapped
// ones to a page.  Without mmap, and under AddressSanitizer (which checks
// only its own heap's bounds), every block comes from operator new.
#ifndef KT_COMMON_LARGE_BLOCKS_H
#define KT_COMMON_LARGE_BLOCKS_H

#include <cstddef>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KT_MAPPED_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT_MAPPED_BLOCKS 0
#endif
#endif
#if !defined(KT_MAPPED_BLOCKS) && (defined(__unix__) || defined(__APPLE__))
#define KT_MAPPED_BLOCKS 1
#endif
#if !defined(KT_MAPPED_BLOCKS)
#define KT_MAPPED_BLOCKS 0
#endif

#if KT_MAPPED_BLOCKS
#include <sys/mman.h>
#endif

namespace kt {

inline constexpr std::size_t blockAlignment = 64;
inline constexpr std::size_t largeBlockBytes = 64 * 1024;

// Throws std::bad_alloc when the block cannot be had.
inline void* acquireBlock(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
#if KT_MAPPED_BLOCKS
  if (bytes >= largeBlockBytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
#endif
  return ::operator new(bytes, std::align_val_t(blockAlignment));
}

// `bytes` as acquired.
inline void releaseBlock(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes == 0) bytes = 1;
#if KT_MAPPED_BLOCKS
  if (bytes >= largeBlockBytes) {
    munmap(p, bytes);
    return;
  }
#endif
  ::operator delete(p, std::align_val_t(blockAlignment));
}

template <typename T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <typename U>
  BlockAllocator(const BlockAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(acquireBlock(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { releaseBlock(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const BlockAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const BlockAllocator<U>&) const { return false; }
};

template <typename T>
using BlockVector = std::vector<T, BlockAllocator<T>>;

// One block of raw memory, released when it goes.
class Block {
 public:
  Block() = default;
  explicit Block(std::size_t bytes) : data_(acquireBlock(bytes)), bytes_(bytes) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { releaseBlock(data_, bytes_); }
  void* get() const { return data_; }

 private:
  void* data_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace kt

#endif
