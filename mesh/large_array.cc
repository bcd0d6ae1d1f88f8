#include "mesh/large_array.h"

// Under the address sanitizer every block stays on the heap, where it is
// watched.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MESH_HEAP_ONLY
#endif
#endif
#if !defined(MESH_HEAP_ONLY)
#define MESH_MAPPED_BLOCKS
#endif
#endif

#if defined(MESH_MAPPED_BLOCKS)
#include <sys/mman.h>
#endif

namespace {

#if defined(MESH_MAPPED_BLOCKS)
// Smaller blocks come from the heap as usual.
constexpr size_t kMappedBytes = size_t{1} << 20;
// Blocks from this size on ask for large pages: the last one a block touches
// is resident whole, which is little against the block.
constexpr size_t kLargePageBytes = size_t{32} << 20;
#endif

}  // namespace

void* AllocateLarge(size_t bytes) {
#if defined(MESH_MAPPED_BLOCKS)
  if (bytes >= kMappedBytes) {
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    // A hint only: without large pages nothing changes.
    if (bytes >= kLargePageBytes) madvise(data, bytes, MADV_HUGEPAGE);
#endif
    return data;
  }
#endif
  return ::operator new(bytes);
}

void FreeLarge(void* data, size_t bytes) {
#if defined(MESH_MAPPED_BLOCKS)
  if (bytes >= kMappedBytes) {
    munmap(data, bytes);
    return;
  }
#else
  (void)bytes;
#endif
  ::operator delete(data);
}
