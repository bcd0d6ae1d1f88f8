// How a run reports what it cannot go on with. Bad input ends the run where it
// is found; nothing is passed up. A run that ends flushes standard output, so
// the script printed so far stays, removes the batch file it was writing
// under a temporary name, and leaves at once: no destructor runs, so threads
// still at work touch nothing that was freed. (The fuzz targets link an end
// that throws instead: see mesh/end_run.h.)
#pragma once

#include <cstdint>

namespace mesh {

// Prints "ERROR: <message> at line <line>" on standard error and ends the run
// with status -1.
[[noreturn]] void FatalAtLine(const char* message, uint64_t line);

// Prints "ERROR: <message>" on standard error and ends the run with status -1.
[[noreturn]] void Fatal(const char* message);

// Prints "ERROR: cannot <action> <name>: <reason from errno>" on standard error
// and ends the run with status -1.
[[noreturn]] void FatalFileError(const char* action, const char* name);

// The same with the reason given.
[[noreturn]] void FatalFileError(const char* action, const char* name, const char* reason);

// Prints "WARNING: <message> at line <line>" on standard error; the caller
// drops the line and goes on.
void Warning(const char* message, uint64_t line);

// Prints "WARNING: <message>" on standard error, for the input as a whole.
void Warning(const char* message);

// Prints "<unit>:<line> CHECK failed: <expression>" on standard error and ends
// the run with status -1. `file` is the checking source file.
[[noreturn]] void CheckFailed(const char* file, int line, const char* expression);

// Guards what only a bug can break, never the input. Always evaluated.
#define CHECK(expression) \
  ((expression) ? static_cast<void>(0) : ::mesh::CheckFailed(__FILE__, __LINE__, #expression))

// Whether this is a Debug build, which checks what the optimiser's structures
// keep between their changes; a build with NDEBUG leaves those checks out.
#ifdef NDEBUG
constexpr bool kDebugChecks = false;
#else
constexpr bool kDebugChecks = true;
#endif

// Guards what a structure keeps between its changes: a CHECK in Debug builds.
// Elsewhere the expression is compiled, so that it stays valid, but never
// evaluated, and the check costs nothing.
#define DCHECK(expression)                                      \
  ((!::mesh::kDebugChecks || (expression)) ? static_cast<void>(0) \
                                           : ::mesh::CheckFailed(__FILE__, __LINE__, #expression))

// Whether a Debug build walks a whole structure to check it at its count-th
// change (from 0): at the 1st, 2nd, 4th, 8th... A walk costs about as much as
// making the structure, so the walks add a factor of the logarithm of its
// size to a run, never its square.
inline bool DebugWalkAt(uint64_t count) { return kDebugChecks && (count & (count + 1)) == 0; }

// For a program's main: a failure that reaches std::terminate, on any thread,
// ends the run as bad input does, an allocation that fails with "ERROR: out of
// memory"; an interrupt or a termination signal removes the temporary files
// before the program ends as the signal says.
void EndRunOnFailures();

}  // namespace mesh
