#include "mesh/optimize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "mesh/fatal.h"
#include "mesh/hub_steps.h"
#include "mesh/side_by_side.h"
#include "mesh/tier_steps.h"

namespace mesh {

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

namespace {

constexpr float kNoScore = -std::numeric_limits<float>::infinity();
constexpr uint32_t kTabledValences = 256;
// A large group's setup is shared out among threads in pieces of this many
// corners at least.
constexpr size_t kCornersPerPiece = size_t{1} << 18;

uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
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
  if (vertex.flags & CacheVertex::kClassPartner) HearScore(optimizer, v, changed);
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
  // The copy in slot `moved` that the walk writes over, -1 for none: v's own
  // when its record is right.
  const int32_t overwritten = moved < optimizer.occupied && moved < kCacheSize ? optimizer.cache[moved] : -1;
  // The slots are to hold v once more, one copy fewer of the vertex written
  // over, and none of the one pushed out behind them. Each moves its tiers
  // with its score from outside the slots: v's before it is scored at the
  // front, the others' once they have their last.
  const bool tiers = !optimizer.tiers.vertices.empty() && overwritten != v;
  if (tiers) SlotGained(optimizer, v);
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
    NoteLeftCache(optimizer.tree, u, vertices[size_t(u)].valence);
  }
  if (dropped != v) NoteLeftCache(optimizer.tree, dropped, vertices[size_t(dropped)].valence);
  if (tiers) {
    if (overwritten >= 0) SlotLost(optimizer, overwritten);
    if (moved == kCacheSize) SlotLost(optimizer, optimizer.cache[kCacheSize]);
  }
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
  const size_t hubs = optimizer.hub_classes.hubs.size();
  std::vector<uint32_t> hub_cursors(threads * hubs, 0);  // by piece, then hub
  if (with_hubs) {
    SideBySide(threads, n, [&](size_t piece, size_t first, size_t last) {
      uint32_t* counts = hub_cursors.data() + piece * hubs;
      for (size_t i = 3 * first; i < 3 * last; ++i) {
        const CacheVertex& vertex = vertices[size_t(triangles[i])];
        if (vertex.flags & CacheVertex::kHub) ++counts[size_t(vertex.crowded)];
      }
    });
    for (size_t h = 0; h < hubs; ++h) {
      uint32_t at = 0;
      for (size_t piece = 0; piece < threads; ++piece) {
        const uint32_t count = hub_cursors[piece * hubs + h];
        hub_cursors[piece * hubs + h] = at;
        at += count;
      }
      vertices[size_t(optimizer.hub_classes.hubs[h].vertex)].valence = at;
    }
  }
  SideBySide(threads, n, [&](size_t piece, size_t first, size_t last) {
    uint32_t* cursors = hub_cursors.data() + piece * hubs;
    for (size_t t = first; t < last; ++t) {
      for (size_t c = 0; c < 3; ++c) {
        CacheVertex& vertex = vertices[size_t(triangles[3 * t + c])];
        const uint32_t corner = static_cast<uint32_t>(4 * t + c);
        const uint32_t at = (vertex.flags & CacheVertex::kHub)
                                ? cursors[size_t(vertex.crowded)]++
                                : __atomic_fetch_add(&vertex.valence, 1u, __ATOMIC_RELAXED);
        lists[vertex.first + at] = corner;
      }
    }
  });
  const int32_t* group = optimizer.group_vertices.data();
  uint32_t* positions = with_hubs ? optimizer.list_positions.data() : nullptr;
  SideBySide(threads, optimizer.group_vertices.size(), [&](size_t, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const CacheVertex& vertex = vertices[size_t(group[i])];
      uint32_t* list = lists + vertex.first;
      if (!(vertex.flags & CacheVertex::kHub)) std::sort(list, list + vertex.valence);
      if (positions != nullptr)
        for (uint32_t k = 0; k < vertex.valence; ++k) positions[CornerIndex(list[k])] = k;
    }
  });
}

