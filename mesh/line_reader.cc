#include "mesh/line_reader.h"

#include <cstring>

#include "mesh/fatal.h"
#include "mesh/text.h"

namespace mesh {

namespace {
constexpr size_t kBlockSize = size_t{1} << 16;  // grows for longer lines
}

LineReader::LineReader(FILE* stream, const char* stream_name) : input(stream), name(stream_name) {
  buffer.Grow(kBlockSize + 1);
}

char* LineReader::NextLine(size_t* length) {
  char* line = NextRawLine(length);
  if (at_start && line != nullptr) {
    at_start = false;
    if (*length >= 3 && std::memcmp(line, kByteOrderMark, 3) == 0) {
      *length -= 3;
      return line + 3;
    }
  }
  return line;
}

char* LineReader::NextRawLine(size_t* length) {
  for (;;) {
    char* data = buffer.data();
    const size_t from = begin + scanned;
    // A line ends at a line feed, at a carriage return and a line feed, or at
    // a lone carriage return (classic Mac OS).
    char* line_feed = static_cast<char*>(std::memchr(data + from, '\n', end - from));
    const size_t limit = line_feed != nullptr ? static_cast<size_t>(line_feed - data) : end;
    char* line_end = static_cast<char*>(std::memchr(data + from, '\r', limit - from));
    size_t ending = 1;  // bytes of the line end
    if (line_end != nullptr) {
      const size_t at = static_cast<size_t>(line_end - data);
      // Whether a line feed follows is known only once the next byte is read.
      if (at + 1 == end && !at_end) {
        scanned = at - begin;
        Refill();
        continue;
      }
      if (at + 1 < end && data[at + 1] == '\n') ending = 2;
    } else {
      line_end = line_feed;
    }
    if (line_end != nullptr) {
      char* line = data + begin;
      *line_end = '\0';
      *length = static_cast<size_t>(line_end - line);
      begin = static_cast<size_t>(line_end - data) + ending;
      scanned = 0;
      return line;
    }
    scanned = end - begin;
    if (at_end) {
      if (begin == end) return nullptr;
      char* line = data + begin;
      data[end] = '\0';
      *length = end - begin;
      begin = end;
      scanned = 0;
      return line;
    }
    Refill();
  }
}

void LineReader::Refill() {
  // Keep the unfinished line, at the front; grow only for a line longer than the buffer.
  if (begin > 0) {
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  const size_t capacity = buffer.size() - 1;
  if (end == capacity) buffer.Grow(2 * capacity + 1);
  const size_t wanted = buffer.size() - 1 - end;
  const size_t got = std::fread(buffer.data() + end, 1, wanted, input);
  end += got;
  if (got < wanted) {
    if (std::ferror(input)) FatalFileError("read", name.c_str());
    if (std::feof(input)) at_end = true;
  }
}

}  // namespace mesh
