// meshcenter's line handling where the golden cases cannot reach: every byte
// value in trimming, the rounding of numbers, and lines cut across the
// reader's blocks.
#include "center/center.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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
