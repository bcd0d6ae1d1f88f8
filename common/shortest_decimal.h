// The shortest decimal of a float. Header only, for both programs.
#pragma once

#include <charconv>
#include <cstddef>
#include <system_error>

namespace common {

// Writes the shortest decimal without an exponent that reads back, rounded
// once to the nearest float, as `value`, ended by a NUL, and returns its
// length; "inf" or "nan" for those. `text` must hold 64 characters: the
// largest float takes a sign and 39 digits, the smallest subnormal "-0." and
// 45 digits.
inline size_t ShortestFixed(float value, char* text) {
  const std::to_chars_result result = std::to_chars(text, text + 63, value, std::chars_format::fixed);
  const size_t length = result.ec == std::errc() ? static_cast<size_t>(result.ptr - text) : 0;
  text[length] = '\0';
  return length;
}

}  // namespace common
