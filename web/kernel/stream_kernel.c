// The hot loops of the batch-file decoder (src/stream_decode.js walks the
// same way in JavaScript and gives the same numbers): one chunk's attribute
// and index streams read straight from UTF-8 into the chunk's arrays.
//
// Built without a C library for wasm32 (see build.js). The page copies the
// file into this module's memory, lays out the chunk's arrays after it and
// calls DecodeChunk per chunk; what went wrong is left in the status record
// for the JavaScript side to tell, since it knows the file and the chunk.

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef int i32;

#define EXPORT(name) __attribute__((export_name(name)))

#include <wasm_simd128.h>

// What the last DecodeChunk met: in which part it stopped (0 before the
// attributes, 1 to 8 a slot's stream, 9 before the indices, 10 the
// indices), at which byte, how many characters of that part it had read,
// whether it stopped on an index outside the chunk and the vertex that
// index named; for each slot whether every number it stored was +0 (bit
// s), and whether a value stored as 16 bits did not fit them (bit s).
struct Status {
  i32 part;
  const u8* byte;
  i32 read;
  i32 outside;
  i32 index;
  i32 zero_slots;
  i32 overflow_slots;
};

// Each slot's decode offset and single-precision scale, as doubles.
struct Params {
  double offsets[8];
  double scales[8];
};

static struct Status status;
static struct Params params;
extern u8 __heap_base;

EXPORT("StatusAddress") struct Status* StatusAddress(void) { return &status; }
EXPORT("ParamsAddress") struct Params* ParamsAddress(void) { return &params; }
EXPORT("HeapBase") u8* HeapBase(void) { return &__heap_base; }

// A character of two or three bytes whose first byte b is at s: its 16-bit
// value in *value and its length, or 0 when the bytes are not a character
// of a batch file. The file is followed by a zero byte, which ends any
// character cut short.
static inline i32 WideCharacter(const u8* s, u32 b, u32* value) {
  if (b - 0xc2 < 0x1e) {
    u32 b1 = s[1] ^ 0x80;
    if (b1 >= 0x40) return 0;
    *value = ((b & 0x1f) << 6) | b1;
    return 2;
  }
  if (b - 0xe0 < 0x10) {
    u32 b1 = s[1] ^ 0x80;
    u32 b2 = s[2] ^ 0x80;
    if ((b1 | b2) >= 0x40) return 0;
    u32 cp = ((b & 0x0f) << 12) | (b1 << 6) | b2;
    // Overlong forms and surrogates are not UTF-8; from U+E000 up the
    // code points stand for the values from 0xD800 up.
    if (cp >= 0xe000) {
      *value = cp - 0x800;
      return 3;
    }
    if (cp < 0x800 || cp >= 0xd800) return 0;
    *value = cp;
    return 3;
  }
  return 0;
}

// The character at s, before end: its value in *value and the byte after
// it, or null when there is none or it is not one.
static inline const u8* NextCharacter(const u8* s, const u8* end, u32* value) {
  if (s >= end) return 0;
  u32 b = *s;
  if (b < 0x80) {
    *value = b;
    return s + 1;
  }
  i32 length = WideCharacter(s, b, value);
  return length ? s + length : 0;
}

// How many of the 16 bytes at s, from the first, are below 0x80: the
// characters of one byte that the loops below take sixteen at a time.
static inline u32 AsciiRun(v128_t bytes) {
  u32 mask = (u32)wasm_i8x16_bitmask(bytes);
  return mask ? (u32)__builtin_ctz(mask) : 16;
}

// Lanes moved up by n (a constant), zeros coming in at the bottom.
#define SHIFT_UP_16(v, n) wasm_i8x16_shuffle(wasm_i8x16_splat(0), v, 16 - 2 * (n), 17 - 2 * (n), 18 - 2 * (n), \
    19 - 2 * (n), 20 - 2 * (n), 21 - 2 * (n), 22 - 2 * (n), 23 - 2 * (n), 24 - 2 * (n), 25 - 2 * (n), 26 - 2 * (n), \
    27 - 2 * (n), 28 - 2 * (n), 29 - 2 * (n), 30 - 2 * (n), 31 - 2 * (n))

// Each 16-bit lane plus every lane below it.
static inline v128_t PrefixSum16(v128_t v) {
  v = wasm_i16x8_add(v, SHIFT_UP_16(v, 1));
  v = wasm_i16x8_add(v, SHIFT_UP_16(v, 2));
  return wasm_i16x8_add(v, SHIFT_UP_16(v, 4));
}

