#include "mesh/block_reader.h"

#include <algorithm>
#include <cstring>

#include "mesh/text.h"

namespace mesh {

namespace {

// A block's buffer grows in steps of this: a carry longer than any before
// would otherwise grow it by a few bytes, and growing may move and copy the
// whole buffer.
constexpr size_t kRoomStep = size_t{1} << 16;

// Room for `bytes` and the NUL after them.
size_t Room(size_t bytes) { return (bytes + 1 + kRoomStep - 1) / kRoomStep * kRoomStep; }

}  // namespace

bool ReadBlock(FILE* input, Block& block, const char* carry, size_t carry_size, size_t size) {
  size_t limit = carry_size + size;  // bytes this block takes before it looks for a line end
  block.buffer.Grow(Room(limit));
  if (carry_size > 0) std::memmove(block.buffer.data(), carry, carry_size);
  block.filled = carry_size;
  block.lines_end = 0;
  for (;;) {
    if (block.filled == limit) {
      limit = std::max(2 * limit, kRoomStep);
      block.buffer.Grow(Room(limit));
    }
    const size_t wanted = limit - block.filled;
    const size_t got = std::fread(block.buffer.data() + block.filled, 1, wanted, input);
    if (got < wanted && std::ferror(input)) return false;
    const size_t before = block.filled;
    block.filled += got;
    block.at_end = got < wanted && std::feof(input);
    // The input's last line needs no line feed.
    if (block.at_end) {
      block.lines_end = block.filled;
      return true;
    }
    // The carry is an unfinished line: a line end can only be new, or the
    // carriage return at its end, which ends a line unless a line feed
    // follows. A carriage return that the bytes end with waits for the next.
    const char* bytes = block.buffer.data();
    for (size_t i = block.filled; i > (before > 0 ? before - 1 : 0); --i) {
      if (bytes[i - 1] == '\n' || (bytes[i - 1] == '\r' && i < block.filled)) {
        block.lines_end = i;
        return true;
      }
    }
  }
}

void SkipByteOrderMark(Block& block) {
  // The first block holds at least the first line.
  char* bytes = block.buffer.data();
  if (block.filled < 3 || std::memcmp(bytes, kByteOrderMark, 3) != 0) return;
  std::memmove(bytes, bytes + 3, block.filled - 3);
  block.filled -= 3;
  block.lines_end -= 3;
}

namespace {

// The first line feed from `at` on, or carriage return that no line feed
// follows; nullptr when there is none before `end`, which ends a line.
char* FindLineEnd(char* at, char* end) {
  char* line_feed = static_cast<char*>(std::memchr(at, '\n', size_t(end - at)));
  char* limit = line_feed != nullptr ? line_feed : end;
  for (char* c = at; (c = static_cast<char*>(std::memchr(c, '\r', size_t(limit - c)))) != nullptr; ++c)
    if (c + 1 == end || c[1] != '\n') return c;
  return line_feed;
}

}  // namespace

std::vector<char*> SegmentEnds(char* begin, char* end, size_t parts) {
  std::vector<char*> ends;
  const size_t size = size_t(end - begin);
  for (size_t k = 1; k < parts; ++k) {
    char* at = begin + size * k / parts;
    if (!ends.empty() && at < ends.back()) at = ends.back();
    char* line_end = FindLineEnd(at, end);
    if (line_end == nullptr) break;
    if (ends.empty() || line_end + 1 > ends.back()) ends.push_back(line_end + 1);
  }
  if (ends.empty() || ends.back() != end) ends.push_back(end);
  return ends;
}

}  // namespace mesh
