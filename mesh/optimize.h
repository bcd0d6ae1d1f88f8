// Vertex-cache optimisation of a batch's triangles, group run by group run,
// and the cut of the result into chunks whose vertex numbers stay below 0xD800.
//
// Forsyth, "Linear-Speed Vertex Cache Optimisation", 2006: every vertex has a
// score from its position in a simulated cache of recently used vertices and
// from its number of remaining triangles; the triangle with the best sum of
// corner scores goes next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "mesh/attribs.h"
#include "mesh/hub_classes.h"
#include "mesh/live_triangle_tree.h"
#include "mesh/tiers.h"

namespace mesh {

constexpr int kCacheSize = 32;               // entries of the simulated vertex cache
constexpr int32_t kOutsideCache = kCacheSize;  // the position of a vertex outside the cache
constexpr uint16_t kUnnumbered = 0xD800;     // vertex has no number in the current chunk yet
constexpr uint16_t kLastUncutIndex = 55293;  // a chunk ends after the triangle that passes it

// One output chunk: its vertices in first-use order, and triangles over them.
struct MeshChunk {
  QuantAttribs attribs;
  std::vector<uint16_t> indices;
};

// A batch's chunks. Its elements never move as it grows, so a chunk already
// made can be read on one thread while the optimiser appends the next ones
// on another; the list itself is not to be read while it grows.
using ChunkList = std::deque<MeshChunk>;

// 16 bytes, so that the records of a large batch take as few cache lines as
// they can.
struct CacheVertex {
  // The not yet emitted triangles of the current group that use this vertex,
  // one entry per corner it takes: `valence` entries of the optimiser's
  // `corner_lists` from `first` on, each a corner number 4t + c of triangle t.
  uint32_t first = 0;
  uint32_t valence = 0;
  // While the group runs, a hub's index in the hub classes' `hubs`, a tiered
  // vertex's in the tiers' `vertices`; -1 for any other vertex.
  int32_t crowded = -1;
  uint16_t new_index = kUnnumbered;  // number in the current chunk
  int8_t cache_position = kOutsideCache;  // the slot last written, kOutsideCache when outside
  uint8_t flags = 0;  // what the group's structures know of it; all clear outside its group
  static constexpr uint8_t kHub = 1;  // its triangles are kept in classes (see Hub)
  // Hub classes name it rather than hold its score. For a class partner with
  // triangles left: set exactly while it is recorded in the cache, or for
  // good when it is a hub whose partner places are named.
  static constexpr uint8_t kByName = 2;
  // Another corner of a hub's bundle: the classes hear of its new scores.
  static constexpr uint8_t kClassPartner = 4;
  // A corner of a tiered vertex's triangle: the tiers hear of it entering
  // and leaving the search slots.
  static constexpr uint8_t kTierPartner = 8;
  static constexpr uint8_t kTiered = 16;  // its triangles are kept in tiers (see TieredVertex)
};

// The state for one batch. Only the cache slots, `next_index` and the current
// chunk carry from one group to the next; a group resets the records of its
// own vertices when it starts, which is all that any later step reads.
//
// Invariant between steps: the occupied slots come first (`occupied` of
// them); bit s of `active_slots` is set for every occupied search slot whose
// vertex has triangles left; and every vertex of the group with triangles
// left and a recorded position other than 0 has in `scores` the score of its
// valence at that position. One recorded at 0 keeps the score it was given
// there: used again from slot 0 it loses a triangle without being rescored.
// Where the lists carry their triangles' other corners, each entry's are
// those of its triangle.
struct VertexCacheOptimizer {
  const QuantAttribs* attribs = nullptr;  // not owned: the batch's values outlive the optimiser
  LargeArray<CacheVertex> vertices;      // by batch vertex number
  LargeArray<float> scores;              // each vertex's current score, by batch vertex number
  int32_t cache[kCacheSize + 1] = {};     // most recent first, -1 empty; the last slot is never searched
  int32_t occupied = 0;                   // slots in use, which always come first
  uint32_t active_slots = 0;              // bit s: slot s may hold a vertex with triangles left
  uint16_t next_index = 0;
  // When set, told the number of chunks each time one begins: all chunks
  // before the last are then complete, and the optimiser touches them no more.
  std::function<void(size_t)> chunk_begun;
  // Groups of at least this many corners build their lists, and the first
  // search over all their triangles, on several threads.
  size_t parallel_lists_from = size_t{1} << 20;

