// Work on large arrays, cut into consecutive pieces that the shared thread
// pool takes side by side.
#pragma once

#include <cstddef>
#include <functional>

#include "mesh/thread_pool.h"

namespace mesh {

// The pieces for `count` items, of about `per_piece` items each: never more
// than count / per_piece + 1, so that none holds fewer than half of
// `per_piece`, rounded down, once there are two (see ThreadPool::PiecesFor).
inline size_t PiecesFor(size_t count, size_t per_piece) { return ThreadPool::PiecesFor(count, per_piece); }

// Runs work(piece, first, last) over [0, count) cut into `pieces` ranges; a
// single piece runs on this thread.
template <typename Work>
void SideBySide(size_t pieces, size_t count, Work work) {
  if (pieces <= 1) {
    work(size_t{0}, size_t{0}, count);
    return;
  }
  const std::function<void(size_t)> piece = [&](size_t k) { work(k, count * k / pieces, count * (k + 1) / pieces); };
  ThreadPool::Shared().RunPieces(pieces, piece);
}

}  // namespace mesh
