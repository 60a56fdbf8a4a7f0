// End-to-end runs of the built area program: POSIX, but for the fault that
// /dev/full makes (Linux) and the system-call traces (strace, native Linux).
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test/support.hpp"

namespace {

using shape::test_support::ExitedWith;
using shape::test_support::ReadAll;

using shape::test_support::kReport;

// Where the program's standard output goes.
enum class Stdout { kPipe, kSeqpacket, kClosed, kFullDevice, kBrokenPipe, kFileSizeLimit };

// Under kFileSizeLimit: a regular file, with the file size limit this low.
constexpr rlim_t kFileSizeLimit = 40;

struct Outcome {
  int status = -1;
  std::vector<std::string> writes;  // for kPipe and kFileSizeLimit, all the output as one entry
  std::string err;
};

// Opens what the child's standard output will be: out[1] its end (none for
// kClosed and kFullDevice, which the child opens itself), out[0] the end this
// test reads (a pipe or socket), or -1.
void OpenStdout(Stdout where, std::array<int, 2>& out) {
  if (where == Stdout::kSeqpacket) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out.data()), 0);
  } else if (where == Stdout::kPipe || where == Stdout::kBrokenPipe) {
    ASSERT_EQ(pipe(out.data()), 0);
    if (where == Stdout::kBrokenPipe) {
      close(out[0]);
      out[0] = -1;
    }
  } else if (where == Stdout::kFileSizeLimit) {
    out[1] = shape::test_support::AnonymousFile();
    ASSERT_GE(out[1], 0);
  }
}

