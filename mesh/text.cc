#include "mesh/text.h"

#include <cstdlib>

#include "common/decimal.h"

namespace mesh {

namespace {
constexpr int64_t kIndexCeiling = 100000000000000000;  // 10^17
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

float ParseOtherFloat(const char* text, const char* p, const char* end, const char** stop) {
  // From_chars, correctly rounded like strtod and faster, takes the longer
  // plain decimal forms; a leading '+', hexadecimal, inf and nan, and results
  // out of range go to strtod itself.
  const char* digits = p + (p < end && *p == '-');
  if (digits < end && (IsDigit(digits[0]) || (digits[0] == '.' && IsDigit(digits[1]))) &&
      !(digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))) {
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
