#include "mesh/optimizer/hub_classes.h"

#include <algorithm>

#include "mesh/fatal.h"
#include "mesh/optimizer/hub_steps.h"

namespace mesh {

namespace {

// A hub in this many places of other hubs is named in their classes: keying
// it by its score would refile all those places whenever it enters or
// leaves the cache.
constexpr uint32_t kNamedPlaces = 64;
// A place of at least this share of its hub's list is dense: its bits take
// no more room than its heap would, and a change costs a word or two.
constexpr uint32_t kDenseShare = 64;

inline const int32_t* BundleCorners(const HubClasses& classes, const Group& group, uint32_t bundle) {
  return Corners(group, classes.bundle_members[classes.bundles[bundle].first_member]);
}

// The corners of a place's bundle, by reference.
inline const int32_t* PlaceCorners(const HubClasses& classes, const Group& group, uint32_t ref) {
  return IsLoneCorner(ref) ? Corners(group, ref >> 2)
                           : BundleCorners(classes, group, classes.places[PlaceIndex(ref)].bundle);
}

// The hub of a place, by reference: a lone triangle's corner is at it.
inline uint32_t HubIndexOf(const HubClasses& classes, const Group& group, uint32_t ref) {
  if (!IsLoneCorner(ref)) return classes.places[PlaceIndex(ref)].hub;
  return uint32_t(group.vertices[size_t(Corners(group, ref >> 2)[ref & 3])].crowded);
}

Hub::Key ClassKey(const HubClasses& classes, const Group& group, uint32_t ref) {
  const int32_t hub = classes.hubs[HubIndexOf(classes, group, ref)].vertex;
  const int32_t* corners = PlaceCorners(classes, group, ref);
  Hub::Key key;
  for (int c = 0; c < 3; ++c) {
    const int32_t u = corners[c];
    if (u == hub)
      key[size_t(c)] = kSelf;
    else if (group.vertices[size_t(u)].flags & CacheVertex::kByName)
      key[size_t(c)] = kNameOf | uint32_t(u);
    else
      key[size_t(c)] = kScoreOf | FloatBits(group.scores[size_t(u)]);
  }
  return key;
}

// The hub's class of `key`, made when the hub has none of that key.
uint32_t ClassFor(Hub& hub, const Hub::Key& key) {
  uint32_t id = 0;
  // Places come in runs of one key: the class last joined is tried first.
  // An emptied one was freed, and may come back only through class_of_key.
  const uint32_t last = hub.last_joined;
  const bool last_fits = last < hub.classes.size() && hub.classes[last].used_index < hub.used_classes.size() &&
                         hub.used_classes[hub.classes[last].used_index] == last && hub.classes[last].key == key;
  if (last_fits) {
    id = last;
  } else {
    const auto inserted = hub.class_of_key.emplace(key, 0u);
    if (inserted.second) {
      if (hub.free_classes.empty()) {
        inserted.first->second = static_cast<uint32_t>(hub.classes.size());
        hub.classes.emplace_back();
      } else {
        inserted.first->second = hub.free_classes.back();
        hub.free_classes.pop_back();
      }
      Hub::Class& made = hub.classes[inserted.first->second];
      made.key = key;
      made.used_index = static_cast<uint32_t>(hub.used_classes.size());
      hub.used_classes.push_back(inserted.first->second);
    }
    id = inserted.first->second;
    hub.last_joined = id;
  }
  return id;
}

// Makes the class dense: its heap's entries become bits, and its places
// that have records note their positions there.
void MakeDense(HubClasses& classes, const Hub& hub, Hub::Class& hub_class) {
  LargeArray<uint64_t> bits(hub.bits.words, 0);
  for (const uint64_t entry : hub_class.places) {
    SetBit(bits.data(), hub.bits, HeapKey(entry));
    if (!IsLoneCorner(HeapId(entry))) classes.places[PlaceIndex(HeapId(entry))].class_slot = HeapKey(entry);
  }
  hub_class.count = static_cast<uint32_t>(hub_class.places.size());
  hub_class.dense = true;
  hub_class.places.swap(bits);
}

// Files the place, by reference, in its hub's class `id`, at its earliest
// position. A class that grows to as many places as the hub's bits take
// words becomes dense.
void FileInClass(HubClasses& classes, const Group& group, Hub& hub, uint32_t ref, uint32_t id) {
  Hub::Class& hub_class = hub.classes[id];
  SetClassId(classes, ref, id);
  const uint32_t earliest = EarliestOf(classes, group, ref);
  if (hub_class.dense) {
    SetBit(hub_class.places.data(), hub.bits, earliest);
    ++hub_class.count;
    if (!IsLoneCorner(ref)) classes.places[PlaceIndex(ref)].class_slot = earliest;
    return;
  }
  // Only a corner in a class that is not dense needs the record of its slot.
  if (IsLoneCorner(ref) && classes.heap_slots.empty()) classes.heap_slots.resize(group.list_positions.size());
  hub_class.places.push_back(HeapEntry(earliest, ref));
  HeapUp(hub_class.places.data(), hub_class.places.size() - 1, ClassTrack(classes));
  if (hub_class.places.size() >= hub.bits.words) MakeDense(classes, hub, hub_class);
}

// Puts the place, by reference, in the hub's class of `key`, which is its
// key now, making the class when the hub has none of that key.
void JoinClass(HubClasses& classes, const Group& group, Hub& hub, uint32_t ref, const Hub::Key& key) {
  DCHECK(HasCorners(classes, group, ref) && key == ClassKey(classes, group, ref));
  FileInClass(classes, group, hub, ref, ClassFor(hub, key));
}

// Files the place, by reference, again where its key changed. A bundle
// whose last member is being emitted, or a lone triangle being emitted, is
// about to leave its classes.
void RefilePlace(HubClasses& classes, const Group& group, uint32_t ref) {
  if (IsLoneCorner(ref) ? !group.live[ref >> 2] : !MembersLeft(classes.bundles[classes.places[PlaceIndex(ref)].bundle]))
    return;
  Hub& hub = classes.hubs[HubIndexOf(classes, group, ref)];
  const Hub::Key key = ClassKey(classes, group, ref);
  if (key == hub.classes[ClassIdOf(classes, ref)].key) return;
  LeaveClass(classes, hub, ref, IsLoneCorner(ref) ? group.list_positions[CornerIndex(ref)] : 0);
  JoinClass(classes, group, hub, ref, key);
}

}  // namespace

void LeaveClass(HubClasses& classes, Hub& hub, uint32_t ref, uint32_t lone_position) {
  const uint32_t id = ClassIdOf(classes, ref);
  Hub::Class& hub_class = hub.classes[id];
  if (hub_class.dense) {
    ClearBit(hub_class.places.data(), hub.bits, FiledPosition(classes, ref, lone_position));
    if (--hub_class.count > 0) return;
  } else {
    size_t size = hub_class.places.size();
    HeapErase(hub_class.places.data(), size, ClassSlotOf(classes, ref), ClassTrack(classes));
    hub_class.places.resize(size);
    if (size > 0) return;
  }
  hub.class_of_key.erase(hub_class.key);
  const uint32_t last = hub.used_classes.back();
  hub.used_classes[hub_class.used_index] = last;
  hub.classes[last].used_index = hub_class.used_index;
  hub.used_classes.pop_back();
  hub.free_classes.push_back(id);
}

void Refile(HubClasses& classes, const Group& group, int32_t v) {
  const CacheVertex& vertex = group.vertices[size_t(v)];
  if (vertex.flags & CacheVertex::kHub) {
    const PartnerPlaces& partner = classes.hubs[size_t(vertex.crowded)].partner;
    for (uint32_t k = partner.first; k < partner.first + partner.count; ++k)
      RefilePlace(classes, group, classes.partner_places[k]);
    return;
  }
  // Any other vertex has few triangles: its places are read from its list,
  // once per live copy of their bundles, and a place already refiled keeps
  // its class the next time.
  const uint32_t* list = group.corner_lists.data() + vertex.first;
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const uint32_t t = list[k] >> 2;
    const uint32_t b = classes.bundle_of[t];
    if (b == kNoBundle) continue;
    const int32_t* corners = Corners(group, t);
    if (b == kLoneTriangle) {
      for (uint32_t c = 0; c < 3; ++c)
        if (group.vertices[size_t(corners[c])].flags & CacheVertex::kHub) RefilePlace(classes, group, 4 * t + c);
      continue;
    }
    const Bundle& bundle = classes.bundles[b];
    for (int c = 0; c < 3; ++c)
      if (corners[c] != v && bundle.place[c] != kNoPlace) RefilePlace(classes, group, PlaceRef(bundle.place[c]));
  }
}

