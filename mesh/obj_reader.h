// Reading an OBJ file into a model.
#pragma once

#include <cstdio>

#include "mesh/model.h"

namespace mesh {

// Reads an OBJ stream to its end into a model that PrepareModel prepared.
// `input_name` names the stream in messages. Ends the run on malformed lines
// and read errors.
void ReadObj(ObjModel& model, FILE* input, const char* input_name);
// The same with at most `parsing_threads` segments of a block parsed side by
// side; the result does not depend on the number.
void ReadObj(ObjModel& model, FILE* input, const char* input_name, unsigned parsing_threads);

}  // namespace mesh
