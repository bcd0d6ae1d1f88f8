// UTF-8 stream coding: every 16-bit value of a batch file is one character.
#pragma once

#include <cstdint>

#include "mesh/attribs.h"
#include "mesh/quantize.h"

namespace mesh {

// The characters of a batch file as they are coded: a large array, which
// grows in place rather than holding its old half beside the new one.
using Utf8Bytes = LargeArray<uint8_t>;

// Appends one value as one UTF-8 character; false, with nothing appended, for
// a value above 0xF7FF.
bool Uint16ToUtf8(uint16_t value, Utf8Bytes& utf8);

// (d << 1) ^ (d >> 15): small differences of either sign become small values.
uint16_t ZigZag16(int16_t difference);

// Appends the chunk's values slot by slot, each as the zig-zag difference from
// the previous vertex's value, and returns kSlots. Texture coordinates and
// normals far outside their ranges can make a difference that no character
// codes: then the first such slot is returned, with `utf8` as it was. Position
// levels keep within 14 bits, so a position difference that cannot be coded
// is a bug and ends the run as a failed check.
[[nodiscard]] int EncodeAttribs(const QuantAttribs& attribs, Utf8Bytes& utf8);

// Appends each index as its distance below the highest new vertex so far. The
// indices must number the vertices in first-use order; ends the run otherwise.
void EncodeIndices(const ChunkIndices& indices, Utf8Bytes& utf8);

// Appends a group box: quantised minimum x y z, then the extents.
void EncodeBounds(const AttribBounds& bounds, const QuantParams& params, Utf8Bytes& utf8);

}  // namespace mesh
