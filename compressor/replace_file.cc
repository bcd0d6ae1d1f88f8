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

}  // namespace

void ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const char* name = path.c_str();
  std::error_code error;
  fs::path target = path;
  bool direct = false;
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    // A link to nothing is written through, creating its file.
    const fs::path resolved = fs::canonical(target, error);
    if (error)
      direct = true;
    else
      target = resolved;
  }
  const fs::file_status status = fs::status(target, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) direct = true;
  if (direct) {
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr) FatalFileError("create", name);
    if (!WriteAndClose(file, bytes)) FatalFileError("write", name);
    return;
  }

  const std::string target_name = target.string();
  if (fs::exists(status)) {
    // A file the user may not write is not replaced either.
    FILE* probe = std::fopen(target_name.c_str(), "r+b");
    if (probe == nullptr) FatalFileError("create", name);
    std::fclose(probe);
  }
  // Never take over a file that is already there.
  std::string temporary;
  FILE* file = nullptr;
  for (int attempt = 0; file == nullptr; ++attempt) {
    temporary = target_name + ".meshcrunch-" + std::to_string(attempt) + ".tmp";
    file = common::CreateNewFile(temporary.c_str());
    if (file == nullptr && (errno != EEXIST || attempt == 99)) FatalFileError("create", name);
  }
  SetTemporaryFile(temporary.c_str());
  const bool written = WriteAndClose(file, bytes);
  const int write_error = errno;
  if (written) {
    // At best effort: the copy of a private file stays private.
    if (fs::exists(status)) fs::permissions(temporary, status.permissions(), error);
    fs::rename(temporary, target, error);
  }
  if (!written || error) {
    std::remove(temporary.c_str());
    SetTemporaryFile(nullptr);
    if (!written) {
      errno = write_error;
      FatalFileError("write", name);
    }
    FatalFileError("write", name, error.message().c_str());
  }
  SetTemporaryFile(nullptr);
}

}  // namespace compressor
