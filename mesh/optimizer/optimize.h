// Vertex-cache optimisation of a batch's triangles, group run by group run,
// and the cut of the result into chunks whose vertex numbers stay below 0xD800.
//
// Forsyth, "Linear-Speed Vertex Cache Optimisation", 2006: every vertex has a
// score from its position in a simulated cache of recently used vertices and
// from its number of remaining triangles; the triangle with the best sum of
// corner scores goes next. The optimiser's parts, and the words they use, are
// described in mesh/optimizer/internal.h.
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
struct MeshChunk {
  QuantAttribs attribs;
  std::vector<uint16_t> indices;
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
