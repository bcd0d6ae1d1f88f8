// Shared types of the compressor: what reading an OBJ file yields, and the
// attribute arrays, bounds and quantisation parameters on the way from floats
// to the 16-bit values of the batch files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh/large_array.h"

// Every vertex carries 8 values in this slot order: position x y z, texture
// u v, normal x y z.
constexpr int kSlots = 8;
constexpr float kLargestFloat = 3.40282347e+38f;  // bits 0x7F7FFFFF
constexpr float kNotSet = std::numeric_limits<float>::infinity();  // a material value no file set

using FloatAttribs = LargeArray<float>;        // 8 floats per vertex
using QuantAttribs = LargeArray<uint16_t>;     // 8 values per vertex, element for element
using TriangleIndices = LargeArray<int32_t>;   // 3 batch vertex numbers per triangle

struct AttribBounds {
  float min[kSlots] = {kLargestFloat, kLargestFloat, kLargestFloat, kLargestFloat,
                       kLargestFloat, kLargestFloat, kLargestFloat, kLargestFloat};
  float max[kSlots] = {-kLargestFloat, -kLargestFloat, -kLargestFloat, -kLargestFloat,
                       -kLargestFloat, -kLargestFloat, -kLargestFloat, -kLargestFloat};
};

// Widens slot s of the bounds by x. Only finite values take part: a NaN or
// infinite coordinate would leave no extent to scale the others by.
inline void WidenBound(AttribBounds& bounds, int s, float x) {
  if (x < bounds.min[s] && x >= -kLargestFloat) bounds.min[s] = x;
  if (x > bounds.max[s] && x <= kLargestFloat) bounds.max[s] = x;
}

// A 16-bit value q decodes as (q + offset) * scale.
struct DecodeParams {
  int32_t offset[kSlots] = {};
  float scale[kSlots] = {};
};

struct QuantParams {
  float min[kSlots] = {};
  float range[kSlots] = {};
  int32_t max_level[kSlots] = {};
  DecodeParams decode;
  // Above 0 for a model wider than the largest float: its position extent,
  // over which positions are quantised in double.
  double wide_range = 0;
  // False when a position offset lies beyond 32 bits, which the format cannot
  // carry: a small model far from the origin.
  bool offsets_fit = true;
};

// A float that no file set holds +infinity; a name that no file set is empty.
struct SurfaceMaterial {
  std::string name;  // lower case
  float Ka[3] = {kNotSet, kNotSet, kNotSet};
  float Kd[3] = {kNotSet, kNotSet, kNotSet};
  float Ks[3] = {kNotSet, kNotSet, kNotSet};
  float Ns = kNotSet;
  float d = kNotSet;
  std::string map_Ka, map_Kd, map_Ks, map_Ns, map_d;
};

// The materials of the latest MTL file in file order, then the white
// materials made for missing names after it.
using MaterialLibrary = std::vector<SurfaceMaterial>;

// One corner of a face as written: 1-based, 0 for an absent texcoord or normal.
struct FaceCorner {
  int32_t position = 0;
  int32_t texcoord = 0;
  int32_t normal = 0;
};

// Welding state of one position index within a batch.
struct PositionSlot {
  int32_t flat_index = -1;  // -1 unused, -2 used with several pairs (see variants), else the vertex
  int32_t texcoord = -1;    // the one pair's 0-based indices, -1 absent
  int32_t normal = -1;
};

// The welding slots of every position in every batch. A position's slot
// belongs to the first batch that used it; further batches keep theirs apart,
// so the tables grow with the file's corners rather than with its batches
// times its positions, and the common case stays one direct index.
class PositionSlots {
 public:
  // The slot of 0-based position `p` in batch `batch_id`; new slots are unused.
  PositionSlot& Slot(int32_t batch_id, int32_t p);
  // The same without creating anything; nullptr when the batch never used p.
  const PositionSlot* Find(int32_t batch_id, int32_t p) const;
  // Asks the processor to start loading the slot of p, which welding will
  // look up soon.
  // Makes room for the slots of positions 0 to count - 1, so that the lookups
  // of a block's faces find their slots in place and can be prefetched.
  void Cover(size_t count);
  void Prefetch(int32_t p) const {
    if (size_t(p) < entries.size()) __builtin_prefetch(&entries[size_t(p)]);
  }

