// What the parts of the vertex-cache optimiser share: its constants, the score,
// the vertex records and the lists of the group that runs. The step loop
// (optimize.cc) keeps these and owns the cache; each part takes what it works
// on from here and keeps its own structure: the hub classes
// (hub_classes.h, hub_steps.h), the tiers (tiers.h, tier_steps.h) and the
// search over all live triangles (live_triangle_tree.h). No part reads
// another's structure: where two meet, the step loop passes one's answer to
// the other. The words they use are those of optimize.h's glossary.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "mesh/large_array.h"
#include "mesh/optimizer/optimize.h"

namespace mesh {

constexpr int32_t kOutsideCache = kCacheSize;  // the position of a vertex outside the cache
constexpr float kNoScore = -std::numeric_limits<float>::infinity();  // below every score
// A vertex of this many triangles in a group is crowded (in a bounded group,
// of kClassesFrom, since its bounds serve the others as well as tiers).
constexpr uint32_t kHubValence = 48;
// A large group's setup is shared out among threads in pieces of about this
// many corners.
constexpr size_t kCornersPerPiece = size_t{1} << 18;

// One record per batch vertex, 16 bytes, so that the records of a large
// batch take as few cache lines as they can.
struct CacheVertex {
  // The not yet emitted triangles of the current group that use this vertex,
  // one entry per corner it takes: `valence` entries of `corner_lists` from
  // `first` on.
  uint32_t first = 0;
  uint32_t valence = 0;
  // While the group runs, a crowded vertex's index: among the crowded
  // vertices while the lists are made, then a hub's in the hub classes'
  // `hubs`, a tiered vertex's in the tiers' `vertices`; -1 for any other.
  int32_t crowded = -1;
  uint16_t new_index = kUnnumbered;  // number in the current chunk
  int8_t cache_position = kOutsideCache;  // the slot last written, kOutsideCache when outside
  // What the group's parts know of it, each part its own bits; all clear
  // outside its group.
  uint8_t flags = 0;
  static constexpr uint8_t kHub = 1;  // its triangles are kept in classes (see Hub)
  // Hub classes name it rather than hold its score. For a class partner with
  // triangles left: set exactly while it is recorded in the cache, or for
  // good when it is a hub whose partner places are named.
  static constexpr uint8_t kByName = 2;
  // Another corner of a hub's bundle: the classes hear of its new scores.
  static constexpr uint8_t kClassPartner = 4;
  // A corner of a tiered vertex's triangle: the tiers hear of it entering
  // and leaving the search slots.
  static constexpr uint8_t kTierPartner = 8;
  static constexpr uint8_t kTiered = 16;  // its triangles are kept in tiers (see TieredVertex)
};

inline void SetFlag(CacheVertex& vertex, uint8_t flag, bool on) {
  vertex.flags = static_cast<uint8_t>(on ? vertex.flags | flag : vertex.flags & ~flag);
}

// The score. What the rest of the optimiser relies on, so that a new formula
// keeps it or changes the places named:
// - A vertex's score depends only on its cache position and its valence:
//   ScoreTables holds every pair below kTabledValences, and Rescore is all
//   that ever sets a score during a group.
// - Outside the cache a vertex scores its valence part alone, and its score
//   does not change until it is used again, since its position and valence
//   do not: the hub classes key a partner outside the cache by the bits of
//   its score, the tiers bound their static corners by the scores they had
//   when filed, and the tree hears only of the vertices that left the cache.
// - Used again from slot 0 a vertex keeps its score (it is not rescored),
//   which the invariant of the step loop states.
// - Every score is above 0 and finite: the tiers' bounds take sums of
//   positive scores, and equal scores have equal bits, which the class keys
//   and the tree compare.
// - The cache has 32 search slots: their marks are the bits of one 32-bit
//   word (`active_slots`, the tiers' `tiered_slots`), and a position, 0 to
//   32, fits the vertex record's int8_t.
// - A vertex needs no more than its position and valence to be scored: its
//   record stays 16 bytes.
// - The tables cover every valence of a vertex that is not crowded (see
//   kTabledValences); only a crowded vertex may need its valence part
//   worked out on demand (LargeValencePart).
// - The class keys are built from a score's 32 bits (FloatBits), beside two
//   tag bits of a 64-bit word.
// The parts of a score, as the reference algorithm rounds them:
// CachePart(p) = x * sqrt(x) for x = 1 - (p - 3) / 29 (x in single precision,
// the product in double, rounded once), 0.75 in slots 0 to 2, 0 outside;
// ValencePart(k) = 2 * k^-0.5 (k as a float, the power in double, rounded,
// then doubled).
static_assert(kCacheSize == 32, "the search slots' marks are the bits of a 32-bit word");
static_assert(kOutsideCache <= std::numeric_limits<int8_t>::max(), "a position fits the vertex record");
static_assert(sizeof(CacheVertex) == 16, "a vertex record takes a quarter of a cache line");
static_assert(sizeof(float) == sizeof(uint32_t), "a score's bits fill the low half of a class key's word");
float CachePart(int32_t cache_position);
float ValencePart(uint32_t valence);

// Valences below this have their scores in ScoreTables; a larger one's
// valence part is worked out once a group (see OptimizerState).
constexpr uint32_t kTabledValences = 256;
static_assert(kTabledValences > kHubValence, "every vertex that is not crowded scores from the tables");

struct ScoreTables {
  float cache_part[kCacheSize + 1];
  float valence_part[kTabledValences];
  float score[kTabledValences][kCacheSize + 1];  // cache part plus valence part, added once here
};
const ScoreTables& Tables();

inline uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline float BitsFloat(uint32_t bits) {
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Each vertex of a group once, in the order their lists are laid out. While
// the vertices come as a run of consecutive numbers, as in a batch of one
// group or a group of vertices all its own, only the run is kept: with a
// vertex for each triangle, a list of them took 4 bytes a triangle.
// Invariant: either `listed` is empty and the vertices are first, first + 1,
// ..., first + count - 1, or `listed` holds all `count` of them.
class GroupVertices {
 public:
  class Iterator {
   public:
    Iterator(const int32_t* listed, int32_t first, size_t i) : listed_(listed), first_(first), i_(i) {}
    int32_t operator*() const { return listed_ != nullptr ? listed_[i_] : first_ + static_cast<int32_t>(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    const int32_t* listed_;
    int32_t first_;
    size_t i_;
  };

  void clear() {
    listed.clear();
    first = 0;
    count = 0;
  }
  void push_back(int32_t v) {
    if (listed.empty() && (count == 0 || v == first + static_cast<int32_t>(count))) {
      if (count == 0) first = v;
      ++count;
      return;
    }
    // The run ends: its vertices are listed, and every one after them.
    if (listed.empty())
      for (size_t i = 0; i < count; ++i) listed.push_back(first + static_cast<int32_t>(i));
    listed.push_back(v);
    ++count;
  }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  int32_t operator[](size_t i) const { return listed.empty() ? first + static_cast<int32_t>(i) : listed[i]; }
  Iterator begin() const { return Iterator(listed.empty() ? nullptr : listed.data(), first, 0); }
  Iterator end() const { return Iterator(nullptr, first, count); }

 private:
  LargeArray<int32_t> listed;
  int32_t first = 0;
  size_t count = 0;
};

// The group that runs, as every part reads it: its triangles, the records
// and scores of the batch's vertices, their lists and the live flags. The
// step loop keeps it; the parts read it, and mark only their own flags.
struct Group {
  const int32_t* triangles = nullptr;     // the group's slice of the batch's indices, 3 per triangle
  size_t triangle_count = 0;
  LargeArray<CacheVertex> vertices;       // by batch vertex number
  LargeArray<float> scores;               // each vertex's current score, by batch vertex number
  GroupVertices group_vertices;           // each vertex of the group once
  LargeArray<uint32_t> corner_lists;      // the per-vertex lists, back to back
  LargeArray<uint8_t> live;               // per triangle of the group
  // The group has crowded vertices, and keeps `list_positions`: per corner
  // 3t + c, its index in its vertex's list while it is listed.
  bool crowded = false;
  LargeArray<uint32_t> list_positions;
  // Where set, `list_others` holds beside each entry of `corner_lists` the
  // other two corners of its triangle, in corner order (OtherCorners), so
  // that a long list is read in order, without a look at the triangles. A
  // group with tiered vertices carries them.
  bool lists_carry_others = false;
  LargeArray<uint64_t> list_others;
  int32_t emitting = -1;  // the triangle whose corners are moving to the front, or -1
};

// The corners of triangle t of the group.
inline const int32_t* Corners(const Group& group, uint32_t triangle) {
  return group.triangles + 3 * size_t(triangle);
}

// A triangle's score: its corners' scores added in corner order.
inline float TriangleScore(const float* scores, const int32_t* corners) {
  return scores[corners[0]] + scores[corners[1]] + scores[corners[2]];
}

constexpr uint32_t kRemoved = 0xFFFFFFFF;  // list position of a corner whose triangle was emitted

// A corner number 4t + c of the lists as an index of per-corner arrays.
inline size_t CornerIndex(uint32_t corner) { return 3 * size_t(corner >> 2) + (corner & 3); }

// The corners of a triangle other than corner c, in corner order, as a list
// entry of `list_others` keeps them.
inline uint64_t OtherCorners(const int32_t* corners, uint32_t c) {
  const uint32_t first = uint32_t(corners[c == 0 ? 1 : 0]), second = uint32_t(corners[c == 2 ? 1 : 2]);
  return (uint64_t{second} << 32) | first;
}
inline int32_t FirstOther(uint64_t others) { return static_cast<int32_t>(uint32_t(others)); }
inline int32_t SecondOther(uint64_t others) { return static_cast<int32_t>(uint32_t(others >> 32)); }

// The score of the triangle of list entry `corner` of a vertex that scores
// `own`: the same sum in corner order as TriangleScore, since a sum of two
// floats does not depend on their order.
// The terms are chosen, not the sums branched to: which corner an entry is
// is as good as random, and a branch on it is missed a third of the time.
inline float EntryScore(const float* scores, float own, uint32_t corner, uint64_t others) {
  const float first = scores[FirstOther(others)], second = scores[SecondOther(others)];
  const bool last = (corner & 3) == 2;
  const float a = last ? first : own, b = last ? second : first, c = last ? own : second;
  return a + b + c;
}

}  // namespace mesh
