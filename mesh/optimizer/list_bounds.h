// Bounds that let the candidate search pass over a whole list of a cached
// vertex without weighing its triangles. Among distinct triangles over a few
// thousand vertices, nearly every triangle that a search slot's list holds
// has its two other corners outside the cache, where their scores are their
// valence parts alone and stay so until they are used. A list's best
// triangle then scores little more than its vertex plus the best pair of
// its triangles' other corners; once the search holds a triangle with two
// corners in the cache, most lists behind it cannot reach that score, and
// their triangles need not be weighed at all.
//
// A vertex's ceiling is at least every score it takes until it is next
// used. At its use it becomes the score of its valence at slot 3, the
// highest of any slot, which it may reach as it moves down from slot 0;
// once the vertex moves on past slot 3, or out of the cache, its score only
// falls until the next use, and the ceiling falls to it. So a ceiling rises
// only at a use of its vertex, which is when the vertex's list is walked to
// tell its partners (its triangles' other corners) of it. A list's pair
// bound is at least the sum of the two other corners' ceilings of each of
// its entries: it rises as those partners are used, is made exact each time
// its own vertex is, and an emitted triangle leaving the list leaves it as
// it was, still a bound.
//
// That a score rises only at a use, or on the way from slot 0 to slot 3,
// holds only while no vertex recorded outside the cache sits in a search
// slot: the bounds are kept only for a group that starts with none of its
// vertices in the slots (which a new chunk, emptying them, keeps true), and
// for no group with hubs, whose lists the hub classes search. They pay for
// their walks only where vertices have many triangles, and not so many that
// the walks cost more than the tiers' upkeep: a group is bounded for
// kBoundedFromValence to kBoundedToValence corners per vertex, and there its
// vertices of fewer than kClassesFrom triangles keep plain, bounded lists
// rather than tiers, which cost more there (README, "Speed", gives the
// figures).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mesh/fatal.h"
#include "mesh/large_array.h"
#include "mesh/optimizer/internal.h"

namespace mesh {

// A group's vertices have on average at least this many triangles, and
// fewer than kBoundedToValence, before its lists are bounded.
constexpr uint32_t kBoundedFromValence = 12;
constexpr uint32_t kBoundedToValence = 96;

// Invariant between steps, while `on`: for every vertex of the group with
// triangles left, `ceiling` is at least its score, and at least every score
// it can take before it is used again; for every entry of its list,
// `pair_bound` is at least the sum of the ceilings of the entry's two other
// corners, as one float addition rounds it.
struct ListBounds {
  bool on = false;
  LargeArray<float> ceiling;     // per batch vertex
  LargeArray<float> pair_bound;  // per batch vertex
};

// Calls `visit(a, b)` with the other two corners of every entry of v's list.
template <typename Visit>
inline void ForEachOtherPair(const Group& group, const CacheVertex& vertex, Visit&& visit) {
  const uint32_t* list = group.corner_lists.data() + vertex.first;
  if (group.lists_carry_others) {
    const uint64_t* others = group.list_others.data() + vertex.first;
    for (uint32_t k = 0; k < vertex.valence; ++k) visit(FirstOther(others[k]), SecondOther(others[k]));
    return;
  }
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const uint32_t c = list[k] & 3;
    const int32_t* corners = Corners(group, list[k] >> 2);
    visit(corners[c == 0 ? 1 : 0], corners[c == 2 ? 1 : 2]);
  }
}

// Whether a group's lists are worth bounding, once its vertices are
// counted: from its corners per vertex, and where no vertex has so many
// triangles that walking its list at each use costs more than the tiers'
// upkeep.
inline bool ListsPayForBounds(const Group& group) {
  const size_t vertex_count = group.group_vertices.size();
  const size_t corners = 3 * group.triangle_count;
  if (corners < size_t{kBoundedFromValence} * vertex_count || corners >= size_t{kBoundedToValence} * vertex_count)
    return false;
  for (const int32_t v : group.group_vertices)
    if (group.vertices[size_t(v)].valence >= kTabledValences) return false;
  return vertex_count > 0;
}

