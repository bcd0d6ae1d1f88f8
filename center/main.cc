// meshcenter: rewrites an OBJ file so that the centre of the bounding box of
// its vertex positions lies at the origin. It reads the input twice, keeping
// no vertex: once to measure the box, once to write the moved copy.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "center/center.h"
#include "common/console.h"
#include "common/file_system.h"
#include "common/files.h"
#include "common/terminal_text.h"

namespace center {

namespace {

namespace fs = common::fs;

const char kUsage[] = "Usage: %s input.obj output.obj\n";

// Prints "ERROR: cannot <action> <name>: <reason>" on standard error and ends
// the run with status 1.
[[noreturn]] void Fail(const char* action, const char* name, const char* reason) {
  std::fprintf(stderr, "ERROR: cannot %s %s: %s\n", action, name, reason);
  common::EndNow(1);
}

// The same with the reason of an errno value.
[[noreturn]] void Fail(const char* action, const char* name, int error) {
  Fail(action, name, error != 0 ? std::strerror(error) : "unknown error");
}

// The output file being written. A regular file is written under a new name
// beside it and renamed over it only once complete: the input may be the
// output itself (the same path, another path to it, a link), and a run that
// fails must leave an existing output as it was. Devices and pipes
// (/dev/null, /dev/stdout) cannot be replaced and are written directly.
struct OutputFile {
  const char* name = nullptr;  // as given on the command line, for messages
  FILE* file = nullptr;
  std::string temporary;  // empty when written directly
  std::string target;     // what the temporary replaces: the output, or a link's file
  bool replaces_file = false;
  fs::perms permissions = fs::perms::none;  // of the file replaced
};

OutputFile CreateOutput(const char* name) {
  OutputFile output;
  output.name = name;
  if (*name == '\0') Fail("create", name, ENOENT);
  std::error_code error;
  fs::path target = name;
  bool direct = false;
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    // The link stays; the file it points at is replaced. A link to nothing
    // is written through, creating its file.
    fs::path resolved = fs::canonical(target, error);
    if (error) {
      direct = true;
    } else {
      target = resolved;
    }
  }
  const fs::file_status status = fs::status(target, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) direct = true;
  if (direct) {
    output.file = std::fopen(name, "wb");
    if (output.file == nullptr) Fail("create", name, errno);
    return output;
  }
  output.target = target.string();
  if (fs::exists(status)) {
    // A file the user may not write is not replaced either.
    FILE* probe = std::fopen(output.target.c_str(), "r+b");
    if (probe == nullptr) Fail("create", name, errno);
    std::fclose(probe);
    output.replaces_file = true;
    output.permissions = status.permissions();
  }
  // Never take over a file that is already there.
  for (int attempt = 0;; ++attempt) {
    output.temporary = output.target + ".meshcenter-" + std::to_string(attempt) + ".tmp";
    const common::SignalsHeldBack held;
    output.file = common::CreateNewFile(output.temporary.c_str());
    if (output.file != nullptr) {
      common::SetTemporaryFile(output.temporary.c_str());
      return output;
    }
    if (errno != EEXIST || attempt == 99) Fail("create", name, errno);
  }
}

// Ends the run after a failure of the output: the temporary goes, an
// existing output stays as it was.
[[noreturn]] void FailOutput(OutputFile& output, const char* action, const char* name, int error) {
  std::fclose(output.file);
  common::SetTemporaryFile(nullptr);
  if (!output.temporary.empty()) std::remove(output.temporary.c_str());
  Fail(action, name, error);
}

void FinishOutput(OutputFile& output) {
  if (std::fclose(output.file) != 0) {
    const int error = errno;
    common::SetTemporaryFile(nullptr);
    if (!output.temporary.empty()) std::remove(output.temporary.c_str());
    Fail("write", output.name, error);
  }
  if (output.temporary.empty()) return;
  std::error_code error;
  // At best effort: the copy of a private file stays private.
  if (output.replaces_file) fs::permissions(output.temporary, output.permissions, error);
  fs::rename(output.temporary, output.target, error);
  common::SetTemporaryFile(nullptr);
  if (error) {
    std::remove(output.temporary.c_str());
    Fail("write", output.name, error.message().c_str());
  }
}

// The folder of a path, ending in its separator; empty for a bare name.
std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const size_t separator = path.find_last_of("/\\");
#else
  const size_t separator = path.find_last_of('/');
#endif
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The copy keeps its mtllib lines as they are, and the compressor looks for
// a relative name beside the model: a library beside the input that is not
// beside the output is lost to the copy. Warned of once per name.
void WarnOfLibrariesLeftBehind(const std::vector<LibraryLine>& libraries, const char* input_name,
                               const char* output_name) {
  const std::string input_folder = FolderOf(input_name);
  const std::string output_folder = FolderOf(output_name);
  std::set<std::string> warned;
  for (const LibraryLine& library : libraries) {
    if (library.name.empty() || common::IsAbsolutePath(library.name) || warned.count(library.name) != 0) continue;
    std::error_code error;
    if (!fs::is_regular_file(fs::status(input_folder + library.name, error)) ||
        fs::is_regular_file(fs::status(output_folder + library.name, error)))
      continue;
    warned.insert(library.name);
    std::fprintf(stderr, "WARNING: mtllib %s is not beside the output (line %" PRIu64 ")\n",
                 common::TerminalText(library.name).c_str(), library.line);
  }
}

}  // namespace

