#include "compressor/compress.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "mesh/fatal.h"
#include "mesh/optimize.h"

namespace {

// At most this many batches are prepared ahead of the one being written, so
// memory holds a few batches' chunks rather than all of them.
constexpr size_t kBatchesAhead = 4;
constexpr unsigned kMostWorkers = 8;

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
  std::vector<MeshChunk> chunks;
  bool ready = false;
};

std::vector<uint64_t> RunLengths(const MaterialBatch& batch) {
  std::vector<uint64_t> run_lengths;
  for (size_t r = 0; r < batch.runs.size(); ++r) {
    const uint64_t end = r + 1 < batch.runs.size() ? batch.runs[r + 1].start : batch.indices.size();
    run_lengths.push_back(end - batch.runs[r].start);
  }
  return run_lengths;
}

// Quantises the batch and cuts its runs into chunks, releasing its floats and
// its indices once they are used. Nothing here can end the run, so batches
// may be prepared on any thread and in any order.
void PrepareBatch(const QuantParams& params, PreparedBatch& prepared) {
  MaterialBatch& batch = *prepared.batch;
  QuantAttribs quant;
  QuantizeAttribs(batch.attribs, params, quant);
  Release(batch.attribs);
  {
    VertexCacheOptimizer optimizer = InitOptimizer(quant);
    for (size_t r = 0; r < batch.runs.size(); ++r)
      OptimizeGroup(optimizer, batch.indices, batch.runs[r].start, prepared.run_lengths[r], prepared.chunks);
  }
  Release(batch.indices);
}

// Prepares batches on worker threads in map order, never more than
// kBatchesAhead ahead of the batch being written.
class BatchPreparer {
 public:
  BatchPreparer(const QuantParams& quant_params, std::vector<PreparedBatch>& batches) : params(quant_params), queue(batches) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>({cores, kMostWorkers, queue.size(), kBatchesAhead});
    for (size_t w = 0; w < workers; ++w) threads.emplace_back([this] { Work(); });
  }

  ~BatchPreparer() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
  }

  // Waits until batch i is prepared; batches before it are done with.
  PreparedBatch& Get(size_t i) {
    std::unique_lock<std::mutex> lock(mutex);
    written = i;
    changed.notify_all();
    changed.wait(lock, [&] { return queue[i].ready; });
    return queue[i];
  }

 private:
  void Work() {
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopping || (next < queue.size() && next < written + kBatchesAhead); });
        if (stopping || next >= queue.size()) return;
        i = next++;
      }
      PrepareBatch(params, queue[i]);
      {
        std::lock_guard<std::mutex> lock(mutex);
        queue[i].ready = true;
      }
      changed.notify_all();
    }
  }

  const QuantParams& params;
  std::vector<PreparedBatch>& queue;
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;     // the next batch to prepare
  size_t written = 0;  // the batch being written
  bool stopping = false;
  std::vector<std::thread> threads;
};

}  // namespace

std::string ModelName(const std::string& input_path) {
  const size_t separator = input_path.find_last_of("/\\");
  return separator == std::string::npos ? input_path : input_path.substr(separator + 1);
}

void CompressModel(ObjModel& model, const std::string& model_name, const std::string& suffix, const Script& script,
                   BatchFileSink& files) {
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

  // What only reading needed goes before the batches take their memory.
  Release(model.positions);
  Release(model.texcoords);
  Release(model.normals);
  model.position_slots = PositionSlots();
  std::vector<PreparedBatch> queue;
  for (auto it = model.batches.begin(); it != model.batches.end(); ++it) {
    it->second.variants.clear();
    if (it->second.indices.empty()) continue;
    PreparedBatch prepared;
    prepared.material = &it->first;
    prepared.batch = &it->second;
    prepared.comma = std::next(it) != model.batches.end();
    prepared.run_lengths = RunLengths(it->second);
    queue.push_back(std::move(prepared));
  }

  // Batches are written one by one in map order; a batch that ends the run
  // does so after every batch before it was written, as it would alone.
  auto write = [&](PreparedBatch& prepared) {
    // The last run closes the batch's indices, which hold whole triangles.
    const bool divisible_by_3 = prepared.run_lengths.back() % 3 == 0;
    CHECK(divisible_by_3);
    output.utf8.clear();
    WriteBatchFile(output, *prepared.material, *prepared.batch, prepared.chunks, prepared.run_lengths,
                   prepared.comma);
    Release(prepared.chunks);
  };
  if (queue.size() == 1) {
    PrepareBatch(output.params, queue[0]);
    write(queue[0]);
  } else if (!queue.empty()) {
    BatchPreparer preparer(output.params, queue);
    for (size_t i = 0; i < queue.size(); ++i) write(preparer.Get(i));
  }
  PrintScriptTail(script);
}
