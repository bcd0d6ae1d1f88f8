#include <cstring>

#include "mesh/fatal.h"
#include "mesh/line_reader.h"
#include "mesh/mesh.h"
#include "mesh/text.h"

namespace {

// A face index as written: 1-based, or negative and counted back from the
// latest attribute read so far. Ends the run when it names no attribute read
// so far, so no table is ever sized or read by an index the file did not back.
int32_t ResolveIndex(int64_t index, size_t count, const char* message, uint64_t line) {
  if (index < 0) index += static_cast<int64_t>(count) + 1;
  if (index < 1 || static_cast<uint64_t>(index) > count || index > INT32_MAX) FatalAtLine(message, line);
  return static_cast<int32_t>(index);
}

// Reads one corner, position[/texcoord[/normal]], from `text` on and moves
// `text` past it. False when the position is missing or 0: the face ends.
bool ReadCorner(const ObjModel& model, const char*& text, FaceCorner& corner, uint64_t line) {
  const char* stop = nullptr;
  const int64_t position = ParseIndex(text, &stop);
  text = stop;
  int64_t texcoord = 0;
  int64_t normal = 0;
  if (*text == '/') {
    texcoord = ParseIndex(text + 1, &stop);
    text = stop;
    if (*text == '/') {
      normal = ParseIndex(text + 1, &stop);
      text = stop;
    }
  }
  if (position == 0) return false;
  corner.position = ResolveIndex(position, model.positions.size() / 3, "position index out of range", line);
  corner.texcoord =
      texcoord == 0 ? 0 : ResolveIndex(texcoord, model.texcoords.size() / 2, "texcoord index out of range", line);
  corner.normal = normal == 0 ? 0 : ResolveIndex(normal, model.normals.size() / 3, "normal index out of range", line);
  return true;
}

// A face of n corners becomes n - 2 triangles fanned around its first corner.
void ReadFace(ObjModel& model, const char* text, uint64_t line) {
  FaceCorner corners[3];
  if (!ReadCorner(model, text, corners[0], line)) FatalAtLine("bad first index", line);
  if (!ReadCorner(model, text, corners[1], line)) FatalAtLine("bad second index", line);
  while (ReadCorner(model, text, corners[2], line)) {
    AddTriangle(*model.current_batch, model.current_group, corners);
    corners[1] = corners[2];
  }
}

// v, vt and vn lines; `line_text` starts at the v.
void ReadAttribute(ObjModel& model, const char* line_text, const char* end, uint64_t line) {
  float values[6] = {};
  int count = 0;
  if (line_text[1] != '\0') {
    const char* text = line_text + 2;
    while (count < 6) {
      const char* stop = nullptr;
      const float value = ParseFloat(text, end, &stop);
      if (stop == text) break;
      values[count++] = value;
      text = stop;
    }
  }
  const char kind = line_text[1];
  if (IsSpace(kind)) {
    // x y z, or x y z followed by a colour, which is dropped.
    if (count != 3 && count != 6) FatalAtLine("bad position", line);
    model.positions.insert(model.positions.end(), values, values + 3);
  } else if (kind == 't') {
    if (count < 1 || count > 3) FatalAtLine("bad texcoord", line);
    model.texcoords.insert(model.texcoords.end(), values, values + 2);
  } else if (kind == 'n') {
    if (count != 3) FatalAtLine("bad normal", line);
    model.normals.insert(model.normals.end(), values, values + 3);
  } else {
    Warning("unknown attribute format", line);
  }
}

// Every g line opens a new group, named by the pieces between single
// white-space characters (two in a row give an empty name).
void ReadGroup(ObjModel& model, const char* names, uint64_t line) {
  const char* start = names;
  const char* c = names;
  auto add_name = [&](const char* name_end) {
    std::string name = LowerCase(start, static_cast<size_t>(name_end - start));
    ++model.group_name_uses[name];
    model.group_names.emplace(line, std::move(name));
  };
  for (; *c != '\0'; ++c) {
    if (IsSpace(*c)) {
      add_name(c);
      start = c + 1;
    }
  }
  if (start < c) add_name(c);
  model.current_group = line;
}

}  // namespace

void ReadObj(ObjModel& model, FILE* input, const char* input_name) {
  LineReader reader(input, input_name);
  bool smoothing_warning_due = true;
  uint64_t line = 0;
  size_t length = 0;
  while (char* raw = reader.NextLine(&length)) {
    ++line;
    char* text = SkipSpace(raw);
    const char* end = CutLine(text);
    switch (text[0]) {
      case '\0':
        break;
      case 'v':
        ReadAttribute(model, text, end, line);
        break;
      case 'f':
        ReadFace(model, text[1] == 'o' ? text + 2 : text + 1, line);
        break;
      case 'g':
        if (IsSpace(text[1]))
          ReadGroup(model, text + 2, line);
        else
          Warning("unknown keyword", line);
        break;
      case 'm':
        if (std::strncmp(text + 1, "tllib", 5) == 0)
          ReadMaterialLibrary(model, text + 6, line);
        else
          Warning("unknown keyword", line);
        break;
      case 'u':
        if (std::strncmp(text + 1, "semtl", 5) == 0)
          UseMaterial(model, text + 6, line);
        else
          Warning("unknown keyword", line);
        break;
      case 's':
        if (smoothing_warning_due) Warning("s ignored", line);
        smoothing_warning_due = false;
        break;
      case 'p':
        Warning("point unsupported", line);
        break;
      case 'l':
        Warning("line unsupported", line);
        break;
      default:
        Warning("unknown keyword", line);
        break;
    }
  }
}
