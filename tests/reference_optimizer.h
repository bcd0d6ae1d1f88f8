// A literal transcription of the vertex-cache optimiser, with every record
// reset and every live triangle scanned as the algorithm states it. Slow; the
// real optimiser must produce the same chunks.
#pragma once

#include <vector>

#include "mesh/attribs.h"
#include "mesh/optimize.h"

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
                            size_t index_count, std::vector<MeshChunk>& chunks);
