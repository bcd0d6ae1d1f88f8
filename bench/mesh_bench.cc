// Stage timings on grid meshes generated in code, so no large file is
// shipped: reading (with welding), welding alone, quantisation, the
// optimiser, the coders with the hash, and whole runs over many materials.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compressor/compress.h"
#include "mesh/batches.h"
#include "mesh/hash.h"
#include "mesh/obj_reader.h"
#include "mesh/quantize.h"
#include "mesh/utf8.h"
#include "mesh/weld.h"
#include "mesh/optimizer/optimize.h"
#include "tests/crowded_shapes.h"

using namespace mesh;

namespace {

// An n x n grid of quads with texture coordinates and one normal, as OBJ text.
const std::string& GridObj(int n) {
  static std::map<int, std::string> grids;
  std::string& text = grids[n];
  if (!text.empty()) return text;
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

// The grid's text in a real file, written once.
FILE* GridFile(int n) {
  static std::map<int, FILE*> files;
  FILE*& file = files[n];
  if (file == nullptr) {
    const std::string& text = GridObj(n);
    file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
  }
  std::rewind(file);
  return file;
}

void ReadGrid(ObjModel& model, int n) {
  PrepareModel(model, false);
  ReadObj(model, GridFile(n), "grid.obj");
}

// The grid's only batch, read once, with its values quantised.
struct Grid {
  ObjModel model;
  QuantParams params;
  QuantAttribs quant;
  const MaterialBatch* batch = nullptr;
};
const Grid& ReadGridBatch(int n) {
  static std::map<int, Grid> grids;
  Grid& grid = grids[n];
  if (grid.batch == nullptr) {
    ReadGrid(grid.model, n);
    grid.batch = &grid.model.batches.at("");
    AttribBounds bounds;
    UpdateBounds(bounds, grid.batch->attribs);
    grid.params = MakeQuantParams(bounds);
    QuantizeAttribs(grid.batch->attribs, grid.params, grid.quant);
  }
  return grid;
}

void BM_ReadObj(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  GridFile(n);  // made before the timing
  for (auto _ : state) {
    ObjModel model;
    ReadGrid(model, n);
    benchmark::DoNotOptimize(model.batches.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * GridObj(n).size()));
}
BENCHMARK(BM_ReadObj)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same rate per second of processor time over all threads: the speed of
// reading per thread.
BENCHMARK(BM_ReadObj)->Name("BM_ReadObjPerThread")->Arg(1024)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Weld(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ObjModel attributes;
  ReadGrid(attributes, n);  // for its arrays only
  std::vector<FaceCorner> corners;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
      for (const int p : {a, b, c, a, c, d}) corners.push_back(FaceCorner{p, p, 1});
    }
  for (auto _ : state) {
    ObjModel model;
    PrepareModel(model, false);
    model.positions = attributes.positions;
    model.texcoords = attributes.texcoords;
    model.normals = attributes.normals;
    MaterialBatch& batch = *model.current_batch;
    Welder welder(model);
    GroupRun& run = welder.RunOf(0);
    for (const FaceCorner& corner : corners) batch.indices.push_back(welder.Weld(run, corner));
    welder.Finish();
    benchmark::DoNotOptimize(batch.attribs.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corners.size() / 3));
}
BENCHMARK(BM_Weld)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_QuantizeAttribs(benchmark::State& state) {
  const Grid& grid = ReadGridBatch(static_cast<int>(state.range(0)));
  QuantAttribs quant;
  for (auto _ : state) {
    QuantizeAttribs(grid.batch->attribs, grid.params, quant);
    benchmark::DoNotOptimize(quant.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * grid.batch->attribs.size()));
}
BENCHMARK(BM_QuantizeAttribs)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OptimizeGroup(benchmark::State& state) {
  const Grid& grid = ReadGridBatch(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VertexCacheOptimizer optimizer = InitOptimizer(grid.quant);
    ChunkList chunks;
    OptimizeGroup(optimizer, grid.batch->indices, 0, grid.batch->indices.size(), chunks);
    benchmark::DoNotOptimize(chunks.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * grid.batch->indices.size() / 3));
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
  // One state, made once as for a batch: every group resets what it uses.
  VertexCacheOptimizer optimizer = InitOptimizer(attribs);
  ChunkList chunks;
  for (auto _ : state) {
    for (size_t g = 0; g < 1000; ++g) OptimizeGroup(optimizer, indices, 24 * g, 24, chunks);
    benchmark::DoNotOptimize(chunks.size());
    state.PauseTiming();
    chunks.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
}
BENCHMARK(BM_OptimizeManyGroups)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One group of `indices` over `vertex_count` vertices, in triangles per
// second of wall time: a large group builds its lists on several threads.
void OptimizeOneGroup(benchmark::State& state, const TriangleIndices& indices, size_t vertex_count) {
  const QuantAttribs attribs(kSlots * vertex_count, 0);
  for (auto _ : state) {
    VertexCacheOptimizer optimizer = InitOptimizer(attribs);
    ChunkList chunks;
    OptimizeGroup(optimizer, indices, 0, indices.size(), chunks);
    benchmark::DoNotOptimize(chunks.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * indices.size() / 3));
}

// Groups in which many triangles share a few vertices, BM_OptimizeCrowded/
// <shape>/<triangles>: each shape's rate should stay near that of the grid of
// a million triangles beside them, and not fall as the shape grows.
const bool kCrowdedRegistered = [] {
  for (const CrowdedShape shape : kCrowdedShapes) {
    for (const size_t triangles : {50000, 250000, 1000000}) {
      const std::string name =
          std::string("BM_OptimizeCrowded/") + CrowdedShapeName(shape) + "/" + std::to_string(triangles);
      benchmark::RegisterBenchmark(name.c_str(), [shape, triangles](benchmark::State& state) {
        OptimizeOneGroup(state, CrowdedTriangles(shape, triangles), CrowdedVertexCount(shape, triangles));
      })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  // Distinct triangles over a few hundred or thousand vertices, and fans of
  // 20 centres around one ring of 2000: the rate falls as the triangles per
  // vertex grow, as the peer's does.
  for (const uint32_t vertex_count : {300u, 1000u, 3000u}) {
    for (const size_t triangles : {20000, 40000, 80000, 160000}) {
      const std::string name =
          "BM_OptimizeCrowded/Random" + std::to_string(vertex_count) + "/" + std::to_string(triangles);
      benchmark::RegisterBenchmark(name.c_str(), [vertex_count, triangles](benchmark::State& state) {
        OptimizeOneGroup(state, DistinctTriangles(vertex_count, triangles), vertex_count);
      })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  for (const size_t triangles : {50000, 100000, 200000}) {
    const std::string name = "BM_OptimizeCrowded/FanCentres/" + std::to_string(triangles);
    benchmark::RegisterBenchmark(name.c_str(), [triangles](benchmark::State& state) {
      OptimizeOneGroup(state, FanCentres(triangles), 2020);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  // 707 x 707 quads, two triangles each, numbered row by row.
  benchmark::RegisterBenchmark("BM_OptimizeCrowded/Grid/1000000", [](benchmark::State& state) {
    const int32_t n = 707;
    TriangleIndices indices;
    for (int32_t y = 0; y < n; ++y)
      for (int32_t x = 0; x < n; ++x) {
        const int32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
        indices.insert(indices.end(), {a, b, c, a, c, d});
      }
    OptimizeOneGroup(state, indices, size_t(n + 1) * size_t(n + 1));
  })->Unit(benchmark::kMillisecond)->UseRealTime();
  return true;
}();

// The optimised grid's chunks, made once.
const ChunkList& GridChunks(int n) {
  static std::map<int, ChunkList> chunks;
  ChunkList& made = chunks[n];
  if (made.empty()) {
    const Grid& grid = ReadGridBatch(n);
    VertexCacheOptimizer optimizer = InitOptimizer(grid.quant);
    OptimizeGroup(optimizer, grid.batch->indices, 0, grid.batch->indices.size(), made);
  }
  return made;
}

void BM_EncodeAttribs(benchmark::State& state) {
  const ChunkList& chunks = GridChunks(static_cast<int>(state.range(0)));
  Utf8Bytes utf8;
  size_t values = 0;
  for (auto _ : state) {
    utf8.clear();
    for (const MeshChunk& chunk : chunks) benchmark::DoNotOptimize(EncodeAttribs(chunk.attribs, utf8));
    benchmark::DoNotOptimize(utf8.data());
  }
  for (const MeshChunk& chunk : chunks) values += chunk.attribs.size();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
}
BENCHMARK(BM_EncodeAttribs)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_EncodeIndices(benchmark::State& state) {
  const ChunkList& chunks = GridChunks(static_cast<int>(state.range(0)));
  Utf8Bytes utf8;
  size_t values = 0;
  for (auto _ : state) {
    utf8.clear();
    for (const MeshChunk& chunk : chunks) EncodeIndices(chunk.indices, utf8);
    benchmark::DoNotOptimize(utf8.data());
  }
  for (const MeshChunk& chunk : chunks) values += chunk.indices.size();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
}
BENCHMARK(BM_EncodeIndices)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_HashBytes(benchmark::State& state) {
  const std::vector<uint8_t> bytes(size_t{64} << 20, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(HashBytes(bytes.data(), bytes.size(), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HashBytes)->Unit(benchmark::kMillisecond);

// A model of many materials, its library in a file of its own, as text.
struct MaterialsModel {
  std::string obj;
  std::string mtl;
};

// BM_CompressManyMaterials/<shape>/<count>, a whole run in memory (reading,
// batches, files and script), whose time must grow with the count, not with
// its square: SameTriangle, `count` materials each drawing the same
// triangle, so that every batch file has the same streams; ManyNames, one g
// line of `count` names before 2000 materials of a triangle each; Library, a
// library of `count` materials of which one is used.
MaterialsModel ManyMaterials(const std::string& shape, int count) {
  MaterialsModel model;
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  model.obj = triangle;
  const int materials = shape == "ManyNames" ? 2000 : count;
  for (int m = 0; m < materials; ++m) model.mtl += "newmtl m" + std::to_string(m) + "\n";
  if (shape == "SameTriangle") {
    for (int m = 0; m < count; ++m) model.obj += "usemtl m" + std::to_string(m) + "\nf 1 2 3\n";
  } else if (shape == "ManyNames") {
    model.obj += "g";
    for (int n = 0; n < count; ++n) model.obj += " n" + std::to_string(n);
    model.obj += "\n";
    for (int m = 0; m < materials; ++m)
      model.obj += "usemtl m" + std::to_string(m) + "\nv " + std::to_string(m) + " 0 1\nf 1 2 -1\n";
  } else {
    model.obj += "usemtl m0\nf 1 2 3\n";
  }
  return model;
}

struct DiscardedFiles : compressor::BatchFileSink {
  void Write(const std::string&, const mesh::Utf8Bytes& bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

void CompressManyMaterials(benchmark::State& state, const std::string& shape, int count) {
  const MaterialsModel text = ManyMaterials(shape, count);
  // A folder of its own, so that two checkouts benchmarking at once do not
  // share the library.
  std::string folder = (std::filesystem::temp_directory_path() / "mesh_bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  const std::filesystem::path library = std::filesystem::path(folder) / (shape + ".mtl");
  FILE* mtl = std::fopen(library.string().c_str(), "wb");
  std::fwrite(text.mtl.data(), 1, text.mtl.size(), mtl);
  std::fclose(mtl);
  const std::string obj = "mtllib " + library.string() + "\n" + text.obj;
  FILE* input = std::tmpfile();
  std::fwrite(obj.data(), 1, obj.size(), input);
  FILE* script = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    std::rewind(input);
    ObjModel model;
    PrepareModel(model, false);
    ReadObj(model, input, "materials.obj");
    DiscardedFiles files;
    compressor::ScriptContent content;
    compressor::CompressModel(model, "materials.obj", "out", files, content);
    compressor::PrintScript(compressor::Script{script, compressor::ScriptLayout::kCompact}, "materials.obj",
                            model.materials, content);
  }
  std::fclose(script);
  std::fclose(input);
  std::filesystem::remove_all(folder);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

const bool kManyMaterialsRegistered = [] {
  const std::pair<const char*, int> kShapes[] = {{"SameTriangle", 2000},  {"SameTriangle", 4000},
                                                 {"SameTriangle", 8000},  {"SameTriangle", 20000},
                                                 {"ManyNames", 100000},   {"Library", 1000000}};
  for (const auto& [shape, count] : kShapes) {
    const std::string name = std::string("BM_CompressManyMaterials/") + shape + "/" + std::to_string(count);
    benchmark::RegisterBenchmark(name.c_str(), [shape = std::string(shape), count = count](benchmark::State& state) {
      CompressManyMaterials(state, shape, count);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return true;
}();

}  // namespace
