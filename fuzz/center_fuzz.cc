// Fuzzes meshcenter's line handling: both passes over any text. The box holds
// finite coordinates only and its shift is finite; every coordinate written
// reads back as the moved coordinate rounded to single precision.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "center/center.h"

using namespace center;

namespace {

FILE* Emptied(FILE* file) {
  if (file == nullptr || ftruncate(fileno(file), 0) != 0) std::abort();
  std::rewind(file);
  std::clearerr(file);
  return file;
}

bool StartsWithMark(const char* line, size_t length) {
  return length >= 3 && std::memcmp(line, "\xEF\xBB\xBF", 3) == 0;
}

// A line after the byte-order mark that `marked` says it starts with.
ObjLine ParseLineOf(char* line, size_t length, bool marked) {
  const size_t mark = marked ? 3 : 0;
  return ParseLine(line + mark, length - mark);
}

bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* input = std::tmpfile();
  static FILE* output = std::tmpfile();
  Emptied(input);
  Emptied(output);
  if (size > 0) std::fwrite(data, 1, size, input);
  std::fflush(input);
  std::rewind(input);
  // Small blocks, so that lines cross block edges often.
  LineReader reader(input, 1 + size % 64);
  VertexBounds bounds;
  std::vector<LibraryLine> libraries;
  if (MeasureVertices(reader, bounds, &libraries) != PassEnd::kDone || !reader.Rewind()) std::abort();
  for (int axis = 0; axis < 3; ++axis)
    if (!(std::fabs(bounds.min[axis]) <= kFloatMax && std::fabs(bounds.max[axis]) <= kFloatMax)) std::abort();
  const Point3 shift = ComputeShift(bounds);
  if (!std::isfinite(shift.x) || !std::isfinite(shift.y) || !std::isfinite(shift.z)) std::abort();
  if (WriteCentred(reader, shift, output) != PassEnd::kDone) std::abort();

  // Line for line, each input line gave one output line.
  std::fflush(output);
  std::rewind(output);
  if (!reader.Rewind()) std::abort();
  LineReader written(output);
  size_t length = 0, written_length = 0;
  for (bool first = true; char* line = reader.NextLine(&length); first = false) {
    char* written_line = written.NextLine(&written_length);
    if (written_line == nullptr) std::abort();
    // The copy starts with a mark where the input does; a first line whose
    // text starts with one after white space starts the copy with it too,
    // as text.
    const bool marked = first && StartsWithMark(line, length);
    const ObjLine in = ParseLineOf(line, length, marked);
    const ObjLine out = ParseLineOf(written_line, written_length, marked);
    if (in.is_vertex != out.is_vertex) std::abort();
    if (!in.is_vertex) continue;
    // Stored, so that a build with x87 arithmetic rounds the sums to floats.
    volatile float moved[3] = {in.position.x + shift.x, in.position.y + shift.y, in.position.z + shift.z};
    const float read[3] = {out.position.x, out.position.y, out.position.z};
    for (int axis = 0; axis < 3; ++axis)
      if (!SameFloat(moved[axis], read[axis])) std::abort();
  }
  if (written.NextLine(&written_length) != nullptr) std::abort();
  return 0;
}
