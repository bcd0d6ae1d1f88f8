// Writing the files of a run so that a failure never leaves one half-written
// and leaves none of them behind: each is written under a temporary name
// beside it, and all take their places together once the run has succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/console.h"
#include "mesh/utf8.h"

namespace compressor {

// A file written aside, waiting to take its place.
struct PendingFile {
  std::string name;       // as the run was given it, for messages
  std::string target;     // what it replaces: the file of that name, or a link's file
  std::string temporary;  // empty for a device, which is written directly
  bool replaces = false;  // a file was there before the run
  common::TemporaryFile* marked = nullptr;  // removed if the run ends first
};

// Writes all of `bytes` for `path`. A regular file, or one still to be made,
// is written under a temporary name beside it, which is removed if the run
// ends before PutInPlace; a link keeps pointing at its file, which is the one
// replaced; a device is written directly. Ends the run on failure with a
// message naming `path`.
PendingFile WriteAside(const std::string& path, const mesh::Utf8Bytes& bytes);

// Renames every file written aside over its target, in order. Should a
// rename fail, which only a change of the folder by someone else can make
// happen, the files not yet renamed are removed, and so are those renamed
// that had no file before them; then the run ends with a message.
void PutInPlace(std::vector<PendingFile>& files);

// Ends the run with a message unless a new file can be created in `folder`
// (empty for the working folder, or ending in '/'), found out by creating
// and removing one: what a run checks before it reads its input.
void CheckFolderTakesFiles(const std::string& folder);

// The same for the folder `path` lies in, and ends the run too when `path`
// is a folder or a file that may not be written.
void CheckFileCanBeWritten(const std::string& path);

}  // namespace compressor
