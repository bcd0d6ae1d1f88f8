#include "mesh/thread_pool.h"

#include <algorithm>
#include <atomic>

#if defined(_WIN32)
#include <process.h>
#elif !defined(MESH_NO_THREADS)
#include <unistd.h>
#endif

#include "common/console.h"

namespace mesh {

namespace {

long ProcessId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#elif defined(MESH_NO_THREADS)
  return 1;  // no threads are ever started, so none can be lost to a fork
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

// The pieces of one RunPieces. A claim left in the queue after the caller
// has run every piece finds nothing to claim, and touches no more than this
// record, which it shares.
struct ThreadPool::Pieces {
  size_t count = 0;
  const std::function<void(size_t)>* piece = nullptr;  // valid while a piece is unclaimed
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  Mutex mutex;
  ConditionVariable all_finished;
};

ThreadPool& ThreadPool::Shared() {
  static ThreadPool pool(kMostThreads);
  return pool;
}

ThreadPool::ThreadPool(unsigned most_threads) : most(most_threads) {}

ThreadPool::~ThreadPool() {
  {
    LockGuard<Mutex> lock(mutex);
    stopping = true;
  }
  work_added.notify_all();
  for (Thread& thread : threads) thread.join();
}

size_t ThreadPool::PiecesFor(size_t count, size_t per_piece) {
  return std::min<size_t>({count / per_piece + 1, std::max(1u, HardwareThreads()), kMostThreads});
}

bool ThreadPool::RunsInline() const {
  if (!kHasThreads) return true;
  const long started_by = owner.load(std::memory_order_relaxed);
  return started_by != 0 && started_by != ProcessId();
}

void ThreadPool::Push(Job job) {
  {
    LockGuard<Mutex> lock(mutex);
    jobs.push_back(std::move(job));
    if (threads.size() < most && threads.size() < jobs.size() + busy) {
      if (owner.load(std::memory_order_relaxed) == 0) owner.store(ProcessId(), std::memory_order_relaxed);
      // A thread starts with its creator's signal mask: the pool's never
      // take the interrupts, which the main thread handles.
      const common::SignalsHeldBack held;
      threads.emplace_back([this] { Work(); });
    }
  }
  work_added.notify_one();
}

void ThreadPool::Start(Task& task) {
  if (RunsInline()) {
    task.run();
    return;
  }
  {
    LockGuard<Mutex> lock(mutex);
    task.done = false;
  }
  Push(Job{&task, nullptr});
}

void ThreadPool::Wait(Task& task) {
  UniqueLock<Mutex> lock(mutex);
  if (task.done) return;
  const auto queued = std::find_if(jobs.begin(), jobs.end(), [&](const Job& job) { return job.task == &task; });
  if (queued != jobs.end()) {
    jobs.erase(queued);
    lock.unlock();
    task.run();
    lock.lock();
    task.done = true;
    return;
  }
  task_done.wait(lock, [&] { return task.done; });
}

void ThreadPool::Claim(Pieces& pieces) {
  for (size_t k = pieces.next.fetch_add(1); k < pieces.count; k = pieces.next.fetch_add(1)) {
    (*pieces.piece)(k);
    if (pieces.finished.fetch_add(1) + 1 == pieces.count) {
      LockGuard<Mutex> lock(pieces.mutex);
      pieces.all_finished.notify_all();
    }
  }
}

void ThreadPool::RunPieces(size_t count, const std::function<void(size_t)>& piece) {
  if (count == 0) return;
  if (count == 1) {
    piece(0);
    return;
  }
  const std::shared_ptr<Pieces> pieces = std::make_shared<Pieces>();
  pieces->count = count;
  pieces->piece = &piece;
  if (!RunsInline())
    for (size_t k = 1; k < count; ++k) Push(Job{nullptr, pieces});
  Claim(*pieces);
  UniqueLock<Mutex> lock(pieces->mutex);
  pieces->all_finished.wait(lock, [&] { return pieces->finished.load() == count; });
}

void ThreadPool::Work() {
  UniqueLock<Mutex> lock(mutex);
  for (;;) {
    work_added.wait(lock, [&] { return stopping || !jobs.empty(); });
    if (jobs.empty()) return;
    const Job job = std::move(jobs.front());
    jobs.pop_front();
    ++busy;
    lock.unlock();
    if (job.task != nullptr) {
      job.task->run();
    } else {
      Claim(*job.pieces);
    }
    lock.lock();
    --busy;
    if (job.task != nullptr) {
      job.task->done = true;
      task_done.notify_all();
    }
  }
}

}  // namespace mesh
