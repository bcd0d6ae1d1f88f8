/*
 * Pins the byte hash to known values, then checks that its start, more and end steps reach the
 * same result however the input is split. The hex writer is checked separately.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mesh/hash.h"

using namespace mesh;

namespace {

uint32_t Hash(const std::string& text, uint32_t seed = 0) {
  return HashBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), seed);
}

TEST(HashBytes, IsJenkinsOneAtATime) {
  EXPECT_EQ(Hash(""), 0u);
  EXPECT_EQ(Hash("a"), 0xca2e9442u);
  EXPECT_EQ(Hash("The quick brown fox jumps over the lazy dog"), 0x519e91f5u);
  EXPECT_EQ(Hash("\xff\x80"), 0x234e280au);  // bytes read as unsigned
  EXPECT_EQ(Hash("a", 1), 0x00db819bu);
}

TEST(HashBytes, TakesItsBytesInPieces) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (uint32_t seed : {0u, 1u, 7u}) {
    // Cuts at 0 and at the full size make one piece empty, which must leave the state as it was.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      const uint32_t state = HashMore(HashMore(HashStart(seed), bytes, cut), bytes + cut, text.size() - cut);
      EXPECT_EQ(HashEnd(state), Hash(text, seed));
    }
  }
}

TEST(HexDigits8, WritesLowerCaseMostSignificantFirst) {
  // Eight digits and a terminator: the array starts uninitialised, so the string comparisons need
  // HexDigits8 to write the NUL itself.
  char digits[9];
  HexDigits8(0x0a1b2c3d, digits);
  EXPECT_STREQ(digits, "0a1b2c3d");
  HexDigits8(0, digits);
  EXPECT_STREQ(digits, "00000000");
  HexDigits8(0xFEDCBA98, digits);
  EXPECT_STREQ(digits, "fedcba98");
}

}  // namespace
