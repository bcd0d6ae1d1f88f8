/*
 * Groups a hub's triangles so that its best one is found by comparing one score per group instead
 * of scanning its list. Triangles with the same corners in the same order form a bundle, a bundle
 * at a hub is a place, and places of a hub with equal keys share a class, a heap led by the
 * earliest list position. The hubs must be marked by AddHub and the corner lists filled before
 * BuildHubs makes bundles, places and classes, in that order. After that, removals use LeaveClass
 * and FixInClass, and changed scores use Refile.
 */
#include "mesh/hub_classes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mesh/fatal.h"
#include "mesh/hub_steps.h"
#include "mesh/optimize.h"

namespace mesh {

namespace {

// Marks a bundle's corner that is not at a hub and, while MakePlaces runs, one whose place is
// still to be made.
constexpr uint32_t kNoPlace = 0xFFFFFFFF;
// A hub in this many places of other hubs is named in their classes: keying
// it by its score would refile all those places whenever it enters or
// leaves the cache.
constexpr uint32_t kNamedPlaces = 64;
// A place of at least this share of its hub's list is dense: its bits take
// no more room than its heap would, and a change costs a word or two.
constexpr uint32_t kDenseShare = 64;

// Keeps the score bit for bit, so that BitsFloat gives back exactly the number filed. Equal scores
// with different bits, 0.0 and -0.0, merely make two classes: BestOfHub compares them as numbers
// and decides by position.
uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The members of a bundle have the same corners in the same order, so the first speaks for all,
// even once it is emitted.
inline const int32_t* BundleCorners(const VertexCacheOptimizer& optimizer, uint32_t bundle) {
  const HubClasses& classes = optimizer.hub_classes;
  return Corners(optimizer, classes.bundle_members[classes.bundles[bundle].first_member]);
}

// Two places with equal keys score alike. The hub and named vertices are stored without a score,
// which ClassScore looks up, so the key outlives their changes; a score stored as bits goes stale
// and needs Refile. The top two bits tell the kinds apart: vertex 5 by name is 2^62 + 5, a score
// of 1.0 is 2^63 + 0x3F800000.
Hub::Key ClassKey(const VertexCacheOptimizer& optimizer, const HubPlace& place) {
  const HubClasses& classes = optimizer.hub_classes;
  const int32_t hub = classes.hubs[place.hub].vertex;
  const int32_t* corners = BundleCorners(optimizer, place.bundle);
  Hub::Key key;
  for (int c = 0; c < 3; ++c) {
    const int32_t u = corners[c];
    // This test comes first because a hub can carry kByName for the classes of other hubs, yet
    // must be kSelf in its own.
    if (u == hub)
      key[size_t(c)] = kSelf;
    else if (optimizer.vertices[size_t(u)].flags & CacheVertex::kByName)
      key[size_t(c)] = kNameOf | uint32_t(u);
    else
      key[size_t(c)] = kScoreOf | FloatBits(optimizer.scores[size_t(u)]);
  }
  return key;
}

// The place must be in no class and have a corner left, since its earliest position is its key in
// the heap.
void JoinClass(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t place_id, const Hub::Key& key) {
  HubClasses& classes = optimizer.hub_classes;
  DCHECK(classes.places[place_id].size > 0 && key == ClassKey(optimizer, classes.places[place_id]));
  // Places come in runs of one key: the class last joined is tried first.
  if (hub.last_joined < hub.classes.size()) {
    Hub::Class& last = hub.classes[hub.last_joined];
    // A freed class keeps its old key until it is reused. Joining it here would file the place in
    // a class that is in neither `live` nor class_of_key, so an empty one must not match.
    if (!last.places.empty() && last.key == key) {
      classes.places[place_id].class_id = hub.last_joined;
      last.places.push_back(HeapEntry(EarliestPosition(optimizer, classes.places[place_id]), place_id));
      HeapUp(last.places.data(), last.places.size() - 1, ClassTrack(optimizer));
      return;
    }
  }
  // One look-up finds the class or reserves its entry; the 0 only holds the spot until the id is
  // known.
  const auto inserted = hub.class_of_key.emplace(key, 0u);
  if (inserted.second) {
    uint32_t id = 0;
    if (hub.free_classes.empty()) {
      id = static_cast<uint32_t>(hub.classes.size());
      hub.classes.emplace_back();
    } else {
      id = hub.free_classes.back();
      hub.free_classes.pop_back();
    }
    inserted.first->second = id;
    hub.classes[id].key = key;
    // `live` has no gaps, and live_index lets LeaveClass take this class out without a search.
    hub.classes[id].live_index = static_cast<uint32_t>(hub.live.size());
    hub.live.push_back(id);
  }
  const uint32_t id = inserted.first->second;
  hub.last_joined = id;
  Hub::Class& hub_class = hub.classes[id];
  HubPlace& place = classes.places[place_id];
  place.class_id = id;
  hub_class.places.push_back(HeapEntry(EarliestPosition(optimizer, place), place_id));
  HeapUp(hub_class.places.data(), hub_class.places.size() - 1, ClassTrack(optimizer));
}

}  // namespace

// The place's class_id is not reset, and means nothing until JoinClass sets it again.
void LeaveClass(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t place_id) {
  HubClasses& classes = optimizer.hub_classes;
  const HubPlace& place = classes.places[place_id];
  const uint32_t id = place.class_id;
  Hub::Class& hub_class = hub.classes[id];
  size_t size = hub_class.places.size();
  HeapErase(hub_class.places.data(), size, place.class_slot, ClassTrack(optimizer));
  hub_class.places.resize(size);
  if (size > 0) return;
  hub.class_of_key.erase(hub_class.key);
  // The last id fills the gap: freeing class 4 from {4, 7, 9} leaves {9, 7}, and class 9 gets
  // live_index 0. If the freed class is itself the last, the two writes change nothing and the pop
  // removes it.
  const uint32_t last = hub.live.back();
  hub.live[hub_class.live_index] = last;
  hub.classes[last].live_index = hub_class.live_index;
  hub.live.pop_back();
  hub.free_classes.push_back(id);
}

// The place must still have a corner; an emptied one goes to LeaveClass. Its key may have grown,
// when its earliest corner was removed, or shrunk, when the list's last corner moved forward.
void FixInClass(VertexCacheOptimizer& optimizer, Hub& hub, uint32_t place_id) {
  HubClasses& classes = optimizer.hub_classes;
  const HubPlace& place = classes.places[place_id];
  Hub::Class& hub_class = hub.classes[place.class_id];
  const uint32_t earliest = EarliestPosition(optimizer, place);
  if (HeapKey(hub_class.places[place.class_slot]) == earliest) return;
  HeapRekey(hub_class.places.data(), hub_class.places.size(), place.class_slot, earliest, ClassTrack(optimizer));
}

namespace {

// Files place `place_id` again where its key changed. A bundle whose last
// member is being emitted is about to leave its classes.
void RefilePlace(VertexCacheOptimizer& optimizer, uint32_t place_id) {
  HubClasses& classes = optimizer.hub_classes;
  const HubPlace& place = classes.places[place_id];
  if (classes.bundles[place.bundle].live == 0) return;
  Hub& hub = classes.hubs[place.hub];
  const Hub::Key key = ClassKey(optimizer, place);
  if (key == hub.classes[place.class_id].key) return;
  // Leaving first lets JoinClass reuse the id at once if this was the only place of its class.
  LeaveClass(optimizer, hub, place_id);
  JoinClass(optimizer, hub, place_id, key);
}

}  // namespace

void Refile(VertexCacheOptimizer& optimizer, int32_t v) {
  HubClasses& classes = optimizer.hub_classes;
  const CacheVertex& vertex = optimizer.vertices[size_t(v)];
  if (vertex.flags & CacheVertex::kHub) {
    // This range stays as BuildHubs filled it, so it can hold places whose bundle has no live
    // member; RefilePlace passes over them. A named hub has a count of 0 here.
    const PartnerPlaces& partner = classes.hubs[size_t(vertex.crowded)].partner;
    for (uint32_t k = partner.first; k < partner.first + partner.count; ++k)
      RefilePlace(optimizer, classes.partner_places[k]);
    return;
  }
  // Any other vertex has few triangles: its places are read from its list,
  // once per live copy of their bundles, and a place already refiled keeps
  // its class the next time.
  const uint32_t* list = optimizer.corner_lists.data() + vertex.first;
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const uint32_t t = list[k] >> 2;
    const uint32_t b = classes.bundle_of[t];
    if (b == kNoBundle) continue;
    const Bundle& bundle = classes.bundles[b];
    const int32_t* corners = Corners(optimizer, t);
    // Two corners at one hub lead to the same place, and the second visit finds its key already up
    // to date.
    for (int c = 0; c < 3; ++c)
      if (corners[c] != v && bundle.place[c] != kNoPlace) RefilePlace(optimizer, bundle.place[c]);
  }
}

