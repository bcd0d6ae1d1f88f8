#include "mesh/end_run.h"

#include "common/console.h"

namespace mesh {

// The script printed so far stays, the half-written batch file goes, and the
// process leaves at once: no destructor runs, so threads still at work touch
// nothing that was freed.
void EndRun(const char*) { common::EndNow(-1); }

}  // namespace mesh