// Builds the group's lists: each vertex's corners in triangle order, and the
// classes of its hubs.
void BuildLists(VertexCacheOptimizer& optimizer, const ScoreTables& tables, size_t n) {
  const int32_t* triangles = optimizer.group_triangles;
  LargeArray<CacheVertex>& vertices = optimizer.vertices;
  // The previous group's vertices are the only ones its structures marked.
  if (optimizer.crowded_group) {
    for (const int32_t v : optimizer.group_vertices) {
      vertices[size_t(v)].crowded = -1;
      vertices[size_t(v)].flags = 0;
    }
  }
  optimizer.hub_classes.hubs.clear();
  optimizer.tiers.vertices.clear();
  // Every list is empty between groups, so a vertex seen with no entries yet
  // is new to the group.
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
    if (vertex.valence >= kHubValence) AddHub(optimizer, vertex, v);
    vertex.valence = 0;
  }
  optimizer.large_valence_parts.assign(largest_valence >= kTabledValences ? largest_valence + 1 : 0, 0.0f);
  optimizer.corner_lists.resize(3 * n);
  const bool with_hubs = !optimizer.hub_classes.hubs.empty();
  optimizer.crowded_group = with_hubs;
  optimizer.lists_carry_others = false;
  if (with_hubs) optimizer.list_positions.resize(3 * n);
  if (threads > 1) {
    FillListsSideBySide(optimizer, n, threads, with_hubs);
  } else {
    for (size_t t = 0; t < n; ++t) {
      for (size_t c = 0; c < 3; ++c) {
        CacheVertex& vertex = vertices[size_t(triangles[3 * t + c])];
        const uint32_t corner = static_cast<uint32_t>(4 * t + c);
        if (with_hubs) optimizer.list_positions[3 * t + c] = vertex.valence;
        optimizer.corner_lists[vertex.first + vertex.valence++] = corner;
      }
    }
  }

  if (with_hubs) ChooseTiers(optimizer);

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

  if (optimizer.lists_carry_others) {
    optimizer.list_others.resize(optimizer.corner_lists.size());
    for (const int32_t v : optimizer.group_vertices) {
      const CacheVertex& vertex = vertices[size_t(v)];
      for (uint32_t k = vertex.first; k < vertex.first + vertex.valence; ++k) {
        const uint32_t corner = optimizer.corner_lists[k];
        optimizer.list_others[k] = OtherCorners(Corners(optimizer, corner >> 2), corner & 3);
      }
    }
  }
  if (!optimizer.tiers.vertices.empty()) BuildTiers(optimizer);
  if (!optimizer.hub_classes.hubs.empty()) BuildHubs(optimizer, n);
}

