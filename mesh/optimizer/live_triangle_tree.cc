/*
 * Answers which live triangle scores highest without scanning the group again, by keeping a winner
 * per block of triangles and a binary tree of winners above the blocks. A build runs SizeTree,
 * then the caller's filling of scores and leaves, then FinishBuild. Later changes gather in lists
 * until FinishSync reworks just the touched blocks and the paths above them.
 */
#include "mesh/optimizer/live_triangle_tree.h"

#include <algorithm>

#include "mesh/fatal.h"

namespace mesh {

namespace {

// Strictly greater wins, so on a tie the lower triangle number, which is
// always the left one, stays.
inline int32_t Better(const LiveTriangleTree& tree, int32_t left, int32_t right) {
  if (left < 0) return right;
  if (right < 0) return left;
  return tree.triangle_score[size_t(right)] > tree.triangle_score[size_t(left)] ? right : left;
}

// Recomputes the nodes above the leaves whose scores changed, each node once,
// a level at a time; a bit per node marks those already listed.
void UpdateNodes(LiveTriangleTree& tree) {
  std::vector<uint32_t>& level = tree.dirty_nodes;
  std::vector<uint32_t>& next = tree.next_dirty_nodes;
  // The leaves share one depth, so each list holds a single level and both children are final
  // before their parent is compared. After the root, ListNode refuses node 0 and the loop ends.
  while (!level.empty() && level.front() >= 1) {
    next.clear();
    for (const uint32_t node : level) {
      tree.nodes[node] = Better(tree, tree.nodes[2 * size_t(node)], tree.nodes[2 * size_t(node) + 1]);
      tree.listed_nodes[node >> 6] &= ~(uint64_t{1} << (node & 63));
      ListNode(tree, next, node >> 1);
    }
    level.swap(next);
  }
  level.clear();
}

}  // namespace

int32_t BlockWinner(const LiveTriangleTree& tree, size_t block, size_t n) {
  const size_t first = block << kBlockBits;
  const size_t last = std::min(n, first + (size_t{1} << kBlockBits));
  // A block whose triangles all have kNoScore still names its first one, which is why TreeBest
  // tests the winner's score.
  size_t best = first;
  for (size_t t = first + 1; t < last; ++t)
    if (tree.triangle_score[t] > tree.triangle_score[best]) best = t;
  return static_cast<int32_t>(best);
}

void StartTree(LiveTriangleTree& tree, size_t vertex_count) {
  tree.built = false;
  tree.searches = 0;
  tree.emitted_since_sync.clear();
  // Clears the marks through the list, so this must come before the list is emptied.
  for (const int32_t v : tree.left_since_sync) tree.heard[size_t(v) >> 6] &= ~(uint64_t{1} << (v & 63));
  tree.left_since_sync.clear();
  const size_t words = (vertex_count >> 6) + 1;
  if (tree.heard.size() < words) tree.heard.resize(words, 0);
}

size_t SizeTree(LiveTriangleTree& tree, size_t n) {
  // For n = 33 this gives 3 blocks and 4 leaves: nodes 4 to 6 name blocks, and node 7 stays -1.
  const size_t blocks = ((n - 1) >> kBlockBits) + 1;
  size_t leaves = 1;
  while (leaves < blocks) leaves *= 2;
  tree.leaves = leaves;
  tree.triangle_score.resize(n);
  tree.nodes.assign(2 * leaves, -1);
  tree.listed_nodes.assign(leaves / 32 + 1, 0);
  return blocks;
}

void FinishBuild(LiveTriangleTree& tree) {
  // Descending order finishes children before parents. With one leaf the loop does not run, since
  // node 1 is that leaf.
  for (size_t node = tree.leaves - 1; node >= 1; --node)
    tree.nodes[node] = Better(tree, tree.nodes[2 * node], tree.nodes[2 * node + 1]);
  tree.built = true;
}

void FinishSync(LiveTriangleTree& tree, size_t n) {
  // Emitted triangles lose their scores before any block is scanned, or one could win again.
  for (const int32_t t : tree.emitted_since_sync) {
    tree.triangle_score[size_t(t)] = kNoScore;
    ListDirtyLeaf(tree, uint32_t(t));
  }
  tree.emitted_since_sync.clear();
  for (const uint32_t leaf : tree.dirty_leaves) {
    tree.nodes[leaf] = BlockWinner(tree, leaf - tree.leaves, n);
    tree.listed_nodes[leaf >> 6] &= ~(uint64_t{1} << (leaf & 63));
    ListNode(tree, tree.dirty_nodes, leaf >> 1);
  }
  tree.dirty_leaves.clear();
  UpdateNodes(tree);
}

void CheckLiveTriangleTree(const LiveTriangleTree& tree, size_t n) {
  CHECK(tree.built && tree.emitted_since_sync.empty() && tree.left_since_sync.empty());
  const size_t blocks = ((n - 1) >> kBlockBits) + 1;
  for (size_t block = 0; block < tree.leaves; ++block) {
    const bool leaf_is_winner = tree.nodes[tree.leaves + block] == (block < blocks ? BlockWinner(tree, block, n) : -1);
    CHECK(leaf_is_winner);
  }
  for (size_t node = 1; node < tree.leaves; ++node) {
    const bool node_is_better = tree.nodes[node] == Better(tree, tree.nodes[2 * node], tree.nodes[2 * node + 1]);
    CHECK(node_is_better);
  }
  // With no vertex listed, none is marked.
  for (const uint64_t word : tree.heard) CHECK(word == 0);
}

}  // namespace mesh
