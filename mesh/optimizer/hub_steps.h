// The hub classes' work at each step of a group (see
// mesh/optimizer/hub_classes.h): the best of a hub's triangles, an emitted
// triangle leaving its bundle and its hub's list, and a class partner's new
// score. The step loop calls these several times a step, so they are inline
// there (README, "Speed", tells what calls into another unit cost).
#pragma once

#include <cstdint>

#include "mesh/fatal.h"
#include "mesh/optimizer/hub_classes.h"
#include "mesh/optimizer/internal.h"
#include "mesh/optimizer/place_heaps.h"

namespace mesh {

// A corner of a class key is the hub itself, another vertex by name, or the
// bits of another vertex's score. A vertex is named while it is in the
// cache, where every step may change its score, and always when it is in so
// many places that refiling them would cost more than the naming: otherwise
// its places would be refiled at each change.
constexpr uint64_t kSelf = 0;
constexpr uint64_t kNameOf = uint64_t{1} << 62;
constexpr uint64_t kScoreOf = uint64_t{2} << 62;

// The score of every triangle of a class, added in corner order.
inline float ClassScore(const float* scores, const Hub& hub, const Hub::Key& key) {
  float corner_scores[3];
  for (int c = 0; c < 3; ++c) {
    const uint64_t corner = key[size_t(c)];
    if (corner == kSelf)
      corner_scores[c] = scores[hub.vertex];
    else if ((corner >> 62) == 1)
      corner_scores[c] = scores[uint32_t(corner)];
    else
      corner_scores[c] = BitsFloat(uint32_t(corner));
  }
  return corner_scores[0] + corner_scores[1] + corner_scores[2];
}

// A place's key in its class's heap: its earliest corner in the hub's list.
inline uint32_t EarliestPosition(const HubClasses& classes, const HubPlace& place) {
  if (place.dense) return FirstBit(classes.position_bits.data() + place.first, classes.hubs[place.hub].bits);
  if (place.single) return place.first;
  return HeapKey(classes.corner_heap[place.first]);
}

// The same of a place by reference (PlaceRef): a lone triangle's corner
// lies where its list position says.
inline uint32_t EarliestOf(const HubClasses& classes, const Group& group, uint32_t ref) {
  return IsLoneCorner(ref) ? group.list_positions[CornerIndex(ref)]
                           : EarliestPosition(classes, classes.places[PlaceIndex(ref)]);
}

// Whether a place, by reference, has corners left in its hub's list: a lone
// triangle's corner leaves it only when the triangle is emitted.
inline bool HasCorners(const HubClasses& classes, const Group& group, uint32_t ref) {
  return IsLoneCorner(ref) ? group.list_positions[CornerIndex(ref)] != kRemoved
                           : classes.places[PlaceIndex(ref)].size > 0;
}

// Where a corner of a place now lies in corner_heap.
inline auto CornerTrack(HubClasses& classes, const HubPlace& place) {
  uint32_t* heap_slots = classes.heap_slots.data();
  const uint32_t first = place.first;
  return [heap_slots, first](uint32_t corner, size_t index) {
    heap_slots[CornerIndex(corner)] = first + uint32_t(index);
  };
}

// Where a place, by reference, now lies in its class's heap.
template <bool kLone = true>
inline auto ClassTrack(HubClasses& classes) {
  HubPlace* places = classes.places.data();
  uint32_t* lone_slots = classes.heap_slots.data();
  return [places, lone_slots](uint32_t ref, size_t index) {
    if (IsLoneCorner<kLone>(ref))
      lone_slots[CornerIndex(ref)] = uint32_t(index);
    else
      places[PlaceIndex(ref)].class_slot = uint32_t(index);
  };
}

// The earliest list position of a class's places; it has some.
inline uint32_t ClassEarliest(const Hub& hub, const Hub::Class& hub_class) {
  return hub_class.dense ? FirstBit(hub_class.places.data(), hub.bits) : HeapKey(hub_class.places[0]);
}

inline bool ClassEmpty(const Hub::Class& hub_class) {
  return hub_class.dense ? hub_class.count == 0 : hub_class.places.empty();
}

// The position at which a place, by reference, is filed in a dense class: a
// lone triangle's corner at its list position before any move,
// `lone_position`.
template <bool kLone = true>
inline uint32_t FiledPosition(const HubClasses& classes, uint32_t ref, uint32_t lone_position) {
  return IsLoneCorner<kLone>(ref) ? lone_position : classes.places[StepIndex<kLone>(ref)].class_slot;
}

// The place, by reference, leaves its class; a class left without places is
// freed for reuse. A lone triangle's corner lies at `lone_position`.
void LeaveClass(HubClasses& classes, Hub& hub, uint32_t ref, uint32_t lone_position);

// A place's earliest corner, now `earliest`, may have changed: its class
// hears of it. A lone triangle's corner lay at `lone_position`.
template <bool kLone = true>
inline void FixInClass(HubClasses& classes, Hub& hub, uint32_t ref, uint32_t earliest, uint32_t lone_position) {
  Hub::Class& hub_class = hub.classes[ClassIdOf<kLone>(classes, ref)];
  if (hub_class.dense) {
    const uint32_t filed = FiledPosition<kLone>(classes, ref, lone_position);
    if (filed == earliest) return;
    ClearBit(hub_class.places.data(), hub.bits, filed);
    SetBit(hub_class.places.data(), hub.bits, earliest);
    if (!IsLoneCorner<kLone>(ref)) classes.places[StepIndex<kLone>(ref)].class_slot = earliest;
    return;
  }
  const uint32_t slot = ClassSlotOf<kLone>(classes, ref);
  if (HeapKey(hub_class.places[slot]) == earliest) return;
  HeapRekey(hub_class.places.data(), hub_class.places.size(), slot, earliest, ClassTrack<kLone>(classes));
}

// Files again the places of class partner v in other hubs, whose keys
// changed with its score or its naming.
void Refile(HubClasses& classes, const Group& group, int32_t v);

// The best of a hub's triangles, as scanning its list would find it: the
// highest score, at its earliest list position, which it returns.
inline uint32_t BestOfHub(const Hub& hub, const float* scores, float* best_score) {
  uint32_t best_position = kRemoved;
  *best_score = kNoScore;
  for (const uint32_t id : hub.used_classes) {
    const Hub::Class& hub_class = hub.classes[id];
    const float score = ClassScore(scores, hub, hub_class.key);
    if (score < *best_score) continue;
    const uint32_t position = ClassEarliest(hub, hub_class);
    if (score > *best_score || position < best_position) {
      *best_score = score;
      best_position = position;
    }
  }
  return best_position;
}

// The emitted triangle leaves its bundle; the next live member becomes
// visible. A lone triangle is its bundle: nothing is left to see.
inline void LeaveBundle(HubClasses& classes, const uint8_t* live, uint32_t triangle) {
  const uint32_t b = classes.bundle_of[triangle];
  if (b == kLoneTriangle) return;
  Bundle& bundle = classes.bundles[b];
  DCHECK(MembersLeft(bundle) && !live[triangle]);
  if (VisibleMember(classes, bundle) != triangle) return;
  do {
    ++bundle.visible;
  } while (bundle.visible < bundle.member_count && !live[VisibleMember(classes, bundle)]);
}

// Class partner v was rescored: where its naming changes with its place in
// the cache, it is marked (kByName) and the classes that hold it file its
// places again. Its score alone needs no refiling: a partner outside the
// cache, held by score, keeps its score until it is used again, when it
// enters the cache and is named.
inline void HearScore(HubClasses& classes, Group& group, int32_t v) {
  CacheVertex& vertex = group.vertices[size_t(v)];
  if ((vertex.flags & CacheVertex::kHub) && classes.hubs[size_t(vertex.crowded)].partner.named) return;
  const bool by_name = vertex.cache_position < kOutsideCache;
  if (by_name == ((vertex.flags & CacheVertex::kByName) != 0)) return;
  SetFlag(vertex, CacheVertex::kByName, by_name);
  Refile(classes, group, v);
}

// A copy of the same bundle, the hub's last list entry `moved`, takes the
// position of the removed corner: the place keeps that position, now for the
// moved corner, and loses the list's last one, which was never its earliest.
inline void SamePlaceTakesPosition(HubClasses& classes, const Hub& hub, HubPlace& place, uint32_t removed,
                                   uint32_t moved, uint32_t position, uint32_t last) {
  DCHECK(!place.single);
  if (place.dense) {
    ClearBit(classes.position_bits.data() + place.first, hub.bits, last);
    --place.size;
    return;
  }
  uint32_t* heap_slots = classes.heap_slots.data();
  uint64_t* heap = classes.corner_heap.data() + place.first;
  size_t size = place.size;
  HeapErase(heap, size, heap_slots[CornerIndex(moved)] - place.first, CornerTrack(classes, place));
  heap[heap_slots[CornerIndex(removed)] - place.first] = HeapEntry(position, moved);
  heap_slots[CornerIndex(moved)] = heap_slots[CornerIndex(removed)];
  place.size = static_cast<uint32_t>(size);
}

// The removed corner leaves its place.
inline void LeavePlace(HubClasses& classes, const Hub& hub, HubPlace& place, uint32_t removed, uint32_t position) {
  if (place.dense) {
    ClearBit(classes.position_bits.data() + place.first, hub.bits, position);
    --place.size;
    return;
  }
  if (place.single) {
    DCHECK(place.size == 1 && place.first == position);
    place.size = 0;
    return;
  }
  size_t size = place.size;
  HeapErase(classes.corner_heap.data() + place.first, size, classes.heap_slots[CornerIndex(removed)] - place.first,
            CornerTrack(classes, place));
  place.size = static_cast<uint32_t>(size);
}

// The moved corner goes from the list's last position to `position`.
inline void MoveInPlace(HubClasses& classes, const Hub& hub, HubPlace& place, uint32_t moved, uint32_t position,
                        uint32_t last) {
  if (place.dense) {
    uint64_t* bits = classes.position_bits.data() + place.first;
    ClearBit(bits, hub.bits, last);
    SetBit(bits, hub.bits, position);
    return;
  }
  if (place.single) {
    DCHECK(place.size == 1 && place.first == last);
    place.first = position;
    return;
  }
  HeapRekey(classes.corner_heap.data() + place.first, place.size, classes.heap_slots[CornerIndex(moved)] - place.first,
            position, CornerTrack(classes, place));
}

// The removed corner and the moved one are of two places: the removed one
// leaves its place, the moved one takes its position in its own, and each
// place's class hears of a changed earliest corner. When the removed corner
// was its place's last and the moved corner's place, of the same class, now
// starts there, the class keeps its entry of that position for the moved
// corner's place, which loses its own later one. A lone triangle's corner
// is all of its place there: the removed one empties it, the moved one
// starts it at its new position.
template <bool kLone>
inline void TwoPlacesChange(HubClasses& classes, Hub& hub, uint32_t removed_ref, uint32_t removed, uint32_t moved,
                            uint32_t position, uint32_t last) {
  bool emptied = true;
  if (!IsLoneCorner<kLone>(removed_ref)) {
    HubPlace& place = classes.places[StepIndex<kLone>(removed_ref)];
    LeavePlace(classes, hub, place, removed, position);
    emptied = place.size == 0;
  }
  const uint32_t moved_ref = moved != removed ? PlaceOf<kLone>(classes, moved) : kNoPlace;
  uint32_t moved_earliest = position;
  if (moved_ref != kNoPlace && !IsLoneCorner<kLone>(moved_ref)) {
    HubPlace& moved_place = classes.places[StepIndex<kLone>(moved_ref)];
    MoveInPlace(classes, hub, moved_place, moved, position, last);
    moved_earliest = EarliestPosition(classes, moved_place);
  }
  const uint32_t class_id = ClassIdOf<kLone>(classes, removed_ref);
  if (emptied && moved_ref != kNoPlace && ClassIdOf<kLone>(classes, moved_ref) == class_id &&
      moved_earliest == position) {
    Hub::Class& hub_class = hub.classes[class_id];
    if (hub_class.dense) {
      ClearBit(hub_class.places.data(), hub.bits, FiledPosition<kLone>(classes, moved_ref, last));
      if (!IsLoneCorner<kLone>(moved_ref)) classes.places[StepIndex<kLone>(moved_ref)].class_slot = position;
      --hub_class.count;
      return;
    }
    size_t class_size = hub_class.places.size();
    const uint32_t slot = ClassSlotOf<kLone>(classes, removed_ref);
    const uint32_t old_slot = ClassSlotOf<kLone>(classes, moved_ref);
    hub_class.places[slot] = HeapEntry(position, GlobalRef<kLone>(moved_ref));
    ClassSlotOf<kLone>(classes, moved_ref) = slot;
    HeapErase(hub_class.places.data(), class_size, old_slot, ClassTrack<kLone>(classes));
    hub_class.places.resize(class_size);
    return;
  }
  if (emptied)
    LeaveClass(classes, hub, GlobalRef<kLone>(removed_ref), position);
  else
    FixInClass<kLone>(classes, hub, removed_ref,
                      EarliestPosition(classes, classes.places[StepIndex<kLone>(removed_ref)]), position);
  if (moved_ref != kNoPlace) FixInClass<kLone>(classes, hub, moved_ref, moved_earliest, last);
}

// Hub `hub`'s list loses corner `removed` at `position`, and its last entry,
// corner `moved` at `last`, takes that position (the same corner when the
// removed one was last): its places and classes follow. The list positions
// of the two corners are still the old ones.
template <bool kLone>
inline void RemoveAtHubOf(HubClasses& classes, Hub& hub, uint32_t removed, uint32_t moved, uint32_t position,
                          uint32_t last) {
  const uint32_t removed_ref = PlaceOf<kLone>(classes, removed);
  if (moved != removed && PlaceOf<kLone>(classes, moved) == removed_ref)
    SamePlaceTakesPosition(classes, hub, classes.places[StepIndex<kLone>(removed_ref)], removed, moved, position,
                           last);
  else
    TwoPlacesChange<kLone>(classes, hub, removed_ref, removed, moved, position, last);
}

inline void RemoveAtHub(HubClasses& classes, Hub& hub, uint32_t removed, uint32_t moved, uint32_t position,
                        uint32_t last) {
  if (hub.has_lone)
    RemoveAtHubOf<true>(classes, hub, removed, moved, position, last);
  else
    RemoveAtHubOf<false>(classes, hub, removed, moved, position, last);
}

// Debug builds: whether the place, by reference, is filed in its class at
// `earliest`.
inline bool FiledAt(const HubClasses& classes, const Hub& hub, uint32_t ref, uint32_t earliest) {
  const Hub::Class& hub_class = hub.classes[ClassIdOf(classes, ref)];
  if (hub_class.dense) {
    const bool set = (hub_class.places[hub.bits.level_first[0] + (earliest >> 6)] >> (earliest & 63)) & 1;
    return set && FiledPosition(classes, ref, earliest) == earliest;
  }
  const uint32_t slot = ClassSlotOf(classes, ref);
  return slot < hub_class.places.size() && hub_class.places[slot] == HeapEntry(earliest, ref);
}

// Debug builds, once the hub's list and list positions are changed: the
// places that changed are where their classes say, at their earliest
// positions, and a sparse one's moved corner where its record says.
inline void CheckRemovalAtHub(const HubClasses& classes, const Group& group, const Hub& hub, uint32_t removed,
                              uint32_t moved, uint32_t position) {
  for (const uint32_t corner : {removed, moved}) {
    if (corner == removed && moved != removed && PlaceOf(classes, moved) == PlaceOf(classes, removed)) continue;
    const uint32_t ref = PlaceOf(classes, corner);
    if (!HasCorners(classes, group, ref)) continue;
    DCHECK(FiledAt(classes, hub, ref, EarliestOf(classes, group, ref)));
  }
  const uint32_t moved_ref = PlaceOf(classes, moved);
  if (moved == removed || IsLoneCorner(moved_ref)) return;
  const HubPlace& moved_place = classes.places[PlaceIndex(moved_ref)];
  if (!moved_place.dense && !moved_place.single)
    DCHECK(classes.corner_heap[classes.heap_slots[CornerIndex(moved)]] == HeapEntry(position, moved));
}

}  // namespace mesh
