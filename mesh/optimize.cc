#include "mesh/optimize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "mesh/fatal.h"
#include "mesh/side_by_side.h"

namespace {

constexpr float kNoScore = -std::numeric_limits<float>::infinity();

uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
constexpr uint32_t kTabledValences = 256;
// A vertex of this many triangles in a group keeps them in classes.
constexpr uint32_t kHubValence = 48;
// A large group's setup is shared out among threads in pieces of this many
// corners at least.
constexpr size_t kCornersPerPiece = size_t{1} << 18;

// x * sqrt(x) for x = 1 - (p - 3) / 29: x in single precision, the product in
// double, rounded once.
float CachePart(int32_t cache_position) {
  if (cache_position < 3) return 0.75f;
  if (cache_position >= kOutsideCache) return 0.0f;
  const float x = 1.0f - static_cast<float>(cache_position - 3) * (1.0f / 29.0f);
  return static_cast<float>(static_cast<double>(x) * std::sqrt(static_cast<double>(x)));
}

// 2 * k^-0.5: k as a float, the power in double, rounded, then doubled.
float ValencePart(uint32_t valence) {
  const float k = static_cast<float>(valence);
  return 2.0f * static_cast<float>(std::pow(static_cast<double>(k), -0.5));
}

struct ScoreTables {
  float cache_part[kCacheSize + 1];
  float valence_part[kTabledValences];
  float score[kTabledValences][kCacheSize + 1];  // cache part plus valence part, added once here
  ScoreTables() {
    for (int32_t p = 0; p <= kCacheSize; ++p) cache_part[p] = CachePart(p);
    valence_part[0] = 0.0f;
    for (uint32_t k = 1; k < kTabledValences; ++k) valence_part[k] = ValencePart(k);
    for (uint32_t k = 0; k < kTabledValences; ++k)
      for (int32_t p = 0; p <= kCacheSize; ++p) score[k][p] = cache_part[p] + valence_part[k];
  }
};

const ScoreTables& Tables() {
  static const ScoreTables tables;
  return tables;
}

inline float ValencePartOf(const ScoreTables& tables, uint32_t valence) {
  return valence < kTabledValences ? tables.valence_part[valence] : ValencePart(valence);
}

// Corner scores added in corner order.
inline float TriangleScore(const VertexCacheOptimizer& optimizer, const int32_t* corners) {
  const float* scores = optimizer.scores.data();
  return scores[corners[0]] + scores[corners[1]] + scores[corners[2]];
}

inline const int32_t* Corners(const VertexCacheOptimizer& optimizer, uint32_t triangle) {
  return optimizer.group_triangles + 3 * size_t(triangle);
}

// Strictly greater wins, so on a tie the lower triangle number, which is
// always the left one, stays.
inline int32_t Better(const VertexCacheOptimizer& optimizer, int32_t left, int32_t right) {
  if (left < 0) return right;
  if (right < 0) return left;
  return optimizer.triangle_score[size_t(right)] > optimizer.triangle_score[size_t(left)] ? right : left;
}

// Marks tree node `node` for UpdateTree, listing it in `nodes` once.
inline void ListNode(VertexCacheOptimizer& optimizer, std::vector<uint32_t>& nodes, uint32_t node) {
  uint64_t& word = optimizer.listed_nodes[node >> 6];
  const uint64_t bit = uint64_t{1} << (node & 63);
  if (node >= 1 && !(word & bit)) {
    word |= bit;
    nodes.push_back(node);
  }
}

// Recomputes the tree above the leaves whose scores changed, each node once,
// a level at a time; a bit per node marks those already listed.
void UpdateTree(VertexCacheOptimizer& optimizer) {
  std::vector<uint32_t>& level = optimizer.dirty_nodes;
  std::vector<uint32_t>& next = optimizer.next_dirty_nodes;
  std::vector<uint64_t>& listed = optimizer.listed_nodes;
  LargeArray<int32_t>& tree = optimizer.tree;
  while (!level.empty() && level.front() >= 1) {
    next.clear();
    for (const uint32_t node : level) {
      tree[node] = Better(optimizer, tree[2 * size_t(node)], tree[2 * size_t(node) + 1]);
      listed[node >> 6] &= ~(uint64_t{1} << (node & 63));
      ListNode(optimizer, next, node >> 1);
    }
    level.swap(next);
  }
  level.clear();
}

// The leaves of the tree are blocks of this many triangles, whose winner a
// short scan finds: the tree is a small fraction of the triangles.
constexpr uint32_t kBlockBits = 4;

// The best triangle of block `block`: the highest score, the lowest number
// among equals (an emitted triangle scores -infinity).
int32_t BlockWinner(const VertexCacheOptimizer& optimizer, size_t block, size_t n) {
  const size_t first = block << kBlockBits;
  const size_t last = std::min(n, first + (size_t{1} << kBlockBits));
  size_t best = first;
  for (size_t t = first + 1; t < last; ++t)
    if (optimizer.triangle_score[t] > optimizer.triangle_score[best]) best = t;
  return static_cast<int32_t>(best);
}

// Lists the leaf of a triangle whose score changed.
inline void ListDirtyLeaf(VertexCacheOptimizer& optimizer, uint32_t triangle) {
  ListNode(optimizer, optimizer.dirty_leaves, static_cast<uint32_t>(optimizer.tree_leaves + (triangle >> kBlockBits)));
}

// The search over all live triangles of the group: the best score, the lowest
// triangle number among equals; -1 when none is live.
int32_t BestLiveTriangle(VertexCacheOptimizer& optimizer, size_t n) {
  const int32_t* triangles = optimizer.group_triangles;
  if (n == 0) return -1;
  if (!optimizer.tree_built) {
    const size_t blocks = ((n - 1) >> kBlockBits) + 1;
    size_t leaves = 1;
    while (leaves < blocks) leaves *= 2;
    optimizer.tree_leaves = leaves;
    optimizer.triangle_score.resize(n);
    optimizer.tree.assign(2 * leaves, -1);
    optimizer.listed_nodes.assign(leaves / 32 + 1, 0);
    // The scores and the blocks' winners stand alone: a large group has them
    // made side by side.
    const size_t pieces = 3 * n >= optimizer.parallel_lists_from ? PiecesFor(3 * n, kCornersPerPiece) : 1;
    SideBySide(pieces, blocks, [&](size_t, size_t first_block, size_t last_block) {
      for (size_t t = first_block << kBlockBits; t < std::min(n, last_block << kBlockBits); ++t)
        optimizer.triangle_score[t] = optimizer.live[t] ? TriangleScore(optimizer, triangles + 3 * t) : kNoScore;
      for (size_t block = first_block; block < last_block; ++block)
        optimizer.tree[leaves + block] = BlockWinner(optimizer, block, n);
    });
    for (size_t node = leaves - 1; node >= 1; --node)
      optimizer.tree[node] = Better(optimizer, optimizer.tree[2 * node], optimizer.tree[2 * node + 1]);
    optimizer.tree_built = true;
    for (const int32_t v : optimizer.group_vertices) optimizer.vertices[size_t(v)].flags &= ~CacheVertex::kHeard;
  } else {
    for (const int32_t t : optimizer.emitted_since_sync) {
      optimizer.triangle_score[size_t(t)] = kNoScore;
      ListDirtyLeaf(optimizer, uint32_t(t));
    }
    for (const int32_t v : optimizer.left_since_sync) {
      CacheVertex& vertex = optimizer.vertices[size_t(v)];
      vertex.flags &= ~CacheVertex::kHeard;
      // A vertex that passed through the cache and lost no triangle scores
      // as before: its triangles' blocks need no new look.
      for (uint32_t k = 0; k < vertex.valence; ++k) {
        const uint32_t t = optimizer.corner_lists[vertex.first + k] >> 2;
        const float score = TriangleScore(optimizer, triangles + 3 * size_t(t));
        if (FloatBits(score) == FloatBits(optimizer.triangle_score[t])) continue;
        optimizer.triangle_score[t] = score;
        ListDirtyLeaf(optimizer, t);
      }
    }
    const size_t leaves = optimizer.tree_leaves;
    for (const uint32_t leaf : optimizer.dirty_leaves) {
      optimizer.tree[leaf] = BlockWinner(optimizer, leaf - leaves, n);
      optimizer.listed_nodes[leaf >> 6] &= ~(uint64_t{1} << (leaf & 63));
      ListNode(optimizer, optimizer.dirty_nodes, leaf >> 1);
    }
    optimizer.dirty_leaves.clear();
    UpdateTree(optimizer);
  }
  optimizer.emitted_since_sync.clear();
  optimizer.left_since_sync.clear();
  const int32_t best = optimizer.tree[1];
  if (best < 0 || optimizer.triangle_score[size_t(best)] == kNoScore) return -1;
  return best;
}

// Hub classes. A corner of a class key is the hub itself, another hub, or the
// bits of another vertex's score.
constexpr uint64_t kSelf = 0;
constexpr uint64_t kOtherHub = uint64_t{1} << 62;
constexpr uint64_t kScoreOf = uint64_t{2} << 62;
constexpr uint32_t kRemoved = 0xFFFFFFFF;  // list position of a corner whose triangle was emitted


float BitsFloat(uint64_t bits) {
  const uint32_t low = static_cast<uint32_t>(bits);
  float value = 0;
  std::memcpy(&value, &low, sizeof value);
  return value;
}

constexpr uint32_t kNoClass = 0xFFFFFFFF;

// The class of `triangle` in the list of `hub`, from the present scores.
Hub::Key ClassKey(const VertexCacheOptimizer& optimizer, uint32_t triangle, int32_t hub) {
  const int32_t* corners = Corners(optimizer, triangle);
  Hub::Key key;
  for (int c = 0; c < 3; ++c) {
    const int32_t u = corners[c];
    const CacheVertex& vertex = optimizer.vertices[size_t(u)];
    if (u == hub)
      key[size_t(c)] = kSelf;
    else if (vertex.hub >= 0)
      key[size_t(c)] = kOtherHub | uint32_t(u);
    else
      key[size_t(c)] = kScoreOf | FloatBits(optimizer.scores[size_t(u)]);
  }
  return key;
}

float ClassScore(const VertexCacheOptimizer& optimizer, const Hub& hub, const Hub::Key& key) {
  float scores[3];
  for (int c = 0; c < 3; ++c) {
    const uint64_t corner = key[size_t(c)];
    if (corner == kSelf)
      scores[c] = optimizer.scores[size_t(hub.vertex)];
    else if ((corner >> 62) == 1)
      scores[c] = optimizer.scores[size_t(uint32_t(corner))];
    else
      scores[c] = BitsFloat(corner);
  }
  return scores[0] + scores[1] + scores[2];
}

void PushPosition(const VertexCacheOptimizer& optimizer, const Hub& hub, uint32_t id, Hub::Class& member_class,
                  uint32_t position) {
  std::vector<uint32_t>& heap = member_class.positions;
  heap.push_back(position);
  std::push_heap(heap.begin(), heap.end(), std::greater<uint32_t>());
  // Stale positions are dropped once they outnumber the members.
  if (heap.size() > 2 * size_t(member_class.members) + 64) {
    const CacheVertex& vertex = optimizer.vertices[size_t(hub.vertex)];
    const uint32_t* list = optimizer.corner_lists.data() + vertex.first;
    heap.erase(std::remove_if(heap.begin(), heap.end(),
                              [&](uint32_t p) { return p >= vertex.valence || optimizer.corner_class[list[p]] != id; }),
               heap.end());
    std::make_heap(heap.begin(), heap.end(), std::greater<uint32_t>());
  }
}

// Files a hub's corner, at `position` in the hub's list, in the class its
// triangle's present scores give.
void FileCorner(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t corner, uint32_t position) {
  const auto inserted = hub.class_of_key.emplace(ClassKey(optimizer, corner >> 2, hub.vertex),
                                                 static_cast<uint32_t>(hub.classes.size()));
  if (inserted.second) {
    hub.classes.emplace_back();
    hub.classes.back().key = inserted.first->first;
  }
  const uint32_t id = inserted.first->second;
  Hub::Class& member_class = hub.classes[id];
  if (member_class.members++ == 0) {
    member_class.live_index = static_cast<uint32_t>(hub.live.size());
    hub.live.push_back(id);
  }
  optimizer.corner_class[corner] = id;
  PushPosition(optimizer, hub, id, member_class, position);
}

void UnfileCorner(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t corner) {
  const uint32_t id = optimizer.corner_class[corner];
  CHECK(id != kNoClass);
  optimizer.corner_class[corner] = kNoClass;
  Hub::Class& member_class = hub.classes[id];
  if (--member_class.members == 0) {
    member_class.positions.clear();
    const uint32_t last = hub.live.back();
    hub.live[member_class.live_index] = last;
    hub.classes[last].live_index = member_class.live_index;
    hub.live.pop_back();
  }
}

// The best of a hub's triangles, as scanning its list would find it: the
// highest score at its earliest position. A position in a class's heap is
// stale once the corner there belongs elsewhere or the list has shrunk past it.
uint32_t BestOfHub(VertexCacheOptimizer& optimizer, Hub& hub, float* best_score) {
  const CacheVertex& vertex = optimizer.vertices[size_t(hub.vertex)];
  const uint32_t* list = optimizer.corner_lists.data() + vertex.first;
  uint32_t best_position = kRemoved;
  *best_score = kNoScore;
  for (const uint32_t id : hub.live) {
    Hub::Class& member_class = hub.classes[id];
    std::vector<uint32_t>& heap = member_class.positions;
    while (heap.front() >= vertex.valence || optimizer.corner_class[list[heap.front()]] != id) {
      std::pop_heap(heap.begin(), heap.end(), std::greater<uint32_t>());
      heap.pop_back();
    }
    const float score = ClassScore(optimizer, hub, member_class.key);
    const uint32_t position = heap.front();
    if (score > *best_score || (score == *best_score && position < best_position)) {
      *best_score = score;
      best_position = position;
    }
  }
  return best_position;
}

// Refiles, in the classes of their hubs, the live triangles of `v`, whose
// score has just changed.
void RefileNearHub(VertexCacheOptimizer& optimizer, int32_t v) {
  const CacheVertex& vertex = optimizer.vertices[size_t(v)];
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const uint32_t corner = optimizer.corner_lists[vertex.first + k];
    const uint32_t triangle = corner >> 2;
    // The triangle being emitted has already left its classes.
    if (!optimizer.live[triangle]) continue;
    const int32_t* corners = Corners(optimizer, triangle);
    for (int c = 0; c < 3; ++c) {
      const int32_t h = corners[c];
      const int32_t index = optimizer.vertices[size_t(h)].hub;
      if (index < 0) continue;
      Hub& hub = optimizer.hubs[size_t(index)];
      const uint32_t hub_corner = 4 * triangle + uint32_t(c);
      UnfileCorner(optimizer, hub, hub_corner);
      FileCorner(optimizer, hub, hub_corner, optimizer.list_position[hub_corner]);
    }
  }
}

