// Groups in which many triangles share a few vertices or name one vertex
// twice, as scanners, converters and CAD exports write them: long fans over a
// few vertices, degenerate slivers, the same face again and again, a pole
// with its ring, and many faces on one edge.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace mesh
