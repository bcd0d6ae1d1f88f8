// The two ways a hub keeps list positions in order (see mesh/optimizer/hub_classes.h):
// min-heaps whose entries carry their keys, for the places and classes of
// few positions, and levels of bits, for the places that hold a good share
// of a hub's list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mesh/fatal.h"

namespace mesh {

// Min-heaps of 4-ary nodes whose entries carry their keys: a key in the high
// half, an id in the low half. Keys are distinct. Invariant: no entry is less
// than the entry of its parent node, (index - 1) / 4; every change of an
// entry ends with `track(id, index)` told where each moved entry now lies,
// so that its key can be changed in place.
constexpr size_t kHeapArity = 4;

inline uint64_t HeapEntry(uint32_t key, uint32_t id) { return (uint64_t{key} << 32) | id; }
inline uint32_t HeapKey(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }
inline uint32_t HeapId(uint64_t entry) { return static_cast<uint32_t>(entry); }

template <typename Track>
void HeapUp(uint64_t* heap, size_t index, Track track) {
  const uint64_t entry = heap[index];
  while (index > 0) {
    const size_t parent = (index - 1) / kHeapArity;
    if (heap[parent] < entry) break;
    heap[index] = heap[parent];
    track(HeapId(heap[index]), index);
    index = parent;
  }
  heap[index] = entry;
  track(HeapId(entry), index);
}

template <typename Track>
void HeapDown(uint64_t* heap, size_t size, size_t index, Track track) {
  const uint64_t entry = heap[index];
  for (;;) {
    const size_t first = kHeapArity * index + 1;
    if (first >= size) break;
    const size_t end = std::min(size, first + kHeapArity);
    size_t least = first;
    for (size_t child = first + 1; child < end; ++child)
      if (heap[child] < heap[least]) least = child;
    if (entry < heap[least]) break;
    heap[index] = heap[least];
    track(HeapId(heap[index]), index);
    index = least;
  }
  heap[index] = entry;
  track(HeapId(entry), index);
}

// Moves the entry at `index`, which replaced `old` there, where it belongs.
template <typename Track>
void HeapSettle(uint64_t* heap, size_t size, size_t index, uint64_t old, Track track) {
  if (heap[index] < old)
    HeapUp(heap, index, track);
  else
    HeapDown(heap, size, index, track);
}

// Gives the entry at `index` the key `key`.
template <typename Track>
void HeapRekey(uint64_t* heap, size_t size, size_t index, uint32_t key, Track track) {
  const uint64_t old = heap[index];
  heap[index] = HeapEntry(key, HeapId(old));
  HeapSettle(heap, size, index, old, track);
}

// Takes out the entry at `index`; the heap is one shorter.
template <typename Track>
void HeapErase(uint64_t* heap, size_t& size, size_t index, Track track) {
  DCHECK(index < size);
  --size;
  if (index == size) return;
  const uint64_t old = heap[index];
  heap[index] = heap[size];
  HeapSettle(heap, size, index, old, track);
}

// Whether the heap keeps its order (for Debug checks).
inline bool IsHeap(const uint64_t* heap, size_t size) {
  for (size_t index = 1; index < size; ++index)
    if (heap[index] < heap[(index - 1) / kHeapArity]) return false;
  return true;
}

// A set of list positions as bits: a bit per position, and above that, level
// after level, a bit per word of the level below. Invariant: a bit of a level
// above the first is set exactly when its word of the level below is not 0,
// so the lowest position is found from the top in one word per level. The
// levels of all sets of one list have one layout: each level's first word,
// and the words in all.
struct PositionBits {
  uint32_t levels = 0;
  uint32_t level_first[6] = {};
  uint32_t words = 0;
};

// The layout of sets of positions below `positions`.
inline PositionBits LayOutBits(uint32_t positions) {
  PositionBits layout;
  uint32_t words = (positions + 63) / 64;
  for (;;) {
    layout.level_first[layout.levels++] = layout.words;
    layout.words += words;
    if (words <= 1) break;
    words = (words + 63) / 64;
  }
  return layout;
}

inline void SetBit(uint64_t* bits, const PositionBits& layout, uint32_t position) {
  for (uint32_t level = 0; level < layout.levels; ++level, position >>= 6) {
    uint64_t& word = bits[layout.level_first[level] + (position >> 6)];
    const bool was_empty = word == 0;
    word |= uint64_t{1} << (position & 63);
    if (!was_empty) return;
  }
}

inline void ClearBit(uint64_t* bits, const PositionBits& layout, uint32_t position) {
  for (uint32_t level = 0; level < layout.levels; ++level, position >>= 6) {
    uint64_t& word = bits[layout.level_first[level] + (position >> 6)];
    DCHECK((word >> (position & 63)) & 1);
    word &= ~(uint64_t{1} << (position & 63));
    if (word != 0) return;
  }
}

// The lowest position set; there is one.
inline uint32_t FirstBit(const uint64_t* bits, const PositionBits& layout) {
  uint32_t position = 0;
  for (uint32_t level = layout.levels; level-- > 0;) {
    const uint64_t word = bits[layout.level_first[level] + position];
    DCHECK(word != 0);
    position = (position << 6) | uint32_t(__builtin_ctzll(word));
  }
  return position;
}

// Whether the levels above the first agree with the words below them, and
// how many positions are set (for Debug checks).
inline bool BitsAgree(const uint64_t* bits, const PositionBits& layout, uint32_t* set) {
  *set = 0;
  const uint32_t first_words =
      (layout.levels > 1 ? layout.level_first[1] : layout.words) - layout.level_first[0];
  for (uint32_t w = 0; w < first_words; ++w) *set += uint32_t(__builtin_popcountll(bits[w]));
  for (uint32_t level = 1; level < layout.levels; ++level) {
    const uint32_t below = layout.level_first[level] - layout.level_first[level - 1];
    for (uint32_t w = 0; w < below; ++w) {
      const bool marked = (bits[layout.level_first[level] + (w >> 6)] >> (w & 63)) & 1;
      if (marked != (bits[layout.level_first[level - 1] + w] != 0)) return false;
    }
  }
  return true;
}

}  // namespace mesh
