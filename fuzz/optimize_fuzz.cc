// Fuzzes the optimiser against a literal transcription of its algorithm: the
// input is a list of triangles over a few vertices, cut into groups, and the
// chunks of both must be the same. Few vertices make fans, repeated and
// degenerate triangles, and vertices of many triangles common.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mesh/optimize.h"
#include "tests/reference_optimizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t vertex_count = 3 + data[0] % 125;
  TriangleIndices indices;
  std::vector<size_t> groups = {0};
  for (size_t i = 1; i + 2 < size; i += 3) {
    // A byte 0xFF starts a new group instead of naming a vertex.
    if (data[i] == 0xFF) {
      groups.push_back(0);
      i -= 2;
      continue;
    }
    for (size_t c = 0; c < 3; ++c) indices.push_back(static_cast<int32_t>(data[i + c] % vertex_count));
    groups.back() += 3;
  }
  QuantAttribs attribs;
  for (uint32_t v = 0; v < vertex_count; ++v)
    for (int s = 0; s < kSlots; ++s) attribs.push_back(static_cast<uint16_t>(s == 0 ? v : uint32_t(s)));

  VertexCacheOptimizer optimizer = InitOptimizer(attribs);
  ReferenceOptimizer reference = ReferenceInit(attribs);
  std::vector<MeshChunk> chunks, expected;
  size_t start = 0;
  for (const size_t count : groups) {
    OptimizeGroup(optimizer, indices, start, count, chunks);
    ReferenceOptimizeGroup(reference, indices, start, count, expected);
    start += count;
  }
  // x87 arithmetic may break near-ties of scores differently in any two pieces
  // of code, so only builds that compute in single precision compare.
#if !(defined(__i386__) && !defined(__SSE2_MATH__))
  if (chunks.size() != expected.size()) std::abort();
  for (size_t k = 0; k < chunks.size(); ++k)
    if (chunks[k].attribs != expected[k].attribs || chunks[k].indices != expected[k].indices) std::abort();
#endif
  return 0;
}
