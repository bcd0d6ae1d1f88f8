// Helpers shared by the unit tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mesh/mesh.h"

// Prepares `model` as meshcrunch does and reads `text` into it through a real
// FILE*, so the reader sees what it sees in a run.
inline void ReadObjText(ObjModel& model, const std::string& text, bool white_on_missing = false) {
  FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  PrepareModel(model, white_on_missing);
  ReadObj(model, file, "test.obj");
  std::fclose(file);
}

// Writes `text` to `path`, replacing the file.
inline void WriteTextFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}
