// What the compressor's fuzz targets share: the input split into an OBJ text
// and the MTL file it may load, handed over as a real FILE*; and the
// optimiser's input read as groups of triangles.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/attribs.h"

namespace mesh {

// Files that are no libraries, in the working folder, for an mtllib line to
// name: a pipe without a writer, a link to a device, a folder. The reader
// must refuse each at once, without blocking or reading forever.
inline void MakeSpecialFiles() {
  static const bool made = [] {
    std::remove("special.fifo");
    std::remove("special.zero");
    if (mkfifo("special.fifo", 0600) != 0 || symlink("/dev/zero", "special.zero") != 0) std::abort();
    mkdir("special.dir", 0700);
    return true;
  }();
  (void)made;
}

// The text before the first NUL is the OBJ file; what follows it is written
// to fuzz.mtl in the working folder, which an `mtllib fuzz.mtl` line reads.
// Returns the OBJ text as a stream positioned at its start, or nullptr for an
// input that names system files outright: the special files above stand for
// them.
inline FILE* FuzzObjStream(const uint8_t* data, size_t size) {
  MakeSpecialFiles();
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* system : {"/dev", "/proc", "/sys"})
    if (text.find(system) != std::string::npos) return nullptr;
  const size_t nul = text.find('\0');
  const size_t obj_size = nul == std::string::npos ? size : nul;
  FILE* mtl = std::fopen("fuzz.mtl", "wb");
  if (mtl == nullptr) std::abort();
  if (nul != std::string::npos) std::fwrite(data + nul + 1, 1, size - nul - 1, mtl);
  std::fclose(mtl);
  static FILE* obj = std::tmpfile();
  if (obj == nullptr || ftruncate(fileno(obj), 0) != 0) std::abort();
  std::rewind(obj);
  if (obj_size > 0) std::fwrite(data, 1, obj_size, obj);
  std::fflush(obj);
  std::rewind(obj);
  std::clearerr(obj);
  return obj;
}

// Runs `body`. A run ended by bad input comes back as runtime_error and is
// fine; a failed check is a bug, and aborts so that the fuzzer keeps the
// input.
template <typename Body>
void RunGuarded(Body body) {
  try {
    body();
  } catch (const std::logic_error&) {
    std::abort();
  } catch (const std::runtime_error&) {
  }
}

// Reads a fuzz input from the front; past its end every byte is 0.
struct FuzzBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;

  bool AtEnd() const { return at >= size; }
  uint8_t Peek() const { return at < size ? data[at] : 0; }
  uint8_t Next() { return at < size ? data[at++] : 0; }
  // One byte below 0x80; from 0x80 on, its low 7 bits and the next byte.
  uint32_t NextNumber() {
    const uint8_t first = Next();
    return first < 0x80 ? first : (uint32_t(first & 0x7F) << 8) | Next();
  }
};

// Triangles in consecutive groups over vertices 0 to vertex_count - 1.
struct FuzzGroups {
  uint32_t vertex_count = 0;
  TriangleIndices indices;
  std::vector<size_t> index_counts;  // per group
};

// Inputs grow to no more triangles than this.
constexpr size_t kMostFuzzTriangles = size_t{1} << 15;

// The input as groups: a number (see NextNumber) gives the vertex count, 3 to
// 4096, and each command that follows is 0xFF, which starts a new group;
// 0xFE s t, which repeats the group's last 1 + s % 16 triangles 16 (t + 1)
// times; or a triangle, three numbers that name vertices modulo the count.
// Short inputs so reach long fans and runs of the same or degenerate
// triangles over a few vertices.
inline FuzzGroups DecodeFuzzGroups(const uint8_t* data, size_t size) {
  FuzzBytes bytes{data, size};
  FuzzGroups groups;
  groups.vertex_count = 3 + bytes.NextNumber() % 4094;
  groups.index_counts.push_back(0);
  TriangleIndices& indices = groups.indices;
  while (!bytes.AtEnd() && indices.size() < 3 * kMostFuzzTriangles) {
    const uint8_t command = bytes.Peek();
    if (command == 0xFF) {
      bytes.Next();
      groups.index_counts.push_back(0);
    } else if (command == 0xFE) {
      bytes.Next();
      const size_t span = 3 * std::min<size_t>(1 + bytes.Next() % 16, groups.index_counts.back() / 3);
      const size_t times = 16 * (1 + size_t(bytes.Next()));
      const size_t room = 3 * kMostFuzzTriangles - indices.size();
      const size_t added = span == 0 ? 0 : std::min(times * span, room / span * span);
      for (size_t k = 0; k < added; ++k) {
        const int32_t v = indices[indices.size() - span];
        indices.push_back(v);
      }
      groups.index_counts.back() += added;
    } else {
      for (int c = 0; c < 3; ++c) indices.push_back(static_cast<int32_t>(bytes.NextNumber() % groups.vertex_count));
      groups.index_counts.back() += 3;
    }
  }
  return groups;
}

}  // namespace mesh
