#include "compressor/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/file_system.h"
#include "common/files.h"
#include "mesh/fatal.h"

namespace compressor {

using namespace mesh;
namespace {

namespace fs = common::fs;

// Writes all of `bytes` and closes the file; false, with errno set, when
// either fails. Closing flushes, so a full disk may show only there.
bool WriteAndClose(FILE* file, const std::vector<uint8_t>& bytes) {
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  bool whole = written == bytes.size() && !std::ferror(file);
  int error = whole ? 0 : errno;
  if (std::fclose(file) != 0 && whole) {
    whole = false;
    error = errno;
  }
  errno = error;
  return whole;
}

// What writing `path` replaces: the file of that name, or the file a link
// points at. A device, a pipe, a folder and a link to nothing cannot be
// replaced by a rename, and are opened directly.
struct Target {
  fs::path path;
  fs::file_status status;
  bool direct = false;
};

Target TargetOf(const std::string& path) {
  std::error_code error;
  Target target;
  target.path = path;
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

// A file the user may not write is not replaced either.
void CheckWritable(const std::string& target, const char* name) {
  FILE* probe = std::fopen(target.c_str(), "r+b");
  if (probe == nullptr) FatalFileError("create", name);
  std::fclose(probe);
}

// Creates a new file named after `base`, never taking over one that is
// already there, and marks it temporary. `name` and `action` word the
// message of a failure.
FILE* CreateTemporary(const std::string& base, const char* action, const char* name, std::string* temporary,
                      common::TemporaryFile** marked) {
  for (int attempt = 0;; ++attempt) {
    *temporary = base + ".meshcrunch-" + std::to_string(attempt) + ".tmp";
    const common::SignalsHeldBack held;
    FILE* file = common::CreateNewFile(temporary->c_str());
    if (file != nullptr) {
      *marked = common::AddTemporaryFile(*temporary);
      return file;
    }
    if (errno != EEXIST || attempt == 99) FatalFileError(action, name);
  }
}

void RemoveAside(PendingFile& file) {
  if (file.temporary.empty()) return;
  std::remove(file.temporary.c_str());
  common::ForgetTemporaryFile(file.marked);
}

}  // namespace

PendingFile WriteAside(const std::string& path, const std::vector<uint8_t>& bytes) {
  PendingFile pending;
  pending.name = path;
  const char* name = path.c_str();
  const Target target = TargetOf(path);
  if (target.direct) {
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr) FatalFileError("create", name);
    if (!WriteAndClose(file, bytes)) FatalFileError("write", name);
    return pending;
  }
  pending.target = target.path.string();
  pending.replaces = fs::exists(target.status);
  if (pending.replaces) CheckWritable(pending.target, name);
  FILE* file = CreateTemporary(pending.target, "create", name, &pending.temporary, &pending.marked);
  if (!WriteAndClose(file, bytes)) {
    const int error = errno;
    RemoveAside(pending);
    errno = error;
    FatalFileError("write", name);
  }
  if (pending.replaces) {
    // At best effort: the copy of a private file stays private.
    std::error_code error;
    fs::permissions(pending.temporary, target.status.permissions(), error);
  }
  return pending;
}

void PutInPlace(std::vector<PendingFile>& files) {
  for (size_t i = 0; i < files.size(); ++i) {
    PendingFile& file = files[i];
    if (file.temporary.empty()) continue;
    std::error_code error;
    fs::rename(file.temporary, file.target, error);
    if (!error) {
      common::ForgetTemporaryFile(file.marked);
      continue;
    }
    for (size_t k = 0; k < i; ++k)
      if (!files[k].temporary.empty() && !files[k].replaces) std::remove(files[k].target.c_str());
    for (size_t k = i; k < files.size(); ++k) RemoveAside(files[k]);
    FatalFileError("write", file.name.c_str(), error.message().c_str());
  }
}

void CheckFolderTakesFiles(const std::string& folder) {
  const std::string shown = folder.empty() ? std::string("the working folder") : folder;
  std::string probe;
  common::TemporaryFile* marked = nullptr;
  std::fclose(CreateTemporary(folder, "create files in", shown.c_str(), &probe, &marked));
  std::remove(probe.c_str());
  common::ForgetTemporaryFile(marked);
}

void CheckFileCanBeWritten(const std::string& path) {
  const Target target = TargetOf(path);
  if (target.direct) {
    if (target.status.type() == fs::file_type::directory) {
      errno = EISDIR;
      FatalFileError("create", path.c_str());
    }
    return;
  }
  const std::string target_name = target.path.string();
  if (fs::exists(target.status)) CheckWritable(target_name, path.c_str());
#ifdef _WIN32
  const size_t separator = target_name.find_last_of("/\\");
#else
  const size_t separator = target_name.find_last_of('/');
#endif
  CheckFolderTakesFiles(separator == std::string::npos ? std::string() : target_name.substr(0, separator + 1));
}

}  // namespace compressor
