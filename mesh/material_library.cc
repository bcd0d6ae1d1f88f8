#include "mesh/material_library.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "common/files.h"
#include "mesh/batches.h"
#include "mesh/fatal.h"
#include "mesh/line_reader.h"
#include "mesh/text.h"

namespace mesh {

namespace {

// Reads up to `count` numbers one after the other; those not read are 0.
// Returns how many were read.
int ReadNumbers(const char* text, const char* end, float* values, int count) {
  for (int i = 0; i < count; ++i) values[i] = 0;
  for (int i = 0; i < count; ++i) {
    const char* stop = nullptr;
    const float value = ParseFloat(text, end, &stop);
    if (stop == text) return i;
    values[i] = value;
    text = stop;
  }
  return count;
}

float ReadNumber(const char* text, const char* end) {
  float value = 0;
  ReadNumbers(text, end, &value, 1);
  return value;
}

// Ka, Kd, Ks: one number is a grey, two or three are red, green and blue with
// the components not given at 0.
void ReadColour(const char* text, const char* end, float colour[3]) {
  if (ReadNumbers(text, end, colour, 3) == 1) colour[1] = colour[2] = colour[0];
}

// The map_ statement's field: map_Ka, map_Kd, map_Ks, map_Ns, map_d (also as
// map_Tr); nullptr for every other. `keyword_end` is set past the keyword.
std::string* TextureField(SurfaceMaterial& material, const char* text, const char** keyword_end) {
  const char a = text[4];
  if (a == '\0') return nullptr;
  const char b = text[5];
  *keyword_end = text + 6;
  if (a == 'K' && b == 'a') return &material.map_Ka;
  if (a == 'K' && b == 'd') return &material.map_Kd;
  if (a == 'K' && b == 's') return &material.map_Ks;
  if (a == 'N' && b == 's') return &material.map_Ns;
  if (a == 'T' && b == 'r') return &material.map_d;
  // Only map_d itself: map_disp and the like are other statements.
  if (a == 'd' && !IsLetter(b)) {
    *keyword_end = text + 5;
    return &material.map_d;
  }
  return nullptr;
}

// A library as it is read: its materials in file order, and for each
// whether a d statement set its opacity, which a Tr statement then leaves.
struct LibraryReading {
  MaterialLibrary materials;
  std::vector<bool> has_d;
};

// One MTL line, already cut; property lines before the first newmtl have no
// material to apply to and are dropped.
void ReadMaterialLine(LibraryReading& library, char* text, const char* end) {
  if (text[0] == 'n') {
    if (std::strncmp(text + 1, "ewmtl", 5) == 0) {
      library.materials.emplace_back();
      library.materials.back().name = LowerCase(SkipSpace(text + 6));
      library.has_d.push_back(false);
    }
    return;
  }
  if (library.materials.empty() || text[0] == '\0') return;
  SurfaceMaterial& material = library.materials.back();
  switch (text[0]) {
    case 'K':
      if (text[1] == 'a') ReadColour(text + 2, end, material.Ka);
      if (text[1] == 'd') ReadColour(text + 2, end, material.Kd);
      if (text[1] == 's') ReadColour(text + 2, end, material.Ks);
      break;
    case 'N':
      if (text[1] == 's') material.Ns = ReadNumber(text + 2, end);
      break;
    case 'T':
      // Tr is transparency, the complement of d: exporters write "d 1" and
      // "Tr 0" for one opaque material. d is the standard statement and
      // wins, in whichever order the two come.
      if (text[1] == 'r' && !library.has_d.back()) material.d = 1.0f - ReadNumber(text + 2, end);
      break;
    case 'd':
      // Only d itself: disp and the like are other statements.
      if (!IsLetter(text[1])) {
        material.d = ReadNumber(text + 1, end);
        library.has_d.back() = true;
      }
      break;
    case 'm':
      if (std::strncmp(text + 1, "ap_", 3) == 0) {
        const char* name = nullptr;
        if (std::string* field = TextureField(material, text, &name)) *field = SkipTextureOptions(name, end);
      }
      break;
    default:
      break;
  }
}

// Opens a library for reading; nullptr when it cannot be opened. The name
// comes from the model, which is untrusted text: a device, a pipe or a socket
// would be read forever or block, so what is not a regular file ends the run
// as a folder does, without a byte read. The open itself does not wait for a
// pipe's writer.
FILE* OpenLibrary(const std::string& path) {
#ifdef _WIN32
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  struct _stat64 status;
  if (_fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFMT) != _S_IFREG) {
    std::fclose(file);
    FatalFileError("read", path.c_str(), "Not a regular file");
  }
  return file;
#else
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) return nullptr;
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    const int error = errno;
    close(descriptor);
    errno = error;
    FatalFileError("read", path.c_str());
  }
  if (!S_ISREG(status.st_mode)) {
    close(descriptor);
    if (S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      FatalFileError("read", path.c_str());
    }
    FatalFileError("read", path.c_str(), "Not a regular file");
  }
  // A regular file reads the same either way; reads wait as usual.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(descriptor, "r");
  if (file == nullptr) {
    const int error = errno;
    close(descriptor);
    errno = error;
    FatalFileError("read", path.c_str());
  }
  return file;
#endif
}

}  // namespace

void ReadMaterialLibrary(ObjModel& model, const char* text, uint64_t line) {
  std::string path = SkipSpace(text);
  model.libraries.push_back(LibraryUse{path, std::string(), line});
  FILE* file = OpenLibrary(path);
  // A build script runs from anywhere: a library beside the model is found
  // too, while one in the working folder keeps the first say.
  if (file == nullptr && !path.empty() && !common::IsAbsolutePath(path) && !model.input_folder.empty()) {
    path = model.input_folder + path;
    file = OpenLibrary(path);
  }
  if (file == nullptr) {
    Warning("mtllib not found", line);
    return;
  }
  model.libraries.back().path = path;
  // The library is read apart and merged whole.
  LibraryReading library;
  {
    LineReader reader(file, path.c_str());
    size_t length = 0;
    while (char* raw = reader.NextLine(&length)) {
      char* line_text = SkipSpace(raw);
      const char* end = line_text[0] == 'n' && std::strncmp(line_text + 1, "ewmtl", 5) == 0
                            ? CutNamingLine(line_text, line_text + 6)
                            : CutLine(line_text);
      ReadMaterialLine(library, line_text, end);
    }
  }
  std::fclose(file);
  // Every library's materials stay listed: a page draws the batches of an
  // earlier library with their own materials. A name read again takes the
  // later definition, at its first place, as a page reading the script as
  // JavaScript keeps the last of two members of one name.
  // Every material has a batch, found by a later usemtl.
  for (const SurfaceMaterial& material : library.materials) MakeBatch(model, material.name);
  ListMaterials(model, std::move(library.materials));
}

}  // namespace mesh
