// Fuzzes meshcenter's line handling: both passes over any text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "center/center.h"

using namespace center;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* input = std::tmpfile();
  static FILE* output = std::fopen("/dev/null", "wb");
  if (input == nullptr || output == nullptr || ftruncate(fileno(input), 0) != 0) std::abort();
  std::rewind(input);
  if (size > 0) std::fwrite(data, 1, size, input);
  std::fflush(input);
  std::rewind(input);
  std::clearerr(input);
  // Small blocks, so that lines cross block edges often.
  LineReader reader(input, 1 + size % 64);
  VertexBounds bounds;
  if (MeasureVertices(reader, bounds) != PassEnd::kDone || !reader.Rewind()) std::abort();
  if (WriteCentred(reader, ComputeShift(bounds), output) != PassEnd::kDone) std::abort();
  return 0;
}
