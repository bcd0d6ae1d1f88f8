// The large-array blocks: a freed block is taken again with its pages, resized
// to what is asked, and never handed out twice. The sanitizer builds that
// keep every block on the heap skip these.
#include "mesh/large_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace mesh;

namespace {

constexpr size_t kMegabyte = size_t{1} << 20;

// Blocks mapped by the tests: each holds its own pattern of bytes.
void Fill(void* data, size_t bytes, uint8_t seed) {
  uint8_t* byte = static_cast<uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) byte[i] = static_cast<uint8_t>(i * 7 + seed);
}

bool Holds(const void* data, size_t bytes, uint8_t seed) {
  const uint8_t* byte = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i)
    if (byte[i] != static_cast<uint8_t>(i * 7 + seed)) return false;
  return true;
}

class LargeBlocks : public testing::Test {
 protected:
  // The blocks that tests before this one left kept are taken out, so that
  // the blocks a test frees are the only ones it can get back.
  void SetUp() override {
    if (!kMappedBlocks) GTEST_SKIP() << "every block comes from the heap in this build";
    for (size_t k = 0; k < kMostKeptBlocks; ++k) held.push_back(AllocateLarge(kKeptBytes));
  }
  void TearDown() override {
    for (void* block : held) FreeLarge(block, kKeptBytes);
  }

  std::vector<void*> held;
};

TEST_F(LargeBlocks, FreedBlockIsTakenAgainWithItsPages) {
  // The pages are the same ones, not fresh cleared ones: what was written
  // is still there.
  void* block = AllocateLarge(3 * kMegabyte);
  Fill(block, 3 * kMegabyte, 1);
  FreeLarge(block, 3 * kMegabyte);
  void* again = AllocateLarge(3 * kMegabyte);
  EXPECT_EQ(again, block);
  EXPECT_TRUE(Holds(again, 3 * kMegabyte, 1));

  // A smaller block shrinks it where it is.
  FreeLarge(again, 3 * kMegabyte);
  void* smaller = AllocateLarge(2 * kMegabyte);
  EXPECT_EQ(smaller, block);
  EXPECT_TRUE(Holds(smaller, 2 * kMegabyte, 1));
  Fill(smaller, 2 * kMegabyte, 2);

  // A larger one grows it, keeping its pages, and the whole of it can be
  // written.
  FreeLarge(smaller, 2 * kMegabyte);
  void* larger = AllocateLarge(9 * kMegabyte + 5);
  EXPECT_TRUE(Holds(larger, 2 * kMegabyte, 2));
  Fill(larger, 9 * kMegabyte + 5, 3);
  EXPECT_TRUE(Holds(larger, 9 * kMegabyte + 5, 3));
  FreeLarge(larger, 9 * kMegabyte + 5);
}

TEST_F(LargeBlocks, SmallerMappedBlockGoesBackToTheSystem) {
  // Below kKeptBytes a freed block is not kept: the next is fresh and
  // cleared, whatever the last one held.
  constexpr size_t kBytes = kKeptBytes / 4;
  static_assert(kBytes >= kMappedBytes, "the block is mapped");
  void* block = AllocateLarge(kBytes);
  Fill(block, kBytes, 6);
  FreeLarge(block, kBytes);
  const uint8_t* again = static_cast<const uint8_t*>(AllocateLarge(kBytes));
  size_t nonzero = 0;
  for (size_t i = 0; i < kBytes; ++i) nonzero += again[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  FreeLarge(const_cast<uint8_t*>(again), kBytes);
}

TEST_F(LargeBlocks, KeptBlockGoesToOneArrayOnly) {
  // Of two kept blocks each taker gets its own: the one that fits best, and
  // then the other.
  void* first = AllocateLarge(4 * kMegabyte);
  void* second = AllocateLarge(2 * kMegabyte);
  FreeLarge(first, 4 * kMegabyte);
  FreeLarge(second, 2 * kMegabyte);
  void* small = AllocateLarge(2 * kMegabyte);
  void* large = AllocateLarge(4 * kMegabyte);
  EXPECT_EQ(small, second);
  EXPECT_EQ(large, first);
  Fill(small, 2 * kMegabyte, 4);
  Fill(large, 4 * kMegabyte, 5);
  EXPECT_TRUE(Holds(small, 2 * kMegabyte, 4));
  EXPECT_TRUE(Holds(large, 4 * kMegabyte, 5));
  // Once the kept blocks are taken, a new block is a fresh one.
  void* fresh = AllocateLarge(2 * kMegabyte);
  EXPECT_NE(fresh, small);
  EXPECT_NE(fresh, large);
  FreeLarge(fresh, 2 * kMegabyte);
  FreeLarge(small, 2 * kMegabyte);
  FreeLarge(large, 4 * kMegabyte);
}

TEST_F(LargeBlocks, ArraysGrowingSideBySideKeepTheirValues) {
  // Each array's freed halves are kept and taken by the next growth of
  // either: every value must survive in its own array.
  LargeArray<uint32_t> evens, odds;
  constexpr uint32_t kCount = 3000000;  // 12 MB each, through four growths past the first block kept
  for (uint32_t i = 0; i < kCount; ++i) {
    evens.push_back(2 * i);
    odds.push_back(2 * i + 1);
  }
  for (uint32_t i = 0; i < kCount; ++i) {
    if (evens[i] != 2 * i || odds[i] != 2 * i + 1) {
      ADD_FAILURE() << "value " << i << ": " << evens[i] << ", " << odds[i];
      break;
    }
  }
}

}  // namespace
