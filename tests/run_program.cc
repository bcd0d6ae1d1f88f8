/*
 * Forks and executes a real binary in its own folder, waits for it and gathers the outcome in a
 * ProgramRun. The captures `stdout` and `stderr` sit beside the `run` folder rather than in it, so
 * the closing walk over `run` doesn't meet them. Folder, memory limit and redirections are set in
 * the child between fork and execv, which leaves the test process as it was.
 */
#include "tests/run_program.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/test_util.h"

using namespace mesh;

namespace fs = std::filesystem;

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& inputs, const std::string& stdout_path,
                      const RunSetup& setup) {
  const ScratchFolder scratch;
  const fs::path folder = scratch.Path();
  const fs::path run = folder / "run";
  fs::create_directory(run);
  for (const auto& [name, content] : inputs) {
    const fs::path path = run / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  if (setup.prepare) setup.prepare(run.string());
  const bool closed_pipe = stdout_path == kClosedPipe;
  const fs::path out_path = stdout_path.empty() ? folder / "stdout" : fs::path(stdout_path);
  int pipe_ends[2] = {-1, -1};
  // The reading end is closed before the fork, so neither process holds it and a write to the pipe
  // raises SIGPIPE or fails with EPIPE.
  if (closed_pipe && pipe(pipe_ends) == 0) close(pipe_ends[0]);
  const fs::path err_path = folder / "stderr";

  std::vector<std::string> argv_text = {fs::path(program).filename().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into these strings, so argv_text must not change between here and execv.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    // From here on a relative `program` or `stdout_path` is resolved against the run folder.
    if (chdir(run.c_str()) != 0) _exit(126);
    if (setup.memory_limit > 0) {
      const rlimit limit = {setup.memory_limit, setup.memory_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = closed_pipe ? pipe_ends[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (closed_pipe) close(pipe_ends[1]);
  int wait_status = 0;
  rusage usage = {};
  wait4(child, &wait_status, 0, &usage);

  ProgramRun result;
  // A program killed by SIGKILL (9) gives 137.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.peak_rss = static_cast<size_t>(usage.ru_maxrss) * 1024;  // counted in kilobytes
  if (stdout_path.empty()) result.out = ReadFile(out_path.string());
  result.err = ReadFile(err_path.string());
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(run)) {
    // The link test is needed because is_regular_file follows links. A FIFO is skipped too, since
    // opening one to read could block.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), run).generic_string();
    std::string content = ReadFile(entry.path().string());
    const auto input = inputs.find(name);
    if (input == inputs.end() || input->second != content) result.files[name] = std::move(content);
  }
  return result;
}
