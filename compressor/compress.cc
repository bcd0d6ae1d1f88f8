#include "compressor/compress.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "mesh/fatal.h"
#include "mesh/optimizer/optimize.h"
#include "mesh/thread_pool.h"

namespace compressor {

using namespace mesh;
namespace {

// At most this many batches are prepared ahead of the one being written, so
// memory holds a few batches' chunks rather than all of them.
constexpr size_t kBatchesAhead = 4;

// Frees a vector's storage, not only its elements.
template <typename Array>
void Release(Array& values) {
  Array().swap(values);
}

// One batch with triangles on its way to its file.
struct PreparedBatch {
  const std::string* material = nullptr;  // not owned: the batch's key in the model
  MaterialBatch* batch = nullptr;         // not owned
  bool comma = false;                     // more batches follow it in the model's map
  std::vector<uint64_t> run_lengths;      // each run's index count
  ChunkList chunks;                       // the worker's own until `ready`
  // The chunks made so far, in order, written under the preparer's mutex:
  // the thread that codes them reads them here, never in `chunks`, which
  // the worker may be growing.
  std::vector<MeshChunk*> made;
  bool ready = false;
  // For a report: the batch's figures as it was prepared.
  BatchReport* report = nullptr;  // not owned; nullptr without a report
  double largest_error = 0;
  double seconds = 0;
};

// The vertices a cache of the optimiser's kind loads for the triangles in
// the order they came.
uint64_t LoadsInTheirOrder(const TriangleIndices& indices) {
  CacheReplay cache;
  uint64_t loads = 0;
  for (const int32_t v : indices) loads += cache.Use(static_cast<uint32_t>(v));
  return loads;
}

// The largest distance of a position decoded as a page decodes it, from the
// printed offsets and scales, to the OBJ's. NaN and infinite coordinates are
// stored at their axis's minimum and left out.
double LargestError(const FloatAttribs& attribs, const QuantAttribs& quant, const DecodeParams& decode) {
  double largest = 0;
  for (size_t i = 0; i < attribs.size(); i += kSlots) {
    for (size_t s = 0; s < 3; ++s) {
      const float x = attribs[i + s];
      if (!(x >= -kLargestFloat && x <= kLargestFloat)) continue;
      const int16_t level = static_cast<int16_t>(quant[i + s]);
      const float decoded = static_cast<float>((double(level) + double(decode.offset[s])) * double(decode.scale[s]));
      largest = std::max(largest, std::fabs(double(decoded) - double(x)));
    }
  }
  return largest;
}

std::vector<uint64_t> RunLengths(const MaterialBatch& batch) {
  std::vector<uint64_t> run_lengths;
  for (size_t r = 0; r < batch.runs.size(); ++r) {
    const uint64_t end = r + 1 < batch.runs.size() ? batch.runs[r + 1].start : batch.indices.size();
    run_lengths.push_back(end - batch.runs[r].start);
  }
  return run_lengths;
}

// Quantises the batch and cuts its runs into chunks, releasing its floats and
// its indices once they are used; `chunk_begun` hears the chunk count each
// time a chunk begins, when every chunk before the last is made. What a batch
// gives does not depend on the thread or the order it is prepared in; a check
// that fails ends the whole run from whichever thread it failed on.
void PrepareBatch(const QuantParams& params, PreparedBatch& prepared, std::function<void(size_t)> chunk_begun) {
  const Clock::time_point start = Clock::now();
  MaterialBatch& batch = *prepared.batch;
  QuantAttribs quant;
  QuantizeAttribs(batch.attribs, params, quant);
  if (BatchReport* report = prepared.report) {
    report->triangles = batch.indices.size() / 3;
    report->vertices = batch.attribs.size() / kSlots;
    report->groups = batch.runs.size();
    report->loads_before = LoadsInTheirOrder(batch.indices);
    prepared.largest_error = LargestError(batch.attribs, quant, params.decode);
  }
  Release(batch.attribs);
  {
    VertexCacheOptimizer optimizer = InitOptimizer(quant);
    optimizer.chunk_begun = std::move(chunk_begun);
    for (size_t r = 0; r < batch.runs.size(); ++r)
      OptimizeGroup(optimizer, batch.indices, batch.runs[r].start, prepared.run_lengths[r], prepared.chunks);
  }
  Release(batch.indices);
  prepared.seconds = SecondsSince(start);
}

// Prepares batches on the shared pool in map order, never more than
// kBatchesAhead ahead of the batch being written.
class BatchPreparer {
 public:
  BatchPreparer(const QuantParams& quant_params, std::vector<PreparedBatch>& batches)
      : params(quant_params), queue(batches), tasks(batches.size()) {
    for (size_t i = 0; i < std::min(queue.size(), kBatchesAhead); ++i) Start(i);
  }

