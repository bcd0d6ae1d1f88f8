// meshcenter's line handling: whole lines of an OBJ file, their trimming, the
// vertex-position lines and the two passes that measure the box of the
// positions and write the re-centred copy. Nothing here opens a file or ends
// the run, so tests and a fuzz target can drive it on any stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace center {

struct Point3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// Whole physical lines of any length from a stream, read block by block into
// one buffer that grows to the longest line and is kept for both passes.
class LineReader {
 public:
  explicit LineReader(FILE* input, size_t block_size = 64 * 1024);

  // The next line without its line end (a line feed, a carriage return and
  // a line feed, or a lone carriage return), NUL-terminated in place and
  // writable until the next call; `*length` counts its bytes, which may
  // include NUL bytes of its own. nullptr at the end of the input and after
  // a read error; Failed() tells the two apart and Error() holds the errno
  // value of the failed read.
  char* NextLine(size_t* length);
  bool Failed() const { return failed; }
  int Error() const { return error; }

  // Starts again at the first byte of the input. False when the stream
  // cannot seek (a pipe), which leaves the reader at the end.
  bool Rewind();

 private:
  void Refill();

  FILE* input;
  size_t block_size;
  std::vector<char> buffer;  // one byte more than is ever filled, for the last line's NUL
  size_t begin = 0;          // first byte of the next line
  size_t scanned = 0;        // bytes from begin known to hold no line end
  size_t end = 0;            // end of the bytes read
  bool at_end = false;
  bool failed = false;
  int error = 0;
};

// Steps over the leading white space of the text from `text` to `*end`,
// which may hold NUL bytes, cuts the trailing white space by writing a NUL
// after the last other character, where `*end` moves, and returns the first
// character that is not white space (an empty text when all of it is).
// White space is space, tab, line feed, vertical tab, form feed and carriage
// return; bytes 0x80 to 0xFF never are.
char* TrimWhitespace(char* text, char** end);

// Reads x, y and z with strtod, each conversion starting where the previous
// one stopped, each rounded to single precision. A coordinate that cannot be
// read is 0 and the next conversion starts at the same place. When `stop` is
// given it is set past the last number read.
Point3 ParsePoint3(const char* text, const char** stop = nullptr);

// One line of OBJ text after trimming, as the passes see it.
struct ObjLine {
  char* text = nullptr;  // the trimmed line, NUL-terminated at text_end
  char* text_end = nullptr;
  bool is_vertex = false;  // "v" then white space: a vertex position
  Point3 position;         // of a vertex line
  // What follows a vertex line's third coordinate, trimmed (colours, a
  // weight): written back after the moved position. Empty for three numbers.
  const char* extra = nullptr;
  const char* extra_end = nullptr;
};

// Trims the `length` bytes at `line` in place and reads them as one line.
ObjLine ParseLine(char* line, size_t length);

constexpr float kFloatMax = std::numeric_limits<float>::max();  // 3.4028235e38

// The vertex count and the bounding box of the positions: of their finite
// coordinates, since one infinite coordinate would move every vertex to
// infinity. An empty box keeps its starting values, so that its centre, and
// the shift, is zero.
struct VertexBounds {
  int64_t vertex_count = 0;
  float min[3] = {kFloatMax, kFloatMax, kFloatMax};
  float max[3] = {-kFloatMax, -kFloatMax, -kFloatMax};
};

enum class PassEnd { kDone, kReadFailed, kWriteFailed };

// An mtllib line: the name as the compressor reads it (after the keyword and
// white space, up to a '#'), and the line's number, from 1.
struct LibraryLine {
  std::string name;
  uint64_t line = 0;
};

// First pass: counts the vertex lines from `input` and widens `bounds` by
// their positions, and lists the mtllib lines in `libraries` when it is
// given. A byte-order mark at the start is no part of the first line. Ends
// at the end of the input or at a read error.
PassEnd MeasureVertices(LineReader& input, VertexBounds& bounds, std::vector<LibraryLine>* libraries = nullptr);

// The offset that moves the centre of the box to the origin, per axis
// -(max + min) * 0.5 with the sum rounded to single precision; where that sum
// overflows, -(max * 0.5 + min * 0.5), which is the same float wherever the
// sum does not.
Point3 ComputeShift(const VertexBounds& bounds);

// Writes one moved coordinate into `text`, which holds kCoordinateChars, and
// returns its length: `printed` (the sum as the build forms it, widened) as
// "%f" when that text reads back, by strtod rounded to single precision, as
// `value` (the sum rounded to single precision); otherwise the shortest
// decimal without an exponent that does. Six decimals cannot tell apart the
// coordinates of a small model.
constexpr size_t kCoordinateChars = 512;
size_t FormatCoordinate(double printed, float value, char* text);

// Second pass: writes every line of `input` to `output`, trimmed and ended
// by one line feed, vertex lines with their position moved by `shift`
// (FormatCoordinate); a
// byte-order mark at the start is copied as it is, before the first line. Ends
// at the end of the input, at a read error or at the first failed write.
PassEnd WriteCentred(LineReader& input, const Point3& shift, FILE* output);

}  // namespace center
