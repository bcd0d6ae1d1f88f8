// What the programs ask of the file system when they replace a file: whether
// a name is a link, a regular file or something else, the file a link leads
// to, and the rename. Header only, for both programs: std::filesystem where
// the C++ library has it; for WebAssembly under WASI, whose C++ library
// leaves it out, the same few calls over POSIX's, with std::filesystem's
// names so that the callers read the same.
#pragma once

#if !defined(__wasi__)
#include <filesystem>

namespace common {
namespace fs = std::filesystem;
}  // namespace common
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace common {
namespace fs {

// WASI keeps no permissions: every file is the user's.
enum class perms : unsigned { none = 0 };

enum class file_type { none, not_found, regular, directory, symlink, other };

class file_status {
 public:
  explicit file_status(file_type kind = file_type::none) : type_of(kind) {}
  file_type type() const { return type_of; }
  perms permissions() const { return perms::none; }

 private:
  file_type type_of;
};

class path {
 public:
  path() = default;
  path(std::string text) : name(std::move(text)) {}
  path(const char* text) : name(text) {}
  const std::string& string() const { return name; }
  const char* c_str() const { return name.c_str(); }

 private:
  std::string name;
};

inline bool exists(file_status status) {
  return status.type() != file_type::none && status.type() != file_type::not_found;
}
inline bool is_regular_file(file_status status) { return status.type() == file_type::regular; }
inline bool is_symlink(file_status status) { return status.type() == file_type::symlink; }

inline file_status StatusOf(const path& name, bool follow_link, std::error_code& error) {
  struct stat info;
  if ((follow_link ? stat(name.c_str(), &info) : lstat(name.c_str(), &info)) != 0) {
    error.assign(errno, std::generic_category());
    return file_status(errno == ENOENT || errno == ENOTDIR ? file_type::not_found : file_type::none);
  }
  error.clear();
  if (S_ISREG(info.st_mode)) return file_status(file_type::regular);
  if (S_ISDIR(info.st_mode)) return file_status(file_type::directory);
  if (S_ISLNK(info.st_mode)) return file_status(file_type::symlink);
  return file_status(file_type::other);
}
inline file_status status(const path& name, std::error_code& error) { return StatusOf(name, true, error); }
inline file_status symlink_status(const path& name, std::error_code& error) { return StatusOf(name, false, error); }

// The file that `name` leads to through its links, which must exist. Unlike
// std::filesystem's it may keep "." and ".." in the path: only the file
// named matters here.
inline path canonical(const path& name, std::error_code& error) {
  std::string current = name.string();
  for (int depth = 0; depth < 40; ++depth) {
    const file_status status = StatusOf(current, false, error);
    if (error) return path();
    if (!is_symlink(status)) return path(current);
    std::string target(4096, '\0');
    const ssize_t length = readlink(current.c_str(), &target[0], target.size());
    if (length < 0) {
      error.assign(errno, std::generic_category());
      return path();
    }
    target.resize(size_t(length));
    const size_t separator = current.find_last_of('/');
    current = target[0] == '/' || separator == std::string::npos ? target : current.substr(0, separator + 1) + target;
  }
  error.assign(ELOOP, std::generic_category());
  return path();
}

inline void permissions(const path&, perms, std::error_code& error) { error.clear(); }

inline void rename(const path& from, const path& to, std::error_code& error) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    error.assign(errno, std::generic_category());
  else
    error.clear();
}

}  // namespace fs
}  // namespace common
#endif
