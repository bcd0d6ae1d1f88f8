// Memory for the WebAssembly programs, in place of the C library's: copies,
// fills and the growth of the heap.
//
// WASI's C library copies with loops of loads and stores; this unit alone is
// compiled for WebAssembly's bulk memory instructions (-mbulk-memory), which
// the engine runs with its own memmove and memset. Every engine of the last
// years has them (Node 12.5, Chrome 75, Firefox 79, Safari 15). The rest of
// the program keeps to the instructions of the C library it links: its
// thread-local errno, among others, stays what that library was built with.
//
// The heap grows through sbrk, by what malloc asks for, and every growth of
// a WebAssembly memory is, to V8, a new buffer of the memory's whole size,
// which it counts towards the garbage collector's limit: the last hundred
// megabytes of a large model cost eight to ten collections of the host's own
// heap, each stopping the program. Growing by half at least leaves two to
// four; pages grown and not yet used are no part of the process's memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Without them the builtins below would call these functions again.
#if !defined(__wasm_bulk_memory__)
#error "common/wasi_memory.cc needs -mbulk-memory"
#endif

namespace {

constexpr uintptr_t kPage = 65536;  // WebAssembly's page

uintptr_t heap_end = 0;  // what sbrk gave out ends here; 0 before its first call

}  // namespace

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
  __builtin_memcpy(to, from, count);
  return to;
}

void* memmove(void* to, const void* from, size_t count) {
  __builtin_memmove(to, from, count);
  return to;
}

void* memset(void* to, int value, size_t count) {
  __builtin_memset(to, value, count);
  return to;
}

// As the C library's sbrk: whole pages, never less memory, the new bytes
// right after the old; -1 when the memory cannot grow, for which malloc sets
// errno itself (errno, thread-local, is out of this unit's reach).
void* sbrk(intptr_t increment) {
  const uintptr_t memory_end = __builtin_wasm_memory_size(0) * kPage;
  if (heap_end == 0) heap_end = memory_end;
  if (increment == 0) return reinterpret_cast<void*>(heap_end);
  if (increment < 0 || uintptr_t(increment) % kPage != 0) std::abort();
  if (uintptr_t(increment) > memory_end - heap_end) {
    const uintptr_t missing = (uintptr_t(increment) - (memory_end - heap_end)) / kPage;
    const uintptr_t half = memory_end / kPage / 2;
    if (__builtin_wasm_memory_grow(0, missing > half ? missing : half) == SIZE_MAX &&
        __builtin_wasm_memory_grow(0, missing) == SIZE_MAX)
      return reinterpret_cast<void*>(-1);
  }
  void* given = reinterpret_cast<void*>(heap_end);
  heap_end += uintptr_t(increment);
  return given;
}

}  // extern "C"
