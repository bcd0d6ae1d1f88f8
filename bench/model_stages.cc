// Times the stages of one model: reading (with welding), then quantisation
// and the optimiser over every batch on this thread. Prints one line:
//   <OBJ bytes> <read seconds> <triangles> <optimiser seconds>
// Run it where the model's libraries are, as meshcrunch is.
#include <chrono>
#include <cstdio>
#include <vector>

#include "mesh/batches.h"
#include "mesh/obj_reader.h"
#include "mesh/quantize.h"
#include "mesh/optimizer/optimize.h"

using namespace mesh;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s model.obj\n", argv[0]);
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  FILE* input = std::fopen(argv[1], "r");
  if (input == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  ObjModel model;
  PrepareModel(model, false);
  ReadObj(model, input, argv[1]);
  const long bytes = std::ftell(input);
  std::fclose(input);
  const Clock::time_point read = Clock::now();

  AttribBounds bounds;
  for (const auto& [name, batch] : model.batches) UpdateBounds(bounds, batch.attribs);
  const QuantParams params = MakeQuantParams(bounds);
  double optimise_seconds = 0;
  size_t triangles = 0;
  for (const auto& [name, batch] : model.batches) {
    if (batch.indices.empty()) continue;
    QuantAttribs quant;
    QuantizeAttribs(batch.attribs, params, quant);
    const Clock::time_point before = Clock::now();
    VertexCacheOptimizer optimizer = InitOptimizer(quant);
    ChunkList chunks;
    for (size_t r = 0; r < batch.runs.size(); ++r) {
      const uint64_t end = r + 1 < batch.runs.size() ? batch.runs[r + 1].start : batch.indices.size();
      OptimizeGroup(optimizer, batch.indices, batch.runs[r].start, end - batch.runs[r].start, chunks);
    }
    optimise_seconds += std::chrono::duration<double>(Clock::now() - before).count();
    triangles += batch.indices.size() / 3;
  }
  std::printf("%ld %.4f %zu %.4f\n", bytes, std::chrono::duration<double>(read - start).count(), triangles,
              optimise_seconds);
  return 0;
}