inline void Rescore(VertexCacheOptimizer& optimizer, const ScoreTables& tables, int32_t v) {
  const CacheVertex& vertex = optimizer.vertices[size_t(v)];
  // A vertex without triangles left in the group scores -1, and nothing in
  // the group reads its score again: no triangle of the group has it as a
  // corner any more.
  const uint32_t valence = vertex.valence;
  if (valence == 0) return;
  const float score = valence < kTabledValences
                          ? tables.score[valence][vertex.cache_position]
                          : tables.cache_part[vertex.cache_position] + ValencePart(valence);
  float& stored = optimizer.scores[size_t(v)];
  // A vertex near a hub refiles its triangles when its score changes.
  const bool refile = (vertex.flags & CacheVertex::kNearHub) && FloatBits(score) != FloatBits(stored);
  stored = score;
  if (refile) RefileNearHub(optimizer, v);
}

// The search over all live triangles runs only when no vertex in the cache
// has triangles left, so the scores it must hear of since its last run are
// those of the vertices that left the cache with triangles: pushed out behind
// it, or dropped when a chunk began.
inline void NoteLeftCache(VertexCacheOptimizer& optimizer, int32_t v) {
  CacheVertex& vertex = optimizer.vertices[size_t(v)];
  if (!optimizer.tree_built || vertex.valence == 0 || (vertex.flags & CacheVertex::kHeard)) return;
  vertex.flags |= CacheVertex::kHeard;
  optimizer.left_since_sync.push_back(v);
}

