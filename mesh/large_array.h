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
// usual.
constexpr size_t kMappedBytes = size_t{1} << 20;

// A few freed blocks are kept for the next large arrays: pages the process
// has touched once cost nothing to touch again, while fresh ones are found
// and cleared one fault at a time. A kept block is resized to what is asked,
// which gives the pages past the new end back; doubling an array grows the
// block its previous size left.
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
