// Runs a real program of the build in a fresh scratch folder and collects
// everything it leaves: status, standard output, standard error and files.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
  std::map<std::string, std::string> files;  // every file left but the unchanged inputs, by name
  // The most memory the program held resident, in bytes. The count starts at
  // the fork, so it includes what the test process held then.
  size_t peak_rss = 0;
};

// Writes `inputs` (name -> content) into a new scratch folder, runs `program`
// there with `args` (argv[0] is the program's bare name) and standard input
// closed, and reads back what it left. `stdout_path` sends standard output to
// that file instead of a capture (e.g. /dev/full), or with kClosedPipe to a
// pipe whose reading end is closed.
constexpr char kClosedPipe[] = "|closed";

// What a run needs beyond files: `prepare` is given the scratch folder after
// the inputs are written (for a FIFO or a link), and `memory_limit` caps the
// program's address space in bytes (0: no cap).
struct RunSetup {
  std::function<void(const std::string& folder)> prepare;
  size_t memory_limit = 0;
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& inputs, const std::string& stdout_path = "",
                      const RunSetup& setup = {});
