/*
 * Turns a RunReport into a table for people or into JSON, and supplies the cache simulation and
 * the texture lookup behind some of its figures. NoteLibrariesAndTextures has to run before either
 * printer for libraries and textures to show up. Sums and ratios are not stored: both printers
 * work them out from the batches through Totals and Ratio, and so agree. The table rounds ratios
 * and times to three decimals, while the JSON gives them in full. Names taken from the input pass
 * through TerminalText in the one and JsonText in the other.
 */
#include "compressor/report.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <system_error>

#include "common/decimal.h"
#include "common/file_system.h"
#include "common/terminal_text.h"
#include "mesh/text.h"

namespace compressor {

using namespace mesh;
using common::TerminalText;
namespace {

// The shortest decimal that reads back as the same value: numbers in the
// report are the program's own, not rounded for show.
template <typename Number>
std::string Shortest(Number value) {
  // The template keeps the argument's own type: the float 0.1, widened to double first, would need
  // 0.10000000149011612 to read back.
  return common::ShortestDecimal(value);
}

// Loads per triangle: two triangles sharing an edge, with 4 vertices loaded, give 2. A batch
// without triangles gives 0 instead of a NaN, which JSON has no way to write.
double Ratio(uint64_t loads, uint64_t triangles) { return triangles == 0 ? 0.0 : double(loads) / double(triangles); }

// A JSON string: quotes, backslashes and control bytes escaped; other bytes,
// UTF-8 or not, as they are.
std::string JsonText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    // Plain char may be signed. A UTF-8 byte such as 0xC3 would then be negative, pass the test
    // for control bytes and index kHex out of range.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Adds up loads and triangles, not ratios, so the ratio of the totals is weighted by batch size:
// 60 loads for 100 triangles and 300 for 300 give 360 / 400 = 0.9, not the mean of 0.6 and 1.0.
// The material and file name stay empty.
BatchReport Totals(const RunReport& report) {
  BatchReport totals;
  for (const BatchReport& batch : report.batches) {
    totals.bytes += batch.bytes;
    totals.triangles += batch.triangles;
    totals.vertices += batch.vertices;
    totals.chunks += batch.chunks;
    totals.groups += batch.groups;
    totals.loads_before += batch.loads_before;
    totals.loads_after += batch.loads_after;
  }
  return totals;
}

// Whether a page reads `path` as an address of its own: a URL scheme
// (http:, data:, or a drive letter) and its colon.
bool StartsWithScheme(const std::string& path) {
  // The first character must be a letter, and the scan stops at the first one that a scheme cannot
  // hold. "C:/a.png" is true at its second character, "my_map:1.png" is false at the underscore,
  // and "a.png" is false because it ends without a colon.
  if (path.empty() || !IsLetter(path[0])) return false;
  for (size_t i = 1; i < path.size(); ++i) {
    const char c = path[i];
    if (c == ':') return true;
    if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

// Three answers, not two: an address was never looked for, so its place in the JSON is null and
// not false.
const char* FoundText(TextureReport::Found found) {
  switch (found) {
    case TextureReport::kBesideOutput:
      return "true";
    case TextureReport::kMissing:
      return "false";
    case TextureReport::kAddress:
      break;
  }
  return "null";
}

// One JSON array of objects, one a line, or [] when there are none.
template <typename Item, typename Members>
std::string JsonList(const std::vector<Item>& items, Members members) {
  // `members` returns only the inside of one object; the braces, commas and indentation come from
  // here. The indentation fits a list that is a direct member of the outermost object.
  if (items.empty()) return "[]";
  std::string json = "[";
  for (size_t i = 0; i < items.size(); ++i) json += (i == 0 ? "\n    {" : ",\n    {") + members(items[i]) + "}";
  return json + "\n  ]";
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// Searches only the first `used` slots, so the zeros of an empty cache are not taken for vertex 0.
// With 5, 7, 9 held, using 9 finds it at slot 2, shifts 5 and 7 down and gives 9, 5, 7. A miss in
// a full cache ends at 32, which is cut to 31, so that the shift drops the vertex used longest
// ago.
bool CacheReplay::Use(uint32_t vertex) {
  int at = 0;
  while (at < used && entries[at] != vertex) ++at;
  // Settled before `used` grows, since the comparison would not hold afterwards.
  const bool loaded = at == used;
  if (loaded && used < kEntries) ++used;
  // From its old slot, or from beyond the last, to the front.
  const int from = std::min(at, kEntries - 1);
  // The two ranges overlap by all but one entry, which memmove allows and memcpy does not.
  std::memmove(entries + 1, entries, sizeof(uint32_t) * size_t(from));
  entries[0] = vertex;
  return loaded;
}

void NoteLibrariesAndTextures(const ObjModel& model, const std::string& output_folder, RunReport& report) {
  report.libraries = model.libraries;
  // The textures are built by appending, so a second call would otherwise list them twice.
  report.textures.clear();
  for (const mesh::SurfaceMaterial& material : model.materials) {
    for (const mesh::TextureStatement& statement : mesh::kTextureStatements) {
      const std::string& file = material.*statement.file;
      if (file.empty()) continue;
      TextureReport texture{material.name, statement.keyword, file};
      std::string path = file;
      // Only this copy is changed for the lookup; the report keeps the name as the material has
      // it. The loop below drops repeated prefixes too: ".\./skin/a.png" becomes "././skin/a.png"
      // and then "skin/a.png".
      std::replace(path.begin(), path.end(), '\\', '/');
      while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
      if (StartsWithScheme(path) || path[0] == '/') {
        texture.found = TextureReport::kAddress;
      } else {
        // With an error code, status does not throw: a path that is not there or cannot be
        // examined simply counts as missing. The folder and the path are joined as plain text,
        // which is why the folder must end in '/'.
        std::error_code error;
        texture.found = common::fs::is_regular_file(common::fs::status(output_folder + path, error))
                            ? TextureReport::kBesideOutput
                            : TextureReport::kMissing;
      }
      report.textures.push_back(std::move(texture));
    }
  }
}

void PrintReport(FILE* out, const RunReport& report) {
  // All cells are made as text before anything is printed, because a column's width depends on its
  // longest cell, the heading and the totals included.
  std::vector<std::vector<std::string>> rows = {
      {"material", "triangles", "vertices", "chunks", "groups", "file", "bytes", "ACMR before", "after"}};
  auto row = [&](const std::string& material, const BatchReport& batch) {
    rows.push_back({material, std::to_string(batch.triangles), std::to_string(batch.vertices),
                    std::to_string(batch.chunks), std::to_string(batch.groups), TerminalText(batch.file_name),
                    std::to_string(batch.bytes), Fixed(Ratio(batch.loads_before, batch.triangles), 3),
                    Fixed(Ratio(batch.loads_after, batch.triangles), 3)});
  };
  for (const BatchReport& batch : report.batches) row("'" + TerminalText(batch.material) + "'", batch);
  // Batch materials stand in quotes and this label does not, so a material that is itself named
  // total can be told apart.
  row("total", Totals(report));
  // Texts to the left, numbers to the right of their columns.
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& cells : rows)
    for (size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], cells[c].size());
  for (const auto& cells : rows) {
    std::string line;
    for (size_t c = 0; c < cells.size(); ++c) {
      // Columns 0 and 5 are the material and the file. A column added or moved in `rows` means
      // changing these numbers as well.
      const bool left = c == 0 || c == 5;
      // The width is the largest size in the column, so this unsigned subtraction cannot wrap.
      const std::string padding(widths[c] - cells[c].size(), ' ');
      if (c > 0) line += "  ";
      line += left ? cells[c] + padding : padding + cells[c];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
  }
  for (const LibraryUse& library : report.libraries)
    if (library.path.empty())
      std::fprintf(out, "library not found: '%s' (mtllib at line %" PRIu64 ")\n", TerminalText(library.name).c_str(),
                   library.line);
  for (const TextureReport& texture : report.textures)
    if (texture.found == TextureReport::kMissing)
      std::fprintf(out, "texture not beside the output: '%s' (%s of '%s')\n", TerminalText(texture.file).c_str(),
                   texture.statement.c_str(), TerminalText(texture.material).c_str());
  const AttribBounds& b = report.bounds;
  std::fprintf(out, "bounds: (%s, %s, %s) to (%s, %s, %s)\n", Shortest(b.min[0]).c_str(), Shortest(b.min[1]).c_str(),
               Shortest(b.min[2]).c_str(), Shortest(b.max[0]).c_str(), Shortest(b.max[1]).c_str(),
               Shortest(b.max[2]).c_str());
  // The error is also given in steps: 0.0005 with a step of 0.001 is 0.500. A step of 0, the
  // default, prints 0.000 instead of dividing by zero.
  std::fprintf(out, "largest position error: %s (%s steps of %s)\n", Shortest(report.largest_error).c_str(),
               Fixed(report.position_step > 0 ? report.largest_error / double(report.position_step) : 0.0, 3).c_str(),
               Shortest(report.position_step).c_str());
  std::fprintf(out, "seconds: reading %s, quantising and optimising %s, coding and writing %s, total %s\n",
               Fixed(report.reading_seconds, 3).c_str(), Fixed(report.optimising_seconds, 3).c_str(),
               Fixed(report.writing_seconds, 3).c_str(), Fixed(report.total_seconds, 3).c_str());
}

std::string ReportJson(const RunReport& report) {
  // Used for the batches and for the totals, so both carry the same keys. It returns bare members,
  // without braces or a comma at the end, and the caller puts its own members before them.
  auto counts = [](const BatchReport& batch) {
    return "\"triangles\": " + std::to_string(batch.triangles) + ", \"vertices\": " + std::to_string(batch.vertices) +
           ", \"chunks\": " + std::to_string(batch.chunks) + ", \"groups\": " + std::to_string(batch.groups) +
           ", \"bytes\": " + std::to_string(batch.bytes) +
           ", \"acmr_before\": " + Shortest(Ratio(batch.loads_before, batch.triangles)) +
           ", \"acmr_after\": " + Shortest(Ratio(batch.loads_after, batch.triangles));
  };
  std::string json = "{\n  \"model\": " + JsonText(report.model_name) + ",\n  \"batches\": [";
  for (size_t i = 0; i < report.batches.size(); ++i) {
    const BatchReport& batch = report.batches[i];
    // The comma goes before each batch but the first, because JSON allows none after the last.
    json += i == 0 ? "\n" : ",\n";
    json += "    {\"material\": " + JsonText(batch.material) + ", \"file\": " + JsonText(batch.file_name) + ", " +
            counts(batch) + "}";
  }
  // Without batches the bracket closes at once, giving [] as JsonList does for its lists.
  json += report.batches.empty() ? "],\n" : "\n  ],\n";
  json += "  \"totals\": {\"batches\": " + std::to_string(report.batches.size()) + ", " + counts(Totals(report)) + "},\n";
  // An empty path means that the library was not found, and is written as null, not as an empty
  // string.
  json += "  \"libraries\": " + JsonList(report.libraries, [](const LibraryUse& library) {
            return "\"name\": " + JsonText(library.name) + ", \"line\": " + std::to_string(library.line) +
                   ", \"path\": " + (library.path.empty() ? std::string("null") : JsonText(library.path));
          }) + ",\n";
  json += "  \"textures\": " + JsonList(report.textures, [](const TextureReport& texture) {
            return "\"material\": " + JsonText(texture.material) + ", \"statement\": \"" + texture.statement +
                   "\", \"file\": " + JsonText(texture.file) + ", \"beside_output\": " + FoundText(texture.found);
          }) + ",\n";
  const AttribBounds& b = report.bounds;
  json += "  \"bounds\": {\"min\": [" + Shortest(b.min[0]) + ", " + Shortest(b.min[1]) + ", " + Shortest(b.min[2]) +
          "], \"max\": [" + Shortest(b.max[0]) + ", " + Shortest(b.max[1]) + ", " + Shortest(b.max[2]) + "]},\n";
  json += "  \"position_error\": {\"largest\": " + Shortest(report.largest_error) +
          ", \"steps\": " + Shortest(report.position_step > 0 ? report.largest_error / double(report.position_step) : 0.0) +
          ", \"step\": " + Shortest(report.position_step) + "},\n";
  json += "  \"seconds\": {\"reading\": " + Shortest(report.reading_seconds) +
          ", \"quantising_and_optimising\": " + Shortest(report.optimising_seconds) +
          ", \"coding_and_writing\": " + Shortest(report.writing_seconds) +
          ", \"total\": " + Shortest(report.total_seconds) + "}\n}\n";
  return json;
}

}  // namespace compressor
