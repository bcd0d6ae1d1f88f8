#include "compressor/batch_file.h"

#include "compressor/replace_file.h"
#include "mesh/fatal.h"
#include "mesh/hash.h"
#include "mesh/utf8.h"

namespace compressor {

using namespace mesh;
namespace {

// The content hash names the file. Two batches with the same streams would
// share a name, and the later file would replace the earlier; the later one
// takes the first free name of the seeds 1, 2, ... instead. `first_hash` is
// the hash of seed 0, made while the streams were coded.
std::string FileName(const BatchOutput& output, const std::vector<uint8_t>& streams, uint32_t first_hash) {
  for (uint32_t seed = 0;; ++seed) {
    char digits[9];
    HexDigits8(seed == 0 ? first_hash : HashBytes(streams.data(), streams.size(), seed), digits);
    std::string name = std::string(digits) + "." + output.suffix;
    if (output.file_names.count(name) == 0) return name;
  }
}

}  // namespace

void DiskFiles::Write(const std::string& file_name, const std::vector<uint8_t>& bytes) {
  ReplaceFile(folder + file_name, bytes);
}

const std::string& GroupName(const ObjModel& model, uint64_t group) {
  const auto names = model.group_names.equal_range(group);
  if (names.first == names.second) FatalAtLine("no suitable group found", group);
  const std::string* best = nullptr;
  int64_t best_uses = 0;
  for (auto it = names.first; it != names.second; ++it) {
    const auto found = model.group_name_uses.find(it->second);
    const int64_t uses = found != model.group_name_uses.end() ? found->second : 0;
    if (best == nullptr || uses < best_uses) {
      best = &it->second;
      best_uses = uses;
    }
  }
  return *best;
}

void StartBatchFile(BatchOutput& output, BatchStreams& streams) {
  output.utf8.clear();
  streams = BatchStreams();
  streams.hash = HashStart(0);
}

void CodeChunk(BatchOutput& output, const std::string& material, MeshChunk& chunk, BatchStreams& streams) {
  std::vector<uint8_t>& utf8 = output.utf8;
  const size_t coded = utf8.size();
  const bool kBadSizes = chunk.attribs.size() % kSlots != 0 || chunk.indices.size() % 3 != 0;
  CHECK(!kBadSizes);
  const int uncodable = EncodeAttribs(chunk.attribs, utf8);
  if (uncodable != kSlots) {
    // The reader warned at the first value beyond the range that always
    // codes; these neighbours lie further apart than a character reaches.
    const char* attribute = uncodable < 5 ? "texture coordinates" : "normals";
    Fatal((std::string(attribute) + " too far apart to store in material '" + material + "'").c_str());
  }
  EncodeIndices(chunk.indices, utf8);
  streams.hash = HashMore(streams.hash, utf8.data() + coded, utf8.size() - coded);
  ChunkEntry entry;
  entry.material = material;
  entry.attrib_start = streams.char_count;
  entry.vertex_count = chunk.attribs.size() / kSlots;
  entry.index_start = streams.char_count + chunk.attribs.size();
  entry.triangle_count = chunk.indices.size() / 3;
  streams.char_count += chunk.attribs.size() + chunk.indices.size();
  streams.entries.push_back(std::move(entry));
  // Coded: the chunk's values are no longer needed.
  QuantAttribs().swap(chunk.attribs);
  std::vector<uint16_t>().swap(chunk.indices);
}

std::string FinishBatchFile(BatchOutput& output, const MaterialBatch& batch, BatchStreams& streams,
                            std::vector<uint64_t>& run_lengths, bool comma) {
  std::vector<uint8_t>& utf8 = output.utf8;
  const Script& script = output.script;
  std::vector<ChunkEntry>& entries = streams.entries;
  uint64_t char_count = streams.char_count;
  const std::string file_name = FileName(output, utf8, HashEnd(streams.hash));

  // The file is created only once every run has been named, so a run that
  // cannot be named leaves no empty file behind, nor destroys one of an
  // earlier run.
  PrintBatchOpening(script, file_name);
  size_t r = 0;  // run cursor, kept from one chunk to the next
  for (size_t k = 0; k < entries.size(); ++k) {
    ChunkEntry& entry = entries[k];
    entry.bbox_start = char_count;
    PrintChunkHead(script, entry);
    // Each chunk lists the runs it draws, from where the previous chunk
    // stopped; a run that ends exactly with the chunk is listed again, with
    // length 0, at the head of the next.
    const uint64_t index_count = 3 * entry.triangle_count;
    uint64_t consumed = 0;
    while (r < batch.runs.size()) {
      const uint64_t length = run_lengths[r];
      const uint64_t end = consumed + length;
      const std::string& name = GroupName(*output.model, batch.runs[r].group);
      PrintChunkName(script, name, r + 1 == batch.runs.size() || end >= index_count);
      entry.names.push_back(name);
      EncodeBounds(batch.runs[r].bounds, output.params, utf8);
      char_count += 6;
      if (end >= index_count) {
        entry.lengths.push_back(index_count - consumed);
        run_lengths[r] -= index_count - consumed;
        break;
      }
      entry.lengths.push_back(length);
      consumed = end;
      ++r;
    }
    PrintChunkTail(script, entry, k + 1 == entries.size());
  }
  output.files->Write(file_name, utf8);
  output.file_names.insert(file_name);
  PrintBatchClosing(script, comma);
  return file_name;
}

}  // namespace compressor