// Writes v into slot 0; each vertex in front of v's old slot moves down one
// slot and is rescored. From outside the cache, the vertex in the last search
// slot moves to the slot behind the cache, which nothing searches. Only
// vertices with triangles left are rescored: nothing in the group reads the
// position or score of the others again.
void MoveToFront(VertexCacheOptimizer& optimizer, const ScoreTables& tables, int32_t v) {
  LargeArray<CacheVertex>& vertices = optimizer.vertices;
  const int32_t old = vertices[size_t(v)].cache_position;
  // Slots 0 to moved - 1 move down one; slot `moved` takes the last of them.
  // The walk stops at v's old slot, or at the first empty one, which it fills.
  const int32_t moved = std::min(old, optimizer.occupied);
  // The vertex in slot `moved` leaves the cache. It is v itself unless v's
  // record is out of date (a vertex recorded where it no longer is, after a
  // group or a chunk began); then another vertex leaves, and the search over
  // all live triangles must hear of its score.
  const int32_t dropped = moved < optimizer.occupied && moved < kCacheSize ? optimizer.cache[moved] : v;
  if (optimizer.occupied <= old) ++optimizer.occupied;
  if (moved <= 4) {
    for (int32_t slot = moved; slot > 0; --slot) optimizer.cache[slot] = optimizer.cache[slot - 1];
  } else {
    std::memmove(optimizer.cache + 1, optimizer.cache, sizeof(int32_t) * size_t(moved));
  }
  optimizer.cache[0] = v;
  const uint32_t mask = optimizer.active_slots;
  const uint32_t through_moved = moved >= 31 ? ~0u : (2u << moved) - 1;
  const uint32_t shifted = (mask & (through_moved >> 1)) << 1;
  optimizer.active_slots = (mask & ~through_moved) | shifted | (vertices[size_t(v)].valence > 0 ? 1u : 0u);
  vertices[size_t(v)].cache_position = 0;
  Rescore(optimizer, tables, v);
  for (uint32_t bits = shifted; bits != 0; bits &= bits - 1) {
    const int32_t slot = __builtin_ctz(bits);
    const int32_t u = optimizer.cache[slot];
    vertices[size_t(u)].cache_position = slot;
    Rescore(optimizer, tables, u);
  }
  if (moved == kCacheSize && (mask >> 31) != 0) {
    const int32_t u = optimizer.cache[kCacheSize];
    vertices[size_t(u)].cache_position = kCacheSize;
    Rescore(optimizer, tables, u);
    NoteLeftCache(optimizer, u);
  }
  if (dropped != v) NoteLeftCache(optimizer, dropped);
}

