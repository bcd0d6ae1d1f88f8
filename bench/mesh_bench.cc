// Stage timings on grid meshes generated in code, so no large file is shipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/optimize.h"

namespace {

// An n x n grid of quads with texture coordinates and one normal, as OBJ text.
std::string GridObj(int n) {
  std::string text;
  char line[128];
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\nvt %.6f %.6f\n", x * 0.01, y * 0.01,
                    0.001 * ((x * 7 + y * 13) % 100), x / double(n), y / double(n));
      text += line;
    }
  text += "vn 0 0 1\ng grid\n";
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int a = y * (n + 1) + x + 1;
      const int b = a + 1, c = a + n + 2, d = a + n + 1;
      std::snprintf(line, sizeof line, "f %d/%d/1 %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, b, b, c, c, d, d);
      text += line;
    }
  return text;
}

void ReadGrid(ObjModel& model, const std::string& text) {
  FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  PrepareModel(model, false);
  ReadObj(model, file, "grid.obj");
  std::fclose(file);
}

void BM_ReadObj(benchmark::State& state) {
  const std::string text = GridObj(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ObjModel model;
    ReadGrid(model, text);
    benchmark::DoNotOptimize(model.batches.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadObj)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_OptimizeGroup(benchmark::State& state) {
  ObjModel model;
  ReadGrid(model, GridObj(static_cast<int>(state.range(0))));
  const MaterialBatch& batch = model.batches.at("");
  AttribBounds bounds;
  UpdateBounds(bounds, batch.attribs);
  QuantAttribs quant;
  QuantizeAttribs(batch.attribs, MakeQuantParams(bounds), quant);
  for (auto _ : state) {
    VertexCacheOptimizer optimizer = InitOptimizer(quant);
    std::vector<MeshChunk> chunks;
    OptimizeGroup(optimizer, batch.indices, 0, batch.indices.size(), chunks);
    benchmark::DoNotOptimize(chunks.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch.indices.size() / 3));
}
BENCHMARK(BM_OptimizeGroup)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// 1000 group runs of 8 triangles each over a batch of range(0) vertices: the
// time per group must not grow with the batch, only with the group.
void BM_OptimizeManyGroups(benchmark::State& state) {
  const size_t vertex_count = static_cast<size_t>(state.range(0));
  const QuantAttribs attribs(8 * vertex_count, 0);
  TriangleIndices indices;
  for (int32_t g = 0; g < 1000; ++g)
    for (int32_t t = 0; t < 8; ++t) {
      const int32_t base = static_cast<int32_t>((size_t(g) * 7919 + size_t(t)) % (vertex_count - 2));
      indices.insert(indices.end(), {base, base + 1, base + 2});
    }
  for (auto _ : state) {
    state.PauseTiming();
    VertexCacheOptimizer optimizer = InitOptimizer(attribs);
    std::vector<MeshChunk> chunks;
    state.ResumeTiming();
    for (size_t g = 0; g < 1000; ++g) OptimizeGroup(optimizer, indices, 24 * g, 24, chunks);
    benchmark::DoNotOptimize(chunks.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
}
BENCHMARK(BM_OptimizeManyGroups)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_EncodeAttribs(benchmark::State& state) {
  ObjModel model;
  ReadGrid(model, GridObj(static_cast<int>(state.range(0))));
  const MaterialBatch& batch = model.batches.at("");
  AttribBounds bounds;
  UpdateBounds(bounds, batch.attribs);
  QuantAttribs quant;
  QuantizeAttribs(batch.attribs, MakeQuantParams(bounds), quant);
  std::vector<uint8_t> utf8;
  for (auto _ : state) {
    utf8.clear();
    EncodeAttribs(quant, utf8);
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * quant.size()));
}
BENCHMARK(BM_EncodeAttribs)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
