/*
 * Checks the arithmetic that turns float vertex attributes into 16-bit levels, and the parameters
 * that turn levels back into floats. A vertex is kSlots consecutive values: three positions, two
 * texture coordinates and three normal components. UpdateBounds widens a box over the vertices,
 * MakeQuantParams derives minimum, range, offset and scale from that box, and QuantizeAttribs
 * applies them to whole arrays as QuantizeValue does to one value. Levels are compared exactly,
 * because truncating and rounding can differ by one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "mesh/quantize.h"

using namespace mesh;

namespace {

// Gives the bit pattern, so that a scale can be compared to the last bit. memcpy reads it without
// breaking the aliasing rules.
uint32_t Bits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Bounds of the given vertices (positions only; the other slots stay 0).
AttribBounds PositionBounds(const std::vector<std::array<float, 3>>& points) {
  FloatAttribs attribs;
  for (const auto& p : points) attribs.insert(attribs.end(), {p[0], p[1], p[2], 0, 0, 0, 0, 0});
  AttribBounds bounds;
  UpdateBounds(bounds, attribs);
  return bounds;
}

TEST(TruncateToInt32, TruncatesTowardZeroAndZeroesWhatDoesNotFit) {
  const float kInf = std::numeric_limits<float>::infinity();
  // The limits are not symmetric: -2147483648 is itself an int32_t and is kept, while 2147483648
  // is one too large and gives 0. 2147483520 is the largest float below that limit, and
  // -2147483904 the next float below the lower one.
  const std::pair<float, int32_t> kCases[] = {
      {-4095.75f, -4095}, {0.999f, 0},          {-0.999f, 0},          {16383.0f, 16383},
      {2147483520.0f, 2147483520},              {-2147483648.0f, INT32_MIN},
      {2147483648.0f, 0}, {-2147483904.0f, 0},  {kInf, 0},             {-kInf, 0},
      {std::nanf(""), 0}, {1e30f, 0},
  };
  for (const auto& [value, expected] : kCases) EXPECT_EQ(TruncateToInt32(value), expected) << value;
}

TEST(MakeQuantParams, SharesOneRangeOverThePositions) {
  // x 0..4, y -2..2, z 0..1: the range is 4 on every axis.
  const QuantParams params = MakeQuantParams(PositionBounds({{0, -2, 0}, {4, 2, 1}}));
  // An offset is min * level / range, truncated toward zero: y gives -2 * 16383 / 4 = -8191.5, so
  // -8191, and a normal gives -1 * 1023 / 2 = -511.5, so -511.
  const int32_t offsets[kSlots] = {0, -8191, 0, 0, 0, -511, -511, -511};
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(params.decode.offset[s], offsets[s]) << s;
  EXPECT_EQ(params.decode.scale[0], 4.0f / 16383.0f);
  EXPECT_EQ(params.decode.scale[2], 4.0f / 16383.0f);
  // Compared as bits because the normals' scale is 1/511 and not their range over their level,
  // 2/1023, which differs from it by only about a thousandth.
  EXPECT_EQ(Bits(params.decode.scale[3]), 0x3A802008u);  // 1/1023
  EXPECT_EQ(Bits(params.decode.scale[5]), 0x3B004020u);  // 1/511
  const int32_t levels[kSlots] = {16383, 16383, 16383, 1023, 1023, 1023, 1023, 1023};
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(params.max_level[s], levels[s]);

  const FloatAttribs vertex = {4, 2, 1, 0, 0, 0, 0, 0};
  QuantAttribs quant;
  QuantizeAttribs(vertex, params, quant);
  // z has its own minimum but the shared range, so it reaches only 1 / 4 * 16383 = 4095.75, cut to
  // 4095. A normal component of 0 lies in the middle of -1..1: 511.5, cut to 511.
  EXPECT_EQ(quant, (QuantAttribs{16383, 16383, 4095, 0, 0, 511, 511, 511}));

  // Truncated, not rounded: -1 * 16383 / 4 is -4095.75.
  const QuantParams shifted = MakeQuantParams(PositionBounds({{-1, 0, 0}, {3, 1, 1}}));
  EXPECT_EQ(shifted.decode.offset[0], -4095);
  EXPECT_EQ(QuantizeValue(-1, shifted.min[0], shifted.range[0], 16383), 0);
}

TEST(QuantizeValue, TruncatesTextureAndNormalValues) {
  struct Case {
    float x, min, range;
    uint16_t level;
    int32_t value;
  };
  // Nothing is clamped: 1.5 gives 1534.5, cut to 1534, and -0.5 gives -511.5, cut to -511 and not
  // -512. Only a level that no int32_t holds, such as that of 1e10, or a NaN becomes 0.
  const Case kCases[] = {
      {1.0f, 0, 1, 1023, 1023}, {0.999f, 0, 1, 1023, 1021}, {0.5f, 0, 1, 1023, 511},  {1.5f, 0, 1, 1023, 1534},
      {-0.5f, 0, 1, 1023, -511}, {-1, -1, 2, 1023, 0},      {0, -1, 2, 1023, 511},    {1, -1, 2, 1023, 1023},
      {0.5f, -1, 2, 1023, 767}, {1e10f, 0, 1, 1023, 0},     {std::nanf(""), 0, 1, 1023, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(QuantizeValue(c.x, c.min, c.range, c.level), c.value) << c.x;
  // Only the low 16 bits are stored.
  QuantAttribs quant(20, 7);
  // The array starts with 20 old values, so the comparison also shows that the output is replaced
  // and resized to the input's 8. The level -511 is stored as 65536 - 511 = 65025.
  QuantizeAttribs({0, 0, 0, -0.5f, 1.5f, 0, 0, 0}, MakeQuantParams(PositionBounds({{0, 0, 0}, {1, 1, 1}})), quant);
  EXPECT_EQ(quant, (QuantAttribs{0, 0, 0, 65025, 1534, 511, 511, 511}));
}

// The kept levels end at the floats whose levels truncate to 15871 and
// -15872; the next float out truncates to 15872 or -15873.
TEST(LevelFits, EndsAtTheLastLevelThatTruncatesIntoRange) {
  struct Case {
    bool normal;  // else a texture coordinate
    float value;
    bool fits;
    int32_t level;
  };
  // The limits follow from the level formula: 15872 / 1023 is about 15.51515 for a texture
  // coordinate, and 2 * 15872 / 1023 - 1 is about 30.0303 for a normal.
  const Case kCases[] = {
      {false, 15.515151f, true, 15871},   {false, 15.515152f, false, 15872},
      {false, -15.5161285f, true, -15872}, {false, -15.5161295f, false, -15873},
      {true, 30.030302f, true, 15871},    {true, 30.030304f, false, 15872},
      {true, -32.0322571f, true, -15872}, {true, -32.0322609f, false, -15873},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.normal ? NormalLevelFits(c.value) : TexcoordLevelFits(c.value), c.fits);
    EXPECT_EQ(c.normal ? QuantizeValue(c.value, -1, 2, 1023) : QuantizeValue(c.value, 0, 1, 1023), c.level);
  }
}

TEST(UpdateBounds, EmptyArrayChangesNothing) {
  AttribBounds bounds;
  UpdateBounds(bounds, {});
  for (int s = 0; s < kSlots; ++s) {
    // An untouched box has its minimum above its maximum, which marks it as empty and lets the
    // first ordinary value replace both.
    EXPECT_EQ(bounds.min[s], kLargestFloat);
    EXPECT_EQ(bounds.max[s], -kLargestFloat);
  }
}

// Without an extent to divide by, the parameters stay finite and a single
// point decodes back to itself within one quantisation step.
// Arrays large enough to be worked on in pieces give what one pass in order
// gives, bit for bit: the first of equal extremes (0 and -0) stays, NaNs
// change nothing, and a starting box takes part.
TEST(UpdateBounds, LargeArraysAsInOnePass) {
  // The fixed seed gives the same arrays on every run.
  std::mt19937 random(3);
  const float kValues[] = {0.0f, -0.0f, 1.5f, -1.5f, std::numeric_limits<float>::quiet_NaN(), 7.0f, -7.0f};
  for (int round = 0; round < 4; ++round) {
    // First only zeros of either sign and NaNs, then larger values too.
    FloatAttribs attribs(size_t(kSlots) * 300001);
    for (float& x : attribs)
      x = random() % 50 == 0 ? kValues[round < 2 ? (random() % 2 == 0 ? random() % 2 : 4) : random() % 7]
                             : (round % 2 == 0 ? 0.0f : -0.0f);
    AttribBounds expected;
    // The odd rounds start with slot 3 at 0 while the array is mostly -0. The two compare equal,
    // so the 0 must survive until a truly smaller or larger value comes.
    if (round % 2 == 1) expected.min[3] = expected.max[3] = 0.0f;
    AttribBounds bounds = expected;
    for (size_t i = 0; i < attribs.size(); i += kSlots)
      for (int s = 0; s < kSlots; ++s) {
        // A strict comparison is false for equal values and for NaN. That alone keeps the first of
        // 0 and -0 and passes over NaNs.
        if (attribs[i + s] < expected.min[s]) expected.min[s] = attribs[i + s];
        if (attribs[i + s] > expected.max[s]) expected.max[s] = attribs[i + s];
      }
    UpdateBounds(bounds, attribs);
    // Compared as bytes, since == would take 0 and -0 for the same value.
    EXPECT_EQ(std::memcmp(&bounds, &expected, sizeof bounds), 0);
    QuantParams params = MakeQuantParams(expected);
    QuantAttribs quant, one_by_one;
    QuantizeAttribs(attribs, params, quant);
    for (size_t i = 0; i < attribs.size(); ++i)
      one_by_one.push_back(static_cast<uint16_t>(QuantizeValue(attribs[i], params.min[i % kSlots], params.range[i % kSlots],
                                                               static_cast<uint16_t>(params.max_level[i % kSlots]))));
    EXPECT_TRUE(quant == one_by_one);
  }
}

TEST(MakeQuantParams, ModelsWithoutExtentGetFiniteParameters) {
  const QuantParams empty = MakeQuantParams(AttribBounds());
  for (int s = 0; s < 3; ++s) {
    // An empty box is treated as if its range were 1, which gives offset 0 and scale 1/16383.
    EXPECT_EQ(empty.decode.offset[s], 0);
    EXPECT_EQ(empty.decode.scale[s], 1.0f / 16383.0f);
  }

  const float kInf = std::numeric_limits<float>::infinity();
  const std::vector<std::array<float, 3>> kPoints = {{2, -3, 0.5f}, {0, 0, 0}, {-1e6f, 1e-3f, 7}, {1e-30f, 0, 0}};
  for (const auto& point : kPoints) {
    SCOPED_TRACE(testing::Message() << point[0] << " " << point[1] << " " << point[2]);
    // The same point twice makes minimum and maximum equal on every axis.
    const QuantParams params = MakeQuantParams(PositionBounds({point, point}));
    FloatAttribs vertex = {point[0], point[1], point[2], 0, 0, 0, 0, 0};
    QuantAttribs quant;
    QuantizeAttribs(vertex, params, quant);
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(quant[size_t(s)], 0);
      const float scale = params.decode.scale[s];
      ASSERT_TRUE(std::isfinite(scale) && scale > 0);
      // The level is 0, so the offset alone has to carry the position. Truncating it loses less
      // than one step; the factor 1.001 leaves room for rounding.
      const double decoded = double(params.decode.offset[s]) * double(scale);
      EXPECT_NEAR(decoded, point[size_t(s)], double(scale) * 1.001);
    }
  }

  // Infinite coordinates: finite parameters, and the values still come out.
  const QuantParams infinite = MakeQuantParams(PositionBounds({{-kInf, 0, 0}, {1, kInf, 2}}));
  for (int s = 0; s < 3; ++s) {
    // An infinite scale or minimum would turn the decoded values of the whole axis into infinities
    // or NaNs.
    EXPECT_TRUE(std::isfinite(infinite.decode.scale[s]));
    EXPECT_TRUE(std::isfinite(infinite.min[s]));
  }
}

}  // namespace