// Stores the 8 16-bit lanes of v at out, out + stride, ...
#define STORE_STRIDED_8(out, stride, v)                   \
  do {                                                    \
    wasm_v128_store16_lane((out), (v), 0);                \
    wasm_v128_store16_lane((out) + (stride), (v), 1);     \
    wasm_v128_store16_lane((out) + 2 * (stride), (v), 2); \
    wasm_v128_store16_lane((out) + 3 * (stride), (v), 3); \
    wasm_v128_store16_lane((out) + 4 * (stride), (v), 4); \
    wasm_v128_store16_lane((out) + 5 * (stride), (v), 5); \
    wasm_v128_store16_lane((out) + 6 * (stride), (v), 6); \
    wasm_v128_store16_lane((out) + 7 * (stride), (v), 7); \
  } while (0)

// Stores the 4 floats of v at out, out + stride, ...
#define STORE_STRIDED(out, stride, v)               \
  do {                                              \
    wasm_v128_store32_lane((out), (v), 0);          \
    wasm_v128_store32_lane((out) + (stride), (v), 1);     \
    wasm_v128_store32_lane((out) + 2 * (stride), (v), 2); \
    wasm_v128_store32_lane((out) + 3 * (stride), (v), 3); \
  } while (0)

// Where a stream stopped: at byte s, after read characters.
static const u8* Stop(const u8* s, u32 read) {
  status.byte = s;
  status.read = (i32)read;
  return 0;
}

// Skips count characters from s; null at a character that is not one.
static const u8* Skip(const u8* s, const u8* end, u32 count) {
  for (u32 k = 0; k < count; ++k) {
    u32 value;
    const u8* next = NextCharacter(s, end, &value);
    if (!next) return Stop(s, k);
    s = next;
  }
  return s;
}

// Whether every value of each slot's stream of the chunk is +0: such a
// stream stores nothing, and DecodeChunk stores its zeros only if the
// caller copies its array (because another slot of it is not all +0).
static u8 all_zero[8];

// Stores +0 at count positions, every stride floats. Seldom called, so
// kept small.
__attribute__((noinline)) static void StoreZeros(float* out, u32 count, u32 stride) {
#pragma clang loop vectorize(disable) unroll(disable)
  for (u32 k = 0; k < count; ++k) out[k * stride] = 0.0f;
}

__attribute__((noinline)) static void StoreZeros16(u16* out, u32 count, u32 stride) {
#pragma clang loop vectorize(disable) unroll(disable)
  for (u32 k = 0; k < count; ++k) out[k * stride] = 0;
}

// The levels of sixteen one-byte zig-zag differences from level on, as
// two vectors of 16-bit lanes.
static inline void LevelLanes(v128_t bytes, u32 level, v128_t* l0, v128_t* l1) {
  v128_t z0 = wasm_u16x8_extend_low_u8x16(bytes);
  v128_t z1 = wasm_u16x8_extend_high_u8x16(bytes);
  v128_t one = wasm_i16x8_splat(1);
  v128_t d0 = wasm_v128_xor(wasm_u16x8_shr(z0, 1), wasm_i16x8_neg(wasm_v128_and(z0, one)));
  v128_t d1 = wasm_v128_xor(wasm_u16x8_shr(z1, 1), wasm_i16x8_neg(wasm_v128_and(z1, one)));
  *l0 = wasm_i16x8_add(PrefixSum16(d0), wasm_i16x8_splat((short)level));
  *l1 = wasm_i16x8_add(PrefixSum16(d1), wasm_i16x8_splat((short)wasm_i16x8_extract_lane(*l0, 7)));
}

// Lane n of the sixteen 16-bit lanes of l0 and l1.
static inline u32 Lane16(v128_t l0, v128_t l1, u32 n) {
  u16 lanes[16];
  wasm_v128_store(lanes, l0);
  wasm_v128_store(lanes + 8, l1);
  return lanes[n];
}

