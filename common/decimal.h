// Numbers as the shortest decimals that read back as the same value, as
// std::to_chars writes them. Header only, for both programs. The C++ library
// of WebAssembly builds (libc++ 14) has no floating-point to_chars; there the
// same bytes come from the portable form below, which finds the shortest
// digits with printf and checks each candidate by reading it back with
// strtof or strtod: both are correctly rounded in every C library the
// programs are built with.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace common {

// How a number is written: the shorter of fixed and scientific notation
// (fixed on a tie), or always fixed.
enum class DecimalForm { kShortest, kFixed };

namespace decimal_internal {

template <typename Number>
struct Limits;
template <>
struct Limits<float> {
  static constexpr int kMostDigits = 9;        // always enough to read back
  static constexpr double kFirstWide = 16777216;  // 2^24: from here on, gaps between floats exceed 1
  static float Read(const char* text) { return std::strtof(text, nullptr); }
};
template <>
struct Limits<double> {
  static constexpr int kMostDigits = 17;
  static constexpr double kFirstWide = 9007199254740992;  // 2^53
  static double Read(const char* text) { return std::strtod(text, nullptr); }
};

// `digits` (no leading zero) times 10^exponent.
struct Digits {
  uint64_t digits = 0;
  int exponent = 0;
};

template <typename Number>
Number ReadBack(const Digits& candidate) {
  char text[48];
  std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(candidate.digits), candidate.exponent);
  return Limits<Number>::Read(text);
}

// The fewest digits that read back as `value` (positive and finite). Of
// those, the nearest to it: printf rounds to nearest, ties to even. Where
// that one misses, at a power of two whose lower gap is half the upper, the
// neighbour on the value's other side may still read back; which side that
// is shows in what the nearest reads back as, since reading keeps the order.
template <typename Number>
Digits ShortestDigits(Number value) {
  uint64_t power = 1;  // 10^(count - 1)
  for (int count = 1;; ++count, power *= 10) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*e", count - 1, static_cast<double>(value));
    Digits nearest;
    const char* c = text;
    for (; *c != 'e'; ++c)
      if (*c != '.') nearest.digits = nearest.digits * 10 + uint64_t(*c - '0');
    nearest.exponent = std::atoi(c + 1) - (count - 1);
    const Number read = ReadBack<Number>(nearest);
    if (read == value || count == Limits<Number>::kMostDigits) return nearest;
    Digits other = nearest;
    if (read < value) {
      if (++other.digits == power * 10) other = Digits{power, nearest.exponent + 1};
    } else if (--other.digits < power) {
      other = Digits{power * 10 - 1, nearest.exponent - 1};
    }
    if (ReadBack<Number>(other) == value) {
      while (other.digits % 10 == 0) {
        other.digits /= 10;
        ++other.exponent;
      }
      return other;
    }
  }
}

inline std::string DigitText(uint64_t digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(digits));
  return text;
}

// Fixed notation: the shortest digits in place, padded with zeros. A whole
// number too large for every integer to have its own value is written
// exactly, as printf's "%.0f" writes it.
template <typename Number>
std::string Fixed(Number value, const Digits& shortest) {
  if (static_cast<double>(value) >= Limits<Number>::kFirstWide) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
    return text;
  }
  const std::string digits = DigitText(shortest.digits);
  const int count = static_cast<int>(digits.size());
  if (shortest.exponent >= 0) return digits + std::string(size_t(shortest.exponent), '0');
  const int point = count + shortest.exponent;  // digits before the point
  if (point > 0) return digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  return "0." + std::string(size_t(-point), '0') + digits;
}

// Scientific notation as printf's "%e" writes it: one digit before the point,
// at least two of the exponent.
inline std::string Scientific(const Digits& shortest) {
  const std::string digits = DigitText(shortest.digits);
  const int exponent = shortest.exponent + static_cast<int>(digits.size()) - 1;
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  char tail[16];
  std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return text + tail;
}

}  // namespace decimal_internal

// The portable form of ShortestDecimal, for every build; the others use it
// where their library lacks to_chars, and tests compare the two.
template <typename Number>
std::string PortableShortestDecimal(Number value, DecimalForm form) {
  using namespace decimal_internal;
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isnan(value)) return sign + "nan";
  if (std::isinf(value)) return sign + "inf";
  if (value == 0) return sign + "0";
  const Number magnitude = std::fabs(value);
  const Digits shortest = ShortestDigits(magnitude);
  if (form == DecimalForm::kShortest) {
    // Fixed notation when it is no longer than scientific.
    const int count = static_cast<int>(DigitText(shortest.digits).size());
    const int lowest = count == 1 ? -3 : -(count + 3);
    const int highest = count == 1 ? 4 : 5;
    if (shortest.exponent < lowest || shortest.exponent > highest) return sign + Scientific(shortest);
  }
  return sign + Fixed(magnitude, shortest);
}

// `value` as the shortest decimal that reads back as it, in `form`; for
// float and double.
template <typename Number>
std::string ShortestDecimal(Number value, DecimalForm form = DecimalForm::kShortest) {
#if defined(__cpp_lib_to_chars)
  // Fixed notation of the largest double takes 309 digits, of the smallest
  // a point and 324 digits after it.
  char text[400];
  const std::to_chars_result result =
      form == DecimalForm::kFixed ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                                  : std::to_chars(text, text + sizeof text, value);
  return result.ec == std::errc() ? std::string(text, result.ptr) : PortableShortestDecimal(value, form);
#else
  return PortableShortestDecimal(value, form);
#endif
}

// Reads the decimal at `first` as std::from_chars does, correctly rounded;
// returns the end of the number, or nullptr when there is none, when it is
// out of range, or when the C++ library cannot read decimals (WebAssembly's):
// then strtod, as correctly rounded, reads the same text to the same double.
inline const char* ReadDecimal(const char* first, const char* last, double* value) {
#if defined(__cpp_lib_to_chars)
  const std::from_chars_result result = std::from_chars(first, last, *value);
  return result.ec == std::errc() ? result.ptr : nullptr;
#else
  (void)first, (void)last, (void)value;
  return nullptr;
#endif
}

}  // namespace common
