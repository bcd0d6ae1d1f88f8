#include "mesh/text.h"

#include <cstdlib>

#include "common/decimal.h"

namespace mesh {

namespace {
constexpr int64_t kIndexCeiling = 100000000000000000;  // 10^17
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string LowerCase(const char* text, size_t length) {
  std::string lower(text, length);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

char* CutLine(char* text) {
  char* c = text;
  while (*c != '\0' && *c != '#' && *c != '\r') ++c;
  *c = '\0';
  return c;
}

char* CutNamingLine(char* text, char* name) {
  char* first = SkipSpace(name);
  return *first == '#' ? CutLine(first + 1) : CutLine(text);
}

// The decimal m * 10^e, for m below 2^53 and e from -22 to 22, as strtod
// gives it: both m and 10^e are exact doubles, and IEEE arithmetic rounds
// their product or quotient correctly, once. False when the text is longer or
// larger than that, or when doubles are computed in extended precision (x87),
// which would round twice. `text` starts at the first digit or point.
bool ParseShortDecimal(const char* text, bool negative, double* value, const char** stop) {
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

float ParseFloat(const char* text, const char* end, const char** stop) {
  // Short plain decimals are converted directly; from_chars, correctly
  // rounded like strtod and faster, takes the longer plain decimal forms; a
  // leading '+', hexadecimal, inf and nan, and results out of range go to
  // strtod itself. Where no number begins, which ends every list of numbers,
  // nothing converts and strtod is not asked.
  const char* p = text;
  while (p < end && IsSpace(*p)) ++p;
  const char* digits = p + (p < end && *p == '-');
  if (digits < end && (IsDigit(digits[0]) || (digits[0] == '.' && IsDigit(digits[1]))) &&
      !(digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))) {
    double short_value = 0;
    if (ParseShortDecimal(digits, digits != p, &short_value, stop)) return static_cast<float>(short_value);
    double value = 0;
    if (const char* number_end = common::ReadDecimal(p, end, &value)) {
      *stop = number_end;
      return static_cast<float>(value);
    }
  }
  // After a sign, strtod reads only digits, a point, inf and nan.
  const char* after_sign = p + (p < end && (*p == '-' || *p == '+'));
  const char c = after_sign < end ? *after_sign : '\0';
  if (!IsDigit(c) && c != '.' && c != 'i' && c != 'I' && c != 'n' && c != 'N') {
    *stop = text;
    return 0;
  }
  char* strtod_stop = nullptr;
  const double value = std::strtod(text, &strtod_stop);
  *stop = strtod_stop;
  return static_cast<float>(value);
}

namespace {

// The end of the white-space separated token at `text`.
const char* TokenEnd(const char* text) {
  while (*text != '\0' && !IsSpace(*text)) ++text;
  return text;
}

bool IsWholeNumber(const char* token, const char* token_end, const char* end) {
  const char* stop = nullptr;
  ParseFloat(token, end, &stop);
  return stop == token_end && token_end != token;
}

// A texture option and its values: `values` tokens of any kind, or, for the
// options that take numbers, up to `values` tokens as long as each is a
// number.
struct TextureOption {
  const char* name;
  int values;
  bool numbers;
};
constexpr TextureOption kTextureOptions[] = {
    {"-blendu", 1, false}, {"-blendv", 1, false}, {"-cc", 1, false},     {"-clamp", 1, false},
    {"-bm", 1, false},     {"-boost", 1, false},  {"-texres", 1, false}, {"-imfchan", 1, false},
    {"-mm", 2, false},     {"-o", 3, true},       {"-s", 3, true},       {"-t", 3, true},
};

}  // namespace

const char* SkipTextureOptions(const char* text, const char* end) {
  const char* name = SkipSpace(text);
  while (*name == '-') {
    const char* option_end = TokenEnd(name);
    const size_t length = size_t(option_end - name);
    const TextureOption* option = nullptr;
    for (const TextureOption& known : kTextureOptions)
      if (std::strlen(known.name) == length && std::memcmp(known.name, name, length) == 0) option = &known;
    if (option == nullptr) break;
    const char* next = option_end;
    for (int k = 0; k < option->values; ++k) {
      const char* value = SkipSpace(next);
      if (*value == '\0') break;
      const char* value_end = TokenEnd(value);
      if (option->numbers && !IsWholeNumber(value, value_end, end)) break;
      next = value_end;
    }
    name = SkipSpace(next);
  }
  return name;
}

namespace {

// The index whose sign or first digit is at `p`; `text` is where the caller's
// text began, for `*stop` when there is none. Up to 17 digits after the
// leading zeros the value stays below the ceiling; past 19 it may wrap, and
// is the ceiling anyway.
inline int64_t ParseIndexAt(const char* p, const char* text, const char** stop) {
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!IsDigit(*p)) {
    *stop = text;
    return 0;
  }
  while (*p == '0') ++p;
  const char* first = p;
  uint64_t digits = 0;
  for (; IsDigit(*p); ++p) digits = digits * 10 + uint64_t(*p - '0');
  const int64_t value = p - first > 17 ? kIndexCeiling : static_cast<int64_t>(digits);
  *stop = p;
  return negative ? -value : value;
}

}  // namespace

int64_t ParseIndex(const char* text, const char** stop) { return ParseIndexAt(SkipSpace(text), text, stop); }

int64_t ParseIndexHere(const char* text, const char** stop) { return ParseIndexAt(text, text, stop); }

}  // namespace mesh