namespace {

// A corner tuple in the open-addressing table that makes the bundles: its
// first triangle, whose record tells its bundle or that it is still alone,
// and the high half of the tuple's hash, which places the entry and tells
// most other tuples apart without a look at the triangle.
constexpr uint32_t kNoTriangle = 0xFFFFFFFF;
struct TupleEntry {
  uint32_t triangle = kNoTriangle;
  uint32_t tag = 0;
};

inline uint32_t TupleTag(const int32_t* corners) { return static_cast<uint32_t>(TupleBits(corners) >> 32); }

// The table of the tuples seen so far. It grows with the tuples, at most
// half full, rather than with the triangles: a model of many copies of a few
// triangles makes few bundles.
struct TupleTable {
  LargeArray<TupleEntry> entries = LargeArray<TupleEntry>(16);
  size_t mask = 15;

  // The entry of `corners`, of tag `tag`, or the empty one where it would go.
  size_t SlotOf(const Group& group, const int32_t* corners, uint32_t tag) const {
    size_t slot = tag & mask;
    for (;; slot = (slot + 1) & mask) {
      const TupleEntry& entry = entries[slot];
      if (entry.triangle == kNoTriangle) return slot;
      if (entry.tag != tag) continue;
      const int32_t* seen = Corners(group, entry.triangle);
      if (seen[0] == corners[0] && seen[1] == corners[1] && seen[2] == corners[2]) return slot;
    }
  }

