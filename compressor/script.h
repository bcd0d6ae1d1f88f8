// The model description script: one JavaScript statement that stores the
// model's materials, decode parameters and batch-file ranges in MODELS, in one
// of two layouts with the same content. It is printed once every batch file
// is written, so that a run that fails prints none of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/model.h"
#include "mesh/quantize.h"

namespace compressor {

using mesh::DecodeParams;
using mesh::MaterialLibrary;
using mesh::SurfaceMaterial;
enum class ScriptLayout {
  kCompact,   // no spaces or line ends of its own
  kReadable,  // one member per line, indented by two spaces a level
};

struct Script {
  FILE* out = nullptr;  // not owned
  ScriptLayout layout = ScriptLayout::kCompact;
};

// What the script tells of one chunk; positions and counts are in characters
// of the batch file.
struct ChunkEntry {
  std::string material;
  uint64_t attrib_start = 0;
  uint64_t vertex_count = 0;
  uint64_t index_start = 0;
  uint64_t triangle_count = 0;
  uint64_t bbox_start = 0;
  std::vector<std::string> names;
  std::vector<uint64_t> lengths;  // index counts, in the order of names
};

// What the script tells of one batch file.
struct BatchMember {
  std::string file_name;
  std::vector<ChunkEntry> entries;  // one per chunk
  bool comma = false;               // more batches follow it in the model's batch map
};

// Everything the script tells but the model name and the materials.
struct ScriptContent {
  DecodeParams decode;
  std::vector<BatchMember> batches;  // those with triangles, in the model's batch order
};

// Writes `text` as the content of a single-quoted JavaScript string, quotes
// included: backslashes and quotes escaped, control bytes and '<' as \xNN.
void PrintText(FILE* out, const std::string& text);

// The head with the model name and the whole material list.
void PrintScriptHead(const Script& script, const std::string& model_name, const MaterialLibrary& materials);

// The decode parameters and the opening of the url list.
void PrintDecodeParams(const Script& script, const DecodeParams& decode);

// A batch member: its opening, then per chunk its head, its names as the run
// walk lists them and its tail, then its closing. `comma` says whether more
// batches follow in the model's batch map.
void PrintBatchOpening(const Script& script, const std::string& file_name);
void PrintChunkHead(const Script& script, const ChunkEntry& entry);
void PrintChunkName(const Script& script, const std::string& name, bool last_of_chunk);
void PrintChunkTail(const Script& script, const ChunkEntry& entry, bool last_of_batch);
void PrintBatchClosing(const Script& script, bool comma);

void PrintScriptTail(const Script& script);

// The whole script: head and materials, decode parameters, every batch
// member, tail.
void PrintBatchMember(const Script& script, const BatchMember& member);
void PrintScript(const Script& script, const std::string& model_name, const MaterialLibrary& materials,
                 const ScriptContent& content);

}  // namespace compressor
