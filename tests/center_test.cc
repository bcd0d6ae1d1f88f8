// meshcenter's line handling where the golden cases cannot reach: every byte
// value in trimming, the rounding of numbers, and lines cut across the
// reader's blocks.
#include "center/center.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace center;

namespace {

bool IsCLocaleSpace(int byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

TEST(TrimWhitespace, TrimsExactlyTheSixWhiteSpaceBytes) {
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char c = static_cast<char>(byte);
    char text[] = {c, c, 'x', c, 'y', c, '\0'};
    char* end = text + 6;
    const char* trimmed = TrimWhitespace(text, &end);
    EXPECT_EQ(*end, '\0');
    const std::string expected = IsCLocaleSpace(byte) ? std::string{'x', c, 'y'} : std::string(text, 6);
    EXPECT_EQ(std::string(trimmed), expected);
  }
}

TEST(TrimWhitespace, AllWhiteTextBecomesEmpty) {
  char text[] = " \t\n\v\f\r";
  char* end = text + 6;
  const char* trimmed = TrimWhitespace(text, &end);
  EXPECT_EQ(std::string(trimmed), "");
  EXPECT_EQ(end, trimmed);  // the end of the empty text is its start
  EXPECT_TRUE(trimmed >= text && trimmed <= text + 6);
}

TEST(ParsePoint3, RoundsTheDoubleNotTheDecimal) {
  // Just above the midpoint between 1 and the next float: strtof rounds up,
  // but the double is exactly the midpoint and then rounds to even, to 1.
  const Point3 point = ParsePoint3("1.0000000596046447763 -1.0000000596046447763 0.1");
  EXPECT_EQ(point.x, 1.0f);
  EXPECT_EQ(point.y, -1.0f);
  EXPECT_EQ(point.z, 0.1f);
}

// A coordinate is written with six decimals where they read back as its
// float, and otherwise with the fewest that do: a model a millimetre across
// keeps its steps, and one whose six decimals are exact keeps its bytes.
TEST(FormatCoordinate, WritesSixDecimalsWhereTheyAreExactAndTheShortestElse) {
  const auto float_of_bits = [](uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  };
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    double printed;
    float value;
    const char* text;
  };
  const Case kCases[] = {
      {1.0, 1.0f, "1.000000"},
      {0.1f, 0.1f, "0.100000"},
      {-0.0f, -0.0f, "-0.000000"},
      {15.999999f, 15.999999f, "15.999999"},
      {3.4028235e38f, 3.4028235e38f, "340282346638528859811704183484516925440.000000"},
      {kInf, kInf, "inf"},
      {-kInf, -kInf, "-inf"},
      {0.1234567f, 0.1234567f, "0.1234567"},
      {1e-7f, 1e-7f, "0.0000001"},
      {-2.5e-7f, -2.5e-7f, "-0.00000025"},
      {0.00052495f, 0.00052495f, "0.00052495"},
      {1e-45f, 1e-45f, "0.000000000000000000000000000000000000000000001"},
      // The one float whose shortest decimal lies so near the midpoint to the
      // next that it reads back, through a double, as that: one digit more.
      {float_of_bits(0x15ae43fd), float_of_bits(0x15ae43fd), "0.000000000000000000000000070385307"},
      // Where sums are formed in extended precision the text of the printed
      // double is kept as long as it reads back as the rounded float.
      {-499.949987791478634, -499.94998168945312f, "-499.949988"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    char text[kCoordinateChars];
    const size_t length = FormatCoordinate(c.printed, c.value, text);
    EXPECT_EQ(std::string(text, length), c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(static_cast<float>(std::strtod(std::string(text, length).c_str(), nullptr)), c.value);
    }
  }
}

// The first pass over `text`.
void Measure(const std::string& text, VertexBounds& bounds, std::vector<LibraryLine>* libraries = nullptr) {
  FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  LineReader reader(file);
  EXPECT_EQ(MeasureVertices(reader, bounds, libraries), PassEnd::kDone);
  std::fclose(file);
}

// Both ends of the box far out on one side: their sum overflows, and the
// centre comes from their halves. Infinities and NaN stay out of the box.
TEST(ComputeShift, TakesTheCentreFromTheHalvesWhereTheSumOverflows) {
  VertexBounds bounds;
  bounds.min[0] = 3e38f;
  bounds.max[0] = 3.4e38f;
  bounds.min[1] = -3.4028235e38f;
  bounds.max[1] = -3.4028235e38f;
  bounds.min[2] = 1.0f;
  bounds.max[2] = 3.0f;
  const Point3 shift = ComputeShift(bounds);
  EXPECT_EQ(shift.x, -(1.5e38f + 1.7e38f));
  EXPECT_EQ(shift.y, 3.4028235e38f);
  EXPECT_EQ(shift.z, -2.0f);

  VertexBounds measured;
  Measure("v inf 1 -inf\nv 1e400 nan 2\nv 2 3 1e39\nv 4 5 4\n", measured);
  EXPECT_EQ(measured.vertex_count, 4);
  EXPECT_EQ(measured.min[0], 2.0f);
  EXPECT_EQ(measured.max[0], 4.0f);
  EXPECT_EQ(measured.min[1], 1.0f);
  EXPECT_EQ(measured.max[1], 5.0f);
  EXPECT_EQ(measured.min[2], 2.0f);
  EXPECT_EQ(measured.max[2], 4.0f);
}

// The library names as the compressor reads them: after the keyword and its
// white space, up to a comment.
TEST(MeasureVertices, ListsTheLibrariesTheModelNames) {
  VertexBounds bounds;
  std::vector<LibraryLine> libraries;
  Measure("mtllib a.mtl\n  mtllib \tb c.mtl # old\nv 0 0 0\nmtllibd.mtl\nusemtl a\nmtllib\n", bounds, &libraries);
  ASSERT_EQ(libraries.size(), 4u);
  const std::pair<std::string, uint64_t> kExpected[] = {{"a.mtl", 1}, {"b c.mtl ", 2}, {"d.mtl", 4}, {"", 6}};
  for (size_t i = 0; i < libraries.size(); ++i) {
    EXPECT_EQ(libraries[i].name, kExpected[i].first);
    EXPECT_EQ(libraries[i].line, kExpected[i].second);
  }
}

// Every line of `text` as LineReader gives it with blocks of `block_size`,
// read twice around a Rewind.
std::vector<std::string> ReadLines(const std::string& text, size_t block_size) {
  FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  LineReader reader(file, block_size);
  std::vector<std::string> lines;
  for (int pass = 0; pass < 2; ++pass) {
    size_t length = 0;
    while (const char* line = reader.NextLine(&length)) {
      EXPECT_EQ(line[length], '\0');
      lines.emplace_back(line, length);
    }
    EXPECT_FALSE(reader.Failed());
    if (pass == 0) {
      EXPECT_TRUE(reader.Rewind());
    }
  }
  std::fclose(file);
  return lines;
}

TEST(LineReader, GivesWholeLinesWhateverTheBlockSize) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    Lines lines;
  };
  const std::string long_line(100, 'x');
  const Case kCases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n\nbc\r\n", {"a", "", "bc"}},
      {"a\rb\r\rc\r", {"a", "b", "", "c"}},  // classic Mac OS line ends
      {"a\r\r\nb\n\rc", {"a", "", "b", "", "c"}},
      {long_line + "\n" + "yz", {long_line, "yz"}},
      {std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string(1, '\0')}},
  };
  for (const size_t block_size : {1, 2, 3, 7, 64 * 1024}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "block " << block_size << ", text of " << c.text.size());
      Lines twice = c.lines;
      twice.insert(twice.end(), c.lines.begin(), c.lines.end());
      EXPECT_EQ(ReadLines(c.text, block_size), twice);
    }
  }
}

}  // namespace
