/*
 * Reorders a group's triangles greedily for a vertex cache and writes them out as chunks with
 * 16-bit indices. ReferenceInit prepares the state, then ReferenceOptimizeGroup is called once per
 * group; the cache, the next free index and the open chunk carry over between calls. Each step
 * emits the live triangle with the highest sum of vertex scores, and moving its corners to the
 * front of the cache updates the scores for the next step. ChunkTriangles reads chunks back for
 * comparison.
 */
#include "tests/reference_optimizer.h"

#include <cmath>
#include <limits>

namespace mesh {

namespace {

float ReferenceScore(const ReferenceVertex& vertex) {
  const size_t k = vertex.triangles.size();
  if (k == 0) return -1.0f;
  const int32_t p = vertex.cache_position;
  float cache_part = 0.0f;
  if (p <= 2) {
    cache_part = 0.75f;
  } else if (p <= 31) {
    // Falls from 1 at position 3 to 1/29 at position 31, then is raised to the power 1.5.
    // Positions 0 to 2 get a flat 0.75, less than position 3. Position 32 gets nothing.
    const float x = 1.0f - static_cast<float>(p - 3) * (1.0f / 29.0f);
    cache_part = static_cast<float>(static_cast<double>(x) * std::sqrt(static_cast<double>(x)));
  }
  // Favours vertices with few triangles left: 2 for one triangle, 1 for four.
  const float valence_part = 2.0f * static_cast<float>(std::pow(static_cast<double>(static_cast<float>(k)), -0.5));
  return cache_part + valence_part;
}

// Puts v in slot 0 and shifts the others down one by one, rescoring each, until v's old slot or an
// empty one is filled. With v at position 2, slots 0 to 2 are rewritten. An uncached v has
// position 32, so the shift may run through slot 32 and drop what was there.
void MoveToFront(ReferenceOptimizer& optimizer, int32_t v) {
  const int32_t old = optimizer.vertices[size_t(v)].cache_position;
  int32_t i = 0;
  int32_t u = v;
  for (;;) {
    const int32_t d = optimizer.cache[i];
    optimizer.cache[i] = u;
    optimizer.vertices[size_t(u)].cache_position = i;
    optimizer.vertices[size_t(u)].score = ReferenceScore(optimizer.vertices[size_t(u)]);
    if (d == -1) return;
    ++i;
    if (old < i) return;
    u = d;
  }
}

}  // namespace

// Keeps only the address of `attribs`, which must outlive the optimizer.
ReferenceOptimizer ReferenceInit(const QuantAttribs& attribs) {
  ReferenceOptimizer optimizer;
  optimizer.attribs = &attribs;
  optimizer.vertices.resize(attribs.size() / 8);
  for (int32_t& slot : optimizer.cache) slot = -1;
  return optimizer;
}

void ReferenceOptimizeGroup(ReferenceOptimizer& optimizer, const TriangleIndices& indices, size_t first_index,
                            size_t index_count, ChunkList& chunks) {
  const size_t n = index_count / 3;
  const int32_t* tri = indices.data() + first_index;
  std::vector<bool> live(n, true);
  for (size_t t = 0; t < n; ++t)
    for (int c = 0; c < 3; ++c) optimizer.vertices[size_t(tri[3 * t + size_t(c)])].triangles.push_back(int32_t(t));
  // Clearing new_index makes a vertex shared by two groups be written once for each.
  for (ReferenceVertex& vertex : optimizer.vertices) {
    vertex.cache_position = 32;
    vertex.new_index = 0xD800;
    vertex.score = vertex.triangles.empty() ? -1.0f : ReferenceScore(vertex);
  }
  if (chunks.empty()) chunks.emplace_back();
  auto triangle_score = [&](size_t t) {
    return optimizer.vertices[size_t(tri[3 * t])].score + optimizer.vertices[size_t(tri[3 * t + 1])].score +
           optimizer.vertices[size_t(tri[3 * t + 2])].score;
  };
  for (size_t step = 0; step < n; ++step) {
    int32_t best_triangle = -1;
    float best_score = -std::numeric_limits<float>::infinity();
    for (int slot = 0; slot < 32 && optimizer.cache[slot] != -1; ++slot) {
      for (const int32_t t : optimizer.vertices[size_t(optimizer.cache[slot])].triangles) {
        // The strict comparison keeps the first of equal scores, so ties depend on cache order and
        // on the order within each triangle list.
        if (live[size_t(t)] && triangle_score(size_t(t)) > best_score) {
          best_triangle = t;
          best_score = triangle_score(size_t(t));
        }
      }
    }
    if (best_triangle == -1) {
      ++optimizer.full_scans;
      best_score = -std::numeric_limits<float>::infinity();
      for (size_t t = 0; t < n; ++t) {
        if (live[t] && triangle_score(t) > best_score) {
          best_triangle = int32_t(t);
          best_score = triangle_score(t);
        }
      }
    }
    if (best_triangle == -1) std::abort();
    live[size_t(best_triangle)] = false;
    MeshChunk& chunk = chunks.back();
    for (int c = 0; c < 3; ++c) {
      const int32_t v = tri[3 * size_t(best_triangle) + size_t(c)];
      ReferenceVertex& vertex = optimizer.vertices[size_t(v)];
      for (size_t k = 0; k < vertex.triangles.size(); ++k) {
        if (vertex.triangles[k] == best_triangle) {
          // Filling the gap with the last entry changes the list's order, and with it which
          // triangle wins a later tie.
          vertex.triangles[k] = vertex.triangles.back();
          vertex.triangles.pop_back();
          break;
        }
      }
      if (vertex.cache_position != 0) MoveToFront(optimizer, v);
      if (vertex.new_index == 0xD800) {
        vertex.new_index = optimizer.next_index;
        for (int s = 0; s < 8; ++s) chunk.attribs.push_back((*optimizer.attribs)[8 * size_t(v) + size_t(s)]);
        chunk.indices.push_back(optimizer.next_index);
        ++optimizer.next_index;
      } else {
        chunk.indices.push_back(vertex.new_index);
      }
    }
    // Checked after whole triangles: at most 55293 + 3 = 55296 vertices fit, so the highest index
    // is 55295, one below the 0xD800 that means no index yet.
    if (optimizer.next_index > 55293) {
      optimizer.next_index = 0;
      chunks.emplace_back();
      for (int32_t& slot : optimizer.cache) slot = -1;
      for (ReferenceVertex& vertex : optimizer.vertices) vertex.new_index = 0xD800;
    }
  }
}

bool ChunkTriangles(const ChunkList& chunks, std::vector<std::array<int32_t, 3>>& triangles) {
  for (const MeshChunk& chunk : chunks) {
    uint32_t next = 0;
    for (size_t i = 0; i < chunk.indices.size(); i += 3) {
      std::array<int32_t, 3> triangle;
      for (size_t c = 0; c < 3; ++c) {
        const uint16_t index = chunk.indices[i + c];
        // `next` is the number of vertices seen so far: 0 1 2 0 2 3 passes and leaves it at 4,
        // while 0 2 fails at the 2. Triangles appended before a failure stay in `triangles`.
        if (index > next) return false;
        if (index == next) ++next;
        triangle[c] = chunk.attribs[8 * size_t(index)];
      }
      triangles.push_back(triangle);
    }
    if (next != chunk.attribs.size() / 8 || next > 55296) return false;
  }
  return true;
}

}  // namespace mesh
