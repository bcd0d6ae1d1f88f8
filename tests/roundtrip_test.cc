// Runs meshcrunch and meshcrunch-pretty, decodes what they wrote the way a web
// page would, and checks it against the model read from the same OBJ: every
// run's triangles, value for value, every box, every name and every decoded
// vertex within its quantisation step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "mesh/quantize.h"
#include "tests/test_util.h"

using namespace mesh;

namespace fs = std::filesystem;

namespace {

// A value of the script: the statement is data of a small grammar.
struct JsValue {
  enum Kind { kNumber, kText, kArray, kObject } kind = kNumber;
  double number = 0;
  std::string text;
  std::vector<JsValue> items;
  std::vector<std::pair<std::string, JsValue>> members;

  const JsValue& operator[](const std::string& key) const {
    for (const auto& [name, value] : members)
      if (name == key) return value;
    ADD_FAILURE() << "no member " << key;
    static const JsValue kNone;
    return kNone;
  }
  uint64_t Count() const { return static_cast<uint64_t>(number); }
};

// Parses MODELS[<text>] = <object>; in either layout.
class ScriptParser {
 public:
  explicit ScriptParser(const std::string& script) : text(script) {}

  bool Parse(std::string& model_name, JsValue& model) {
    Expect("MODELS");
    Expect("[");
    model_name = Text();
    Expect("]");
    Expect("=");
    model = Value();
    Expect(";");
    Space();
    return ok && at == text.size();
  }

 private:
  void Space() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
  }
  void Expect(const std::string& token) {
    Space();
    if (text.compare(at, token.size(), token) != 0) {
      ok = false;
      ADD_FAILURE() << "expected " << token << " at " << at << ": " << text.substr(at, 40);
    }
    at += token.size();
  }
  bool Next(char c) {
    Space();
    return at < text.size() && text[at] == c;
  }
  std::string Text() {
    Expect("'");
    std::string value;
    while (at < text.size() && text[at] != '\'') {
      if (text[at] == '\\') {
        ++at;
        if (text[at] == 'x') {
          value += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
          at += 3;
          continue;
        }
      }
      value += text[at++];
    }
    ++at;
    return value;
  }
  std::string Identifier() {
    Space();
    const size_t start = at;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) ++at;
    return text.substr(start, at - start);
  }
  JsValue Value() {
    JsValue value;
    if (Next('{')) {
      value.kind = JsValue::kObject;
      ++at;
      while (!Next('}')) {
        const std::string key = Next('\'') ? Text() : Identifier();
        Expect(":");
        value.members.emplace_back(key, Value());
        if (Next(',')) ++at;
        if (!ok) return value;
      }
      ++at;
    } else if (Next('[')) {
      value.kind = JsValue::kArray;
      ++at;
      while (!Next(']')) {
        value.items.push_back(Value());
        if (Next(',')) ++at;
        if (!ok) return value;
      }
      ++at;
    } else if (Next('\'')) {
      value.kind = JsValue::kText;
      value.text = Text();
    } else {
      size_t used = 0;
      value.number = std::stod(text.substr(at, 40), &used);
      at += used;
    }
    return value;
  }

  const std::string& text;
  size_t at = 0;
  bool ok = true;
};

using Corner = std::array<uint16_t, kSlots>;
using Triangle = std::array<Corner, 3>;

struct DecodedChunk {
  std::vector<Corner> vertices;
  std::vector<uint32_t> indices;
  std::vector<std::string> names;
  std::vector<uint64_t> lengths;
  std::vector<std::array<uint16_t, 6>> boxes;
};

