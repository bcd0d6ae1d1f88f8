// The search over all live triangles of a group, which a step makes when no
// vertex in the cache has triangles left: at the start of a group, after a
// chunk begins, and wherever the mesh falls apart into pieces. Scanning the
// group each time would make a group of many pieces quadratic, so a
// tournament tree over blocks of the group's triangles answers it.
//
// The tree knows scores only: what a triangle scores for the search, and
// which triangles to look at again, its caller tells it (see
// BestLiveTriangle in optimize.cc).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/large_array.h"
#include "mesh/optimizer/internal.h"
#include "mesh/side_by_side.h"

namespace mesh {

// The leaves of the tree are blocks of 2^kBlockBits triangles, whose winner a
// short scan finds: the tree is a small fraction of the triangles.
constexpr uint32_t kBlockBits = 4;

// Built at the group's first search over all live triangles; brought up to
// date at each later one (a sync) from the triangles emitted and the vertices
// that left the cache since, whose triangles the caller scores again.
//
// Invariant, after a sync: `triangle_score` holds the score that the search
// sees of every triangle (kNoScore for one it does not see); each leaf
// `leaves + b` names the best triangle of block b (the highest score, the
// lowest number among equals) and each node below `leaves` the better of its
// two children's, so node 1 names the best of all. `heard` marks exactly the
// vertices in `left_since_sync`.
struct LiveTriangleTree {
  bool built = false;
  size_t leaves = 0;                      // a power of 2, at least the blocks
  LargeArray<float> triangle_score;       // by triangle of the group
  LargeArray<int32_t> nodes;              // node -> winning triangle, -1 for none; node 1 is the root
  // A search may come after tens of thousands of steps: large arrays, which
  // grow in place.
  LargeArray<int32_t> emitted_since_sync;
  LargeArray<int32_t> left_since_sync;
  std::vector<uint64_t> heard;            // a bit per batch vertex: listed in left_since_sync
  std::vector<uint32_t> dirty_leaves;     // leaves whose blocks hold triangles with changed scores
  std::vector<uint32_t> dirty_nodes;      // nodes to recompute, a level at a time
  std::vector<uint32_t> next_dirty_nodes;
  std::vector<uint64_t> listed_nodes;     // a bit per node listed for recomputing
  uint64_t searches = 0;                  // searches answered in this group
};

// A group of a batch of `vertex_count` vertices starts: the tree is made
// again at its first search.
void StartTree(LiveTriangleTree& tree, size_t vertex_count);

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

// The best triangle of block `block` of a group of `n` triangles: the
// highest score, the lowest number among equals.
int32_t BlockWinner(const LiveTriangleTree& tree, size_t block, size_t n);

// Sizes the tree for `n` triangles, n > 0; the number of blocks.
size_t SizeTree(LiveTriangleTree& tree, size_t n);

// Once the leaves name their blocks' winners: the nodes above them.
void FinishBuild(LiveTriangleTree& tree);

// Makes the tree over the `n` triangles of a group, each scoring
// seen_score(t), in `pieces` side by side.
template <typename SeenScore>
void BuildTree(LiveTriangleTree& tree, size_t n, size_t pieces, const SeenScore& seen_score) {
  const size_t blocks = SizeTree(tree, n);
  // The scores and the blocks' winners stand alone: a large group has them
  // made side by side.
  SideBySide(pieces, blocks, [&](size_t, size_t first_block, size_t last_block) {
    for (size_t t = first_block << kBlockBits; t < std::min(n, last_block << kBlockBits); ++t)
      tree.triangle_score[t] = seen_score(t);
    for (size_t block = first_block; block < last_block; ++block)
      tree.nodes[tree.leaves + block] = BlockWinner(tree, block, n);
  });
  FinishBuild(tree);
}

// Marks node `node` for recomputing, listing it in `nodes` once.
inline void ListNode(LiveTriangleTree& tree, std::vector<uint32_t>& nodes, uint32_t node) {
  uint64_t& word = tree.listed_nodes[node >> 6];
  const uint64_t bit = uint64_t{1} << (node & 63);
  if (node >= 1 && !(word & bit)) {
    word |= bit;
    nodes.push_back(node);
  }
}

// Lists the leaf of triangle t, whose score changed.
inline void ListDirtyLeaf(LiveTriangleTree& tree, uint32_t t) {
  ListNode(tree, tree.dirty_leaves, static_cast<uint32_t>(tree.leaves + (t >> kBlockBits)));
}

// Triangle t now scores `score` for the search: its leaf is listed when that
// changes what the tree holds.
inline void RescoreTriangle(LiveTriangleTree& tree, uint32_t t, float score) {
  if (FloatBits(score) == FloatBits(tree.triangle_score[t])) return;
  tree.triangle_score[t] = score;
  ListDirtyLeaf(tree, t);
}

// Once every triangle with a changed score is rescored: the emitted ones
// leave, and the leaves and nodes above the changes are made again.
void FinishSync(LiveTriangleTree& tree, size_t n);

// Brings the tree up to date: rescore(v) is called for every vertex that
// left the cache since the last search, once, to rescore its triangles.
template <typename Rescore>
void SyncTree(LiveTriangleTree& tree, size_t n, const Rescore& rescore) {
  for (const int32_t v : tree.left_since_sync) {
    tree.heard[size_t(v) >> 6] &= ~(uint64_t{1} << (v & 63));
    rescore(v);
  }
  tree.left_since_sync.clear();
  FinishSync(tree, n);
}

// The tree's best triangle, -1 when it sees none.
inline int32_t TreeBest(const LiveTriangleTree& tree) {
  const int32_t best = tree.nodes[1];
  return best < 0 || tree.triangle_score[size_t(best)] == kNoScore ? -1 : best;
}

// Debug builds: ends the run when a leaf or a node of the tree over `n`
// triangles does not name the winner of what is below it. Walks the tree.
void CheckLiveTriangleTree(const LiveTriangleTree& tree, size_t n);

}  // namespace mesh
