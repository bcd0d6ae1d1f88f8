// Creating a file that is not there yet, as both programs write their output
// under a temporary name beside it, and telling a path that no folder can be
// put before. Header only.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace common {

// Creates `path` for binary writing; nullptr with errno EEXIST when a file is
// already there. The msvcrt of MinGW programs has no "x" in fopen's mode
// (Wine's ignores it and takes the file over), but its _open has always
// honoured O_EXCL.
inline FILE* CreateNewFile(const char* path) {
#ifdef _WIN32
  const int descriptor = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (descriptor == -1) return nullptr;
  FILE* file = _fdopen(descriptor, "wb");
  if (file == nullptr) _close(descriptor);
  return file;
#else
  return std::fopen(path, "wbx");
#endif
}

// A path from the root, or on Windows from a drive: a library named so is
// looked for nowhere else.
inline bool IsAbsolutePath(const std::string& path) {
#ifdef _WIN32
  const bool drive = ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':';
  if (path[0] == '\\' || drive) return true;
#endif
  return path[0] == '/';
}

}  // namespace common
