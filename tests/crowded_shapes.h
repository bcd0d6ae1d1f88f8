// Groups in which many triangles share a few vertices or name one vertex
// twice, as scanners, converters and CAD exports write them: long fans over a
// few vertices, degenerate slivers, the same face again and again, a pole
// with its ring, and many faces on one edge; and many distinct triangles over
// a few hundred or thousand vertices, or fans of several centres around one
// ring, where nearly every triangle is unlike the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "mesh/attribs.h"

namespace mesh {

enum class CrowdedShape {
  kFanOverThree,   // one face f 1 2 3 1 2 3 ... fanned: (0, i % 3, (i + 1) % 3)
  kFanOverFour,    // one face f 1 2 3 4 1 2 3 4 ... fanned
  kSliver,         // f 1 1 2 again and again
  kSameTriangle,   // f 1 2 3 again and again
  kTwoWindings,    // f 1 2 3 and f 1 3 2 in turn
  kHubAndRing,     // f 1 <ring i> <ring i + 1> around a ring of `ring` vertices
  kBook,           // f 1 2 k for k = 3, 4, ...: every triangle on one edge
};

constexpr CrowdedShape kCrowdedShapes[] = {CrowdedShape::kFanOverThree, CrowdedShape::kFanOverFour,
                                           CrowdedShape::kSliver,       CrowdedShape::kSameTriangle,
                                           CrowdedShape::kTwoWindings,  CrowdedShape::kHubAndRing,
                                           CrowdedShape::kBook};

inline const char* CrowdedShapeName(CrowdedShape shape) {
  switch (shape) {
    case CrowdedShape::kFanOverThree: return "FanOverThree";
    case CrowdedShape::kFanOverFour: return "FanOverFour";
    case CrowdedShape::kSliver: return "Sliver";
    case CrowdedShape::kSameTriangle: return "SameTriangle";
    case CrowdedShape::kTwoWindings: return "TwoWindings";
    case CrowdedShape::kHubAndRing: return "HubAndRing";
    case CrowdedShape::kBook: return "Book";
  }
  return "";
}

// The vertex numbers of `triangles` triangles of `shape`, as the reader welds
// them: vertex k is the k-th position of the file.
inline TriangleIndices CrowdedTriangles(CrowdedShape shape, size_t triangles, int32_t ring = 1000) {
  TriangleIndices indices;
  indices.reserve(3 * triangles);
  for (size_t t = 0; t < triangles; ++t) {
    const int32_t i = static_cast<int32_t>(t);
    switch (shape) {
      case CrowdedShape::kFanOverThree: indices.insert(indices.end(), {0, (i + 1) % 3, (i + 2) % 3}); break;
      case CrowdedShape::kFanOverFour: indices.insert(indices.end(), {0, (i + 1) % 4, (i + 2) % 4}); break;
      case CrowdedShape::kSliver: indices.insert(indices.end(), {0, 0, 1}); break;
      case CrowdedShape::kSameTriangle: indices.insert(indices.end(), {0, 1, 2}); break;
      case CrowdedShape::kTwoWindings: indices.insert(indices.end(), {0, 1 + i % 2, 2 - i % 2}); break;
      case CrowdedShape::kHubAndRing: indices.insert(indices.end(), {0, 1 + i % ring, 1 + (i + 1) % ring}); break;
      case CrowdedShape::kBook: indices.insert(indices.end(), {0, 1, 2 + i}); break;
    }
  }
  return indices;
}

// The number of vertices that `triangles` triangles of `shape` use.
inline size_t CrowdedVertexCount(CrowdedShape shape, size_t triangles, int32_t ring = 1000) {
  switch (shape) {
    case CrowdedShape::kFanOverFour: return 4;
    case CrowdedShape::kSliver: return 2;
    case CrowdedShape::kHubAndRing: return 1 + size_t(ring);
    case CrowdedShape::kBook: return 2 + triangles;
    default: return 3;
  }
}

// A deterministic stream of numbers, the same in every build.
struct SplitMix {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }
};

// `triangles` random triangles over `vertex_count` vertices, no two with the
// same corners in the same order and none naming a vertex twice.
inline TriangleIndices DistinctTriangles(uint32_t vertex_count, size_t triangles, uint64_t seed = 1) {
  TriangleIndices indices;
  indices.reserve(3 * triangles);
  std::unordered_set<uint64_t> seen;
  SplitMix random{seed};
  while (indices.size() < 3 * triangles) {
    const uint32_t a = random.Below(vertex_count), b = random.Below(vertex_count), c = random.Below(vertex_count);
    if (a == b || b == c || a == c) continue;
    if (!seen.insert((uint64_t{a} * vertex_count + b) * vertex_count + c).second) continue;
    indices.insert(indices.end(), {int32_t(a), int32_t(b), int32_t(c)});
  }
  return indices;
}

// Fans of `centres` centres around one ring of `ring` vertices, written fan
// after fan: triangle t is (t / ring % centres, centres + t % ring,
// centres + (t + 1) % ring), so that past centres * ring triangles the fans
// come again.
inline TriangleIndices FanCentres(size_t triangles, int32_t centres = 20, int32_t ring = 2000) {
  TriangleIndices indices;
  indices.reserve(3 * triangles);
  for (size_t t = 0; t < triangles; ++t) {
    const int32_t i = static_cast<int32_t>(t % size_t(ring));
    const int32_t centre = static_cast<int32_t>(t / size_t(ring) % size_t(centres));
    indices.insert(indices.end(), {centre, centres + i, centres + (i + 1) % ring});
  }
  return indices;
}

}  // namespace mesh
