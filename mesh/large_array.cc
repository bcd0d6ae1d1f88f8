#include "mesh/large_array.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(MESH_MAPPED_BLOCKS)
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <vector>
#endif

namespace mesh {

namespace {

#if defined(MESH_MAPPED_BLOCKS)
// Blocks from this size on ask for large pages: the last one a block touches
// is resident whole, which is little against the block.
constexpr size_t kLargePageBytes = size_t{32} << 20;

struct KeptBlock {
  void* data;
  size_t bytes;
};

std::mutex kept_mutex;
std::vector<KeptBlock>* kept = nullptr;  // never destroyed: other threads may free blocks at exit
size_t kept_bytes = 0;

size_t PageRounded(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// The kept block to reuse for `bytes`: the smallest that is large enough
// and at most `most_bytes`, else, unless `fitting_only`, the largest. Taken
// out of the kept list.
bool TakeKept(size_t bytes, size_t most_bytes, bool fitting_only, KeptBlock* taken) {
  std::lock_guard<std::mutex> lock(kept_mutex);
  if (kept == nullptr || kept->empty()) return false;
  size_t fitting = kept->size(), largest = 0;
  for (size_t k = 0; k < kept->size(); ++k) {
    const size_t size = (*kept)[k].bytes;
    if (size >= bytes && size <= most_bytes && (fitting == kept->size() || size < (*kept)[fitting].bytes))
      fitting = k;
    if (size > (*kept)[largest].bytes) largest = k;
  }
  if (fitting_only && fitting == kept->size()) return false;
  const size_t best = fitting < kept->size() ? fitting : largest;
  *taken = (*kept)[best];
  kept_bytes -= taken->bytes;
  (*kept)[best] = kept->back();
  kept->pop_back();
  return true;
}
#endif

}  // namespace

void* AllocateLarge(size_t bytes) {
#if defined(MESH_MAPPED_BLOCKS)
  if (bytes >= kMappedBytes) {
    const size_t size = PageRounded(bytes);
    void* data = MAP_FAILED;
    KeptBlock block;
    // A block below kKeptBytes takes only a kept block it fills half of at
    // least: the rest goes back, and a larger kept block stays for a larger
    // array. Otherwise a small run's first kept block, the floats of its
    // vertices, stayed resident beside the optimiser's arrays, all smaller.
    const bool small = size < kKeptBytes;
    if (TakeKept(size, small ? 2 * size : size_t(-1), small, &block)) {
      data = block.bytes == size ? block.data : mremap(block.data, block.bytes, size, MREMAP_MAYMOVE);
      if (data == MAP_FAILED) munmap(block.data, block.bytes);
    }
    if (data == MAP_FAILED) data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) common::FailAllocation();
#if defined(MADV_HUGEPAGE)
    // A hint only: without large pages nothing changes.
    if (size >= kLargePageBytes) madvise(data, size, MADV_HUGEPAGE);
#endif
    return data;
  }
#endif
  return ::operator new(bytes);
}

void* ResizeLarge(void* data, size_t bytes, size_t new_bytes, size_t used_bytes) {
#if defined(MESH_MAPPED_BLOCKS)
  if (bytes >= kMappedBytes && new_bytes >= kMappedBytes) {
    const size_t size = PageRounded(bytes), new_size = PageRounded(new_bytes);
    if (size == new_size) return data;
    // A kept block that holds the values is resident already: they go
    // there, and this block's pages go back, so that the kept blocks are
    // used up rather than left beside arrays that grow in place. A smaller
    // one would be filled with fresh pages while this block's are still
    // held.
    KeptBlock block;
    const size_t held = std::max(PageRounded(used_bytes), kKeptBytes);
    if (kMovesPages && new_size > size && new_size >= kKeptBytes && TakeKept(held, size_t(-1), true, &block)) {
      void* taken = block.bytes == new_size ? block.data : mremap(block.data, block.bytes, new_size, MREMAP_MAYMOVE);
      if (taken != MAP_FAILED) {
        std::memcpy(taken, data, used_bytes);
        munmap(data, size);
#if defined(MADV_HUGEPAGE)
        if (new_size >= kLargePageBytes) madvise(taken, new_size, MADV_HUGEPAGE);
#endif
        return taken;
      }
      munmap(block.data, block.bytes);
    }
    void* moved = MAP_FAILED;
    if (kMovesPages) {
      moved = mremap(data, size, new_size, MREMAP_MAYMOVE);
    } else {
      moved = mmap(nullptr, new_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (moved != MAP_FAILED) {
        std::memcpy(moved, data, std::min(used_bytes, new_size));
        munmap(data, size);
      }
    }
    if (moved == MAP_FAILED) common::FailAllocation();
#if defined(MADV_HUGEPAGE)
    if (new_size >= kLargePageBytes && size < kLargePageBytes) madvise(moved, new_size, MADV_HUGEPAGE);
#endif
    return moved;
  }
#endif
  void* resized = AllocateLarge(new_bytes);
  std::memcpy(resized, data, std::min(used_bytes, new_bytes));
  FreeLarge(data, bytes);
  return resized;
}

void FreeLarge(void* data, size_t bytes) {
#if defined(MESH_MAPPED_BLOCKS)
  if (bytes >= kMappedBytes) {
    const size_t size = PageRounded(bytes);
    {
      std::lock_guard<std::mutex> lock(kept_mutex);
      if (kept == nullptr) kept = new std::vector<KeptBlock>();
      if (size >= kKeptBytes && kept->size() < kMostKeptBlocks && kept_bytes + size <= kMostKeptBytes) {
        kept->push_back(KeptBlock{data, size});
        kept_bytes += size;
        return;
      }
    }
    munmap(data, size);
    return;
  }
#else
  (void)bytes;
#endif
  ::operator delete(data);
}

}  // namespace mesh
