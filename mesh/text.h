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

// Reads a number as strtof does: leading white space skipped, the text
// converted as a double, then rounded to single precision. `end` must point
// at a NUL that ends the text. Sets `*stop` past the number, or to
// `text` with the result 0 when nothing converts.
float ParseFloat(const char* text, const char* end, const char** stop);

// Reads a base-10 integer as strtol does: leading white space skipped, an
// optional sign, digits. Sets `*stop` past the digits, or to `text` with the
// result 0 when there are none. Values beyond +-10^17 saturate there, far
// outside every valid index.
int64_t ParseIndex(const char* text, const char** stop);

// The same for an index that must begin right at `text`: white space before
// it is no part of it.
int64_t ParseIndexHere(const char* text, const char** stop);

}  // namespace mesh
