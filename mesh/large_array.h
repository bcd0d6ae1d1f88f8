// Arrays of a large model. Their blocks come straight from the system and go
// back to it when freed, so that an array grown by doubling leaves no freed
// halves resident behind it; the biggest are backed by large pages where the
// system has them, so that filling them costs a few hundred page faults
// rather than tens of thousands, and scattered lookups miss the address
// cache less.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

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
    if (count > size_t(-1) / sizeof(T)) throw std::bad_alloc();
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