  // Every batch started is prepared before the queue may go.
  ~BatchPreparer() {
    for (ThreadPool::Task& task : tasks) ThreadPool::Shared().Wait(task);
  }

  // Waits until batch i has made a chunk beyond the first `coded`, or is
  // prepared; batches before it are done with. Appends the chunks made since
  // the first `coded` to `chunks`, and tells whether they were the last.
  void WaitForChunks(size_t i, size_t coded, std::vector<MeshChunk*>& chunks, bool* done) {
    if (i + kBatchesAhead - 1 < queue.size() && !tasks[i + kBatchesAhead - 1].run) Start(i + kBatchesAhead - 1);
    UniqueLock<Mutex> lock(mutex);
    const PreparedBatch& prepared = queue[i];
    changed.wait(lock, [&] { return prepared.ready || prepared.made.size() > coded; });
    chunks.insert(chunks.end(), prepared.made.begin() + std::ptrdiff_t(coded), prepared.made.end());
    *done = prepared.ready;
  }

 private:
  // Lists the chunks of `prepared` up to the first `count` as made. Called on
  // the worker, the only thread that touches the chunk list until it is ready.
  void ListMade(PreparedBatch& prepared, size_t count, bool ready) {
    {
      LockGuard<Mutex> lock(mutex);
      for (size_t k = prepared.made.size(); k < count; ++k) prepared.made.push_back(&prepared.chunks[k]);
      prepared.ready = ready;
    }
    changed.notify_all();
  }

  void Start(size_t i) {
    tasks[i].run = [this, i] {
      PreparedBatch& prepared = queue[i];
      // A chunk begun means the one before it is made.
      PrepareBatch(params, prepared, [this, &prepared](size_t count) { ListMade(prepared, count - 1, false); });
      ListMade(prepared, prepared.chunks.size(), true);
    };
    ThreadPool::Shared().Start(tasks[i]);
  }

