// Locks, waits and threads for the work that runs side by side. A build for a
// system without threads (WebAssembly under WASI) gets stand-ins that do
// nothing: there the pool runs every task inline on the one thread, so a
// lock is never contended and a wait finds its condition already met.
#pragma once

#if defined(__wasi__) && !defined(_REENTRANT)
#define MESH_NO_THREADS
#endif

#if defined(MESH_NO_THREADS)
#include "mesh/fatal.h"
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace mesh {

#if !defined(MESH_NO_THREADS)
constexpr bool kHasThreads = true;
using Mutex = std::mutex;
template <typename Lockable>
using LockGuard = std::lock_guard<Lockable>;
template <typename Lockable>
using UniqueLock = std::unique_lock<Lockable>;
using ConditionVariable = std::condition_variable;
using Thread = std::thread;
// Asked once: on Linux each answer reads a file, and a model of a million
// materials asks for every batch.
inline unsigned HardwareThreads() {
  static const unsigned threads = std::thread::hardware_concurrency();
  return threads;
}
#else
constexpr bool kHasThreads = false;
struct Mutex {
  void lock() {}
  void unlock() {}
};
template <typename Lockable>
struct LockGuard {
  explicit LockGuard(Lockable&) {}
};
template <typename Lockable>
struct UniqueLock {
  explicit UniqueLock(Lockable&) {}
  void lock() {}
  void unlock() {}
};
struct ConditionVariable {
  void notify_one() {}
  void notify_all() {}
  // With one thread nothing else could make the condition true: a wait that
  // finds it false would wait for ever.
  template <typename Lock, typename Condition>
  void wait(Lock&, Condition condition) {
    CHECK(condition());
  }
};
// Never started: the pool runs its work inline when there are no threads.
struct Thread {
  template <typename Work>
  explicit Thread(Work) {
    CHECK(kHasThreads);
  }
  void join() {}
};
inline unsigned HardwareThreads() { return 1; }
#endif

}  // namespace mesh