  // Twice the entries, each where its tag now places it: the tuples are
  // distinct, so each goes to the first empty entry from there.
  void Grow() {
    LargeArray<TupleEntry> old(2 * entries.size());
    old.swap(entries);
    mask = entries.size() - 1;
    for (const TupleEntry& entry : old) {
      if (entry.triangle == kNoTriangle) continue;
      size_t slot = entry.tag & mask;
      while (entries[slot].triangle != kNoTriangle) slot = (slot + 1) & mask;
      entries[slot] = entry;
    }
  }
};

// Whether triangle t has a corner at a hub.
inline bool AtHub(const Group& group, size_t t) {
  const int32_t* corners = group.triangles + 3 * t;
  const CacheVertex* vertices = group.vertices.data();
  return ((vertices[corners[0]].flags | vertices[corners[1]].flags | vertices[corners[2]].flags) &
          CacheVertex::kHub) != 0;
}

// Whether the triangle names a hub twice: its place there holds two corners.
inline bool HubTwice(const Group& group, const int32_t* corners) {
  const CacheVertex* vertices = group.vertices.data();
  return ((corners[0] == corners[1] || corners[0] == corners[2]) && (vertices[corners[0]].flags & CacheVertex::kHub)) ||
         (corners[1] == corners[2] && (vertices[corners[1]].flags & CacheVertex::kHub));
}

// A bundle record, of no members yet, for each tuple with more triangles or
// a hub twice.
uint32_t MakeBundle(HubClasses& classes) {
  Bundle bundle;
  for (uint32_t& place : bundle.place) place = kNoPlace;
  classes.bundles.push_back(bundle);
  return static_cast<uint32_t>(classes.bundles.size() - 1);
}

// Gives each triangle with a corner at a hub its bundle, made at the second
// triangle of its tuple, and counts each bundle's members; a triangle alone
// in its tuple that names no hub twice is lone.
void FindBundles(HubClasses& classes, const Group& group) {
  const size_t n = group.triangle_count;
  TupleTable table;
  size_t tuples = 0;
  classes.bundle_of.assign(n, kNoBundle);
  classes.bundles.clear();
  for (size_t t = 0; t < n; ++t) {
    if (!AtHub(group, t)) continue;
    const int32_t* corners = group.triangles + 3 * t;
    const uint32_t tag = TupleTag(corners);
    size_t slot = table.SlotOf(group, corners, tag);
    uint32_t b = kNoBundle;
    if (table.entries[slot].triangle == kNoTriangle) {
      if (2 * (tuples + 1) > table.entries.size()) {
        table.Grow();
        slot = table.SlotOf(group, corners, tag);
      }
      ++tuples;
      table.entries[slot] = {static_cast<uint32_t>(t), tag};
      if (!HubTwice(group, corners)) {
        classes.bundle_of[t] = kLoneTriangle;
        continue;
      }
      b = MakeBundle(classes);
    } else {
      const uint32_t first = table.entries[slot].triangle;
      b = classes.bundle_of[first];
      if (b == kLoneTriangle) {
        b = MakeBundle(classes);
        classes.bundle_of[first] = b;
        classes.bundles[b].member_count = 1;
      }
    }
    classes.bundle_of[t] = b;
    ++classes.bundles[b].member_count;
  }
}

// Lists each bundle's members, in triangle order, in one piece.
void ListMembers(HubClasses& classes, size_t n) {
  uint32_t offset = 0;
  for (Bundle& bundle : classes.bundles) {
    bundle.first_member = offset;
    offset += bundle.member_count;
    bundle.member_count = 0;
  }
  classes.bundle_members.resize(offset);
  for (size_t t = 0; t < n; ++t) {
    const uint32_t b = classes.bundle_of[t];
    if (b >= kLoneTriangle) continue;
    Bundle& bundle = classes.bundles[b];
    classes.bundle_members[bundle.first_member + bundle.member_count++] = static_cast<uint32_t>(t);
  }
}

// Makes each hub's places, one per bundle at the hub but a lone triangle,
// counting their corners.
void FindPlaces(HubClasses& classes, const Group& group) {
  classes.places.clear();
  for (uint32_t h = 0; h < classes.hubs.size(); ++h) {
    Hub& hub = classes.hubs[h];
    const CacheVertex& vertex = group.vertices[size_t(hub.vertex)];
    hub.first_place = static_cast<uint32_t>(classes.places.size());
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const uint32_t corner = group.corner_lists[vertex.first + k];
      if (classes.bundle_of[corner >> 2] == kLoneTriangle) {
        hub.has_lone = true;
        continue;
      }
      Bundle& bundle = classes.bundles[classes.bundle_of[corner >> 2]];
      const int32_t* corners = Corners(group, corner >> 2);
      const uint32_t first_at_hub = corners[0] == hub.vertex ? 0 : corners[1] == hub.vertex ? 1 : 2;
      if (bundle.place[first_at_hub] == kNoPlace) {
        bundle.place[first_at_hub] = static_cast<uint32_t>(classes.places.size());
        HubPlace place{};
        place.bundle = classes.bundle_of[corner >> 2];
        place.hub = h;
        classes.places.push_back(place);
      }
      bundle.place[corner & 3] = bundle.place[first_at_hub];
      ++classes.places[bundle.place[corner & 3]].size;
    }
    hub.place_count = static_cast<uint32_t>(classes.places.size()) - hub.first_place;
  }
  // References name places as 4p + 3 in 32 bits, kNoPlace apart.
  CHECK(classes.places.size() < (size_t{1} << 30) - 1);
}

