// How a run that cannot go on ends, once its message is printed. Which of two
// units defines EndRun is chosen when a program is linked: mesh/end_run.cc
// ends the process, for the programs and the unit tests; fuzz/end_run_throws.cc
// throws, for the fuzz targets, which must see a failed run without the
// process ending so that one input's error does not stop the search.
#pragma once

namespace mesh {

// Ends the run. `failed_check` is the expression of a failed CHECK, nullptr
// for bad input and every other failure.
[[noreturn]] void EndRun(const char* failed_check);

}  // namespace mesh