// The whole run of the program.
int Run(int argc, char** argv) {
  common::PrepareStandardStreams();
  common::EndOnFailures(1);
  const char* program = argc > 0 ? argv[0] : "meshcenter";
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf(kUsage, program);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("meshcenter %s\n", MESH_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc != 3) {
    std::printf(kUsage, program);
    return 1;
  }
  const char* input_name = argv[1];
  const char* output_name = argv[2];

  FILE* input = std::fopen(input_name, "r");
  if (input == nullptr) Fail("open", input_name, errno);
  LineReader reader(input);
  VertexBounds bounds;
  std::vector<LibraryLine> libraries;
  if (MeasureVertices(reader, bounds, &libraries) == PassEnd::kReadFailed) Fail("read", input_name, reader.Error());
  if (!reader.Rewind()) Fail("rewind", input_name, errno);
  WarnOfLibrariesLeftBehind(libraries, input_name, output_name);

  std::printf("Read %" PRId64 " vertices\n", bounds.vertex_count);
  const Point3 shift = ComputeShift(bounds);
  std::printf("Bounding box: (%f,%f,%f),(%f,%f,%f)\n", static_cast<double>(bounds.min[0]),
              static_cast<double>(bounds.min[1]), static_cast<double>(bounds.min[2]),
              static_cast<double>(bounds.max[0]), static_cast<double>(bounds.max[1]),
              static_cast<double>(bounds.max[2]));
  std::printf("Shift: (%+f,%+f,%+f)\n", static_cast<double>(shift.x), static_cast<double>(shift.y),
              static_cast<double>(shift.z));
  // The output is created only after the report is out, and not at all when
  // the report cannot be given.
  if (std::fflush(stdout) != 0) Fail("write", "standard output", errno);

  OutputFile output = CreateOutput(output_name);
  switch (WriteCentred(reader, shift, output.file)) {
    case PassEnd::kDone:
      break;
    case PassEnd::kReadFailed:
      FailOutput(output, "read", input_name, reader.Error());
    case PassEnd::kWriteFailed:
      FailOutput(output, "write", output_name, errno);
  }
  // Closed before the output replaces it: the two may be one file.
  std::fclose(input);
  FinishOutput(output);
  return 0;
}

}  // namespace center

int main(int argc, char** argv) { return center::Run(argc, argv); }
