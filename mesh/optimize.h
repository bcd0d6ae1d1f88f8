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
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "mesh/attribs.h"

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
  int32_t link = -1;  // index in the optimiser's `links` while the group runs
  uint16_t new_index = kUnnumbered;  // number in the current chunk
  int8_t cache_position = kOutsideCache;  // the slot last written, kOutsideCache when outside
  uint8_t flags = 0;
  static constexpr uint8_t kHub = 1;    // its triangles are kept in classes (see Hub)
  static constexpr uint8_t kHeard = 2;  // listed for the fallback tree's next update
  // Hub classes name it rather than hold its score. For a linked vertex with
  // triangles left: set exactly while it is recorded in the cache, or for
  // good when its link is named.
  static constexpr uint8_t kByName = 4;
};

// The triangles of a group with one same corner tuple, of which at least one
// corner is a hub: they always score alike, so hubs file them as one, and a
// new score or naming refiles one bundle rather than each of its copies.
// While `live` > 0, members[visible] is the first live member.
struct Bundle {
  uint32_t first_member = 0;  // its triangles, ascending: bundle_members[first_member, + member_count)
  uint32_t member_count = 0;
  uint32_t live = 0;          // members not yet emitted
  uint32_t visible = 0;       // the only member the search over all triangles sees
  uint32_t place[3] = {};     // per corner at a hub, the bundle's place there
};

// A bundle as one of its hubs sees it: the hub's corners in the bundle's
// triangles, two a triangle where the triangle names the hub twice. It keeps
// the present list positions of exactly those corners still in the hub's
// list: a place with a good share of the list as bits (see Hub), any other
// as a heap of its corners keyed by position. Either gives the earliest.
struct HubPlace {
  uint32_t bundle = 0;
  uint32_t hub = 0;         // index in the optimiser's hubs
  uint32_t first = 0;       // its bits from position_bits[first] on, or its heap corner_heap[first, + size)
  uint32_t size = 0;
  uint32_t class_id = 0;    // its class at the hub
  uint32_t class_slot = 0;  // its index in that class's heap
  bool dense = false;       // kept as bits
};

// What a group with hubs keeps of each corner.
struct CornerRecord {
  uint32_t list_position = 0;  // its index in its vertex's list while it is listed
  uint32_t place = 0;          // at a hub: its place there
  uint32_t heap_slot = 0;      // at a hub, in a sparse place: its index in the optimiser's corner_heap
};

// A vertex of many triangles. Scanning its list at every step would make
// fans and poles quadratic, so its bundles are kept in classes whose members
// always score alike: per corner, the class records the hub itself, another
// vertex by name (whose score is read when asked), or the score of another
// vertex. The best of the hub's triangles is then the best class, at its
// earliest list position. Every place with corners left is in exactly one
// class, the one of the key its bundle's corners give now; a class holds
// places, or is neither in `class_of_key` nor in `live`.
struct Hub {
  using Key = std::array<uint64_t, 3>;
  struct Class {
    Key key;
    uint32_t live_index = 0;       // its index in `live`
    std::vector<uint64_t> places;  // its places, a min-heap keyed by each one's earliest list position
  };
  int32_t vertex = -1;
  uint32_t first_place = 0;  // its places, consecutive in the optimiser's `places`
  uint32_t place_count = 0;
  // The bits of a dense place: a bit per list position, and above that,
  // level after level, a bit per word of the level below that is not 0, up
  // to a level of one word. Each level's first word, and the words in all.
  uint32_t bit_levels = 0;
  uint32_t level_first[6] = {};
  uint32_t bit_words = 0;
  std::map<Key, uint32_t> class_of_key;  // the classes with places
  std::vector<Class> classes;
  std::vector<uint32_t> live;          // the classes with places, in no order
  std::vector<uint32_t> free_classes;  // emptied classes, for reuse
  uint32_t last_joined = 0;            // the class a place last joined
};

// A hub or another corner of a hub's bundles.
struct Link {
  int32_t vertex = -1;
  int32_t hub = -1;  // index in the optimiser's hubs when the vertex is one
  // The places of other hubs whose bundles hold this vertex, each once:
  // partner_places[first_partner, + partner_count), what a new score or
  // naming of the vertex refiles.
  uint32_t first_partner = 0;
  uint32_t partner_count = 0;
  bool named = false;  // a hub in so many places that it is always named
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
  LargeArray<CornerRecord> corner_records;  // per corner 3t + c, while the group has hubs
  std::vector<int32_t> numbered;          // vertices numbered in the current chunk by this group
  LargeArray<uint8_t> live;              // per triangle of the group
  LargeArray<float> large_valence_parts; // by valence from 256 up, 0 until asked for
  // Hub classes: see Hub. Only a group with hubs fills them.
  std::vector<Hub> hubs;                  // the group's vertices of many triangles
  std::vector<Link> links;                // the hubs first, then the other corners of their bundles
  LargeArray<uint32_t> bundle_of;        // per triangle, its bundle or kNoBundle
  LargeArray<Bundle> bundles;
  LargeArray<uint32_t> bundle_members;
  LargeArray<HubPlace> places;
  LargeArray<uint64_t> corner_heap;      // the sparse places' corners by list position, each heap in one piece
  LargeArray<uint64_t> position_bits;    // the dense places' bits, each place's in one piece
  LargeArray<uint32_t> partner_places;   // the links' places as another corner, each link's in one piece
  struct TupleEntry {
    int32_t corners[3];
    uint32_t bundle = 0xFFFFFFFF;
  };
  LargeArray<TupleEntry> bundle_table;   // open addressing from corner tuples to bundles, while they are made
  // A tournament tree over blocks of the group's triangles that answers the
  // search over all live triangles (best score, lowest number on ties)
  // without walking them. Built at the group's first such search; brought up
  // to date at each later one from the triangles emitted and the vertices
  // that left the cache since.
  bool tree_built = false;
  size_t tree_leaves = 0;
  LargeArray<float> triangle_score;      // -inf once emitted, and for a bundle's members but the visible one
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
                   size_t index_count, ChunkList& chunks);

// The score of a vertex with `valence` remaining triangles at `cache_position`.
float ScoreVertex(uint32_t valence, int32_t cache_position);

}  // namespace mesh
