#include "mesh/fatal.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "mesh/end_run.h"

namespace {

// The temporary file's path lives in `temporary_name`; `temporary` points at
// it while the file exists, for a signal handler to read in one load.
std::string temporary_name;
std::atomic<const char*> temporary{nullptr};

void OnSignal(int signal) {
  RemoveTemporaryFile();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Whatever reaches std::terminate is a failure the run cannot go on with:
// mostly an allocation that failed, on whichever thread asked for it.
void OnTerminate() {
  const char* reason = "unknown failure";
  bool out_of_memory = false;
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (const std::length_error&) {
      out_of_memory = true;  // an array asked to grow beyond any memory
    } catch (const std::system_error& error) {
      // A thread that cannot get its stack.
      out_of_memory = error.code() == std::errc::resource_unavailable_try_again ||
                      error.code() == std::errc::not_enough_memory;
      reason = error.what();
    } catch (const std::exception& error) {
      reason = error.what();
    } catch (...) {
    }
  }
  if (out_of_memory)
    std::fputs("ERROR: out of memory\n", stderr);
  else
    std::fprintf(stderr, "ERROR: %s\n", reason);
  EndRun(nullptr);
}

}  // namespace

void RemoveTemporaryFile() {
  if (const char* path = temporary.exchange(nullptr)) {
#ifdef _WIN32
    _unlink(path);
#else
    unlink(path);  // safe in a signal handler, unlike remove()
#endif
  }
}

void FatalAtLine(const char* message, uint64_t line) {
  std::fprintf(stderr, "ERROR: %s at line %" PRIu64 "\n", message, line);
  EndRun(nullptr);
}

void Fatal(const char* message) {
  std::fprintf(stderr, "ERROR: %s\n", message);
  EndRun(nullptr);
}

void FatalFileError(const char* action, const char* name) {
  const int error = errno;
  FatalFileError(action, name, error != 0 ? std::strerror(error) : "unknown error");
}

void FatalFileError(const char* action, const char* name, const char* reason) {
  std::fprintf(stderr, "ERROR: cannot %s %s: %s\n", action, name, reason);
  EndRun(nullptr);
}

void Warning(const char* message, uint64_t line) {
  std::fprintf(stderr, "WARNING: %s at line %" PRIu64 "\n", message, line);
}

void CheckFailed(const char* file, int line, const char* expression) {
  // The unit is the file name without its folder and extension.
  const char* unit = file;
  for (const char* c = file; *c != '\0'; ++c)
    if (*c == '/' || *c == '\\') unit = c + 1;
  const char* dot = std::strrchr(unit, '.');
  const int length = dot != nullptr ? static_cast<int>(dot - unit) : static_cast<int>(std::strlen(unit));
  std::fprintf(stderr, "%.*s:%d CHECK failed: %s\n", length, unit, line, expression);
  EndRun(expression);
}

void SetTemporaryFile(const char* path) {
  temporary.store(nullptr);
  if (path == nullptr) return;
  temporary_name = path;
  temporary.store(temporary_name.c_str());
}

void EndRunOnFailures() {
  std::set_terminate(OnTerminate);
  for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, OnSignal);
#ifdef SIGHUP
  std::signal(SIGHUP, OnSignal);
#endif
}