// Gives each place its bits or its heap, and files its corners there in list
// order, which is already the order of a heap.
void FillPlaces(HubClasses& classes, const Group& group) {
  for (Hub& hub : classes.hubs) hub.bits = LayOutBits(group.vertices[size_t(hub.vertex)].valence);
  uint32_t heap_entries = 0;
  uint32_t bit_words = 0;
  for (HubPlace& place : classes.places) {
    const Hub& hub = classes.hubs[place.hub];
    place.dense = uint64_t{place.size} * kDenseShare >= group.vertices[size_t(hub.vertex)].valence;
    place.single = !place.dense && place.size == 1;
    if (place.dense) {
      place.first = bit_words;
      bit_words += hub.bits.words;
    } else if (!place.single) {
      place.first = heap_entries;
      heap_entries += place.size;
    }
    place.size = 0;
  }
  classes.corner_heap.resize(heap_entries);
  // Only a corner in a heap has a record there, and a lone triangle's corner
  // in a class that is not dense (FileInClass).
  bool lone = false;
  for (const Hub& hub : classes.hubs) lone |= hub.has_lone;
  classes.heap_slots.resize(heap_entries > 0 ? group.list_positions.size() : 0);
  classes.lone_classes.resize(lone ? group.list_positions.size() : 0);
  classes.wide_lone_classes.clear();
  classes.position_bits.assign(bit_words, 0);
  for (const Hub& hub : classes.hubs) {
    const CacheVertex& vertex = group.vertices[size_t(hub.vertex)];
    for (uint32_t k = 0; k < vertex.valence; ++k) {
      const uint32_t corner = group.corner_lists[vertex.first + k];
      const uint32_t ref = PlaceOf(classes, corner);
      if (IsLoneCorner(ref)) continue;
      HubPlace& place = classes.places[PlaceIndex(ref)];
      if (place.dense) {
        SetBit(classes.position_bits.data() + place.first, hub.bits, k);
        ++place.size;
      } else if (place.single) {
        place.first = k;
        ++place.size;
      } else {
        const uint32_t slot = place.first + place.size++;
        classes.heap_slots[CornerIndex(corner)] = slot;
        classes.corner_heap[slot] = HeapEntry(k, corner);
      }
    }
  }
}

