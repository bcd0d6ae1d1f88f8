// meshcrunch and meshcrunch-pretty: compress one OBJ model into batch files
// and print the script that describes them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/console.h"
#include "compressor/compress.h"
#include "compressor/replace_file.h"
#include "compressor/report.h"
#include "mesh/batches.h"
#include "mesh/fatal.h"
#include "mesh/obj_reader.h"

namespace compressor {

using namespace mesh;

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

// The whole run of the program.
int Run(int argc, char** argv) {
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
  // The report's options come first, and only where the two file arguments
  // still follow them: a run without them reads its arguments as it always
  // has, so an input named -v is still an input.
  bool verbose = false;
  const char* report_path = nullptr;
  int first = 1;
  for (;;) {
    const int left = argc - first;
    if (left >= 3 && std::strcmp(argv[first], "-v") == 0) {
      verbose = true;
      first += 1;
    } else if (left >= 4 && std::strcmp(argv[first], "--report") == 0) {
      report_path = argv[first + 1];
      first += 2;
    } else {
      break;
    }
  }
  const int arguments = argc - first;
  // Only the first two characters of the option count, and only with three arguments.
  const bool white_on_missing = arguments == 3 && std::strncmp(argv[first], "-w", 2) == 0;
  if (arguments != 2 && !white_on_missing) {
    std::fprintf(stderr, kUsage, program);
    return -1;
  }
  const char* input_path = argv[argc - 2];
  // Batch files go into the folder of the output name, and the script names
  // them without it: a page finds them beside the script.
  const PathParts output = SplitPath(argv[argc - 1]);

  const Clock::time_point start = Clock::now();
  FILE* input = std::fopen(input_path, "r");
  if (input == nullptr) FatalFileError("open", input_path);
  ObjModel model;
  PrepareModel(model, white_on_missing);
  model.input_folder = SplitPath(input_path).folder;
  ReadObj(model, input, input_path);
  std::fclose(input);
  const double reading_seconds = SecondsSince(start);

  DiskFiles files;
  files.folder = output.folder;
  const bool reporting = verbose || report_path != nullptr;
  RunReport report;
  CompressModel(model, ModelName(input_path), output.name, Script{stdout, kLayout}, files,
                reporting ? &report : nullptr);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) FatalFileError("write", "standard output");
  if (reporting) {
    report.reading_seconds = reading_seconds;
    report.total_seconds = SecondsSince(start);
    if (verbose) PrintReport(stderr, report);
    if (report_path != nullptr) {
      const std::string json = ReportJson(report);
      ReplaceFile(report_path, std::vector<uint8_t>(json.begin(), json.end()));
    }
  }
  return 0;
}

}  // namespace compressor

int main(int argc, char** argv) { return compressor::Run(argc, argv); }
