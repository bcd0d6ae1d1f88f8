// The setup of a group: the lists of its vertices, the choice of how each
// crowded vertex keeps its triangles, the reset of its vertex records, and
// the structures of its hubs and tiered vertices.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "mesh/optimizer/state.h"
#include "mesh/side_by_side.h"

namespace mesh {

namespace {

// A group of many corners over about as many vertices has its lists built
// on several threads. The lists come out as one thread makes them: only where
// each list lies in `corner_lists`, and the order of `group_vertices`, differ,
// and neither changes a choice.
size_t ListThreads(const Group& group, size_t n, size_t parallel_lists_from) {
  if (3 * n < parallel_lists_from || group.vertices.size() > 3 * n) return 1;
  return PiecesFor(3 * n, kCornersPerPiece);
}

// Counts every vertex's corners, then lists the group's vertices in the order
// of their numbers. Each thread adds up a vertex's corners while they come
// close together before it adds them to the shared count, so that threads do
// not queue for the count of a vertex of many triangles.
void CountCornersSideBySide(Group& group, size_t n, size_t threads) {
  const int32_t* triangles = group.triangles;
  CacheVertex* vertices = group.vertices.data();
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
  for (size_t v = 0; v < group.vertices.size(); ++v)
    if (vertices[v].valence > 0) group.group_vertices.push_back(static_cast<int32_t>(v));
}

// Counts every vertex's corners, listing the group's vertices in the order
// of their first corners. Every list is empty between groups, so a vertex
// seen with no entries yet is new to the group.
void CountCorners(Group& group, size_t n) {
  for (size_t i = 0; i < 3 * n; ++i) {
    CacheVertex& vertex = group.vertices[size_t(group.triangles[i])];
    if (vertex.valence++ == 0) group.group_vertices.push_back(group.triangles[i]);
  }
}

// Places every corner in its vertex's list, in whatever order the threads
// reach it, then sorts each list by corner number, which is the order of the
// triangles and of their corners: the order one thread gives. A crowded
// vertex's corners are not fought over: each piece first counts its own, and
// then writes them after those of the pieces before it, already in that
// order.
void FillListsSideBySide(Group& group, const std::vector<int32_t>& crowded_vertices, size_t n, size_t threads) {
  const int32_t* triangles = group.triangles;
  CacheVertex* vertices = group.vertices.data();
  uint32_t* lists = group.corner_lists.data();
  const size_t crowded = crowded_vertices.size();
  std::vector<uint32_t> crowded_cursors(threads * crowded, 0);  // by piece, then crowded vertex
  if (crowded > 0) {
    SideBySide(threads, n, [&](size_t piece, size_t first, size_t last) {
      uint32_t* counts = crowded_cursors.data() + piece * crowded;
      for (size_t i = 3 * first; i < 3 * last; ++i) {
        const CacheVertex& vertex = vertices[size_t(triangles[i])];
        if (vertex.crowded >= 0) ++counts[size_t(vertex.crowded)];
      }
    });
    for (size_t h = 0; h < crowded; ++h) {
      uint32_t at = 0;
      for (size_t piece = 0; piece < threads; ++piece) {
        const uint32_t count = crowded_cursors[piece * crowded + h];
        crowded_cursors[piece * crowded + h] = at;
        at += count;
      }
      vertices[size_t(crowded_vertices[h])].valence = at;
    }
  }
  SideBySide(threads, n, [&](size_t piece, size_t first, size_t last) {
    uint32_t* cursors = crowded_cursors.data() + piece * crowded;
    for (size_t t = first; t < last; ++t) {
      for (size_t c = 0; c < 3; ++c) {
        CacheVertex& vertex = vertices[size_t(triangles[3 * t + c])];
        const uint32_t corner = static_cast<uint32_t>(4 * t + c);
        const uint32_t at = vertex.crowded >= 0 ? cursors[size_t(vertex.crowded)]++
                                                : __atomic_fetch_add(&vertex.valence, 1u, __ATOMIC_RELAXED);
        lists[vertex.first + at] = corner;
      }
    }
  });
  const GroupVertices& group_vertices = group.group_vertices;
  uint32_t* positions = group.crowded ? group.list_positions.data() : nullptr;
  SideBySide(threads, group_vertices.size(), [&](size_t, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const CacheVertex& vertex = vertices[size_t(group_vertices[i])];
      uint32_t* list = lists + vertex.first;
      if (vertex.crowded < 0) std::sort(list, list + vertex.valence);
      if (positions != nullptr)
        for (uint32_t k = 0; k < vertex.valence; ++k) positions[CornerIndex(list[k])] = k;
    }
  });
}

// Places every corner in its vertex's list, in triangle order.
void FillLists(Group& group, size_t n) {
  for (size_t t = 0; t < n; ++t) {
    for (size_t c = 0; c < 3; ++c) {
      CacheVertex& vertex = group.vertices[size_t(group.triangles[3 * t + c])];
      const uint32_t corner = static_cast<uint32_t>(4 * t + c);
      if (group.crowded) group.list_positions[3 * t + c] = vertex.valence;
      group.corner_lists[vertex.first + vertex.valence++] = corner;
    }
  }
}

// Lays the lists out back to back, with their counts of corners, and lists
// the crowded vertices, those of at least `crowded_from` triangles; every
// list is left empty, to be filled. The largest valence of the group.
uint32_t LayOutLists(Group& group, std::vector<int32_t>& crowded_vertices, uint32_t crowded_from) {
  uint32_t offset = 0;
  uint32_t largest_valence = 0;
  for (const int32_t v : group.group_vertices) {
    CacheVertex& vertex = group.vertices[size_t(v)];
    vertex.first = offset;
    offset += vertex.valence;
    largest_valence = std::max(largest_valence, vertex.valence);
    if (vertex.valence >= crowded_from) {
      vertex.crowded = static_cast<int32_t>(crowded_vertices.size());
      crowded_vertices.push_back(v);
    }
    vertex.valence = 0;
  }
  return largest_valence;
}

// A crowded vertex's triangles are sampled at this many corners of its list
// to find whether one other vertex has a good share of them, and whether
// they score alike.
constexpr uint32_t kSampledCorners = 256;
// An other vertex in more than 1 / kDominantShare of a vertex's triangles
// sits in tier 1 or 2 with all of them whenever it is in the cache. Where
// those triangles also score alike, kAlikeTriangles at a time on average (a
// book, a fan over a few vertices), they tie as often as not, and the hub
// classes take each alike lot as one; where they are told apart by their
// other corners (the ring vertices of fans around several centres), tiers
// keep them.
constexpr uint32_t kDominantShare = 8;
constexpr uint32_t kAlikeTriangles = 8;
// Triangles that come in copies of this many on average tie with their
// copies in every tier, where a hub's bundles take them as one.
constexpr uint32_t kMostCopies = 8;
// A vertex of this many triangles is taken to be named by the classes that
// hold it, which then tell its triangles apart by it.
constexpr uint32_t kNamedValence = 64;
// A vertex of fewer triangles keeps tiers without a look: where its
// triangles tie or come in copies, its tiers cost a scan of a short list,
// and the look would cost more than it saves (README, "Speed").
constexpr uint32_t kClassesFrom = 96;

constexpr uint32_t kEmptyEntry = 0xFFFFFFFF;

// Scratch space of the choice of how crowded vertices keep their triangles.
struct ChoiceScratch {
  std::vector<int32_t> partners;
  std::vector<std::array<uint32_t, 3>> keys;
  std::vector<uint32_t> table;
};

// Samples the triangles of crowded vertex v: each one's other vertices, once
// per triangle, in `partners`, and its key in `keys`: per other corner, the
// vertex if it is one the classes would name, else its number of triangles,
// which gives its score outside the cache.
void SampleTriangles(const Group& group, int32_t v, ChoiceScratch& scratch) {
  const CacheVertex& vertex = group.vertices[size_t(v)];
  const uint32_t* list = group.corner_lists.data() + vertex.first;
  const uint32_t step = std::max(1u, vertex.valence / kSampledCorners);
  scratch.partners.clear();
  scratch.keys.clear();
  for (uint32_t k = 0; k < vertex.valence; k += step) {
    const int32_t* corners = Corners(group, list[k] >> 2);
    std::array<uint32_t, 3> key;
    for (uint32_t c = 0; c < 3; ++c) {
      const int32_t u = corners[c];
      const uint32_t u_valence = group.vertices[size_t(u)].valence;
      key[c] = u == v ? ~0u : u_valence >= kNamedValence ? uint32_t(u) | 0x80000000u : u_valence;
      if (u != v && (c == 0 || u != corners[c - 1]) && (c < 2 || u != corners[0])) scratch.partners.push_back(u);
    }
    scratch.keys.push_back(key);
  }
}

// Whether one other vertex has a good share of the sampled triangles, and
// they score alike.
bool DominantPartnerScoresAlike(ChoiceScratch& scratch) {
  const size_t sampled = scratch.keys.size();
  std::vector<int32_t>& partners = scratch.partners;
  std::sort(partners.begin(), partners.end());
  size_t longest = 0;
  for (size_t i = 0, j = 0; i < partners.size(); i = j) {
    while (j < partners.size() && partners[j] == partners[i]) ++j;
    longest = std::max(longest, j - i);
  }
  if (longest * kDominantShare <= sampled) return false;
  std::sort(scratch.keys.begin(), scratch.keys.end());
  const size_t alike = size_t(std::unique(scratch.keys.begin(), scratch.keys.end()) - scratch.keys.begin());
  return alike * kAlikeTriangles <= sampled;
}

// Whether crowded vertex v's triangles come in copies, kMostCopies of each
// on average. A sample would show few copies of a list of more distinct
// triangles than it holds, however many copies each has, so the whole list
// is counted: a list of few distinct triangles is counted in a small table,
// and one of many stops early.
bool ComeInCopies(const Group& group, int32_t v, ChoiceScratch& scratch) {
  const CacheVertex& vertex = group.vertices[size_t(v)];
  const uint32_t* list = group.corner_lists.data() + vertex.first;
  const uint32_t enough = vertex.valence / kMostCopies + 1;
  size_t size = 16;
  while (size < 2 * size_t(enough)) size *= 2;
  std::vector<uint32_t>& table = scratch.table;
  table.assign(size, kEmptyEntry);
  const size_t mask = size - 1;
  uint32_t distinct = 0;
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const uint32_t t = list[k] >> 2;
    const int32_t* corners = Corners(group, t);
    for (size_t slot = TupleHash(corners, mask);; slot = (slot + 1) & mask) {
      if (table[slot] == kEmptyEntry) {
        table[slot] = t;
        if (++distinct >= enough) return false;
        break;
      }
      if (std::memcmp(Corners(group, table[slot]), corners, 3 * sizeof(int32_t)) == 0) break;
    }
  }
  return true;
}

