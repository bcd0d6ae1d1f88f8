#include "mesh/utf8.h"

#include "mesh/fatal.h"

namespace mesh {

namespace {
constexpr int32_t kBoxLevel = 16383;  // group boxes use the position level
constexpr int32_t kLargestCodable = 0xF7FF;

// Writes one value of at most 0xF7FF as one character at `out` and returns
// its end.
inline uint8_t* PutUtf8(uint16_t value, uint8_t* out) {
  if (value <= 0x7F) {
    *out = static_cast<uint8_t>(value);
    return out + 1;
  }
  if (value <= 0x7FF) {
    out[0] = static_cast<uint8_t>(0xC0 + (value >> 6));
    out[1] = static_cast<uint8_t>(0x80 + (value & 0x3F));
    return out + 2;
  }
  // 0xD800..0xDFFF are UTF-16 surrogates, which UTF-8 cannot carry: values
  // from 0xD800 up are moved past them.
  const uint32_t cp = value <= 0xD7FF ? value : value + 0x800u;
  out[0] = static_cast<uint8_t>(0xE0 + (cp >> 12));
  out[1] = static_cast<uint8_t>(0x80 + ((cp >> 6) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 + (cp & 0x3F));
  return out + 3;
}

// Makes room for `values` characters at the end of `utf8` and returns where
// they go; Finish cuts the buffer back to what was written. The buffer, one
// for every chunk of a batch, grows geometrically. The room is not cleared:
// most characters take one or two of the three bytes each may take, and the
// pages of the rest are never touched.
uint8_t* Open(Utf8Bytes& utf8, size_t values) { return utf8.Extend(3 * values); }
void Finish(Utf8Bytes& utf8, const uint8_t* end) { utf8.resize(size_t(end - utf8.data())); }

// The value as a float holds it. x87 arithmetic keeps more bits and a wider
// range until a value is stored: the edge of a box of no vertices, the
// largest float less a negative minimum, would not overflow there, and the
// box would be written otherwise than by every other build.
inline float Single(float value) {
  volatile float stored = value;
  return stored;
}

}  // namespace

bool Uint16ToUtf8(uint16_t value, Utf8Bytes& utf8) {
  if (value > kLargestCodable) return false;
  uint8_t bytes[3];
  utf8.insert(utf8.end(), bytes, PutUtf8(value, bytes));
  return true;
}

uint16_t ZigZag16(int16_t difference) {
  const uint16_t bits = static_cast<uint16_t>(difference);
  return static_cast<uint16_t>((bits << 1) ^ (difference < 0 ? 0xFFFF : 0));
}

int EncodeAttribs(const QuantAttribs& attribs, Utf8Bytes& utf8) {
  const size_t n = attribs.size();
  const size_t start = utf8.size();
  uint8_t* out = Open(utf8, n);
  for (int s = 0; s < kSlots; ++s) {
    // The predictor starts again at every slot and every chunk.
    uint16_t p = 0;
    for (size_t j = size_t(s); j < n; j += kSlots) {
      const uint16_t a = attribs[j];
      const uint16_t za = ZigZag16(static_cast<int16_t>(static_cast<uint16_t>(a - p)));
      if (za > kLargestCodable) {
        Finish(utf8, out);
        if (s < 3) CHECK(Uint16ToUtf8(za, utf8));
        utf8.resize(start);
        return s;
      }
      out = PutUtf8(za, out);
      p = a;
    }
  }
  Finish(utf8, out);
  return kSlots;
}

void EncodeIndices(const ChunkIndices& indices, Utf8Bytes& utf8) {
  uint8_t* out = Open(utf8, indices.size());
  uint16_t index_high_water_mark = 0;
  for (const uint16_t index : indices) {
    if (index > index_high_water_mark || index_high_water_mark - index > kLargestCodable) {
      Finish(utf8, out);
      CHECK(index <= index_high_water_mark);
      CHECK(Uint16ToUtf8(static_cast<uint16_t>(index_high_water_mark - index), utf8));
    }
    out = PutUtf8(static_cast<uint16_t>(index_high_water_mark - index), out);
    if (index == index_high_water_mark) ++index_high_water_mark;
  }
  Finish(utf8, out);
}

void EncodeBounds(const AttribBounds& bounds, const QuantParams& params, Utf8Bytes& utf8) {
  // Divided first, multiplied second, each step in single precision. A
  // product that is not finite or does not fit 32 bits counts as 0: the
  // starting box of a run without vertices of its own writes six zeros,
  // except in a model wider than about 2.6e33, where the largest float over
  // the extent fits 32 bits and is held as any other value. Other values are
  // held to what a box inside the model's bounds can take, 0 to 16383, so a
  // box reaching outside them still writes codable values.
  // In a model wider than the largest float nothing overflows: the starting
  // box is told by its own values.
  const bool starting_box = params.wide_range > 0 && bounds.min[0] > bounds.max[0];
  auto quantize = [&](float x, int s) {
    if (starting_box) return 0;
    const int32_t q = params.wide_range > 0
                          ? QuantizeWidePosition(x, params.min[s], params.wide_range)
                          : TruncateToInt32(Single(Single(Single(x - params.min[s]) / params.range[s]) * 16383.0f));
    return q < 0 ? 0 : q > kBoxLevel ? kBoxLevel : q;
  };
  int32_t low[3];
  for (int s = 0; s < 3; ++s) {
    low[s] = quantize(bounds.min[s], s);
    Uint16ToUtf8(static_cast<uint16_t>(low[s]), utf8);
  }
  for (int s = 0; s < 3; ++s) {
    const int32_t extent = quantize(bounds.max[s], s) - low[s];
    Uint16ToUtf8(static_cast<uint16_t>(extent < 0 ? 0 : extent), utf8);
  }
}

}  // namespace mesh
