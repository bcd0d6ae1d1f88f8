#include "mesh/tiers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mesh/fatal.h"
#include "mesh/optimize.h"
#include "mesh/tier_steps.h"

namespace mesh {

namespace {

// A vertex's triangles are sampled at this many corners of its list to find
// whether one other vertex has a good share of them, and whether they score
// alike.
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
// and the look costs 80000 random triangles over 3000 vertices 4 per cent
// of their instructions.
constexpr uint32_t kClassesFrom = 96;

constexpr uint32_t kEmptyEntry = 0xFFFFFFFF;

// Scratch space of ClassesSave.
struct ChoiceScratch {
  std::vector<int32_t> partners;
  std::vector<std::array<uint32_t, 3>> keys;
  std::vector<uint32_t> table;
};

// Whether the hub classes save on vertex v, of many triangles: where another
// vertex has a good share of them and they score alike, or where they come
// in copies. A sampled triangle scores as its key says: per other corner,
// the vertex if it is one the classes would name, else its number of
// triangles, which gives its score outside the cache.
bool ClassesSave(const VertexCacheOptimizer& optimizer, int32_t v, ChoiceScratch& scratch) {
  const CacheVertex& vertex = optimizer.vertices[size_t(v)];
  const uint32_t valence = vertex.valence;
  if (valence < kClassesFrom) return false;
  const uint32_t* list = optimizer.corner_lists.data() + vertex.first;
  const uint32_t step = std::max(1u, valence / kSampledCorners);
  scratch.partners.clear();
  scratch.keys.clear();
  for (uint32_t k = 0; k < valence; k += step) {
    const int32_t* corners = Corners(optimizer, list[k] >> 2);
    std::array<uint32_t, 3> key;
    for (uint32_t c = 0; c < 3; ++c) {
      const int32_t u = corners[c];
      const uint32_t u_valence = optimizer.vertices[size_t(u)].valence;
      key[c] = u == v ? ~0u : u_valence >= kNamedValence ? uint32_t(u) | 0x80000000u : u_valence;
      if (u != v && (c == 0 || u != corners[c - 1]) && (c < 2 || u != corners[0])) scratch.partners.push_back(u);
    }
    scratch.keys.push_back(key);
  }
  const size_t sampled = scratch.keys.size();
  std::vector<int32_t>& partners = scratch.partners;
  std::sort(partners.begin(), partners.end());
  size_t longest = 0;
  for (size_t i = 0, j = 0; i < partners.size(); i = j) {
    while (j < partners.size() && partners[j] == partners[i]) ++j;
    longest = std::max(longest, j - i);
  }
  if (longest * kDominantShare > sampled) {
    std::sort(scratch.keys.begin(), scratch.keys.end());
    const size_t alike = size_t(std::unique(scratch.keys.begin(), scratch.keys.end()) - scratch.keys.begin());
    if (alike * kAlikeTriangles <= sampled) return true;
  }

  // Count distinct corner tuples until there are enough of them. A sample
  // would show few copies of a list of more distinct triangles than it
  // holds, however many copies each has, so the whole list is counted: a
  // list of few distinct triangles is counted in a small table, and one of
  // many stops early.
  const uint32_t enough = valence / kMostCopies + 1;
  size_t size = 16;
  while (size < 2 * size_t(enough)) size *= 2;
  std::vector<uint32_t>& table = scratch.table;
  table.assign(size, kEmptyEntry);
  const size_t mask = size - 1;
  uint32_t distinct = 0;
  for (uint32_t k = 0; k < valence; ++k) {
    const uint32_t t = list[k] >> 2;
    const int32_t* corners = Corners(optimizer, t);
    for (size_t slot = TupleHash(corners, mask);; slot = (slot + 1) & mask) {
      if (table[slot] == kEmptyEntry) {
        table[slot] = t;
        if (++distinct >= enough) return false;
        break;
      }
      if (std::memcmp(Corners(optimizer, table[slot]), corners, 3 * sizeof(int32_t)) == 0) break;
    }
  }
  return true;
}

// How many of the other two corners of `corner`, a corner at tiered vertex
// w, are dynamic: w itself again, or held by a search slot.
uint32_t DynamicCorners(const VertexCacheOptimizer& optimizer, int32_t w, uint32_t corner) {
  const int32_t* corners = Corners(optimizer, corner >> 2);
  uint32_t dynamic = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    if (c == (corner & 3)) continue;
    const int32_t u = corners[c];
    dynamic += u == w || optimizer.tiers.searched[size_t(u)] > 0;
  }
  return dynamic;
}

// What the static corners of `corner`, a corner at tiered vertex w in tier
// `tier`, score: both added in tier 0, the one in tier 1.
double StaticScore(const VertexCacheOptimizer& optimizer, int32_t w, uint32_t corner, [[maybe_unused]] uint32_t tier) {
  const int32_t* corners = Corners(optimizer, corner >> 2);
  double sum = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    if (c == (corner & 3)) continue;
    const int32_t u = corners[c];
    if (u != w && optimizer.tiers.searched[size_t(u)] == 0) sum += double(optimizer.scores[size_t(u)]);
  }
  DCHECK(tier < 2);
  return sum;
}

}  // namespace