// A group of many corners over about as many vertices has its lists built
// on several threads. The lists come out as one thread makes them: only where
// each list lies in `corner_lists`, and the order of `group_vertices`, differ,
// and neither changes a choice.
size_t ListThreads(const VertexCacheOptimizer& optimizer, size_t n) {
  if (3 * n < optimizer.parallel_lists_from || optimizer.vertices.size() > 3 * n) return 1;
  return PiecesFor(3 * n, kCornersPerPiece);
}

// Counts every vertex's corners, then lists the group's vertices in the order
// of their numbers.
void CountCornersSideBySide(VertexCacheOptimizer& optimizer, size_t n, size_t threads) {
  const int32_t* triangles = optimizer.group_triangles;
  CacheVertex* vertices = optimizer.vertices.data();
  SideBySide(threads, 3 * n, [&](size_t, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) __atomic_fetch_add(&vertices[size_t(triangles[i])].valence, 1u, __ATOMIC_RELAXED);
  });
  for (size_t v = 0; v < optimizer.vertices.size(); ++v)
    if (vertices[v].valence > 0) optimizer.group_vertices.push_back(static_cast<int32_t>(v));
}

// Places every corner in its vertex's list, in whatever order the threads
// reach it, then sorts each list by corner number, which is the order of the
// triangles and of their corners: the order one thread gives.
void FillListsSideBySide(VertexCacheOptimizer& optimizer, size_t n, size_t threads, bool with_hubs) {
  const int32_t* triangles = optimizer.group_triangles;
  CacheVertex* vertices = optimizer.vertices.data();
  uint32_t* lists = optimizer.corner_lists.data();
  SideBySide(threads, n, [&](size_t, size_t first, size_t last) {
    for (size_t t = first; t < last; ++t) {
      for (size_t c = 0; c < 3; ++c) {
        CacheVertex& vertex = vertices[size_t(triangles[3 * t + c])];
        const uint32_t at = __atomic_fetch_add(&vertex.valence, 1u, __ATOMIC_RELAXED);
        lists[vertex.first + at] = static_cast<uint32_t>(4 * t + c);
      }
    }
  });
  const int32_t* group = optimizer.group_vertices.data();
  uint32_t* list_position = with_hubs ? optimizer.list_position.data() : nullptr;
  SideBySide(threads, optimizer.group_vertices.size(), [&](size_t, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const CacheVertex& vertex = vertices[size_t(group[i])];
      uint32_t* list = lists + vertex.first;
      std::sort(list, list + vertex.valence);
      if (list_position != nullptr)
        for (uint32_t k = 0; k < vertex.valence; ++k) list_position[list[k]] = k;
    }
  });
}

