// The step loop of the vertex-cache optimiser: the cache's moves and scores,
// the candidate search, the emission of a triangle and the cut of a chunk.
#include "mesh/optimizer/optimize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mesh/fatal.h"
#include "mesh/optimizer/hub_steps.h"
#include "mesh/optimizer/state.h"
#include "mesh/optimizer/tier_steps.h"
#include "mesh/side_by_side.h"

namespace mesh {

float CachePart(int32_t cache_position) {
  if (cache_position < 3) return 0.75f;
  if (cache_position >= kOutsideCache) return 0.0f;
  const float x = 1.0f - static_cast<float>(cache_position - 3) * (1.0f / 29.0f);
  return static_cast<float>(static_cast<double>(x) * std::sqrt(static_cast<double>(x)));
}

float ValencePart(uint32_t valence) {
  const float k = static_cast<float>(valence);
  return 2.0f * static_cast<float>(std::pow(static_cast<double>(k), -0.5));
}

namespace {

ScoreTables MakeTables() {
  ScoreTables tables;
  for (int32_t p = 0; p <= kCacheSize; ++p) tables.cache_part[p] = CachePart(p);
  tables.valence_part[0] = 0.0f;
  for (uint32_t k = 1; k < kTabledValences; ++k) tables.valence_part[k] = ValencePart(k);
  for (uint32_t k = 0; k < kTabledValences; ++k)
    for (int32_t p = 0; p <= kCacheSize; ++p) tables.score[k][p] = tables.cache_part[p] + tables.valence_part[k];
  return tables;
}

}  // namespace

const ScoreTables& Tables() {
  static const ScoreTables tables = MakeTables();
  return tables;
}

VertexCacheOptimizer::VertexCacheOptimizer() = default;
VertexCacheOptimizer::VertexCacheOptimizer(VertexCacheOptimizer&&) noexcept = default;
VertexCacheOptimizer& VertexCacheOptimizer::operator=(VertexCacheOptimizer&&) noexcept = default;
VertexCacheOptimizer::~VertexCacheOptimizer() = default;

namespace {

// Gives v the score of its valence at its recorded position. A vertex
// without triangles left in the group is not rescored: nothing in the group
// reads its score again, since no triangle of the group has it as a corner
// any more.
inline void Rescore(OptimizerState& state, const ScoreTables& tables, int32_t v) {
  Group& group = state.group;
  const CacheVertex& vertex = group.vertices[size_t(v)];
  const uint32_t valence = vertex.valence;
  if (valence == 0) return;
  group.scores[size_t(v)] = valence < kTabledValences
                                ? tables.score[valence][vertex.cache_position]
                                : tables.cache_part[vertex.cache_position] + LargeValencePart(state, valence);
  if (vertex.flags & CacheVertex::kClassPartner) HearScore(state.hub_classes, group, v);
}

// Writes v into slot 0; each vertex in front of v's old slot moves down one
// slot and is rescored. From outside the cache, the vertex in the last search
// slot moves to the slot behind the cache, which nothing searches. Only
// vertices with triangles left are rescored: nothing in the group reads the
// position or score of the others again.
void MoveToFront(OptimizerState& state, const ScoreTables& tables, int32_t v) {
  Group& group = state.group;
  Cache& cache = state.cache;
  LargeArray<CacheVertex>& vertices = group.vertices;
  const int32_t old = vertices[size_t(v)].cache_position;
  // Slots 0 to moved - 1 move down one; slot `moved` takes the last of them.
  // The walk stops at v's old slot, or at the first empty one, which it fills.
  const int32_t moved = std::min(old, cache.occupied);
  // The copy in slot `moved` that the walk writes over, -1 for none: v's own
  // when its record is right. When it is another vertex (v's record is out
  // of date, after a group or a chunk began), that vertex leaves the cache,
  // and the search over all live triangles must hear of its score.
  const int32_t overwritten = moved < cache.occupied && moved < kCacheSize ? cache.slots[moved] : -1;
  // The slots are to hold v once more, one copy fewer of the vertex written
  // over, and none of the one pushed out behind them. Each moves its tiers
  // with its score from outside the slots: v's before it is scored at the
  // front, the others' once they have their last.
  const bool tiers = !state.tiers.vertices.empty() && overwritten != v;
  if (tiers) SlotGained(state.tiers, group, v);
  if (cache.occupied <= old) ++cache.occupied;
  if (moved <= 4) {
    for (int32_t slot = moved; slot > 0; --slot) cache.slots[slot] = cache.slots[slot - 1];
  } else {
    std::memmove(cache.slots + 1, cache.slots, sizeof(int32_t) * size_t(moved));
  }
  cache.slots[0] = v;
  const uint32_t mask = cache.active_slots;
  const uint32_t through_moved = moved >= 31 ? ~0u : (2u << moved) - 1;
  const uint32_t shifted = (mask & (through_moved >> 1)) << 1;
  cache.active_slots = (mask & ~through_moved) | shifted | (vertices[size_t(v)].valence > 0 ? 1u : 0u);
  vertices[size_t(v)].cache_position = 0;
  Rescore(state, tables, v);
  // Past slot 3 and out of the cache, a vertex's score only falls until it
  // is used again: its ceiling may fall with it. A vertex without triangles
  // left is no one's partner, and its score is left as it was.
  const bool bounds = state.list_bounds.on;
  for (uint32_t bits = shifted; bits != 0; bits &= bits - 1) {
    const int32_t slot = __builtin_ctz(bits);
    const int32_t u = cache.slots[slot];
    vertices[size_t(u)].cache_position = static_cast<int8_t>(slot);
    Rescore(state, tables, u);
    if (bounds && slot >= 3) NoteFalling(state.list_bounds, u, group.scores[size_t(u)]);
  }
  if (moved == kCacheSize && (mask >> 31) != 0) {
    const int32_t u = cache.slots[kCacheSize];
    vertices[size_t(u)].cache_position = kOutsideCache;
    Rescore(state, tables, u);
    if (bounds) NoteFalling(state.list_bounds, u, group.scores[size_t(u)]);
    NoteLeftCache(state.tree, u, vertices[size_t(u)].valence);
  }
  if (overwritten >= 0 && overwritten != v)
    NoteLeftCache(state.tree, overwritten, vertices[size_t(overwritten)].valence);
  if (tiers) {
    if (overwritten >= 0) SlotLost(state.tiers, group, overwritten);
    if (moved == kCacheSize) SlotLost(state.tiers, group, cache.slots[kCacheSize]);
  }
}

// Removes the emitted triangle from v's list in a crowded group, as any list
// loses it (the first entry of the triangle is overwritten with the last
// entry), keeping every corner's list position, and telling a hub's classes
// and a searched tiered vertex's tiers of the two entries that change.
inline void RemoveFromCrowdedList(OptimizerState& state, CacheVertex& vertex, int32_t v, uint32_t triangle) {
  Group& group = state.group;
  uint32_t* list = group.corner_lists.data() + vertex.first;
  const uint32_t last = vertex.valence - 1;
  const uint32_t moved = list[last];
  const int32_t* corners = Corners(group, triangle);
  uint32_t* positions = group.list_positions.data();
  uint32_t removed = kRemoved;
  uint32_t position = kRemoved;
  for (uint32_t c = 0; c < 3; ++c) {
    const uint32_t corner = 4 * triangle + c;
    if (corners[c] == v && positions[CornerIndex(corner)] < position) {
      position = positions[CornerIndex(corner)];
      removed = corner;
    }
  }
  DCHECK(removed != kRemoved);
  if (vertex.flags & CacheVertex::kHub)
    RemoveAtHub(state.hub_classes, state.hub_classes.hubs[size_t(vertex.crowded)], removed, moved, position, last);
  if ((vertex.flags & CacheVertex::kTiered) && state.tiers.searched[size_t(v)] > 0)
    TierListRemoval(state.tiers, state.tiers.vertices[size_t(vertex.crowded)], position, last);
  if (moved != removed) {
    list[position] = moved;
    positions[CornerIndex(moved)] = position;
    if (group.lists_carry_others) {
      uint64_t* others = group.list_others.data() + vertex.first;
      others[position] = others[last];
    }
  }
  positions[CornerIndex(removed)] = kRemoved;
  --vertex.valence;
  if (kDebugChecks && (vertex.flags & CacheVertex::kHub))
    CheckRemovalAtHub(state.hub_classes, group, state.hub_classes.hubs[size_t(vertex.crowded)], removed, moved,
                      position);
}

// Removes the emitted triangle from v's list: its first entry there is
// overwritten with the last entry, and the list is one shorter.
inline void RemoveFromList(OptimizerState& state, int32_t v, uint32_t triangle) {
  CacheVertex& vertex = state.group.vertices[size_t(v)];
  if (state.group.crowded) {
    RemoveFromCrowdedList(state, vertex, v, triangle);
    return;
  }
  uint32_t* list = state.group.corner_lists.data() + vertex.first;
  // Short lists: the first entry of one of the triangle's three corners.
  uint32_t position = 0;
  while ((list[position] >> 2) != triangle) ++position;
  list[position] = list[vertex.valence - 1];
  --vertex.valence;
}

// The candidate search's scan of the lists and hubs in the slots, in slot
// order, each list in its order: the best of their triangles goes to
// `result`, -1 when none has triangles left. Each list holds only live
// triangles, since an emitted one leaves all its corners' lists. A hub's best
// comes from its classes. The slots of tiered vertices are left to the
// tiers, in `tiered_slots`. A list whose bound cannot beat the best so far
// is passed over (ListMayBeat), which changes no choice: none of its
// triangles would have replaced the best. The best so far stays in locals,
// which the step loop of a model without tiers keeps in registers.
template <bool kTiers>
void ScanSlots(OptimizerState& state, Candidate& result, uint32_t& tiered_slots) {
  const Group& group = state.group;
  Cache& cache = state.cache;
  const LargeArray<CacheVertex>& vertices = group.vertices;
  const float* scores = group.scores.data();
  const ListBounds& bounds = state.list_bounds;
  float best_score = kNoScore;
  int32_t best_triangle = -1;
  int32_t best_slot = 0;
  uint32_t best_position = 0;
  for (uint32_t bits = cache.active_slots; bits != 0; bits &= bits - 1) {
    const int32_t slot = __builtin_ctz(bits);
    const CacheVertex& vertex = vertices[size_t(cache.slots[slot])];
    if (vertex.valence == 0) {
      cache.active_slots &= ~(1u << slot);
      continue;
    }
    if (vertex.flags & CacheVertex::kHub) {
      float score = kNoScore;
      const uint32_t position = BestOfHub(state.hub_classes.hubs[size_t(vertex.crowded)], scores, &score);
      DCHECK(position < vertex.valence);
      if (score > best_score) {
        best_score = score;
        best_triangle = static_cast<int32_t>(group.corner_lists[vertex.first + position] >> 2);
        best_slot = slot;
        best_position = position;
      }
      continue;
    }
    const uint32_t* list = group.corner_lists.data() + vertex.first;
    if constexpr (kTiers) {
      if (vertex.flags & CacheVertex::kTiered) {
        tiered_slots |= 1u << slot;
        continue;
      }
      // The lists carry their triangles' other corners.
      const float own = scores[cache.slots[slot]];
      if (bounds.on && !ListMayBeat(bounds, cache.slots[slot], own, best_score)) continue;
      const uint64_t* others = group.list_others.data() + vertex.first;
      for (uint32_t k = 0; k < vertex.valence; ++k) {
        const float score = EntryScore(scores, own, list[k], others[k]);
        if (score > best_score) {
          best_score = score;
          best_triangle = static_cast<int32_t>(list[k] >> 2);
          best_slot = slot;
          best_position = k;
        }
      }
    } else {
      if (bounds.on && !ListMayBeat(bounds, cache.slots[slot], scores[cache.slots[slot]], best_score)) continue;
      for (uint32_t k = 0; k < vertex.valence; ++k) {
        const uint32_t t = list[k] >> 2;
        const float score = TriangleScore(scores, Corners(group, t));
        if (score > best_score) {
          best_score = score;
          best_triangle = static_cast<int32_t>(t);
          best_slot = slot;
          best_position = k;
        }
      }
    }
  }
  result = {best_score, best_slot, best_position, best_triangle};
}

// The tiered vertices' part of the candidate search, after the lists: each
// one's tier 2 is scanned, each triangle weighed by its slot and list
// position; its tiers 1 and 0 then only where their bounds may beat the best
// found, tier 1 first, whose triangles score more. Kept out of the step
// loop, where its registers would crowd out those of the lists' scan.
[[gnu::noinline]] void ScanTiers(OptimizerState& state, uint32_t tiered_slots, Candidate& best) {
  const Group& group = state.group;
  const Cache& cache = state.cache;
  Tiers& tiers = state.tiers;
  const float* scores = group.scores.data();
  auto tiered_in = [&](int32_t slot) -> TieredVertex& {
    return tiers.vertices[size_t(group.vertices[size_t(cache.slots[slot])].crowded)];
  };
  for (uint32_t bits = tiered_slots; bits != 0; bits &= bits - 1) {
    const int32_t slot = __builtin_ctz(bits);
    TieredVertex& tiered = tiered_in(slot);
    if (tiered.count[TierSet(2, 0)] > 0) ScanSet<2>(tiers, group, tiered, TierSet(2, 0), slot, best);
  }
  // Every dynamic corner is in a slot with triangles left.
  float dynamic_best = 0;
  for (uint32_t bits = cache.active_slots; bits != 0; bits &= bits - 1)
    dynamic_best = std::max(dynamic_best, scores[cache.slots[__builtin_ctz(bits)]]);
  // Then the sets of tiers 1 and 0 that may hold a better triangle, slot by
  // slot, each scanned where its bound may still beat the best so far.
  for (uint32_t bits = tiered_slots; bits != 0; bits &= bits - 1) {
    const int32_t slot = __builtin_ctz(bits);
    ScanHopefulSets(tiers, group, tiered_in(slot), slot, double(dynamic_best), best);
  }
}

// The candidate search: the best of the triangles of the vertices in the
// cache, in slot order, each list in its order; -1 when none has triangles
// left.
int32_t BestCachedTriangle(OptimizerState& state) {
  Candidate best;
  uint32_t tiered_slots = 0;
  if (!state.group.lists_carry_others) {
    ScanSlots<false>(state, best, tiered_slots);
    return best.triangle;
  }
  ScanSlots<true>(state, best, tiered_slots);
  if (tiered_slots != 0) ScanTiers(state, tiered_slots, best);
  return best.triangle;
}

// The score the search over all live triangles sees for triangle t now:
// that of a live triangle visible in its bundle or in none, kNoScore for any
// other.
inline float SeenScore(const OptimizerState& state, size_t t) {
  const Group& group = state.group;
  return group.live[t] && Visible(state.hub_classes, uint32_t(t))
             ? TriangleScore(group.scores.data(), Corners(group, uint32_t(t)))
             : kNoScore;
}

// Debug builds: every triangle's score in the tree is the one the search
// sees now.
void CheckTreeScores(const OptimizerState& state, size_t n) {
  for (size_t t = 0; t < n; ++t) {
    const bool score_is_current = FloatBits(state.tree.triangle_score[t]) == FloatBits(SeenScore(state, t));
    CHECK(score_is_current);
  }
}

// The search over all `n` triangles of the group: the live one of the best
// score, the lowest triangle number among equals; -1 when none is live.
// Builds the tree at the group's first call, syncs it at the others.
//
// Why the vertices that left the cache are all that a sync must rescore: a
// vertex's score changes only as it moves in the cache, and a bundle member
// comes into view only as an earlier one is emitted, whose corners it
// shares, so they enter the cache then. A sync runs only when no vertex in
// the search slots has triangles left, so each such vertex with triangles
// has since left the cache: pushed out behind it, overwritten in a slot that
// an out-of-date record named, or dropped when a chunk began. Each of those
// ways tells NoteLeftCache; every other changed triangle was emitted.
int32_t BestLiveTriangle(OptimizerState& state, size_t n, size_t parallel_lists_from) {
  if (n == 0) return -1;
  LiveTriangleTree& tree = state.tree;
  const auto seen_score = [&state](size_t t) { return SeenScore(state, t); };
  if (!tree.built) {
    const size_t pieces = 3 * n >= parallel_lists_from ? PiecesFor(3 * n, kCornersPerPiece) : 1;
    BuildTree(tree, n, pieces, seen_score);
  } else {
    const Group& group = state.group;
    const HubClasses& classes = state.hub_classes;
    SyncTree(tree, n, [&](int32_t v) {
      // A vertex that passed through the cache and lost no triangle scores
      // as before: its triangles' blocks need no new look. A hub's triangles
      // that the search sees are its bundles' visible members.
      const CacheVertex& vertex = group.vertices[size_t(v)];
      const auto rescore = [&](uint32_t t) { RescoreTriangle(tree, t, seen_score(t)); };
      if (vertex.flags & CacheVertex::kHub) {
        ForEachVisibleMember(classes, group, classes.hubs[size_t(vertex.crowded)], rescore);
        return;
      }
      for (uint32_t k = 0; k < vertex.valence; ++k) {
        const uint32_t t = group.corner_lists[vertex.first + k] >> 2;
        if (Visible(classes, t)) rescore(t);
      }
    });
  }
  if (DebugWalkAt(tree.searches)) {
    CheckLiveTriangleTree(tree, n);
    CheckTreeScores(state, n);
  }
  ++tree.searches;
  const int32_t best = TreeBest(tree);
  // The winner is live and seen, at its present score.
  DCHECK(best < 0 || FloatBits(tree.triangle_score[size_t(best)]) == FloatBits(SeenScore(state, size_t(best))));
  return best;
}

// A vertex new to the cache brings triangles the next search has not seen:
// their corners start loading now.
inline void PrefetchTrianglesOf(const Group& group, const CacheVertex& vertex) {
  const uint32_t* list = group.corner_lists.data() + vertex.first;
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const int32_t* corners = Corners(group, list[k] >> 2);
    for (int e = 0; e < 3; ++e) {
      __builtin_prefetch(&group.scores[size_t(corners[e])]);
      __builtin_prefetch(&group.vertices[size_t(corners[e])]);
    }
  }
}

// Emits triangle `emitted` into `chunk`: it leaves the lists of its corners,
// which move to the front of the cache in corner order, each numbered in the
// chunk at its first use there.
inline void EmitTriangle(OptimizerState& state, const ScoreTables& tables, uint32_t emitted, MeshChunk& chunk) {
  Group& group = state.group;
  const int32_t* corners = Corners(group, emitted);
  group.live[emitted] = 0;
  group.emitting = static_cast<int32_t>(emitted);
  NoteEmitted(state.tree, static_cast<int32_t>(emitted));
  HubClasses& classes = state.hub_classes;
  if (!classes.hubs.empty() && classes.bundle_of[emitted] != kNoBundle)
    LeaveBundle(classes, group.live.data(), emitted);
  for (int c = 0; c < 3; ++c) {
    const int32_t v = corners[c];
    CacheVertex& vertex = group.vertices[size_t(v)];
    RemoveFromList(state, v, emitted);
    // At slot 0 already: nothing moves, and the score stays as it was.
    if (vertex.cache_position != 0) {
      if (vertex.cache_position == kOutsideCache && !(vertex.flags & (CacheVertex::kHub | CacheVertex::kTiered)))
        PrefetchTrianglesOf(group, vertex);
      MoveToFront(state, tables, v);
    }
    if (state.list_bounds.on && vertex.valence > 0) NoteUsed(state.list_bounds, tables, group, v);
    if (vertex.new_index == kUnnumbered) {
      vertex.new_index = state.next_index;
      const uint16_t* values = state.attribs->data() + kSlots * size_t(v);
      chunk.attribs.insert(chunk.attribs.end(), values, values + kSlots);
      chunk.indices.push_back(state.next_index);
      ++state.next_index;
      state.numbered.push_back(v);
    } else {
      chunk.indices.push_back(vertex.new_index);
    }
  }
  group.emitting = -1;
}

// Appends an empty chunk, now the current one, and tells of it.
MeshChunk& AppendChunk(const VertexCacheOptimizer& optimizer, ChunkList& chunks) {
  chunks.emplace_back();
  if (optimizer.chunk_begun) optimizer.chunk_begun(chunks.size());
  return chunks.back();
}

// A new chunk starts empty: numbers from 0, an empty cache, whose vertices
// leave it. Vertex positions and scores stay as they are.
MeshChunk& StartNewChunk(const VertexCacheOptimizer& optimizer, OptimizerState& state, ChunkList& chunks) {
  state.next_index = 0;
  MeshChunk& chunk = AppendChunk(optimizer, chunks);
  Cache& cache = state.cache;
  for (int slot = 0; slot < cache.Searched(); ++slot) {
    const int32_t v = cache.slots[slot];
    NoteLeftCache(state.tree, v, state.group.vertices[size_t(v)].valence);
    if (!state.tiers.vertices.empty()) SlotLost(state.tiers, state.group, v);
  }
  for (int32_t& slot : cache.slots) slot = -1;
  cache.occupied = 0;
  cache.active_slots = 0;
  for (const int32_t v : state.numbered) state.group.vertices[size_t(v)].new_index = kUnnumbered;
  state.numbered.clear();
  return chunk;
}

// Debug builds: ends the run when the cache, its slots' marks, a score or
// the other corners a list carries break the optimiser's invariant, or a
// hub class or a tiered vertex breaks its own. Walks the group's vertices and
// their lists.
void CheckStepInvariant(OptimizerState& state, const ScoreTables& tables) {
  const Group& group = state.group;
  const Cache& cache = state.cache;
  CHECK(cache.occupied >= 0 && cache.occupied <= kCacheSize + 1);
  for (int slot = 0; slot <= kCacheSize; ++slot) CHECK((cache.slots[slot] != -1) == (slot < cache.occupied));
  for (int slot = 0; slot < kCacheSize; ++slot) {
    const bool active = (cache.active_slots >> slot) & 1;
    CHECK(!active || slot < cache.occupied);
    CHECK(active || slot >= cache.occupied || group.vertices[size_t(cache.slots[slot])].valence == 0);
  }
  // A vertex at slot 0 that is used again keeps its score: only the others
  // score what their valence and position give.
  for (const int32_t v : group.group_vertices) {
    const CacheVertex& vertex = group.vertices[size_t(v)];
    if (vertex.valence == 0 || vertex.cache_position == 0) continue;
    const float score = vertex.valence < kTabledValences
                            ? tables.score[vertex.valence][vertex.cache_position]
                            : tables.cache_part[vertex.cache_position] + ValencePart(vertex.valence);
    CHECK(FloatBits(score) == FloatBits(group.scores[size_t(v)]));
  }
  if (group.lists_carry_others) {
    for (const int32_t v : group.group_vertices) {
      const CacheVertex& vertex = group.vertices[size_t(v)];
      for (uint32_t k = vertex.first; k < vertex.first + vertex.valence; ++k) {
        const uint32_t corner = group.corner_lists[k];
        CHECK(group.list_others[k] == OtherCorners(Corners(group, corner >> 2), corner & 3));
      }
    }
  }
  if (!state.hub_classes.hubs.empty()) CheckHubClasses(state.hub_classes, group);
  if (!state.tiers.vertices.empty()) CheckTiers(state.tiers, group, cache.slots, cache.Searched());
  CheckListBounds(state.list_bounds, tables, group, cache.slots, cache.Searched());
}

}  // namespace

