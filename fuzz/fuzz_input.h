// What the compressor's fuzz targets share: the input split into an OBJ text
// and the MTL file it may load, handed over as a real FILE*.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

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
// fine; a failed check is a bug unless `allowed_check` names it, and aborts
// so that the fuzzer keeps the input.
template <typename Body>
void RunGuarded(Body body, const char* allowed_check = nullptr) {
  try {
    body();
  } catch (const std::logic_error& failed_check) {
    if (allowed_check == nullptr || std::strcmp(failed_check.what(), allowed_check) != 0) std::abort();
  } catch (const std::runtime_error&) {
  }
}
