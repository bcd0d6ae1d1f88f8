/*
 * Writes each report as one line on standard error. The fatal functions then hand control to
 * EndRun and do not come back, while the warnings return to their caller.
 */
#include "mesh/fatal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/console.h"
#include "mesh/end_run.h"

namespace mesh {

void FatalAtLine(const char* message, uint64_t line) {
  std::fprintf(stderr, "ERROR: %s at line %" PRIu64 "\n", message, line);
  EndRun(nullptr);
}

void Fatal(const char* message) {
  std::fprintf(stderr, "ERROR: %s\n", message);
  EndRun(nullptr);
}

void FatalFileError(const char* action, const char* name) {
  // errno is copied before another library call can change it. Zero records no error, so a fixed
  // text stands in for the reason.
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

void Warning(const char* message) { std::fprintf(stderr, "WARNING: %s\n", message); }

void CheckFailed(const char* file, int line, const char* expression) {
  // The unit is the file name without its folder and extension.
  const char* unit = file;
  // Both kinds of separator count, and without one the whole name is kept.
  for (const char* c = file; *c != '\0'; ++c)
    if (*c == '/' || *c == '\\') unit = c + 1;
  const char* dot = std::strrchr(unit, '.');
  // The search starts at the unit, so a dot in a folder name does not count: "a.b/hash" keeps all
  // 4 characters of "hash".
  const int length = dot != nullptr ? static_cast<int>(dot - unit) : static_cast<int>(std::strlen(unit));
  std::fprintf(stderr, "%.*s:%d CHECK failed: %s\n", length, unit, line, expression);
  EndRun(expression);
}

void EndRunOnFailures() { common::EndOnFailures(-1); }

}  // namespace mesh
