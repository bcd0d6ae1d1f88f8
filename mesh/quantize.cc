#include "mesh/quantize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mesh/side_by_side.h"

namespace mesh {

namespace {
constexpr int32_t kPositionLevel = 16383;  // 14 bits
constexpr int32_t kTextureLevel = 1023;    // 10 bits
constexpr int32_t kNormalLevel = 1023;
// Texture coordinates map 0..1, normal components -1..1 onto their levels.
constexpr float kTextureMin = 0.0f, kTextureRange = 1.0f;
constexpr float kNormalMin = -1.0f, kNormalRange = 2.0f;

// A level truncates to -15872..15871, half the differences a character
// codes (-31744..31743) either way: two such levels always code as
// neighbours, and decode as the signed 16-bit numbers they are.
bool FitsHalfCodable(float level) { return level > -15873.0f && level < 15872.0f; }
}  // namespace

int32_t TruncateToInt32(float value) {
  // -2^31 is a float; 2^31 is the first float above the range. NaN fails both tests.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return 0;
  return static_cast<int32_t>(value);
}

namespace {

void WidenBounds(AttribBounds& bounds, const float* attribs, size_t first_vertex, size_t last_vertex) {
  for (size_t i = kSlots * first_vertex; i < kSlots * last_vertex; i += kSlots)
    for (int s = 0; s < kSlots; ++s) WidenBound(bounds, s, attribs[i + s]);
}

// Large arrays are worked on in pieces side by side.
constexpr size_t kValuesPerPiece = size_t{1} << 20;

}  // namespace

void UpdateBounds(AttribBounds& bounds, const FloatAttribs& attribs) {
  const size_t vertices = attribs.size() / kSlots;
  const size_t pieces = PiecesFor(attribs.size(), kValuesPerPiece);
  if (pieces == 1) {
    WidenBounds(bounds, attribs.data(), 0, vertices);
    return;
  }
  // Each piece's bounds, taken in order with the same strict comparisons,
  // keep what one pass keeps: the first of equal extremes (0 before -0, say).
  std::vector<AttribBounds> parts(pieces);
  SideBySide(parts.size(), vertices, [&](size_t piece, size_t first, size_t last) {
    WidenBounds(parts[piece], attribs.data(), first, last);
  });
  for (const AttribBounds& part : parts) {
    for (int s = 0; s < kSlots; ++s) {
      if (part.min[s] < bounds.min[s]) bounds.min[s] = part.min[s];
      if (part.max[s] > bounds.max[s]) bounds.max[s] = part.max[s];
    }
  }
}

QuantParams MakeQuantParams(const AttribBounds& bounds) {
  QuantParams params;
  const float dx = bounds.max[0] - bounds.min[0];
  const float dy = bounds.max[1] - bounds.min[1];
  const float dz = bounds.max[2] - bounds.min[2];
  float range = dx > dy ? (dx > dz ? dx : dz) : (dy > dz ? dy : dz);
  // An axis without a finite minimum (no vertices, or only NaN or infinite
  // coordinates on it) starts at 0.
  float min[3];
  for (int s = 0; s < 3; ++s) {
    const bool usable = bounds.min[s] <= bounds.max[s] && std::fabs(bounds.min[s]) <= kLargestFloat;
    min[s] = usable ? bounds.min[s] : 0.0f;
  }
  // A model wider than the largest float: its extent only overflows single
  // precision, so positions are quantised over it in double, and the scale,
  // a 16383th of it, is a float again.
  double widest = 0;
  for (int s = 0; s < 3; ++s)
    if (bounds.min[s] <= bounds.max[s] && std::fabs(bounds.min[s]) <= kLargestFloat &&
        std::fabs(bounds.max[s]) <= kLargestFloat)
      widest = std::max(widest, double(bounds.max[s]) - double(bounds.min[s]));
  if (widest > double(kLargestFloat)) {
    params.wide_range = widest;
    for (int s = 0; s < 3; ++s) {
      params.min[s] = min[s];
      params.range[s] = std::numeric_limits<float>::infinity();
      params.max_level[s] = kPositionLevel;
      params.decode.offset[s] = static_cast<int32_t>(std::trunc(double(min[s]) * 16383.0 / widest));
      params.decode.scale[s] = static_cast<float>(widest / 16383.0);
    }
  } else if (!(range > 0.0f && range <= kLargestFloat)) {
    // No extent to scale by: no vertices, a single point, or infinite
    // coordinates. The range becomes the largest magnitude of the minimums,
    // so every offset stays within +-16383 and a single point decodes to
    // itself within one step; a point at the origin takes the range 1.
    range = 0.0f;
    for (int s = 0; s < 3; ++s)
      if (std::fabs(min[s]) > range) range = std::fabs(min[s]);
    if (range == 0.0f) range = 1.0f;
  }
  for (int s = 0; s < 3 && params.wide_range == 0; ++s) {
    params.min[s] = min[s];
    params.range[s] = range;
    params.max_level[s] = kPositionLevel;
    // Multiplied first, divided second. Only a minimum so large that its
    // product overflows single precision takes the product in double, so that
    // it still comes out as the offset of that minimum.
    const float product = min[s] * 16383.0f;
    const float offset = std::isinf(product) ? static_cast<float>(double(min[s]) * 16383.0 / double(range))
                                             : product / range;
    // A small model far from the origin has an offset beyond 32 bits, which
    // the format cannot carry.
    if (!(offset >= -2147483648.0f && offset < 2147483648.0f)) params.offsets_fit = false;
    params.decode.offset[s] = TruncateToInt32(offset);
    params.decode.scale[s] = range / 16383.0f;
  }
  for (int s = 3; s < 5; ++s) {
    params.min[s] = kTextureMin;
    params.range[s] = kTextureRange;
    params.max_level[s] = kTextureLevel;
    params.decode.offset[s] = 0;
    params.decode.scale[s] = 1.0f / 1023.0f;
  }
  // A normal component 0 maps to 511 and back to exactly 0.
  for (int s = 5; s < 8; ++s) {
    params.min[s] = kNormalMin;
    params.range[s] = kNormalRange;
    params.max_level[s] = kNormalLevel;
    params.decode.offset[s] = -511;
    params.decode.scale[s] = 1.0f / 511.0f;
  }
  return params;
}

float QuantizedLevel(float x, float min, float range, uint16_t max_level) {
  // Divided first, multiplied second.
  float t = (x - min) / range;
  t = t * static_cast<float>(max_level);
  return t;
}

int32_t QuantizeValue(float x, float min, float range, uint16_t max_level) {
  // No rounding to nearest and no clamping.
  return TruncateToInt32(QuantizedLevel(x, min, range, max_level));
}

int32_t QuantizeWidePosition(float x, float min, double wide_range) {
  const double level = (double(x) - double(min)) / wide_range * 16383.0;
  // Within the model's bounds the level is 0 to 16383; a NaN or infinite x is
  // stored at 0, as the float quantiser stores it.
  if (!(level > -2147483648.0 && level < 2147483648.0)) return 0;
  return static_cast<int32_t>(level);
}

bool TexcoordLevelFits(float value) {
  return FitsHalfCodable(QuantizedLevel(value, kTextureMin, kTextureRange, kTextureLevel));
}

bool NormalLevelFits(float value) {
  return FitsHalfCodable(QuantizedLevel(value, kNormalMin, kNormalRange, kNormalLevel));
}

namespace {

void QuantizeRange(const float* attribs, size_t first, size_t last, const QuantParams& params, uint16_t* quant) {
  if (params.wide_range > 0) {
    for (size_t i = first; i < last; ++i) {
      const size_t s = i % kSlots;
      quant[i] = static_cast<uint16_t>(
          s < 3 ? QuantizeWidePosition(attribs[i], params.min[s], params.wide_range)
                : QuantizeValue(attribs[i], params.min[s], params.range[s], static_cast<uint16_t>(params.max_level[s])));
    }
    return;
  }
  for (size_t i = first; i < last; ++i) {
    const size_t s = i % kSlots;
    quant[i] = static_cast<uint16_t>(
        QuantizeValue(attribs[i], params.min[s], params.range[s], static_cast<uint16_t>(params.max_level[s])));
  }
}

}  // namespace

void QuantizeAttribs(const FloatAttribs& attribs, const QuantParams& params, QuantAttribs& quant) {
  quant.resize(attribs.size());
  // Each value stands alone.
  SideBySide(PiecesFor(attribs.size(), kValuesPerPiece), attribs.size(), [&](size_t, size_t first, size_t last) {
    QuantizeRange(attribs.data(), first, last, params, quant.data());
  });
}

}  // namespace mesh