// Undoes the coding of one chunk: values from characters, the per-slot
// zig-zag differences, the high-water-mark indices.
DecodedChunk DecodeChunk(const std::vector<uint16_t>& values, const JsValue& entry) {
  DecodedChunk chunk;
  const uint64_t attrib_start = entry["attribRange"].items[0].Count();
  const uint64_t vertex_count = entry["attribRange"].items[1].Count();
  const uint64_t index_start = entry["indexRange"].items[0].Count();
  const uint64_t triangle_count = entry["indexRange"].items[1].Count();
  const uint64_t bbox_start = entry["bboxes"].Count();
  EXPECT_EQ(index_start, attrib_start + 8 * vertex_count);
  EXPECT_LE(bbox_start + 6 * entry["names"].items.size(), values.size());
  chunk.vertices.resize(vertex_count);
  for (int s = 0; s < kSlots; ++s) {
    uint16_t predictor = 0;
    for (uint64_t k = 0; k < vertex_count; ++k) {
      const uint16_t z = values[attrib_start + uint64_t(s) * vertex_count + k];
      const int16_t difference = static_cast<int16_t>((z >> 1) ^ (0u - (z & 1u)));
      predictor = static_cast<uint16_t>(predictor + difference);
      chunk.vertices[k][size_t(s)] = predictor;
    }
  }
  uint32_t high_water_mark = 0;
  for (uint64_t j = 0; j < 3 * triangle_count; ++j) {
    const uint16_t distance = values[index_start + j];
    EXPECT_LE(distance, high_water_mark);
    const uint32_t index = high_water_mark - distance;
    if (distance == 0) ++high_water_mark;
    EXPECT_LT(index, vertex_count);
    chunk.indices.push_back(std::min<uint32_t>(index, uint32_t(vertex_count ? vertex_count - 1 : 0)));
  }
  for (size_t n = 0; n < entry["names"].items.size(); ++n) {
    chunk.names.push_back(entry["names"].items[n].text);
    chunk.lengths.push_back(entry["lengths"].items[n].Count());
    std::array<uint16_t, 6> box;
    for (int i = 0; i < 6; ++i) box[size_t(i)] = values[bbox_start + 6 * n + size_t(i)];
    chunk.boxes.push_back(box);
  }
  return chunk;
}

// Where floats are evaluated in x87 extended precision (32-bit x86 without
// SSE), the program rounds its quotients and products to single precision
// only where the compiler stores them, so a quantised value or a box value
// may come out one step from the single-precision one restated here.
#if defined(__i386__) && !defined(__SSE2_MATH__)
constexpr int kStepsApart = 1;
#else
constexpr int kStepsApart = 0;
#endif

// Rounds to single precision on every build: a store through volatile.
float Single(float x) {
  volatile float stored = x;
  return stored;
}

// The quantisation, restated in single precision: one range over the
// positions, fixed ranges for the texture coordinates and normals,
// truncation toward zero.
struct Quantiser {
  float min[3] = {};
  float range = 0;

  explicit Quantiser(const ObjModel& model) {
    AttribBounds bounds;
    for (const auto& [name, batch] : model.batches) UpdateBounds(bounds, batch.attribs);
    for (int s = 0; s < 3; ++s) {
      min[s] = bounds.min[s];
      range = std::max(range, Single(bounds.max[s] - bounds.min[s]));
    }
  }
  // (x - low) / range * level, each step rounded to single precision.
  static int32_t Level(float x, float low, float range, float level) {
    return static_cast<int32_t>(Single(Single(Single(x - low) / range) * level));
  }
  uint16_t Value(float x, int s) const {
    int32_t q = 0;
    if (s < 3) q = Level(x, min[s], range, 16383.0f);
    else if (s < 5) q = Level(x, 0.0f, 1.0f, 1023.0f);
    else q = Level(x, -1.0f, 2.0f, 1023.0f);
    return static_cast<uint16_t>(q);
  }
  Corner Vertex(const MaterialBatch& batch, int32_t v) const {
    Corner corner;
    for (int s = 0; s < kSlots; ++s) corner[size_t(s)] = Value(batch.attribs[8 * size_t(v) + size_t(s)], s);
    return corner;
  }
  std::array<uint16_t, 6> Box(const AttribBounds& bounds) const {
    if (bounds.min[0] > bounds.max[0]) return {0, 0, 0, 0, 0, 0};
    std::array<uint16_t, 6> box;
    for (int s = 0; s < 3; ++s) {
      const int32_t low = Level(bounds.min[s], min[s], range, 16383.0f);
      const int32_t high = Level(bounds.max[s], min[s], range, 16383.0f);
      box[size_t(s)] = static_cast<uint16_t>(low);
      box[size_t(s) + 3] = static_cast<uint16_t>(high - low);
    }
    return box;
  }
};

