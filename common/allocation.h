// An allocation that cannot be had. Header only, for both programs.
#pragma once

#include <cstdlib>
#include <new>

namespace common {

// Fails like operator new: with std::bad_alloc, which ends a program's run
// with "ERROR: out of memory". A build without exceptions (WebAssembly's)
// calls the new handler instead, which the programs set to end the run in
// the same way (common/console.h).
[[noreturn]] inline void FailAllocation() {
#if defined(__cpp_exceptions)
  throw std::bad_alloc();
#else
  if (const std::new_handler handler = std::get_new_handler()) handler();
  std::abort();
#endif
}

}  // namespace common
