#include "mesh/optimizer/tiers.h"

#include <algorithm>

#include "mesh/fatal.h"
#include "mesh/optimizer/tier_steps.h"

namespace mesh {

namespace {

// How many of the other two corners of `corner`, a corner at tiered vertex
// w, are dynamic: w itself again, or held by a search slot.
uint32_t DynamicCorners(const Tiers& tiers, const Group& group, int32_t w, uint32_t corner) {
  const int32_t* corners = Corners(group, corner >> 2);
  uint32_t dynamic = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    if (c == (corner & 3)) continue;
    const int32_t u = corners[c];
    dynamic += u == w || tiers.searched[size_t(u)] > 0;
  }
  return dynamic;
}

// What the static corners of `corner`, a corner at tiered vertex w in tier
// 1 or 0, score: the one in tier 1, both added in tier 0.
double StaticScore(const Tiers& tiers, const Group& group, int32_t w, uint32_t corner) {
  const int32_t* corners = Corners(group, corner >> 2);
  double sum = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    if (c == (corner & 3)) continue;
    const int32_t u = corners[c];
    if (u != w && tiers.searched[size_t(u)] == 0) sum += double(group.scores[size_t(u)]);
  }
  return sum;
}

}  // namespace

void AddTiered(Tiers& tiers, CacheVertex& vertex, int32_t v) {
  vertex.flags |= CacheVertex::kTiered;
  vertex.crowded = static_cast<int32_t>(tiers.vertices.size());
  tiers.vertices.emplace_back();
  tiers.vertices.back().vertex = v;
}

void BuildTiers(Tiers& tiers, Group& group, const int32_t* slots, int32_t searched_slots) {
  LargeArray<CacheVertex>& vertices = group.vertices;
  uint32_t groups = 0;
  for (TieredVertex& tiered : tiers.vertices) {
    const CacheVertex& vertex = vertices[size_t(tiered.vertex)];
    tiered.first_group = groups;
    groups += (vertex.valence + 63) / 64;
    const uint32_t* list = group.corner_lists.data() + vertex.first;
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const int32_t* corners = Corners(group, list[k] >> 2);
      for (int c = 0; c < 3; ++c) vertices[size_t(corners[c])].flags |= CacheVertex::kTierPartner;
    }
  }
  // The slots may hold vertices of the previous group that this one uses.
  if (tiers.searched.size() < vertices.size()) tiers.searched.resize(vertices.size(), 0);
  for (const int32_t v : group.group_vertices) tiers.searched[size_t(v)] = 0;
  for (int32_t slot = 0; slot < searched_slots; ++slot) {
    const int32_t u = slots[slot];
    if (vertices[size_t(u)].flags & CacheVertex::kTierPartner) ++tiers.searched[size_t(u)];
  }

  tiers.bits.assign(size_t(groups) * kTierSets, 0);
  for (const TieredVertex& tiered : tiers.vertices)
    if (tiers.searched[size_t(tiered.vertex)] > 0) RefileTiers(tiers, group, tiered.vertex);
}

void CheckTiers(const Tiers& tiers, const Group& group, const int32_t* slots, int32_t searched_slots) {
  const LargeArray<CacheVertex>& vertices = group.vertices;
  // Each partner's count of the slots that hold it.
  for (const int32_t v : group.group_vertices) {
    if (!(vertices[size_t(v)].flags & CacheVertex::kTierPartner)) continue;
    uint32_t held = 0;
    for (int32_t slot = 0; slot < searched_slots; ++slot) held += slots[slot] == v;
    CHECK(held == tiers.searched[size_t(v)]);
  }
  // Only a vertex that a slot holds, and with triangles left, keeps its sets.
  for (const TieredVertex& tiered : tiers.vertices) {
    const CacheVertex& vertex = vertices[size_t(tiered.vertex)];
    if (tiers.searched[size_t(tiered.vertex)] == 0 || vertex.valence == 0) continue;
    const uint32_t* list = group.corner_lists.data() + vertex.first;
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
      CHECK(tier == DynamicCorners(tiers, group, tiered.vertex, list[k]));
      if (tier == 2) continue;
      const double static_score = StaticScore(tiers, group, tiered.vertex, list[k]);
      CHECK(TierLevel(tier, static_score) == SetLevel(set) && static_score <= tiered.level_bound[tier][SetLevel(set)]);
    }
    for (uint32_t s = 0; s < kTierSets; ++s) CHECK(counts[s] == tiered.count[s]);
  }
}

}  // namespace mesh