  const QuantParams& params;
  std::vector<PreparedBatch>& queue;
  std::vector<ThreadPool::Task> tasks;  // one per batch, set when started
  Mutex mutex;
  ConditionVariable changed;
};

}  // namespace

std::string ModelName(const std::string& input_path) {
  const size_t separator = input_path.find_last_of("/\\");
  return separator == std::string::npos ? input_path : input_path.substr(separator + 1);
}

PathParts SplitPath(const std::string& path) {
#ifdef _WIN32
  const size_t separator = path.find_last_of("/\\");
#else
  const size_t separator = path.find_last_of('/');
#endif
  if (separator == std::string::npos) return PathParts{std::string(), path};
  return PathParts{path.substr(0, separator) + "/", path.substr(separator + 1)};
}

namespace {

// The model's one set of parameters, so that one decodeParams serves every
// batch file; ends the run when the format cannot carry the model, before
// any file is written.
QuantParams ModelParams(const ObjModel& model, AttribBounds& bounds) {
  for (const auto& [name, batch] : model.batches) UpdateBounds(bounds, batch.attribs);
  const QuantParams params = MakeQuantParams(bounds);
  if (!params.offsets_fit)
    Fatal("positions too far from the origin for their extent: re-centre the model first (meshcenter)");
  return params;
}

// The batches with triangles, in map order.
std::vector<PreparedBatch> QueueBatches(ObjModel& model) {
  std::vector<PreparedBatch> queue;
  for (auto it = model.batches.begin(); it != model.batches.end(); ++it) {
    if (it->second.indices.empty()) continue;
    PreparedBatch prepared;
    prepared.material = &it->first;
    prepared.batch = &it->second;
    prepared.comma = std::next(it) != model.batches.end();
    prepared.run_lengths = RunLengths(it->second);
    queue.push_back(std::move(prepared));
  }
  return queue;
}

// Starts the report of the run, a record for each batch queued.
void StartReport(RunReport& report, const std::string& model_name, const AttribBounds& bounds,
                 const QuantParams& params, std::vector<PreparedBatch>& queue) {
  report.model_name = model_name;
  report.bounds = bounds;
  report.position_step = params.decode.scale[0];
  report.batches.resize(queue.size());
  for (size_t i = 0; i < queue.size(); ++i) {
    queue[i].report = &report.batches[i];
    report.batches[i].material = *queue[i].material;
  }
}

// Codes batch i's chunks into its file as the preparer makes them, and
// finishes the file; its member of the script goes to `script`. The seconds
// spent writing.
double WriteBatch(BatchOutput& output, BatchPreparer& preparer, size_t i, PreparedBatch& prepared,
                  ScriptContent& script) {
  // The last run closes the batch's indices, which hold whole triangles.
  const bool divisible_by_3 = prepared.run_lengths.back() % 3 == 0;
  CHECK(divisible_by_3);
  BatchStreams streams;
  StartBatchFile(output, streams);
  // The writer's own copy of the batch's `made`, taken from it as chunks come.
  std::vector<MeshChunk*> made;
  size_t coded = 0;
  double writing_seconds = 0;
  for (bool done = false; !done;) {
    preparer.WaitForChunks(i, coded, made, &done);
    const Clock::time_point start = Clock::now();
    for (; coded < made.size(); ++coded) {
      MeshChunk& chunk = *made[coded];
      // The index list as written, each chunk starting with an empty cache.
      if (prepared.report != nullptr) {
        CacheReplay cache;
        for (const uint16_t v : chunk.indices) prepared.report->loads_after += cache.Use(v);
      }
      CodeChunk(output, *prepared.material, chunk, streams);
    }
    writing_seconds += SecondsSince(start);
  }
  const Clock::time_point start = Clock::now();
  script.batches.push_back(FinishBatchFile(output, *prepared.batch, streams, prepared.run_lengths, prepared.comma));
  return writing_seconds + SecondsSince(start);
}

// The figures of a batch written, in its record and the run's.
void ReportBatch(RunReport& report, const PreparedBatch& prepared, const BatchOutput& output,
                 const ScriptContent& script, double writing_seconds) {
  BatchReport& batch_report = *prepared.report;
  batch_report.file_name = script.batches.back().file_name;
  batch_report.bytes = output.utf8.size();
  batch_report.chunks = script.batches.back().entries.size();
  report.largest_error = std::max(report.largest_error, prepared.largest_error);
  report.optimising_seconds += prepared.seconds;
  report.writing_seconds += writing_seconds;
}

}  // namespace

void CompressModel(ObjModel& model, const std::string& model_name, const std::string& suffix, BatchFileSink& files,
                   ScriptContent& script, RunReport* report) {
  AttribBounds bounds;
  BatchOutput output;
  output.model = &model;
  output.params = ModelParams(model, bounds);
  output.suffix = suffix;
  output.files = &files;
  script.decode = output.params.decode;
  script.batches.clear();

  // What only reading needed goes before the batches take their memory.
  Release(model.positions);
  Release(model.texcoords);
  Release(model.normals);
  std::vector<PreparedBatch> queue = QueueBatches(model);
  // A run without faces succeeds, but a page would draw nothing: a point
  // cloud, or a file of another encoding, which reads as unknown lines.
  if (queue.empty()) Warning("no faces: nothing to draw");
  if (report != nullptr) StartReport(*report, model_name, bounds, output.params, queue);
  if (queue.empty()) return;

  // Batches are written one by one in map order; a batch that ends the run
  // does so after every batch before it was written, as it would alone. Each
  // chunk is coded as soon as it is made.
  BatchPreparer preparer(output.params, queue);
  for (size_t i = 0; i < queue.size(); ++i) {
    PreparedBatch& prepared = queue[i];
    const double writing_seconds = WriteBatch(output, preparer, i, prepared, script);
    if (prepared.report != nullptr) ReportBatch(*report, prepared, output, script, writing_seconds);
    Release(prepared.chunks);
    Release(prepared.made);
  }
}

}  // namespace compressor
