#include "mesh/live_triangle_tree.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mesh/fatal.h"
#include "mesh/optimize.h"
#include "mesh/side_by_side.h"

namespace mesh {

namespace {

constexpr float kNoScore = -std::numeric_limits<float>::infinity();
// A large group's tree is made by several threads, in pieces of this many
// corners at least.
constexpr size_t kCornersPerPiece = size_t{1} << 18;

uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Strictly greater wins, so on a tie the lower triangle number, which is
// always the left one, stays.
inline int32_t Better(const LiveTriangleTree& tree, int32_t left, int32_t right) {
  if (left < 0) return right;
  if (right < 0) return left;
  return tree.triangle_score[size_t(right)] > tree.triangle_score[size_t(left)] ? right : left;
}

// Marks node `node` for UpdateNodes, listing it in `nodes` once.
inline void ListNode(LiveTriangleTree& tree, std::vector<uint32_t>& nodes, uint32_t node) {
  uint64_t& word = tree.listed_nodes[node >> 6];
  const uint64_t bit = uint64_t{1} << (node & 63);
  if (node >= 1 && !(word & bit)) {
    word |= bit;
    nodes.push_back(node);
  }
}

// Recomputes the nodes above the leaves whose scores changed, each node once,
// a level at a time; a bit per node marks those already listed.
void UpdateNodes(LiveTriangleTree& tree) {
  std::vector<uint32_t>& level = tree.dirty_nodes;
  std::vector<uint32_t>& next = tree.next_dirty_nodes;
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

// The best triangle of block `block`: the highest score, the lowest number
// among equals (an emitted or hidden triangle scores -infinity).
int32_t BlockWinner(const LiveTriangleTree& tree, size_t block, size_t n) {
  const size_t first = block << kBlockBits;
  const size_t last = std::min(n, first + (size_t{1} << kBlockBits));
  size_t best = first;
  for (size_t t = first + 1; t < last; ++t)
    if (tree.triangle_score[t] > tree.triangle_score[best]) best = t;
  return static_cast<int32_t>(best);
}

// Lists the leaf of a triangle whose score changed.
inline void ListDirtyLeaf(LiveTriangleTree& tree, uint32_t triangle) {
  ListNode(tree, tree.dirty_leaves, static_cast<uint32_t>(tree.leaves + (triangle >> kBlockBits)));
}

// Brings the tree's score of a live, visible triangle up to date.
inline void RefreshTriangle(VertexCacheOptimizer& optimizer, uint32_t triangle) {
  LiveTriangleTree& tree = optimizer.tree;
  const float score = TriangleScore(optimizer, Corners(optimizer, triangle));
  if (FloatBits(score) == FloatBits(tree.triangle_score[triangle])) return;
  tree.triangle_score[triangle] = score;
  ListDirtyLeaf(tree, triangle);
}

// The score the search over all live triangles sees for triangle t now.
inline float SeenScore(const VertexCacheOptimizer& optimizer, size_t t) {
  return optimizer.live[t] && Visible(optimizer.hub_classes, uint32_t(t)) ? TriangleScore(optimizer, Corners(optimizer, uint32_t(t)))
                                                                       : kNoScore;
}

void BuildTree(VertexCacheOptimizer& optimizer, size_t n) {
  LiveTriangleTree& tree = optimizer.tree;
  const size_t blocks = ((n - 1) >> kBlockBits) + 1;
  size_t leaves = 1;
  while (leaves < blocks) leaves *= 2;
  tree.leaves = leaves;
  tree.triangle_score.resize(n);
  tree.nodes.assign(2 * leaves, -1);
  tree.listed_nodes.assign(leaves / 32 + 1, 0);
  // The scores and the blocks' winners stand alone: a large group has them
  // made side by side.
  const size_t pieces = 3 * n >= optimizer.parallel_lists_from ? PiecesFor(3 * n, kCornersPerPiece) : 1;
  SideBySide(pieces, blocks, [&](size_t, size_t first_block, size_t last_block) {
    for (size_t t = first_block << kBlockBits; t < std::min(n, last_block << kBlockBits); ++t)
      tree.triangle_score[t] = SeenScore(optimizer, t);
    for (size_t block = first_block; block < last_block; ++block)
      tree.nodes[leaves + block] = BlockWinner(tree, block, n);
  });
  for (size_t node = leaves - 1; node >= 1; --node)
    tree.nodes[node] = Better(tree, tree.nodes[2 * node], tree.nodes[2 * node + 1]);
  tree.built = true;
  const size_t words = (optimizer.vertices.size() >> 6) + 1;
  if (tree.heard.size() < words) tree.heard.resize(words, 0);
  for (const int32_t v : optimizer.group_vertices) tree.heard[size_t(v) >> 6] &= ~(uint64_t{1} << (v & 63));
}

// Brings the tree up to date from the triangles emitted and the vertices
// that left the cache since the last search.
void SyncTree(VertexCacheOptimizer& optimizer, size_t n) {
  LiveTriangleTree& tree = optimizer.tree;
  const HubClasses& classes = optimizer.hub_classes;
  // A bundle member that comes into view when an earlier one is emitted is
  // seen below: its corners all entered the cache then, and have left it
  // since, since none of the cache's vertices has triangles left.
  for (const int32_t t : tree.emitted_since_sync) {
    tree.triangle_score[size_t(t)] = kNoScore;
    ListDirtyLeaf(tree, uint32_t(t));
  }
  for (const int32_t v : tree.left_since_sync) {
    const CacheVertex& vertex = optimizer.vertices[size_t(v)];
    tree.heard[size_t(v) >> 6] &= ~(uint64_t{1} << (v & 63));
    // A vertex that passed through the cache and lost no triangle scores
    // as before: its triangles' blocks need no new look. A hub's triangles
    // are its bundles' visible members.
    if (vertex.flags & CacheVertex::kHub) {
      const Hub& hub = classes.hubs[size_t(vertex.crowded)];
      for (uint32_t p = hub.first_place; p < hub.first_place + hub.place_count; ++p) {
        const Bundle& bundle = classes.bundles[classes.places[p].bundle];
        if (bundle.live > 0) RefreshTriangle(optimizer, VisibleMember(classes, bundle));
      }
      continue;
    }
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const uint32_t t = optimizer.corner_lists[vertex.first + k] >> 2;
      if (Visible(classes, t)) RefreshTriangle(optimizer, t);
    }
  }
  for (const uint32_t leaf : tree.dirty_leaves) {
    tree.nodes[leaf] = BlockWinner(tree, leaf - tree.leaves, n);
    tree.listed_nodes[leaf >> 6] &= ~(uint64_t{1} << (leaf & 63));
    ListNode(tree, tree.dirty_nodes, leaf >> 1);
  }
  tree.dirty_leaves.clear();
  UpdateNodes(tree);
}

}  // namespace

void StartTree(LiveTriangleTree& tree) {
  tree.built = false;
  tree.searches = 0;
  tree.emitted_since_sync.clear();
  tree.left_since_sync.clear();
}

int32_t BestLiveTriangle(VertexCacheOptimizer& optimizer, size_t n) {
  LiveTriangleTree& tree = optimizer.tree;
  if (n == 0) return -1;
  if (!tree.built)
    BuildTree(optimizer, n);
  else
    SyncTree(optimizer, n);
  tree.emitted_since_sync.clear();
  tree.left_since_sync.clear();
  if (DebugWalkAt(tree.searches)) CheckLiveTriangleTree(optimizer, n);
  ++tree.searches;
  const int32_t best = tree.nodes[1];
  if (best < 0 || tree.triangle_score[size_t(best)] == kNoScore) return -1;
  // The winner is live and seen, at its present score.
  DCHECK(FloatBits(tree.triangle_score[size_t(best)]) == FloatBits(SeenScore(optimizer, size_t(best))));
  return best;
}

void CheckLiveTriangleTree(const VertexCacheOptimizer& optimizer, size_t n) {
  const LiveTriangleTree& tree = optimizer.tree;
  CHECK(tree.built && tree.emitted_since_sync.empty() && tree.left_since_sync.empty());
  for (size_t t = 0; t < n; ++t) {
    const bool score_is_current = FloatBits(tree.triangle_score[t]) == FloatBits(SeenScore(optimizer, t));
    CHECK(score_is_current);
  }
  const size_t blocks = ((n - 1) >> kBlockBits) + 1;
  for (size_t block = 0; block < tree.leaves; ++block) {
    const bool leaf_is_winner = tree.nodes[tree.leaves + block] == (block < blocks ? BlockWinner(tree, block, n) : -1);
    CHECK(leaf_is_winner);
  }
  for (size_t node = 1; node < tree.leaves; ++node) {
    const bool node_is_better = tree.nodes[node] == Better(tree, tree.nodes[2 * node], tree.nodes[2 * node + 1]);
    CHECK(node_is_better);
  }
}

}  // namespace mesh
