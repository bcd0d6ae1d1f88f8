// Arrays of a large model. Their blocks come straight from the system and go
// back to it when freed, and an array that grows moves its block's pages
// rather than copying them into a new block, so that growing by doubling
// leaves no freed halves resident behind it; the biggest are backed by large
// pages where the system has them, so that filling them costs a few hundred
// page faults rather than tens of thousands, and scattered lookups miss the
// address cache less.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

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

// Whether a growing array's pages move (mremap). The thread sanitizer does
// not hear of pages moved so: it would take a block mapped later where they
// were for the old one, written by another thread. There a block grows by a
// copy into a new mapping, and never into a kept block.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMovesPages = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kMovesPages = false;
#else
constexpr bool kMovesPages = kMappedBlocks;
#endif
#else
constexpr bool kMovesPages = kMappedBlocks;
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
// that size, or for a smaller mapped one that fills half of a kept block at
// least: pages the process has touched once cost nothing to touch again,
// while fresh ones are found and cleared one fault at a time, and a kept
// block that no array takes stays resident for nothing. A kept block is
// resized to what is asked, which gives the pages past the new end back; an
// array growing past kKeptBytes moves into a kept block, where there is one,
// and gives its own pages back, so that kept blocks are used up rather than
// left resident beside arrays that grow in place. A smaller block
// goes back to the system when freed: kept, the steps by which small arrays
// grow stayed resident beside the arrays, up to a tenth of a small run's
// peak.
constexpr size_t kKeptBytes = size_t{1} << 20;
constexpr size_t kMostKeptBlocks = 8;
constexpr size_t kMostKeptBytes = size_t{256} << 20;

// A block of at least `bytes`, and its release with the same size.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* data, size_t bytes);
// The block `data` of `bytes` made `new_bytes` long, its first `used_bytes`
// kept. A mapped block that stays mapped is resized by its pages, not by a
// copy, so that growing never holds the old block beside the new one (or it
// moves into a kept block, whose pages are resident already).
void* ResizeLarge(void* data, size_t bytes, size_t new_bytes, size_t used_bytes);

// A growable array of plain values in large blocks, as std::vector keeps
// them but for growth: an array that doubles resizes its own block rather
// than copying into a new one, so that the old half is neither held beside
// the new one while it grows nor left resident behind it.
template <typename T>
class LargeArray {
  static_assert(std::is_trivially_copyable<T>::value, "elements move by their bytes");

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  LargeArray() = default;
  explicit LargeArray(size_t count) { resize(count); }
  LargeArray(size_t count, const T& value) { assign(count, value); }
  LargeArray(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
  template <typename Iterator, typename = typename std::iterator_traits<Iterator>::iterator_category>
  LargeArray(Iterator first, Iterator last) {
    assign(first, last);
  }
  LargeArray(const LargeArray& other) { assign(other.begin(), other.end()); }
  LargeArray(LargeArray&& other) noexcept { swap(other); }
  LargeArray& operator=(const LargeArray& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  LargeArray& operator=(LargeArray&& other) noexcept {
    LargeArray(std::move(other)).swap(*this);
    return *this;
  }
  LargeArray& operator=(std::initializer_list<T> values) {
    assign(values.begin(), values.end());
    return *this;
  }
  ~LargeArray() {
    if (values_ != nullptr) FreeLarge(values_, capacity_ * sizeof(T));
  }

  void swap(LargeArray& other) noexcept {
    std::swap(values_, other.values_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return values_; }
  const T* data() const { return values_; }
  T& operator[](size_t i) { return values_[i]; }
  const T& operator[](size_t i) const { return values_[i]; }
  T& front() { return values_[0]; }
  const T& front() const { return values_[0]; }
  T& back() { return values_[size_ - 1]; }
  const T& back() const { return values_[size_ - 1]; }
  T* begin() { return values_; }
  T* end() { return values_ + size_; }
  const T* begin() const { return values_; }
  const T* end() const { return values_ + size_; }
  const T* cbegin() const { return values_; }
  const T* cend() const { return values_ + size_; }

  void reserve(size_t count) {
    if (count > capacity_) Reallocate(count);
  }
  void clear() { size_ = 0; }
  void resize(size_t count) { resize(count, T()); }
  void resize(size_t count, const T& value) {
    if (count > capacity_) Reallocate(Grown(count));
    for (size_t i = size_; i < count; ++i) new (values_ + i) T(value);
    size_ = count;
  }
  void assign(size_t count, const T& value) {
    size_ = 0;
    resize(count, value);
  }
  template <typename Iterator, typename = typename std::iterator_traits<Iterator>::iterator_category>
  void assign(Iterator first, Iterator last) {
    size_ = 0;
    insert(end(), first, last);
  }
  void push_back(const T& value) {
    if (size_ == capacity_) Reallocate(Grown(size_ + 1));
    new (values_ + size_) T(value);
    ++size_;
  }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) Reallocate(Grown(size_ + 1));
    T* added = new (values_ + size_) T{std::forward<Args>(args)...};
    ++size_;
    return *added;
  }
  void pop_back() { --size_; }
  // Room for `count` more values at the end, left as the block holds them:
  // the caller writes them, or cuts the array back before anything reads
  // them. Pages past what is written are never touched.
  T* Extend(size_t count) {
    if (size_ + count > capacity_) Reallocate(Grown(size_ + count));
    T* room = values_ + size_;
    size_ += count;
    return room;
  }
  // Inserts [first, last) before `at`, which must not lie within this array.
  template <typename Iterator, typename = typename std::iterator_traits<Iterator>::iterator_category>
  T* insert(const T* at, Iterator first, Iterator last) {
    const size_t offset = size_t(at - values_);
    const size_t count = size_t(std::distance(first, last));
    if (size_ + count > capacity_) Reallocate(Grown(size_ + count));
    T* gap = values_ + offset;
    if (offset < size_) std::memmove(static_cast<void*>(gap + count), gap, (size_ - offset) * sizeof(T));
    for (T* to = gap; first != last; ++first, ++to) new (to) T(*first);
    size_ += count;
    return gap;
  }
  T* insert(const T* at, std::initializer_list<T> values) { return insert(at, values.begin(), values.end()); }
  T* insert(const T* at, const T& value) { return insert(at, &value, &value + 1); }
  T* erase(const T* first, const T* last) {
    T* from = values_ + (first - values_);
    const size_t count = size_t(last - first);
    std::memmove(static_cast<void*>(from), last, size_t(end() - last) * sizeof(T));
    size_ -= count;
    return from;
  }
  T* erase(const T* at) { return erase(at, at + 1); }

  friend bool operator==(const LargeArray& a, const LargeArray& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator!=(const LargeArray& a, const LargeArray& b) { return !(a == b); }

 private:
  // At least `count`, and twice what there is, so that appends take
  // amortised constant time.
  size_t Grown(size_t count) const { return std::max(count, 2 * capacity_); }

  void Reallocate(size_t count) {
    if (count > size_t(-1) / sizeof(T)) common::FailAllocation();
    values_ = values_ == nullptr ? static_cast<T*>(AllocateLarge(count * sizeof(T)))
                                 : static_cast<T*>(ResizeLarge(values_, capacity_ * sizeof(T), count * sizeof(T),
                                                               size_ * sizeof(T)));
    capacity_ = count;
  }

  T* values_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace mesh
