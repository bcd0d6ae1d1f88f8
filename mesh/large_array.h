// Arrays of a large model. Their blocks come straight from the system and go
// back to it when freed, so that an array grown by doubling leaves no freed
// halves resident behind it; the biggest are backed by large pages where the
// system has them, so that filling them costs a few hundred page faults
// rather than tens of thousands, and scattered lookups miss the address
// cache less.
#pragma once

#include <cstddef>
#include <vector>

#include "common/allocation.h"

// Blocks come from the system on Linux, outside the address sanitizer, which
// must watch every block on its heap; elsewhere every block is the heap's.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define MESH_MAPPED_BLOCKS
#endif
#else
#define MESH_MAPPED_BLOCKS
#endif
#endif
namespace mesh {

#if defined(MESH_MAPPED_BLOCKS)
constexpr bool kMappedBlocks = true;
#else
constexpr bool kMappedBlocks = false;
#endif

// Blocks from this size on are mapped; smaller ones come from the heap as
// usual. The heap keeps what a thread frees for that thread's own later
// requests, while reading fills its arrays on the pool's threads and a batch
// is optimised on another: a mapped block goes back to the system, or to the
// next large array of any thread. From 64 KB on, the arrays of a group of
// 20000 triangles are mapped too: runs on crowded groups of 40000 to 80000
// triangles peaked 20 to 30 bytes a triangle lower than with blocks mapped
// from 1 MB on, about a sixth of their memory beyond an empty run.
constexpr size_t kMappedBytes = size_t{64} << 10;

// A few freed blocks of at least kKeptBytes are kept for the next arrays of
// that size: pages the process has touched once cost nothing to touch again,
// while fresh ones are found and cleared one fault at a time. A kept block is
// resized to what is asked, which gives the pages past the new end back;
// doubling an array grows the block its previous size left. A smaller block
// goes back to the system when freed: kept, the steps by which small arrays
// grow stayed resident beside the arrays, up to a tenth of a small run's
// peak.
constexpr size_t kKeptBytes = size_t{1} << 20;
constexpr size_t kMostKeptBlocks = 8;
constexpr size_t kMostKeptBytes = size_t{256} << 20;

// A block of at least `bytes`, and its release with the same size.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* data, size_t bytes);

template <typename T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}

  T* allocate(size_t count) {
    if (count > size_t(-1) / sizeof(T)) common::FailAllocation();
    return static_cast<T*>(AllocateLarge(count * sizeof(T)));
  }
  void deallocate(T* data, size_t count) { FreeLarge(data, count * sizeof(T)); }

  template <typename U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const LargeAllocator<U>&) const {
    return false;
  }
};

template <typename T>
using LargeArray = std::vector<T, LargeAllocator<T>>;

}  // namespace mesh