  // The lists of one group, kept so that a batch allocates them once.
  const int32_t* group_triangles = nullptr;  // the group's slice of the batch's indices
  std::vector<int32_t> group_vertices;    // each vertex of the group once
  LargeArray<uint32_t> corner_lists;     // the per-vertex lists, back to back
  std::vector<int32_t> numbered;          // vertices numbered in the current chunk by this group
  LargeArray<uint8_t> live;              // per triangle of the group
  // In a group with hubs or tiered vertices, per corner 3t + c: its index in
  // its vertex's list while it is listed.
  LargeArray<uint32_t> list_positions;
  // Where `lists_carry_others`, beside each entry of `corner_lists`: the
  // other two corners of its triangle, in corner order (OtherCorners), so that
  // a long list is read in order, without a look at the triangles. A group
  // with tiered vertices carries them.
  bool lists_carry_others = false;
  LargeArray<uint64_t> list_others;
  int32_t emitting = -1;  // the triangle whose corners are moving to the front, or -1
  LargeArray<float> large_valence_parts; // by valence from 256 up, 0 until asked for
  // The group has vertices of many triangles, hubs or tiered, and keeps the
  // list positions of its corners.
  bool crowded_group = false;
  HubClasses hub_classes;
  Tiers tiers;
  LiveTriangleTree tree;
};

// A fresh state over the batch's values: every vertex outside the cache and
// unnumbered, every slot empty.
VertexCacheOptimizer InitOptimizer(const QuantAttribs& attribs);

// Emits the triangles of one group run, `index_count` entries of `indices`
// from `first_index` on, into the last chunk of `chunks` (created when the
// list is empty), opening new chunks as vertex numbers run out.
void OptimizeGroup(VertexCacheOptimizer& optimizer, const TriangleIndices& indices, size_t first_index,
                   size_t index_count, ChunkList& chunks);

// The two parts of the score of a vertex with triangles left: one of its
// position in the cache, one of its number of triangles left. A vertex
// without triangles scores -1.
float CachePart(int32_t cache_position);
float ValencePart(uint32_t valence);

// The corners of triangle t of the group.
inline const int32_t* Corners(const VertexCacheOptimizer& optimizer, uint32_t triangle) {
  return optimizer.group_triangles + 3 * size_t(triangle);
}

// A triangle's score: its corners' scores added in corner order.
inline float TriangleScore(const VertexCacheOptimizer& optimizer, const int32_t* corners) {
  const float* scores = optimizer.scores.data();
  return scores[corners[0]] + scores[corners[1]] + scores[corners[2]];
}

// The corners of a triangle other than corner c, in corner order, as a list
// entry of `list_others` keeps them.
inline uint64_t OtherCorners(const int32_t* corners, uint32_t c) {
  const uint32_t first = uint32_t(corners[c == 0 ? 1 : 0]), second = uint32_t(corners[c == 2 ? 1 : 2]);
  return (uint64_t{second} << 32) | first;
}
inline int32_t FirstOther(uint64_t others) { return static_cast<int32_t>(uint32_t(others)); }
inline int32_t SecondOther(uint64_t others) { return static_cast<int32_t>(uint32_t(others >> 32)); }

// The score of the triangle of list entry `corner` of a vertex that scores
// `own`: the same sum in corner order as TriangleScore, since a sum of two
// floats does not depend on their order.
inline float EntryScore(const float* scores, float own, uint32_t corner, uint64_t others) {
  const float first = scores[FirstOther(others)], second = scores[SecondOther(others)];
  return (corner & 3) == 2 ? first + second + own : own + first + second;
}

}  // namespace mesh
