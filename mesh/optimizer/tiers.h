// The triangles of a group's vertices of many triangles that are nearly all
// distinct, as random, scanned or finely cut crowded meshes have them. There
// the hub classes save nothing, since nearly every triangle is a class of its
// own, while scanning a cached vertex's whole list at every step costs each
// step the lists of up to 32 such vertices.
//
// A corner of a triangle is dynamic for a tiered vertex when it is the vertex
// itself again or a vertex that the cache's search slots hold: their scores
// may change at any step. Every other corner is static, and its score stays as
// it is until it enters the slots. A tiered vertex keeps its live triangles in
// three tiers by how many of their two other corners are dynamic, and those of
// tiers 1 and 0 in levels by what their static corners score. The candidate
// search scans tier 2 in full, and a level of tier 1 or 0 only where a bound
// from its static scores lets it reach the best triangle found so far. Only
// a tiered vertex that a slot holds is searched, so only its tiers are kept:
// it files its list anew when it enters the slots, and a vertex that enters
// or leaves them moves its triangles at such tiered corners one tier up or
// down (README, "Speed", tells what that saves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/large_array.h"
#include "mesh/optimizer/internal.h"

namespace mesh {

constexpr uint32_t kTierLevels = 4;
// The sets of a tiered vertex: tier 2, then tier 1's levels, then tier 0's.
constexpr uint32_t kTierSets = 1 + 2 * kTierLevels;

// One tiered vertex. Its sets are bits over its list positions, a word of
// each set for every 64 positions, the words of one 64 together: bits
// [(first_group + p / 64) * kTierSets + set], bit p % 64. Invariant, while a
// search slot holds the vertex and it has triangles left: each position of
// its list is in exactly one set, that of its triangle's tier and level now,
// and no position past the list's end is in any; `count` tells how many
// positions each set holds; `level_bound[0][l]` is at least the sum of the
// two static corners' scores of every entry in level l of tier 0,
// `level_bound[1][l]` at least the static corner's score of every entry in
// level l of tier 1; `tier_bound[t]` is at least every `level_bound[t][l]`
// of a set with entries. Outside the slots its sets are left as they were.
struct TieredVertex {
  int32_t vertex = -1;
  uint32_t first_group = 0;
  uint32_t count[kTierSets] = {};
  // Only grown as entries arrive, and made exact whenever the level is
  // scanned.
  double level_bound[2][kTierLevels] = {};
  double tier_bound[2] = {};
};

// The tiered vertices of one group; only a group with such vertices fills
// them. Their work at each step is in mesh/optimizer/tier_steps.h. The vertex records
// say which vertices are tiered (CacheVertex::kTiered, `crowded` its index in
// `vertices`) and which are corners of their triangles
// (CacheVertex::kTierPartner). Invariant: `searched` counts, for each
// partner, the search slots that hold it.
struct Tiers {
  std::vector<TieredVertex> vertices;
  LargeArray<uint64_t> bits;
  LargeArray<uint8_t> searched;  // per batch vertex
};

// Makes crowded vertex v, with record `vertex`, a tiered vertex of the group.
void AddTiered(Tiers& tiers, CacheVertex& vertex, int32_t v);

// Once the group's vertices are reset: marks the tiered vertices' partners
// (kTierPartner), counts the search slots that hold each (the first
// `searched_slots` of `slots`), and files the list positions of every tiered
// vertex they hold in its sets.
void BuildTiers(Tiers& tiers, Group& group, const int32_t* slots, int32_t searched_slots);

// Debug builds: ends the run when a tiered vertex or a slot count breaks its
// invariant. Walks every corner at a tiered vertex and every partner.
void CheckTiers(const Tiers& tiers, const Group& group, const int32_t* slots, int32_t searched_slots);

}  // namespace mesh
