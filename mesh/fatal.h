// How a run reports what it cannot go on with. Bad input ends the run where it
// is found; nothing is passed up and nothing is cleaned up.
#pragma once

#include <cstdint>

// Prints "ERROR: <message> at line <line>" on standard error and ends the run
// with status -1.
[[noreturn]] void FatalAtLine(const char* message, uint64_t line);

// Prints "ERROR: cannot <action> <name>: <reason from errno>" on standard error
// and ends the run with status -1.
[[noreturn]] void FatalFileError(const char* action, const char* name);

// Prints "WARNING: <message> at line <line>" on standard error; the caller
// drops the line and goes on.
void Warning(const char* message, uint64_t line);

// Prints "<unit>:<line> CHECK failed: <expression>" on standard error and ends
// the run with status -1. `file` is the checking source file.
[[noreturn]] void CheckFailed(const char* file, int line, const char* expression);

// Guards what only a bug can break, never the input. Always evaluated.
#define CHECK(expression) \
  ((expression) ? static_cast<void>(0) : CheckFailed(__FILE__, __LINE__, #expression))