// One slot's stream of count zig-zag differences, from level 0 on: each
// level, read as a signed 16-bit number q, becomes (q + offset) * scale
// rounded once to single precision, stored every stride floats; or with
// levels (the quantised form) q plus the slot's whole offset, stored as
// 16 bits, where a value that does not fit them sets the slot's bit of
// overflow_slots. While every value so far is +0 (a model without normals
// or texture coordinates), runs of unchanged levels store nothing; the
// first other value stores the zeros before it. Inlined into Attribs and
// Levels, each with its own levels.
static inline __attribute__((always_inline)) const u8* Stream(const u8* s, const u8* end, u32 count, void* into,
                                                              u32 stride, u32 slot, const i32 levels) {
  double offset = params.offsets[slot];
  double scale = params.scales[slot];
  i32 whole = (i32)offset;
  // With an integer offset that keeps q + offset within 24 bits, the sum is
  // exact in single precision and so is the product before its one
  // rounding: four lanes of floats give what the doubles give. The
  // quantised form's offset fits 16 bits.
  i32 lanes = levels || (offset >= -16744448.0 && offset <= 16744448.0 && offset == (double)whole);
  v128_t lane_offset = wasm_f32x4_splat((float)offset);
  v128_t lane_scale = wasm_f32x4_splat((float)scale);
  v128_t lane_whole = wasm_i16x8_splat((short)whole);
  float* out = (float*)into;
  u16* out16 = (u16*)into;
  u32 level = 0;
  float number = (float)(offset * scale);
  i32 value = whole;
  u32 over = 0;
  i32 zero = 1;
  u32 k = 0;
  while (k < count) {
    u32 run = 0;
    if (k + 16 <= count && s + 16 <= end) {
      v128_t bytes = wasm_v128_load(s);
      if (zero && !(levels ? (u32)value : __builtin_bit_cast(u32, number)) && !wasm_v128_any_true(bytes)) {
        s += 16;
        out += 16 * stride;
        out16 += 16 * stride;
        k += 16;
        continue;
      }
      if (lanes) run = AsciiRun(bytes);
    }
    if (run >= 4) {
      // The first run characters are differences of one byte; the lanes
      // after them are stored too, and overwritten by the values that
      // follow.
      v128_t l0;
      v128_t l1;
      LevelLanes(wasm_v128_load(s), level, &l0, &l1);
      level = Lane16(l0, l1, run - 1);
      if (levels) {
        // A sum that saturates did not fit; only the run's lanes count.
        v128_t w0 = wasm_i16x8_add_sat(l0, lane_whole);
        v128_t w1 = wasm_i16x8_add_sat(l1, lane_whole);
        u32 wrapped = (u32)wasm_i16x8_bitmask(wasm_i16x8_ne(w0, wasm_i16x8_add(l0, lane_whole))) |
                      ((u32)wasm_i16x8_bitmask(wasm_i16x8_ne(w1, wasm_i16x8_add(l1, lane_whole))) << 8);
        over |= wrapped & ((1u << run) - 1);
        if (zero && wasm_v128_any_true(wasm_v128_or(w0, w1))) {
          StoreZeros16(out16 - k * stride, k, stride);
          zero = 0;
        }
        STORE_STRIDED_8(out16, stride, w0);
        STORE_STRIDED_8(out16 + 8 * stride, stride, w1);
        value = (short)level + whole;
      } else {
        v128_t f0 = wasm_f32x4_convert_i32x4(wasm_i32x4_extend_low_i16x8(l0));
        v128_t f1 = wasm_f32x4_convert_i32x4(wasm_i32x4_extend_high_i16x8(l0));
        v128_t f2 = wasm_f32x4_convert_i32x4(wasm_i32x4_extend_low_i16x8(l1));
        v128_t f3 = wasm_f32x4_convert_i32x4(wasm_i32x4_extend_high_i16x8(l1));
        f0 = wasm_f32x4_mul(wasm_f32x4_add(f0, lane_offset), lane_scale);
        f1 = wasm_f32x4_mul(wasm_f32x4_add(f1, lane_offset), lane_scale);
        f2 = wasm_f32x4_mul(wasm_f32x4_add(f2, lane_offset), lane_scale);
        f3 = wasm_f32x4_mul(wasm_f32x4_add(f3, lane_offset), lane_scale);
        if (zero && wasm_v128_any_true(wasm_v128_or(wasm_v128_or(f0, f1), wasm_v128_or(f2, f3)))) {
          StoreZeros(out - k * stride, k, stride);
          zero = 0;
        }
        STORE_STRIDED(out, stride, f0);
        STORE_STRIDED(out + 4 * stride, stride, f1);
        STORE_STRIDED(out + 8 * stride, stride, f2);
        STORE_STRIDED(out + 12 * stride, stride, f3);
        number = (float)(((double)(short)level + offset) * scale);
      }
      s += run;
      out += run * stride;
      out16 += run * stride;
      k += run;
      continue;
    }
    u32 v;
    const u8* next = NextCharacter(s, end, &v);
    if (!next) break;
    s = next;
    if (v) {
      level = (level + ((v >> 1) ^ (0u - (v & 1)))) & 0xffff;
      if (levels) {
        value = (short)level + whole;
        over |= (u32)(value + 32768) > 0xffff;
      } else {
        number = (float)(((double)(short)level + offset) * scale);
      }
    }
    if (zero && (levels ? (u32)value : __builtin_bit_cast(u32, number))) {
      if (levels) {
        StoreZeros16(out16 - k * stride, k, stride);
      } else {
        StoreZeros(out - k * stride, k, stride);
      }
      zero = 0;
    }
    if (levels) {
      *out16 = (u16)value;
    } else {
      *out = number;
    }
    out += stride;
    out16 += stride;
    ++k;
  }
  all_zero[slot] = (u8)zero;
  if (zero) status.zero_slots |= 1u << slot;
  if (over) status.overflow_slots |= 1u << slot;
  return k < count ? Stop(s, k) : s;
}

