#include "mesh/text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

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

float ParseFloat(const char* text, const char* end, const char** stop) {
  // from_chars is correctly rounded like strtod and much faster, but takes only
  // the plain decimal forms: a leading '+', hexadecimal, inf and nan, and
  // results out of range go to strtod.
  const char* p = text;
  while (p < end && IsSpace(*p)) ++p;
  const char* digits = p + (p < end && *p == '-');
  if (digits < end && (IsDigit(digits[0]) || (digits[0] == '.' && IsDigit(digits[1]))) &&
      !(digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))) {
    double value = 0;
    const std::from_chars_result result = std::from_chars(p, end, value);
    if (result.ec == std::errc()) {
      *stop = result.ptr;
      return static_cast<float>(value);
    }
  }
  char* strtod_stop = nullptr;
  const double value = std::strtod(text, &strtod_stop);
  *stop = strtod_stop;
  return static_cast<float>(value);
}

int64_t ParseIndex(const char* text, const char** stop) {
  const char* p = SkipSpace(text);
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!IsDigit(*p)) {
    *stop = text;
    return 0;
  }
  int64_t value = 0;
  for (; IsDigit(*p); ++p)
    if (value < kIndexCeiling) value = std::min(value * 10 + (*p - '0'), kIndexCeiling);
  *stop = p;
  return negative ? -value : value;
}
