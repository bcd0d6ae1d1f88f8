// Whole physical lines of any length from a text stream, read in large blocks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "mesh/byte_buffer.h"

namespace mesh {

class LineReader {
 public:
  // `name` names the stream in the message of a read error.
  LineReader(FILE* input, const char* name);

  // The next line without its line end (a line feed, a carriage return and a
  // line feed, or a lone carriage return), NUL-terminated in place and writable
  // until the next call; nullptr at the end of the stream. A line may hold NUL
  // bytes of its own; a byte-order mark at the start of the stream is no part
  // of the first line. Ends the run on a read error.
  char* NextLine(size_t* length);

 private:
  char* NextRawLine(size_t* length);
  void Refill();

  FILE* input;
  std::string name;
  ByteBuffer buffer;         // one byte more than is ever filled, for the final NUL
  size_t begin = 0;          // first byte of the next line
  size_t scanned = 0;        // bytes from begin already known to hold no line end
  size_t end = 0;            // end of the bytes read
  bool at_end = false;
  bool at_start = true;  // no line returned yet
};

}  // namespace mesh
