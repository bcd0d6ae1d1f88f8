// Arrays of a large model: the allocator asks the system to back big blocks
// with large pages, so that filling them costs a few hundred page faults
// rather than tens of thousands, and the scattered lookups of welding and
// optimising miss the address cache less.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

// A hint only: when the system has no large pages for the block, nothing
// changes.
void AdviseLargePages(void* data, size_t bytes);

template <typename T>
struct LargeAllocator {
  using value_type = T;
  static constexpr size_t kAdvisedBytes = size_t{4} << 20;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}

  T* allocate(size_t count) {
    if (count > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    void* data = ::operator new(count * sizeof(T));
    if (count * sizeof(T) >= kAdvisedBytes) AdviseLargePages(data, count * sizeof(T));
    return static_cast<T*>(data);
  }
  void deallocate(T* data, size_t) { ::operator delete(data); }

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
