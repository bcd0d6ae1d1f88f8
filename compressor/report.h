// What a run did, for `-v` on standard error and `--report FILE` as JSON:
// each batch's size and how well its cache order works, the model's bounds,
// how far the decoded positions lie from the OBJ's, where the time went, and
// the libraries and textures the model names. Every figure is taken from
// what was written.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/attribs.h"
#include "mesh/model.h"

namespace compressor {

using mesh::AttribBounds;
using mesh::LibraryUse;
using mesh::ObjModel;

// The clock of the report's times.
using Clock = std::chrono::steady_clock;
inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A simulated vertex cache of the optimiser's kind: the 32 vertices used
// last, most recent first; a vertex used moves to the front, and one not
// among them is loaded.
class CacheReplay {
 public:
  // Empties the cache, as a new chunk starts with one.
  void Reset() { used = 0; }
  // Uses `vertex`; true when it had to be loaded.
  bool Use(uint32_t vertex);

 private:
  static constexpr int kEntries = 32;
  uint32_t entries[kEntries] = {};
  int used = 0;
};

struct BatchReport {
  std::string material;
  std::string file_name;  // as the script names it
  uint64_t bytes = 0;
  uint64_t triangles = 0;
  uint64_t vertices = 0;  // welded
  uint64_t chunks = 0;
  uint64_t groups = 0;    // runs of one group
  // Vertices the cache loads, replaying the triangles in the OBJ's order and
  // in the order written (each chunk starting with an empty cache).
  uint64_t loads_before = 0;
  uint64_t loads_after = 0;
};

// A texture the script names, and whether a page that loads the batch files
// from the output's folder finds it there.
struct TextureReport {
  enum Found { kBesideOutput, kMissing, kAddress };  // kAddress: a URL or a path from the root, fetched as it is
  std::string material;
  std::string statement;  // map_Kd and the like
  std::string file;       // as written
  Found found = kMissing;
};

struct RunReport {
  std::string model_name;
  std::vector<BatchReport> batches;
  std::vector<LibraryUse> libraries;    // every mtllib line
  std::vector<TextureReport> textures;  // per material in the script's order, per statement
  AttribBounds bounds;           // of the model; slots 0 to 2 are printed
  float position_step = 0;       // the position scale, one level
  double largest_error = 0;      // of a decoded position against the OBJ's, in model units
  double reading_seconds = 0;
  double optimising_seconds = 0;  // quantising and optimising, batches side by side
  double writing_seconds = 0;     // coding and writing, on the main thread
  double total_seconds = 0;
};

// Fills in the report's libraries from the model, and its textures from the
// model's materials, each looked for in `output_folder` (empty for the
// working folder, or ending in '/') as a page resolves it: backslashes as
// slashes, a leading "./" dropped.
void NoteLibrariesAndTextures(const ObjModel& model, const std::string& output_folder, RunReport& report);

// The summary of `-v`: a table of the batches with their totals, the
// libraries that were not found and the textures not beside the output,
// then the bounds, the largest error and the times, on `out`.
void PrintReport(FILE* out, const RunReport& report);

// The same figures as one JSON object, ended by a line feed.
std::string ReportJson(const RunReport& report);

}  // namespace compressor
