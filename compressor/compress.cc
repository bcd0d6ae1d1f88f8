#include "compressor/compress.h"

#include <iterator>

#include "mesh/fatal.h"
#include "mesh/optimize.h"

std::string ModelName(const std::string& input_path) {
  const size_t separator = input_path.find_last_of("/\\");
  return separator == std::string::npos ? input_path : input_path.substr(separator + 1);
}

void CompressModel(const ObjModel& model, const std::string& model_name, const std::string& suffix,
                   const Script& script, BatchFileSink& files) {
  PrintScriptHead(script, model_name, model.materials);

  // One set of parameters for the whole model, so one decodeParams serves
  // every batch file.
  AttribBounds bounds;
  for (const auto& [name, batch] : model.batches) UpdateBounds(bounds, batch.attribs);
  BatchOutput output;
  output.model = &model;
  output.params = MakeQuantParams(bounds);
  output.suffix = suffix;
  output.script = script;
  output.files = &files;
  PrintDecodeParams(script, output.params.decode);

  for (auto it = model.batches.begin(); it != model.batches.end(); ++it) {
    const MaterialBatch& batch = it->second;
    output.utf8.clear();
    if (batch.indices.empty()) continue;
    QuantAttribs quant;
    QuantizeAttribs(batch.attribs, output.params, quant);
    VertexCacheOptimizer optimizer = InitOptimizer(quant);
    std::vector<MeshChunk> chunks;
    std::vector<uint64_t> run_lengths;
    for (size_t r = 0; r < batch.runs.size(); ++r) {
      const uint64_t start = batch.runs[r].start;
      uint64_t count = 0;
      if (r + 1 < batch.runs.size()) {
        count = batch.runs[r + 1].start - start;
      } else {
        count = batch.indices.size() - start;
        const bool divisible_by_3 = count % 3 == 0;
        CHECK(divisible_by_3);
      }
      run_lengths.push_back(count);
      OptimizeGroup(optimizer, batch.indices, start, count, chunks);
    }
    WriteBatchFile(output, it->first, batch, chunks, run_lengths, std::next(it) != model.batches.end());
  }
  PrintScriptTail(script);
}
