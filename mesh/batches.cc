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
  // Only names that end in white space are listed: a name without it is
  // found by the plain search, which comes first.
  if (made) {
    std::string trimmed = WithoutTrailingSpace(name);
    if (trimmed.size() != name.size()) model.batches_by_trimmed_name.emplace(std::move(trimmed), &found->second);
  }
  return found->second;
}

void ListMaterial(ObjModel& model, SurfaceMaterial material) {
  const auto [place, added] = model.material_places.emplace(material.name, model.materials.size());
  if (added)
    model.materials.push_back(std::move(material));
  else
    model.materials[place->second] = std::move(material);
}

void ListMaterials(ObjModel& model, MaterialLibrary&& library) {
  if (!model.materials.empty()) {
    model.materials.reserve(model.materials.size() + library.size());
    for (SurfaceMaterial& material : library) ListMaterial(model, std::move(material));
    return;
  }
  // The first list of a run becomes the model's, a name read again folded
  // into its first place: a library of a million materials then lives in
  // one array, not in two at once. The first `kept` entries are listed; the
  // ones from there to `i` have been moved on.
  model.materials = std::move(library);
  size_t kept = 0;
  for (size_t i = 0; i < model.materials.size(); ++i) {
    const auto [place, added] = model.material_places.emplace(model.materials[i].name, kept);
    const size_t target = added ? kept++ : place->second;
    if (target != i) model.materials[target] = std::move(model.materials[i]);
  }
  model.materials.resize(kept);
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
