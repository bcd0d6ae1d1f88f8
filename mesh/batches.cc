#include "mesh/batches.h"

#include <utility>

#include "mesh/fatal.h"
#include "mesh/text.h"

namespace mesh {

namespace {

std::string WithoutTrailingSpace(const std::string& name) {
  size_t length = name.size();
  while (length > 0 && IsSpace(name[length - 1])) --length;
  return name.substr(0, length);
}

}  // namespace

void PrepareModel(ObjModel& model, bool white_on_missing) {
  model.white_on_missing = white_on_missing;
  model.current_batch = &MakeBatch(model, "");
  model.group_names.emplace(0, "default");
  model.current_group = 0;
}

MaterialBatch& MakeBatch(ObjModel& model, const std::string& name) {
  const auto [found, made] = model.batches.try_emplace(name);
  if (made) model.batches_by_trimmed_name.emplace(WithoutTrailingSpace(name), &found->second);
  return found->second;
}

void ListMaterial(ObjModel& model, SurfaceMaterial material) {
  const auto [place, added] = model.material_places.emplace(material.name, model.materials.size());
  if (added)
    model.materials.push_back(std::move(material));
  else
    model.materials[place->second] = std::move(material);
}

void UseMaterial(ObjModel& model, const char* text, uint64_t line) {
  // Inner and trailing white space belong to the name, as they do on newmtl lines.
  const std::string name = LowerCase(SkipSpace(text));
  auto found = model.batches.find(name);
  if (found != model.batches.end()) {
    model.current_batch = &found->second;
    return;
  }
  // A trailing space that one of the two lines has and the other lacks is
  // too easily written, and invisible.
  const std::string trimmed = WithoutTrailingSpace(name);
  if (trimmed.size() != name.size()) found = model.batches.find(trimmed);
  if (found != model.batches.end()) {
    model.current_batch = &found->second;
    return;
  }
  const auto trimmed_found = model.batches_by_trimmed_name.find(trimmed);
  if (trimmed_found != model.batches_by_trimmed_name.end()) {
    model.current_batch = trimmed_found->second;
    return;
  }
  if (!model.white_on_missing) FatalAtLine("material not found", line);
  Warning("material not found - using solid white", line);
  SurfaceMaterial white;
  white.name = name;
  white.Kd[0] = white.Kd[1] = white.Kd[2] = 1.0f;
  ListMaterial(model, white);
  model.current_batch = &MakeBatch(model, name);
}

}  // namespace mesh