// Calls visit(u) for each corner of a place's bundle, by reference, other
// than its hub, once per vertex.
template <typename Visit>
void ForEachPartner(const HubClasses& classes, const Group& group, uint32_t ref, Visit visit) {
  const int32_t hub = classes.hubs[HubIndexOf(classes, group, ref)].vertex;
  const int32_t* corners = PlaceCorners(classes, group, ref);
  for (int c = 0; c < 3; ++c) {
    const int32_t u = corners[c];
    if (u == hub || (c >= 1 && u == corners[0]) || (c == 2 && u == corners[1])) continue;
    visit(u);
  }
}

// Calls visit(ref) for each place by reference: the records', then the
// lone triangles' corners at hubs.
template <typename Visit>
void ForEachPlace(const HubClasses& classes, const Group& group, Visit visit) {
  for (uint32_t p = 0; p < classes.places.size(); ++p) visit(PlaceRef(p));
  bool lone = false;
  for (const Hub& hub : classes.hubs) lone |= hub.has_lone;
  if (!lone) return;
  const CacheVertex* vertices = group.vertices.data();
  for (uint32_t t = 0; t < group.triangle_count; ++t) {
    if (classes.bundle_of[t] != kLoneTriangle) continue;
    const int32_t* corners = Corners(group, t);
    for (uint32_t c = 0; c < 3; ++c)
      if (vertices[corners[c]].flags & CacheVertex::kHub) visit(4 * t + c);
  }
}

