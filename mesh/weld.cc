#include <algorithm>

#include "mesh/fatal.h"
#include "mesh/mesh.h"

namespace {

// Small models never reallocate the slot table.
constexpr size_t kInitialSlots = 1024;

// Appends vertex `flat_index` for the 0-based triple (p, t, n) and widens the
// run's extremes and bounds by it.
void CreateVertex(MaterialBatch& batch, GroupRun& run, int32_t flat_index, int32_t p, int32_t t, int32_t n) {
  run.max_vertex = std::max(run.max_vertex, flat_index);
  run.min_vertex = std::min(run.min_vertex, flat_index);
  const size_t new_loc = batch.attribs.size();
  CHECK(8*size_t(flat_index) == new_loc);
  const float* position = batch.positions->data() + 3 * size_t(p);
  const float* texcoord = t >= 0 ? batch.texcoords->data() + 2 * size_t(t) : nullptr;
  const float* normal = n >= 0 ? batch.normals->data() + 3 * size_t(n) : nullptr;
  const float values[kSlots] = {position[0], position[1], position[2],
                                texcoord ? texcoord[0] : 0.0f, texcoord ? texcoord[1] : 0.0f,
                                normal ? normal[0] : 0.0f, normal ? normal[1] : 0.0f, normal ? normal[2] : 0.0f};
  // Eight appends with room checks the compiler keeps inline, rather than a
  // copy call for each vertex.
  for (int s = 0; s < kSlots; ++s) batch.attribs.push_back(values[s]);
  for (int s = 0; s < kSlots; ++s) WidenBound(run.bounds, s, values[s]);
}

int32_t NextVertexNumber(MaterialBatch& batch) {
  CHECK(batch.vertex_count < INT32_MAX);
  return batch.vertex_count++;
}

}  // namespace

PositionSlot& PositionSlots::Slot(int32_t batch_id, int32_t p) {
  if (size_t(p) >= entries.size()) {
    if (entries.capacity() < kInitialSlots) entries.reserve(kInitialSlots);
    entries.resize(size_t(p) + 1);
  }
  Entry& entry = entries[size_t(p)];
  if (entry.batch_id == batch_id) return entry.slot;
  if (entry.batch_id == -1) {
    entry.batch_id = batch_id;
    return entry.slot;
  }
  return shared[Key(batch_id, p)];
}

void PositionSlots::Cover(size_t count) {
  if (count <= entries.size()) return;
  if (count > entries.capacity()) entries.reserve(std::max({count, 2 * entries.capacity(), kInitialSlots}));
  entries.resize(count);
}

const PositionSlot* PositionSlots::Find(int32_t batch_id, int32_t p) const {
  if (size_t(p) < entries.size() && entries[size_t(p)].batch_id == batch_id) return &entries[size_t(p)].slot;
  const auto found = shared.find(Key(batch_id, p));
  return found != shared.end() ? &found->second : nullptr;
}

void BindBatch(MaterialBatch& batch, ObjModel& model) {
  batch.positions = &model.positions;
  batch.texcoords = &model.texcoords;
  batch.normals = &model.normals;
  batch.position_slots = &model.position_slots;
  if (batch.id < 0) batch.id = model.batch_count++;
}

GroupRun& RunFor(MaterialBatch& batch, uint64_t group) {
  if (batch.runs.empty() || batch.runs.back().group != group) {
    GroupRun run;
    run.start = batch.indices.size();
    run.group = group;
    batch.runs.push_back(run);
  }
  return batch.runs.back();
}

int32_t WeldCorner(MaterialBatch& batch, GroupRun& run, const FaceCorner& corner) {
  const int32_t p = corner.position - 1;
  const int32_t t = corner.texcoord - 1;
  const int32_t n = corner.normal - 1;
  // The reader refuses indices beyond what was read, so only a bug fails these.
  CHECK(p >= 0 && size_t(p) < batch.positions->size() / 3);
  CHECK(t >= -1 && (t < 0 || size_t(t) < batch.texcoords->size() / 2));
  CHECK(n >= -1 && (n < 0 || size_t(n) < batch.normals->size() / 3));
  PositionSlot& slot = batch.position_slots->Slot(batch.id, p);
  int32_t flat_index = -1;
  bool created = false;
  if (slot.flat_index == -1) {
    flat_index = NextVertexNumber(batch);
    slot = PositionSlot{flat_index, t, n};
    created = true;
  } else if (slot.flat_index == -2) {
    const auto found = batch.variants.find(CornerKey{p, t, n});
    if (found != batch.variants.end()) {
      flat_index = found->second;
    } else {
      flat_index = NextVertexNumber(batch);
      batch.variants.emplace(CornerKey{p, t, n}, flat_index);
      created = true;
    }
  } else if (slot.texcoord == t && slot.normal == n) {
    flat_index = slot.flat_index;
  } else {
    // A second pair for this position: from now on both live in variants.
    batch.variants.emplace(CornerKey{p, slot.texcoord, slot.normal}, slot.flat_index);
    flat_index = NextVertexNumber(batch);
    slot.flat_index = -2;
    batch.variants.emplace(CornerKey{p, t, n}, flat_index);
    created = true;
  }
  CHECK(flat_index >= 0);
  if (created) CreateVertex(batch, run, flat_index, p, t, n);
  return flat_index;
}

void AddTriangle(MaterialBatch& batch, uint64_t group, const FaceCorner corners[3]) {
  GroupRun& run = RunFor(batch, group);
  for (int c = 0; c < 3; ++c) batch.indices.push_back(WeldCorner(batch, run, corners[c]));
}
