// The optimiser's state for one batch, which only the step loop
// (optimize.cc) and the setup of a group (group_setup.cc) see whole: the
// group, the cache and the parts, each of which takes from it only what it
// works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/attribs.h"
#include "mesh/large_array.h"
#include "mesh/optimizer/hub_classes.h"
#include "mesh/optimizer/internal.h"
#include "mesh/optimizer/list_bounds.h"
#include "mesh/optimizer/live_triangle_tree.h"
#include "mesh/optimizer/tiers.h"

namespace mesh {

// The simulated cache. Invariant between steps: the occupied slots come
// first (`occupied` of them); bit s of `active_slots` is set for every
// occupied search slot whose vertex has triangles left.
struct Cache {
  int32_t slots[kCacheSize + 1] = {};  // most recent first, -1 empty; the last slot is never searched
  int32_t occupied = 0;                // slots in use, which always come first
  uint32_t active_slots = 0;           // bit s: slot s may hold a vertex with triangles left
  // The search slots in use.
  int32_t Searched() const { return occupied < kCacheSize ? occupied : kCacheSize; }
};

// Only the cache, `next_index` and the current chunk carry from one group to
// the next; a group resets the records of its own vertices when it starts,
// which is all that any later step reads.
//
// Invariant between steps: every vertex of the group with triangles left
// and a recorded position other than 0 has the score of its valence at that
// position. One recorded at 0 keeps the score it was given there: used again
// from slot 0 it loses a triangle without being rescored. Where the lists
// carry their triangles' other corners, each entry's are those of its
// triangle.
struct OptimizerState {
  const QuantAttribs* attribs = nullptr;  // not owned: the batch's values outlive the optimiser
  Group group;
  Cache cache;
  uint16_t next_index = 0;
  LargeArray<int32_t> numbered;           // vertices numbered in the current chunk by this group
  std::vector<int32_t> crowded_vertices;  // the group's, while its lists are made
  LargeArray<float> large_valence_parts;  // by valence from kTabledValences up, 0 until asked for
  HubClasses hub_classes;
  Tiers tiers;
  ListBounds list_bounds;
  LiveTriangleTree tree;
};

// The valence part of a crowded vertex's valence from kTabledValences up:
// each is worked out once a group, when first asked for, since a vertex of
// many triangles passes through all of them.
inline float LargeValencePart(OptimizerState& state, uint32_t valence) {
  float& part = state.large_valence_parts[valence];
  if (part == 0) part = ValencePart(valence);
  return part;
}

// Sets up the group of `n` triangles from `triangles` on: every vertex's list
// of its corners in triangle order, the crowded vertices sorted into hubs and
// tiered vertices with their structures, the records and scores of the
// group's vertices reset and the marks of the slots that hold any. Groups of
// at least `parallel_lists_from` corners make their lists side by side.
void StartGroup(OptimizerState& state, const int32_t* triangles, size_t n, size_t parallel_lists_from);

}  // namespace mesh