// Marks the class partners, names the hubs in many places, and lists the
// places that hold each other hub as another corner.
void ListPartnerPlaces(HubClasses& classes, Group& group) {
  LargeArray<CacheVertex>& vertices = group.vertices;
  ForEachPlace(classes, group, [&](uint32_t ref) {
    ForEachPartner(classes, group, ref, [&](int32_t u) {
      CacheVertex& vertex = vertices[size_t(u)];
      vertex.flags |= CacheVertex::kClassPartner;
      if (vertex.flags & CacheVertex::kHub) ++classes.hubs[size_t(vertex.crowded)].partner.count;
    });
  });
  // Only a hub that is not named hears of its places one by one.
  uint32_t offset = 0;
  for (Hub& hub : classes.hubs) {
    PartnerPlaces& partner = hub.partner;
    partner.named = partner.count >= kNamedPlaces;
    SetFlag(vertices[size_t(hub.vertex)], CacheVertex::kByName, partner.named);
    partner.first = offset;
    if (!partner.named) offset += partner.count;
    partner.count = 0;
  }
  classes.partner_places.resize(offset);
  ForEachPlace(classes, group, [&](uint32_t ref) {
    ForEachPartner(classes, group, ref, [&](int32_t u) {
      const CacheVertex& vertex = vertices[size_t(u)];
      if (!(vertex.flags & CacheVertex::kHub)) return;
      PartnerPlaces& partner = classes.hubs[size_t(vertex.crowded)].partner;
      if (!partner.named) classes.partner_places[partner.first + partner.count++] = ref;
    });
  });
}

// Debug builds: each bundle's count of live members and its visible one.
void CheckBundles(const HubClasses& classes, const Group& group) {
  for (const Bundle& bundle : classes.bundles) {
    uint32_t members_left = 0;
    for (uint32_t k = 0; k < bundle.member_count; ++k) {
      const bool member_live = group.live[classes.bundle_members[bundle.first_member + k]] != 0;
      const bool hidden_before_visible = k >= bundle.visible || !member_live;
      CHECK(hidden_before_visible);
      members_left += member_live;
    }
    CHECK((members_left > 0) == MembersLeft(bundle));
    CHECK(members_left == 0 || group.live[VisibleMember(classes, bundle)]);
  }
}

// Debug builds: the hub's list, position by position, against the places it
// fills (counted in `filled`, by place record); a lone triangle's corner in
// the class of its key at its position. The number of lone triangles'
// corners.
size_t CheckHubList(const HubClasses& classes, const Group& group, const Hub& hub, std::vector<uint32_t>& filled) {
  const CacheVertex& vertex = group.vertices[size_t(hub.vertex)];
  size_t lone = 0;
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const uint32_t corner = group.corner_lists[vertex.first + k];
    CHECK(group.list_positions[CornerIndex(corner)] == k);
    const uint32_t ref = PlaceOf(classes, corner);
    if (IsLoneCorner(ref)) {
      CHECK(hub.has_lone && group.live[corner >> 2] && !HubTwice(group, Corners(group, corner >> 2)));
      CHECK(FiledAt(classes, hub, ref, k));
      CHECK(hub.classes[ClassIdOf(classes, ref)].key == ClassKey(classes, group, ref));
      ++lone;
      continue;
    }
    const HubPlace& place = classes.places[PlaceIndex(ref)];
    ++filled[PlaceIndex(ref)];
    if (place.dense) {
      const bool position_set = (classes.position_bits[place.first + (k >> 6)] >> (k & 63)) & 1;
      CHECK(position_set);
    } else if (place.single) {
      CHECK(place.first == k);
    } else {
      const uint32_t heap_slot = classes.heap_slots[CornerIndex(corner)];
      CHECK(heap_slot >= place.first && heap_slot < place.first + place.size);
      CHECK(classes.corner_heap[heap_slot] == HeapEntry(k, corner));
    }
  }
  return lone;
}

// Debug builds: the hub's places hold what its list gave them, and each one
// with corners is in the class of its key at its earliest position; the
// number of such places.
size_t CheckHubPlaces(const HubClasses& classes, const Group& group, const Hub& hub,
                      const std::vector<uint32_t>& filled) {
  size_t filed = 0;
  for (uint32_t p = hub.first_place; p < hub.first_place + hub.place_count; ++p) {
    const HubPlace& place = classes.places[p];
    CHECK(filled[p] == place.size);
    if (place.dense) {
      uint32_t set = 0;
      const bool bits_agree = BitsAgree(classes.position_bits.data() + place.first, hub.bits, &set);
      CHECK(bits_agree && set == place.size);
    } else if (place.single) {
      CHECK(place.size <= 1);
    } else {
      CHECK(IsHeap(classes.corner_heap.data() + place.first, place.size));
    }
    if (place.size == 0) continue;
    ++filed;
    const Hub::Class& hub_class = hub.classes[place.class_id];
    CHECK(FiledAt(classes, hub, PlaceRef(p), EarliestPosition(classes, place)));
    CHECK(hub_class.key == ClassKey(classes, group, PlaceRef(p)));
  }
  return filed;
}

