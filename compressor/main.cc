// meshcrunch and meshcrunch-pretty: compress one OBJ model into batch files
// and print the script that describes them.
#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "compressor/compress.h"
#include "mesh/batches.h"
#include "mesh/fatal.h"
#include "mesh/obj_reader.h"

namespace {

#ifdef MESHCRUNCH_PRETTY
constexpr ScriptLayout kLayout = ScriptLayout::kReadable;
constexpr char kProgram[] = "meshcrunch-pretty";
#else
constexpr ScriptLayout kLayout = ScriptLayout::kCompact;
constexpr char kProgram[] = "meshcrunch";
#endif

const char kUsage[] =
    "Usage: %s [-w] in.obj out.utf8\n\n"
    "\tCompress in.obj to out.utf8 and writes JS to STDOUT.\n"
    "\tIf -w is given missing materials will result in solid white instead of ending in error.\n\n";

}  // namespace

int main(int argc, char** argv) {
  common::PrepareStandardStreams();
  EndRunOnFailures();
  const char* program = argc > 0 ? argv[0] : kProgram;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf(kUsage, program);
    return std::fflush(stdout) == 0 ? 0 : -1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", kProgram, MESH_VERSION);
    return std::fflush(stdout) == 0 ? 0 : -1;
  }
  // Only the first two characters of the option count, and only with three arguments.
  const bool white_on_missing = argc == 4 && std::strncmp(argv[1], "-w", 2) == 0;
  if (argc != 3 && !white_on_missing) {
    std::fprintf(stderr, kUsage, program);
    return -1;
  }
  const char* input_path = argv[argc - 2];
  // Batch files go into the folder of the output name, and the script names
  // them without it: a page finds them beside the script.
  const PathParts output = SplitPath(argv[argc - 1]);

  FILE* input = std::fopen(input_path, "r");
  if (input == nullptr) FatalFileError("open", input_path);
  ObjModel model;
  PrepareModel(model, white_on_missing);
  model.input_folder = SplitPath(input_path).folder;
  ReadObj(model, input, input_path);
  std::fclose(input);

  DiskFiles files;
  files.folder = output.folder;
  CompressModel(model, ModelName(input_path), output.name, Script{stdout, kLayout}, files);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) FatalFileError("write", "standard output");
  return 0;
}
