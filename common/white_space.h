// White space as the C library's default locale has it, decided on the byte
// itself: isspace would need a cast for bytes above 127 and would follow the
// locale. Header only, for both programs.
#pragma once

namespace common {

// Space, tab, line feed, vertical tab, form feed and carriage return; bytes
// above 127 never are.
inline bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace common
