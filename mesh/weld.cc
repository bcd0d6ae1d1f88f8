#include "mesh/weld.h"

#include <algorithm>

#include "mesh/fatal.h"

namespace mesh {

namespace {

// Small models never reallocate the slot table.
constexpr size_t kInitialSlots = 1024;

uint64_t SharedKey(int32_t batch, int32_t p) { return uint64_t(uint32_t(batch)) << 32 | uint32_t(p); }

// A face index as written: 1-based, or negative and counted back from the
// latest attribute read so far. Ends the run when it names no attribute read
// so far, so no table is ever sized or read by an index the file did not back.
int32_t ResolveIndex(int32_t index, size_t count, const char* message, uint64_t line) {
  int64_t resolved = index;
  if (resolved < 0) resolved += static_cast<int64_t>(count) + 1;
  if (resolved < 1 || static_cast<uint64_t>(resolved) > count) FatalAtLine(message, line);
  return static_cast<int32_t>(resolved);
}

FaceCorner Resolve(const int32_t* corner, const size_t counts[3], uint64_t line) {
  FaceCorner resolved;
  resolved.position = ResolveIndex(corner[0], counts[0], "position index out of range", line);
  resolved.texcoord = corner[1] == 0 ? 0 : ResolveIndex(corner[1], counts[1], "texcoord index out of range", line);
  resolved.normal = corner[2] == 0 ? 0 : ResolveIndex(corner[2], counts[2], "normal index out of range", line);
  return resolved;
}

}  // namespace

void Welder::SelectCurrentBatch() {
  batch = model.current_batch;
  const auto inserted = tables_of_batch.emplace(batch, BatchTables());
  if (inserted.second) inserted.first->second.id = static_cast<int32_t>(tables_of_batch.size() - 1);
  tables = &inserted.first->second;
}

void Welder::ReplayFace(const ReadFace& face, int32_t* vertex_of_number) {
  const uint32_t* numbers = face.numbers;
  if (face.count < 3) {
    // No triangle, but the indices are checked all the same.
    if (face.count == 0) FatalAtLine("bad first index", face.line);
    Resolve(face.corner_values + 3 * size_t(numbers[0]), face.counts, face.line);
    if (face.count == 1) FatalAtLine("bad second index", face.line);
    Resolve(face.corner_values + 3 * size_t(numbers[1]), face.counts, face.line);
    return;
  }
  GroupRun& run = RunOf(model.current_group);
  TriangleIndices& indices = batch->indices;
  // A corner seen before in this segment takes the vertex welded then: its
  // indices passed the range checks there, and the counts only grow.
  int32_t first = -1;
  int32_t previous = -1;
  for (uint32_t c = 0; c < face.count; ++c) {
    int32_t& vertex = vertex_of_number[numbers[c]];
    if (vertex < 0) vertex = Weld(run, Resolve(face.corner_values + 3 * size_t(numbers[c]), face.counts, face.line));
    if (c >= 2) {
      indices.push_back(first);
      indices.push_back(previous);
      indices.push_back(vertex);
    } else if (c == 0) {
      first = vertex;
    }
    previous = vertex;
  }
}

GroupRun& Welder::RunOf(uint64_t group) {
  if (batch != model.current_batch) SelectCurrentBatch();
  std::vector<GroupRun>& runs = batch->runs;
  if (runs.empty() || runs.back().group != group) {
    GroupRun run;
    run.start = batch->indices.size();
    run.group = group;
    runs.push_back(run);
  }
  return runs.back();
}

Welder::PositionSlot& Welder::SlotOf(int32_t p) {
  if (size_t(p) >= slots.size()) {
    if (slots.capacity() < kInitialSlots) slots.reserve(kInitialSlots);
    slots.resize(size_t(p) + 1);
  }
  Slot& entry = slots[size_t(p)];
  if (entry.batch == tables->id) return entry.slot;
  if (entry.batch == -1) {
    entry.batch = tables->id;
    return entry.slot;
  }
  return shared[SharedKey(tables->id, p)];
}

void Welder::Cover(size_t count) {
  if (count <= slots.size()) return;
  if (count > slots.capacity()) slots.reserve(std::max({count, 2 * slots.capacity(), kInitialSlots}));
  slots.resize(count);
}

// The values of the vertex of the 0-based triple (p, t, n), absent
// attributes 0.
inline void VertexValues(const ObjModel& model, int32_t p, int32_t t, int32_t n, float values[kSlots]) {
  const float* position = model.positions.data() + 3 * size_t(p);
  const float* texcoord = t >= 0 ? model.texcoords.data() + 2 * size_t(t) : nullptr;
  const float* normal = n >= 0 ? model.normals.data() + 3 * size_t(n) : nullptr;
  values[0] = position[0];
  values[1] = position[1];
  values[2] = position[2];
  values[3] = texcoord ? texcoord[0] : 0.0f;
  values[4] = texcoord ? texcoord[1] : 0.0f;
  values[5] = normal ? normal[0] : 0.0f;
  values[6] = normal ? normal[1] : 0.0f;
  values[7] = normal ? normal[2] : 0.0f;
}

// Appends the vertex of the 0-based triple (p, t, n) to the batch's triples
// and widens the run's bounds by its values.
int32_t Welder::NewVertex(GroupRun& run, int32_t p, int32_t t, int32_t n) {
  CHECK(tables->vertex_count < INT32_MAX);
  const int32_t flat_index = tables->vertex_count++;
  LargeArray<int32_t>& triples = tables->triples;
  CHECK(3 * size_t(flat_index) == triples.size());
  triples.push_back(p);
  triples.push_back(t);
  triples.push_back(n);
  float values[kSlots];
  VertexValues(model, p, t, n, values);
  for (int s = 0; s < kSlots; ++s) WidenBound(run.bounds, s, values[s]);
  return flat_index;
}

void Welder::Finish() {
  // What only finding the vertices needed goes before the values take
  // their room.
  LargeArray<Slot>().swap(slots);
  std::unordered_map<uint64_t, PositionSlot>().swap(shared);
  for (auto& [welded, batch_tables] : tables_of_batch) {
    std::map<CornerKey, int32_t>().swap(batch_tables.variants);
    MaterialBatch& filled = *welded;
    const LargeArray<int32_t>& triples = batch_tables.triples;
    const size_t count = triples.size() / 3;
    float* values = filled.attribs.Extend(kSlots * count);
    for (size_t v = 0; v < count; ++v)
      VertexValues(model, triples[3 * v], triples[3 * v + 1], triples[3 * v + 2], values + kSlots * v);
    LargeArray<int32_t>().swap(batch_tables.triples);
  }
  batch = nullptr;
  tables = nullptr;
}

int32_t Welder::Weld(GroupRun& run, const FaceCorner& corner) {
  const int32_t p = corner.position - 1;
  const int32_t t = corner.texcoord - 1;
  const int32_t n = corner.normal - 1;
  // The reader refuses indices beyond what was read, so only a bug fails these.
  CHECK(p >= 0 && size_t(p) < model.positions.size() / 3);
  CHECK(t >= -1 && (t < 0 || size_t(t) < model.texcoords.size() / 2));
  CHECK(n >= -1 && (n < 0 || size_t(n) < model.normals.size() / 3));
  PositionSlot& slot = SlotOf(p);
  if (slot.vertex == -1) {
    const int32_t vertex = NewVertex(run, p, t, n);
    slot = PositionSlot{vertex, t, n};
    return vertex;
  }
  if (slot.vertex >= 0) {
    if (slot.texcoord == t && slot.normal == n) return slot.vertex;
    // A second pair for this position: from now on both live in variants.
    tables->variants.emplace(CornerKey{p, slot.texcoord, slot.normal}, slot.vertex);
    slot.vertex = -2;
  } else {
    const auto found = tables->variants.find(CornerKey{p, t, n});
    if (found != tables->variants.end()) return found->second;
  }
  const int32_t vertex = NewVertex(run, p, t, n);
  tables->variants.emplace(CornerKey{p, t, n}, vertex);
  return vertex;
}

}  // namespace mesh
