// How both programs meet their standard streams, interrupts and failures.
// Header only: the programs share these lines and nothing else.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

// WebAssembly under WASI has neither signals nor a working folder of its own:
// the host ends the program on an interrupt, and names the folder it runs in.
#if defined(__wasi__)
#define COMMON_WASI
#else
#include <csignal>
#endif

namespace common {

// Every byte as written: in text mode Windows would turn each line feed of
// the output and the messages into CR LF. A closed pipe on standard output is
// then a failed write with a message, not a silent end.
inline void PrepareStandardStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
#if defined(COMMON_WASI)
  // A WASI program starts in the root of the folders it may reach; the host
  // that runs it (web/bin/) names its own working folder in PWD, as a shell
  // does, so that relative paths mean what they mean to the person who typed
  // them.
  if (const char* folder = std::getenv("PWD")) chdir(folder);
#elif defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

// The file being written under a temporary name: its path lives in the
// string, and the pointer points at it while the file exists, for a signal
// handler to read in one load.
inline std::string& TemporaryName() {
  static std::string name;
  return name;
}
inline std::atomic<const char*>& TemporaryPath() {
  static std::atomic<const char*> path{nullptr};
  return path;
}

// Marks `path` as the temporary file, removed if the run ends or is
// interrupted before it takes its place; nullptr when there is none. One at
// a time, set by the thread that writes it.
inline void SetTemporaryFile(const char* path) {
  TemporaryPath().store(nullptr);
  if (path == nullptr) return;
  TemporaryName() = path;
  TemporaryPath().store(TemporaryName().c_str());
}

inline void RemoveTemporaryFile() {
  if (const char* path = TemporaryPath().exchange(nullptr)) {
#ifdef _WIN32
    _unlink(path);
#else
    unlink(path);  // safe in a signal handler, unlike remove()
#endif
  }
}

// Ends the program at once with `status`: standard output is flushed, so
// what was printed stays, the temporary file goes, and no destructor runs,
// so threads still at work touch nothing that was freed.
[[noreturn]] inline void EndNow(int status) {
  std::fflush(stdout);
  RemoveTemporaryFile();
  std::_Exit(status);
}

inline int& FailureStatus() {
  static int status = 1;
  return status;
}

#if defined(__cpp_exceptions)
// Whatever reaches std::terminate, on any thread, is a failure the run
// cannot go on with: mostly an allocation that failed.
inline void EndOnTerminate() {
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
  EndNow(FailureStatus());
}
#else
// Without exceptions operator new calls the new handler when memory runs out,
// and nothing can throw to std::terminate.
inline void EndOnAllocationFailure() {
  std::fputs("ERROR: out of memory\n", stderr);
  EndNow(FailureStatus());
}
#endif

#if !defined(COMMON_WASI)
inline void EndOnInterrupt(int signal) {
  RemoveTemporaryFile();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
#endif

// For a program's main: a failure that reaches std::terminate ends the run
// with a message ("ERROR: out of memory" for memory that ran out) and
// `status`; an interrupt or a termination signal removes the temporary file
// before the program ends as the signal says.
inline void EndOnFailures(int status) {
  FailureStatus() = status;
#if defined(__cpp_exceptions)
  std::set_terminate(EndOnTerminate);
#else
  std::set_new_handler(EndOnAllocationFailure);
#endif
#if !defined(COMMON_WASI)
  for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, EndOnInterrupt);
#ifdef SIGHUP
  std::signal(SIGHUP, EndOnInterrupt);
#endif
#endif
}

}  // namespace common