void ChooseTiers(VertexCacheOptimizer& optimizer) {
  HubClasses& classes = optimizer.hub_classes;
  Tiers& tiers = optimizer.tiers;
  ChoiceScratch scratch;
  size_t kept = 0;
  optimizer.lists_carry_others = false;
  for (size_t h = 0; h < classes.hubs.size(); ++h) {
    const int32_t v = classes.hubs[h].vertex;
    CacheVertex& vertex = optimizer.vertices[size_t(v)];
    if (ClassesSave(optimizer, v, scratch)) {
      vertex.crowded = static_cast<int32_t>(kept);
      classes.hubs[kept++].vertex = v;
      continue;
    }
    optimizer.lists_carry_others = true;
    vertex.flags = static_cast<uint8_t>((vertex.flags & ~CacheVertex::kHub) | CacheVertex::kTiered);
    vertex.crowded = static_cast<int32_t>(tiers.vertices.size());
    tiers.vertices.emplace_back();
    tiers.vertices.back().vertex = v;
  }
  classes.hubs.resize(kept);
}

void BuildTiers(VertexCacheOptimizer& optimizer) {
  Tiers& tiers = optimizer.tiers;
  LargeArray<CacheVertex>& vertices = optimizer.vertices;
  uint32_t groups = 0;
  for (TieredVertex& tiered : tiers.vertices) {
    const CacheVertex& vertex = vertices[size_t(tiered.vertex)];
    tiered.first_group = groups;
    groups += (vertex.valence + 63) / 64;
    const uint32_t* list = optimizer.corner_lists.data() + vertex.first;
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const int32_t* corners = Corners(optimizer, list[k] >> 2);
      for (int c = 0; c < 3; ++c) vertices[size_t(corners[c])].flags |= CacheVertex::kTierPartner;
    }
  }
  // The slots may hold vertices of the previous group that this one uses.
  if (tiers.searched.size() < vertices.size()) tiers.searched.resize(vertices.size(), 0);
  for (const int32_t v : optimizer.group_vertices) tiers.searched[size_t(v)] = 0;
  for (int32_t slot = 0; slot < std::min(optimizer.occupied, kCacheSize); ++slot) {
    const int32_t u = optimizer.cache[slot];
    if (vertices[size_t(u)].flags & CacheVertex::kTierPartner) ++tiers.searched[size_t(u)];
  }

  tiers.bits.assign(size_t(groups) * kTierSets, 0);
  for (const TieredVertex& tiered : tiers.vertices)
    if (tiers.searched[size_t(tiered.vertex)] > 0) RefileTiers(optimizer, tiered.vertex);
}

void CheckTiers(const VertexCacheOptimizer& optimizer) {
  const Tiers& tiers = optimizer.tiers;
  const LargeArray<CacheVertex>& vertices = optimizer.vertices;
  // Each partner's count of the slots that hold it.
  for (const int32_t v : optimizer.group_vertices) {
    if (!(vertices[size_t(v)].flags & CacheVertex::kTierPartner)) continue;
    uint32_t held = 0;
    for (int32_t slot = 0; slot < std::min(optimizer.occupied, kCacheSize); ++slot) held += optimizer.cache[slot] == v;
    CHECK(held == tiers.searched[size_t(v)]);
  }
  // Only a vertex that a slot holds, and with triangles left, keeps its sets.
  for (const TieredVertex& tiered : tiers.vertices) {
    const CacheVertex& vertex = vertices[size_t(tiered.vertex)];
    if (tiers.searched[size_t(tiered.vertex)] == 0 || vertex.valence == 0) continue;
    const uint32_t* list = optimizer.corner_lists.data() + vertex.first;
    uint32_t counts[kTierSets] = {};
    const uint32_t end = (vertex.valence + 63) / 64 * 64;
    for (uint32_t k = 0; k < end; ++k) {
      const uint64_t* words = tiers.bits.data() + (size_t(tiered.first_group) + k / 64) * kTierSets;
      uint32_t sets_holding = 0;
      uint32_t set = 0;
      for (uint32_t s = 0; s < kTierSets; ++s) {
        if (!((words[s] >> (k & 63)) & 1)) continue;
        ++sets_holding;
        set = s;
      }
      CHECK(sets_holding == (k < vertex.valence ? 1u : 0u));
      if (k >= vertex.valence) continue;
      ++counts[set];
      const uint32_t tier = SetTier(set);
      CHECK(tier == DynamicCorners(optimizer, tiered.vertex, list[k]));
      if (tier == 2) continue;
      const double static_score = StaticScore(optimizer, tiered.vertex, list[k], tier);
      CHECK(TierLevel(tier, static_score) == SetLevel(set) && static_score <= tiered.level_bound[tier][SetLevel(set)]);
    }
    for (uint32_t s = 0; s < kTierSets; ++s) CHECK(counts[s] == tiered.count[s]);
  }
}

}  // namespace mesh
