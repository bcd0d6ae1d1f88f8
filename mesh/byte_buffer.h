// A growable run of bytes for holding lines of any length.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "common/allocation.h"

namespace mesh {

// Unlike a vector it neither clears the bytes it adds nor, for large sizes,
// copies when it grows: the C library moves a large block by remapping its
// pages, and pages not yet read into are never touched. A line held whole
// therefore costs about its own length, where a doubling vector of bytes
// costs up to three times it while it grows.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { std::free(bytes); }

  char* data() { return bytes; }
  const char* data() const { return bytes; }
  size_t size() const { return length; }

  // Makes room for at least `size` bytes, keeping those there; the new ones
  // hold anything. Fails as operator new does when memory runs out.
  void Grow(size_t size) {
    if (size <= length) return;
    void* grown = std::realloc(bytes, size);
    if (grown == nullptr) common::FailAllocation();
    bytes = static_cast<char*>(grown);
    length = size;
  }

 private:
  char* bytes = nullptr;
  size_t length = 0;
};

}  // namespace mesh
