// The model's batches, one per material name, and the usemtl lines that
// choose among them.
#pragma once

#include <cstdint>
#include <string>

#include "mesh/model.h"

namespace mesh {

// Prepares a model for ReadObj: the batch of the empty material name made
// current, and group 0 named "default".
void PrepareModel(ObjModel& model, bool white_on_missing);

// The batch of a material name, made when there is none yet.
MaterialBatch& MakeBatch(ObjModel& model, const std::string& name);

// Lists a material in the model's materials: a new name at the end, a name
// listed before in its first place, whose definition it replaces.
void ListMaterial(ObjModel& model, SurfaceMaterial material);

// Lists a library's materials, in its order, as ListMaterial does each.
void ListMaterials(ObjModel& model, MaterialLibrary&& library);

// Handles one usemtl line: selects the batch of the named material, or ends
// the run (or, under -w, makes a white material) when there is none. A name
// that no batch has as written is looked for without its trailing white
// space, first as a name of its own, then among the names so trimmed.
void UseMaterial(ObjModel& model, const char* text, uint64_t line);

}  // namespace mesh
