// A literal transcription of the vertex-cache optimiser, with every record
// reset and every live triangle scanned as the algorithm states it. Slow; the
// real optimiser must produce the same chunks.
#pragma once

#include <array>
#include <vector>

#include "mesh/attribs.h"
#include "mesh/optimizer/optimize.h"

namespace mesh {

struct ReferenceVertex {
  std::vector<int32_t> triangles;
  int32_t cache_position = 32;
  float score = 0;
  uint16_t new_index = 0xD800;
};

struct ReferenceOptimizer {
  const QuantAttribs* attribs = nullptr;
  std::vector<ReferenceVertex> vertices;
  int32_t cache[33];
  uint16_t next_index = 0;
  long full_scans = 0;  // how often no cached vertex had a live triangle
};

ReferenceOptimizer ReferenceInit(const QuantAttribs& attribs);
void ReferenceOptimizeGroup(ReferenceOptimizer& optimizer, const TriangleIndices& indices, size_t first_index,
                            size_t index_count, ChunkList& chunks);

// Appends the triangles of `chunks` to `triangles` as batch vertex numbers,
// read from each vertex's first value, in the order they were emitted; false
// when a chunk does not number its vertices by first use or holds more than
// 55296 of them.
bool ChunkTriangles(const ChunkList& chunks, std::vector<std::array<int32_t, 3>>& triangles);

}  // namespace mesh