VertexCacheOptimizer InitOptimizer(const QuantAttribs& attribs) {
  VertexCacheOptimizer optimizer;
  optimizer.state = std::make_unique<OptimizerState>();
  OptimizerState& state = *optimizer.state;
  state.attribs = &attribs;
  state.group.vertices.resize(attribs.size() / kSlots);
  state.group.scores.resize(attribs.size() / kSlots);
  for (int32_t& slot : state.cache.slots) slot = -1;
  return optimizer;
}

void OptimizeGroup(VertexCacheOptimizer& optimizer, const TriangleIndices& indices, size_t first_index,
                   size_t index_count, ChunkList& chunks) {
  OptimizerState& state = *optimizer.state;
  const ScoreTables& tables = Tables();
  const size_t n = index_count / 3;
  StartGroup(state, indices.data() + first_index, n, optimizer.parallel_lists_from);
  StartListBounds(state.list_bounds, state.group, state.cache.active_slots, !state.hub_classes.hubs.empty());
  state.numbered.clear();
  StartTree(state.tree, state.group.vertices.size());
  MeshChunk* chunk = chunks.empty() ? &AppendChunk(optimizer, chunks) : &chunks.back();

  for (size_t step = 0; step < n; ++step) {
    if (DebugWalkAt(step)) CheckStepInvariant(state, tables);
    int32_t best_triangle = BestCachedTriangle(state);
    if (best_triangle == -1) best_triangle = BestLiveTriangle(state, n, optimizer.parallel_lists_from);
    CHECK(-1 != best_triangle);
    DCHECK(state.group.live[size_t(best_triangle)]);
    EmitTriangle(state, tables, static_cast<uint32_t>(best_triangle), *chunk);
    if (state.next_index > kLastUncutIndex) chunk = &StartNewChunk(optimizer, state, chunks);
  }
  if (kDebugChecks) CheckStepInvariant(state, tables);
}

}  // namespace mesh