// Builds the group's lists: each vertex's corners in triangle order, and the
// classes of its hubs.
void BuildLists(VertexCacheOptimizer& optimizer, const ScoreTables& tables, size_t n) {
  const int32_t* triangles = optimizer.group_triangles;
  LargeArray<CacheVertex>& vertices = optimizer.vertices;
  // Every list is empty between groups, so a vertex seen with no entries yet
  // is new to the group.
  for (const Hub& hub : optimizer.hubs) vertices[size_t(hub.vertex)].hub = -1;
  for (const int32_t v : optimizer.near_hubs) vertices[size_t(v)].flags &= ~CacheVertex::kNearHub;
  optimizer.hubs.clear();
  optimizer.near_hubs.clear();
  optimizer.group_vertices.clear();
  const size_t threads = ListThreads(optimizer, n);
  if (threads > 1) {
    CountCornersSideBySide(optimizer, n, threads);
  } else {
    for (size_t i = 0; i < 3 * n; ++i) {
      CacheVertex& vertex = vertices[size_t(triangles[i])];
      if (vertex.valence++ == 0) optimizer.group_vertices.push_back(triangles[i]);
    }
  }
  uint32_t offset = 0;
  for (const int32_t v : optimizer.group_vertices) {
    CacheVertex& vertex = vertices[size_t(v)];
    vertex.first = offset;
    offset += vertex.valence;
    if (vertex.valence >= kHubValence) {
      vertex.hub = static_cast<int32_t>(optimizer.hubs.size());
      optimizer.hubs.emplace_back();
      optimizer.hubs.back().vertex = v;
    }
    vertex.valence = 0;
  }
  optimizer.corner_lists.resize(3 * n);
  const bool with_hubs = !optimizer.hubs.empty();
  if (with_hubs) {
    optimizer.list_position.resize(4 * n);
    optimizer.corner_class.assign(4 * n, kNoClass);
  }
  if (threads > 1) {
    FillListsSideBySide(optimizer, n, threads, with_hubs);
  } else {
    for (size_t t = 0; t < n; ++t) {
      for (size_t c = 0; c < 3; ++c) {
        CacheVertex& vertex = vertices[size_t(triangles[3 * t + c])];
        const uint32_t corner = static_cast<uint32_t>(4 * t + c);
        if (with_hubs) optimizer.list_position[corner] = vertex.valence;
        optimizer.corner_lists[vertex.first + vertex.valence++] = corner;
      }
    }
  }

  // Reset the group's vertices. The records of other vertices are never read
  // while this group runs, so they are left as they are; the cache slots and
  // next_index carry over from the previous group.
  for (const int32_t v : optimizer.group_vertices) {
    CacheVertex& vertex = vertices[size_t(v)];
    vertex.cache_position = kOutsideCache;
    vertex.new_index = kUnnumbered;
    optimizer.scores[size_t(v)] = ValencePartOf(tables, vertex.valence);
  }

  // The slots may hold vertices of the previous group that this one uses too.
  optimizer.active_slots = 0;
  for (int slot = 0; slot < kCacheSize; ++slot) {
    const int32_t v = optimizer.cache[slot];
    if (v != -1 && vertices[size_t(v)].valence > 0) optimizer.active_slots |= 1u << slot;
  }

  for (Hub& hub : optimizer.hubs) {
    const CacheVertex& vertex = vertices[size_t(hub.vertex)];
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const uint32_t corner = optimizer.corner_lists[vertex.first + k];
      const uint32_t triangle = corner >> 2;
      FileCorner(optimizer, hub, corner, k);
      for (int c = 0; c < 3; ++c) {
        const int32_t u = triangles[3 * size_t(triangle) + size_t(c)];
        CacheVertex& neighbour = vertices[size_t(u)];
        if (neighbour.hub < 0 && !(neighbour.flags & CacheVertex::kNearHub)) {
          neighbour.flags |= CacheVertex::kNearHub;
          optimizer.near_hubs.push_back(u);
        }
      }
    }
  }
}

