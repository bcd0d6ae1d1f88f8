// An input read in large blocks of whole lines.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "mesh/byte_buffer.h"

namespace mesh {

struct Block {
  ByteBuffer buffer;     // the bytes, and one more for a last line's NUL
  size_t lines_end = 0;  // the whole lines end here; what follows waits for the next block
  size_t filled = 0;     // bytes read
  bool at_end = false;   // the input ended within this block
};

// Fills `block` with `carry` (the unfinished line of the block before) and
// about `size` bytes of fresh input, until it holds a whole line or the
// input ends. Returns false, with errno set, on a read error.
bool ReadBlock(FILE* input, Block& block, const char* carry, size_t carry_size, size_t size);

// Drops a UTF-8 byte-order mark at the start of the input's first block:
// many Windows tools write one, and it is no part of the first line.
void SkipByteOrderMark(Block& block);

// Cuts [begin, end), which ends with a whole line, into about `parts` pieces
// at line ends; returns the end of each.
std::vector<char*> SegmentEnds(char* begin, char* end, size_t parts);

}  // namespace mesh
