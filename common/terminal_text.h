// Names from a model shown on a terminal. Header only, for both programs.
#pragma once

#include <cstddef>
#include <string>

namespace common {

// `text` as it may be shown on a terminal: every control byte, every byte
// of no well-formed UTF-8 character and the two bytes of each C1 control
// (U+0080 to U+009F) written as \xNN, so that a name from a file can start
// no escape sequence; other UTF-8 text as it is.
inline std::string TerminalText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  auto escape = [&](unsigned char byte) {
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 15];
  };
  auto at = [&](size_t i) -> unsigned { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  for (size_t i = 0; i < text.size();) {
    const unsigned byte = at(i);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F)
        escape(static_cast<unsigned char>(byte));
      else
        shown += static_cast<char>(byte);
      ++i;
      continue;
    }
    // The length of the character that starts here and the range of its
    // second byte, which rules out overlong forms, surrogates and what lies
    // beyond U+10FFFF; 0 for a byte that starts none.
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    }
    bool whole = length > 0 && at(i + 1) >= low && at(i + 1) <= high;
    for (size_t k = 2; whole && k < length; ++k) whole = at(i + k) >= 0x80 && at(i + k) <= 0xBF;
    const bool c1_control = byte == 0xC2 && at(i + 1) <= 0x9F;
    if (!whole || c1_control) {
      const size_t bytes = whole ? length : 1;
      for (size_t k = 0; k < bytes; ++k) escape(static_cast<unsigned char>(at(i + k)));
      i += bytes;
      continue;
    }
    shown.append(text, i, length);
    i += length;
  }
  return shown;
}

}  // namespace common
