#include "mesh/end_run.h"

#include <stdexcept>

namespace mesh {

// A failed check throws a logic_error naming its expression, so a fuzz target
// can tell a broken invariant from bad input, which throws a runtime_error.
void EndRun(const char* failed_check) {
  if (failed_check != nullptr) throw std::logic_error(failed_check);
  throw std::runtime_error("run ended");
}

}  // namespace mesh
