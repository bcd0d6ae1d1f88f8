// meshcrunch and meshcrunch-pretty: compress one OBJ model into batch files
// and print the script that describes them.
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "compressor/compress.h"
#include "mesh/fatal.h"
#include "mesh/mesh.h"

namespace {

#ifdef MESHCRUNCH_PRETTY
constexpr ScriptLayout kLayout = ScriptLayout::kReadable;
#else
constexpr ScriptLayout kLayout = ScriptLayout::kCompact;
#endif

const char kUsage[] =
    "Usage: %s [-w] in.obj out.utf8\n\n"
    "\tCompress in.obj to out.utf8 and writes JS to STDOUT.\n"
    "\tIf -w is given missing materials will result in solid white instead of ending in error.\n\n";

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Every byte as written: in text mode Windows would turn each line feed of
  // the script and the messages into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // Only the first two characters of the option count, and only with three arguments.
  const bool white_on_missing = argc == 4 && std::strncmp(argv[1], "-w", 2) == 0;
  if (argc != 3 && !white_on_missing) {
    std::fprintf(stderr, kUsage, argc > 0 ? argv[0] : "meshcrunch");
    return -1;
  }
  const char* input_path = argv[argc - 2];
  const char* suffix = argv[argc - 1];
#ifdef SIGPIPE
  // A closed pipe on standard output is then a failed write with a message,
  // not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  FILE* input = std::fopen(input_path, "r");
  if (input == nullptr) FatalFileError("open", input_path);
  ObjModel model;
  PrepareModel(model, white_on_missing);
  ReadObj(model, input, input_path);
  std::fclose(input);

  DiskFiles files;
  CompressModel(model, ModelName(input_path), suffix, Script{stdout, kLayout}, files);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) FatalFileError("write", "standard output");
  return 0;
}
