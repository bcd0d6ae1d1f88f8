// Copies and fills of memory for the WebAssembly programs, in place of the C
// library's. WASI's C library copies with loops of loads and stores; this
// unit alone is compiled for WebAssembly's bulk memory instructions
// (-mbulk-memory), which the engine runs with its own memmove and memset.
// Every engine of the last years has them (Node 12.5, Chrome 75, Firefox 79,
// Safari 15). The rest of the program keeps to the instructions of the C
// library it links: its thread-local errno, among others, stays what that
// library was built with.
#include <cstddef>

// Without them the builtins below would call these functions again.
#if !defined(__wasm_bulk_memory__)
#error "common/wasi_memory.cc needs -mbulk-memory"
#endif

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

}  // extern "C"