// Removes the emitted triangle from v's list: its first entry there is
// overwritten with the last entry, and the list is one shorter.
void RemoveFromList(VertexCacheOptimizer& optimizer, int32_t v, uint32_t triangle) {
  CacheVertex& vertex = optimizer.vertices[size_t(v)];
  uint32_t* list = optimizer.corner_lists.data() + vertex.first;
  const uint32_t last = vertex.valence - 1;
  const uint32_t moved = list[last];
  uint32_t position = 0;
  if (optimizer.hubs.empty()) {
    // Short lists: the first entry of one of the triangle's three corners.
    while ((list[position] >> 2) != triangle) ++position;
    list[position] = moved;
    --vertex.valence;
    return;
  }
  const int32_t* corners = Corners(optimizer, triangle);
  uint32_t removed_corner = kRemoved;
  position = kRemoved;
  for (uint32_t c = 0; c < 3; ++c) {
    const uint32_t corner = 4 * triangle + c;
    if (corners[c] == v && optimizer.list_position[corner] < position) {
      position = optimizer.list_position[corner];
      removed_corner = corner;
    }
  }
  list[position] = moved;
  optimizer.list_position[moved] = position;
  optimizer.list_position[removed_corner] = kRemoved;
  --vertex.valence;
  // The emitted triangle already left the hub's classes; another one that
  // moves keeps its class at its new position.
  if (vertex.hub >= 0 && (moved >> 2) != triangle && position != last) {
    Hub& hub = optimizer.hubs[size_t(vertex.hub)];
    const uint32_t id = optimizer.corner_class[moved];
    PushPosition(optimizer, hub, id, hub.classes[id], position);
  }
}

}  // namespace

