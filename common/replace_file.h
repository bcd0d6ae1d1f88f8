// Replacing a file as both programs write their outputs: under a new name
// beside it, renamed over it only once complete, so that a run that fails
// leaves a file that was there as it was, and an input that is the output
// itself (the same path, another path to it, a link) is read whole. A link
// keeps pointing at its file, which is the one replaced; a device, a pipe or
// a link to nothing cannot be replaced by a rename and is written directly.
// Header only; each program words its own failures.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "common/console.h"
#include "common/file_system.h"
#include "common/files.h"

namespace common {

// What writing a path replaces.
struct ReplaceTarget {
  fs::path path;           // the file of that name, or the file a link of that name leads to
  fs::file_status status;  // of `path`
  bool direct = false;     // written directly, never replaced
  bool Exists() const { return fs::exists(status); }
};

inline ReplaceTarget TargetOf(const std::string& name) {
  std::error_code error;
  ReplaceTarget target;
  target.path = name;
  if (fs::is_symlink(fs::symlink_status(target.path, error))) {
    const fs::path resolved = fs::canonical(target.path, error);
    if (error)
      target.direct = true;
    else
      target.path = resolved;
  }
  target.status = fs::status(target.path, error);
  if (fs::exists(target.status) && !fs::is_regular_file(target.status)) target.direct = true;
  return target;
}

// Whether the existing file `path` may be written, false with errno set
// when not: a file the user may not write is not replaced either.
inline bool MayWrite(const std::string& path) {
  FILE* probe = std::fopen(path.c_str(), "r+b");
  if (probe == nullptr) return false;
  std::fclose(probe);
  return true;
}

// Creates a new file for binary writing named `base` + "." + `program` +
// "-<n>.tmp", never taking over one that is already there, and marks it a
// temporary file (in `marked`) before a signal can end the run; nullptr
// with errno set when none can be made.
inline FILE* CreateTemporaryBeside(const std::string& base, const char* program, std::string* path,
                                   TemporaryFile** marked) {
  for (int attempt = 0;; ++attempt) {
    *path = base + "." + program + "-" + std::to_string(attempt) + ".tmp";
    const SignalsHeldBack held;
    FILE* file = CreateNewFile(path->c_str());
    if (file != nullptr) {
      *marked = AddTemporaryFile(*path);
      return file;
    }
    if (errno != EEXIST || attempt == 99) return nullptr;
  }
}

// The temporary file `path` goes (there is none when it is empty), and is no
// longer the run's to remove.
inline void RemoveTemporary(const std::string& path, TemporaryFile* marked) {
  if (!path.empty()) std::remove(path.c_str());
  ForgetTemporaryFile(marked);
}

// Gives the complete temporary file `path` the permissions of the file it is
// to replace, at best effort: the copy of a private file stays private.
inline void TakePermissionsOf(const std::string& path, const ReplaceTarget& target) {
  if (!target.Exists()) return;
  std::error_code error;
  fs::permissions(path, target.status.permissions(), error);
}

// Renames the complete temporary file `path` over its target, after which it
// is no longer the run's to remove; the error of a rename that failed, the
// temporary then left as it is.
inline std::error_code RenameOver(const std::string& path, const std::string& target, TemporaryFile* marked) {
  std::error_code error;
  fs::rename(path, target, error);
  if (!error) ForgetTemporaryFile(marked);
  return error;
}

// The folder of a path, ending in its separator; empty for a bare name.
inline std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const size_t separator = path.find_last_of("/\\");
#else
  const size_t separator = path.find_last_of('/');
#endif
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

}  // namespace common