// The child's descriptors: standard output as `where` says (on out[1]),
// standard error on err[1], and nothing else of this process's.
class SpawnActions {
 public:
  SpawnActions(Stdout where, const std::array<int, 2>& out, const std::array<int, 2>& err) {
    posix_spawn_file_actions_init(&actions_);
    if (where == Stdout::kClosed) {
      posix_spawn_file_actions_addclose(&actions_, STDOUT_FILENO);
    } else if (where == Stdout::kFullDevice) {
      posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions_, out[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions_, err[1], STDERR_FILENO);
    for (const int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd > STDERR_FILENO) {
        posix_spawn_file_actions_addclose(&actions_, fd);
      }
    }
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// The child's signals: SIGPIPE and SIGXFSZ at their defaults, blocked when
// `block_write_signals` is set, and nothing blocked otherwise.
class SpawnSignals {
 public:
  explicit SpawnSignals(bool block_write_signals) {
    posix_spawnattr_init(&attributes_);
    const sigset_t write_signals = shape::test_support::WriteSignals();
    const sigset_t mask = block_write_signals ? write_signals : shape::test_support::SignalSet({});
    posix_spawnattr_setsigmask(&attributes_, &mask);
    posix_spawnattr_setsigdefault(&attributes_, &write_signals);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSignals(const SpawnSignals&) = delete;
  SpawnSignals& operator=(const SpawnSignals&) = delete;
  ~SpawnSignals() { posix_spawnattr_destroy(&attributes_); }
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

// Reads what the child wrote to standard output into `run`, and closes this
// test's ends of it.
void CollectStdout(Stdout where, const std::array<int, 2>& out, Outcome& run) {
  if (where == Stdout::kFileSizeLimit) {
    std::string text(kReport.size(), '\0');
    const ssize_t n = pread(out[1], text.data(), text.size(), 0);
    text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    run.writes.push_back(text);
    close(out[1]);
  } else if (where == Stdout::kPipe) {
    run.writes.push_back(ReadAll(out[0]));
  } else if (where == Stdout::kSeqpacket) {
    run.writes = shape::test_support::ReadMessages(out[0]);
  }
  if (out[0] >= 0) {
    close(out[0]);
  }
}

// Runs `argv` with an empty environment, its standard output as `where`
// says and its signals as SpawnSignals sets them, and fills in `run`.
void Spawn(Stdout where, std::vector<std::string> argv, bool block_write_signals, Outcome& run) {
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  ASSERT_EQ(pipe(err.data()), 0);
  OpenStdout(where, out);
  std::vector<char*> pointers;
  for (auto& arg : argv) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  char* no_environment[] = {nullptr};
  pid_t pid = -1;
  int spawned = 0;
  {
    const SpawnActions actions(where, out, err);
    const SpawnSignals signals(block_write_signals);
    // The child inherits the limit; this test program writes no regular file
    // meanwhile.
    const shape::test_support::ResourceLimit file_size(
        RLIMIT_FSIZE, where == Stdout::kFileSizeLimit ? std::optional<rlim_t>(kFileSizeLimit) : std::nullopt);
    spawned = posix_spawn(&pid, pointers[0], actions.get(), signals.get(), pointers.data(), no_environment);
  }
  close(err[1]);
  if (out[1] >= 0 && where != Stdout::kFileSizeLimit) {
    close(out[1]);
  }
  ASSERT_EQ(spawned, 0);
  run.status = shape::test_support::WaitForChild(pid);
  run.err = ReadAll(err[0]);
  close(err[0]);
  CollectStdout(where, out, run);
}

// The command line that runs `program`: under the emulator too, in a cross
// build.
std::vector<std::string> Command(const char* program, std::vector<std::string> args = {}) {
  args.insert(args.begin(), program);
#ifdef AREA_EMULATOR
  args.insert(args.begin(), AREA_EMULATOR);
#endif
  return args;
}

Outcome RunArea(Stdout where, std::vector<std::string> args = {}) {
  Outcome run;
  Spawn(where, Command(AREA_BINARY, std::move(args)), false, run);
  return run;
}

TEST(Area, WritesTheReportAndExitsZero) {
  const Outcome run = RunArea(Stdout::kPipe);
  EXPECT_TRUE(ExitedWith(run.status)) << "status " << run.status;
  ASSERT_EQ(run.writes.size(), 1U);
  EXPECT_EQ(run.writes[0], kReport);
  EXPECT_EQ(run.err, "");
}

TEST(Area, IgnoresArguments) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-x", "1", "2"}, {""}, {"--version", std::string(10000, 'a')}}) {
    const Outcome run = RunArea(Stdout::kPipe, args);
    EXPECT_TRUE(ExitedWith(run.status)) << "status " << run.status;
    EXPECT_EQ(run.writes, std::vector<std::string>{kReport});
    EXPECT_EQ(run.err, "");
  }
}

TEST(Area, WritesEachLineInOneWrite) {
  std::array<int, 2> probe{};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, probe.data()) != 0) {
    GTEST_SKIP() << "this system has no SOCK_SEQPACKET sockets, which show each write";
  }
  close(probe[0]);
  close(probe[1]);
  const Outcome run = RunArea(Stdout::kSeqpacket);
  EXPECT_TRUE(ExitedWith(run.status)) << "status " << run.status;
  EXPECT_EQ(run.writes, std::vector<std::string>(shape::test_support::kReportLines.begin(),
                                                 shape::test_support::kReportLines.end()));
}

struct FaultCase {
  const char* label;
  Stdout where;
  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }
};

class AreaOutputFault : public testing::TestWithParam<FaultCase> {};

TEST_P(AreaOutputFault, ExitsZeroQuietly) {
  const Outcome run = RunArea(GetParam().where);
  EXPECT_TRUE(ExitedWith(run.status)) << (WIFSIGNALED(run.status) ? "killed by signal " : "status ")
                                      << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : run.status);
  EXPECT_EQ(run.err, "");
}

const FaultCase kFaultCases[] = {
    FaultCase{"closed", Stdout::kClosed},
#if defined(__linux__)
    FaultCase{"full_device", Stdout::kFullDevice},
#endif
    FaultCase{"broken_pipe", Stdout::kBrokenPipe},
    FaultCase{"file_size_limit", Stdout::kFileSizeLimit},
};

INSTANTIATE_TEST_SUITE_P(Faults, AreaOutputFault, testing::ValuesIn(kFaultCases),
                         shape::test_support::kByLabel);

// The limit cuts the report where it lies; what comes before it is written.
TEST(Area, WritesUpToTheFileSizeLimit) {
  const Outcome run = RunArea(Stdout::kFileSizeLimit);
  EXPECT_TRUE(ExitedWith(run.status)) << "status " << run.status;
  EXPECT_EQ(run.writes, std::vector<std::string>{kReport.substr(0, kFileSizeLimit)});
}

}  // namespace

