// The tiers' work at each step of a group (see mesh/optimizer/tiers.h): a vertex
// entering or leaving the search slots, an emitted triangle leaving a tiered
// vertex's list, and the scan of a set by the candidate search. The step loop
// calls them several times a step, so they are inline there.
#pragma once

#include <algorithm>
#include <cstdint>

#include "mesh/fatal.h"
#include "mesh/optimizer/internal.h"
#include "mesh/optimizer/tiers.h"

namespace mesh {

// A triangle's score is three floats added in single precision, each sum
// rounded once: for scores above 0 it lies below the exact sum times
// (1 + 2^-24)^2, and so below the exact sum times this factor, which the
// bounds of the tiers take in double precision.
constexpr double kBoundSlack = 1.0 + 1.0 / (1 << 20);

inline uint32_t TierSet(uint32_t tier, uint32_t level) {
  return tier == 2 ? 0 : tier == 1 ? 1 + level : 1 + kTierLevels + level;
}
inline uint32_t SetTier(uint32_t set) { return set == 0 ? 2 : set <= kTierLevels ? 1 : 0; }
inline uint32_t SetLevel(uint32_t set) { return set == 0 ? 0 : (set - 1) % kTierLevels; }

// Levels of static scores: tier 0's sums of two from 0.5, 1 and 2 up, tier
// 1's single scores from 0.25, 0.5 and 1 up. A vertex outside the cache
// scores 2 / sqrt(triangles left), so a level above the first holds only the
// triangles of vertices with few triangles left.
inline uint32_t TierLevel(uint32_t tier, double static_score) {
  // Counted, not branched on: the scores of random corners fall in any level.
  const double unit = tier == 0 ? 0.5 : 0.25;
  return uint32_t(static_score >= unit) + uint32_t(static_score >= 2 * unit) + uint32_t(static_score >= 4 * unit);
}

// The words of the sets for list position `position`.
inline uint64_t* TierWords(Tiers& tiers, const TieredVertex& tiered, uint32_t position) {
  return tiers.bits.data() + (size_t(tiered.first_group) + position / 64) * kTierSets;
}

inline uint32_t SetHolding(const uint64_t* words, uint64_t bit) {
  uint32_t set = 0;
  while (!(words[set] & bit)) ++set;
  DCHECK(set < kTierSets);
  return set;
}

// Files a position in the set of its tier and of the level of what its
// static corners score.
inline void FileInTier(TieredVertex& tiered, uint64_t* words, uint64_t bit, uint32_t tier, double static_score) {
  uint32_t set = 0;
  if (tier < 2) {
    const uint32_t level = TierLevel(tier, static_score);
    set = TierSet(tier, level);
    tiered.level_bound[tier][level] = std::max(tiered.level_bound[tier][level], static_score);
    tiered.tier_bound[tier] = std::max(tiered.tier_bound[tier], static_score);
  }
  words[set] |= bit;
  ++tiered.count[set];
}

inline void TakeFromTier(TieredVertex& tiered, uint64_t* words, uint64_t bit, uint32_t set) {
  DCHECK(words[set] & bit);
  words[set] &= ~bit;
  --tiered.count[set];
}

inline uint32_t StaticSet(uint32_t tier, double static_score) {
  return tier == 2 ? TierSet(2, 0) : TierSet(tier, TierLevel(tier, static_score));
}

// TierShift's move of one of u's entries, `corner` with other corners
// `packed`, at the tiered vertices that the slots hold among those corners.
inline void TierShiftEntry(Tiers& tiers, const Group& group, int32_t u, double u_score, bool entered,
                           uint32_t corner, uint64_t packed) {
  const float* scores = group.scores.data();
  const uint8_t* searched = tiers.searched.data();
  const int32_t others[2] = {FirstOther(packed), SecondOther(packed)};
  const uint32_t t = corner >> 2;
  // The triangle being emitted has left its corners' lists, or is about to.
  if (int32_t(t) == group.emitting) return;
  const uint32_t c = corner & 3;
  // A triangle that names u twice moves its entries at u's first corner:
  // the first other corner comes before c unless c is 0, the second only
  // when c is 2.
  if ((c > 0 && others[0] == u) || (c == 2 && others[1] == u)) return;
  const uint32_t times = 1 + (others[0] == u) + (others[1] == u);
  for (uint32_t i = 0; i < 2; ++i) {
    const int32_t w = others[i];
    if (w == u || searched[w] == 0) continue;
    const CacheVertex& tiered_vertex = group.vertices[size_t(w)];
    if (!(tiered_vertex.flags & CacheVertex::kTiered)) continue;
    TieredVertex& tiered = tiers.vertices[size_t(tiered_vertex.crowded)];
    const uint32_t e = i == 0 ? (c == 0 ? 1 : 0) : (c == 2 ? 1 : 2);
    const uint32_t position = group.list_positions[3 * size_t(t) + e];
    uint64_t* words = TierWords(tiers, tiered, position);
    const uint64_t bit = uint64_t{1} << (position & 63);
    // The entry's other corners: u, and with u once the other corner of
    // the two, dynamic or static.
    uint32_t static_tier = 0;  // its tier while u is static
    double other_score = u_score;
    if (times == 1) {
      const int32_t other = others[1 - i];
      static_tier = other == w || searched[other] > 0;
      other_score = double(scores[other]);
    }
    const double with_u = u_score + other_score;
    const uint32_t static_set = StaticSet(static_tier, static_tier == 0 ? with_u : u_score);
    const uint32_t dynamic_tier = static_tier + times;
    const uint32_t dynamic_set = StaticSet(dynamic_tier, other_score);
    TakeFromTier(tiered, words, bit, entered ? static_set : dynamic_set);
    if (entered)
      FileInTier(tiered, words, bit, dynamic_tier, other_score);
    else
      FileInTier(tiered, words, bit, static_tier, static_tier == 0 ? with_u : u_score);
  }
}

// Empties the sets of tiered vertex w, whose list is then filed anew: the
// sets are kept only while a slot holds the vertex.
inline TieredVertex& ClearTiers(Tiers& tiers, const Group& group, int32_t w) {
  const CacheVertex& vertex = group.vertices[size_t(w)];
  TieredVertex& tiered = tiers.vertices[size_t(vertex.crowded)];
  uint64_t* bits = tiers.bits.data() + size_t(tiered.first_group) * kTierSets;
  std::fill(bits, bits + size_t(vertex.valence + 63) / 64 * kTierSets, 0);
  std::fill(tiered.count, tiered.count + kTierSets, 0);
  for (auto& bounds : tiered.level_bound) std::fill(bounds, bounds + kTierLevels, 0.0);
  tiered.tier_bound[0] = tiered.tier_bound[1] = 0;
  return tiered;
}

// Files position k of the list of tiered vertex w, an entry with other
// corners `first` and `second`, in its set; `first_searched` and
// `second_searched` are those corners' counts of the slots that hold them.
inline void FileEntry(TieredVertex& tiered, uint64_t* bits, uint32_t k, int32_t w, int32_t first, int32_t second,
                      uint8_t first_searched, uint8_t second_searched, const float* scores) {
  const bool first_dynamic = (first == w) | (first_searched > 0);
  const bool second_dynamic = (second == w) | (second_searched > 0);
  const uint32_t tier = uint32_t(first_dynamic) + uint32_t(second_dynamic);
  // A dynamic corner's score is masked to +0, which adds exactly nothing,
  // without a branch on which corners are dynamic.
  const double static_score = double(BitsFloat(FloatBits(scores[first]) & (uint32_t(first_dynamic) - 1))) +
                              double(BitsFloat(FloatBits(scores[second]) & (uint32_t(second_dynamic) - 1)));
  FileInTier(tiered, bits + size_t(k / 64) * kTierSets, uint64_t{1} << (k & 63), tier, static_score);
}

// Files every position of the list of tiered vertex w, which a search slot
// holds, in its set.
inline void RefileTiers(Tiers& tiers, const Group& group, int32_t w) {
  TieredVertex& tiered = ClearTiers(tiers, group, w);
  const CacheVertex& vertex = group.vertices[size_t(w)];
  const uint64_t* list_others = group.list_others.data() + vertex.first;
  uint64_t* bits = tiers.bits.data() + size_t(tiered.first_group) * kTierSets;
  const uint8_t* searched = tiers.searched.data();
  for (uint32_t k = 0; k < vertex.valence; ++k) {
    const int32_t first = FirstOther(list_others[k]), second = SecondOther(list_others[k]);
    FileEntry(tiered, bits, k, w, first, second, searched[first], searched[second], group.scores.data());
  }
}

// Vertex u is about to enter the search slots, or has left them: its
// triangles' corners at tiered vertices that the slots hold move a tier up,
// or down, once for each corner that names u, into the level of their static
// scores there. Where each entry was filed follows from the same scores: a
// vertex that enters still has the score it left with, and one that leaves
// its last one, which stays until it is back. With kRefile, u is a tiered
// vertex that enters, and the same pass over its list files it anew
// (RefileTiers): the moves touch only the other vertices' sets.
template <bool kRefile>
inline void TierShift(Tiers& tiers, const Group& group, int32_t u, bool entered) {
  const CacheVertex& vertex = group.vertices[size_t(u)];
  const uint32_t* list = group.corner_lists.data() + vertex.first;
  const uint64_t* list_others = group.list_others.data() + vertex.first;
  const float* scores = group.scores.data();
  const uint8_t* searched = tiers.searched.data();
  const double u_score = double(scores[u]);
  TieredVertex* tiered = nullptr;
  uint64_t* bits = nullptr;
  if constexpr (kRefile) {
    tiered = &ClearTiers(tiers, group, u);
    bits = tiers.bits.data() + size_t(tiered->first_group) * kTierSets;
  }
  // Most of u's triangles have no other corner in the slots, and which do is
  // as good as random: a first pass over the list gathers the positions of
  // those that do without a branch on each, and only those are moved.
  constexpr uint32_t kBatch = 256;
  uint32_t held[kBatch];
  for (uint32_t from = 0; from < vertex.valence; from += kBatch) {
    const uint32_t to = std::min(vertex.valence, from + kBatch);
    uint32_t count = 0;
    for (uint32_t k = from; k < to; ++k) {
      // The counts are read once: the sets' words are written between here
      // and their next use, and a write through any pointer may change
      // bytes, as far as the compiler knows.
      const int32_t first = FirstOther(list_others[k]), second = SecondOther(list_others[k]);
      const uint8_t first_searched = searched[first], second_searched = searched[second];
      if constexpr (kRefile) FileEntry(*tiered, bits, k, u, first, second, first_searched, second_searched, scores);
      held[count] = k;
      count += (first_searched | second_searched) != 0;
    }
    for (uint32_t j = 0; j < count; ++j)
      TierShiftEntry(tiers, group, u, u_score, entered, list[held[j]], list_others[held[j]]);
  }
}

// Search slot gained, or lost, a copy of vertex u. Only the tiers' partners
// are counted; the others' triangles have no tiered corner.
inline void SlotGained(Tiers& tiers, const Group& group, int32_t u) {
  const CacheVertex& vertex = group.vertices[size_t(u)];
  if (!(vertex.flags & CacheVertex::kTierPartner)) return;
  if (tiers.searched[size_t(u)]++ > 0 || vertex.valence == 0) return;
  if (vertex.flags & CacheVertex::kTiered)
    TierShift<true>(tiers, group, u, true);
  else
    TierShift<false>(tiers, group, u, true);
}

inline void SlotLost(Tiers& tiers, const Group& group, int32_t u) {
  const CacheVertex& vertex = group.vertices[size_t(u)];
  if (!(vertex.flags & CacheVertex::kTierPartner)) return;
  DCHECK(tiers.searched[size_t(u)] > 0);
  if (--tiers.searched[size_t(u)] == 0 && vertex.valence > 0) TierShift<false>(tiers, group, u, false);
}

// The list of a tiered vertex loses the entry at `position`, where its last
// entry, at `last`, moves: so do its bits.
inline void TierListRemoval(Tiers& tiers, TieredVertex& tiered, uint32_t position, uint32_t last) {
  uint64_t* words = TierWords(tiers, tiered, position);
  const uint64_t bit = uint64_t{1} << (position & 63);
  TakeFromTier(tiered, words, bit, SetHolding(words, bit));
  if (last == position) return;
  uint64_t* last_words = TierWords(tiers, tiered, last);
  const uint64_t last_bit = uint64_t{1} << (last & 63);
  const uint32_t set = SetHolding(last_words, last_bit);
  last_words[set] &= ~last_bit;
  words[set] |= bit;
}

// The best candidate of the search so far: the highest score, and among
// equal scores the one that a scan of the slots in order, each list in its
// order, meets first.
struct Candidate {
  float score = kNoScore;
  int32_t slot = 0;
  uint32_t position = 0;  // in the list of the slot's vertex
  int32_t triangle = -1;
};

inline bool Beats(float score, int32_t slot, uint32_t position, const Candidate& best) {
  return score > best.score ||
         (score == best.score && (slot < best.slot || (slot == best.slot && position < best.position)));
}

// Scans set `set`, of tier kTier, of the tiered vertex in slot `slot` for a
// better candidate, and makes the level's static bound exact.
template <uint32_t kTier>
inline void ScanSet(const Tiers& tiers, const Group& group, TieredVertex& tiered, uint32_t set, int32_t slot,
                    Candidate& best) {
  const CacheVertex& vertex = group.vertices[size_t(tiered.vertex)];
  const uint32_t* list = group.corner_lists.data() + vertex.first;
  const uint64_t* list_others = group.list_others.data() + vertex.first;
  const float* scores = group.scores.data();
  const float own = scores[tiered.vertex];
  const uint64_t* words = tiers.bits.data() + size_t(tiered.first_group) * kTierSets + set;
  const uint32_t groups = (vertex.valence + 63) / 64;
  [[maybe_unused]] double static_bound = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    for (uint64_t word = words[size_t(g) * kTierSets]; word != 0; word &= word - 1) {
      const uint32_t position = 64 * g + uint32_t(__builtin_ctzll(word));
      const uint32_t corner = list[position];
      DCHECK(group.live[corner >> 2]);
      const uint64_t others = list_others[position];
      const float score = EntryScore(scores, own, corner, others);
      if constexpr (kTier == 0) {
        static_bound = std::max(static_bound, double(scores[FirstOther(others)]) + double(scores[SecondOther(others)]));
      } else if constexpr (kTier == 1) {
        // The other corner that is neither the vertex itself nor in the slots.
        const int32_t first = FirstOther(others);
        const bool first_dynamic = (first == tiered.vertex) | (tiers.searched[size_t(first)] > 0);
        static_bound = std::max(static_bound, double(scores[first_dynamic ? SecondOther(others) : first]));
      }
      if (score < best.score) continue;
      if (Beats(score, slot, position, best)) best = {score, slot, position, static_cast<int32_t>(corner >> 2)};
    }
  }
  if constexpr (kTier < 2) tiered.level_bound[kTier][SetLevel(set)] = static_bound;
}

