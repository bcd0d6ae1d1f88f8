/*
 * Checks that the portable and the library-backed shortest-decimal writers give the same text, and
 * that this text is the expected one. One test feeds edge values and random bit patterns of both
 * float widths through a helper that compares the two writers in each form. The other holds both
 * to a table of literal strings, so an error they share would still show. Results are compared as
 * strings, which lets NaN and negative zero be checked like other values.
 */
#include "common/decimal.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using common::DecimalForm;

namespace {

template <typename Number>
void ExpectPortableAsLibrary(Number value) {
  for (const DecimalForm form : {DecimalForm::kShortest, DecimalForm::kFixed}) {
    // Hexfloat names the failing value exactly, without relying on a decimal conversion like the
    // one under test.
    SCOPED_TRACE(testing::Message() << std::hexfloat << value << (form == DecimalForm::kFixed ? " fixed" : ""));
    EXPECT_EQ(common::PortableShortestDecimal(value, form), common::ShortestDecimal(value, form));
  }
}

// Every power of two and its neighbours: there the gap below a value is half
// the gap above it, where a shortest decimal is easiest to get wrong.
template <typename Number>
std::vector<Number> EdgeValues() {
  std::vector<Number> values = {0, -Number(0), std::numeric_limits<Number>::infinity(),
                                -std::numeric_limits<Number>::infinity(), std::numeric_limits<Number>::quiet_NaN(),
                                -std::numeric_limits<Number>::quiet_NaN(), std::numeric_limits<Number>::max(),
                                std::numeric_limits<Number>::min(), std::numeric_limits<Number>::denorm_min()};
  // Starts at the smallest subnormal: for float -125 - 24 = -149, and 2^-149 is denorm_min.
  for (int exponent = std::numeric_limits<Number>::min_exponent - std::numeric_limits<Number>::digits;
       exponent <= std::numeric_limits<Number>::max_exponent; ++exponent) {
    const Number power = std::ldexp(Number(1), exponent);
    // The last exponent, 128 for float, overflows to infinity and is dropped here.
    if (!std::isfinite(power) || power == 0) continue;
    // values[2] is the positive infinity from the list above, used as the upward direction, so the
    // order of that list matters.
    for (const Number value : {power, std::nextafter(power, Number(0)), std::nextafter(power, values[2])})
      values.insert(values.end(), {value, -value});
  }
  for (int exponent = -45; exponent <= 39; ++exponent) {
    const Number power = static_cast<Number>(std::pow(10.0, exponent));
    values.insert(values.end(), {power, std::nextafter(power, Number(0)), std::nextafter(power, values[2])});
  }
  return values;
}

TEST(ShortestDecimal, PortableFormWritesWhatToCharsWrites) {
  for (const float value : EdgeValues<float>()) ExpectPortableAsLibrary(value);
  for (const double value : EdgeValues<double>()) ExpectPortableAsLibrary(value);
  // Any bit pattern; the values checked once by hand over many millions
  // (every float of two binades among them) took an hour of processor time.
  std::mt19937_64 random(26);
  // The fixed seed repeats the same patterns on each run; the float takes the low 32 bits of the
  // double's 64.
  for (int k = 0; k < 20000; ++k) {
    const uint64_t bits = random();
    float single = 0;
    double value = 0;
    const uint32_t low = static_cast<uint32_t>(bits);
    std::memcpy(&single, &low, sizeof single);
    std::memcpy(&value, &bits, sizeof value);
    ExpectPortableAsLibrary(single);
    ExpectPortableAsLibrary(value);
  }
}

TEST(ShortestDecimal, WritesTheShortestDigitsInEachForm) {
  struct Case {
    float value;
    const char* shortest;
    const char* fixed;
  };
  // The shortest form takes the notation with fewer characters, and plain digits on a tie: 10000
  // and 1e+04 both have five, while 100000 has six against five for 1e+05.
  const Case kCases[] = {
      {1.0f / 16383, "6.103888e-05", "0.00006103888"},
      {2, "2", "2"},
      {1e-4f, "1e-04", "0.0001"},
      {1e4f, "10000", "10000"},
      {1e5f, "1e+05", "100000"},
      {123456, "123456", "123456"},
      // Whole numbers beyond 2^24 are written exactly where fixed.
      {50331648, "50331648", "50331648"},
      {1e20f, "1e+20", "100000002004087734272"},
      {FLT_MAX, "3.4028235e+38", "340282346638528859811704183484516925440"},
      {FLT_TRUE_MIN, "1e-45", "0.000000000000000000000000000000000000000000001"},
      {-0.0f, "-0", "-0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shortest);
    for (const bool portable : {false, true}) {
      EXPECT_EQ(portable ? common::PortableShortestDecimal(c.value, DecimalForm::kShortest)
                         : common::ShortestDecimal(c.value),
                c.shortest);
      EXPECT_EQ(portable ? common::PortableShortestDecimal(c.value, DecimalForm::kFixed)
                         : common::ShortestDecimal(c.value, DecimalForm::kFixed),
                c.fixed);
    }
  }
  EXPECT_EQ(common::PortableShortestDecimal(9.461119771003723e-05, DecimalForm::kShortest), "9.461119771003723e-05");
  // The double nearest 1e23 lies just below it, yet one digit is enough to read it back; the fixed
  // form spells out the stored integer.
  EXPECT_EQ(common::PortableShortestDecimal(1e23, DecimalForm::kShortest), "1e+23");
  EXPECT_EQ(common::PortableShortestDecimal(1e23, DecimalForm::kFixed), "99999999999999991611392");
}

}  // namespace
