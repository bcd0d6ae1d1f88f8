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
#include "common/replace_file.h"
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

// The output file being written: a regular file under a new name beside it,
// renamed over it once complete, since the input may be the output itself
// and a run that fails must leave an existing output as it was (see
// common/replace_file.h); devices and pipes (/dev/null, /dev/stdout) are
// written directly.
struct OutputFile {
  const char* name = nullptr;  // as given on the command line, for messages
  FILE* file = nullptr;
  common::ReplaceTarget target;
  std::string temporary;  // empty when written directly
  common::TemporaryFile* marked = nullptr;
};

OutputFile CreateOutput(const char* name) {
  OutputFile output;
  output.name = name;
  if (*name == '\0') Fail("create", name, ENOENT);
  output.target = common::TargetOf(name);
  if (output.target.direct) {
    output.file = std::fopen(name, "wb");
    if (output.file == nullptr) Fail("create", name, errno);
    return output;
  }
  if (output.target.Exists() && !common::MayWrite(output.target.path.string())) Fail("create", name, errno);
  output.file = common::CreateTemporaryBeside(output.target.path.string(), "meshcenter", &output.temporary,
                                              &output.marked);
  if (output.file == nullptr) Fail("create", name, errno);
  return output;
}

// Ends the run after a failure of the output: the temporary goes, an
// existing output stays as it was.
[[noreturn]] void FailOutput(OutputFile& output, const char* action, const char* name, int error) {
  std::fclose(output.file);
  common::RemoveTemporary(output.temporary, output.marked);
  Fail(action, name, error);
}

void FinishOutput(OutputFile& output) {
  if (std::fclose(output.file) != 0) {
    const int error = errno;
    common::RemoveTemporary(output.temporary, output.marked);
    Fail("write", output.name, error);
  }
  if (output.temporary.empty()) return;
  common::TakePermissionsOf(output.temporary, output.target);
  const std::error_code error = common::RenameOver(output.temporary, output.target.path.string(), output.marked);
  if (error) {
    common::RemoveTemporary(output.temporary, output.marked);
    Fail("write", output.name, error.message().c_str());
  }
}

// The copy keeps its mtllib lines as they are, and the compressor looks for
// a relative name beside the model: a library beside the input that is not
// beside the output is lost to the copy. Warned of once per name.
void WarnOfLibrariesLeftBehind(const std::vector<LibraryLine>& libraries, const char* input_name,
                               const char* output_name) {
  const std::string input_folder = common::FolderOf(input_name);
  const std::string output_folder = common::FolderOf(output_name);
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