namespace {

// A corner tuple and its bundle, in the open-addressing table that makes the
// bundles.
struct TupleEntry {
  int32_t corners[3];
  uint32_t bundle = kNoBundle;
};

// Gathers the group's triangles with a corner at a hub into bundles, members
// in triangle order.
void MakeBundles(VertexCacheOptimizer& optimizer, size_t n) {
  HubClasses& classes = optimizer.hub_classes;
  const int32_t* triangles = optimizer.group_triangles;
  const CacheVertex* vertices = optimizer.vertices.data();
  auto at_hub = [&](size_t t) {
    const int32_t* corners = triangles + 3 * t;
    return ((vertices[corners[0]].flags | vertices[corners[1]].flags | vertices[corners[2]].flags) &
            CacheVertex::kHub) != 0;
  };
  // The table grows with the bundles, at most half full, rather than with the
  // triangles: a model of many copies of a few triangles makes few bundles.
  // Each entry holds its tuple, so that a look-up reads one entry.
  LargeArray<TupleEntry> table(16);
  // The size starts at 16 and only doubles, so it stays a power of two and the mask wraps slot
  // numbers.
  size_t mask = table.size() - 1;
  auto slot_of = [&](const int32_t* corners) {
    size_t slot = TupleHash(corners, mask);
    // Probing ends because at least half the entries are free. Corners are compared in order, so
    // (1, 2, 3) and (2, 3, 1) are two bundles: ClassScore adds in corner order, and a float sum
    // can depend on that order.
    while (table[slot].bundle != kNoBundle &&
           !(table[slot].corners[0] == corners[0] && table[slot].corners[1] == corners[1] &&
             table[slot].corners[2] == corners[2]))
      slot = (slot + 1) & mask;
    return slot;
  };
  classes.bundle_of.assign(n, kNoBundle);
  classes.bundles.clear();
  // First the bundles, each counting its members.
  for (size_t t = 0; t < n; ++t) {
    if (!at_hub(t)) continue;
    const int32_t* corners = triangles + 3 * t;
    size_t slot = slot_of(corners);
    if (table[slot].bundle == kNoBundle) {
      // The 16 entries take 8 bundles; the ninth makes 2 * 9 > 16 and doubles the table.
      if (2 * (classes.bundles.size() + 1) > table.size()) {
        LargeArray<TupleEntry> old(2 * table.size());
        // After the swap `old` holds the filled entries and `table` the empty ones. The mask must
        // change before slot_of runs, which reads it by reference, and the slot found earlier
        // belongs to the smaller table, so it is looked up again.
        old.swap(table);
        mask = table.size() - 1;
        for (const TupleEntry& entry : old)
          if (entry.bundle != kNoBundle) table[slot_of(entry.corners)] = entry;
        slot = slot_of(corners);
      }
      table[slot] = {{corners[0], corners[1], corners[2]}, static_cast<uint32_t>(classes.bundles.size())};
      Bundle bundle;
      for (uint32_t& place : bundle.place) place = kNoPlace;
      classes.bundles.push_back(bundle);
    }
    classes.bundle_of[t] = table[slot].bundle;
    ++classes.bundles[table[slot].bundle].member_count;
  }
  // Counts become offsets: bundles of 3, 1 and 2 members start at 0, 3 and 4. Each member_count is
  // then zeroed to serve as the fill cursor, and is back at its full value after the last loop.
  uint32_t offset = 0;
  for (Bundle& bundle : classes.bundles) {
    bundle.live = bundle.member_count;
    bundle.first_member = offset;
    offset += bundle.member_count;
    bundle.member_count = 0;
  }
  classes.bundle_members.resize(offset);
  for (size_t t = 0; t < n; ++t) {
    const uint32_t b = classes.bundle_of[t];
    if (b == kNoBundle) continue;
    Bundle& bundle = classes.bundles[b];
    classes.bundle_members[bundle.first_member + bundle.member_count++] = static_cast<uint32_t>(t);
  }
}

// Makes each hub's places, one per bundle at the hub, with their corners in
// list order, which is already the order of a heap.
void MakePlaces(VertexCacheOptimizer& optimizer) {
  HubClasses& classes = optimizer.hub_classes;
  classes.places.clear();
  for (uint32_t h = 0; h < classes.hubs.size(); ++h) {
    Hub& hub = classes.hubs[h];
    const CacheVertex& vertex = optimizer.vertices[size_t(hub.vertex)];
    hub.first_place = static_cast<uint32_t>(classes.places.size());
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const uint32_t corner = optimizer.corner_lists[vertex.first + k];
      Bundle& bundle = classes.bundles[classes.bundle_of[corner >> 2]];
      const int32_t* corners = Corners(optimizer, corner >> 2);
      // A triangle can meet the hub twice, as (h, a, h) does. Both corners then share the place of
      // the first, so the bundle is filed once while its size counts both corners.
      const uint32_t first_at_hub = corners[0] == hub.vertex ? 0 : corners[1] == hub.vertex ? 1 : 2;
      if (bundle.place[first_at_hub] == kNoPlace) {
        bundle.place[first_at_hub] = static_cast<uint32_t>(classes.places.size());
        HubPlace place;
        place.bundle = classes.bundle_of[corner >> 2];
        place.hub = h;
        classes.places.push_back(place);
      }
      bundle.place[corner & 3] = bundle.place[first_at_hub];
      ++classes.places[bundle.place[corner & 3]].size;
    }
    hub.place_count = static_cast<uint32_t>(classes.places.size()) - hub.first_place;
  }
  for (Hub& hub : classes.hubs) hub.bits = LayOutBits(optimizer.vertices[size_t(hub.vertex)].valence);
  uint32_t heap_entries = 0;
  uint32_t bit_words = 0;
  for (HubPlace& place : classes.places) {
    const Hub& hub = classes.hubs[place.hub];
    // In a list of 1000, a place of 16 corners gives 1024 and is dense, one of 15 gives 960 and
    // gets a heap. The product needs 64 bits, since 2^26 corners would already overflow 32.
    place.dense = uint64_t{place.size} * kDenseShare >= optimizer.vertices[size_t(hub.vertex)].valence;
    if (place.dense) {
      place.first = bit_words;
      bit_words += hub.bits.words;
    } else {
      place.first = heap_entries;
      heap_entries += place.size;
    }
    // The room is reserved from the full count, so size can restart at 0 as the fill cursor.
    place.size = 0;
  }
  classes.corner_heap.resize(heap_entries);
  classes.heap_slots.resize(optimizer.list_positions.size());
  classes.position_bits.assign(bit_words, 0);
  for (const Hub& hub : classes.hubs) {
    const CacheVertex& vertex = optimizer.vertices[size_t(hub.vertex)];
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const uint32_t corner = optimizer.corner_lists[vertex.first + k];
      HubPlace& place = classes.places[PlaceOf(classes, corner)];
      if (place.dense) {
        SetBit(classes.position_bits.data() + place.first, hub.bits, k);
        ++place.size;
      } else {
        const uint32_t slot = place.first + place.size++;
        // The slot counts from the start of corner_heap, not of the place, so users of a single
        // place's heap subtract place.first.
        classes.heap_slots[CornerIndex(corner)] = slot;
        classes.corner_heap[slot] = HeapEntry(k, corner);
      }
    }
  }
}

