// The order of a run, from the read model to the script's end.
#pragma once

#include <string>

#include "compressor/batch_file.h"
#include "compressor/report.h"
#include "compressor/script.h"
#include "mesh/model.h"

namespace compressor {

using mesh::ObjModel;
// The model name of an input path: what follows its last slash or backslash.
std::string ModelName(const std::string& input_path);

// A path cut at its last separator ('/', and on Windows '\\' too): the text
// before it followed by '/', empty when there is no separator, and the name
// after it.
struct PathParts {
  std::string folder;
  std::string name;
};
PathParts SplitPath(const std::string& path);

// Writes one batch file per batch with triangles, named `<hash>.<suffix>`,
// and fills in what the script tells beyond the materials (PrintScript).
// Ends the run on the first failure. Uses the model up but for its
// materials: what only reading needed, and each batch's floats, indices and
// chunks, are released as soon as they have served. With a `report`, fills
// in its batches, bounds, error and the times of the stages after reading.
void CompressModel(ObjModel& model, const std::string& model_name, const std::string& suffix, BatchFileSink& files,
                   ScriptContent& script, RunReport* report = nullptr);

}  // namespace compressor