#ifdef AREA_STRACE
// The system calls that `program` makes, one a line as strace shows them
// (strings up to 100 bytes, no signals), without the process id and the
// padding before the result.
std::vector<std::string> SystemCalls(const char* program, bool block_write_signals) {
  if (access(AREA_STRACE, X_OK) != 0) {
    ADD_FAILURE() << "this test needs strace, which is not at " << AREA_STRACE << " (apt-get install strace)";
    return {};
  }
  std::string log = "/tmp/area_test_trace_XXXXXX";
  const int fd = mkstemp(log.data());
  EXPECT_GE(fd, 0);
  close(fd);
  Outcome run;
  Spawn(Stdout::kPipe, {AREA_STRACE, "-f", "-qq", "-e", "signal=none", "-s", "100", "-o", log, program},
        block_write_signals, run);
  EXPECT_TRUE(ExitedWith(run.status)) << run.err;
  std::vector<std::string> calls;
  std::ifstream trace(log);
  for (std::string line; std::getline(trace, line);) {
    line.erase(0, line.find_first_not_of("0123456789 "));
    if (const std::size_t result = line.rfind(" = "); result != std::string::npos) {
      const std::size_t padding = line.find_last_not_of(' ', result) + 1;
      line.erase(padding, result - padding);
    }
    calls.push_back(line);
  }
  unlink(log.c_str());
  return calls;
}

// `count` calls from the first that is `first`, or fewer where the trace ends.
std::vector<std::string> CallsFrom(const std::vector<std::string>& calls, const std::string& first,
                                   std::ptrdiff_t count) {
  const auto start = std::find(calls.begin(), calls.end(), first);
  return {start, start + std::min(count, calls.end() - start)};
}

struct TraceCase {
  const char* label;
  bool block_write_signals;
  std::vector<std::string> report_calls;  // from the first the report makes to its last
  friend void PrintTo(const TraceCase& c, std::ostream* out) { *out << c.label; }
};

class ReportSystemCalls : public testing::TestWithParam<TraceCase> {};

// The report costs one write per line and the two signal-mask changes around
// them; only when the caller blocks a write signal does it also ask once
// what is pending.
TEST_P(ReportSystemCalls, AreExactlyTheWritesBetweenTwoMaskChanges) {
  const std::vector<std::string> calls = SystemCalls(AREA_BINARY, GetParam().block_write_signals);
  const std::vector<std::string>& want = GetParam().report_calls;
  EXPECT_EQ(CallsFrom(calls, want.front(), std::ssize(want)), want);
}

// The report's writes, one a line, as strace shows them (with the line's
// newline as \n; the report's lines hold no other character it escapes).
std::vector<std::string> Around(std::vector<std::string> before, std::string after) {
  for (const std::string_view line : shape::test_support::kReportLines) {
    const std::string text(line.substr(0, line.size() - 1));
    before.push_back("write(1, \"" + text + "\\n\", " + std::to_string(line.size()) +
                     ") = " + std::to_string(line.size()));
  }
  before.push_back(std::move(after));
  return before;
}

INSTANTIATE_TEST_SUITE_P(
    Callers, ReportSystemCalls,
    testing::Values(TraceCase{"nothing_blocked", false,
                              Around({"rt_sigprocmask(SIG_BLOCK, [PIPE XFSZ], [], 8) = 0"},
                                     "rt_sigprocmask(SIG_SETMASK, [], NULL, 8) = 0")},
                    TraceCase{"write_signals_blocked", true,
                              Around({"rt_sigprocmask(SIG_BLOCK, [PIPE XFSZ], [PIPE XFSZ], 8) = 0",
                                      "rt_sigpending([], 8) = 0"},
                                     "rt_sigprocmask(SIG_SETMASK, [PIPE XFSZ], NULL, 8) = 0")}),
    shape::test_support::kByLabel);

// A report of no shapes makes no system call at all: the program around it
// writes "[" and "]", and nothing comes between them.
TEST(ReportSystemCalls, NoneForAnEmptyList) {
  const std::vector<std::string> calls = SystemCalls(EMPTY_REPORT_BINARY, false);
  const std::vector<std::string> want{R"(write(1, "[", 1) = 1)", R"(write(1, "]", 1) = 1)"};
  EXPECT_EQ(CallsFrom(calls, want.front(), std::ssize(want)), want);
}
#endif  // AREA_STRACE
