// The content hash that names each batch file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mesh {

// Jenkins' one-at-a-time hash.
uint32_t HashBytes(const uint8_t* bytes, size_t length, uint32_t seed);
// The same over bytes that come in pieces: HashEnd(HashMore(... HashMore(
// HashStart(seed), first piece) ..., last piece)) equals HashBytes of them all.
uint32_t HashStart(uint32_t seed);
uint32_t HashMore(uint32_t state, const uint8_t* bytes, size_t length);
uint32_t HashEnd(uint32_t state);

// Writes 8 lower-case hex digits, most significant first, and a NUL.
void HexDigits8(uint32_t value, char digits[9]);

}  // namespace mesh