// A box as written, corner values within kStepsApart of the restated ones.
bool BoxMatches(const std::array<uint16_t, 6>& written, const std::array<uint16_t, 6>& restated) {
  for (size_t s = 0; s < 3; ++s) {
    const int low = written[s], high = written[s] + written[s + 3];
    const int restated_low = restated[s], restated_high = restated[s] + restated[s + 3];
    if (std::abs(low - restated_low) > kStepsApart || std::abs(high - restated_high) > kStepsApart) return false;
  }
  return true;
}

// The restated vertex that a decoded one stands for: itself when it is one,
// else the first within kStepsApart in every slot; the decoded vertex when
// none is.
Corner Restated(const std::set<Corner>& restated, const Corner& decoded) {
  if (kStepsApart == 0 || restated.count(decoded) != 0) return decoded;
  Corner candidate = decoded;
  int step[kSlots] = {};
  for (int& s : step) s = -kStepsApart;
  for (;;) {
    for (int s = 0; s < kSlots; ++s) candidate[size_t(s)] = static_cast<uint16_t>(decoded[size_t(s)] + step[s]);
    if (restated.count(candidate) != 0) return candidate;
    int s = 0;
    while (s < kSlots && step[s] == kStepsApart) step[s++] = -kStepsApart;
    if (s == kSlots) return decoded;
    ++step[s];
  }
}

std::string ExpectedName(const ObjModel& model, uint64_t group) {
  std::string best;
  int64_t best_uses = -1;
  const auto names = model.group_names.equal_range(group);
  for (auto it = names.first; it != names.second; ++it) {
    const auto found = model.group_name_uses.find(it->second);
    const int64_t uses = found == model.group_name_uses.end() ? 0 : found->second;
    if (best_uses < 0 || uses < best_uses) {
      best = it->second;
      best_uses = uses;
    }
  }
  return best;
}

