// White space, letter case and numbers of OBJ and MTL text, handled as the C
// library handles them in the default locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/white_space.h"

namespace mesh {

// The standard white space: space, tab, line feed, vertical tab, form feed and
// carriage return. Bytes above 127 never are.
inline bool IsSpace(char c) { return common::IsWhiteSpace(c); }

inline const char* SkipSpace(const char* text) {
  while (IsSpace(*text)) ++text;
  return text;
}
inline char* SkipSpace(char* text) {
  while (IsSpace(*text)) ++text;
  return text;
}

// UTF-8's byte-order mark, which some tools write at the start of a file.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lower-cases the ASCII letters, as tolower does in the default locale.
std::string LowerCase(const char* text, size_t length);
inline std::string LowerCase(const char* text) { return LowerCase(text, std::strlen(text)); }

// Cuts the line at its first '#', carriage return or NUL, writing a NUL
// there; returns the cut, the new end of the text.
char* CutLine(char* text);

// Cuts a line that names a material (newmtl, usemtl) as CutLine does, but a
// '#' that begins the name is part of it: converters name materials
// #mat_1_0 and the like. The name then ends at the next '#'. `name` points
// just past the keyword.
char* CutNamingLine(char* text, char* name);

// The text after a texture statement's keyword without the statement's
// options (-o 0 0 0, -clamp on and the other standard ones) and their values,
// leading white space skipped: the file name, inner and trailing spaces
// kept. An unknown option begins the name. `end` points at the NUL that ends
// the text.
const char* SkipTextureOptions(const char* text, const char* end);

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal m * 10^e, for m below 2^53 and e from -22 to 22, as strtod
// gives it: both m and 10^e are exact doubles, and IEEE arithmetic rounds
// their product or quotient correctly, once. False when the text is longer or
// larger than that, or when doubles are computed in extended precision (x87),
// which would round twice. `text` starts at the first digit or point. Inline,
// with ParseFloat's first steps: the readers ask for nearly every number.
inline bool ParseShortDecimal(const char* text, bool negative, double* value, const char** stop) {
#if defined(__i386__) && !defined(__SSE2_MATH__)
  (void)text, (void)negative, (void)value, (void)stop;
  return false;
#else
  static const double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Leading zeros add nothing to the mantissa, so the digits after them are
  // counted by where they end, not one by one; more than 19 of them may wrap
  // the mantissa around, and then the text is not short anyway.
  const char* p = text;
  while (*p == '0') ++p;
  bool any_digit = p != text;
  const char* first = p;
  uint64_t mantissa = 0;
  for (; IsDigit(*p); ++p) mantissa = mantissa * 10 + uint64_t(*p - '0');
  ptrdiff_t significant = p - first;
  int exponent = 0;
  any_digit |= significant != 0;
  if (*p == '.') {
    const char* fraction = ++p;
    if (mantissa == 0)
      while (*p == '0') ++p;
    const char* fraction_digits = p;
    for (; IsDigit(*p); ++p) mantissa = mantissa * 10 + uint64_t(*p - '0');
    significant += p - fraction_digits;
    any_digit |= p != fraction;
    if (p - fraction > 1000) return false;
    exponent = -static_cast<int>(p - fraction);
  }
  if (!any_digit || significant > 19) return false;
  if (*p == 'e' || *p == 'E') {
    // An exponent counts only with digits; "1e" is the number 1 before an e.
    const char* q = p + 1;
    const bool exponent_negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    if (IsDigit(*q)) {
      int written = 0;
      for (; IsDigit(*q); ++q)
        if (written < 1000) written = written * 10 + (*q - '0');
      exponent += exponent_negative ? -written : written;
      p = q;
    }
  }
  if (mantissa >= (uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
  const double m = static_cast<double>(mantissa);
  const double magnitude = exponent < 0 ? m / kPowersOfTen[-exponent] : m * kPowersOfTen[exponent];
  *value = negative ? -magnitude : magnitude;
  *stop = p;
  return true;
#endif
}

// ParseFloat for what ParseShortDecimal does not take; `p` is where the white
// space before the number ends.
float ParseOtherFloat(const char* text, const char* p, const char* end, const char** stop);

// Reads a number as strtof does: leading white space skipped, the text
// converted as a double, then rounded to single precision. `end` must point
// at a NUL that ends the text. Sets `*stop` past the number, or to
// `text` with the result 0 when nothing converts: at the end of the text,
// which ends every list of numbers, without asking strtod.
inline float ParseFloat(const char* text, const char* end, const char** stop) {
  const char* p = text;
  while (p < end && IsSpace(*p)) ++p;
  if (p == end) {
    *stop = text;
    return 0;
  }
  const char* digits = p + (*p == '-');
  double value = 0;
  if (digits < end && (IsDigit(digits[0]) || (digits[0] == '.' && IsDigit(digits[1]))) &&
      !(digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) &&
      ParseShortDecimal(digits, digits != p, &value, stop))
    return static_cast<float>(value);
  return ParseOtherFloat(text, p, end, stop);
}

// Reads a base-10 integer as strtol does: leading white space skipped, an
// optional sign, digits. Sets `*stop` past the digits, or to `text` with the
// result 0 when there are none. Values beyond +-10^17 saturate there, far
// outside every valid index.
int64_t ParseIndex(const char* text, const char** stop);

// The same for an index that must begin right at `text`: white space before
// it is no part of it.
int64_t ParseIndexHere(const char* text, const char** stop);

}  // namespace mesh
