#include "mesh/optimize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "mesh/fatal.h"
#include "mesh/side_by_side.h"

namespace mesh {

namespace {

constexpr float kNoScore = -std::numeric_limits<float>::infinity();
constexpr uint32_t kNoBundle = 0xFFFFFFFF;  // a triangle without a corner at a hub
constexpr uint32_t kNoPlace = 0xFFFFFFFF;
constexpr uint32_t kRemoved = 0xFFFFFFFF;   // list position of a corner whose triangle was emitted

uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
constexpr uint32_t kTabledValences = 256;
// A vertex of this many triangles in a group keeps them in classes.
constexpr uint32_t kHubValence = 48;
// A hub in this many places of other hubs is named in their classes: keying
// it by its score would refile all those places whenever it enters or
// leaves the cache.
constexpr uint32_t kNamedPlaces = 64;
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

// The valence part of a hub's valence: each is worked out once a group, when
// first asked for, since a hub of many triangles passes through all of them.
inline float LargeValencePart(VertexCacheOptimizer& optimizer, uint32_t valence) {
  float& part = optimizer.large_valence_parts[valence];
  if (part == 0) part = ValencePart(valence);
  return part;
}

inline float ValencePartOf(VertexCacheOptimizer& optimizer, const ScoreTables& tables, uint32_t valence) {
  return valence < kTabledValences ? tables.valence_part[valence] : LargeValencePart(optimizer, valence);
}

// Corner scores added in corner order.
inline float TriangleScore(const VertexCacheOptimizer& optimizer, const int32_t* corners) {
  const float* scores = optimizer.scores.data();
  return scores[corners[0]] + scores[corners[1]] + scores[corners[2]];
}

inline const int32_t* Corners(const VertexCacheOptimizer& optimizer, uint32_t triangle) {
  return optimizer.group_triangles + 3 * size_t(triangle);
}

inline void SetFlag(CacheVertex& vertex, uint8_t flag, bool on) {
  vertex.flags = static_cast<uint8_t>(on ? vertex.flags | flag : vertex.flags & ~flag);
}

// A corner number 4t + c of the lists as an index of per-corner arrays.
inline size_t CornerIndex(uint32_t corner) { return 3 * size_t(corner >> 2) + (corner & 3); }

// Min-heaps of 4-ary nodes whose entries carry their keys: a key in the high
// half, an id in the low half. Keys are distinct; `track(id, index)` records
// where an entry now lies, so that its key can be changed in place.
constexpr size_t kHeapArity = 4;

inline uint64_t HeapEntry(uint32_t key, uint32_t id) { return (uint64_t{key} << 32) | id; }
inline uint32_t HeapKey(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }

template <typename Track>
void HeapUp(uint64_t* heap, size_t index, Track track) {
  const uint64_t entry = heap[index];
  while (index > 0) {
    const size_t parent = (index - 1) / kHeapArity;
    if (heap[parent] < entry) break;
    heap[index] = heap[parent];
    track(static_cast<uint32_t>(heap[index]), index);
    index = parent;
  }
  heap[index] = entry;
  track(static_cast<uint32_t>(entry), index);
}

template <typename Track>
void HeapDown(uint64_t* heap, size_t size, size_t index, Track track) {
  const uint64_t entry = heap[index];
  for (;;) {
    const size_t first = kHeapArity * index + 1;
    if (first >= size) break;
    const size_t end = std::min(size, first + kHeapArity);
    size_t least = first;
    for (size_t child = first + 1; child < end; ++child)
      if (heap[child] < heap[least]) least = child;
    if (entry < heap[least]) break;
    heap[index] = heap[least];
    track(static_cast<uint32_t>(heap[index]), index);
    index = least;
  }
  heap[index] = entry;
  track(static_cast<uint32_t>(entry), index);
}

// Moves the entry at `index`, which replaced `old` there, where it belongs.
template <typename Track>
void HeapSettle(uint64_t* heap, size_t size, size_t index, uint64_t old, Track track) {
  if (heap[index] < old)
    HeapUp(heap, index, track);
  else
    HeapDown(heap, size, index, track);
}

// Gives the entry at `index` the key `key`.
template <typename Track>
void HeapRekey(uint64_t* heap, size_t size, size_t index, uint32_t key, Track track) {
  const uint64_t old = heap[index];
  heap[index] = HeapEntry(key, static_cast<uint32_t>(old));
  HeapSettle(heap, size, index, old, track);
}

// Takes out the entry at `index`; the heap is one shorter.
template <typename Track>
void HeapErase(uint64_t* heap, size_t& size, size_t index, Track track) {
  --size;
  if (index == size) return;
  const uint64_t old = heap[index];
  heap[index] = heap[size];
  HeapSettle(heap, size, index, old, track);
}

// Bundles. Members of one bundle score alike, so among them a scan in
// triangle order takes the first live one: the search over all triangles sees
// only that one, and the others score -infinity there until their turn.
inline uint32_t VisibleMember(const VertexCacheOptimizer& optimizer, const Bundle& bundle) {
  return optimizer.bundle_members[bundle.first_member + bundle.visible];
}

// Whether live triangle `triangle` is its bundle's visible member, or has none.
inline bool Visible(const VertexCacheOptimizer& optimizer, uint32_t triangle) {
  if (optimizer.hubs.empty()) return true;
  const uint32_t b = optimizer.bundle_of[triangle];
  return b == kNoBundle || VisibleMember(optimizer, optimizer.bundles[b]) == triangle;
}

// The emitted triangle leaves its bundle; the next live member becomes visible.
void LeaveBundle(VertexCacheOptimizer& optimizer, uint32_t triangle) {
  Bundle& bundle = optimizer.bundles[optimizer.bundle_of[triangle]];
  --bundle.live;
  if (VisibleMember(optimizer, bundle) != triangle) return;
  do {
    ++bundle.visible;
  } while (bundle.visible < bundle.member_count && !optimizer.live[VisibleMember(optimizer, bundle)]);
}

inline const int32_t* BundleCorners(const VertexCacheOptimizer& optimizer, uint32_t bundle) {
  return Corners(optimizer, optimizer.bundle_members[optimizer.bundles[bundle].first_member]);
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
// among equals (an emitted or hidden triangle scores -infinity).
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

// Brings the tree's score of a live, visible triangle up to date.
inline void RefreshTriangle(VertexCacheOptimizer& optimizer, uint32_t triangle) {
  const float score = TriangleScore(optimizer, Corners(optimizer, triangle));
  if (FloatBits(score) == FloatBits(optimizer.triangle_score[triangle])) return;
  optimizer.triangle_score[triangle] = score;
  ListDirtyLeaf(optimizer, triangle);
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
        optimizer.triangle_score[t] = optimizer.live[t] && Visible(optimizer, uint32_t(t))
                                          ? TriangleScore(optimizer, triangles + 3 * t)
                                          : kNoScore;
      for (size_t block = first_block; block < last_block; ++block)
        optimizer.tree[leaves + block] = BlockWinner(optimizer, block, n);
    });
    for (size_t node = leaves - 1; node >= 1; --node)
      optimizer.tree[node] = Better(optimizer, optimizer.tree[2 * node], optimizer.tree[2 * node + 1]);
    optimizer.tree_built = true;
    for (const int32_t v : optimizer.group_vertices) optimizer.vertices[size_t(v)].flags &= ~CacheVertex::kHeard;
  } else {
    // A bundle member that comes into view when an earlier one is emitted is
    // seen below: its corners all entered the cache then, and have left it
    // since, since none of the cache's vertices has triangles left.
    for (const int32_t t : optimizer.emitted_since_sync) {
      optimizer.triangle_score[size_t(t)] = kNoScore;
      ListDirtyLeaf(optimizer, uint32_t(t));
    }
    for (const int32_t v : optimizer.left_since_sync) {
      CacheVertex& vertex = optimizer.vertices[size_t(v)];
      vertex.flags &= ~CacheVertex::kHeard;
      // A vertex that passed through the cache and lost no triangle scores
      // as before: its triangles' blocks need no new look. A hub's triangles
      // are its bundles' visible members.
      if (vertex.flags & CacheVertex::kHub) {
        const Hub& hub = optimizer.hubs[size_t(optimizer.links[size_t(vertex.link)].hub)];
        for (uint32_t p = hub.first_place; p < hub.first_place + hub.place_count; ++p) {
          const Bundle& bundle = optimizer.bundles[optimizer.places[p].bundle];
          if (bundle.live > 0) RefreshTriangle(optimizer, VisibleMember(optimizer, bundle));
        }
        continue;
      }
      for (uint32_t k = 0; k < vertex.valence; ++k) {
        const uint32_t t = optimizer.corner_lists[vertex.first + k] >> 2;
        if (Visible(optimizer, t)) RefreshTriangle(optimizer, t);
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

// Hub classes. A corner of a class key is the hub itself, another vertex by
// name, or the bits of another vertex's score. A vertex is named while it is
// in the cache, where every step may change its score, and always when it is
// in so many places that refiling them would cost more than the naming:
// otherwise its places would be refiled at each change. Invariant: each live
// place is in the class of the key its bundle's corners give now (ClassKey);
// Rescore restores it whenever a score or a naming changes.
constexpr uint64_t kSelf = 0;
constexpr uint64_t kNameOf = uint64_t{1} << 62;
constexpr uint64_t kScoreOf = uint64_t{2} << 62;

float BitsFloat(uint64_t bits) {
  const uint32_t low = static_cast<uint32_t>(bits);
  float value = 0;
  std::memcpy(&value, &low, sizeof value);
  return value;
}

Hub::Key ClassKey(const VertexCacheOptimizer& optimizer, const HubPlace& place) {
  const int32_t hub = optimizer.hubs[place.hub].vertex;
  const int32_t* corners = BundleCorners(optimizer, place.bundle);
  Hub::Key key;
  for (int c = 0; c < 3; ++c) {
    const int32_t u = corners[c];
    if (u == hub)
      key[size_t(c)] = kSelf;
    else if (optimizer.vertices[size_t(u)].flags & CacheVertex::kByName)
      key[size_t(c)] = kNameOf | uint32_t(u);
    else
      key[size_t(c)] = kScoreOf | FloatBits(optimizer.scores[size_t(u)]);
  }
  return key;
}

// The score of every triangle of a class, added in corner order.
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

// A place of at least this share of its hub's list is dense: its bits take
// no more room than its heap would, and a change costs a word or two.
constexpr uint32_t kDenseShare = 64;

// Lays out the bits of the hub's dense places for a list of `valence`
// positions.
void LayOutBits(Hub& hub, uint32_t valence) {
  uint32_t words = (valence + 63) / 64;
  hub.bit_levels = 0;
  hub.bit_words = 0;
  for (;;) {
    hub.level_first[hub.bit_levels++] = hub.bit_words;
    hub.bit_words += words;
    if (words == 1) break;
    words = (words + 63) / 64;
  }
}

void SetBit(uint64_t* bits, const Hub& hub, uint32_t position) {
  for (uint32_t level = 0; level < hub.bit_levels; ++level, position >>= 6) {
    uint64_t& word = bits[hub.level_first[level] + (position >> 6)];
    const bool was_empty = word == 0;
    word |= uint64_t{1} << (position & 63);
    if (!was_empty) return;
  }
}

void ClearBit(uint64_t* bits, const Hub& hub, uint32_t position) {
  for (uint32_t level = 0; level < hub.bit_levels; ++level, position >>= 6) {
    uint64_t& word = bits[hub.level_first[level] + (position >> 6)];
    word &= ~(uint64_t{1} << (position & 63));
    if (word != 0) return;
  }
}

// The lowest position set; there is one.
uint32_t FirstBit(const uint64_t* bits, const Hub& hub) {
  uint32_t position = 0;
  for (uint32_t level = hub.bit_levels; level-- > 0;)
    position = (position << 6) | uint32_t(__builtin_ctzll(bits[hub.level_first[level] + position]));
  return position;
}

// A place's key in its class's heap: its earliest corner in the hub's list.
inline uint32_t EarliestPosition(const VertexCacheOptimizer& optimizer, const HubPlace& place) {
  if (place.dense) return FirstBit(optimizer.position_bits.data() + place.first, optimizer.hubs[place.hub]);
  return HeapKey(optimizer.corner_heap[place.first]);
}

// Where a corner of a place now lies in corner_heap.
inline auto CornerTrack(VertexCacheOptimizer& optimizer, const HubPlace& place) {
  CornerRecord* records = optimizer.corner_records.data();
  const uint32_t first = place.first;
  return [records, first](uint32_t corner, size_t index) {
    records[CornerIndex(corner)].heap_slot = first + uint32_t(index);
  };
}

inline auto ClassTrack(VertexCacheOptimizer& optimizer) {
  HubPlace* places = optimizer.places.data();
  return [places](uint32_t p, size_t index) { places[p].class_slot = uint32_t(index); };
}

void JoinClass(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t place_id, const Hub::Key& key) {
  // Places come in runs of one key: the class last joined is tried first.
  if (hub.last_joined < hub.classes.size()) {
    Hub::Class& last = hub.classes[hub.last_joined];
    if (!last.places.empty() && last.key == key) {
      optimizer.places[place_id].class_id = hub.last_joined;
      last.places.push_back(HeapEntry(EarliestPosition(optimizer, optimizer.places[place_id]), place_id));
      HeapUp(last.places.data(), last.places.size() - 1, ClassTrack(optimizer));
      return;
    }
  }
  const auto inserted = hub.class_of_key.emplace(key, 0u);
  if (inserted.second) {
    uint32_t id = 0;
    if (hub.free_classes.empty()) {
      id = static_cast<uint32_t>(hub.classes.size());
      hub.classes.emplace_back();
    } else {
      id = hub.free_classes.back();
      hub.free_classes.pop_back();
    }
    inserted.first->second = id;
    hub.classes[id].key = key;
    hub.classes[id].live_index = static_cast<uint32_t>(hub.live.size());
    hub.live.push_back(id);
  }
  const uint32_t id = inserted.first->second;
  hub.last_joined = id;
  Hub::Class& hub_class = hub.classes[id];
  HubPlace& place = optimizer.places[place_id];
  place.class_id = id;
  hub_class.places.push_back(HeapEntry(EarliestPosition(optimizer, place), place_id));
  HeapUp(hub_class.places.data(), hub_class.places.size() - 1, ClassTrack(optimizer));
}

void LeaveClass(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t place_id) {
  const HubPlace& place = optimizer.places[place_id];
  const uint32_t id = place.class_id;
  Hub::Class& hub_class = hub.classes[id];
  size_t size = hub_class.places.size();
  HeapErase(hub_class.places.data(), size, place.class_slot, ClassTrack(optimizer));
  hub_class.places.resize(size);
  if (size > 0) return;
  hub.class_of_key.erase(hub_class.key);
  const uint32_t last = hub.live.back();
  hub.live[hub_class.live_index] = last;
  hub.classes[last].live_index = hub_class.live_index;
  hub.live.pop_back();
  hub.free_classes.push_back(id);
}

// A place's earliest corner may have changed: its class's heap hears of it.
void FixInClass(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t place_id) {
  const HubPlace& place = optimizer.places[place_id];
  Hub::Class& hub_class = hub.classes[place.class_id];
  const uint32_t earliest = EarliestPosition(optimizer, place);
  if (HeapKey(hub_class.places[place.class_slot]) == earliest) return;
  HeapRekey(hub_class.places.data(), hub_class.places.size(), place.class_slot, earliest, ClassTrack(optimizer));
}

// The best of a hub's triangles, as scanning its list would find it: the
// highest score at its earliest position.
uint32_t BestOfHub(const VertexCacheOptimizer& optimizer, const Hub& hub, float* best_score) {
  uint32_t best_position = kRemoved;
  *best_score = kNoScore;
  for (const uint32_t id : hub.live) {
    const Hub::Class& hub_class = hub.classes[id];
    const float score = ClassScore(optimizer, hub, hub_class.key);
    if (score < *best_score) continue;
    const uint32_t position = HeapKey(hub_class.places[0]);
    if (score > *best_score || position < best_position) {
      *best_score = score;
      best_position = position;
    }
  }
  return best_position;
}

// Files again the places of `link`'s vertex in other hubs, whose keys
// changed with its score or its naming.
void Refile(VertexCacheOptimizer& optimizer, const Link& link) {
  for (uint32_t k = link.first_partner; k < link.first_partner + link.partner_count; ++k) {
    const uint32_t place_id = optimizer.partner_places[k];
    const HubPlace& place = optimizer.places[place_id];
    // A bundle whose last member is being emitted is about to leave its
    // classes.
    if (optimizer.bundles[place.bundle].live == 0) continue;
    Hub& hub = optimizer.hubs[place.hub];
    const Hub::Key key = ClassKey(optimizer, place);
    if (key == hub.classes[place.class_id].key) continue;
    LeaveClass(optimizer, hub, place_id);
    JoinClass(optimizer, hub, place_id, key);
  }
}

inline void Rescore(VertexCacheOptimizer& optimizer, const ScoreTables& tables, int32_t v) {
  CacheVertex& vertex = optimizer.vertices[size_t(v)];
  // A vertex without triangles left in the group scores -1, and nothing in
  // the group reads its score again: no triangle of the group has it as a
  // corner any more.
  const uint32_t valence = vertex.valence;
  if (valence == 0) return;
  const float score = valence < kTabledValences
                          ? tables.score[valence][vertex.cache_position]
                          : tables.cache_part[vertex.cache_position] + LargeValencePart(optimizer, valence);
  float& stored = optimizer.scores[size_t(v)];
  const bool changed = FloatBits(score) != FloatBits(stored);
  stored = score;
  if (vertex.link < 0) return;
  const Link& link = optimizer.links[size_t(vertex.link)];
  if (link.named) return;
  // Classes name it while it is recorded in the cache, and hold its score
  // while outside, where the score changes no more.
  const bool by_name = vertex.cache_position < kOutsideCache;
  if (by_name == ((vertex.flags & CacheVertex::kByName) != 0) && (by_name || !changed)) return;
  SetFlag(vertex, CacheVertex::kByName, by_name);
  Refile(optimizer, link);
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
// of their numbers. Each thread adds up a vertex's corners while they come
// close together before it adds them to the shared count, so that threads do
// not queue for the count of a vertex of many triangles.
void CountCornersSideBySide(VertexCacheOptimizer& optimizer, size_t n, size_t threads) {
  const int32_t* triangles = optimizer.group_triangles;
  CacheVertex* vertices = optimizer.vertices.data();
  SideBySide(threads, 3 * n, [&](size_t, size_t first, size_t last) {
    constexpr size_t kPending = 64;
    int32_t pending_vertex[kPending];
    uint32_t pending[kPending] = {};
    for (int32_t& v : pending_vertex) v = 0;
    auto flush = [&](size_t k) {
      if (pending[k] == 0) return;
      __atomic_fetch_add(&vertices[size_t(pending_vertex[k])].valence, pending[k], __ATOMIC_RELAXED);
    };
    for (size_t i = first; i < last; ++i) {
      const int32_t v = triangles[i];
      const size_t k = uint32_t(v) % kPending;
      if (pending_vertex[k] != v) {
        flush(k);
        pending_vertex[k] = v;
        pending[k] = 0;
      }
      ++pending[k];
    }
    for (size_t k = 0; k < kPending; ++k) flush(k);
  });
  for (size_t v = 0; v < optimizer.vertices.size(); ++v)
    if (vertices[v].valence > 0) optimizer.group_vertices.push_back(static_cast<int32_t>(v));
}

// Places every corner in its vertex's list, in whatever order the threads
// reach it, then sorts each list by corner number, which is the order of the
// triangles and of their corners: the order one thread gives. A hub's corners
// are not fought over: each piece first counts its own, and then writes them
// after those of the pieces before it, already in that order.
void FillListsSideBySide(VertexCacheOptimizer& optimizer, size_t n, size_t threads, bool with_hubs) {
  const int32_t* triangles = optimizer.group_triangles;
  CacheVertex* vertices = optimizer.vertices.data();
  uint32_t* lists = optimizer.corner_lists.data();
  const size_t hubs = optimizer.hubs.size();
  std::vector<uint32_t> hub_cursors(threads * hubs, 0);  // by piece, then hub
  if (with_hubs) {
    SideBySide(threads, n, [&](size_t piece, size_t first, size_t last) {
      uint32_t* counts = hub_cursors.data() + piece * hubs;
      for (size_t i = 3 * first; i < 3 * last; ++i) {
        const CacheVertex& vertex = vertices[size_t(triangles[i])];
        if (vertex.flags & CacheVertex::kHub) ++counts[size_t(vertex.link)];
      }
    });
    for (size_t h = 0; h < hubs; ++h) {
      uint32_t at = 0;
      for (size_t piece = 0; piece < threads; ++piece) {
        const uint32_t count = hub_cursors[piece * hubs + h];
        hub_cursors[piece * hubs + h] = at;
        at += count;
      }
      vertices[size_t(optimizer.hubs[h].vertex)].valence = at;
    }
  }
  SideBySide(threads, n, [&](size_t piece, size_t first, size_t last) {
    uint32_t* cursors = hub_cursors.data() + piece * hubs;
    for (size_t t = first; t < last; ++t) {
      for (size_t c = 0; c < 3; ++c) {
        CacheVertex& vertex = vertices[size_t(triangles[3 * t + c])];
        const uint32_t corner = static_cast<uint32_t>(4 * t + c);
        const uint32_t at = (vertex.flags & CacheVertex::kHub)
                                ? cursors[size_t(vertex.link)]++
                                : __atomic_fetch_add(&vertex.valence, 1u, __ATOMIC_RELAXED);
        lists[vertex.first + at] = corner;
      }
    }
  });
  const int32_t* group = optimizer.group_vertices.data();
  CornerRecord* records = with_hubs ? optimizer.corner_records.data() : nullptr;
  SideBySide(threads, optimizer.group_vertices.size(), [&](size_t, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const CacheVertex& vertex = vertices[size_t(group[i])];
      uint32_t* list = lists + vertex.first;
      if (!(vertex.flags & CacheVertex::kHub)) std::sort(list, list + vertex.valence);
      if (records != nullptr)
        for (uint32_t k = 0; k < vertex.valence; ++k) records[CornerIndex(list[k])].list_position = k;
    }
  });
}

// Where a corner tuple's bundle is looked up in the open-addressing table.
inline size_t TupleHash(const int32_t* corners, size_t mask) {
  uint64_t h = uint64_t(uint32_t(corners[0])) * 0x9E3779B97F4A7C15ull;
  h = (h ^ uint32_t(corners[1])) * 0xC2B2AE3D27D4EB4Full;
  h = (h ^ uint32_t(corners[2])) * 0x165667B19E3779F9ull;
  return size_t(h >> 29) & mask;
}

// Gathers the group's triangles with a corner at a hub into bundles, members
// in triangle order.
void MakeBundles(VertexCacheOptimizer& optimizer, size_t n) {
  const int32_t* triangles = optimizer.group_triangles;
  const CacheVertex* vertices = optimizer.vertices.data();
  auto at_hub = [&](size_t t) {
    const int32_t* corners = triangles + 3 * t;
    return ((vertices[corners[0]].flags | vertices[corners[1]].flags | vertices[corners[2]].flags) &
            CacheVertex::kHub) != 0;
  };
  size_t hub_triangles = 0;
  for (size_t t = 0; t < n; ++t) hub_triangles += at_hub(t);
  size_t capacity = 16;
  while (capacity < 2 * hub_triangles) capacity *= 2;
  const size_t mask = capacity - 1;
  // Each entry holds its tuple, so that a look-up reads one entry.
  LargeArray<VertexCacheOptimizer::TupleEntry>& table = optimizer.bundle_table;
  table.assign(capacity, VertexCacheOptimizer::TupleEntry());
  optimizer.bundle_of.assign(n, kNoBundle);
  optimizer.bundles.clear();
  optimizer.bundles.reserve(hub_triangles);
  // First the bundles, each counting its members.
  for (size_t t = 0; t < n; ++t) {
    if (!at_hub(t)) continue;
    const int32_t* corners = triangles + 3 * t;
    size_t slot = TupleHash(corners, mask);
    while (table[slot].bundle != kNoBundle &&
           !(table[slot].corners[0] == corners[0] && table[slot].corners[1] == corners[1] &&
             table[slot].corners[2] == corners[2]))
      slot = (slot + 1) & mask;
    VertexCacheOptimizer::TupleEntry& entry = table[slot];
    if (entry.bundle == kNoBundle) {
      entry = {{corners[0], corners[1], corners[2]}, static_cast<uint32_t>(optimizer.bundles.size())};
      Bundle bundle;
      for (uint32_t& place : bundle.place) place = kNoPlace;
      optimizer.bundles.push_back(bundle);
    }
    optimizer.bundle_of[t] = entry.bundle;
    ++optimizer.bundles[entry.bundle].member_count;
  }
  uint32_t offset = 0;
  for (Bundle& bundle : optimizer.bundles) {
    bundle.live = bundle.member_count;
    bundle.first_member = offset;
    offset += bundle.member_count;
    bundle.member_count = 0;
  }
  optimizer.bundle_members.resize(offset);
  for (size_t t = 0; t < n; ++t) {
    const uint32_t b = optimizer.bundle_of[t];
    if (b == kNoBundle) continue;
    Bundle& bundle = optimizer.bundles[b];
    optimizer.bundle_members[bundle.first_member + bundle.member_count++] = static_cast<uint32_t>(t);
  }
}

// Makes each hub's places, one per bundle at the hub, with their corners in
// list order, which is already the order of a heap.
void MakePlaces(VertexCacheOptimizer& optimizer) {
  optimizer.places.clear();
  size_t hub_corners = 0;
  for (const Hub& hub : optimizer.hubs) hub_corners += optimizer.vertices[size_t(hub.vertex)].valence;
  optimizer.places.reserve(hub_corners);
  for (uint32_t h = 0; h < optimizer.hubs.size(); ++h) {
    Hub& hub = optimizer.hubs[h];
    const CacheVertex& vertex = optimizer.vertices[size_t(hub.vertex)];
    hub.first_place = static_cast<uint32_t>(optimizer.places.size());
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const uint32_t corner = optimizer.corner_lists[vertex.first + k];
      Bundle& bundle = optimizer.bundles[optimizer.bundle_of[corner >> 2]];
      const int32_t* corners = Corners(optimizer, corner >> 2);
      const uint32_t first_at_hub = corners[0] == hub.vertex ? 0 : corners[1] == hub.vertex ? 1 : 2;
      if (bundle.place[first_at_hub] == kNoPlace) {
        bundle.place[first_at_hub] = static_cast<uint32_t>(optimizer.places.size());
        HubPlace place;
        place.bundle = optimizer.bundle_of[corner >> 2];
        place.hub = h;
        optimizer.places.push_back(place);
      }
      bundle.place[corner & 3] = bundle.place[first_at_hub];
      ++optimizer.places[bundle.place[corner & 3]].size;
    }
    hub.place_count = static_cast<uint32_t>(optimizer.places.size()) - hub.first_place;
  }
  for (Hub& hub : optimizer.hubs) LayOutBits(hub, optimizer.vertices[size_t(hub.vertex)].valence);
  uint32_t heap_entries = 0;
  uint32_t bit_words = 0;
  for (HubPlace& place : optimizer.places) {
    const Hub& hub = optimizer.hubs[place.hub];
    place.dense = uint64_t{place.size} * kDenseShare >= optimizer.vertices[size_t(hub.vertex)].valence;
    if (place.dense) {
      place.first = bit_words;
      bit_words += hub.bit_words;
    } else {
      place.first = heap_entries;
      heap_entries += place.size;
    }
    place.size = 0;
  }
  optimizer.corner_heap.resize(heap_entries);
  optimizer.position_bits.assign(bit_words, 0);
  for (const Hub& hub : optimizer.hubs) {
    const CacheVertex& vertex = optimizer.vertices[size_t(hub.vertex)];
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const uint32_t corner = optimizer.corner_lists[vertex.first + k];
      CornerRecord& record = optimizer.corner_records[CornerIndex(corner)];
      record.place = optimizer.bundles[optimizer.bundle_of[corner >> 2]].place[corner & 3];
      HubPlace& place = optimizer.places[record.place];
      if (place.dense) {
        SetBit(optimizer.position_bits.data() + place.first, hub, k);
        ++place.size;
      } else {
        record.heap_slot = place.first + place.size++;
        optimizer.corner_heap[record.heap_slot] = HeapEntry(k, corner);
      }
    }
  }
}

// Calls visit(u) for each corner of a place's bundle other than its hub,
// once per vertex.
template <typename Visit>
void ForEachPartner(const VertexCacheOptimizer& optimizer, const HubPlace& place, Visit visit) {
  const int32_t hub = optimizer.hubs[place.hub].vertex;
  const int32_t* corners = BundleCorners(optimizer, place.bundle);
  for (int c = 0; c < 3; ++c) {
    const int32_t u = corners[c];
    if (u == hub || (c >= 1 && u == corners[0]) || (c == 2 && u == corners[1])) continue;
    visit(u);
  }
}

// Links the hubs and the other corners of their bundles, lists the places
// that each of them refiles, and files every place in its class.
void BuildHubs(VertexCacheOptimizer& optimizer, size_t n) {
  LargeArray<CacheVertex>& vertices = optimizer.vertices;
  MakeBundles(optimizer, n);
  MakePlaces(optimizer);
  optimizer.links.clear();
  for (uint32_t h = 0; h < optimizer.hubs.size(); ++h) {
    Link link;
    link.vertex = optimizer.hubs[h].vertex;
    link.hub = static_cast<int32_t>(h);
    optimizer.links.push_back(link);
  }
  for (const HubPlace& place : optimizer.places) {
    ForEachPartner(optimizer, place, [&](int32_t u) {
      CacheVertex& vertex = vertices[size_t(u)];
      if (vertex.link < 0) {
        vertex.link = static_cast<int32_t>(optimizer.links.size());
        optimizer.links.emplace_back();
        optimizer.links.back().vertex = u;
      }
      ++optimizer.links[size_t(vertex.link)].partner_count;
    });
  }
  uint32_t offset = 0;
  for (Link& link : optimizer.links) {
    link.first_partner = offset;
    offset += link.partner_count;
    link.named = link.hub >= 0 && link.partner_count >= kNamedPlaces;
    link.partner_count = 0;
    CacheVertex& vertex = vertices[size_t(link.vertex)];
    SetFlag(vertex, CacheVertex::kByName, link.named);
  }
  optimizer.partner_places.resize(offset);
  for (uint32_t p = 0; p < optimizer.places.size(); ++p) {
    ForEachPartner(optimizer, optimizer.places[p], [&](int32_t u) {
      Link& link = optimizer.links[size_t(vertices[size_t(u)].link)];
      optimizer.partner_places[link.first_partner + link.partner_count++] = p;
    });
  }
  for (uint32_t p = 0; p < optimizer.places.size(); ++p) {
    const HubPlace& place = optimizer.places[p];
    JoinClass(optimizer, optimizer.hubs[place.hub], p, ClassKey(optimizer, place));
  }
}

// Builds the group's lists: each vertex's corners in triangle order, and the
// classes of its hubs.
void BuildLists(VertexCacheOptimizer& optimizer, const ScoreTables& tables, size_t n) {
  const int32_t* triangles = optimizer.group_triangles;
  LargeArray<CacheVertex>& vertices = optimizer.vertices;
  // Every list is empty between groups, so a vertex seen with no entries yet
  // is new to the group.
  for (const Link& link : optimizer.links) {
    CacheVertex& vertex = vertices[size_t(link.vertex)];
    vertex.link = -1;
    vertex.flags &= ~(CacheVertex::kHub | CacheVertex::kByName);
  }
  optimizer.links.clear();
  optimizer.hubs.clear();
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
  uint32_t largest_valence = 0;
  for (const int32_t v : optimizer.group_vertices) {
    CacheVertex& vertex = vertices[size_t(v)];
    vertex.first = offset;
    offset += vertex.valence;
    largest_valence = std::max(largest_valence, vertex.valence);
    if (vertex.valence >= kHubValence) {
      vertex.flags |= CacheVertex::kHub;
      vertex.link = static_cast<int32_t>(optimizer.hubs.size());
      optimizer.hubs.emplace_back();
      optimizer.hubs.back().vertex = v;
    }
    vertex.valence = 0;
  }
  optimizer.large_valence_parts.assign(largest_valence >= kTabledValences ? largest_valence + 1 : 0, 0.0f);
  optimizer.corner_lists.resize(3 * n);
  const bool with_hubs = !optimizer.hubs.empty();
  if (with_hubs) optimizer.corner_records.resize(3 * n);
  if (threads > 1) {
    FillListsSideBySide(optimizer, n, threads, with_hubs);
  } else {
    for (size_t t = 0; t < n; ++t) {
      for (size_t c = 0; c < 3; ++c) {
        CacheVertex& vertex = vertices[size_t(triangles[3 * t + c])];
        const uint32_t corner = static_cast<uint32_t>(4 * t + c);
        if (with_hubs) optimizer.corner_records[3 * t + c].list_position = vertex.valence;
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
    optimizer.scores[size_t(v)] = ValencePartOf(optimizer, tables, vertex.valence);
  }

  // The slots may hold vertices of the previous group that this one uses too.
  optimizer.active_slots = 0;
  for (int slot = 0; slot < kCacheSize; ++slot) {
    const int32_t v = optimizer.cache[slot];
    if (v != -1 && vertices[size_t(v)].valence > 0) optimizer.active_slots |= 1u << slot;
  }

  if (with_hubs) BuildHubs(optimizer, n);
}

// Removes the emitted triangle from v's list: its first entry there is
// overwritten with the last entry, and the list is one shorter. At a hub the
// entry leaves its place's heap, and the moved entry, now earlier, rises in
// its own; each place's class hears of a changed earliest corner.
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
  CornerRecord* records = optimizer.corner_records.data();
  uint32_t removed = kRemoved;
  position = kRemoved;
  for (uint32_t c = 0; c < 3; ++c) {
    const uint32_t corner = 4 * triangle + c;
    if (corners[c] == v && records[CornerIndex(corner)].list_position < position) {
      position = records[CornerIndex(corner)].list_position;
      removed = corner;
    }
  }
  CornerRecord& removed_record = records[CornerIndex(removed)];
  CornerRecord& moved_record = records[CornerIndex(moved)];
  if (vertex.flags & CacheVertex::kHub) {
    Hub& hub = optimizer.hubs[size_t(optimizer.links[size_t(vertex.link)].hub)];
    HubPlace& place = optimizer.places[removed_record.place];
    // Only one of the two is the place's.
    uint64_t* bits = place.dense ? optimizer.position_bits.data() + place.first : nullptr;
    uint64_t* heap = place.dense ? nullptr : optimizer.corner_heap.data() + place.first;
    size_t size = place.size;
    if (moved != removed && moved_record.place == removed_record.place) {
      // A copy of the same bundle takes the removed corner's position: the
      // place keeps that position, now for the moved corner, and loses the
      // list's last one, which was never its earliest.
      if (place.dense) {
        ClearBit(bits, hub, last);
        --size;
      } else {
        HeapErase(heap, size, moved_record.heap_slot - place.first, CornerTrack(optimizer, place));
        heap[removed_record.heap_slot - place.first] = HeapEntry(position, moved);
        moved_record.heap_slot = removed_record.heap_slot;
      }
      place.size = static_cast<uint32_t>(size);
    } else {
      if (place.dense) {
        ClearBit(bits, hub, position);
        --size;
      } else {
        HeapErase(heap, size, removed_record.heap_slot - place.first, CornerTrack(optimizer, place));
      }
      place.size = static_cast<uint32_t>(size);
      HubPlace* moved_place = moved != removed ? &optimizer.places[moved_record.place] : nullptr;
      if (moved_place != nullptr) {
        if (moved_place->dense) {
          uint64_t* moved_bits = optimizer.position_bits.data() + moved_place->first;
          ClearBit(moved_bits, hub, last);
          SetBit(moved_bits, hub, position);
        } else {
          HeapRekey(optimizer.corner_heap.data() + moved_place->first, moved_place->size,
                    moved_record.heap_slot - moved_place->first, position, CornerTrack(optimizer, *moved_place));
        }
      }
      if (size == 0 && moved_place != nullptr && moved_place->class_id == place.class_id &&
          EarliestPosition(optimizer, *moved_place) == position) {
        // The emptied place's class keeps the key of that position, now for
        // the moved corner's place, which loses its own later one.
        Hub::Class& hub_class = hub.classes[place.class_id];
        size_t class_size = hub_class.places.size();
        const uint32_t old_slot = moved_place->class_slot;
        hub_class.places[place.class_slot] = HeapEntry(position, moved_record.place);
        moved_place->class_slot = place.class_slot;
        HeapErase(hub_class.places.data(), class_size, old_slot, ClassTrack(optimizer));
        hub_class.places.resize(class_size);
      } else {
        if (size == 0)
          LeaveClass(optimizer, hub, removed_record.place);
        else
          FixInClass(optimizer, hub, removed_record.place);
        if (moved_place != nullptr) FixInClass(optimizer, hub, moved_record.place);
      }
    }
  }
  if (moved != removed) {
    list[position] = moved;
    moved_record.list_position = position;
  }
  removed_record.list_position = kRemoved;
  --vertex.valence;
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
                   size_t index_count, ChunkList& chunks) {
  const ScoreTables& tables = Tables();
  const size_t n = index_count / 3;
  LargeArray<CacheVertex>& vertices = optimizer.vertices;
  optimizer.group_triangles = indices.data() + first_index;
  optimizer.live.assign(n, 1);
  BuildLists(optimizer, tables, n);
  optimizer.numbered.clear();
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
      if (vertex.flags & CacheVertex::kHub) {
        float score = kNoScore;
        const Hub& hub = optimizer.hubs[size_t(optimizer.links[size_t(vertex.link)].hub)];
        const uint32_t position = BestOfHub(optimizer, hub, &score);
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
    if (!optimizer.hubs.empty() && optimizer.bundle_of[emitted] != kNoBundle) LeaveBundle(optimizer, emitted);
    MeshChunk& chunk = chunks.back();
    for (int c = 0; c < 3; ++c) {
      const int32_t v = corners[c];
      CacheVertex& vertex = vertices[size_t(v)];
      RemoveFromList(optimizer, v, emitted);
      // At slot 0 already: nothing moves, and the score stays as it was.
      if (vertex.cache_position != 0) {
        // A vertex new to the cache brings triangles the next search has not
        // seen: their corners start loading now.
        if (vertex.cache_position == kOutsideCache && !(vertex.flags & CacheVertex::kHub)) {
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

}  // namespace mesh
