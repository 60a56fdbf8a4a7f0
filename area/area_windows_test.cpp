// End-to-end runs of the built area program on Windows: the exact bytes
// through a pipe (no carriage return added), and exit status 0 with standard
// output missing, invalid or a pipe whose reader has gone.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "test/support.hpp"

namespace {

using shape::test_support::kReport;

// Where the program's standard output goes.
enum class Stdout { kPipe, kNone, kInvalid, kBrokenPipe };

struct Outcome {
  DWORD status = 0xffffffff;
  std::string out;
  std::string err;
};

// The program's path as Windows sees it: a build run under Wine knows its
// files by their Unix paths, which Wine shows on drive Z:.
std::string ProgramPath() {
  std::string path = AREA_BINARY;
  if (path.starts_with('/')) {
    std::replace(path.begin(), path.end(), '/', '\\');
    path.insert(0, "Z:");
  }
  return path;
}

using shape::test_support::MakePipe;
using shape::test_support::Pipe;
using shape::test_support::ReadAll;

void RunArea(Stdout where, Outcome& run) {
  Pipe out;
  Pipe err;
  err = MakePipe(0, false, true);
  ASSERT_NE(err.read, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = err.write;
  switch (where) {
    case Stdout::kPipe:
    case Stdout::kBrokenPipe:
      out = MakePipe(0, false, true);
      ASSERT_NE(out.read, nullptr);
      if (where == Stdout::kBrokenPipe) {
        CloseHandle(out.read);
        out.read = nullptr;
      }
      startup.hStdOutput = out.write;
      break;
    case Stdout::kNone:
      startup.hStdOutput = nullptr;
      break;
    case Stdout::kInvalid:
      startup.hStdOutput = INVALID_HANDLE_VALUE;
      break;
  }

  std::string command = "\"" + ProgramPath() + "\" --ignored argument";
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  CloseHandle(err.write);
  if (out.write != nullptr) {
    CloseHandle(out.write);
  }
  ASSERT_NE(started, FALSE) << "CreateProcess failed: " << GetLastError();
  CloseHandle(process.hThread);
  if (out.read != nullptr) {
    run.out = ReadAll(out.read);
    CloseHandle(out.read);
  }
  run.err = ReadAll(err.read);
  CloseHandle(err.read);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
}

TEST(Area, WritesTheExactReportAndExitsZero) {
  Outcome run;
  ASSERT_NO_FATAL_FAILURE(RunArea(Stdout::kPipe, run));
  EXPECT_EQ(run.status, 0U);
  EXPECT_EQ(run.out, kReport);  // 95 bytes, line feeds only
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_EQ(run.err, "");
}

struct FaultCase {
  const char* label;
  Stdout where;
  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }
};

class AreaOutputFault : public testing::TestWithParam<FaultCase> {};

TEST_P(AreaOutputFault, ExitsZeroQuietly) {
  Outcome run;
  ASSERT_NO_FATAL_FAILURE(RunArea(GetParam().where, run));
  EXPECT_EQ(run.status, 0U);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, AreaOutputFault,
                         testing::Values(FaultCase{"no_handle", Stdout::kNone},
                                         FaultCase{"invalid_handle", Stdout::kInvalid},
                                         FaultCase{"broken_pipe", Stdout::kBrokenPipe}),
                         shape::test_support::kByLabel);

}  // namespace
