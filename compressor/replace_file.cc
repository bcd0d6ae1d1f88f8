/*
 * Output bytes first go to a temporary file beside the resolved target, and a later pass renames
 * the finished files into place. WriteAside returns a PendingFile with all that PutInPlace needs,
 * so a caller gathers these records in a vector and hands it over after the last write. An empty
 * `temporary` stands for a path written directly, which the rename pass skips. The two Check
 * functions try the same conditions early, without the caller's bytes.
 */
#include "compressor/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/replace_file.h"
#include "mesh/fatal.h"

namespace compressor {

using namespace mesh;
namespace {

namespace fs = common::fs;

// Writes all of `bytes` and closes the file; false, with errno set, when
// either fails. Closing flushes, so a full disk may show only there.
bool WriteAndClose(FILE* file, const mesh::Utf8Bytes& bytes) {
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  bool whole = written == bytes.size() && !std::ferror(file);
  // errno is saved before fclose, which may overwrite it. The file is closed even after a failed
  // write, and the first error is the one passed on.
  int error = whole ? 0 : errno;
  if (std::fclose(file) != 0 && whole) {
    whole = false;
    error = errno;
  }
  errno = error;
  return whole;
}

// A file the user may not write is not replaced either.
void CheckWritable(const std::string& target, const char* name) {
  if (!common::MayWrite(target)) FatalFileError("create", name);
}

// Creates a new file named after `base`, never taking over one that is
// already there, and marks it temporary. `name` and `action` word the
// message of a failure.
FILE* CreateTemporary(const std::string& base, const char* action, const char* name, std::string* temporary,
                      common::TemporaryFile** marked) {
  FILE* file = common::CreateTemporaryBeside(base, "meshcrunch", temporary, marked);
  if (file == nullptr) FatalFileError(action, name);
  return file;
}

}  // namespace

PendingFile WriteAside(const std::string& path, const mesh::Utf8Bytes& bytes) {
  PendingFile pending;
  pending.name = path;
  const char* name = path.c_str();
  const common::ReplaceTarget target = common::TargetOf(path);
  // Returns with `temporary` empty, so PutInPlace passes over it: these bytes are already at their
  // destination and cannot be taken back.
  if (target.direct) {
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr) FatalFileError("create", name);
    if (!WriteAndClose(file, bytes)) FatalFileError("write", name);
    return pending;
  }
  pending.target = target.path.string();
  // Noted now because after the rename a target exists in either case, and PutInPlace could no
  // longer tell a new file from a replaced one.
  pending.replaces = target.Exists();
  if (pending.replaces) CheckWritable(pending.target, name);
  FILE* file = CreateTemporary(pending.target, "create", name, &pending.temporary, &pending.marked);
  if (!WriteAndClose(file, bytes)) {
    // Removing the temporary file may change errno, and the message has to tell why the write
    // failed.
    const int error = errno;
    common::RemoveTemporary(pending.temporary, pending.marked);
    errno = error;
    FatalFileError("write", name);
  }
  // Done before the rename, so the file already has its permissions when it appears under its
  // final name.
  common::TakePermissionsOf(pending.temporary, target);
  return pending;
}

void PutInPlace(std::vector<PendingFile>& files) {
  for (size_t i = 0; i < files.size(); ++i) {
    PendingFile& file = files[i];
    if (file.temporary.empty()) continue;
    const std::error_code error = common::RenameOver(file.temporary, file.target, file.marked);
    if (!error) continue;
    // If the third of four renames fails, i is 2: files 0 and 1 are in place, and those that
    // replaced nothing are deleted. One that replaced a file stays with its new content, as the
    // old one is gone. The next loop starts at i itself, whose temporary file is still there too.
    for (size_t k = 0; k < i; ++k)
      if (!files[k].temporary.empty() && !files[k].replaces) std::remove(files[k].target.c_str());
    for (size_t k = i; k < files.size(); ++k) common::RemoveTemporary(files[k].temporary, files[k].marked);
    FatalFileError("write", file.name.c_str(), error.message().c_str());
  }
}

void CheckFolderTakesFiles(const std::string& folder) {
  const std::string shown = folder.empty() ? std::string("the working folder") : folder;
  std::string probe;
  common::TemporaryFile* marked = nullptr;
  std::fclose(CreateTemporary(folder, "create files in", shown.c_str(), &probe, &marked));
  common::RemoveTemporary(probe, marked);
}

void CheckFileCanBeWritten(const std::string& path) {
  const common::ReplaceTarget target = common::TargetOf(path);
  if (target.direct) {
    // Opening a folder for writing would fail only once the output is due, so the same error is
    // raised here. Other direct targets pass without a test.
    if (target.status.type() == fs::file_type::directory) {
      errno = EISDIR;
      FatalFileError("create", path.c_str());
    }
    return;
  }
  const std::string target_name = target.path.string();
  if (target.Exists()) CheckWritable(target_name, path.c_str());
  CheckFolderTakesFiles(common::FolderOf(target_name));
}

}  // namespace compressor