// Checks one run's output against `model`, which was read from the same OBJ.
void CheckRun(const ObjModel& model, const std::string& script, const std::map<std::string, std::string>& files) {
  std::string model_name;
  JsValue description;
  ASSERT_TRUE(ScriptParser(script).Parse(model_name, description));
  const Quantiser quantiser(model);
  ASSERT_GT(quantiser.range, 0.0f);

  // Decode parameters. Each printed scale reads back as the very float the
  // values were made with. Every vertex of every batch then decodes within
  // the format's own bound: two steps for positions (the truncated value and
  // the truncated offset), one for the others, plus the rounding of single
  // precision in the values it was computed from. A negative texture
  // coordinate is stored as the low 16 bits of a negative value, so values are
  // read as signed 16-bit numbers.
  const JsValue& offsets = description["decodeParams"]["decodeOffsets"];
  const JsValue& scales = description["decodeParams"]["decodeScales"];
  ASSERT_EQ(offsets.items.size(), 8u);
  ASSERT_EQ(scales.items.size(), 8u);
  const float kScales[kSlots] = {Single(quantiser.range / 16383.0f), Single(quantiser.range / 16383.0f),
                                 Single(quantiser.range / 16383.0f), 1.0f / 1023.0f, 1.0f / 1023.0f,
                                 1.0f / 511.0f, 1.0f / 511.0f, 1.0f / 511.0f};
  for (int s = 0; s < kSlots; ++s) {
    const float printed = static_cast<float>(scales.items[size_t(s)].number);
    // x87 builds may round the quotient twice, to its neighbour.
    const bool near = kStepsApart > 0 && (printed == std::nextafter(kScales[s], 0.0f) ||
                                          printed == std::nextafter(kScales[s], 1.0f));
    EXPECT_TRUE(printed == kScales[s] || near) << "slot " << s << ": " << printed << " for " << kScales[s];
  }
  const float kMins[kSlots] = {quantiser.min[0], quantiser.min[1], quantiser.min[2], 0, 0, -1, -1, -1};
  for (const auto& [material, batch] : model.batches) {
    for (size_t v = 0; v < batch.attribs.size() / 8; ++v) {
      for (int s = 0; s < kSlots; ++s) {
        const float x = batch.attribs[8 * v + size_t(s)];
        const double q = static_cast<int16_t>(quantiser.Value(x, s)) + offsets.items[size_t(s)].number;
        const double scale = scales.items[size_t(s)].number;
        const double steps = s < 3 ? 2 : 1;
        const double rounding = std::ldexp(std::fabs(double(x)) + std::fabs(double(kMins[s])) + 16383 * scale, -21);
        const double tolerance = steps * scale + rounding;
        if (std::fabs(q * scale - double(x)) > tolerance) {
          ADD_FAILURE() << material << " vertex " << v << " slot " << s << ": " << x << " decodes as " << q * scale;
          return;
        }
      }
    }
  }

  // Every batch with triangles has one file; every file decodes to the
  // batch's runs.
  size_t batches_with_triangles = 0;
  for (const auto& [material, batch] : model.batches) batches_with_triangles += !batch.indices.empty();
  const JsValue& urls = description["urls"];
  ASSERT_EQ(urls.members.size(), batches_with_triangles);
  ASSERT_EQ(files.size(), batches_with_triangles);
  for (const auto& [file_name, entries] : urls.members) {
    ASSERT_EQ(files.count(file_name), 1u) << file_name;
    const std::vector<uint16_t> values = DecodeValues(files.at(file_name));
    ASSERT_FALSE(entries.items.empty());
    const std::string material = entries.items[0]["material"].text;
    const MaterialBatch& batch = model.batches.at(material);
    std::set<Corner> restated;
    if (kStepsApart > 0)
      for (size_t v = 0; v < batch.attribs.size() / kSlots; ++v) restated.insert(quantiser.Vertex(batch, int32_t(v)));

    // Each chunk lists the runs it draws in order; the last listing of a
    // chunk may go on at the head of the next.
    std::vector<std::vector<Triangle>> run_triangles(batch.runs.size());
    size_t r = 0;
    for (const JsValue& entry : entries.items) {
      EXPECT_EQ(entry["material"].text, material);
      const DecodedChunk chunk = DecodeChunk(values, entry);
      uint64_t index = 0;
      for (size_t n = 0; n < chunk.names.size(); ++n) {
        ASSERT_LT(r, batch.runs.size());
        EXPECT_EQ(chunk.names[n], ExpectedName(model, batch.runs[r].group));
        const std::array<uint16_t, 6> box = quantiser.Box(batch.runs[r].bounds);
        EXPECT_TRUE(BoxMatches(chunk.boxes[n], box))
            << chunk.names[n] << ": " << testing::PrintToString(chunk.boxes[n]) << " for " << testing::PrintToString(box);
        for (uint64_t i = index; i + 2 < index + chunk.lengths[n]; i += 3) {
          Triangle triangle;
          for (int c = 0; c < 3; ++c)
            triangle[size_t(c)] = Restated(restated, chunk.vertices[chunk.indices[i + uint64_t(c)]]);
          run_triangles[r].push_back(triangle);
        }
        index += chunk.lengths[n];
        if (n + 1 < chunk.names.size()) ++r;
      }
      EXPECT_EQ(index, chunk.indices.size());
    }
    EXPECT_EQ(r + 1, batch.runs.size());
    for (size_t run = 0; run < batch.runs.size(); ++run) {
      const uint64_t end = run + 1 < batch.runs.size() ? batch.runs[run + 1].start : batch.indices.size();
      std::vector<Triangle> expected;
      for (uint64_t i = batch.runs[run].start; i < end; i += 3) {
        Triangle triangle;
        for (int c = 0; c < 3; ++c) triangle[size_t(c)] = quantiser.Vertex(batch, batch.indices[i + uint64_t(c)]);
        expected.push_back(triangle);
      }
      std::sort(expected.begin(), expected.end());
      std::sort(run_triangles[run].begin(), run_triangles[run].end());
      EXPECT_TRUE(run_triangles[run] == expected) << material << " run " << run;
    }
  }
}


