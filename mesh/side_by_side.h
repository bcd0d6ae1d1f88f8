// Work on large arrays, cut into consecutive pieces that threads take side by
// side.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

// No more pieces than this, whatever the processor has.
constexpr size_t kMostPieces = 8;

// The pieces for `count` items, each of at least `per_piece` items: one for
// a small count, at most one per hardware thread and kMostPieces.
inline size_t PiecesFor(size_t count, size_t per_piece) {
  return std::min<size_t>({count / per_piece + 1, std::max(1u, std::thread::hardware_concurrency()), kMostPieces});
}

// Runs work(piece, first, last) over [0, count) cut into `pieces` ranges, each
// on a thread of its own; a single piece runs on this thread.
template <typename Work>
void SideBySide(size_t pieces, size_t count, Work work) {
  if (pieces <= 1) {
    work(size_t{0}, size_t{0}, count);
    return;
  }
  std::vector<std::thread> threads;
  for (size_t k = 0; k < pieces; ++k)
    threads.emplace_back([&work, k, pieces, count] { work(k, count * k / pieces, count * (k + 1) / pieces); });
  for (std::thread& thread : threads) thread.join();
}
