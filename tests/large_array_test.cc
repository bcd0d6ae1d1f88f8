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

TEST_F(LargeBlocks, SmallerBlockTakesAKeptBlockItFillsHalfOf) {
  // A kept block of a megabyte goes to a block of 600 KB, with its pages, cut
  // to that size.
  constexpr size_t kSmall = 600 << 10;
  static_assert(kSmall >= kMappedBytes && kSmall < kKeptBytes && 2 * kSmall >= kKeptBytes, "mapped, not kept");
  void* block = AllocateLarge(kKeptBytes);
  Fill(block, kKeptBytes, 10);
  FreeLarge(block, kKeptBytes);
  void* small = AllocateLarge(kSmall);
  EXPECT_EQ(small, block);
  EXPECT_TRUE(Holds(small, kSmall, 10));
  FreeLarge(small, kSmall);

  // A kept block of more than twice its size stays kept for a larger array.
  void* large = AllocateLarge(4 * kMegabyte);
  Fill(large, 4 * kMegabyte, 11);
  FreeLarge(large, 4 * kMegabyte);
  void* fresh = AllocateLarge(kSmall);
  EXPECT_NE(fresh, large);
  void* again = AllocateLarge(4 * kMegabyte);
  EXPECT_EQ(again, large);
  EXPECT_TRUE(Holds(again, 4 * kMegabyte, 11));
  FreeLarge(fresh, kSmall);
  FreeLarge(again, 4 * kMegabyte);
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
  // Each array resizes its own block as it grows, which may move it beside
  // the other's: every value must survive in its own array.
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

TEST_F(LargeBlocks, GrowingLeavesNoFreedHalfBehind) {
  // An array that doubles resizes its own block: no block it outgrew is kept
  // resident, so the next block of such a size is a fresh, cleared one.
  {
    LargeArray<uint8_t> bytes;
    for (size_t i = 0; i < 12 * kMegabyte; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 8));
    EXPECT_TRUE(Holds(bytes.data(), bytes.size(), 8));
    const uint8_t* fresh = static_cast<const uint8_t*>(AllocateLarge(4 * kMegabyte));
    size_t nonzero = 0;
    for (size_t i = 0; i < 4 * kMegabyte; ++i) nonzero += fresh[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    FreeLarge(const_cast<uint8_t*>(fresh), 4 * kMegabyte);
  }
}

TEST_F(LargeBlocks, GrowingArrayMovesIntoAKeptBlockThatHoldsItsValues) {
  if (!kMovesPages) GTEST_SKIP() << "a growing block is copied in this build";
  // A kept block too small for the values stays kept: filling it would take
  // fresh pages while the array's own are still held.
  LargeArray<uint8_t> bytes(2 * kKeptBytes);
  Fill(bytes.data(), bytes.size(), 9);
  void* small = AllocateLarge(kKeptBytes);
  FreeLarge(small, kKeptBytes);
  bytes.push_back(1);
  EXPECT_NE(static_cast<void*>(bytes.data()), small);
  void* again = AllocateLarge(kKeptBytes);
  EXPECT_EQ(again, small);
  FreeLarge(again, kKeptBytes);

  // One that holds them takes them, and the array grows there (cut to its
  // new size where it stands).
  void* large = AllocateLarge(16 * kMegabyte);
  FreeLarge(large, 16 * kMegabyte);
  bytes.resize(bytes.capacity());
  bytes.push_back(2);
  EXPECT_EQ(static_cast<void*>(bytes.data()), large);
  EXPECT_TRUE(Holds(bytes.data(), 2 * kKeptBytes, 9));
  EXPECT_EQ(bytes[2 * kKeptBytes], 1);
  EXPECT_EQ(bytes.back(), 2);
}

// What the arrays do beyond appending, in every build: the values of each
// step as a vector of the same steps holds them.
TEST(LargeArrayValues, StepsMatchAVector) {
  LargeArray<int32_t> array = {1, 2, 3};
  std::vector<int32_t> vector = {1, 2, 3};
  const int32_t more[] = {7, 8, 9, 10};
  const auto same = [&] { return std::vector<int32_t>(array.begin(), array.end()) == vector; };
  array.insert(array.begin() + 1, more, more + 4);
  vector.insert(vector.begin() + 1, more, more + 4);
  EXPECT_TRUE(same());
  array.erase(array.begin() + 2, array.begin() + 4);
  vector.erase(vector.begin() + 2, vector.begin() + 4);
  EXPECT_TRUE(same());
  array.resize(100000, -5);  // past the mapped size, then in place
  vector.resize(100000, -5);
  EXPECT_TRUE(same());
  array.resize(3);
  vector.resize(3);
  array.resize(5);
  vector.resize(5);  // cleared again where it was cut
  EXPECT_TRUE(same());
  LargeArray<int32_t> copy = array;
  LargeArray<int32_t> moved = std::move(copy);
  EXPECT_TRUE(moved == array);
  array.assign(4, 6);
  vector.assign(4, 6);
  EXPECT_TRUE(same());
  EXPECT_TRUE(moved != array);
}

}  // namespace
