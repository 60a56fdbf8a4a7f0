// How the report treats its output on Windows: the standard output handle
// set to a pipe, one in the old non-blocking mode (PIPE_NOWAIT, where a write
// may take part of a line or nothing), no handle, an invalid one, and a pipe
// whose reader has gone. Every line arrives whole where the output lives, a
// failure loses only the report's lines, and the caller's last-error code and
// what it handed to stdio before the call are kept.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shape/shape.hpp"
#include "test/support.hpp"

namespace shape {
namespace {

using test_support::kSquareLine;
using test_support::Repeat;

// Sets the standard output handle to `output` while it lives.
class [[nodiscard]] StdHandleRedirect {
 public:
  explicit StdHandleRedirect(HANDLE output) : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    std::fflush(stdout);
    SetStdHandle(STD_OUTPUT_HANDLE, output);
  }
  StdHandleRedirect(const StdHandleRedirect&) = delete;
  StdHandleRedirect& operator=(const StdHandleRedirect&) = delete;
  ~StdHandleRedirect() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

 private:
  HANDLE saved_;
};

using test_support::MakePipe;
using test_support::Pipe;
using test_support::ReadAll;

struct PipeCase {
  const char* label;
  bool nowait;
  std::size_t lines;
  friend void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.label; }
};

class PipeOutput : public testing::TestWithParam<PipeCase> {};

// A reader that starts late and reads a little at a time: a blocking pipe
// holds the writer, and a PIPE_NOWAIT one takes part of a line or nothing,
// which the report finishes or waits for. Every line arrives whole.
TEST_P(PipeOutput, GetsEveryLineWhole) {
  const Pipe pipe = MakePipe(64, GetParam().nowait);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    received =
        ReadAll(pipe.read, 16, std::chrono::microseconds(100));  // small reads: a full pipe empties slowly
  });
  const std::vector<Shape> shapes(GetParam().lines, Square{10});
  SetLastError(ERROR_FILE_NOT_FOUND);
  DWORD caller_error = 0;
  {
    const StdHandleRedirect redirect(pipe.write);
    PrintShapeDetails(shapes);
    caller_error = GetLastError();
  }
  CloseHandle(pipe.write);
  reader.join();
  CloseHandle(pipe.read);
  EXPECT_TRUE(received == Repeat(kSquareLine, GetParam().lines)) << received.size() << " bytes";
  EXPECT_EQ(caller_error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

INSTANTIATE_TEST_SUITE_P(Pipes, PipeOutput,
                         testing::Values(PipeCase{"blocking", false, 200}, PipeCase{"nowait", true, 200}),
                         test_support::kByLabel);

// What the caller handed to stdio before the call goes out first. The C
// runtime's stdout writes to its descriptor 1, not to the standard output
// handle: both are pointed at the pipe.
TEST(Output, KeepsItsPlaceInTheCallersStdio) {
  const Pipe pipe = MakePipe(0, false);
  std::string received;
  std::thread reader([&] { received = ReadAll(pipe.read, 16); });
  HANDLE runtime_copy = nullptr;
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), pipe.write, GetCurrentProcess(), &runtime_copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS),
            FALSE);
  const int pipe_fd = _open_osfhandle(reinterpret_cast<intptr_t>(runtime_copy), _O_WRONLY);
  ASSERT_GE(pipe_fd, 0);
  std::fflush(stdout);
  const int saved = _dup(_fileno(stdout));
  ASSERT_EQ(_dup2(pipe_fd, _fileno(stdout)), 0);
  _close(pipe_fd);
  {
    const StdHandleRedirect redirect(pipe.write);
    std::fputs("before: ", stdout);
    const std::array<Shape, 1> shapes{Square{10}};
    PrintShapeDetails(shapes);
    std::fflush(stdout);
  }
  _dup2(saved, _fileno(stdout));
  _close(saved);
  CloseHandle(pipe.write);
  reader.join();
  CloseHandle(pipe.read);
  EXPECT_EQ(received, "before: " + kSquareLine);
}

struct DeadCase {
  const char* label;
  enum class Output { kNone, kInvalid, kBrokenPipe } output;
  friend void PrintTo(const DeadCase& c, std::ostream* out) { *out << c.label; }
};

class DeadOutput : public testing::TestWithParam<DeadCase> {};

// No handle, an invalid one, or a pipe whose reader has gone: every line is
// lost, the call returns, and the caller's last error is as it was.
TEST_P(DeadOutput, LosesTheLinesAndReturns) {
  Pipe pipe;
  HANDLE output = nullptr;
  switch (GetParam().output) {
    case DeadCase::Output::kNone:
      break;
    case DeadCase::Output::kInvalid:
      output = INVALID_HANDLE_VALUE;
      break;
    case DeadCase::Output::kBrokenPipe:
      pipe = MakePipe(0, false);
      CloseHandle(pipe.read);
      output = pipe.write;
      break;
  }
  const std::vector<Shape> shapes(3, Square{10});
  SetLastError(ERROR_FILE_NOT_FOUND);
  DWORD caller_error = 0;
  {
    const StdHandleRedirect redirect(output);
    PrintShapeDetails(shapes);
    caller_error = GetLastError();
  }
  if (pipe.write != nullptr) {
    CloseHandle(pipe.write);
  }
  EXPECT_EQ(caller_error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

INSTANTIATE_TEST_SUITE_P(Outputs, DeadOutput,
                         testing::Values(DeadCase{"no_handle", DeadCase::Output::kNone},
                                         DeadCase{"invalid_handle", DeadCase::Output::kInvalid},
                                         DeadCase{"broken_pipe", DeadCase::Output::kBrokenPipe}),
                         test_support::kByLabel);

}  // namespace
}  // namespace shape