 private:
  struct Entry {
    int32_t batch_id = -1;  // the batch the slot belongs to, -1 before any
    PositionSlot slot;
  };
  static uint64_t Key(int32_t batch_id, int32_t p) { return uint64_t(uint32_t(batch_id)) << 32 | uint32_t(p); }

  LargeArray<Entry> entries;  // by position, as far as the largest one used
  std::unordered_map<uint64_t, PositionSlot> shared;
};

struct CornerKey {
  int32_t position;
  int32_t texcoord;
  int32_t normal;
  bool operator<(const CornerKey& other) const {
    if (position != other.position) return position < other.position;
    if (texcoord != other.texcoord) return texcoord < other.texcoord;
    return normal < other.normal;
  }
};

// Consecutive triangles of one group within a batch.
struct GroupRun {
  uint64_t start = 0;  // first entry of the run in the batch's indices
  uint64_t group = 0;  // the line number of its g line, 0 before any
  int32_t min_vertex = INT32_MAX;  // extremes of the vertices the run created
  int32_t max_vertex = INT32_MIN;
  AttribBounds bounds;  // of the vertices the run created
};

// The triangles of one material, welded into vertices of their own.
struct MaterialBatch {
  // Not owned: the model's attribute arrays and welding slots, which outlive
  // every batch.
  const LargeArray<float>* positions = nullptr;
  const LargeArray<float>* texcoords = nullptr;
  const LargeArray<float>* normals = nullptr;
  PositionSlots* position_slots = nullptr;
  int32_t id = -1;  // numbers the batch's slots in position_slots
  FloatAttribs attribs;
  TriangleIndices indices;
  int32_t vertex_count = 0;
  std::map<CornerKey, int32_t> variants;  // pairs of positions used with several pairs
  std::vector<GroupRun> runs;
};

// Everything one OBJ file yields. Batches point into the model's own arrays,
// so a model is never copied or moved.
struct ObjModel {
  ObjModel() = default;
  ObjModel(const ObjModel&) = delete;
  ObjModel& operator=(const ObjModel&) = delete;

  bool white_on_missing = false;  // -w: a missing material becomes solid white
  // The OBJ path's folder followed by '/', empty when the path has none: an
  // mtllib name that the working folder lacks is looked for there.
  std::string input_folder;
  LargeArray<float> positions;   // 3 per v line
  LargeArray<float> texcoords;   // 2 per vt line
  LargeArray<float> normals;     // 3 per vn line
  MaterialLibrary materials;
  std::map<std::string, MaterialBatch> batches;  // by lower-case material name
  MaterialBatch* current_batch = nullptr;
  PositionSlots position_slots;  // the welding slots of every batch
  int32_t batch_count = 0;       // batches bound so far
  std::multimap<uint64_t, std::string> group_names;  // group id (line of its g line) -> names
  std::map<std::string, int64_t> group_name_uses;    // how often each name stood on g lines
  uint64_t current_group = 0;
};

// Reading (obj_reader.cc, material_library.cc, batches.cc, weld.cc).

// Prepares a model for ReadObj: the batch of the empty material name bound and
// current, and group 0 named "default".
void PrepareModel(ObjModel& model, bool white_on_missing);

// Reads an OBJ stream to its end into the prepared model. `input_name` names
// the stream in messages. Ends the run on malformed lines and read errors.
void ReadObj(ObjModel& model, FILE* input, const char* input_name);
// The same with at most `parsing_threads` segments of a block parsed side by
// side; the result does not depend on the number.
void ReadObj(ObjModel& model, FILE* input, const char* input_name, unsigned parsing_threads);

// Handles one mtllib line: `text` is what follows the keyword. Opens the name
// as written, or else, for a relative name, in the model's input folder.
// Replaces the model's materials and gives each a bound batch; warns when
// neither opens, and ends the run when the file opened cannot be read.
void ReadMaterialLibrary(ObjModel& model, const char* text, uint64_t line);

