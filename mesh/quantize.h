// Quantisation: the model's bounds, the parameters derived from them once
// per model, and the 16-bit levels of every value.
#pragma once

#include <cstdint>

#include "mesh/attribs.h"

namespace mesh {

// A 16-bit value q decodes as (q + offset) * scale.
struct DecodeParams {
  int32_t offset[kSlots] = {};
  float scale[kSlots] = {};
};

struct QuantParams {
  float min[kSlots] = {};
  float range[kSlots] = {};
  int32_t max_level[kSlots] = {};
  DecodeParams decode;
  // Above 0 for a model wider than the largest float: its position extent,
  // over which positions are quantised in double.
  double wide_range = 0;
  // False when a position offset lies beyond 32 bits, which the format cannot
  // carry: a small model far from the origin.
  bool offsets_fit = true;
};

// Truncates toward zero. NaN, infinities and values outside the signed 32-bit
// range give 0: one deterministic answer for data that has no sensible one.
int32_t TruncateToInt32(float value);

// Widens the bounds by every vertex of the array.
void UpdateBounds(AttribBounds& bounds, const FloatAttribs& attribs);

// The model-wide parameters for the model's bounds.
QuantParams MakeQuantParams(const AttribBounds& bounds);

// (x - min) / range * max_level in single precision: the level before it is
// truncated.
float QuantizedLevel(float x, float min, float range, uint16_t max_level);

// trunc((x - min) / range * max_level) in single precision, before narrowing.
int32_t QuantizeValue(float x, float min, float range, uint16_t max_level);

// A position's level in a model wider than the largest float: the same in
// double, over the params' wide_range.
int32_t QuantizeWidePosition(float x, float min, double wide_range);

// Whether a texture coordinate, or a normal component, quantises to a level
// that is always stored and brought back, whatever its neighbours in a
// chunk: one within -15872..15871 (about +-15.5 for texture coordinates,
// -32 to 30 for normal components). NaN is not.
bool TexcoordLevelFits(float value);
bool NormalLevelFits(float value);

// Fills `quant` (resized to the input's length) with the low 16 bits of every
// value quantised with its slot's parameters.
void QuantizeAttribs(const FloatAttribs& attribs, const QuantParams& params, QuantAttribs& quant);

}  // namespace mesh
