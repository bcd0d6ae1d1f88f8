// How a run ends: messages, statuses and the temporary files left behind by
// none of them.
#include "mesh/fatal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/console.h"
#include "tests/test_util.h"

using namespace mesh;

namespace {

namespace fs = std::filesystem;

std::string TemporaryFile(const ScratchFolder& folder, const char* name) {
  const std::string path = folder.File(name);
  WriteTextFile(path, "half a batch");
  return path;
}

TEST(EndRunDeathTest, AnInterruptRemovesTheTemporaryFile) {
  const ScratchFolder folder;
  for (const int signal : {SIGINT, SIGTERM}) {
    const std::string path = TemporaryFile(folder, "interrupted.tmp");
    EXPECT_EXIT(
        {
          EndRunOnFailures();
          common::AddTemporaryFile(path);
          std::raise(signal);
        },
        testing::KilledBySignal(signal), "");
    EXPECT_FALSE(fs::exists(path)) << signal;
  }
}

// The batch files of a run wait under their temporary names until it has
// succeeded: an interrupt or a failure removes every one of them, but none
// that has taken its place.
TEST(EndRunDeathTest, EveryTemporaryFileGoesWithTheRun) {
  const ScratchFolder folder;
  for (const int signal : {0, SIGINT, SIGTERM}) {
    const std::string first = TemporaryFile(folder, "first.tmp"), second = TemporaryFile(folder, "second.tmp");
    const std::string placed = TemporaryFile(folder, "placed.tmp");
    auto run = [&] {
      EndRunOnFailures();
      common::AddTemporaryFile(first);
      common::ForgetTemporaryFile(common::AddTemporaryFile(placed));
      common::AddTemporaryFile(second);
      if (signal != 0) std::raise(signal);
      Fatal("no way on");
    };
    if (signal == 0)
      EXPECT_EXIT(run(), testing::ExitedWithCode(255), "^ERROR: no way on\n$");
    else
      EXPECT_EXIT(run(), testing::KilledBySignal(signal), "");
    EXPECT_FALSE(fs::exists(first)) << signal;
    EXPECT_FALSE(fs::exists(second)) << signal;
    EXPECT_TRUE(fs::exists(placed)) << signal;
    fs::remove(placed);
  }
}

TEST(EndRunDeathTest, AFailureRemovesTheTemporaryFile) {
  const ScratchFolder folder;
  const std::string path = TemporaryFile(folder, "failed.tmp");
  EXPECT_EXIT(
      {
        common::AddTemporaryFile(path);
        Fatal("no way on");
      },
      testing::ExitedWithCode(255), "^ERROR: no way on\n$");
  EXPECT_FALSE(fs::exists(path));
  // A file no longer marked as temporary is the run's own.
  const std::string kept = TemporaryFile(folder, "kept.tmp");
  EXPECT_EXIT(
      {
        common::ForgetTemporaryFile(common::AddTemporaryFile(kept));
        FatalAtLine("bad position", 3);
      },
      testing::ExitedWithCode(255), "^ERROR: bad position at line 3\n$");
  EXPECT_TRUE(fs::exists(kept));
}

TEST(EndRunDeathTest, MemoryThatRunsOutOnAnyThreadEndsTheRunWithAMessage) {
  const ScratchFolder folder;
  const std::string path = TemporaryFile(folder, "memory.tmp");
  EXPECT_EXIT(
      {
        EndRunOnFailures();
        common::AddTemporaryFile(path);
        std::thread([] { throw std::bad_alloc(); }).join();
      },
      testing::ExitedWithCode(255), "^ERROR: out of memory\n$");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EXIT(
      {
        EndRunOnFailures();
        std::thread([] { throw std::runtime_error("cannot go on"); }).join();
      },
      testing::ExitedWithCode(255), "^ERROR: cannot go on\n$");
}

// A Debug build stops on a broken DCHECK as on a CHECK; a build with NDEBUG
// does not even evaluate it.
TEST(DCheckDeathTest, StopsInDebugBuildsAndIsCompiledOutOfOthers) {
  int evaluated = 0;
  if (kDebugChecks) {
    EXPECT_EXIT(DCHECK(++evaluated == 2), testing::ExitedWithCode(255),
                "^fatal_test:[0-9]+ CHECK failed: \\+\\+evaluated == 2\n$");
    DCHECK(++evaluated == 1);
    EXPECT_EQ(evaluated, 1);
  } else {
    DCHECK(++evaluated == 2);
    EXPECT_EQ(evaluated, 0);
  }
}

}  // namespace
