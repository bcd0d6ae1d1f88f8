#include "compressor/batch_file.h"

#include <algorithm>
#include <tuple>

#include "mesh/fatal.h"
#include "mesh/hash.h"
#include "mesh/utf8.h"

namespace compressor {

using namespace mesh;
namespace {

std::string NameOfHash(const BatchOutput& output, uint32_t hash) {
  char digits[9];
  HexDigits8(hash, digits);
  return std::string(digits) + "." + output.suffix;
}

// The content hash names the file. Two batches with the same streams would
// share a name, and the later file would replace the earlier; the later one
// takes the first free name of the seeds 1, 2, ... instead. `first_hash` is
// the hash of seed 0, made while the streams were coded.
//
// Batches with the same streams try the same names, so the seeds that the
// last of them tried are all taken still: the next one starts after them,
// and many identical batches cost one hash each rather than one per batch
// before them. The streams are known by their length and the hashes of the
// seeds 0 and 1.
std::string FileName(BatchOutput& output, const Utf8Bytes& streams, uint32_t first_hash) {
  std::string name = NameOfHash(output, first_hash);
  if (output.file_names.count(name) == 0) return name;
  const uint32_t second_hash = HashBytes(streams.data(), streams.size(), 1);
  uint32_t& seed = output.next_seeds[std::make_tuple(uint64_t(streams.size()), first_hash, second_hash)];
  for (seed = std::max<uint32_t>(seed, 1);; ++seed) {
    name = NameOfHash(output, seed == 1 ? second_hash : HashBytes(streams.data(), streams.size(), seed));
    if (output.file_names.count(name) == 0) {
      ++seed;
      return name;
    }
  }
}

// GroupName once per group: a g line of many names is looked through once,
// not again for every material whose faces it groups.
const std::string& NameOfGroup(BatchOutput& output, uint64_t group) {
  const std::string*& name = output.group_names[group];
  if (name == nullptr) name = &GroupName(*output.model, group);
  return *name;
}

}  // namespace

void DiskFiles::Write(const std::string& file_name, const Utf8Bytes& bytes) {
  pending.push_back(WriteAside(folder + file_name, bytes));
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
  Utf8Bytes& utf8 = output.utf8;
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
  ChunkIndices().swap(chunk.indices);
}

BatchMember FinishBatchFile(BatchOutput& output, const MaterialBatch& batch, BatchStreams& streams,
                            std::vector<uint64_t>& run_lengths, bool comma) {
  Utf8Bytes& utf8 = output.utf8;
  uint64_t char_count = streams.char_count;
  BatchMember member;
  member.file_name = FileName(output, utf8, HashEnd(streams.hash));
  member.comma = comma;

  // The file is created only once every run has been named, so a run that
  // cannot be named leaves no empty file behind, nor destroys one of an
  // earlier run.
  size_t r = 0;  // run cursor, kept from one chunk to the next
  for (ChunkEntry& entry : streams.entries) {
    entry.bbox_start = char_count;
    // Each chunk lists the runs it draws, from where the previous chunk
    // stopped; a run that ends exactly with the chunk is listed again, with
    // length 0, at the head of the next.
    const uint64_t index_count = 3 * entry.triangle_count;
    uint64_t consumed = 0;
    while (r < batch.runs.size()) {
      const uint64_t length = run_lengths[r];
      const uint64_t end = consumed + length;
      entry.names.push_back(NameOfGroup(output, batch.runs[r].group));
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
  }
  output.files->Write(member.file_name, utf8);
  output.file_names.insert(member.file_name);
  member.entries = std::move(streams.entries);
  return member;
}

}  // namespace compressor
