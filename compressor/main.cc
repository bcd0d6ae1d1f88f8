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

// What -h and --help print: everything a run does with the files around it.
const char kHelp[] =
    "Usage: %s [-v] [--report FILE] [-w] in.obj out.utf8\n"
    "\n"
    "Compresses the Wavefront OBJ model in.obj, with the MTL material libraries it\n"
    "names, into one batch file per material, and prints on standard output one\n"
    "JavaScript statement that describes the model: MODELS['in.obj']={...};\n"
    "meshcrunch-pretty prints the same statement laid out on indented lines.\n"
    "\n"
    "Batch files go into the folder of out.utf8, which must exist, each named\n"
    "after a hash of its content followed by the name of out.utf8: out/m.utf8\n"
    "gives files such as out/0a1b2c3d.m.utf8. The statement names them without\n"
    "their folder: a page looks for them, and for the textures the materials\n"
    "name, in the folder it loads the statement from.\n"
    "\n"
    "An mtllib name is opened as written, relative to the working folder; a\n"
    "relative name that does not open there is looked for in the folder of in.obj.\n"
    "\n"
    "Options, before in.obj:\n"
    "  -v             after the run, a summary on standard error: each batch file,\n"
    "                 the bounds, the largest position error, the times, and the\n"
    "                 libraries and textures that were not found\n"
    "  --report FILE  the same figures, and every library and texture, as JSON\n"
    "  -w             a material that no library defines becomes solid white\n"
    "                 instead of ending the run\n"
    "  -h, --help     this help\n"
    "  --version      the version\n"
    "\n"
    "Warnings and errors go to standard error; those about the input name its line.\n"
    "Exit status: 0 after a complete run; 255 (-1) after a usage error or a failed\n"
    "run, which prints nothing on standard output and leaves no batch file.\n";

// The reason an output name cannot be meant as one, or nullptr: it would
// give batch files named after an option or after nothing.
const char* OutputNameFault(const PathParts& output, const char* text) {
  if (text[0] == '-') return "looks like an option";
  if (output.name.empty() || output.name == "." || output.name == "..") return "names a folder";
  return nullptr;
}

}  // namespace

// The whole run of the program.
int Run(int argc, char** argv) {
  common::PrepareStandardStreams();
  EndRunOnFailures();
  const char* program = argc > 0 ? argv[0] : kProgram;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf(kHelp, program);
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
  if (const char* fault = OutputNameFault(output, argv[argc - 1])) {
    std::fprintf(stderr, "ERROR: the output name '%s' %s\n", argv[argc - 1], fault);
    std::fprintf(stderr, kUsage, program);
    return -1;
  }

  const Clock::time_point start = Clock::now();
  FILE* input = std::fopen(input_path, "r");
  if (input == nullptr) FatalFileError("open", input_path);
  // What can fail for want of a folder fails before the work.
  CheckFolderTakesFiles(output.folder);
  if (report_path != nullptr) CheckFileCanBeWritten(report_path);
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
  const std::string model_name = ModelName(input_path);
  ScriptContent script;
  CompressModel(model, model_name, output.name, files, script, reporting ? &report : nullptr);
  if (reporting) {
    NoteLibrariesAndTextures(model, output.folder, report);
    report.reading_seconds = reading_seconds;
    report.total_seconds = SecondsSince(start);
    if (report_path != nullptr) {
      const std::string json = ReportJson(report);
      files.pending.push_back(WriteAside(report_path, std::vector<uint8_t>(json.begin(), json.end())));
    }
  }
  // All or nothing: the script is printed only once every file is written,
  // and the files take their places only once the script is out, so a run
  // that fails leaves neither a script cut short nor files it made.
  PrintScript(Script{stdout, kLayout}, model_name, model.materials, script);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) FatalFileError("write", "standard output");
  PutInPlace(files.pending);
  if (verbose) PrintReport(stderr, report);
  return 0;
}

}  // namespace compressor

int main(int argc, char** argv) { return compressor::Run(argc, argv); }