// Calls visit(u) for each corner of a place's bundle other than its hub,
// once per vertex.
template <typename Visit>
void ForEachPartner(const VertexCacheOptimizer& optimizer, const HubPlace& place, Visit visit) {
  const HubClasses& classes = optimizer.hub_classes;
  const int32_t hub = classes.hubs[place.hub].vertex;
  const int32_t* corners = BundleCorners(optimizer, place.bundle);
  for (int c = 0; c < 3; ++c) {
    const int32_t u = corners[c];
    // For (h, a, a) this visits a once, and for (h, h, h) nothing. Without it a hub could count
    // and list one place twice.
    if (u == hub || (c >= 1 && u == corners[0]) || (c == 2 && u == corners[1])) continue;
    visit(u);
  }
}

}  // namespace

void AddHub(VertexCacheOptimizer& optimizer, CacheVertex& vertex, int32_t v) {
  HubClasses& classes = optimizer.hub_classes;
  vertex.flags |= CacheVertex::kHub;
  // A kTiered vertex uses the same field as its index into the tiers, so the flag must be tested
  // before the field is read.
  vertex.crowded = static_cast<int32_t>(classes.hubs.size());
  classes.hubs.emplace_back();
  classes.hubs.back().vertex = v;
}

void BuildHubs(VertexCacheOptimizer& optimizer, size_t n) {
  HubClasses& classes = optimizer.hub_classes;
  LargeArray<CacheVertex>& vertices = optimizer.vertices;
  // MakePlaces looks up the bundle of every corner in a hub's list, so the bundles must exist
  // first.
  MakeBundles(optimizer, n);
  MakePlaces(optimizer);
  // A bundle at hubs A and B has two places: the one at A counts for B as a partner, and the one
  // at B for A.
  for (const HubPlace& place : classes.places) {
    ForEachPartner(optimizer, place, [&](int32_t u) {
      CacheVertex& vertex = vertices[size_t(u)];
      vertex.flags |= CacheVertex::kClassPartner;
      if (vertex.flags & CacheVertex::kHub) ++classes.hubs[size_t(vertex.crowded)].partner.count;
    });
  }
  // Only a hub that is not named hears of its places one by one.
  uint32_t offset = 0;
  for (Hub& hub : classes.hubs) {
    PartnerPlaces& partner = hub.partner;
    // A named hub gets no range in partner_places and keeps a count of 0, as HearScore returns
    // early for it.
    partner.named = partner.count >= kNamedPlaces;
    SetFlag(vertices[size_t(hub.vertex)], CacheVertex::kByName, partner.named);
    partner.first = offset;
    if (!partner.named) offset += partner.count;
    partner.count = 0;
  }
  classes.partner_places.resize(offset);
  // This walk visits the same partners as the counting one, so each hub that is not named fills
  // exactly its range.
  for (uint32_t p = 0; p < classes.places.size(); ++p) {
    ForEachPartner(optimizer, classes.places[p], [&](int32_t u) {
      const CacheVertex& vertex = vertices[size_t(u)];
      if (!(vertex.flags & CacheVertex::kHub)) return;
      PartnerPlaces& partner = classes.hubs[size_t(vertex.crowded)].partner;
      if (!partner.named) classes.partner_places[partner.first + partner.count++] = p;
    });
  }
  // Classes come last: ClassKey reads the kByName flags set above, and JoinClass reads earliest
  // positions from the filled places.
  for (uint32_t p = 0; p < classes.places.size(); ++p) {
    const HubPlace& place = classes.places[p];
    JoinClass(optimizer, classes.hubs[place.hub], p, ClassKey(optimizer, place));
  }
}