float ScoreVertex(uint32_t valence, int32_t cache_position) {
  if (valence == 0) return -1.0f;
  return CachePart(cache_position) + ValencePart(valence);
}

VertexCacheOptimizer InitOptimizer(const QuantAttribs& attribs) {
  VertexCacheOptimizer optimizer;
  optimizer.attribs = &attribs;
  optimizer.vertices.resize(attribs.size() / kSlots);
  optimizer.scores.resize(attribs.size() / kSlots);
  for (int32_t& slot : optimizer.cache) slot = -1;
  return optimizer;
}

void OptimizeGroup(VertexCacheOptimizer& optimizer, const TriangleIndices& indices, size_t first_index,
                   size_t index_count, std::vector<MeshChunk>& chunks) {
  const ScoreTables& tables = Tables();
  const size_t n = index_count / 3;
  LargeArray<CacheVertex>& vertices = optimizer.vertices;
  optimizer.group_triangles = indices.data() + first_index;
  BuildLists(optimizer, tables, n);
  optimizer.numbered.clear();
  optimizer.live.assign(n, 1);
  optimizer.tree_built = false;
  optimizer.emitted_since_sync.clear();
  optimizer.left_since_sync.clear();

  if (chunks.empty()) {
    chunks.emplace_back();
    if (optimizer.chunk_begun) optimizer.chunk_begun(chunks.size());
  }

  for (size_t step = 0; step < n; ++step) {
    // Candidates: the triangles of the vertices in the cache, in slot order,
    // each list in its order. Each list holds only live triangles, since an
    // emitted one leaves all its corners' lists.
    int32_t best_triangle = -1;
    float best_score = kNoScore;
    for (uint32_t bits = optimizer.active_slots; bits != 0; bits &= bits - 1) {
      const int32_t slot = __builtin_ctz(bits);
      const CacheVertex& vertex = vertices[size_t(optimizer.cache[slot])];
      if (vertex.valence == 0) {
        optimizer.active_slots &= ~(1u << slot);
        continue;
      }
      if (vertex.hub >= 0) {
        float score = kNoScore;
        const uint32_t position = BestOfHub(optimizer, optimizer.hubs[size_t(vertex.hub)], &score);
        if (score > best_score) {
          best_score = score;
          best_triangle = static_cast<int32_t>(optimizer.corner_lists[vertex.first + position] >> 2);
        }
        continue;
      }
      for (uint32_t k = 0; k < vertex.valence; ++k) {
        const uint32_t t = optimizer.corner_lists[vertex.first + k] >> 2;
        const float score = TriangleScore(optimizer, Corners(optimizer, t));
        if (score > best_score) {
          best_score = score;
          best_triangle = static_cast<int32_t>(t);
        }
      }
    }
    if (best_triangle == -1) best_triangle = BestLiveTriangle(optimizer, n);
    CHECK(-1 != best_triangle);

    const uint32_t emitted = static_cast<uint32_t>(best_triangle);
    const int32_t* corners = Corners(optimizer, emitted);
    optimizer.live[emitted] = 0;
    if (optimizer.tree_built) optimizer.emitted_since_sync.push_back(best_triangle);
    // The triangle leaves the classes of its hubs.
    for (int c = 0; c < 3; ++c) {
      const int32_t index = vertices[size_t(corners[c])].hub;
      if (index >= 0) UnfileCorner(optimizer, optimizer.hubs[size_t(index)], 4 * emitted + uint32_t(c));
    }
    MeshChunk& chunk = chunks.back();
    for (int c = 0; c < 3; ++c) {
      const int32_t v = corners[c];
      CacheVertex& vertex = vertices[size_t(v)];
      RemoveFromList(optimizer, v, emitted);
      // At slot 0 already: nothing moves, and the score stays as it was.
      if (vertex.cache_position != 0) {
        // A vertex new to the cache brings triangles the next search has not
        // seen: their corners start loading now.
        if (vertex.cache_position == kOutsideCache) {
          const uint32_t* list = optimizer.corner_lists.data() + vertex.first;
          for (uint32_t k = 0; k < vertex.valence; ++k) {
            const int32_t* triangle_corners = Corners(optimizer, list[k] >> 2);
            for (int e = 0; e < 3; ++e) {
              __builtin_prefetch(&optimizer.scores[size_t(triangle_corners[e])]);
              __builtin_prefetch(&vertices[size_t(triangle_corners[e])]);
            }
          }
        }
        MoveToFront(optimizer, tables, v);
      }
      if (vertex.new_index == kUnnumbered) {
        vertex.new_index = optimizer.next_index;
        const uint16_t* values = optimizer.attribs->data() + kSlots * size_t(v);
        chunk.attribs.insert(chunk.attribs.end(), values, values + kSlots);
        chunk.indices.push_back(optimizer.next_index);
        ++optimizer.next_index;
        optimizer.numbered.push_back(v);
      } else {
        chunk.indices.push_back(vertex.new_index);
      }
    }

    if (optimizer.next_index > kLastUncutIndex) {
      // A new chunk starts empty: numbers from 0, an empty cache. Vertex
      // positions and scores stay as they are.
      optimizer.next_index = 0;
      chunks.emplace_back();
      if (optimizer.chunk_begun) optimizer.chunk_begun(chunks.size());
      for (int slot = 0; slot < optimizer.occupied && slot < kCacheSize; ++slot)
        NoteLeftCache(optimizer, optimizer.cache[slot]);
      for (int32_t& slot : optimizer.cache) slot = -1;
      optimizer.occupied = 0;
      optimizer.active_slots = 0;
      for (const int32_t v : optimizer.numbered) vertices[size_t(v)].new_index = kUnnumbered;
      optimizer.numbered.clear();
    }
  }
}