// Removes the emitted triangle from v's list: its first entry there is
// overwritten with the last entry, and the list is one shorter.
inline void RemoveFromList(VertexCacheOptimizer& optimizer, int32_t v, uint32_t triangle) {
  if (optimizer.crowded_group) {
    RemoveFromListWithHubs(optimizer, v, triangle);
    return;
  }
  CacheVertex& vertex = optimizer.vertices[size_t(v)];
  uint32_t* list = optimizer.corner_lists.data() + vertex.first;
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
// tiers, in `tiered_slots`. The best so far stays in locals, which the step
// loop of a model without tiers keeps in registers.
template <bool kTiers>
void ScanSlots(VertexCacheOptimizer& optimizer, Candidate& result, uint32_t& tiered_slots) {
  const LargeArray<CacheVertex>& vertices = optimizer.vertices;
  float best_score = kNoScore;
  int32_t best_triangle = -1;
  int32_t best_slot = 0;
  uint32_t best_position = 0;
  for (uint32_t bits = optimizer.active_slots; bits != 0; bits &= bits - 1) {
    const int32_t slot = __builtin_ctz(bits);
    const CacheVertex& vertex = vertices[size_t(optimizer.cache[slot])];
    if (vertex.valence == 0) {
      optimizer.active_slots &= ~(1u << slot);
      continue;
    }
    if (vertex.flags & CacheVertex::kHub) {
      float score = kNoScore;
      const uint32_t position = BestOfHub(optimizer, optimizer.hub_classes.hubs[size_t(vertex.crowded)], &score);
      if (score > best_score) {
        best_score = score;
        best_triangle = static_cast<int32_t>(optimizer.corner_lists[vertex.first + position] >> 2);
        best_slot = slot;
        best_position = position;
      }
      continue;
    }
    const uint32_t* list = optimizer.corner_lists.data() + vertex.first;
    if constexpr (kTiers) {
      if (vertex.flags & CacheVertex::kTiered) {
        tiered_slots |= 1u << slot;
        continue;
      }
      // The lists carry their triangles' other corners.
      const float* scores = optimizer.scores.data();
      const float own = scores[optimizer.cache[slot]];
      const uint64_t* others = optimizer.list_others.data() + vertex.first;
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
      for (uint32_t k = 0; k < vertex.valence; ++k) {
        const uint32_t t = list[k] >> 2;
        const float score = TriangleScore(optimizer, Corners(optimizer, t));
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

// The candidate search: the best of the triangles of the vertices in the
// cache, in slot order, each list in its order; -1 when none has triangles
// left. A tiered vertex's tier 2 is scanned after the lists, each triangle
// weighed by its slot and list position; its tiers 1 and 0 then only where
// their bounds may beat the best found, tier 1 first, whose triangles score
// more.
int32_t BestCachedTriangle(VertexCacheOptimizer& optimizer) {
  Candidate best;
  uint32_t tiered_slots = 0;
  if (!optimizer.lists_carry_others) {
    ScanSlots<false>(optimizer, best, tiered_slots);
    return best.triangle;
  }
  ScanSlots<true>(optimizer, best, tiered_slots);
  if (tiered_slots == 0) return best.triangle;
  const LargeArray<CacheVertex>& vertices = optimizer.vertices;
  for (uint32_t bits = tiered_slots; bits != 0; bits &= bits - 1) {
    const int32_t slot = __builtin_ctz(bits);
    TieredVertex& tiered = optimizer.tiers.vertices[size_t(vertices[size_t(optimizer.cache[slot])].crowded)];
    if (tiered.count[TierSet(2, 0)] > 0) ScanSet<2>(optimizer, tiered, TierSet(2, 0), slot, best);
  }
  // Every dynamic corner is in a slot with triangles left.
  float dynamic_best = 0;
  for (uint32_t bits = optimizer.active_slots; bits != 0; bits &= bits - 1)
    dynamic_best = std::max(dynamic_best, optimizer.scores[size_t(optimizer.cache[__builtin_ctz(bits)])]);
  // The sets of tiers 1 and 0 that may hold a better triangle, each scanned
  // where its bound may still beat the best.
  HopefulSet sets[kCacheSize * 2 * kTierLevels];
  uint32_t count = 0;
  for (uint32_t bits = tiered_slots; bits != 0; bits &= bits - 1) {
    const int32_t slot = __builtin_ctz(bits);
    TieredVertex& tiered = optimizer.tiers.vertices[size_t(vertices[size_t(optimizer.cache[slot])].crowded)];
    AddHopefulSets(optimizer, tiered, slot, double(dynamic_best), best, sets, count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (sets[i].bound <= double(best.score)) continue;
    if (SetTier(sets[i].set) == 1)
      ScanSet<1>(optimizer, *sets[i].tiered, sets[i].set, sets[i].slot, best);
    else
      ScanSet<0>(optimizer, *sets[i].tiered, sets[i].set, sets[i].slot, best);
  }
  return best.triangle;
}

// A vertex new to the cache brings triangles the next search has not seen:
// their corners start loading now.
inline void PrefetchTrianglesOf(const VertexCacheOptimizer& optimizer, const CacheVertex& vertex) {
  const uint32_t* list = optimizer.corner_lists.data() + vertex.first;
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const int32_t* corners = Corners(optimizer, list[k] >> 2);
    for (int e = 0; e < 3; ++e) {
      __builtin_prefetch(&optimizer.scores[size_t(corners[e])]);
      __builtin_prefetch(&optimizer.vertices[size_t(corners[e])]);
    }
  }
}

// Emits triangle `emitted` into `chunk`: it leaves the lists of its corners,
// which move to the front of the cache in corner order, each numbered in the
// chunk at its first use there.
inline void EmitTriangle(VertexCacheOptimizer& optimizer, const ScoreTables& tables, uint32_t emitted,
                         MeshChunk& chunk) {
  const int32_t* corners = Corners(optimizer, emitted);
  optimizer.live[emitted] = 0;
  optimizer.emitting = static_cast<int32_t>(emitted);
  NoteEmitted(optimizer.tree, static_cast<int32_t>(emitted));
  const HubClasses& classes = optimizer.hub_classes;
  if (!classes.hubs.empty() && classes.bundle_of[emitted] != kNoBundle) LeaveBundle(optimizer, emitted);
  for (int c = 0; c < 3; ++c) {
    const int32_t v = corners[c];
    CacheVertex& vertex = optimizer.vertices[size_t(v)];
    RemoveFromList(optimizer, v, emitted);
    // At slot 0 already: nothing moves, and the score stays as it was.
    if (vertex.cache_position != 0) {
      if (vertex.cache_position == kOutsideCache && !(vertex.flags & (CacheVertex::kHub | CacheVertex::kTiered)))
        PrefetchTrianglesOf(optimizer, vertex);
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
  optimizer.emitting = -1;
}

// Appends an empty chunk, now the current one, and tells of it.
MeshChunk& AppendChunk(VertexCacheOptimizer& optimizer, ChunkList& chunks) {
  chunks.emplace_back();
  if (optimizer.chunk_begun) optimizer.chunk_begun(chunks.size());
  return chunks.back();
}

// A new chunk starts empty: numbers from 0, an empty cache, whose vertices
// leave it. Vertex positions and scores stay as they are.
MeshChunk& StartNewChunk(VertexCacheOptimizer& optimizer, ChunkList& chunks) {
  optimizer.next_index = 0;
  MeshChunk& chunk = AppendChunk(optimizer, chunks);
  for (int slot = 0; slot < optimizer.occupied && slot < kCacheSize; ++slot) {
    const int32_t v = optimizer.cache[slot];
    NoteLeftCache(optimizer.tree, v, optimizer.vertices[size_t(v)].valence);
    if (!optimizer.tiers.vertices.empty()) SlotLost(optimizer, v);
  }
  for (int32_t& slot : optimizer.cache) slot = -1;
  optimizer.occupied = 0;
  optimizer.active_slots = 0;
  for (const int32_t v : optimizer.numbered) optimizer.vertices[size_t(v)].new_index = kUnnumbered;
  optimizer.numbered.clear();
  return chunk;
}

// Debug builds: ends the run when the cache, its slots' marks, a score or
// the other corners a list carries break the optimiser's invariant, or a
// hub class or a tiered vertex breaks its own. Walks the group's vertices and
// their lists.
void CheckStepInvariant(const VertexCacheOptimizer& optimizer, const ScoreTables& tables) {
  CHECK(optimizer.occupied >= 0 && optimizer.occupied <= kCacheSize + 1);
  for (int slot = 0; slot <= kCacheSize; ++slot) CHECK((optimizer.cache[slot] != -1) == (slot < optimizer.occupied));
  for (int slot = 0; slot < kCacheSize; ++slot) {
    const bool active = (optimizer.active_slots >> slot) & 1;
    CHECK(!active || slot < optimizer.occupied);
    CHECK(active || slot >= optimizer.occupied || optimizer.vertices[size_t(optimizer.cache[slot])].valence == 0);
  }
  // A vertex at slot 0 that is used again keeps its score: only the others
  // score what their valence and position give.
  for (const int32_t v : optimizer.group_vertices) {
    const CacheVertex& vertex = optimizer.vertices[size_t(v)];
    if (vertex.valence == 0 || vertex.cache_position == 0) continue;
    const float score = vertex.valence < kTabledValences
                            ? tables.score[vertex.valence][vertex.cache_position]
                            : tables.cache_part[vertex.cache_position] + ValencePart(vertex.valence);
    CHECK(FloatBits(score) == FloatBits(optimizer.scores[size_t(v)]));
  }
  if (optimizer.lists_carry_others) {
    for (const int32_t v : optimizer.group_vertices) {
      const CacheVertex& vertex = optimizer.vertices[size_t(v)];
      for (uint32_t k = vertex.first; k < vertex.first + vertex.valence; ++k) {
        const uint32_t corner = optimizer.corner_lists[k];
        CHECK(optimizer.list_others[k] == OtherCorners(Corners(optimizer, corner >> 2), corner & 3));
      }
    }
  }
  if (!optimizer.hub_classes.hubs.empty()) CheckHubClasses(optimizer);
  if (!optimizer.tiers.vertices.empty()) CheckTiers(optimizer);
}

}  // namespace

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
  optimizer.group_triangles = indices.data() + first_index;
  optimizer.live.assign(n, 1);
  BuildLists(optimizer, tables, n);
  optimizer.numbered.clear();
  StartTree(optimizer.tree);
  MeshChunk* chunk = chunks.empty() ? &AppendChunk(optimizer, chunks) : &chunks.back();

  for (size_t step = 0; step < n; ++step) {
    if (DebugWalkAt(step)) CheckStepInvariant(optimizer, tables);
    int32_t best_triangle = BestCachedTriangle(optimizer);
    if (best_triangle == -1) best_triangle = BestLiveTriangle(optimizer, n);
    CHECK(-1 != best_triangle);
    DCHECK(optimizer.live[size_t(best_triangle)]);
    EmitTriangle(optimizer, tables, static_cast<uint32_t>(best_triangle), *chunk);
    if (optimizer.next_index > kLastUncutIndex) chunk = &StartNewChunk(optimizer, chunks);
  }
  if (kDebugChecks) CheckStepInvariant(optimizer, tables);
}

}  // namespace mesh