// Whether the hub classes save on crowded vertex v, whose list is made:
// where another vertex has a good share of its triangles and they score
// alike, or where they come in copies. Elsewhere tiers keep them.
bool ClassesSave(const Group& group, int32_t v, ChoiceScratch& scratch) {
  if (group.vertices[size_t(v)].valence < kClassesFrom) return false;
  SampleTriangles(group, v, scratch);
  return DominantPartnerScoresAlike(scratch) || ComeInCopies(group, v, scratch);
}

// Makes each crowded vertex a hub or a tiered vertex; a group with tiered
// vertices carries its triangles' other corners in its lists.
void SortCrowdedVertices(OptimizerState& state) {
  Group& group = state.group;
  ChoiceScratch scratch;
  for (const int32_t v : state.crowded_vertices) {
    CacheVertex& vertex = group.vertices[size_t(v)];
    if (ClassesSave(group, v, scratch)) {
      AddHub(state.hub_classes, vertex, v);
    } else {
      AddTiered(state.tiers, vertex, v);
      group.lists_carry_others = true;
    }
  }
}

// The records of the group's vertices, for its start: outside the cache,
// unnumbered, scoring their valence parts. The records of other vertices are
// never read while this group runs, so they are left as they are.
void ResetGroupVertices(OptimizerState& state) {
  const ScoreTables& tables = Tables();
  Group& group = state.group;
  for (const int32_t v : group.group_vertices) {
    CacheVertex& vertex = group.vertices[size_t(v)];
    vertex.cache_position = kOutsideCache;
    vertex.new_index = kUnnumbered;
    group.scores[size_t(v)] =
        vertex.valence < kTabledValences ? tables.valence_part[vertex.valence] : LargeValencePart(state, vertex.valence);
  }
}

