// What reading an OBJ file yields: the attributes it lists, its materials,
// and per material the welded vertices and triangles in runs of one group.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "mesh/attribs.h"

namespace mesh {

constexpr float kNotSet = std::numeric_limits<float>::infinity();  // a material value no file set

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

// The texture statements of a material, in the order the script and the
// report list them.
struct TextureStatement {
  const char* keyword;
  std::string SurfaceMaterial::*file;
};
inline constexpr TextureStatement kTextureStatements[] = {
    {"map_Ka", &SurfaceMaterial::map_Ka}, {"map_Kd", &SurfaceMaterial::map_Kd},
    {"map_Ks", &SurfaceMaterial::map_Ks}, {"map_Ns", &SurfaceMaterial::map_Ns},
    {"map_d", &SurfaceMaterial::map_d}};

// A list of materials in the order their names first appeared.
using MaterialLibrary = std::vector<SurfaceMaterial>;

// One mtllib line: the name as written, and the path that opened, empty when
// none did.
struct LibraryUse {
  std::string name;
  std::string path;
  uint64_t line = 0;
};

// Consecutive triangles of one group within a batch.
struct GroupRun {
  uint64_t start = 0;   // first entry of the run in the batch's indices
  uint64_t group = 0;   // the line number of its g line, 0 before any
  AttribBounds bounds;  // of the vertices the run created
};

// The triangles of one material, welded into vertices of their own: every
// distinct (position, texcoord, normal) triple the batch uses is one vertex,
// numbered in order of first use.
struct MaterialBatch {
  FloatAttribs attribs;     // 8 values per vertex
  TriangleIndices indices;  // 3 vertex numbers per triangle, in the order they came
  std::vector<GroupRun> runs;
};

// Everything one OBJ file yields. The model holds its batches by value and
// `current_batch` points into them, so a model is never copied or moved.
struct ObjModel {
  ObjModel() = default;
  ObjModel(const ObjModel&) = delete;
  ObjModel& operator=(const ObjModel&) = delete;

  bool white_on_missing = false;  // -w: a missing material becomes solid white
  // The OBJ path's folder followed by '/', empty when the path has none: an
  // mtllib name that the working folder lacks is looked for there.
  std::string input_folder;
  LargeArray<float> positions;  // 3 per v line
  LargeArray<float> texcoords;  // 2 per vt line
  LargeArray<float> normals;    // 3 per vn line
  // Every material of every library read and every white material, each
  // name once: a name defined again holds its latest definition.
  MaterialLibrary materials;
  std::map<std::string, size_t> material_places;  // name -> its place in materials
  std::vector<LibraryUse> libraries;              // every mtllib line, in order
  std::map<std::string, MaterialBatch> batches;  // by lower-case material name
  // A name without its trailing white space -> the first batch made whose
  // name ends in white space and is it so: a usemtl name with a stray
  // trailing space still finds it.
  std::map<std::string, MaterialBatch*> batches_by_trimmed_name;
  MaterialBatch* current_batch = nullptr;
  std::multimap<uint64_t, std::string> group_names;  // group id (line of its g line) -> names
  std::map<std::string, int64_t> group_name_uses;    // how often each name stood on g lines
  uint64_t current_group = 0;
};

}  // namespace mesh
