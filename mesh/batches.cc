#include "mesh/batches.h"

#include "mesh/fatal.h"
#include "mesh/text.h"

namespace mesh {

void PrepareModel(ObjModel& model, bool white_on_missing) {
  model.white_on_missing = white_on_missing;
  model.current_batch = &model.batches[""];
  model.group_names.emplace(0, "default");
  model.current_group = 0;
}

void UseMaterial(ObjModel& model, const char* text, uint64_t line) {
  // Inner and trailing white space belong to the name, as they do on newmtl lines.
  const std::string name = LowerCase(SkipSpace(text));
  const auto found = model.batches.find(name);
  if (found != model.batches.end()) {
    model.current_batch = &found->second;
    return;
  }
  if (!model.white_on_missing) FatalAtLine("material not found", line);
  Warning("material not found - using solid white", line);
  SurfaceMaterial white;
  white.name = name;
  white.Kd[0] = white.Kd[1] = white.Kd[2] = 1.0f;
  model.materials.push_back(white);
  model.current_batch = &model.batches[name];
}

}  // namespace mesh