// Works out again what the steps keep up to date and ends the run at the first difference. It
// holds only between steps, once a removal and the refiling it causes are complete.
void CheckHubClasses(const VertexCacheOptimizer& optimizer) {
  const HubClasses& classes = optimizer.hub_classes;
  for (const Bundle& bundle : classes.bundles) {
    uint32_t live = 0;
    for (uint32_t k = 0; k < bundle.member_count; ++k) {
      const bool member_live = optimizer.live[classes.bundle_members[bundle.first_member + k]] != 0;
      // Members before `visible` must all have been emitted. Later ones may be too, since
      // LeaveBundle skips them only when it reaches them.
      const bool hidden_before_visible = k >= bundle.visible || !member_live;
      CHECK(hidden_before_visible);
      live += member_live;
    }
    CHECK(live == bundle.live);
    CHECK(live == 0 || optimizer.live[VisibleMember(classes, bundle)]);
  }
  // Each hub's list, position by position, against the places it fills.
  std::vector<uint32_t> filled(classes.places.size(), 0);
  for (const Hub& hub : classes.hubs) {
    const CacheVertex& vertex = optimizer.vertices[size_t(hub.vertex)];
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const uint32_t corner = optimizer.corner_lists[vertex.first + k];
      CHECK(optimizer.list_positions[CornerIndex(corner)] == k);
      const uint32_t heap_slot = classes.heap_slots[CornerIndex(corner)];
      const HubPlace& place = classes.places[PlaceOf(classes, corner)];
      ++filled[PlaceOf(classes, corner)];
      if (place.dense) {
        // Position 70 is bit 6 of word 1, counted from the place's first word.
        const bool position_set = (classes.position_bits[place.first + (k >> 6)] >> (k & 63)) & 1;
        CHECK(position_set);
      } else {
        CHECK(heap_slot >= place.first && heap_slot < place.first + place.size);
        CHECK(classes.corner_heap[heap_slot] == HeapEntry(k, corner));
      }
    }
    size_t filed = 0;
    for (uint32_t p = hub.first_place; p < hub.first_place + hub.place_count; ++p) {
      const HubPlace& place = classes.places[p];
      // A corner missing from its place, or counted there twice, makes these two differ.
      CHECK(filled[p] == place.size);
      if (place.dense) {
        uint32_t set = 0;
        const bool bits_agree = BitsAgree(classes.position_bits.data() + place.first, hub.bits, &set);
        CHECK(bits_agree && set == place.size);
      } else {
        CHECK(IsHeap(classes.corner_heap.data() + place.first, place.size));
      }
      // An emptied place has left its class, so its class_id must not be followed.
      if (place.size == 0) continue;
      ++filed;
      const Hub::Class& hub_class = hub.classes[place.class_id];
      CHECK(place.class_slot < hub_class.places.size());
      CHECK(hub_class.places[place.class_slot] == HeapEntry(EarliestPosition(optimizer, place), p));
      // A score that changed without a Refile shows up here as a stale key.
      CHECK(hub_class.key == ClassKey(optimizer, place));
    }
    // Every class with places is live, and holds only places with corners.
    CHECK(hub.class_of_key.size() == hub.live.size());
    for (uint32_t i = 0; i < hub.live.size(); ++i) {
      const Hub::Class& hub_class = hub.classes[hub.live[i]];
      CHECK(hub_class.live_index == i && !hub_class.places.empty());
      CHECK(IsHeap(hub_class.places.data(), hub_class.places.size()));
      const auto found = hub.class_of_key.find(hub_class.key);
      CHECK(found != hub.class_of_key.end() && found->second == hub.live[i]);
      // Takes the places held by classes from the places that have corners: 5 places in classes of
      // 3 and 2 end at 0. Too many held would wrap the unsigned count, which then still differs
      // from 0.
      filed -= hub_class.places.size();
    }
    CHECK(filed == 0);
  }
  // A partner's naming follows its place in the cache.
  for (const int32_t v : optimizer.group_vertices) {
    const CacheVertex& vertex = optimizer.vertices[size_t(v)];
    // A vertex with an empty list has no triangle left in a class, so its naming no longer
    // matters.
    if (!(vertex.flags & CacheVertex::kClassPartner) || vertex.valence == 0) continue;
    const bool by_name = (vertex.flags & CacheVertex::kByName) != 0;
    const bool named = (vertex.flags & CacheVertex::kHub) && classes.hubs[size_t(vertex.crowded)].partner.named;
    CHECK(by_name == (named || vertex.cache_position < kOutsideCache));
  }
}

}  // namespace mesh
