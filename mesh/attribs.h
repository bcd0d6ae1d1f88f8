// The arrays of vertex values on their way from floats to the 16-bit values
// of the batch files, and the bounds taken over them.
#pragma once

#include <cstdint>

#include "mesh/large_array.h"

namespace mesh {

// Every vertex carries 8 values in this slot order: position x y z, texture
// u v, normal x y z.
constexpr int kSlots = 8;
constexpr float kLargestFloat = 3.40282347e+38f;  // bits 0x7F7FFFFF

using FloatAttribs = LargeArray<float>;       // 8 floats per vertex
using QuantAttribs = LargeArray<uint16_t>;    // 8 values per vertex, element for element
using TriangleIndices = LargeArray<int32_t>;  // 3 batch vertex numbers per triangle
using ChunkIndices = LargeArray<uint16_t>;    // 3 chunk vertex numbers per triangle

struct AttribBounds {
  float min[kSlots] = {kLargestFloat, kLargestFloat, kLargestFloat, kLargestFloat,
                       kLargestFloat, kLargestFloat, kLargestFloat, kLargestFloat};
  float max[kSlots] = {-kLargestFloat, -kLargestFloat, -kLargestFloat, -kLargestFloat,
                       -kLargestFloat, -kLargestFloat, -kLargestFloat, -kLargestFloat};
};

// Widens slot s of the bounds by x. Only finite values take part: a NaN or
// infinite coordinate would leave no extent to scale the others by.
inline void WidenBound(AttribBounds& bounds, int s, float x) {
  if (x < bounds.min[s] && x >= -kLargestFloat) bounds.min[s] = x;
  if (x > bounds.max[s] && x <= kLargestFloat) bounds.max[s] = x;
}

}  // namespace mesh