// Handles one usemtl line: selects the batch of the named material, or ends
// the run (or, under -w, makes a white material) when there is none.
void UseMaterial(ObjModel& model, const char* text, uint64_t line);

// Points the batch at the model's attribute arrays and slots, numbering it
// when it is new.
void BindBatch(MaterialBatch& batch, ObjModel& model);

// Welds one triangle of 1-based corners into the batch, opening a new run when
// the group changes. The corners must lie within the bound arrays.
void AddTriangle(MaterialBatch& batch, uint64_t group, const FaceCorner corners[3]);

// The two halves of AddTriangle, for a reader that welds each distinct corner
// once. RunFor opens a new run when the group changes and returns the last
// run. WeldCorner returns the vertex of one 1-based corner, creating it, in
// `run`, when it is new; it appends no index.
GroupRun& RunFor(MaterialBatch& batch, uint64_t group);
int32_t WeldCorner(MaterialBatch& batch, GroupRun& run, const FaceCorner& corner);

// Bounds and quantisation (quantize.cc).

// Truncates toward zero. NaN, infinities and values outside the signed 32-bit
// range give 0: one deterministic answer for data that has no sensible one.
int32_t TruncateToInt32(float value);

// Widens the bounds by every vertex of the array.
void UpdateBounds(AttribBounds& bounds, const FloatAttribs& attribs);

// The model-wide parameters for the model's bounds.
QuantParams MakeQuantParams(const AttribBounds& bounds);

// (x - min) / range * max_level in single precision: the level before it is
// truncated.
float QuantizedLevel(float x, float min, float range, uint16_t max_level);

// trunc((x - min) / range * max_level) in single precision, before narrowing.
int32_t QuantizeValue(float x, float min, float range, uint16_t max_level);

// A position's level in a model wider than the largest float: the same in
// double, over the params' wide_range.
int32_t QuantizeWidePosition(float x, float min, double wide_range);

// Whether a texture coordinate, or a normal component, quantises to a level
// that a decoder brings back: one within the signed 16 bits it reads. NaN
// does not.
bool TexcoordLevelFits(float value);
bool NormalLevelFits(float value);

// Fills `quant` (resized to the input's length) with the low 16 bits of every
// value quantised with its slot's parameters.
void QuantizeAttribs(const FloatAttribs& attribs, const QuantParams& params, QuantAttribs& quant);

// UTF-8 stream coding (utf8.cc).

// Appends one value as one UTF-8 character; false, with nothing appended, for
// a value above 0xF7FF.
bool Uint16ToUtf8(uint16_t value, std::vector<uint8_t>& utf8);

// (d << 1) ^ (d >> 15): small differences of either sign become small values.
uint16_t ZigZag16(int16_t difference);

// Appends the chunk's values slot by slot, each as the zig-zag difference from
// the previous vertex's value. Ends the run when a difference cannot be coded.
void EncodeAttribs(const QuantAttribs& attribs, std::vector<uint8_t>& utf8);

// Appends each index as its distance below the highest new vertex so far. The
// indices must number the vertices in first-use order; ends the run otherwise.
void EncodeIndices(const std::vector<uint16_t>& indices, std::vector<uint8_t>& utf8);

// Appends a group box: quantised minimum x y z, then the extents.
void EncodeBounds(const AttribBounds& bounds, const QuantParams& params, std::vector<uint8_t>& utf8);

// Content hash (hash.cc).

// Jenkins' one-at-a-time hash.
uint32_t HashBytes(const uint8_t* bytes, size_t length, uint32_t seed);
// The same over bytes that come in pieces: HashEnd(HashMore(... HashMore(
// HashStart(seed), first piece) ..., last piece)) equals HashBytes of them all.
uint32_t HashStart(uint32_t seed);
uint32_t HashMore(uint32_t state, const uint8_t* bytes, size_t length);
uint32_t HashEnd(uint32_t state);

// Writes 8 lower-case hex digits, most significant first, and a NUL.
void HexDigits8(uint32_t value, char digits[9]);