// Scans the sets of tiers 1 and 0 of the tiered vertex in slot `slot` whose
// triangles may beat `best`, where `dynamic_best` is the highest score in
// the slots: they score at most the vertex's own score, that of each
// dynamic corner and their level's static bound. The vertex's tier bounds
// answer for all its sets at once, or for a tier's (on random input, tier
// 0's nearly always), and are made exact when they do not. Tier 1's sets go
// first, the higher levels first: they hold the higher bounds, and so raise
// the best that the others must beat.
inline void ScanHopefulSets(const Tiers& tiers, const Group& group, TieredVertex& tiered, int32_t slot,
                            double dynamic_best, Candidate& best) {
  const double own = double(group.scores[size_t(tiered.vertex)]);
  const double reach = std::max(own + dynamic_best + tiered.tier_bound[1], own + tiered.tier_bound[0]) * kBoundSlack;
  if (reach <= double(best.score)) return;
  for (uint32_t tier = 2; tier-- > 0;) {
    // A tier whose bound cannot beat the best keeps its bound as it is.
    if ((own + tier * dynamic_best + tiered.tier_bound[tier]) * kBoundSlack <= double(best.score)) continue;
    double tier_bound = 0;
    for (uint32_t level = kTierLevels; level-- > 0;) {
      const uint32_t set = TierSet(tier, level);
      if (tiered.count[set] == 0) continue;
      const double bound = (own + tier * dynamic_best + tiered.level_bound[tier][level]) * kBoundSlack;
      if (bound > double(best.score)) {
        if (tier == 1)
          ScanSet<1>(tiers, group, tiered, set, slot, best);
        else
          ScanSet<0>(tiers, group, tiered, set, slot, best);
      }
      tier_bound = std::max(tier_bound, tiered.level_bound[tier][level]);
    }
    tiered.tier_bound[tier] = tier_bound;
  }
}

}  // namespace mesh