static const u8* Attribs(const u8* s, const u8* end, u32 count, float* out, u32 stride, u32 slot) {
  return Stream(s, end, count, out, stride, slot, 0);
}

static const u8* Levels(const u8* s, const u8* end, u32 count, u16* out, u32 stride, u32 slot) {
  return Stream(s, end, count, out, stride, slot, 1);
}

// The index stream of count values: each is the distance below the
// high-water mark, the number of vertices introduced so far, and 0
// introduces the next one. Stores each index plus base as 16 or 32 bits.
static const u8* Indices(const u8* s, const u8* end, u32 count, u32 vertices, u32 base, u8* out, i32 wide) {
  u32 high = 0;
  u32 j = 0;
  const v128_t one = wasm_i8x16_splat(1);
  const v128_t limit = wasm_i32x4_splat((i32)vertices);
  while (j < count) {
    u32 run = 0;
    if (j + 16 <= count && s + 16 <= end) run = AsciiRun(wasm_v128_load(s));
    if (run) {
      // The first run characters are distances of one byte: each index is
      // the mark at the start plus the zeros before it, less its distance.
      // The lanes after them are stored too, and overwritten later.
      v128_t v = wasm_v128_load(s);
      v128_t is_zero = wasm_i8x16_eq(v, wasm_i8x16_splat(0));
      v128_t zeros = wasm_v128_and(is_zero, one);
      v128_t sum = wasm_i8x16_add(zeros, wasm_i8x16_shuffle(wasm_i8x16_splat(0), zeros, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30));
      sum = wasm_i8x16_add(sum, wasm_i8x16_shuffle(wasm_i8x16_splat(0), sum, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29));
      sum = wasm_i8x16_add(sum, wasm_i8x16_shuffle(wasm_i8x16_splat(0), sum, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27));
      sum = wasm_i8x16_add(sum, wasm_i8x16_shuffle(wasm_i8x16_splat(0), sum, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23));
      // The zeros before each lane less its distance lies within -127 to
      // 15: one byte, extended to the 32 bits of the mark.
      v128_t step = wasm_i8x16_sub(wasm_i8x16_sub(sum, zeros), v);
      v128_t low = wasm_i16x8_extend_low_i8x16(step);
      v128_t high16 = wasm_i16x8_extend_high_i8x16(step);
      // Every index of the run must be a vertex of the chunk. It is when
      // the mark is far enough from both ends: each index lies within 127
      // below it and 15 above.
      u32 wanted = (1u << run) - 1;
      i32 fits = high >= 127 && high + 16 <= vertices;
      if (!fits) {
        // Compared unsigned, an index below 0 is huge.
        v128_t mark = wasm_i32x4_splat((i32)high);
        v128_t in0 = wasm_u32x4_lt(wasm_i32x4_add(mark, wasm_i32x4_extend_low_i16x8(low)), limit);
        v128_t in1 = wasm_u32x4_lt(wasm_i32x4_add(mark, wasm_i32x4_extend_high_i16x8(low)), limit);
        v128_t in2 = wasm_u32x4_lt(wasm_i32x4_add(mark, wasm_i32x4_extend_low_i16x8(high16)), limit);
        v128_t in3 = wasm_u32x4_lt(wasm_i32x4_add(mark, wasm_i32x4_extend_high_i16x8(high16)), limit);
        v128_t inside = wasm_i8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(in0, in1), wasm_i16x8_narrow_i32x4(in2, in3));
        fits = ((u32)wasm_i8x16_bitmask(inside) & wanted) == wanted;
      }
      if (fits) {
        if (wide) {
          v128_t b = wasm_i32x4_splat((i32)(high + base));
          u32* o = (u32*)out + j;
          wasm_v128_store(o, wasm_i32x4_add(wasm_i32x4_extend_low_i16x8(low), b));
          wasm_v128_store(o + 4, wasm_i32x4_add(wasm_i32x4_extend_high_i16x8(low), b));
          wasm_v128_store(o + 8, wasm_i32x4_add(wasm_i32x4_extend_low_i16x8(high16), b));
          wasm_v128_store(o + 12, wasm_i32x4_add(wasm_i32x4_extend_high_i16x8(high16), b));
        } else {
          // The batch's numbers fit 16 bits here.
          v128_t b = wasm_i16x8_splat((short)(high + base));
          u16* o = (u16*)out + j;
          wasm_v128_store(o, wasm_i16x8_add(low, b));
          wasm_v128_store(o + 8, wasm_i16x8_add(high16, b));
        }
        high += (u32)__builtin_popcount((u32)wasm_i8x16_bitmask(is_zero) & wanted);
        s += run;
        j += run;
        continue;
      }
    }
    u32 v;
    const u8* next = NextCharacter(s, end, &v);
    if (!next) break;
    s = next;
    u32 index = high - v;
    if (index >= vertices) {
      status.outside = 1;
      status.index = (i32)index;
      break;
    }
    high += v == 0;
    if (wide) {
      ((u32*)out)[j] = index + base;
    } else {
      ((u16*)out)[j] = (u16)(index + base);
    }
    ++j;
  }
  return j < count ? Stop(s, j) : s;
}