// At the start of a group whose vertices are reset, with `bounds.on` telling
// whether its lists are worth bounding, decides whether they are bounded and
// if so sets every ceiling to its vertex's score and every pair bound from
// them.
inline void StartListBounds(ListBounds& bounds, const Group& group, uint32_t active_slots, bool hubs) {
  bounds.on = bounds.on && !hubs && active_slots == 0;
  if (!bounds.on) return;
  bounds.ceiling.resize(group.vertices.size());
  bounds.pair_bound.resize(group.vertices.size());
  float* ceiling = bounds.ceiling.data();
  for (const int32_t v : group.group_vertices) ceiling[size_t(v)] = group.scores[size_t(v)];
  for (const int32_t v : group.group_vertices) {
    float pair = 0;
    ForEachOtherPair(group, group.vertices[size_t(v)],
                     [&](int32_t a, int32_t b) { pair = std::max(pair, ceiling[size_t(a)] + ceiling[size_t(b)]); });
    bounds.pair_bound[size_t(v)] = pair;
  }
}

// Vertex v was used and is now recorded in the cache, where it may score up
// to its valence's score at slot 3 until it is used again: its ceiling
// rises to that, each partner's pair bound hears of it, and v's own is made
// exact.
inline void NoteUsed(ListBounds& bounds, const ScoreTables& tables, const Group& group, int32_t v) {
  const CacheVertex& vertex = group.vertices[size_t(v)];
  DCHECK(vertex.valence > 0 && vertex.valence < kTabledValences);
  float* ceiling = bounds.ceiling.data();
  const float raised = tables.score[vertex.valence][3];
  float* pair_bound = bounds.pair_bound.data();
  ceiling[size_t(v)] = raised;
  float own = 0;
  ForEachOtherPair(group, vertex, [&](int32_t a, int32_t b) {
    const float ceiling_a = ceiling[size_t(a)], ceiling_b = ceiling[size_t(b)];
    pair_bound[size_t(a)] = std::max(pair_bound[size_t(a)], raised + ceiling_b);
    pair_bound[size_t(b)] = std::max(pair_bound[size_t(b)], raised + ceiling_a);
    own = std::max(own, ceiling_a + ceiling_b);
  });
  pair_bound[size_t(v)] = own;
}

// Vertex v moved to a slot from 3 on, or out of the cache: its score falls
// from `score` until it is used again.
inline void NoteFalling(ListBounds& bounds, int32_t v, float score) { bounds.ceiling[size_t(v)] = score; }

// Whether a triangle of v's list, v scoring `own`, may score more than
// `best`. Each score is two float additions of positive terms, each of which
// rounds by at most 2^-23 of its result in any precision 32-bit x86 keeps,
// and the pair bound one more: a bound larger by 2^-20 covers the three in
// any order of the additions.
inline bool ListMayBeat(const ListBounds& bounds, int32_t v, float own, float best) {
  constexpr double kRounding = 1.0 + 1.0 / double(1 << 20);
  return (double(own) + double(bounds.pair_bound[size_t(v)])) * kRounding > double(best);
}

// Debug builds: ends the run when a search slot (the first `searched_slots`
// of `slots`) holds a vertex with triangles left that is not recorded there,
// or a ceiling or a pair bound breaks the invariant. Walks the group's
// vertices and their lists.
inline void CheckListBounds(const ListBounds& bounds, const ScoreTables& tables, const Group& group,
                            const int32_t* slots, int32_t searched_slots) {
  if (!bounds.on) return;
  for (int32_t slot = 0; slot < searched_slots; ++slot) {
    const CacheVertex& vertex = group.vertices[size_t(slots[slot])];
    CHECK(vertex.valence == 0 || vertex.cache_position == slot);
  }
  for (const int32_t v : group.group_vertices) {
    const CacheVertex& vertex = group.vertices[size_t(v)];
    if (vertex.valence == 0) continue;
    // In slots 0 to 2 a vertex may still reach slot 3's score.
    const float highest = vertex.cache_position < 3 ? tables.score[vertex.valence][3] : group.scores[size_t(v)];
    CHECK(group.scores[size_t(v)] <= highest && highest <= bounds.ceiling[size_t(v)]);
    // Within one rounding, which 32-bit x86 may make in another precision.
    const double pair_bound = double(bounds.pair_bound[size_t(v)]) * (1.0 + 1.0 / double(1 << 23));
    ForEachOtherPair(group, vertex, [&](int32_t a, int32_t b) {
      CHECK(double(bounds.ceiling[size_t(a)]) + double(bounds.ceiling[size_t(b)]) <= pair_bound);
    });
  }
}

}  // namespace mesh