// Beside each list entry, the other two corners of its triangle.
void CarryOthers(Group& group) {
  group.list_others.resize(group.corner_lists.size());
  for (const int32_t v : group.group_vertices) {
    const CacheVertex& vertex = group.vertices[size_t(v)];
    for (uint32_t k = vertex.first; k < vertex.first + vertex.valence; ++k) {
      const uint32_t corner = group.corner_lists[k];
      group.list_others[k] = OtherCorners(Corners(group, corner >> 2), corner & 3);
    }
  }
}

}  // namespace

void StartGroup(OptimizerState& state, const int32_t* triangles, size_t n, size_t parallel_lists_from) {
  Group& group = state.group;
  // The previous group's vertices are the only ones its structures marked.
  if (group.crowded) {
    for (const int32_t v : group.group_vertices) {
      group.vertices[size_t(v)].crowded = -1;
      group.vertices[size_t(v)].flags = 0;
    }
  }
  group.triangles = triangles;
  group.triangle_count = n;
  group.live.assign(n, 1);
  group.group_vertices.clear();
  state.hub_classes.hubs.clear();
  state.tiers.vertices.clear();
  state.crowded_vertices.clear();

  const size_t threads = ListThreads(group, n, parallel_lists_from);
  if (threads > 1)
    CountCornersSideBySide(group, n, threads);
  else
    CountCorners(group, n);
  // Where the lists are bounded, they pass over a tiered vertex's list as
  // cheaply as the tiers would, so only a vertex that may be a hub is crowded.
  state.list_bounds.on = ListsPayForBounds(group);
  const uint32_t largest_valence =
      LayOutLists(group, state.crowded_vertices, state.list_bounds.on ? kClassesFrom : kHubValence);
  state.large_valence_parts.assign(largest_valence >= kTabledValences ? largest_valence + 1 : 0, 0.0f);
  group.corner_lists.resize(3 * n);
  group.crowded = !state.crowded_vertices.empty();
  group.lists_carry_others = false;
  if (group.crowded) group.list_positions.resize(3 * n);
  if (threads > 1)
    FillListsSideBySide(group, state.crowded_vertices, n, threads);
  else
    FillLists(group, n);
  if (group.crowded) SortCrowdedVertices(state);

  ResetGroupVertices(state);
  // The slots may hold vertices of the previous group that this one uses too.
  Cache& cache = state.cache;
  cache.active_slots = 0;
  for (int slot = 0; slot < kCacheSize; ++slot) {
    const int32_t v = cache.slots[slot];
    if (v != -1 && group.vertices[size_t(v)].valence > 0) cache.active_slots |= 1u << slot;
  }
  if (group.lists_carry_others) CarryOthers(group);
  if (!state.tiers.vertices.empty()) BuildTiers(state.tiers, group, cache.slots, cache.Searched());
  if (!state.hub_classes.hubs.empty()) BuildHubs(state.hub_classes, group);
}

}  // namespace mesh
