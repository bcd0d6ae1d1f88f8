// The triangles of a group's vertices of many triangles (hubs), kept so that
// the best of a hub's triangles is found without scanning its list: fans,
// poles and faces repeated over a few vertices would otherwise make every
// step walk most of the group.
//
// A hub's triangles of one corner tuple are one bundle, since they always
// score alike; a hub sees each of its bundles as a place, which keeps the
// list positions of the hub's corners in it; and the places whose triangles
// score alike now are one class. The best of the hub's triangles is the best
// class at its earliest list position. A triangle of a tuple of its own that
// names no hub twice, which is most of them where hubs hold distinct
// triangles, is lone: its bundle and places are the triangle itself and its
// corners at hubs, with no records but each corner's class, and its slot
// there where the class is not dense.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "mesh/fatal.h"
#include "mesh/large_array.h"
#include "mesh/optimizer/internal.h"
#include "mesh/optimizer/place_heaps.h"

namespace mesh {

constexpr uint32_t kNoBundle = 0xFFFFFFFF;      // a triangle without a corner at a hub
constexpr uint32_t kLoneTriangle = 0xFFFFFFFE;  // a lone triangle: a bundle of one member kept as itself
constexpr uint32_t kNoPlace = 0xFFFFFFFF;       // a bundle's corner that is not at a hub
// The classes of lone triangles' corners are kept in 16 bits: a hub has so
// many classes at once only where its places are that many, and those from
// this one on are looked up.
constexpr uint16_t kWideClass = 0xFFFF;

// What a class's heap names a place by, and what the partner lists hold: a
// place record p as 4p + 3, or a lone triangle's corner at the hub as the
// corner number 4t + c itself, whose last two bits are never 3. A group has
// fewer than 2^30 - 1 place records (BuildHubs checks it). The steps of a
// hub without lone triangles pass kLone false, and test nothing of them.
inline uint32_t PlaceRef(uint32_t place_id) { return 4 * place_id + 3; }
template <bool kLone = true>
inline bool IsLoneCorner(uint32_t ref) {
  return kLone && (ref & 3) != 3;
}
inline uint32_t PlaceIndex(uint32_t ref) { return ref >> 2; }

// The steps of a hub without lone triangles name a place record by its
// index alone, and only what they file or hand on (GlobalRef) by reference.
template <bool kLone>
inline uint32_t StepRef(uint32_t place_id) {
  return kLone ? PlaceRef(place_id) : place_id;
}
template <bool kLone>
inline uint32_t StepIndex(uint32_t ref) {
  return kLone ? PlaceIndex(ref) : ref;
}
template <bool kLone>
inline uint32_t GlobalRef(uint32_t ref) {
  return kLone ? ref : PlaceRef(ref);
}

// The triangles of a group with one same corner tuple, of which at least one
// corner is a hub: they always score alike, so hubs file them as one, and a
// new score or naming refiles one bundle rather than each of its copies.
// Invariant: members[visible] is the first live member, the only one that
// the search over all live triangles sees, and `visible` is `member_count`
// once every member is emitted: the bundle has members left exactly while
// `visible` is below it.
struct Bundle {
  uint32_t first_member = 0;  // its triangles, ascending: bundle_members[first_member, + member_count)
  uint32_t member_count = 0;
  uint32_t visible = 0;
  uint32_t place[3] = {};  // per corner at a hub, the bundle's place there
};

inline bool MembersLeft(const Bundle& bundle) { return bundle.visible < bundle.member_count; }

// A bundle as one of its hubs sees it: the hub's corners in the bundle's
// triangles, two a triangle where the triangle names the hub twice.
// Invariant: it holds the present list positions of exactly those of its
// corners still in the hub's list, `size` of them: a place with a good share
// of the list as bits, a place made with one corner as that corner's
// position itself, any other as a heap of its corners keyed by position,
// each corner's record telling its slot there. Each gives the earliest. A
// place never gains a corner, so one made single stays so, with no heap
// and no records of slots: a place of one corner has a record only where
// its triangle, alone in its tuple, names another hub twice.
// Its kind shares a word with its hub's index: a group has fewer than 2^30
// hubs, since its triangles are numbered below 2^30 and each hub has many.
struct HubPlace {
  uint32_t bundle = 0;
  uint32_t hub : 30;        // index in the hubs
  uint32_t dense : 1;       // kept as bits
  uint32_t single : 1;      // made with one corner, kept as its position
  uint32_t first = 0;       // its bits from position_bits[first] on, its heap corner_heap[first, + size),
                            // or, single, its corner's list position
  uint32_t size = 0;
  uint32_t class_id = 0;    // its class at the hub
  uint32_t class_slot = 0;  // its index in that class's heap, or, the class dense, its position filed there
};

// The bits of a corner tuple's hash.
inline uint64_t TupleBits(const int32_t* corners) {
  uint64_t h = uint64_t(uint32_t(corners[0])) * 0x9E3779B97F4A7C15ull;
  h = (h ^ uint32_t(corners[1])) * 0xC2B2AE3D27D4EB4Full;
  return (h ^ uint32_t(corners[2])) * 0x165667B19E3779F9ull;
}

// Where a corner tuple is looked up in an open-addressing table of `mask` + 1
// slots: the choice of a hub's kind.
inline size_t TupleHash(const int32_t* corners, size_t mask) { return size_t(TupleBits(corners) >> 29) & mask; }

// The places of other hubs whose bundles hold a vertex of many triangles as
// another corner, each once: what a new score or naming of the vertex
// refiles. A vertex in so many of them that refiling would cost more than
// naming it is named for good, and keeps no list of them.
struct PartnerPlaces {
  uint32_t first = 0;  // partner_places[first, + count) unless named, as references (PlaceRef)
  uint32_t count = 0;
  bool named = false;
};

// A vertex of many triangles, whose bundles are kept in classes whose members
// always score alike: per corner, the class key records the hub itself,
// another vertex by name (whose score is read when asked), or the score of
// another vertex. Invariant: every place with corners left is in exactly one
// class, the one of the key its bundle's corners give now, in that class's
// heap keyed by its earliest list position (a lone triangle's corner by its
// own, found in `list_positions`), or, in a dense class, set at that
// position in the class's bits; a class with places is in
// `class_of_key` and in `used_classes` at its `used_index`, an emptied one in
// neither but in `free_classes`. Whoever changes a score, a naming or a
// position restores it before the next search.
struct Hub {
  using Key = std::array<uint64_t, 3>;
  struct Class {
    Key key;
    uint32_t used_index = 0;       // its index in `used_classes`
    // A class of as many places as its hub's bits take words is dense: the
    // earliest positions of its places as bits (PositionBits), which take no
    // more room than its heap would, and keep no record of a slot.
    bool dense = false;
    uint32_t count = 0;            // dense: its places
    // Its places by reference (PlaceRef), a min-heap keyed by each one's
    // earliest list position; dense, the bits of those positions, in the
    // layout `bits` of the hub.
    LargeArray<uint64_t> places;
  };
  int32_t vertex = -1;
  PartnerPlaces partner;     // the places of other hubs whose bundles hold it
  uint32_t first_place = 0;  // its places with records, consecutive in `places`
  uint32_t place_count = 0;
  bool has_lone = false;     // whether lone triangles have corners at it
  PositionBits bits;         // the layout of its dense places' and classes' bits
  std::map<Key, uint32_t> class_of_key;  // the classes with places
  std::vector<Class> classes;
  std::vector<uint32_t> used_classes;  // the classes with places, in no order
  std::vector<uint32_t> free_classes;  // emptied classes, for reuse
  uint32_t last_joined = 0;            // the class a place last joined
};

// The hub classes of one group; only a group with hubs fills them. Their
// work at each step is in mesh/optimizer/hub_steps.h. The vertex records say which
// vertices are hubs (CacheVertex::kHub, `crowded` its index in `hubs`) and
// which are other corners of their bundles (CacheVertex::kClassPartner).
struct HubClasses {
  std::vector<Hub> hubs;                  // the group's vertices of many triangles kept in classes
  LargeArray<uint32_t> bundle_of;        // per triangle, its bundle, kLoneTriangle or kNoBundle
  LargeArray<Bundle> bundles;            // the bundles of tuples that are not lone
  LargeArray<uint32_t> bundle_members;
  LargeArray<HubPlace> places;           // the places of those bundles
  LargeArray<uint32_t> heap_slots;       // per corner 3t + c at a hub, in a heap: its index in corner_heap;
                                         // of a lone triangle, in a class that is not dense: its index in its
                                         // class's heap; empty until a place has a heap or such a corner a class
  LargeArray<uint16_t> lone_classes;     // per corner 3t + c of a lone triangle at a hub, its class there,
                                         // kWideClass for one in wide_lone_classes; empty when no triangle
                                         // is lone
  std::unordered_map<size_t, uint32_t> wide_lone_classes;  // by corner 3t + c, the classes from kWideClass on
  LargeArray<uint64_t> corner_heap;      // the sparse places' corners by list position, each heap in one piece
  LargeArray<uint64_t> position_bits;    // the dense places' bits, each place's in one piece
  LargeArray<uint32_t> partner_places;   // the hubs' places as another corner, each hub's in one piece
};

// The place of a corner at a hub, by reference: its bundle's there, or
// itself in a lone triangle.
template <bool kLone = true>
inline uint32_t PlaceOf(const HubClasses& classes, uint32_t corner) {
  const uint32_t b = classes.bundle_of[corner >> 2];
  return kLone && b == kLoneTriangle ? corner : StepRef<kLone>(classes.bundles[b].place[corner & 3]);
}

// The class of a lone triangle's corner at its hub.
inline uint32_t LoneClass(const HubClasses& classes, uint32_t corner) {
  const uint16_t id = classes.lone_classes[CornerIndex(corner)];
  if (id != kWideClass) return id;
  const auto wide = classes.wide_lone_classes.find(CornerIndex(corner));
  DCHECK(wide != classes.wide_lone_classes.end());
  return wide->second;
}

// The class of a place, by reference, at its hub.
template <bool kLone = true>
inline uint32_t ClassIdOf(const HubClasses& classes, uint32_t ref) {
  return IsLoneCorner<kLone>(ref) ? LoneClass(classes, ref) : classes.places[StepIndex<kLone>(ref)].class_id;
}

// Files the class of a place, by reference.
inline void SetClassId(HubClasses& classes, uint32_t ref, uint32_t id) {
  if (!IsLoneCorner(ref)) {
    classes.places[PlaceIndex(ref)].class_id = id;
    return;
  }
  classes.lone_classes[CornerIndex(ref)] = static_cast<uint16_t>(std::min<uint32_t>(id, kWideClass));
  if (id >= kWideClass) classes.wide_lone_classes[CornerIndex(ref)] = id;
}

// The index of a place, by reference, in its class's heap.
template <bool kLone = true>
inline uint32_t& ClassSlotOf(HubClasses& classes, uint32_t ref) {
  return IsLoneCorner<kLone>(ref) ? classes.heap_slots[CornerIndex(ref)]
                                  : classes.places[StepIndex<kLone>(ref)].class_slot;
}
inline uint32_t ClassSlotOf(const HubClasses& classes, uint32_t ref) {
  return IsLoneCorner(ref) ? classes.heap_slots[CornerIndex(ref)] : classes.places[PlaceIndex(ref)].class_slot;
}

inline uint32_t VisibleMember(const HubClasses& classes, const Bundle& bundle) {
  return classes.bundle_members[bundle.first_member + bundle.visible];
}

// Whether live triangle `triangle` is its bundle's visible member, or has
// none, or is lone.
inline bool Visible(const HubClasses& classes, uint32_t triangle) {
  if (classes.hubs.empty()) return true;
  const uint32_t b = classes.bundle_of[triangle];
  return b >= kLoneTriangle || VisibleMember(classes, classes.bundles[b]) == triangle;
}

// Calls visit(t) for the visible member t of each of the hub's bundles with
// members left, and for each live lone triangle at it: the triangles at the
// hub that the search over all live triangles sees. A lone triangle names
// the hub once, so its corner in the hub's list, which holds only live
// triangles, is the one visit.
template <typename Visit>
void ForEachVisibleMember(const HubClasses& classes, const Group& group, const Hub& hub, const Visit& visit) {
  for (uint32_t p = hub.first_place; p < hub.first_place + hub.place_count; ++p) {
    const Bundle& bundle = classes.bundles[classes.places[p].bundle];
    if (MembersLeft(bundle)) visit(VisibleMember(classes, bundle));
  }
  if (!hub.has_lone) return;
  const CacheVertex& vertex = group.vertices[size_t(hub.vertex)];
  const uint32_t* list = group.corner_lists.data() + vertex.first;
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const uint32_t t = list[k] >> 2;
    if (classes.bundle_of[t] == kLoneTriangle) visit(t);
  }
}

// Makes crowded vertex v, with record `vertex`, a hub of the group.
void AddHub(HubClasses& classes, CacheVertex& vertex, int32_t v);

// Once the group's lists are made and its vertices reset: gathers the
// bundles, makes each hub's places, marks the other corners of their bundles
// (kClassPartner, and kByName for a named hub), lists the places that hold
// each hub as another corner, and files every place in its class.
void BuildHubs(HubClasses& classes, Group& group);

// Debug builds: ends the run when a bundle, a place or a class of the group
// breaks its invariant, or a partner's naming its place in the cache. Walks
// every place and corner at a hub.
void CheckHubClasses(const HubClasses& classes, const Group& group);

}  // namespace mesh