// Debug builds: every class with places is used, holds only places with
// corners, `filed` of them in all, and is found by its key.
void CheckHubClassList(const Hub& hub, size_t filed) {
  CHECK(hub.class_of_key.size() == hub.used_classes.size());
  for (uint32_t i = 0; i < hub.used_classes.size(); ++i) {
    const Hub::Class& hub_class = hub.classes[hub.used_classes[i]];
    CHECK(hub_class.used_index == i && !ClassEmpty(hub_class));
    if (hub_class.dense) {
      uint32_t set = 0;
      const bool bits_agree = BitsAgree(hub_class.places.data(), hub.bits, &set);
      CHECK(bits_agree && set == hub_class.count && hub_class.places.size() == hub.bits.words);
    } else {
      CHECK(IsHeap(hub_class.places.data(), hub_class.places.size()));
    }
    const auto found = hub.class_of_key.find(hub_class.key);
    CHECK(found != hub.class_of_key.end() && found->second == hub.used_classes[i]);
    filed -= hub_class.dense ? hub_class.count : hub_class.places.size();
  }
  CHECK(filed == 0);
}

}  // namespace

void AddHub(HubClasses& classes, CacheVertex& vertex, int32_t v) {
  vertex.flags |= CacheVertex::kHub;
  vertex.crowded = static_cast<int32_t>(classes.hubs.size());
  classes.hubs.emplace_back();
  classes.hubs.back().vertex = v;
}

void BuildHubs(HubClasses& classes, Group& group) {
  FindBundles(classes, group);
  ListMembers(classes, group.triangle_count);
  FindPlaces(classes, group);
  FillPlaces(classes, group);
  ListPartnerPlaces(classes, group);
  // The classes are counted before they are filled, so that each is made
  // dense or given its heap's room at once.
  ForEachPlace(classes, group, [&](uint32_t ref) {
    Hub& hub = classes.hubs[HubIndexOf(classes, group, ref)];
    const uint32_t id = ClassFor(hub, ClassKey(classes, group, ref));
    SetClassId(classes, ref, id);
    ++hub.classes[id].count;
  });
  for (Hub& hub : classes.hubs) {
    for (Hub::Class& hub_class : hub.classes) {
      if (hub_class.count >= hub.bits.words) {
        hub_class.dense = true;
        hub_class.places.assign(hub.bits.words, 0);
      } else {
        hub_class.places.reserve(hub_class.count);
      }
      hub_class.count = 0;
    }
  }
  ForEachPlace(classes, group, [&](uint32_t ref) {
    Hub& hub = classes.hubs[HubIndexOf(classes, group, ref)];
    FileInClass(classes, group, hub, ref, ClassIdOf(classes, ref));
  });
}

void CheckHubClasses(const HubClasses& classes, const Group& group) {
  CheckBundles(classes, group);
  std::vector<uint32_t> filled(classes.places.size(), 0);
  for (const Hub& hub : classes.hubs) {
    const size_t lone = CheckHubList(classes, group, hub, filled);
    CheckHubClassList(hub, lone + CheckHubPlaces(classes, group, hub, filled));
  }
  // A partner's naming follows its place in the cache.
  for (const int32_t v : group.group_vertices) {
    const CacheVertex& vertex = group.vertices[size_t(v)];
    if (!(vertex.flags & CacheVertex::kClassPartner) || vertex.valence == 0) continue;
    const bool by_name = (vertex.flags & CacheVertex::kByName) != 0;
    const bool named = (vertex.flags & CacheVertex::kHub) && classes.hubs[size_t(vertex.crowded)].partner.named;
    CHECK(by_name == (named || vertex.cache_position < kOutsideCache));
  }
}

}  // namespace mesh
