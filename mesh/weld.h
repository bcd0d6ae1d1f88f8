// Welding: the corners of a model's faces become the indexed vertices of the
// batch of their material.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "mesh/large_array.h"
#include "mesh/model.h"

namespace mesh {

// One corner of a face as written: 1-based, 0 for an absent texcoord or normal.
struct FaceCorner {
  int32_t position = 0;
  int32_t texcoord = 0;
  int32_t normal = 0;
};

// One face as the reader saw it.
struct ReadFace {
  const uint32_t* numbers = nullptr;  // each corner's number among its segment's corners
  uint32_t count = 0;                 // corners before the first without a position
  // 3 values per corner number, as written: 1-based or counted back when
  // negative, 0 absent.
  const int32_t* corner_values = nullptr;
  size_t counts[3] = {};  // positions, texcoords and normals read before the face's line
  uint64_t line = 0;
};

// Welds faces, as they are read, into the model's current batch: every
// distinct (position, texcoord, normal) triple a batch uses becomes one
// vertex of its `attribs`, numbered in order of first use, and every corner
// one entry of its `indices`. The tables that find a triple's vertex live
// here, while the model is read, and go with the welder. While faces are
// welded a vertex is kept as its triple, 12 bytes where its values take 32:
// Finish, once the model is read, frees the tables and then writes every
// batch's `attribs`.
class Welder {
 public:
  explicit Welder(ObjModel& read_model) : model(read_model) {}

  // Checks the face's indices against what was read before it, ending the run
  // at its line when one names nothing or a face has fewer than two corners,
  // and fans it around its first corner into the current batch's triangles,
  // in the run of the model's current group. `vertex_of_number` holds, per
  // corner number of the face's segment, the vertex welded for it, -1 before:
  // a corner seen again in the segment takes that vertex.
  void ReplayFace(const ReadFace& face, int32_t* vertex_of_number);

  // The current batch's last run, a new one when it is not of `group`.
  GroupRun& RunOf(uint64_t group);

  // The vertex of one 1-based corner in the current batch, created in `run`
  // when it is new: `run` is what RunOf gave for the current batch, which
  // also selected its tables. The corner must lie within the model's
  // attributes.
  int32_t Weld(GroupRun& run, const FaceCorner& corner);

  // Frees the tables, then writes the values of every vertex welded into
  // its batch's `attribs`. Welding ends with it.
  void Finish();

  // Makes room for the slots of the first `count` positions, so that the
  // lookups of a block's faces find them in place and can be prefetched.
  void Cover(size_t count);
  // Asks the processor to start loading the slot of 0-based position p,
  // which welding will look up soon.
  void Prefetch(int32_t p) const {
    if (size_t(p) < slots.size()) __builtin_prefetch(&slots[size_t(p)]);
  }

 private:
  // Where a position's vertices are, within one batch.
  struct PositionSlot {
    int32_t vertex = -1;    // -1 unused, -2 used with several pairs (see variants), else the one pair's vertex
    int32_t texcoord = -1;  // the one pair's 0-based indices, -1 absent
    int32_t normal = -1;
  };
  // A position's slot belongs to the first batch that used it; further
  // batches keep theirs in `shared`, so the tables grow with the file's
  // corners rather than with its batches times its positions, and the common
  // case stays one direct index.
  struct Slot {
    int32_t batch = -1;  // the batch the slot belongs to, -1 before any
    PositionSlot slot;
  };
  struct CornerKey {
    int32_t position, texcoord, normal;  // 0-based, -1 absent
    bool operator<(const CornerKey& other) const {
      if (position != other.position) return position < other.position;
      if (texcoord != other.texcoord) return texcoord < other.texcoord;
      return normal < other.normal;
    }
  };
  struct BatchTables {
    int32_t id = 0;
    int32_t vertex_count = 0;
    std::map<CornerKey, int32_t> variants;  // the pairs of positions used with several
    // Per vertex its 0-based position, texcoord and normal (-1 absent),
    // until Finish writes the values.
    LargeArray<int32_t> triples;
  };

  void SelectCurrentBatch();
  PositionSlot& SlotOf(int32_t p);
  int32_t NewVertex(GroupRun& run, int32_t p, int32_t t, int32_t n);

  ObjModel& model;  // not owned: the model being read outlives the welder
  MaterialBatch* batch = nullptr;  // the batch welded into, the model's current one after SelectCurrentBatch
  BatchTables* tables = nullptr;   // its tables
  std::map<MaterialBatch*, BatchTables> tables_of_batch;
  LargeArray<Slot> slots;  // by position, as far as the largest one used
  std::unordered_map<uint64_t, PositionSlot> shared;
};

}  // namespace mesh
