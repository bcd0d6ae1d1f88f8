// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mesh/batches.h"
#include "mesh/obj_reader.h"
#include "mesh/weld.h"

namespace mesh {

// A folder of a test's own under the temporary folder the tests were given,
// removed with everything in it when the test is done: tests that run side
// by side, from one checkout or from two, never share a file.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = testing::TempDir() + "meshcrunch-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    EXPECT_FALSE(path_.empty()) << "cannot make a folder from " << pattern;
  }
  ~ScratchFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `name` in the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Prepares `model` as meshcrunch does and reads `text` into it through a real
// FILE*, so the reader sees what it sees in a run.
// `parsing_threads` 0 reads as meshcrunch does; another number caps the
// segments parsed side by side.
inline void ReadObjText(ObjModel& model, const std::string& text, bool white_on_missing = false,
                        unsigned parsing_threads = 0) {
  FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  PrepareModel(model, white_on_missing);
  if (parsing_threads == 0)
    ReadObj(model, file, "test.obj");
  else
    ReadObj(model, file, "test.obj", parsing_threads);
  std::fclose(file);
}

// The whole content of the file at `path`; empty when there is none.
inline std::string ReadFile(const std::string& path) {
  std::string content;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return content;
  char buffer[1 << 16];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, got);
  std::fclose(file);
  return content;
}

// Writes `text` to `path`, replacing the file.
inline void WriteTextFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// The 16-bit values of a batch file: one per UTF-8 character, code points
// from 0xE000 up moved back below the surrogates.
inline std::vector<uint16_t> DecodeValues(const std::string& utf8) {
  std::vector<uint16_t> values;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = 0;
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if (b < 0xE0) {
      cp = (b & 0x1Fu) << 6 | (static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu);
      i += 2;
    } else {
      cp = (b & 0x0Fu) << 12 | (static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu) << 6 |
           (static_cast<uint8_t>(utf8[i + 2]) & 0x3Fu);
      i += 3;
    }
    values.push_back(static_cast<uint16_t>(cp >= 0xE000 ? cp - 0x800 : cp));
  }
  return values;
}

}  // namespace mesh
