// Fuzzes the optimiser: the input is groups of triangles over up to a few
// thousand vertices (DecodeFuzzGroups), where fans, runs of the same and of
// degenerate triangles, and vertices of many triangles are easy to reach.
// Every triangle must come out once, in chunks numbered by first use; and
// where the literal transcription of the algorithm is quick enough, the
// chunks must be its chunks. Its time per input is bounded in run.sh, so an
// input that makes the optimiser slow is a finding too.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mesh/optimizer/optimize.h"
#include "tests/reference_optimizer.h"

using namespace mesh;

namespace {

// The literal algorithm scans all triangles of each cached vertex at every
// step, which is quadratic in a vertex's triangles: only inputs of up to this
// many are compared with it, so that it stays far within the time per input.
constexpr size_t kComparedTriangles = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const FuzzGroups input = DecodeFuzzGroups(data, size);
  QuantAttribs attribs;
  for (uint32_t v = 0; v < input.vertex_count; ++v)
    for (int s = 0; s < kSlots; ++s) attribs.push_back(static_cast<uint16_t>(s == 0 ? v : uint32_t(s)));

  VertexCacheOptimizer optimizer = InitOptimizer(attribs);
  ChunkList chunks;
  size_t start = 0;
  for (const size_t count : input.index_counts) {
    OptimizeGroup(optimizer, input.indices, start, count, chunks);
    start += count;
  }
  std::vector<std::array<int32_t, 3>> emitted;
  if (!ChunkTriangles(chunks, emitted)) std::abort();
  std::vector<std::array<int32_t, 3>> given;
  for (size_t i = 0; i < input.indices.size(); i += 3)
    given.push_back({input.indices[i], input.indices[i + 1], input.indices[i + 2]});
  std::sort(emitted.begin(), emitted.end());
  std::sort(given.begin(), given.end());
  if (emitted != given) std::abort();

  if (given.size() > kComparedTriangles) return 0;
  ReferenceOptimizer reference = ReferenceInit(attribs);
  ChunkList expected;
  start = 0;
  for (const size_t count : input.index_counts) {
    ReferenceOptimizeGroup(reference, input.indices, start, count, expected);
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