// Compresses `obj_name` from `folder` (which also holds its libraries) with
// both programs and checks both runs; returns the compact script.
std::string CheckModel(const fs::path& folder, const std::string& obj_name) {
  SCOPED_TRACE(obj_name);
  std::map<std::string, std::string> inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (entry.path().filename() == obj_name || extension == ".mtl")
      inputs[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  // Library paths are opened relative to the working folder.
  const fs::path here = fs::current_path();
  fs::current_path(folder);
  ObjModel model;
  FILE* input = std::fopen(obj_name.c_str(), "r");
  if (input == nullptr) {
    ADD_FAILURE() << "cannot open " << obj_name;
    return "";
  }
  PrepareModel(model, false);
  ReadObj(model, input, obj_name.c_str());
  std::fclose(input);
  fs::current_path(here);

  const ProgramRun compact = RunProgram(MESHCRUNCH_PATH, {obj_name, "out.utf8"}, inputs);
  EXPECT_EQ(compact.status, 0) << compact.err;
  CheckRun(model, compact.out, compact.files);
  const ProgramRun readable = RunProgram(MESHCRUNCH_PRETTY_PATH, {obj_name, "out.utf8"}, inputs);
  EXPECT_EQ(readable.status, 0) << readable.err;
  EXPECT_EQ(readable.files, compact.files);
  CheckRun(model, readable.out, readable.files);
  return compact.out;
}

TEST(RoundTrip, ShippedExampleDecodesToItsModel) { CheckModel(fs::path(MESH_SOURCE_DIR) / "example", "table.obj"); }

// Extents whose steps six decimals could not print: a unit cube, and a part
// 0.008 units across far from the origin.
TEST(RoundTrip, SmallExtentsDecodeToTheirModels) {
  const fs::path cases = fs::path(MESH_SOURCE_DIR) / "tests" / "cli";
  CheckModel(cases / "scales-unit-cube" / "in", "cube.obj");
  CheckModel(cases / "scales-tiny-part" / "in", "part.obj");
}

// Models as exporters write them: materials named with a '#' and a usemtl
// name with a trailing space, lone carriage returns as line ends, weighted
// positions and corners that end in slashes before white space.
TEST(RoundTrip, ExportersReadingsDecodeToTheirModels) {
  const fs::path cases = fs::path(MESH_SOURCE_DIR) / "tests" / "cli";
  CheckModel(cases / "exporter-materials" / "in", "model.obj");
  CheckModel(cases / "classic-mac-line-ends" / "in", "mac.obj");
  CheckModel(cases / "face-corners-and-weights" / "in", "model.obj");
}

TEST(RoundTrip, GroupsAcrossMaterialsAndChunks) {
  // Groups that repeat and split across materials, with texcoords, normals
  // and corners without them.
  const ScratchFolder scratch;
  const fs::path folder = scratch.Path();
  std::string obj = "mtllib lib.mtl\nvt 0.25 0.5\nvt 1 1\nvn 0 0 1\nvn 0.6 0.8 0\n";
  for (int t = 0; t < 40000; ++t) {
    const float x = float(t % 200), y = float(t / 200);
    obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\nv " + std::to_string(x + 0.5f) + " " +
           std::to_string(y) + " 1\nv " + std::to_string(x) + " " + std::to_string(y + 0.5f) + " 2\n";
  }
  // Each material gets two runs of 10000 triangles of their own vertices, and
  // the second run of each crosses into a second chunk.
  for (int t = 0; t < 40000; ++t) {
    if (t % 10000 == 0) obj += t % 20000 == 0 ? "g wall door\nusemtl stone\n" : "g door\nusemtl wood\n";
    const int a = 3 * t + 1;
    obj += "f " + std::to_string(a) + "/1/1 " + std::to_string(a + 1) + "/2/2 " + std::to_string(a + 2) + "//1\n";
    if (t % 7 == 0) obj += "f " + std::to_string(a) + " " + std::to_string(a + 2) + " " + std::to_string(a + 1) + "\n";
  }
  std::ofstream(folder / "groups.obj") << obj;
  std::ofstream(folder / "lib.mtl") << "newmtl stone\nKd 0.5 0.5 0.5\nnewmtl wood\nKd 0.6 0.4 0.2\nnewmtl unused\n";
  CheckModel(folder, "groups.obj");
}

// Coordinates that no float bounds, and extents beyond the largest float:
// every finite coordinate still decodes within the format's bound, and a NaN
// or infinite one is stored at its axis's minimum, level 0.
TEST(RoundTrip, NonFiniteAndHugeCoordinatesDecodeWithinTheBound) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  using Positions = std::array<std::array<float, 3>, 3>;
  const Positions kModels[] = {
      {{{0, 0, 0}, {0, 0, kInf}, {0, 0, 3}}},
      {{{0, 0, kInf}, {0, 0, 2}, {0, 1, 0}}},
      {{{kNaN, 1, 1}, {-kInf, 2, 2}, {1, 3, -kInf}}},
      {{{-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 1e38f, -1}}},
      {{{-kLargestFloat, -kLargestFloat, 0}, {kLargestFloat, kLargestFloat, kInf}, {0, 1, -kLargestFloat}}},
  };
  for (const Positions& model : kModels) {
    std::string obj;
    for (const auto& vertex : model) {
      char line[128];
      std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", double(vertex[0]), double(vertex[1]), double(vertex[2]));
      obj += line;
    }
    SCOPED_TRACE(obj);
    const ProgramRun run = RunProgram(MESHCRUNCH_PATH, {"m.obj", "out"}, {{"m.obj", obj + "f 1 2 3\n"}});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string model_name;
    JsValue description;
    ASSERT_TRUE(ScriptParser(run.out).Parse(model_name, description));
    const JsValue& decode = description["decodeParams"];
    ASSERT_EQ(run.files.size(), 1u);
    const JsValue& entry = description["urls"].members[0].second.items[0];
    const DecodedChunk chunk = DecodeChunk(DecodeValues(run.files.begin()->second), entry);
    // One triangle: its corners are the chunk's vertices, in order.
    ASSERT_EQ(chunk.vertices.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      for (size_t axis = 0; axis < 3; ++axis) {
        const float x = model[k][axis];
        const uint16_t level = chunk.vertices[k][axis];
        if (!std::isfinite(x)) {
          EXPECT_EQ(level, 0) << "vertex " << k << " axis " << axis;
          continue;
        }
        const double scale = decode["decodeScales"].items[axis].number;
        const double decoded = (level + decode["decodeOffsets"].items[axis].number) * scale;
        EXPECT_LE(std::fabs(decoded - double(x)), 2 * scale + std::ldexp(16383 * scale, -20))
            << "vertex " << k << " axis " << axis << ": " << x << " decodes as " << decoded;
      }
    }
  }
}