// One chunk from byte at of a file that ends at end: gap characters before
// its attributes, the 8 streams of its vertices into positions, texcoords
// and normals (3, 2 and 3 values a vertex: floats, or the quantised form's
// 16-bit values for the arrays whose bits of kArrays quantised holds),
// before_indices characters,
// then index_count indices. Returns the byte after the chunk, or -1 - the
// byte of the character where it stopped, with the status saying why.
EXPORT("DecodeChunk")
i32 DecodeChunk(const u8* at, const u8* end, u32 gap, u32 vertices, u32 before_indices, u32 index_count,
                u32 base, u8* indices, i32 wide, float* positions, float* texcoords, float* normals,
                u32 quantised) {
  static const u8 kStrides[8] = {3, 3, 3, 2, 2, 3, 3, 3};
  static const u8 kComponents[8] = {0, 1, 2, 0, 1, 0, 1, 2};
  static const u8 kArrays[8] = {0x07, 0x07, 0x07, 0x18, 0x18, 0xe0, 0xe0, 0xe0};
  status.part = 0;
  status.byte = 0;
  status.read = 0;
  status.outside = 0;
  status.index = 0;
  status.zero_slots = 0;
  status.overflow_slots = 0;
  const u8* s = Skip(at, end, gap);
  if (!s) return -1;
  for (u32 slot = 0; slot < 8; ++slot) {
    float* out = (slot < 3 ? positions : slot < 5 ? texcoords : normals);
    status.part = (i32)slot + 1;
    const u8* next = quantised & kArrays[slot]
        ? Levels(s, end, vertices, (u16*)out + kComponents[slot], kStrides[slot], slot)
        : Attribs(s, end, vertices, out + kComponents[slot], kStrides[slot], slot);
    if (!next) return -1;
    s = next;
  }
  // Each array is copied unless all its slots are +0: then the zeros of
  // a slot that stored none must be stored.
  for (u32 slot = 0; slot < 8; ++slot) {
    u32 array = kArrays[slot];
    if (!all_zero[slot] || (status.zero_slots & array) == array) continue;
    float* out = slot < 3 ? positions : slot < 5 ? texcoords : normals;
    if (quantised & array) {
      StoreZeros16((u16*)out + kComponents[slot], vertices, kStrides[slot]);
    } else {
      StoreZeros(out + kComponents[slot], vertices, kStrides[slot]);
    }
  }
  status.part = 9;
  const u8* next = Skip(s, end, before_indices);
  if (!next) return -1;
  status.part = 10;
  s = Indices(next, end, index_count, vertices, base, indices, wide);
  if (!s) return -1;
  return (i32)s;
}
