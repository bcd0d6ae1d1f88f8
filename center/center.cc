#include "center/center.h"

#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/decimal.h"
#include "common/white_space.h"

namespace center {

namespace {

using common::IsWhiteSpace;

// Many Windows tools start a UTF-8 file with a byte-order mark. It is no part
// of the first line, and the copy starts with it as well.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkLength = 3;

size_t ByteOrderMarkLength(const char* line, size_t length) {
  return length >= kByteOrderMarkLength && std::memcmp(line, kByteOrderMark, kByteOrderMarkLength) == 0
             ? kByteOrderMarkLength
             : 0;
}

}  // namespace

LineReader::LineReader(FILE* input_stream, size_t block) : input(input_stream), block_size(block) {}

char* LineReader::NextLine(size_t* length) {
  for (;;) {
    char* line = buffer.data() + begin;
    const size_t unscanned = end - begin - scanned;
    if (unscanned > 0) {
      // A line ends at a line feed, at a carriage return and a line feed, or
      // at a lone carriage return (classic Mac OS).
      char* feed = static_cast<char*>(std::memchr(line + scanned, '\n', unscanned));
      const size_t limit = feed != nullptr ? static_cast<size_t>(feed - line) : end - begin;
      char* line_end = static_cast<char*>(std::memchr(line + scanned, '\r', limit - scanned));
      size_t ending = 1;  // bytes of the line end
      if (line_end != nullptr) {
        const size_t at = static_cast<size_t>(line_end - line);
        // Whether a line feed follows is known only once the next byte is read.
        if (begin + at + 1 == end && !at_end && !failed) {
          scanned = at;
          Refill();
          continue;
        }
        if (begin + at + 1 < end && line[at + 1] == '\n') ending = 2;
      } else {
        line_end = feed;
      }
      if (line_end != nullptr) {
        // The line end becomes the line's NUL; trimming would drop it anyway.
        *line_end = '\0';
        *length = static_cast<size_t>(line_end - line);
        begin += *length + ending;
        scanned = 0;
        return line;
      }
      scanned = end - begin;
    }
    if (failed) return nullptr;
    if (at_end) {
      if (begin == end) return nullptr;
      // A last line without a line feed: its NUL goes in the spare byte.
      buffer[end] = '\0';
      *length = end - begin;
      begin = end;
      scanned = 0;
      return line;
    }
    Refill();
  }
}

void LineReader::Refill() {
  // The unfinished line moves to the front, so the buffer only grows for a
  // line longer than what it already holds.
  if (begin > 0) {
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  if (buffer.size() < end + block_size + 1) buffer.resize(end + block_size + 1);
  errno = 0;
  const size_t read = std::fread(buffer.data() + end, 1, block_size, input);
  end += read;
  // fread comes back short only at the end of the input or on an error.
  if (read < block_size) {
    at_end = true;
    failed = std::ferror(input) != 0;
    error = errno;
  }
}

bool LineReader::Rewind() {
  begin = scanned = end = 0;
  at_end = true;
  // rewind() would hide a stream that cannot seek, and the second pass
  // would then see an empty input.
  if (std::fseek(input, 0, SEEK_SET) != 0) return false;
  at_end = false;
  failed = false;
  error = 0;
  return true;
}

char* TrimWhitespace(char* text, char** end) {
  while (text < *end && IsWhiteSpace(*text)) ++text;
  char* last = *end;
  while (last > text && IsWhiteSpace(last[-1])) --last;
  *last = '\0';
  *end = last;
  return text;
}

Point3 ParsePoint3(const char* text, const char** stop) {
  // strtod leaves `next` at `text` when nothing converts, so every later
  // coordinate of the line is 0 too.
  char* next = nullptr;
  Point3 point;
  point.x = static_cast<float>(std::strtod(text, &next));
  point.y = static_cast<float>(std::strtod(next, &next));
  point.z = static_cast<float>(std::strtod(next, &next));
  if (stop != nullptr) *stop = next;
  return point;
}

ObjLine ParseLine(char* line, size_t length) {
  ObjLine parsed;
  char* end = line + length;
  parsed.text = TrimWhitespace(line, &end);
  parsed.text_end = end;
  // Trailing white space is gone, so a vertex line holds something after
  // its "v ": vt, vn, vp, V and a lone v are copied as they are.
  parsed.is_vertex = end - parsed.text >= 2 && parsed.text[0] == 'v' && IsWhiteSpace(parsed.text[1]);
  if (!parsed.is_vertex) return parsed;
  const char* numbers = TrimWhitespace(parsed.text + 2, &end);
  const char* stop = nullptr;
  parsed.position = ParsePoint3(numbers, &stop);
  while (stop < end && IsWhiteSpace(*stop)) ++stop;
  parsed.extra = stop;
  parsed.extra_end = end;
  return parsed;
}

PassEnd MeasureVertices(LineReader& input, VertexBounds& bounds, std::vector<LibraryLine>* libraries) {
  size_t length = 0;
  uint64_t line_number = 0;
  for (bool first = true; char* line = input.NextLine(&length); first = false) {
    ++line_number;
    const size_t mark = first ? ByteOrderMarkLength(line, length) : 0;
    const ObjLine parsed = ParseLine(line + mark, length - mark);
    if (libraries != nullptr && std::strncmp(parsed.text, "mtllib", 6) == 0) {
      const char* name = parsed.text + 6;
      while (IsWhiteSpace(*name)) ++name;
      const char* name_end = name;
      while (name_end < parsed.text_end && *name_end != '#' && *name_end != '\r' && *name_end != '\0') ++name_end;
      libraries->push_back(LibraryLine{std::string(name, name_end), line_number});
    }
    if (!parsed.is_vertex) continue;
    // A line whose numbers cannot be read still counts, at 0 on those axes.
    ++bounds.vertex_count;
    const float coordinates[3] = {parsed.position.x, parsed.position.y, parsed.position.z};
    for (int axis = 0; axis < 3; ++axis) {
      // Two separate strict tests: the first vertex sets both ends of the
      // box. NaN fails both, and an infinity stays out as well: its line is
      // written with its own value moved, which stays infinite.
      const float x = coordinates[axis];
      if (x < bounds.min[axis] && x >= -kFloatMax) bounds.min[axis] = x;
      if (x > bounds.max[axis] && x <= kFloatMax) bounds.max[axis] = x;
    }
  }
  return input.Failed() ? PassEnd::kReadFailed : PassEnd::kDone;
}

Point3 ComputeShift(const VertexBounds& bounds) {
  float shift[3];
  for (int axis = 0; axis < 3; ++axis) {
    // The sum is stored as a float before it is halved, so every build
    // shifts by the same value. An empty box sums to +0: the shift is -0.
    // Two ends far out on one side overflow the sum: their halves, exact,
    // add up to the same centre without it. (A build that keeps the sum in
    // extended precision halves it unrounded, and rounds once to the same
    // float.)
    const float sum = bounds.max[axis] + bounds.min[axis];
    shift[axis] = std::isfinite(sum) ? -sum * 0.5f : -(bounds.max[axis] * 0.5f + bounds.min[axis] * 0.5f);
  }
  return Point3{shift[0], shift[1], shift[2]};
}

namespace {

// Whether `text` reads back, as the programs read numbers, as `value`.
bool ReadsBackAs(const char* text, float value) { return static_cast<float>(std::strtod(text, nullptr)) == value; }

// The shortest decimal that reads back as `value`, which is finite.
size_t Shortest(float value, char* text) {
  const std::string shortest = common::ShortestDecimal(value, common::DecimalForm::kFixed);
  size_t length = shortest.size();
  std::memcpy(text, shortest.c_str(), length + 1);
  if (ReadsBackAs(text, value)) return length;
  // The shortest decimal is the one nearest the float once rounded; near
  // the midpoint to the next float it may read back as that through the
  // double. Digits are added until it cannot: the float's exact value has
  // them all, 149 after the point at the most.
  const char* point = std::strchr(text, '.');
  int decimals = point != nullptr ? static_cast<int>(length - size_t(point + 1 - text)) : 0;
  do {
    ++decimals;
    length = static_cast<size_t>(std::snprintf(text, kCoordinateChars, "%.*f", decimals, static_cast<double>(value)));
  } while (!ReadsBackAs(text, value) && decimals < 149);
  return length;
}

// "%f" of a value that is `millionths` (an integer below 2^53) millionths.
size_t WriteMillionths(double millionths, char* text) {
  char* at = text;
  if (std::signbit(millionths)) *at++ = '-';
  const uint64_t count = static_cast<uint64_t>(std::fabs(millionths));
  at += std::snprintf(at, kCoordinateChars - 1, "%" PRIu64 ".%06" PRIu64, count / 1000000, count % 1000000);
  return static_cast<size_t>(at - text);
}

// Whether doubles are computed as doubles, not in the x87's extended
// precision, which would round a quotient twice.
constexpr bool kDoublesRoundOnce = FLT_EVAL_METHOD == 0;

}  // namespace

size_t FormatCoordinate(double printed, float rounded, char* text) {
  // With x87 arithmetic a float that was never stored may hold more bits
  // than a float has, which no text would read back as.
  volatile float stored = rounded;
  const float value = stored;
  // Below 2^33, millionths of a float are exact in a double (24 and 20 bits
  // of mantissa), and so is "%f" of it, a whole number of them; the double
  // nearest that text, as strtod reads it, is their quotient by 10^6, which
  // IEEE arithmetic rounds correctly. This saves the printing and reading of
  // a number for most coordinates. It needs doubles that round as doubles,
  // and the printed value to be the float itself.
  if (kDoublesRoundOnce && printed == static_cast<double>(value) && std::fabs(value) < 8589934592.0f) {
    const double millionths = std::nearbyint(static_cast<double>(value) * 1e6);
    if (static_cast<float>(millionths / 1e6) == value) return WriteMillionths(millionths, text);
    return Shortest(value, text);
  }
  const int length = std::snprintf(text, kCoordinateChars, "%f", printed);
  // From 16 on, a float's steps are wider than twice the rounding to six
  // decimals: the text of its own value reads back as it.
  if (!std::isfinite(value) || (printed == static_cast<double>(value) && std::fabs(value) >= 16.0f) ||
      ReadsBackAs(text, value))
    return static_cast<size_t>(length);
  return Shortest(value, text);
}

PassEnd WriteCentred(LineReader& input, const Point3& shift, FILE* output) {
  size_t length = 0;
  for (bool first = true; char* line = input.NextLine(&length); first = false) {
    const size_t mark = first ? ByteOrderMarkLength(line, length) : 0;
    std::fwrite(line, 1, mark, output);
    const ObjLine parsed = ParseLine(line + mark, length - mark);
    if (parsed.is_vertex) {
      // The float sums are widened only for printing. Where floats are
      // evaluated in x87 extended precision the sum is rounded once, to
      // double, and the last digits may differ; that is accepted.
      const Point3& position = parsed.position;
      const double printed[3] = {static_cast<double>(position.x + shift.x), static_cast<double>(position.y + shift.y),
                                 static_cast<double>(position.z + shift.z)};
      const float values[3] = {static_cast<float>(position.x + shift.x), static_cast<float>(position.y + shift.y),
                               static_cast<float>(position.z + shift.z)};
      char text[3 * kCoordinateChars + 2] = "v";
      size_t used = 1;
      for (int axis = 0; axis < 3; ++axis) {
        text[used++] = ' ';
        used += FormatCoordinate(printed[axis], values[axis], text + used);
      }
      std::fwrite(text, 1, used, output);
      if (parsed.extra != parsed.extra_end) {
        std::fputc(' ', output);
        std::fwrite(parsed.extra, 1, static_cast<size_t>(parsed.extra_end - parsed.extra), output);
      }
    } else {
      std::fwrite(parsed.text, 1, static_cast<size_t>(parsed.text_end - parsed.text), output);
    }
    std::fputc('\n', output);
    // Stop at the first failure: a full disk need not be fed the rest.
    if (std::ferror(output)) return PassEnd::kWriteFailed;
  }
  return input.Failed() ? PassEnd::kReadFailed : PassEnd::kDone;
}

}  // namespace center
