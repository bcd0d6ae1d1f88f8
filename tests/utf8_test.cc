#include <gtest/gtest.h>

#include <vector>

#include "mesh/utf8.h"

using namespace mesh;

namespace {

using Bytes = mesh::Utf8Bytes;

TEST(Uint16ToUtf8, WritesEachRangeEdge) {
  struct Case {
    uint16_t value;
    Bytes bytes;
  };
  const Case kCases[] = {
      {0x0000, {0x00}},             {0x007F, {0x7F}},             {0x0080, {0xC2, 0x80}},
      {200, {0xC3, 0x88}},          {0x07FF, {0xDF, 0xBF}},       {0x0800, {0xE0, 0xA0, 0x80}},
      {16383, {0xE3, 0xBF, 0xBF}},  {0xD7FF, {0xED, 0x9F, 0xBF}}, {0xD800, {0xEE, 0x80, 0x80}},
      {0xF6FF, {0xEF, 0xBB, 0xBF}}, {0xF7FF, {0xEF, 0xBF, 0xBF}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    Bytes utf8 = {0x41};
    EXPECT_TRUE(Uint16ToUtf8(c.value, utf8));
    Bytes expected = {0x41};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(utf8, expected);
  }
  for (const uint16_t refused : {0xF800, 0xFFFF}) {
    Bytes utf8 = {0x41};
    EXPECT_FALSE(Uint16ToUtf8(refused, utf8));
    EXPECT_EQ(utf8, Bytes{0x41});
  }
}

TEST(ZigZag16, SmallDifferencesBecomeSmallValues) {
  const std::pair<int16_t, uint16_t> kCases[] = {{0, 0},     {-1, 1},        {1, 2},        {-2, 3},        {2, 4},
                                                 {100, 200}, {-10, 19},      {31743, 63486}, {-31744, 63487},
                                                 {32767, 65534}, {-32768, 65535}};
  for (const auto& [difference, value] : kCases) EXPECT_EQ(ZigZag16(difference), value) << difference;
}

TEST(EncodeAttribs, CodesEachSlotAsDifferences) {
  const QuantAttribs attribs = {100, 200, 300, 511, 1023, 511, 511, 1023, 90, 250, 300, 512, 1000, 0, 511, 1023};
  Bytes utf8;
  EXPECT_EQ(EncodeAttribs(attribs, utf8), kSlots);
  const Bytes expected = {0xC3, 0x88, 0x13, 0xC6, 0x90, 0x64, 0xC9, 0x98, 0x00, 0xCF, 0xBE, 0x02, 0xDF,
                          0xBE, 0x2D, 0xCF, 0xBE, 0xCF, 0xBD, 0xCF, 0xBE, 0x00, 0xDF, 0xBE, 0x00};
  EXPECT_EQ(utf8, expected);
  // Each chunk starts its predictors again, and an empty chunk writes nothing.
  EXPECT_EQ(EncodeAttribs({}, utf8), kSlots);
  EXPECT_EQ(utf8, expected);
  // Differences wrap modulo 65536: from 65535 to 0 is +1.
  Bytes wrapped;
  EXPECT_EQ(EncodeAttribs({65535, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, wrapped), kSlots);
  EXPECT_EQ(wrapped, (Bytes{0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(EncodeIndices, CodesDistancesBelowTheHighWaterMark) {
  const std::pair<ChunkIndices, Bytes> kCases[] = {
      {{0, 1, 2, 0, 2, 3}, {0, 0, 0, 3, 1, 0}},
      {{0, 1, 2, 2, 1, 3, 3, 1, 4}, {0, 0, 0, 1, 2, 0, 1, 3, 0}},
      {{0, 0, 0}, {0, 1, 1}},
      {{}, {}},
  };
  for (const auto& [indices, bytes] : kCases) {
    Bytes utf8;
    EncodeIndices(indices, utf8);
    EXPECT_EQ(utf8, bytes);
  }
}

// Texture coordinates and normals far out of range can lie too far apart to
// code: the coder names the first such slot and leaves the bytes as they
// were, for the caller to say which material it was. Position levels keep
// within 14 bits, so there only a bug gets that far.
TEST(EncodeAttribs, NamesTheSlotThatCannotBeCoded) {
  struct Case {
    int slot;
    uint16_t second;  // the slot's value at the second vertex; the first is 0
    int uncodable;
  };
  const Case kCases[] = {
      {3, 31743, kSlots},  // the largest positive difference that can be written
      {3, 31744, 3},
      {4, static_cast<uint16_t>(-31744), kSlots},
      {4, static_cast<uint16_t>(-31745), 4},
      {7, 40000, kSlots},  // wraps to -25536, which codes
      {6, 33000, 6},  // wraps to -32536, which does not
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " value " << c.second);
    QuantAttribs attribs(16, 0);
    attribs[8 + size_t(c.slot)] = c.second;
    Bytes utf8 = {0x41};
    const int uncodable = EncodeAttribs(attribs, utf8);
    EXPECT_EQ(uncodable, c.uncodable);
    if (uncodable != kSlots) {
      EXPECT_EQ(utf8, Bytes{0x41});
    }
  }
  // The first of two slots that cannot be coded.
  QuantAttribs both(16, 0);
  both[8 + 4] = 32000;
  both[8 + 6] = 32000;
  Bytes utf8;
  EXPECT_EQ(EncodeAttribs(both, utf8), 4);
}

TEST(EncodeDeathTest, UncodableStreamsEndTheRun) {
  QuantAttribs attribs(8, 0);
  attribs[0] = 31744;
  Bytes utf8;
  EXPECT_EXIT((void)EncodeAttribs(attribs, utf8), testing::ExitedWithCode(255),
              "^utf8:[0-9]+ CHECK failed: Uint16ToUtf8\\(za, utf8\\)\n$");
  attribs[0] = static_cast<uint16_t>(-31745);
  EXPECT_EXIT((void)EncodeAttribs(attribs, utf8), testing::ExitedWithCode(255),
              "CHECK failed: Uint16ToUtf8\\(za, utf8\\)");
  attribs[0] = 31743;  // the largest positive difference that can be written
  EXPECT_EQ(EncodeAttribs(attribs, utf8), kSlots);
  EXPECT_EXIT(EncodeIndices({1, 0, 2}, utf8), testing::ExitedWithCode(255),
              "^utf8:[0-9]+ CHECK failed: index <= index_high_water_mark\n$");
  EXPECT_EXIT(EncodeIndices({0, 2, 1}, utf8), testing::ExitedWithCode(255), "index <= index_high_water_mark");
}

TEST(EncodeBounds, QuantisesTheMinimumAndTheExtents) {
  AttribBounds model;
  const float model_min[3] = {0, -2, 0}, model_max[3] = {4, 2, 1};
  for (int s = 0; s < 3; ++s) {
    model.min[s] = model_min[s];
    model.max[s] = model_max[s];
  }
  const QuantParams params = MakeQuantParams(model);

  Bytes utf8;
  EncodeBounds(model, params, utf8);  // the whole model: 16383 on the longest axis
  Bytes expected = {0, 0, 0};
  for (const uint16_t v : {16383, 16383, 4095}) Uint16ToUtf8(v, expected);
  EXPECT_EQ(utf8, expected);

  utf8.clear();
  EncodeBounds(AttribBounds(), params, utf8);  // a run without vertices of its own
  EXPECT_EQ(utf8, Bytes(6, 0));

  // A box reaching outside the model keeps to what positions can take: below
  // 0, above 16383, and beyond what 32 bits hold.
  AttribBounds outside = model;
  outside.min[0] = -8;
  outside.max[0] = 8;
  outside.max[1] = 1e30f;
  utf8.clear();
  EncodeBounds(outside, params, utf8);
  expected = {0, 0, 0};
  for (const uint16_t v : {16383, 0, 4095}) Uint16ToUtf8(v, expected);
  EXPECT_EQ(utf8, expected);
}

}  // namespace
