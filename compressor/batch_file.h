// One batch file per material batch with triangles: every chunk's attribute
// and index streams, then the boxes of the groups each chunk draws, as UTF-8
// text of one character per 16-bit value, named after a hash of its streams.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "compressor/replace_file.h"
#include "compressor/script.h"
#include "mesh/model.h"
#include "mesh/optimizer/optimize.h"
#include "mesh/quantize.h"

namespace compressor {

using mesh::MaterialBatch;
using mesh::MeshChunk;
using mesh::ObjModel;
using mesh::QuantParams;
// Where batch files go: the file system, or memory in tests and the fuzz build.
struct BatchFileSink {
  virtual ~BatchFileSink() = default;
  // Creates or replaces the file with all of `bytes`; ends the run on failure.
  virtual void Write(const std::string& name, const mesh::Utf8Bytes& bytes) = 0;
};

// Writes each file with one write into `folder` (empty, or a folder ending
// in '/'), under a temporary name beside it (WriteAside): the files take
// their places together, by PutInPlace, once the run has succeeded, and a
// run that fails first leaves none of them. A failure ends the run.
struct DiskFiles : BatchFileSink {
  std::string folder;
  std::vector<PendingFile> pending;  // in the order written
  void Write(const std::string& name, const mesh::Utf8Bytes& bytes) override;
};

// What the batches of one run share.
struct BatchOutput {
  const ObjModel* model = nullptr;  // not owned: names the groups of the runs
  QuantParams params;
  std::string suffix;               // the last command-line argument without its folder
  BatchFileSink* files = nullptr;   // not owned
  std::set<std::string> file_names;  // written in this run so far
  // Where the streams of two batches agree in length and in the hashes of
  // seeds 0 and 1, the later one would retry every name the earlier tried:
  // keyed by length and those two hashes, the number their search tries next.
  std::map<std::tuple<uint64_t, uint32_t, uint32_t>, uint32_t> next_seeds;
  std::map<uint64_t, const std::string*> group_names;  // each group's name once found; not owned
  mesh::Utf8Bytes utf8;             // one buffer for every batch, emptied for each
};

// The name of a group: of the names its g line gave, the one used least often
// on g lines, the first on ties. Ends the run when the line gave none.
const std::string& GroupName(const ObjModel& model, uint64_t group);

// A batch file is made in steps, so that chunks can be coded while later ones
// are still being made: StartBatchFile; CodeChunk for each chunk in order,
// which releases the chunk's values once coded; then FinishBatchFile, which
// names the file after the hash of its streams, lists the names, lengths and
// boxes of its runs, writes the file, and returns the batch's member of the
// script. `run_lengths`, each run's index count, is used up; `comma` says
// whether more batches follow in the model's batch map.
struct BatchStreams {
  std::vector<ChunkEntry> entries;  // one per chunk coded, its ranges filled in
  uint64_t char_count = 0;          // characters coded so far
  uint32_t hash = 0;                // of the streams so far, for the file name
};
void StartBatchFile(BatchOutput& output, BatchStreams& streams);
void CodeChunk(BatchOutput& output, const std::string& material, MeshChunk& chunk, BatchStreams& streams);
BatchMember FinishBatchFile(BatchOutput& output, const MaterialBatch& batch, BatchStreams& streams,
                            std::vector<uint64_t>& run_lengths, bool comma);

}  // namespace compressor
