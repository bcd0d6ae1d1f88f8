// Vertex-cache optimisation of a batch's triangles, group run by group run,
// and the cut of the result into chunks whose vertex numbers stay below 0xD800.
//
// Forsyth, "Linear-Speed Vertex Cache Optimisation", 2006: every vertex has a
// score from its position in a simulated cache of recently used vertices and
// from its number of remaining triangles; the triangle with the best sum of
// corner scores goes next. The optimiser's parts are described in
// mesh/optimizer/internal.h.
//
// The words of the optimiser, one each:
//   cache      the 32 most recently used vertices, most recent first: the
//              search slots 0 to 31, and slot 32 behind them, never searched,
//              which takes the vertex pushed out of slot 31.
//   slot       one entry of the cache; a search slot is one of 0 to 31.
//   position   the slot a vertex record says it was last written to,
//              kOutsideCache when outside; out of date after a group or a
//              chunk begins, while the slots keep the vertices.
//   valence    a vertex's number of triangles left in the group.
//   score      a vertex's: its cache part plus its valence part (ScoreTables);
//              a triangle's: its corners' added in corner order.
//   list       a vertex's run of `corner_lists`: one entry per corner it
//              takes in a live triangle, in the order the swaps leave them.
//   corner     corner c (0 to 2) of triangle t: as a list entry 4t + c, as an
//              index of per-corner arrays 3t + c (CornerIndex).
//   others     a list entry's other two corners, carried beside it where the
//              lists carry them (OtherCorners).
//   live       a triangle not yet emitted: a flag per triangle of the group.
//   emitted    a triangle written to the chunk; it leaves every list.
//   crowded    a vertex of at least kHubValence triangles in the group (in
//              a bounded group, of kClassesFrom), kept as a hub or as tiered.
//   hub        a crowded vertex whose triangles come in copies or score
//              alike: the hub classes keep them.
//   bundle     the triangles of the group with one same corner tuple, one
//              corner at a hub; its members, with members left while its
//              visible one is live.
//   visible    a bundle's first live member: the only one that the search
//              over all live triangles sees.
//   lone       a triangle alone in its tuple that names no hub twice: its
//              bundle and places are itself and its corners at hubs, which
//              a class's heap and the partner lists name by corner number.
//   place      a bundle as one of its hubs sees it: the list positions of the
//              hub's corners in the bundle's triangles.
//   class      a hub's places whose triangles score alike now; a hub's
//              `used_classes` are those with places. A dense class keeps
//              them as bits of their earliest positions, any other as a heap.
//   key        what files a place in a class: per corner, the hub itself,
//              another vertex by name, or the bits of another vertex's score.
//   partner    another corner of a hub's bundle (class partner), or of a
//              tiered vertex's triangle (tier partner).
//   named      a class partner keyed by name, not by score: while it is in
//              the cache, and for good when it is in many hubs' places.
//   refile     file a place again, in the class of the key it has now.
//   tiered     a crowded vertex whose triangles are nearly all distinct: the
//              tiers keep them while a search slot holds it.
//   dynamic    of a tiered vertex's triangle, another corner that is the
//              vertex itself again or held by a search slot; else static.
//   tier       a tiered vertex's triangles with 2, 1 or 0 dynamic corners.
//   level      tier 1's or tier 0's triangles by what their static corners
//              score; a set is tier 2 or one level, as bits over positions.
//   bound      at least what a level's or a tier's static corners score.
//   searched   per tier partner, how many search slots hold it.
//   bounded    a group whose lists have bounds (ListBounds), so that the
//              search passes over a list that cannot beat the best so far.
//   ceiling    at least every score a vertex takes until it is next used.
//   pair bound a list's: at least its entries' others' ceilings added.
//   tree       the tournament tree of the search over all live triangles,
//              brought up to date (synced) at each such search.
//   chunk      an output chunk: vertices numbered by first use, at most 55296;
//              a numbered vertex has its number in the current chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "mesh/attribs.h"

namespace mesh {

constexpr int kCacheSize = 32;               // entries of the simulated vertex cache
constexpr uint16_t kUnnumbered = 0xD800;     // vertex has no number in the current chunk yet
constexpr uint16_t kLastUncutIndex = 55293;  // a chunk ends after the triangle that passes it

// One output chunk: its vertices in first-use order, and triangles over them.
// Both are large arrays, which grow in place: a vector's doublings left their
// old halves on the optimiser thread's heap.
struct MeshChunk {
  QuantAttribs attribs;
  ChunkIndices indices;
};

// A batch's chunks. Its elements never move as it grows, so a chunk already
// made can be read on one thread while the optimiser appends the next ones
// on another; the list itself is not to be read while it grows.
using ChunkList = std::deque<MeshChunk>;

struct OptimizerState;

// The optimiser of one batch: what its caller may set, and its state, which
// only the optimiser reads. Only the cache, the chunk numbering and the
// current chunk carry from one group to the next.
struct VertexCacheOptimizer {
  // When set, told the number of chunks each time one begins: all chunks
  // before the last are then complete, and the optimiser touches them no more.
  std::function<void(size_t)> chunk_begun;
  // Groups of at least this many corners build their lists, and the first
  // search over all their triangles, on several threads.
  size_t parallel_lists_from = size_t{1} << 20;
  std::unique_ptr<OptimizerState> state;

  VertexCacheOptimizer();
  VertexCacheOptimizer(VertexCacheOptimizer&&) noexcept;
  VertexCacheOptimizer& operator=(VertexCacheOptimizer&&) noexcept;
  ~VertexCacheOptimizer();
};

// A fresh optimiser over the batch's values, which must outlive it: every
// vertex outside the cache and unnumbered, every slot empty.
VertexCacheOptimizer InitOptimizer(const QuantAttribs& attribs);

// Emits the triangles of one group run, `index_count` entries of `indices`
// from `first_index` on, into the last chunk of `chunks` (created when the
// list is empty), opening new chunks as vertex numbers run out. Every vertex
// number must be below the batch's vertex count. Ends the run through a
// CHECK only on a fault of its own.
void OptimizeGroup(VertexCacheOptimizer& optimizer, const TriangleIndices& indices, size_t first_index,
                   size_t index_count, ChunkList& chunks);

}  // namespace mesh
