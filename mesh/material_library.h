// MTL files: the materials a model's mtllib lines name.
#pragma once

#include <cstdint>

#include "mesh/model.h"

namespace mesh {

// Handles one mtllib line: `text` is what follows the keyword. Opens the name
// as written, or else, for a relative name, in the model's input folder, and
// notes the name and the path that opened in the model's libraries.
// Adds the file's materials to the model's, a name defined again taking the
// later definition in its first place, and gives each a batch; warns when
// neither opens, and ends the run when the file opened cannot be read or is
// not a regular file.
void ReadMaterialLibrary(ObjModel& model, const char* text, uint64_t line);

}  // namespace mesh
