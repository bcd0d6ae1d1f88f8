// The threads that every stage shares for work it cuts into pieces: reading
// parses the segments of a block while the one before is played back, the
// compressor prepares batches ahead of the one it writes, and large arrays
// are bounded, quantised and listed piece by piece, also inside a batch that
// is being prepared. One pool keeps the threads at what the processor has,
// however the stages nest, and the results never depend on which thread ran
// what: each piece writes only its own part, and callers combine the parts in
// order.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "mesh/threads.h"

namespace mesh {

class ThreadPool {
 public:
  // No more threads than this, whatever the processor has.
  static constexpr unsigned kMostThreads = 8;

  // The process's pool. Its threads start as work first asks for them, so a
  // small input starts none.
  static ThreadPool& Shared();

  explicit ThreadPool(unsigned most_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Work handed to the pool as a whole, to wait for.
  struct Task {
    std::function<void()> run;
    bool done = true;  // guarded by the pool's lock
  };

  // Runs task.run on a pool thread; the task must live until Wait returns.
  void Start(Task& task);
  // Returns once the task has run. A task no thread has begun yet runs here,
  // so waiting never depends on a free thread.
  void Wait(Task& task);

  // Runs piece(k) for every k below `pieces`, on the pool's threads and this
  // one, and returns once all have run. Any thread may call it, a pool thread
  // too: the caller runs every piece no other thread has begun.
  void RunPieces(size_t pieces, const std::function<void(size_t)>& piece);

  // The pieces for `count` items of about `per_piece` each: one for fewer
  // than `per_piece`, else count / per_piece + 1, so that none holds fewer
  // than half of `per_piece`, rounded down; at most one per thread the
  // processor has and kMostThreads.
  static size_t PiecesFor(size_t count, size_t per_piece);

 private:
  struct Pieces;
  struct Job {
    Task* task = nullptr;            // a whole task, or
    std::shared_ptr<Pieces> pieces;  // a claim on the next piece of a RunPieces
  };

  // True where this process runs everything itself: in a build without
  // threads, and in a child process forked from the one whose threads these
  // are, since a fork copies none of them.
  bool RunsInline() const;
  void Push(Job job);
  void Work();
  static void Claim(Pieces& pieces);

  const size_t most;
  std::atomic<long> owner{0};  // the process that started the threads, 0 before any
  Mutex mutex;
  ConditionVariable work_added, task_done;
  std::deque<Job> jobs;
  size_t busy = 0;
  bool stopping = false;
  std::vector<Thread> threads;
};

}  // namespace mesh
