// The model's batches, one per material name, and the usemtl lines that
// choose among them.
#pragma once

#include <cstdint>

#include "mesh/model.h"

namespace mesh {

// Prepares a model for ReadObj: the batch of the empty material name made
// current, and group 0 named "default".
void PrepareModel(ObjModel& model, bool white_on_missing);

// Handles one usemtl line: selects the batch of the named material, or ends
// the run (or, under -w, makes a white material) when there is none.
void UseMaterial(ObjModel& model, const char* text, uint64_t line);

}  // namespace mesh
