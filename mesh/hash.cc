/*
 * Hashes bytes in wrapping 32-bit arithmetic whose whole state is one integer, and writes such a
 * value as text.
 */
#include "mesh/hash.h"

namespace mesh {

uint32_t HashStart(uint32_t seed) { return seed; }

uint32_t HashMore(uint32_t state, const uint8_t* bytes, size_t length) {
  uint32_t h = state;
  for (size_t i = 0; i < length; ++i) {
    h += bytes[i];
    h += h << 10;
    h ^= h >> 6;
  }
  return h;
}

uint32_t HashEnd(uint32_t state) {
  uint32_t h = state;
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

uint32_t HashBytes(const uint8_t* bytes, size_t length, uint32_t seed) {
  return HashEnd(HashMore(HashStart(seed), bytes, length));
}

void HexDigits8(uint32_t value, char digits[9]) {
  static const char kHex[] = "0123456789abcdef";
  // The shift falls from 28 to 0 in fours, so small values keep their leading zeros: 0x2a gives
  // "0000002a".
  for (int i = 0; i < 8; ++i) digits[i] = kHex[(value >> (28 - 4 * i)) & 0xF];
  digits[8] = '\0';
}

}  // namespace mesh
