// The search over all live triangles of a group, which a step makes when no
// vertex in the cache has triangles left: at the start of a group, after a
// chunk begins, and wherever the mesh falls apart into pieces. Scanning the
// group each time would make a group of many pieces quadratic, so a
// tournament tree over blocks of the group's triangles answers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/large_array.h"

namespace mesh {

struct VertexCacheOptimizer;

// The leaves of the tree are blocks of 2^kBlockBits triangles, whose winner a
// short scan finds: the tree is a small fraction of the triangles.
constexpr uint32_t kBlockBits = 4;

// Built at the group's first search over all live triangles; brought up to
// date at each later one (a sync) from the triangles emitted and the vertices
// that left the cache since.
//
// Invariant, after a sync: `triangle_score` holds the score of every live
// triangle that the search sees (its bundle's visible member, or in no
// bundle) and -infinity for every other; each leaf `leaves + b` names the
// best triangle of block b (the highest score, the lowest number among
// equals) and each node below `leaves` the better of its two children's, so
// node 1 names the best of all.
//
// Why the two lists are enough to restore it: a vertex's score changes only
// as it moves in the cache, and a bundle member comes into view only as an
// earlier one is emitted, whose corners it shares, so they enter the cache
// then. A sync runs only when no vertex in the search slots has triangles
// left, so each such vertex with triangles has since left the cache: pushed
// out behind it, overwritten in a slot that an out-of-date record named, or
// dropped when a chunk began. Each of those ways tells NoteLeftCache, which
// lists the vertex once (`left_since_sync`, marked in `heard`); every other
// changed triangle was emitted (`emitted_since_sync`).
struct LiveTriangleTree {
  bool built = false;
  size_t leaves = 0;                      // a power of 2, at least the blocks
  LargeArray<float> triangle_score;       // by triangle of the group
  LargeArray<int32_t> nodes;              // node -> winning triangle, -1 for none; node 1 is the root
  std::vector<int32_t> emitted_since_sync;
  std::vector<int32_t> left_since_sync;
  std::vector<uint64_t> heard;            // a bit per batch vertex: listed in left_since_sync
  std::vector<uint32_t> dirty_leaves;     // leaves whose blocks hold triangles with changed scores
  std::vector<uint32_t> dirty_nodes;      // nodes to recompute, a level at a time
  std::vector<uint32_t> next_dirty_nodes;
  std::vector<uint64_t> listed_nodes;     // a bit per node listed for recomputing
  uint64_t searches = 0;                  // searches answered in this group
};

// A group starts: the tree is made again at its first search.
void StartTree(LiveTriangleTree& tree);

// Triangle t is emitted.
inline void NoteEmitted(LiveTriangleTree& tree, int32_t t) {
  if (tree.built) tree.emitted_since_sync.push_back(t);
}

// Vertex v left the cache, pushed out behind it or dropped when a chunk
// began, with `valence` triangles left: their scores are no longer what the
// tree holds.
inline void NoteLeftCache(LiveTriangleTree& tree, int32_t v, uint32_t valence) {
  if (!tree.built || valence == 0) return;
  uint64_t& word = tree.heard[size_t(v) >> 6];
  const uint64_t bit = uint64_t{1} << (uint32_t(v) & 63);
  if (word & bit) return;
  word |= bit;
  tree.left_since_sync.push_back(v);
}

// The search over all `n` triangles of the group: the live one of the best
// score, the lowest triangle number among equals; -1 when none is live.
// Builds the tree at the group's first call, syncs it at the others.
int32_t BestLiveTriangle(VertexCacheOptimizer& optimizer, size_t n);

// Debug builds: ends the run when the tree breaks its invariant after a sync.
// Walks every triangle of the group.
void CheckLiveTriangleTree(const VertexCacheOptimizer& optimizer, size_t n);

}  // namespace mesh