// A run that ends exactly with its chunk is listed again, with length 0 and
// its box, at the head of the next; a chunk left empty at the end lists the
// last run. The decoded chunks must hold every triangle of each run and each
// listing the box of its run.
TEST(RoundTrip, RunsEndingWithTheirChunk) {
  const ScratchFolder scratch;
  const fs::path folder = scratch.Path();
  // 18432 triangles of their own vertices number 55296 vertices, which ends
  // the chunk after group a's last triangle; its streams take
  // 8 * 55296 + 3 * 18432 = 497664 characters.
  std::string separate;
  for (int t = 0; t < 18432; ++t)
    separate += "v " + std::to_string(t % 128) + " " + std::to_string(t / 128) + " 0\nv " + std::to_string(t % 128) +
                ".5 " + std::to_string(t / 128) + " 0\nv " + std::to_string(t % 128) + " " + std::to_string(t / 128) +
                ".5 1\n";
  std::string faces;
  for (int t = 0; t < 18432; ++t)
    faces += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " + std::to_string(3 * t + 3) + "\n";
  std::ofstream(folder / "end.obj") << separate << "g a\n" << faces << "g b\nf 1 2 3\n";
  std::ofstream(folder / "empty.obj") << separate << "g a\n" << faces;
  const std::string end = CheckModel(folder, "end.obj");
  EXPECT_NE(end.find("names:['a'],lengths:[55296]},{material:'',attribRange:[497664,3],indexRange:[497688,1],"
                     "bboxes:497697,names:['a','b'],lengths:[0,3]}]}};"),
            std::string::npos);
  const std::string empty = CheckModel(folder, "empty.obj");
  EXPECT_NE(empty.find("names:['a'],lengths:[55296]},{material:'',attribRange:[497664,0],indexRange:[497664,0],"
                       "bboxes:497670,names:['a'],lengths:[0]}]}};"),
            std::string::npos);
}

// The shared real models, where the build found them (MESHCRUNCH_MODELS).
TEST(RoundTrip, SharedModelsDecodeToTheirModels) {
  const fs::path folder = MESH_MODELS_DIR;
  if (!fs::exists(folder / "spider.obj")) GTEST_SKIP() << "shared models not found in " << folder;
  for (const char* name : {"spider.obj", "duck.obj", "human.obj", "engine2cyl.obj", "beast.obj",
                           "stanford-bunny.obj", "ogre.obj"})
    CheckModel(folder, name);
}

}  // namespace
