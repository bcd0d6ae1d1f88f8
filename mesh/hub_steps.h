// The hub classes' work at each step of a group (see mesh/hub_classes.h):
// the best of a hub's triangles, an emitted triangle leaving its bundle and
// its hubs' lists, and a class partner's new score. The step loop calls these
// several times a step, so they are inline there: as calls into another unit
// they cost the crowded shapes of BM_OptimizeCrowded a tenth to a third of
// their rate.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "mesh/fatal.h"
#include "mesh/hub_classes.h"
#include "mesh/optimize.h"
#include "mesh/place_heaps.h"
#include "mesh/tier_steps.h"

namespace mesh {

constexpr uint32_t kRemoved = 0xFFFFFFFF;  // list position of a corner whose triangle was emitted

// A corner of a class key is the hub itself, another vertex by name, or the
// bits of another vertex's score. A vertex is named while it is in the
// cache, where every step may change its score, and always when it is in so
// many places that refiling them would cost more than the naming: otherwise
// its places would be refiled at each change.
constexpr uint64_t kSelf = 0;
constexpr uint64_t kNameOf = uint64_t{1} << 62;
constexpr uint64_t kScoreOf = uint64_t{2} << 62;

inline float BitsFloat(uint64_t bits) {
  const uint32_t low = static_cast<uint32_t>(bits);
  float value = 0;
  std::memcpy(&value, &low, sizeof value);
  return value;
}

inline void SetFlag(CacheVertex& vertex, uint8_t flag, bool on) {
  vertex.flags = static_cast<uint8_t>(on ? vertex.flags | flag : vertex.flags & ~flag);
}

// The score of every triangle of a class, added in corner order.
inline float ClassScore(const VertexCacheOptimizer& optimizer, const Hub& hub, const Hub::Key& key) {
  float scores[3];
  for (int c = 0; c < 3; ++c) {
    const uint64_t corner = key[size_t(c)];
    if (corner == kSelf)
      scores[c] = optimizer.scores[size_t(hub.vertex)];
    else if ((corner >> 62) == 1)
      scores[c] = optimizer.scores[size_t(uint32_t(corner))];
    else
      scores[c] = BitsFloat(corner);
  }
  return scores[0] + scores[1] + scores[2];
}

// A place's key in its class's heap: its earliest corner in the hub's list.
inline uint32_t EarliestPosition(const VertexCacheOptimizer& optimizer, const HubPlace& place) {
  const HubClasses& classes = optimizer.hub_classes;
  if (place.dense) return FirstBit(classes.position_bits.data() + place.first, classes.hubs[place.hub].bits);
  return HeapKey(classes.corner_heap[place.first]);
}

// Where a corner of a place now lies in corner_heap.
inline auto CornerTrack(VertexCacheOptimizer& optimizer, const HubPlace& place) {
  uint32_t* heap_slots = optimizer.hub_classes.heap_slots.data();
  const uint32_t first = place.first;
  return [heap_slots, first](uint32_t corner, size_t index) {
    heap_slots[CornerIndex(corner)] = first + uint32_t(index);
  };
}

inline auto ClassTrack(VertexCacheOptimizer& optimizer) {
  HubClasses& classes = optimizer.hub_classes;
  HubPlace* places = classes.places.data();
  return [places](uint32_t p, size_t index) { places[p].class_slot = uint32_t(index); };
}

// The place leaves its class; a class left without places is freed for reuse.
void LeaveClass(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t place_id);

// A place's earliest corner may have changed: its class's heap hears of it.
void FixInClass(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t place_id);

// Files again the places of class partner v in other hubs, whose keys
// changed with its score or its naming.
void Refile(VertexCacheOptimizer& optimizer, int32_t v);

// The best of a hub's triangles, as scanning its list would find it: the
// highest score, at its earliest list position, which it returns.
inline uint32_t BestOfHub(const VertexCacheOptimizer& optimizer, const Hub& hub, float* best_score) {
  uint32_t best_position = kRemoved;
  *best_score = -std::numeric_limits<float>::infinity();
  for (const uint32_t id : hub.live) {
    const Hub::Class& hub_class = hub.classes[id];
    const float score = ClassScore(optimizer, hub, hub_class.key);
    if (score < *best_score) continue;
    const uint32_t position = HeapKey(hub_class.places[0]);
    if (score > *best_score || position < best_position) {
      *best_score = score;
      best_position = position;
    }
  }
  DCHECK(hub.live.empty() || best_position < optimizer.vertices[size_t(hub.vertex)].valence);
  return best_position;
}

// The emitted triangle leaves its bundle; the next live member becomes visible.
inline void LeaveBundle(VertexCacheOptimizer& optimizer, uint32_t triangle) {
  HubClasses& classes = optimizer.hub_classes;
  Bundle& bundle = classes.bundles[classes.bundle_of[triangle]];
  DCHECK(bundle.live > 0 && !optimizer.live[triangle]);
  --bundle.live;
  if (VisibleMember(classes, bundle) != triangle) return;
  do {
    ++bundle.visible;
  } while (bundle.visible < bundle.member_count && !optimizer.live[VisibleMember(classes, bundle)]);
  DCHECK(bundle.live == 0 || bundle.visible < bundle.member_count);
}

// Class partner v has a new score, which `changed` says differs from the old
// one: the classes that hold it by score, or that start or stop naming it,
// file its places again.
inline void HearScore(VertexCacheOptimizer& optimizer, int32_t v, bool changed) {
  CacheVertex& vertex = optimizer.vertices[size_t(v)];
  if ((vertex.flags & CacheVertex::kHub) && optimizer.hub_classes.hubs[size_t(vertex.crowded)].partner.named) return;
  // Classes name it while it is recorded in the cache, and hold its score
  // while outside, where the score changes no more.
  const bool by_name = vertex.cache_position < kOutsideCache;
  if (by_name == ((vertex.flags & CacheVertex::kByName) != 0) && (by_name || !changed)) return;
  SetFlag(vertex, CacheVertex::kByName, by_name);
  Refile(optimizer, v);
}

// Removes the emitted triangle from v's list in a group with hubs, as the
// list of a vertex without hubs loses it (the first entry of the triangle is
// overwritten with the last entry), keeping the places and classes of a hub.
// At a hub the entry leaves its place, and the moved entry, now earlier,
// takes the new position in its own; each place's class hears of a changed
// earliest corner. Any other vertex only keeps its corners' positions.
inline void RemoveFromListWithHubs(VertexCacheOptimizer& optimizer, int32_t v, uint32_t triangle) {
  HubClasses& classes = optimizer.hub_classes;
  CacheVertex& vertex = optimizer.vertices[size_t(v)];
  uint32_t* list = optimizer.corner_lists.data() + vertex.first;
  const uint32_t last = vertex.valence - 1;
  const uint32_t moved = list[last];
  const int32_t* corners = Corners(optimizer, triangle);
  uint32_t* positions = optimizer.list_positions.data();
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
  if (vertex.flags & CacheVertex::kHub) {
    uint32_t* heap_slots = classes.heap_slots.data();
    Hub& hub = classes.hubs[size_t(vertex.crowded)];
    const uint32_t removed_place = PlaceOf(classes, removed);
    const uint32_t moved_place_index = PlaceOf(classes, moved);
    HubPlace& place = classes.places[removed_place];
    // Only one of the two is the place's.
    uint64_t* bits = place.dense ? classes.position_bits.data() + place.first : nullptr;
    uint64_t* heap = place.dense ? nullptr : classes.corner_heap.data() + place.first;
    size_t size = place.size;
    if (moved != removed && moved_place_index == removed_place) {
      // A copy of the same bundle takes the removed corner's position: the
      // place keeps that position, now for the moved corner, and loses the
      // list's last one, which was never its earliest.
      if (place.dense) {
        ClearBit(bits, hub.bits, last);
        --size;
      } else {
        HeapErase(heap, size, heap_slots[CornerIndex(moved)] - place.first, CornerTrack(optimizer, place));
        heap[heap_slots[CornerIndex(removed)] - place.first] = HeapEntry(position, moved);
        heap_slots[CornerIndex(moved)] = heap_slots[CornerIndex(removed)];
      }
      place.size = static_cast<uint32_t>(size);
    } else {
      if (place.dense) {
        ClearBit(bits, hub.bits, position);
        --size;
      } else {
        HeapErase(heap, size, heap_slots[CornerIndex(removed)] - place.first, CornerTrack(optimizer, place));
      }
      place.size = static_cast<uint32_t>(size);
      HubPlace* moved_place = moved != removed ? &classes.places[moved_place_index] : nullptr;
      if (moved_place != nullptr) {
        if (moved_place->dense) {
          uint64_t* moved_bits = classes.position_bits.data() + moved_place->first;
          ClearBit(moved_bits, hub.bits, last);
          SetBit(moved_bits, hub.bits, position);
        } else {
          HeapRekey(classes.corner_heap.data() + moved_place->first, moved_place->size,
                    heap_slots[CornerIndex(moved)] - moved_place->first, position,
                    CornerTrack(optimizer, *moved_place));
        }
      }
      if (size == 0 && moved_place != nullptr && moved_place->class_id == place.class_id &&
          EarliestPosition(optimizer, *moved_place) == position) {
        // The emptied place's class keeps the key of that position, now for
        // the moved corner's place, which loses its own later one.
        Hub::Class& hub_class = hub.classes[place.class_id];
        size_t class_size = hub_class.places.size();
        const uint32_t old_slot = moved_place->class_slot;
        hub_class.places[place.class_slot] = HeapEntry(position, moved_place_index);
        moved_place->class_slot = place.class_slot;
        HeapErase(hub_class.places.data(), class_size, old_slot, ClassTrack(optimizer));
        hub_class.places.resize(class_size);
      } else {
        if (size == 0)
          LeaveClass(optimizer, hub, removed_place);
        else
          FixInClass(optimizer, hub, removed_place);
        if (moved_place != nullptr) FixInClass(optimizer, hub, moved_place_index);
      }
    }
  }
  if ((vertex.flags & CacheVertex::kTiered) && optimizer.tiers.searched[size_t(v)] > 0)
    TierListRemoval(optimizer, optimizer.tiers.vertices[size_t(vertex.crowded)], position, last);
  if (moved != removed) {
    list[position] = moved;
    positions[CornerIndex(moved)] = position;
    if (optimizer.lists_carry_others) {
      uint64_t* others = optimizer.list_others.data() + vertex.first;
      others[position] = others[last];
    }
  }
  positions[CornerIndex(removed)] = kRemoved;
  --vertex.valence;
  if (kDebugChecks && (vertex.flags & CacheVertex::kHub)) {
    // The places that changed are where their classes' heaps say, at their
    // earliest positions, and a sparse one's moved corner where its record says.
    const Hub& hub = classes.hubs[size_t(vertex.crowded)];
    for (const uint32_t corner : {removed, moved}) {
      if (corner == removed && moved != removed && PlaceOf(classes, moved) == PlaceOf(classes, removed)) continue;
      const uint32_t place_id = PlaceOf(classes, corner);
      const HubPlace& place = classes.places[place_id];
      if (place.size == 0) continue;
      DCHECK(hub.classes[place.class_id].places[place.class_slot] == HeapEntry(EarliestPosition(optimizer, place), place_id));
    }
    if (moved != removed && !classes.places[PlaceOf(classes, moved)].dense)
      DCHECK(classes.corner_heap[classes.heap_slots[CornerIndex(moved)]] == HeapEntry(position, moved));
  }
}

}  // namespace mesh
