// The memory of the cores' grids, workspaces and other large buffers.
// Blocks of largeBlockBytes or more are mapped from the system and given
// back to it, outside glibc's heaps: a worker thread's heap keeps the free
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
#include <unistd.h>

#include <mutex>
#endif

namespace kt {

inline constexpr std::size_t blockAlignment = 64;
// Mapping smaller blocks too (16 KiB) returned more of the worker heaps but
// made small calls about 12 % slower, their first touches of fresh pages.
inline constexpr std::size_t largeBlockBytes = 64 * 1024;

#if KT_MAPPED_BLOCKS
// Mapping a block and touching its pages costs far more than the work of a
// grid of its size (about 50 us for 80 KB, 1 ms for 2 MB here, more with
// several threads unmapping), so freed mappings of up to
// mappedCacheBlockBytes are kept for the next block of the same size, at
// most mappedCacheBytes in all, until releaseMappedCache() at a call's end.
inline constexpr std::size_t mappedCacheBlockBytes = 8 << 20;
inline constexpr std::size_t mappedCacheBytes = 32 << 20;

class MappedCache {
 public:
  constexpr MappedCache() = default;
  MappedCache(const MappedCache&) = delete;
  MappedCache& operator=(const MappedCache&) = delete;
  ~MappedCache() {  // when the module is unloaded
    release();
    closed_ = true;
  }

  static std::size_t length(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }

  void* take(std::size_t length) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = count_; i-- > 0;) {
      if (entries_[i].length != length) continue;
      void* p = entries_[i].p;
      for (std::size_t j = i + 1; j < count_; ++j) entries_[j - 1] = entries_[j];
      --count_;
      held_ -= length;
      return p;
    }
    return nullptr;
  }

  // Keeps the mapping, or unmaps it (and the oldest ones kept, when full).
  void give(void* p, std::size_t length) {
    Entry out[slots + 1];
    std::size_t outCount = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || length > mappedCacheBlockBytes) {
        out[outCount++] = {p, length};
      } else {
        while (count_ > 0 && (count_ == slots || held_ + length > mappedCacheBytes)) {
          out[outCount++] = entries_[0];
          held_ -= entries_[0].length;
          for (std::size_t i = 1; i < count_; ++i) entries_[i - 1] = entries_[i];
          --count_;
        }
        entries_[count_++] = {p, length};
        held_ += length;
      }
    }
    for (std::size_t i = 0; i < outCount; ++i) munmap(out[i].p, out[i].length);
  }

  void release() {
    Entry out[slots];
    std::size_t outCount = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t i = 0; i < count_; ++i) out[outCount++] = entries_[i];
      count_ = 0;
      held_ = 0;
    }
    for (std::size_t i = 0; i < outCount; ++i) munmap(out[i].p, out[i].length);
  }

 private:
  struct Entry {
    void* p;
    std::size_t length;
  };
  static constexpr std::size_t slots = 64;
  std::mutex mutex_;
  Entry entries_[slots] = {};  // oldest first
  std::size_t count_ = 0;
  std::size_t held_ = 0;
  bool closed_ = false;
};

// Constant-initialised, so that it is there for every static of the module
// that frees blocks, and after its own end unmaps what it is given.
inline MappedCache mappedCache;
#endif

// Unmaps the mappings kept for reuse: the entries call it when a call ends.
inline void releaseMappedCache() {
#if KT_MAPPED_BLOCKS
  mappedCache.release();
#endif
}

// Throws std::bad_alloc when the block cannot be had.
inline void* acquireBlock(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
#if KT_MAPPED_BLOCKS
  if (bytes >= largeBlockBytes) {
    const std::size_t length = MappedCache::length(bytes);
    if (length < bytes) throw std::bad_alloc();
    if (void* kept = mappedCache.take(length)) return kept;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
#endif
  // The non-throwing form, so that AddressSanitizer (whose throwing new
  // ends the process on an impossible size) refuses as an ordinary build.
  void* p = ::operator new(bytes, std::align_val_t(blockAlignment), std::nothrow);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// `bytes` as acquired.
inline void releaseBlock(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes == 0) bytes = 1;
#if KT_MAPPED_BLOCKS
  if (bytes >= largeBlockBytes) {
    mappedCache.give(p, MappedCache::length(bytes));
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
