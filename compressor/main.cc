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

// Prints the help or the version where that is all the command line asks;
// whether it did, and the status of the run in `status`.
bool PrintedHelpOrVersion(int argc, char** argv, const char* program, int* status) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)
    std::printf(kHelp, program);
  else if (std::strcmp(argv[1], "--version") == 0)
    std::printf("%s %s\n", kProgram, MESH_VERSION);
  else
    return false;
  *status = std::fflush(stdout) == 0 ? 0 : -1;
  return true;
}

// What the command line of a run asks for.
struct Arguments {
  bool verbose = false;
  const char* report_path = nullptr;  // nullptr without --report
  bool white_on_missing = false;
  const char* input_path = nullptr;
  PathParts output;  // batch files go into its folder, named after its name
};

// Reads the command line of a run into `arguments`; false, after the usage
// text or a message on standard error, when it is not one.
bool ReadArguments(int argc, char** argv, const char* program, Arguments& arguments) {
  // The report's options come first, and only where the two file arguments
  // still follow them: a run without them reads its arguments as it always
  // has, so an input named -v is still an input.
  int first = 1;
  for (;;) {
    const int left = argc - first;
    if (left >= 3 && std::strcmp(argv[first], "-v") == 0) {
      arguments.verbose = true;
      first += 1;
    } else if (left >= 4 && std::strcmp(argv[first], "--report") == 0) {
      arguments.report_path = argv[first + 1];
      first += 2;
    } else {
      break;
    }
  }
  const int count = argc - first;
  // Only the first two characters of the option count, and only with three arguments.
  arguments.white_on_missing = count == 3 && std::strncmp(argv[first], "-w", 2) == 0;
  if (count != 2 && !arguments.white_on_missing) {
    std::fprintf(stderr, kUsage, program);
    return false;
  }
  arguments.input_path = argv[argc - 2];
  // The script names the batch files without the output's folder: a page
  // finds them beside the script.
  arguments.output = SplitPath(argv[argc - 1]);
  if (const char* fault = OutputNameFault(arguments.output, argv[argc - 1])) {
    std::fprintf(stderr, "ERROR: the output name '%s' %s\n", argv[argc - 1], fault);
    std::fprintf(stderr, kUsage, program);
    return false;
  }
  return true;
}

// Reads the input model with its libraries. What can fail for want of a
// folder fails before the work.
void ReadModel(const Arguments& arguments, ObjModel& model) {
  FILE* input = std::fopen(arguments.input_path, "r");
  if (input == nullptr) FatalFileError("open", arguments.input_path);
  CheckFolderTakesFiles(arguments.output.folder);
  if (arguments.report_path != nullptr) CheckFileCanBeWritten(arguments.report_path);
  PrepareModel(model, arguments.white_on_missing);
  model.input_folder = SplitPath(arguments.input_path).folder;
  ReadObj(model, input, arguments.input_path);
  std::fclose(input);
}

// Completes the report of the run, and writes it aside with the batch files
// when --report asks for it.
void FinishReport(const Arguments& arguments, const ObjModel& model, double reading_seconds,
                  Clock::time_point start, DiskFiles& files, RunReport& report) {
  NoteLibrariesAndTextures(model, arguments.output.folder, report);
  report.reading_seconds = reading_seconds;
  report.total_seconds = SecondsSince(start);
  if (arguments.report_path == nullptr) return;
  const std::string json = ReportJson(report);
  files.pending.push_back(WriteAside(arguments.report_path, mesh::Utf8Bytes(json.begin(), json.end())));
}

}  // namespace

// The whole run of the program.
int Run(int argc, char** argv) {
  common::PrepareStandardStreams();
  EndRunOnFailures();
  const char* program = argc > 0 ? argv[0] : kProgram;
  int status = 0;
  if (PrintedHelpOrVersion(argc, argv, program, &status)) return status;
  Arguments arguments;
  if (!ReadArguments(argc, argv, program, arguments)) return -1;

  const Clock::time_point start = Clock::now();
  ObjModel model;
  ReadModel(arguments, model);
  const double reading_seconds = SecondsSince(start);

  DiskFiles files;
  files.folder = arguments.output.folder;
  const bool reporting = arguments.verbose || arguments.report_path != nullptr;
  RunReport report;
  const std::string model_name = ModelName(arguments.input_path);
  ScriptContent script;
  CompressModel(model, model_name, arguments.output.name, files, script, reporting ? &report : nullptr);
  if (reporting) FinishReport(arguments, model, reading_seconds, start, files, report);
  // All or nothing: the script is printed only once every file is written,
  // and the files take their places only once the script is out, so a run
  // that fails leaves neither a script cut short nor files it made.
  PrintScript(Script{stdout, kLayout}, model_name, model.materials, script);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) FatalFileError("write", "standard output");
  PutInPlace(files.pending);
  if (arguments.verbose) PrintReport(stderr, report);
  return 0;
}

}  // namespace compressor

int main(int argc, char** argv) { return compressor::Run(argc, argv); }
