// Vertex-cache optimisation of a batch's triangles, group run by group run,
// and the cut of the result into chunks whose vertex numbers stay below 0xD800.
//
// Forsyth, "Linear-Speed Vertex Cache Optimisation", 2006: every vertex has a
// score from its position in a simulated cache of recently used vertices and
// from its number of remaining triangles; the triangle with the best sum of
// corner scores goes next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "mesh/attribs.h"

constexpr int kCacheSize = 32;               // entries of the simulated vertex cache
constexpr int32_t kOutsideCache = kCacheSize;  // the position of a vertex outside the cache
constexpr uint16_t kUnnumbered = 0xD800;     // vertex has no number in the current chunk yet
constexpr uint16_t kLastUncutIndex = 55293;  // a chunk ends after the triangle that passes it

// One output chunk: its vertices in first-use order, and triangles over them.
struct MeshChunk {
  QuantAttribs attribs;
  std::vector<uint16_t> indices;
};

// 16 bytes, so that the records of a large batch take as few cache lines as
// they can.
struct CacheVertex {
  // The not yet emitted triangles of the current group that use this vertex,
  // one entry per corner it takes: `valence` entries of the optimiser's
  // `corner_lists` from `first` on, each a corner number 4t + c of triangle t.
  uint32_t first = 0;
  uint32_t valence = 0;
  int32_t hub = -1;  // index in the optimiser's hubs while the group runs
  uint16_t new_index = kUnnumbered;  // number in the current chunk
  int8_t cache_position = kOutsideCache;  // the slot last written, kOutsideCache when outside
  // kNearHub: shares a triangle with a hub of the group, so a new score
  // refiles its triangles. kHeard: listed for the fallback tree's next update.
  uint8_t flags = 0;
  static constexpr uint8_t kNearHub = 1;
  static constexpr uint8_t kHeard = 2;
};

// A vertex of many triangles. Scanning its list at every step would make
// fans and poles quadratic, so its triangles are kept in classes whose
// members always score alike: per corner, the class records the hub itself,
// another hub (whose score is read when asked), or the current score of
// another vertex, refiled whenever that vertex is rescored. The best of the
// hub's triangles is then the best class, at its earliest list position.
struct Hub {
  using Key = std::array<uint64_t, 3>;
  struct Class {
    Key key;
    uint32_t members = 0;
    uint32_t live_index = 0;          // place in `live` while it has members
    std::vector<uint32_t> positions;  // min-heap of its members' list positions, stale ones included
  };
  int32_t vertex = -1;
  std::map<Key, uint32_t> class_of_key;
  std::vector<Class> classes;
  std::vector<uint32_t> live;  // the classes with members
};

// The state for one batch. Only the cache slots, `next_index` and the current
// chunk carry from one group to the next; a group resets the records of its
// own vertices when it starts, which is all that any later step reads.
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

  // Scratch of one group, kept so that a batch allocates it once.
  const int32_t* group_triangles = nullptr;  // the group's slice of the batch's indices
  std::vector<int32_t> group_vertices;    // each vertex of the group once
  LargeArray<uint32_t> corner_lists;     // the per-vertex lists, back to back
  // Per corner, while the group has hubs: its place in its vertex's list, and
  // at a hub its class there.
  LargeArray<uint32_t> list_position;
  LargeArray<uint32_t> corner_class;
  std::vector<int32_t> numbered;          // vertices numbered in the current chunk by this group
  LargeArray<uint8_t> live;              // per triangle of the group
  std::vector<Hub> hubs;                  // the group's vertices of many triangles
  std::vector<int32_t> near_hubs;         // the vertices sharing a triangle with a hub
  // A tournament tree over blocks of the group's triangles that answers the
  // search over all live triangles (best score, lowest number on ties)
  // without walking them. Built at the group's first such search; brought up
  // to date at each later one from the triangles emitted and the vertices
  // that left the cache since.
  bool tree_built = false;
  size_t tree_leaves = 0;
  LargeArray<float> triangle_score;      // -inf once emitted
  LargeArray<int32_t> tree;              // node -> winning triangle, -1 for none
  std::vector<int32_t> emitted_since_sync;
  std::vector<int32_t> left_since_sync;   // vertices that left the cache with triangles since
  std::vector<uint32_t> dirty_leaves;     // leaves whose blocks hold triangles with changed scores
  std::vector<uint32_t> dirty_nodes;      // tree nodes to recompute, a level at a time
  std::vector<uint32_t> next_dirty_nodes;
  std::vector<uint64_t> listed_nodes;     // a bit per tree node listed for recomputing
};

// A fresh state over the batch's values: every vertex outside the cache and
// unnumbered, every slot empty.
VertexCacheOptimizer InitOptimizer(const QuantAttribs& attribs);

// Emits the triangles of one group run, `index_count` entries of `indices`
// from `first_index` on, into the last chunk of `chunks` (created when the
// list is empty), opening new chunks as vertex numbers run out.
void OptimizeGroup(VertexCacheOptimizer& optimizer, const TriangleIndices& indices, size_t first_index,
                   size_t index_count, std::vector<MeshChunk>& chunks);

// The score of a vertex with `valence` remaining triangles at `cache_position`.
float ScoreVertex(uint32_t valence, int32_t cache_position);
