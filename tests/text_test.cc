/*
 * Checks number parsing, line cutting and case folding. For floats no results are written down:
 * each string goes through strtod and through ParseFloat, and both the stopping point and the bits
 * must agree. Lists hold the odd forms, and generators with fixed seeds supply the decimals in
 * bulk. The other functions are held to small tables.
 */
#include "mesh/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace mesh;

namespace {

// What the readers must match: strtod, then a rounding to single precision.
float StrtodAsFloat(const char* text, const char** stop) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  *stop = end;
  // This second rounding can differ from strtof: 1.0000000596046447754 becomes a double exactly
  // halfway between two floats, then 1.0, where strtof gives 1.00000012.
  return static_cast<float>(value);
}

void ExpectSameAsStrtod(const std::string& text) {
  SCOPED_TRACE(text);
  const char* expected_stop = nullptr;
  const float expected = StrtodAsFloat(text.c_str(), &expected_stop);
  const char* stop = nullptr;
  const float value = ParseFloat(text.c_str(), text.c_str() + text.size(), &stop);
  EXPECT_EQ(stop - text.c_str(), expected_stop - text.c_str());
  uint32_t bits = 0, expected_bits = 0;
  std::memcpy(&bits, &value, 4);
  std::memcpy(&expected_bits, &expected, 4);
  // Bits tell -0 from +0, which == would not; a NaN need only meet a NaN, whatever its sign and
  // payload.
  if (value != value)
    EXPECT_NE(expected, expected);
  else
    EXPECT_EQ(bits, expected_bits);
}

TEST(ParseFloat, ReadsEveryFormLikeStrtod) {
  const char* kCases[] = {
      "0", "-0", "1", "-1.5", " \t\v\f\r 2.25", "+3", ".5", "-.5", "5.", "1e3", "1E-3", "1e", "1e+", "-1.5e+2x",
      "0x1p3", "0X1.8P1", "-0x10", "0x", "inf", "-INF", "infinity", "nan", "-nan(123)", "NaN", "1e39", "-1e39",
      "1e-46", "1e-320", "3.4028235e38", "3.40282357e38", "0.1", "16777217", "1.00000005960464477539",
      "123456789012345678901234567890", "00x1", "", " ", "x", "-", "+", ".", "-.", ".e1", "1,5", "1_0", "\xc2\xa0" "1",
      "0.30000001192092896", "2.5e-45", "1.4e-45", "7.006492321624086e-46",
  };
  for (const char* text : kCases) ExpectSameAsStrtod(text);
}

TEST(ParseFloat, MatchesStrtodOnRandomDecimals) {
  std::mt19937_64 random(12345);
  char text[64];
  for (int i = 0; i < 200000; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(-10, 10)(random);
    // Reaches past both ends of single precision, so some texts become zero, subnormal or
    // infinite.
    const int exponent = std::uniform_int_distribution<int>(-50, 45)(random);
    const int digits = std::uniform_int_distribution<int>(1, 20)(random);
    // %g may write an exponent itself: 9.7 at one digit gives "1e+01", and with "e5" after it both
    // readers must stop at the second e.
    std::snprintf(text, sizeof text, "%.*ge%d", digits, mantissa, exponent);
    ExpectSameAsStrtod(text);
    if (HasFailure()) return;
  }
}

TEST(ParseFloat, MatchesStrtodOnPlainDecimals) {
  // The forms OBJ exporters write, around every length the short path takes.
  std::mt19937_64 random(54321);
  char text[80];
  for (int i = 0; i < 300000; ++i) {
    const double value = std::uniform_real_distribution<double>(-1, 1)(random) *
                         std::pow(10.0, std::uniform_int_distribution<int>(-8, 12)(random));
    // With up to 12 digits before the point and 24 after, many texts hold more digits than 64 bits
    // can.
    const int decimals = std::uniform_int_distribution<int>(0, 24)(random);
    std::snprintf(text, sizeof text, i % 3 == 0 ? "%.*e" : "%.*f", decimals, value);
    ExpectSameAsStrtod(text);
    if (HasFailure()) return;
  }
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; 1e22 is the last
  // power of ten it holds exactly.
  const char* kCases[] = {"9007199254740993", "9007199254740992.5", "1234567890123456789", "12345678901234567890",
                          "0.000000000000000000001", "1e22", "1e23", "4.9e-324", "000000000000000000000001.5",
                          "1.0000000000000000000", "123.456e-25", "-0.0", "-.0e5", "5.e3", "1.5E+2", "7e0x"};
  for (const char* c : kCases) ExpectSameAsStrtod(c);
}

TEST(ParseIndex, ReadsLikeStrtolWithoutOverflow) {
  struct Case {
    const char* text;
    int64_t value;
    int stop;  // characters consumed
  };
  // A value of 0 alone does not show a missing index: "0" consumes one character, "/5" none.
  // Overlong numbers stop growing at 10^17 either way, yet all their digits are consumed.
  const Case kCases[] = {
      {"12", 12, 2},          {" -3/", -3, 3},      {"+7", 7, 2},       {"/5", 0, 0},
      {"  x", 0, 0},          {"-", 0, 0},          {"- 3", 0, 0},      {"0", 0, 1},
      {"-0", 0, 2},           {"12a", 12, 2},       {"\t\v\f\r4", 4, 5},
      {"99999999999999999999999999", 100000000000000000, 26},
      {"-99999999999999999999999999", -100000000000000000, 27},
      {"2147483648", 2147483648, 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const char* stop = nullptr;
    EXPECT_EQ(ParseIndex(c.text, &stop), c.value);
    EXPECT_EQ(stop - c.text, c.stop);
    // Right at the text: white space before the index leaves none.
    const bool spaced = c.text[0] == ' ' || c.text[0] == '\t';
    EXPECT_EQ(ParseIndexHere(c.text, &stop), spaced ? 0 : c.value);
    EXPECT_EQ(stop - c.text, spaced ? 0 : c.stop);
  }
}

TEST(CutLine, CutsAtCommentCarriageReturnOrNul) {
  const std::pair<std::string, std::string> kCases[] = {
      {"v 1 2 3 # c", "v 1 2 3 "}, {"g a\rb", "g a"}, {std::string("g a\0b", 5), "g a"}, {"#x", ""}, {"abc", "abc"}};
  for (const auto& [input, expected] : kCases) {
    // CutLine writes into its argument, so it gets a copy; reading that back as a C string shows
    // the NUL put at the cut.
    std::string text = input;
    char* end = CutLine(text.data());
    EXPECT_EQ(std::string(text.c_str()), expected);
    EXPECT_EQ(end - text.data(), static_cast<long>(expected.size()));
  }
}

TEST(LowerCase, ChangesAsciiLettersOnly) {
  // The two bytes of a UTF-8 capital letter must pass unchanged.
  EXPECT_EQ(LowerCase("Red Brick \xC3\x84Z"), "red brick \xC3\x84z");
}

}  // namespace
