// How the report treats its output: every line whole whatever the output does
// short of failing, a failed line lost alone, and nothing of it reaching the
// caller (signals, cancellation, errno). The cases need POSIX; those that
// make their fault with a Linux facility (memfd seals, pipe sizes and packet
// pipes, wait channels, /dev/full) are built on Linux only.
#include <array>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include <gtest/gtest.h>

#include "area/shapes.hpp"
#include "shape/internal/output_posix.hpp"
#include "shape/shape.hpp"
#include "test/support.hpp"

namespace shape {
namespace {

using test_support::AnonymousFile;
using test_support::ExitedWith;
using test_support::kSquareLine;
using test_support::Line;
using test_support::ReadAll;
using test_support::ReadFromStart;
using test_support::Repeat;
using test_support::ResourceLimit;
using test_support::SignalHandler;
using test_support::StdoutRedirect;
using test_support::StdoutToDevNull;
#if defined(__linux__)
using test_support::WaitUntilBlockedInPipeWrite;
#endif

// A pipe whose ends are non-blocking, holding at most about `size` bytes where
// the platform lets a pipe's size be set (Linux); `lines` gives how many
// report lines fill it several times over.
bool NonBlockingPipe(std::array<int, 2>& ends, std::size_t& lines) {
  if (pipe(ends.data()) != 0 || fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0 ||
      fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
    return false;
  }
#if defined(F_SETPIPE_SZ)
  lines = 1000;
  return fcntl(ends[1], F_SETPIPE_SZ, 4096) == 4096;
#else
  lines = 20000;  // past the largest pipe buffer of the BSDs and macOS
  return true;
#endif
}

#if defined(__linux__)
// Fills the pipe behind `ends` to the brim and returns what went in; both
// ends are blocking afterwards.
std::string FillPipe(const std::array<int, 2>& ends) {
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::string filler;
  const std::string chunk(512, 'x');
  while (write(ends[1], chunk.data(), chunk.size()) > 0) {
    filler += chunk;
  }
  fcntl(ends[1], F_SETFL, 0);
  return filler;
}
#endif  // __linux__

// Processor time the calling thread has used.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A parent may leave O_NONBLOCK set on the output it shares. A reader that is
// alive but slow to start must still get every line, and the report must
// sleep meanwhile, not spin: it may use well under a wait's bound
// (internal::kLongestWaitMs), half of it here.
// The wait must work under any descriptor limit (under RLIMIT_NOFILE 0, poll
// refuses even one descriptor and select serves instead) and on a socket
// that is readable because its peer has shut down its writing.
// A pseudo-terminal's master is waited for too, never opened again (which
// would make a new terminal): its lines arrive through the terminal.
enum class SharedOutput { kPipe, kHalfClosedSocket, kTerminalMaster };

struct NonBlockingCase {
  const char* label;
  SharedOutput output;
  std::optional<rlim_t> descriptor_limit;
  friend void PrintTo(const NonBlockingCase& c, std::ostream* out) { *out << c.label; }
};

class FullNonBlockingOutput : public testing::TestWithParam<NonBlockingCase> {};

TEST_P(FullNonBlockingOutput, IsWaitedFor) {
  std::array<int, 2> ends{};  // [0] reads, [1] is the report's output
  std::size_t lines = 1000;   // several times what the output holds
  if (GetParam().output == SharedOutput::kPipe) {
    ASSERT_TRUE(NonBlockingPipe(ends, lines));
  } else if (GetParam().output == SharedOutput::kTerminalMaster) {
    const auto [master, terminal] = test_support::RawTerminal();
    ASSERT_GE(master, 0);
    ends = {terminal, master};  // the report writes to the master, the reader reads the terminal
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    lines = 5000;  // past what the terminal holds
  } else {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()), 0);
    const int smallest = 1;  // the kernel raises it to its minimum
    ASSERT_EQ(setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(shutdown(ends[0], SHUT_WR), 0);
  }
  const std::vector<Shape> shapes(lines, Square{10});

  std::string received;
  std::thread late_reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fcntl(ends[0], F_SETFL, 0);
    // Up to the end; from a terminal, whose hang-up would drop what it still
    // holds (so its master closes only after), until all has come or
    // nothing has for 5 s.
    const bool terminal = GetParam().output == SharedOutput::kTerminalMaster;
    std::array<char, 4096> buffer{};
    pollfd input{ends[0], POLLIN, 0};
    for (ssize_t n;
         (!terminal || (received.size() < lines * kSquareLine.size() && poll(&input, 1, 5000) == 1)) &&
         (n = read(ends[0], buffer.data(), buffer.size())) > 0;) {
      received.append(buffer.data(), static_cast<std::size_t>(n));
    }
  });
  std::chrono::nanoseconds used{};
  {
    const StdoutRedirect redirect(ends[1]);
    const ResourceLimit descriptors(RLIMIT_NOFILE, GetParam().descriptor_limit);
    const auto before = ThreadCpuTime();
    PrintShapeDetails(shapes);
    used = ThreadCpuTime() - before;
  }
  if (GetParam().output == SharedOutput::kTerminalMaster) {
    late_reader.join();
  }
  close(ends[1]);
  if (late_reader.joinable()) {
    late_reader.join();
  }
  close(ends[0]);
  EXPECT_TRUE(received == Repeat(kSquareLine, lines)) << received.size() << " bytes";
  EXPECT_LT(used, std::chrono::milliseconds(internal::kLongestWaitMs / 2))
      << "the report spun while the output was full";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FullNonBlockingOutput,
    testing::Values(NonBlockingCase{"pipe", SharedOutput::kPipe, std::nullopt},
                    NonBlockingCase{"pipe_no_descriptor_allowed", SharedOutput::kPipe, 0},
                    NonBlockingCase{"half_closed_socket", SharedOutput::kHalfClosedSocket, std::nullopt},
                    NonBlockingCase{"half_closed_socket_no_descriptor_allowed",
                                    SharedOutput::kHalfClosedSocket, 0},
                    NonBlockingCase{"terminal_master", SharedOutput::kTerminalMaster, std::nullopt}),
    test_support::kByLabel);

#if defined(__linux__)
// Many writers share one non-blocking pipe of one page in packet mode
// (O_DIRECT: each write is one packet) that a slow reader empties a packet at
// a time: nearly every wait that says the pipe is writable is won by another
// writer. While the reader lives no line is given up, and each arrives whole.
TEST(Output, CrowdOnANonBlockingOutputLosesNoLine) {
  std::array<int, 2> ends{};
  ASSERT_EQ(pipe2(ends.data(), O_NONBLOCK | O_DIRECT), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
  constexpr std::size_t kWriters = 32;
  constexpr std::size_t kLines = 40;  // each
  const std::vector<Shape> shapes(kLines, Square{10});

  std::string received;
  std::thread slow_reader([&] {
    fcntl(ends[0], F_SETFL, 0);
    received = ReadAll(ends[0], 4096, std::chrono::microseconds(20));  // a read takes one packet
  });
  {
    const StdoutRedirect redirect(ends[1]);
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < kWriters; ++i) {
      writers.emplace_back([&shapes] { PrintShapeDetails(shapes); });
    }
    for (std::thread& writer : writers) {
      writer.join();
    }
  }
  close(ends[1]);
  slow_reader.join();
  close(ends[0]);
  EXPECT_TRUE(received == Repeat(kSquareLine, kWriters * kLines))
      << received.size() / kSquareLine.size() << " lines of " << kWriters * kLines;
}
#endif  // __linux__

// Outputs that will never take another byte, with O_NONBLOCK set, so that
// each write fails with EAGAIN or EPIPE and no wait ever says there is room:
// - a pseudo-terminal whose other side has closed: poll says POLLHUP and
//   never POLLOUT, and select (which serves under RLIMIT_NOFILE 0) says only
//   readable, with nothing to read;
// - a full unix stream or packet socket whose peer shuts down its reading
//   once the report waits: Linux wakes no poll or select for it, and only a
//   write sees EPIPE;
// - a full unix stream socket whose peer shuts down both ways once the report
//   waits, under RLIMIT_NOFILE 0: select finds it readable only.
// Each line is lost, and the report returns without spinning. It runs in a
// child process, which is killed if it has not returned in time.
// And an output that refuses every write with an error that no wait mends: an
// eventfd, which takes writes of 8 bytes only (EINVAL).
enum class DeadOutput {
  kHungUpTerminal,
  kStreamPeerStopsReading,
  kPacketPeerStopsReading,
  kStreamPeerShutDown,
  kEventCounter
};

struct DeadOutputCase {
  const char* label;
  DeadOutput output;
  std::optional<rlim_t> descriptor_limit;
  friend void PrintTo(const DeadOutputCase& c, std::ostream* out) { *out << c.label; }
};

class OutputThatTakesNoMore : public testing::TestWithParam<DeadOutputCase> {};

TEST_P(OutputThatTakesNoMore, IsGivenUpOn) {
  const DeadOutputCase& c = GetParam();
  int output = -1;
  int peer = -1;  // shut down once the child waits
  if (c.output == DeadOutput::kHungUpTerminal) {
    const auto [master, other_side] = test_support::RawTerminal();  // the master, once its other side closes
    ASSERT_GE(master, 0);
    close(other_side);
    output = master;
    ASSERT_EQ(fcntl(output, F_SETFL, O_NONBLOCK), 0);
  } else if (c.output == DeadOutput::kEventCounter) {
#if defined(__linux__)
    output = eventfd(0, EFD_NONBLOCK);
#endif
    ASSERT_GE(output, 0);
  } else {
    std::array<int, 2> ends{};
    ASSERT_EQ(
        socketpair(AF_UNIX, c.output == DeadOutput::kPacketPeerStopsReading ? SOCK_SEQPACKET : SOCK_STREAM, 0,
                   ends.data()),
        0);
    output = ends[0];
    peer = ends[1];
    ASSERT_EQ(fcntl(output, F_SETFL, O_NONBLOCK), 0);
    const std::string chunk(64, 'x');
    while (write(output, chunk.data(), chunk.size()) > 0) {
    }
  }
  const std::vector<Shape> shapes(3000, Square{10});

  // Without Linux's rules a terminal that select finds only readable has
  // input waiting (the BSDs and macOS show a hang-up as writable, and the
  // write fails): the report waits for it, asleep.
  const bool waits =
      !test_support::kLinuxOutputRules && c.output == DeadOutput::kHungUpTerminal && c.descriptor_limit == 0;
  const auto started = std::chrono::steady_clock::now();
  std::fflush(stdout);
  const pid_t child = test_support::ForkTestChild();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(output, STDOUT_FILENO);
    const ResourceLimit descriptors(RLIMIT_NOFILE, c.descriptor_limit);
    PrintShapeDetails(shapes);
    _exit(0);
  }
  close(output);
  if (peer >= 0) {
#if defined(__linux__)
    EXPECT_TRUE(test_support::WaitUntilAsleepInAWait(child));
#endif
    shutdown(peer, c.output == DeadOutput::kStreamPeerShutDown ? SHUT_RDWR : SHUT_RD);
  }
  int status = 0;
  rusage usage{};
  bool returned = true;
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(waits ? 1 : 5)) {
      returned = false;
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (peer >= 0) {
    close(peer);
  }
  const auto cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  if (waits) {
    EXPECT_FALSE(returned) << "the report gave up a terminal that shows input alone";
  } else {
    EXPECT_TRUE(returned) << "the report did not return from an output that takes no more";
    EXPECT_TRUE(ExitedWith(status)) << "status " << status;
  }
  EXPECT_LT(cpu, std::chrono::milliseconds(500)) << "the report spun on an output that takes no more";
}

const DeadOutputCase kDeadOutputs[] = {
    {"hung_up_terminal", DeadOutput::kHungUpTerminal, std::nullopt},
    {"hung_up_terminal_no_descriptor_allowed", DeadOutput::kHungUpTerminal, 0},
    {"stream_socket_peer_stops_reading", DeadOutput::kStreamPeerStopsReading, std::nullopt},
    {"stream_socket_peer_stops_reading_no_descriptor_allowed", DeadOutput::kStreamPeerStopsReading, 0},
    {"packet_socket_peer_stops_reading", DeadOutput::kPacketPeerStopsReading, std::nullopt},
    {"stream_socket_peer_shut_down_no_descriptor_allowed", DeadOutput::kStreamPeerShutDown, 0},
#if defined(__linux__)
    {"event_counter", DeadOutput::kEventCounter, std::nullopt},
#endif
};

INSTANTIATE_TEST_SUITE_P(Outputs, OutputThatTakesNoMore, testing::ValuesIn(kDeadOutputs),
                         test_support::kByLabel);

// What the caller handed to C's stdio before the call (through printf,
// std::cout, which is synchronised with stdio, or fputs) goes out before the
// report's lines, whatever stdio's buffering of a pipe; what it hands over
// afterwards follows them. Each case runs in a child process whose standard
// output is a pipe, and which leaves stdio's buffer to exit.
struct CallerStdioCase {
  const char* label;
  int buffering;            // stdio's mode for the pipe, or -1 for its default (full)
  std::size_t buffer_size;  // with setvbuf, 0 for stdio's own
  void (*write)(const std::string& text);
  std::string text;
  friend void PrintTo(const CallerStdioCase& c, std::ostream* out) { *out << c.label; }
};

void PutsText(const std::string& text) { std::fputs(text.c_str(), stdout); }
void PrintfText(const std::string& text) { std::printf("%s", text.c_str()); }
void CoutText(const std::string& text) { std::cout << text; }
// A wide-oriented stdout (ASCII text: the C locale's conversion keeps it): a
// stream of its own on descriptor 1, since this program's is byte-oriented.
void WideText(const std::string& text) {
  if (std::fwide(stdout, 1) <= 0) {
    ASSERT_NE(std::freopen(nullptr, "w", stdout), nullptr);  // unoriented again, on descriptor 1
    std::fwide(stdout, 1);
  }
  std::fputws(std::wstring(text.begin(), text.end()).c_str(), stdout);
}

class CallerStdio : public testing::TestWithParam<CallerStdioCase> {};

TEST_P(CallerStdio, GoesOutInTheOrderItWasWritten) {
  const CallerStdioCase& c = GetParam();
  std::array<int, 2> ends{};
  ASSERT_EQ(pipe(ends.data()), 0);
  std::string received;
  const int status = test_support::RunInChild(
      [&] {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        if (c.buffering >= 0) {
          setvbuf(stdout, nullptr, c.buffering, c.buffer_size);
        }
        c.write(c.text);
        const std::array<Shape, 1> shapes{Square{10}};
        PrintShapeDetails(shapes);
        // The report gave stdout's lock back: another thread can take it.
        bool unlocked = false;
        std::thread([&unlocked] {
          unlocked = ftrylockfile(stdout) == 0;
          if (unlocked) {
            funlockfile(stdout);
          }
        }).join();
        c.write("after\n");
        std::fflush(stdout);
        return unlocked ? 0 : 5;
      },
      [&](pid_t /*child*/) {
        close(ends[1]);
        received = ReadAll(ends[0]);
        close(ends[0]);
      });
  EXPECT_TRUE(ExitedWith(status)) << "status " << status << " (5: stdout left locked)";
  EXPECT_TRUE(received == c.text + kSquareLine + "after\n") << received.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, CallerStdio,
    testing::Values(CallerStdioCase{"printf", -1, 0, PrintfText, "before\n"},
                    CallerStdioCase{"cout", -1, 0, CoutText, "before\n"},
                    CallerStdioCase{"half_a_line", -1, 0, PutsText, "before: "},
                    CallerStdioCase{"large_buffer", _IOFBF, 1 << 20, PutsText, std::string(70'000, 'b')},
                    CallerStdioCase{"line_buffered_partial_line", _IOLBF, 0, PutsText, "before\nand: "},
                    CallerStdioCase{"wide", -1, 0, WideText, "before\n"}),
    test_support::kByLabel);

// What the caller handed to stdio meets a real failure when the report
// flushes it (a pipe whose reader has gone, the file size limit), here on a
// stdout that the caller pointed at another descriptor than the report's: the
// signal that the flush raises is taken back like a line's, so the process,
// which leaves both signals to their default action, lives, and the lines go
// out.
class CallerStdioFault : public testing::TestWithParam<int> {};

// Points the caller's stdout at a stream of its own on `fd`, where the C
// library lets a program set it (glibc's, the BSDs' and macOS's); musl's is
// const and always on descriptor 1, so there such a stdout cannot be (the
// musl preset leaves these cases out).
template <class Stdout>
bool PointAt(Stdout& stream, int fd) {
  if constexpr (std::is_const_v<Stdout>) {
    return false;
  } else {
    stream = fdopen(fd, "w");  // NOLINT: the caller's own stdio stream, elsewhere
    return stream != nullptr;
  }
}
bool PointStdoutAt(int fd) { return PointAt(stdout, fd); }

TEST_P(CallerStdioFault, RaisesNothingThatReachesTheCaller) {
  const int raised = GetParam();
  int failing = -1;
  if (raised == SIGPIPE) {
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe(ends.data()), 0);
    close(ends[0]);
    failing = ends[1];
  } else {
    failing = AnonymousFile();
    ASSERT_GE(failing, 0);
  }
  std::array<int, 2> lines{};
  ASSERT_EQ(pipe(lines.data()), 0);
  std::string received;
  const int status = test_support::RunInChild(
      [&] {
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        dup2(lines[1], STDOUT_FILENO);
        close(lines[0]);
        close(lines[1]);
        if (!PointStdoutAt(failing)) {
          return 3;
        }
        const ResourceLimit file_size(RLIMIT_FSIZE,
                                      raised == SIGXFSZ ? std::optional<rlim_t>(0) : std::nullopt);
        std::fputs("before: ", stdout);
        const std::array<Shape, 1> shapes{Square{10}};
        test_support::DirtyStack();  // the report must not take the caller's signals by luck of its stack
        PrintShapeDetails(shapes);
        return 0;
      },
      [&](pid_t /*child*/) {
        close(failing);
        close(lines[1]);
        received = ReadAll(lines[0]);
        close(lines[0]);
      });
  EXPECT_TRUE(ExitedWith(status)) << "status " << status;
  EXPECT_EQ(received, kSquareLine);
}

INSTANTIATE_TEST_SUITE_P(Signals, CallerStdioFault, testing::ValuesIn(internal::kWriteSignals),
                         [](const testing::TestParamInfo<int>& signal) {
                           return std::string(signal.param == SIGPIPE ? "broken_pipe" : "file_size_limit");
                         });

volatile std::sig_atomic_t alarms = 0;
void CountAlarm(int /*unused*/) { alarms = alarms + 1; }

// What the caller handed to stdio goes out whole, as the report's own lines
// do, however its output meets the flush, and stdio's state is as a flush
// that went through leaves it: no error flag, nothing buffered. C's own
// flush would give up the rest of its buffer at the first EAGAIN or EINTR.
// Each case runs in a child whose standard output is a pipe, which tells by
// its exit status what ferror(stdout) says after the report.
enum class HeldBytesOutput {
  kFullNonBlockingPipe,  // full, non-blocking, its reader starting 300 ms late
  kSlowInterruptedPipe,  // blocking, read slowly, with a handled SIGALRM every 5 ms (no SA_RESTART)
  kBrokenPipe,           // its reader gone: lost, and the stream's error flag set
};

struct HeldBytesCase {
  const char* label;
  HeldBytesOutput output;
  std::size_t held;  // bytes in stdio's buffer when the report starts
  friend void PrintTo(const HeldBytesCase& c, std::ostream* out) { *out << c.label; }
};

class CallerStdioHeld : public testing::TestWithParam<HeldBytesCase> {};

TEST_P(CallerStdioHeld, GoesOutWholeAndLeavesStdioAsAFlushWould) {
  const HeldBytesCase& c = GetParam();
  std::array<int, 2> ends{};
  ASSERT_EQ(pipe(ends.data()), 0);
  std::string filler;
#if defined(F_SETPIPE_SZ)
  if (c.output == HeldBytesOutput::kSlowInterruptedPipe) {
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);  // so that the flush waits, again and again
  }
#endif
  if (c.output == HeldBytesOutput::kFullNonBlockingPipe) {
#if defined(__linux__)
    filler = FillPipe(ends);
#endif
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  }
  const bool lost = c.output == HeldBytesOutput::kBrokenPipe;
  if (lost) {
    close(ends[0]);  // before the child writes
  }
  const std::string held(c.held, 'h');
  std::string received;
  const int status = test_support::RunInChild(
      [&] {
        signal(SIGPIPE, SIG_DFL);
        dup2(ends[1], STDOUT_FILENO);
        if (!lost) {
          close(ends[0]);
        }
        close(ends[1]);
        setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
        std::fputs(held.c_str(), stdout);
        struct sigaction action {};
        action.sa_handler = CountAlarm;
        sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART
        if (c.output == HeldBytesOutput::kSlowInterruptedPipe) {
          const itimerval every_5_ms{{0, 5000}, {0, 5000}};
          setitimer(ITIMER_REAL, &every_5_ms, nullptr);
        }
        const std::array<Shape, 1> shapes{Square{10}};
        PrintShapeDetails(shapes);
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        return std::ferror(stdout) != 0 ? 3 : 0;
      },
      [&](pid_t /*child*/) {
        close(ends[1]);
        if (lost) {
          return;
        }
        if (c.output == HeldBytesOutput::kFullNonBlockingPipe) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const bool slow = c.output == HeldBytesOutput::kSlowInterruptedPipe;
        received = ReadAll(ends[0], 512, slow ? std::chrono::milliseconds(1) : std::chrono::milliseconds(0));
        close(ends[0]);
      });
  EXPECT_TRUE(ExitedWith(status, lost ? 3 : 0)) << "status " << status << " (3: ferror(stdout) set)";
  if (!lost) {
    EXPECT_TRUE(received == filler + held + kSquareLine)
        << received.size() << " bytes of " << filler.size() + held.size() + kSquareLine.size();
  }
}

const HeldBytesCase kHeldBytesCases[] = {
#if defined(__linux__)  // where a pipe can be filled to the brim
    {"full_non_blocking_pipe", HeldBytesOutput::kFullNonBlockingPipe, 47},
#endif
    {"slow_interrupted_pipe", HeldBytesOutput::kSlowInterruptedPipe, 60'005},
    {"broken_pipe", HeldBytesOutput::kBrokenPipe, 47},
};

INSTANTIATE_TEST_SUITE_P(Callers, CallerStdioHeld, testing::ValuesIn(kHeldBytesCases),
                         test_support::kByLabel);

// A stdout on a file, whose position stdio knows (the caller has seeked):
// after the report, ftell tells where the file is, past the caller's bytes
// and the report's line, as after a flush of stdio's own.
TEST(Output, LeavesStdoutsPositionToBeAskedAnew) {
  const int file = AnonymousFile();
  ASSERT_GE(file, 0);
  const int status = test_support::RunInChild(
      [&] {
        dup2(file, STDOUT_FILENO);
        std::fseek(stdout, 0, SEEK_END);
        std::fputs("before\n", stdout);
        const std::array<Shape, 1> shapes{Square{10}};
        PrintShapeDetails(shapes);
        const long at = std::ftell(stdout);
        return at == static_cast<long>(7 + kSquareLine.size()) ? 0 : 6;
      },
      [](pid_t /*child*/) {});
  const std::string got = ReadFromStart(file, 64);
  close(file);
  EXPECT_TRUE(ExitedWith(status)) << "status " << status << " (6: ftell was wrong)";
  EXPECT_EQ(got, "before\n" + kSquareLine);
}

// The report takes stdout's lock, as stdio's own calls do: while another
// thread holds it, the report waits, so that what that thread writes with the
// lock held comes out whole, before or after the report.
TEST(Output, WaitsForStdoutsLockAsStdioDoes) {
  const StdoutToDevNull null;
  std::atomic<bool> locked{false};
  std::thread holder([&locked] {
    flockfile(stdout);
    locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    funlockfile(stdout);
  });
  while (!locked) {
    std::this_thread::yield();
  }
  const auto started = std::chrono::steady_clock::now();
  const std::array<Shape, 1> shapes{Square{10}};
  PrintShapeDetails(shapes);
  const auto waited = std::chrono::steady_clock::now() - started;
  holder.join();
  EXPECT_GE(waited, std::chrono::milliseconds(150)) << "the report did not wait for stdout's lock";
}

#if defined(__linux__)
// A terminal that the report finishes its lines on, through a blocking
// description of its own, never becomes the caller's controlling terminal:
// a session leader without one reports to a full non-blocking terminal, and
// afterwards still has none.
TEST(Output, FullTerminalDoesNotBecomeTheControllingOne) {
  const std::array<int, 2> ends = test_support::RawTerminal(O_NONBLOCK);
  const int reading = ends[0];  // named, not bound: the lambdas below capture them
  const int terminal = ends[1];
  ASSERT_GE(reading, 0);
  constexpr std::size_t kLines = 5000;  // past what the terminal holds
  std::string received;
  const int status = test_support::RunInChild(
      [&] {
        setsid();  // a new session, with no controlling terminal
        dup2(terminal, STDOUT_FILENO);
        const std::vector<Shape> shapes(kLines, Square{10});
        PrintShapeDetails(shapes);
        return open("/dev/tty", O_RDWR) < 0 ? 0 : 4;
      },
      [&](pid_t child) {
        close(terminal);
        // Once the child waits for room: in the kernel's write to the
        // terminal, or in a wait of its own.
        EXPECT_TRUE(test_support::WaitUntilAsleepIn("/proc/" + std::to_string(child) + "/wchan",
                                                    {"wait_woken", "n_tty_write", "poll", "select"}));
        std::array<char, 4096> buffer{};
        for (ssize_t n; received.size() < kLines * kSquareLine.size() &&
                        (n = read(reading, buffer.data(), buffer.size())) > 0;) {
          received.append(buffer.data(), static_cast<std::size_t>(n));
        }
      });
  close(reading);
  EXPECT_TRUE(ExitedWith(status)) << "status " << status << " (4: it became the controlling terminal)";
  EXPECT_TRUE(received == Repeat(kSquareLine, kLines)) << received.size() << " bytes";
}
#endif  // __linux__

// The longest lines, formatted on the smallest stack a thread may have, come
// out whole and exact.
TEST(Output, LongestLineFitsTheSmallestStack) {
  const int file = AnonymousFile();
  ASSERT_GE(file, 0);
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // The sanitizers' runtimes grow every frame.
  const std::size_t stack = test_support::kSanitized ? 1U << 20 : static_cast<std::size_t>(PTHREAD_STACK_MIN);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack), 0);
  {
    const StdoutRedirect redirect(file);
    pthread_t thread{};
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void*) -> void* {
                    const std::array<Shape, 2> shapes{Rectangle{-DBL_MAX, 1}, Rectangle{DBL_MAX, 1}};
                    PrintShapeDetails(shapes);
                    return nullptr;
                  },
                  nullptr),
              0);
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
  }
  pthread_attr_destroy(&attributes);
  const std::string got = ReadFromStart(file, 1024);
  close(file);
  const std::string want = Line("Rectangle", test_support::ReferenceArea(-DBL_MAX)) +
                           Line("Rectangle", test_support::ReferenceArea(DBL_MAX));
  EXPECT_EQ(got, want);
}

#if defined(__linux__)
// A line that meets a real failure does not stop the lines after it. A memfd
// sealed against growing refuses (EPERM) a write that would pass its size and
// takes one that fits: here the long middle line fails, the last one fits.
TEST(Output, GoesOnAfterAFailedWrite) {
  const int file = memfd_create("report", MFD_ALLOW_SEALING);
  ASSERT_GE(file, 0);
  ASSERT_EQ(ftruncate(file, static_cast<off_t>(2 * kSquareLine.size())), 0);
  ASSERT_EQ(fcntl(file, F_ADD_SEALS, F_SEAL_GROW), 0);

  const std::array<Shape, 3> shapes{Square{10}, Rectangle{DBL_MAX, 1}, Square{10}};
  {
    const StdoutRedirect redirect(file);
    PrintShapeDetails(shapes);
  }
  const std::string got = ReadFromStart(file);
  close(file);
  EXPECT_EQ(got, kSquareLine + kSquareLine);
}

volatile std::sig_atomic_t interrupted = 0;
void NoteInterrupt(int /*unused*/) { interrupted = 1; }

// A write interrupted by a signal before it wrote anything is tried again, not
// lost. The line waits on a full pipe until a signal without SA_RESTART
// interrupts it; once its handler has run and the write waits again, the
// pipe is drained.
TEST(Output, RetriesAnInterruptedWrite) {
  interrupted = 0;
  const SignalHandler interrupt(SIGUSR1, NoteInterrupt, 0);
  std::array<int, 2> ends{};
  ASSERT_EQ(pipe(ends.data()), 0);
  const std::string filler = FillPipe(ends);

  const pthread_t writer = pthread_self();
  const pid_t writer_tid = gettid();
  std::string drained;
  bool blocked = false;
  bool blocked_again = false;
  std::thread reader([&] {
    blocked = WaitUntilBlockedInPipeWrite(writer_tid);
    pthread_kill(writer, SIGUSR1);
    for (int i = 0; i < 30'000 && interrupted == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    blocked_again = WaitUntilBlockedInPipeWrite(writer_tid);
    drained = ReadAll(ends[0]);
  });
  const std::array<Shape, 1> shapes{Square{10}};
  {
    const StdoutRedirect redirect(ends[1]);
    test_support::DirtyStack();  // the report must not block SIGUSR1 by luck of its stack
    PrintShapeDetails(shapes);
  }
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(blocked);
  EXPECT_EQ(interrupted, 1) << "the signal's handler never ran";
  EXPECT_TRUE(blocked_again) << "the interrupted write was not tried again";
  EXPECT_TRUE(drained == filler + kSquareLine) << drained.size() << " bytes";
}

// pthread_cancel of a thread that waits inside the report's write: the report
// finishes every line, and the cancel acts at the thread's next cancellation
// point after it. A SIGPIPE sent to the thread meanwhile reaches its handler
// once the report gives the mask back, while cancellation is still off: the
// handler's own cancellation point does not end the thread inside the report.
TEST(Output, CancelActsAfterTheReportReturns) {
  const SignalHandler cancellation_point(
      SIGPIPE, [](int /*unused*/) { pthread_testcancel(); }, 0);
  std::array<int, 2> ends{};
  ASSERT_EQ(pipe(ends.data()), 0);
  const std::string filler = FillPipe(ends);

  struct Writer {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> ran_past_cancellation_point{false};
  } writer;
  void* result = nullptr;
  std::atomic<bool> cancel_sent{false};
  std::string drained;
  std::thread reader;
  {
    const StdoutRedirect redirect(ends[1]);
    pthread_t thread{};
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* argument) -> void* {
                    auto& self = *static_cast<Writer*>(argument);
                    self.tid = gettid();
                    const std::array<Shape, 3> shapes{Square{10}, Square{10}, Square{10}};
                    PrintShapeDetails(shapes);
                    self.returned = true;
                    pthread_testcancel();
                    self.ran_past_cancellation_point = true;
                    return nullptr;
                  },
                  &writer),
              0);
    // Drains the pipe only once the cancel is sent, so that the writer is
    // cancelled while it waits.
    reader = std::thread([&] {
      while (!cancel_sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      drained = ReadAll(ends[0]);
    });
    while (writer.tid == 0) {
      std::this_thread::yield();
    }
    EXPECT_TRUE(WaitUntilBlockedInPipeWrite(writer.tid));
    EXPECT_EQ(pthread_cancel(thread), 0);
    EXPECT_EQ(pthread_kill(thread, SIGPIPE), 0);
    cancel_sent = true;
    EXPECT_EQ(pthread_join(thread, &result), 0);
  }
  close(ends[1]);  // the last writing end, so the reader sees the end
  reader.join();
  close(ends[0]);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(writer.returned);
  EXPECT_FALSE(writer.ran_past_cancellation_point);
  EXPECT_TRUE(drained == filler + Repeat(kSquareLine, 3)) << drained.size() << " bytes";
}
#endif  // __linux__

// The report adds SIGPIPE and SIGXFSZ to the caller's mask and takes nothing
// out of it: a signal that the caller blocks and holds pending stays blocked
// and pending through the call.
TEST(Output, KeepsTheCallersOtherSignalsBlocked) {
  static volatile std::sig_atomic_t delivered = 0;
  const SignalHandler count(
      SIGUSR1, [](int /*unused*/) { delivered = 1; }, 0);
  const sigset_t just_usr1 = test_support::SignalSet({SIGUSR1});
  sigset_t caller_mask;
  pthread_sigmask(SIG_BLOCK, &just_usr1, &caller_mask);
  pthread_kill(pthread_self(), SIGUSR1);
  delivered = 0;

  const std::array<Shape, 1> shapes{Square{10}};
  {
    const StdoutToDevNull null;
    PrintShapeDetails(shapes);
  }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(delivered, 0) << "SIGUSR1 was unblocked during the call";
  EXPECT_EQ(sigismember(&pending, SIGUSR1), 1);
  signal(SIGUSR1, SIG_IGN);  // drop it before the mask is restored
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
}

// The report turns cancellation off for the call and then back to what the
// caller had, which may be off too.
TEST(Output, LeavesCancellationAsTheCallerHadIt) {
  const StdoutToDevNull null;
  for (const int caller_state : {PTHREAD_CANCEL_DISABLE, PTHREAD_CANCEL_ENABLE}) {
    int after = -1;
    std::thread([&] {
      pthread_setcancelstate(caller_state, nullptr);
      const std::array<Shape, 1> shapes{Square{10}};
      PrintShapeDetails(shapes);
      pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &after);
    }).join();
    EXPECT_EQ(after, caller_state);
  }
}

// What the caller can see of the signals a write may raise: their
// dispositions, whether the thread blocks them and whether they are pending.
struct CallerSignalState {
  struct OneSignal {
    bool blocked;
    bool pending;
    void (*handler)(int);
    bool operator==(const OneSignal&) const = default;
  };
  OneSignal sigpipe;
  OneSignal sigxfsz;

  static CallerSignalState Now() {
    sigset_t mask;
    sigset_t pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigpending(&pending);
    const auto of = [&](int signal) {
      struct sigaction action {};
      sigaction(signal, nullptr, &action);
      return OneSignal{sigismember(&mask, signal) == 1, sigismember(&pending, signal) == 1,
                       action.sa_handler};
    };
    return {of(SIGPIPE), of(SIGXFSZ)};
  }
  bool operator==(const CallerSignalState&) const = default;
};

volatile std::sig_atomic_t handled_signals = 0;
void CountSignal(int /*unused*/) { handled_signals = handled_signals + 1; }

// kFileSizeLimitAppending: an O_APPEND file already past the limit, whose
// descriptor's own offset is still 0: the write starts at the file's end.
// kFileSizeLimitAt5GiB: a limit of 5 GiB that a write at 5 GiB meets, past
// what a 32-bit offset holds.
enum class Fault {
  kClosed,
  kFullDevice,
  kBrokenPipe,
  kFileSizeLimit,
  kFileSizeLimitAppending,
  kFileSizeLimitAt5GiB
};

constexpr off_t kFiveGiB = off_t{5} << 30;

struct FaultCase {
  const char* label;
  Fault fault;
  void (*handler)(int) = SIG_DFL;  // for the signal the fault raises, if any
  bool blocked = false;
  bool pending = false;
  bool blocks_both = false;             // the caller blocks SIGPIPE and SIGXFSZ alike
  bool pending_from_own_write = false;  // the pending SIGPIPE raised by a write of the caller's
  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }
};

// The signal whose state a case sets up and checks: the one its fault
// raises, and SIGPIPE for the faults that raise none (a closed output, a full
// device), whose caller may block or handle it all the same.
int WatchedSignal(Fault fault) {
  return fault == Fault::kClosed || fault == Fault::kFullDevice || fault == Fault::kBrokenPipe ? SIGPIPE
                                                                                               : SIGXFSZ;
}

// Sets up the caller's signal state of the case for the signal its fault
// raises, and puts it all back afterwards.
class OutputFault : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    const sigset_t just_this =
        GetParam().blocks_both ? test_support::WriteSignals() : test_support::SignalSet({signal_});
    pthread_sigmask(GetParam().blocked ? SIG_BLOCK : SIG_UNBLOCK, &just_this, &caller_mask_);
    if (GetParam().pending && GetParam().pending_from_own_write) {
      // As a write of the caller's own raises it: for this thread, from this
      // process, like the report's.
      std::array<int, 2> ends{};
      ASSERT_EQ(pipe(ends.data()), 0);
      close(ends[0]);
      EXPECT_LT(write(ends[1], "x", 1), 0);
      close(ends[1]);
    } else if (GetParam().pending) {
      raise(signal_);
    }
    handled_signals = 0;
  }
  void TearDown() override {
    // Drop a signal this test left pending before unblocking it; the
    // caller's action comes back with `handler_`.
    signal(signal_, SIG_IGN);
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
  }

 private:
  int signal_ = WatchedSignal(GetParam().fault);
  SignalHandler handler_{signal_, GetParam().handler};
  sigset_t caller_mask_{};
};

// Every line is tried, the call returns, and the caller finds its signal
// state and errno as it left them.
TEST_P(OutputFault, ReturnsAndLeavesTheCallerAsItWas) {
  int fd = -1;
  switch (GetParam().fault) {
    case Fault::kClosed:
      break;
    case Fault::kFullDevice:
      fd = open("/dev/full", O_WRONLY);  // Linux only: see the cases below
      ASSERT_GE(fd, 0);
      break;
    case Fault::kBrokenPipe: {
      std::array<int, 2> ends{};
      ASSERT_EQ(pipe(ends.data()), 0);
      close(ends[0]);
      fd = ends[1];
      break;
    }
    case Fault::kFileSizeLimit:
      fd = AnonymousFile();
      ASSERT_GE(fd, 0);
      break;
    case Fault::kFileSizeLimitAppending:
      fd = AnonymousFile();
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, std::string(64, 'x').data(), 64, 0), 64);
      ASSERT_EQ(fcntl(fd, F_SETFL, O_APPEND), 0);
      ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
      break;
    case Fault::kFileSizeLimitAt5GiB:
      fd = AnonymousFile();
      ASSERT_GE(fd, 0);
      ASSERT_EQ(lseek(fd, kFiveGiB, SEEK_SET), kFiveGiB);
      break;
  }
  const auto shapes = area::Shapes();
  const CallerSignalState before = CallerSignalState::Now();
  int caller_errno = 0;
  {
    const StdoutRedirect redirect(fd);
    const bool limited = WatchedSignal(GetParam().fault) == SIGXFSZ;
    // Line 1 fits, line 2 passes the limit; no line fits after 64 bytes.
    const rlim_t limit = GetParam().fault == Fault::kFileSizeLimitAt5GiB ? static_cast<rlim_t>(kFiveGiB) : 40;
    const ResourceLimit file_size(RLIMIT_FSIZE, limited ? std::optional<rlim_t>(limit) : std::nullopt);
    errno = caller_errno = EDOM;
    PrintShapeDetails(shapes);
    caller_errno = errno;
  }
  EXPECT_EQ(caller_errno, EDOM);
  EXPECT_EQ(CallerSignalState::Now(), before);
  EXPECT_EQ(handled_signals, 0);
  if (GetParam().fault == Fault::kFileSizeLimit) {
    EXPECT_EQ(ReadFromStart(fd), test_support::kReport.substr(0, 40));  // the limit cuts line 2
  }
  if (GetParam().fault == Fault::kFileSizeLimitAppending) {
    struct stat file {};
    ASSERT_EQ(fstat(fd, &file), 0);
    EXPECT_EQ(file.st_size, 64);
  }
  if (fd >= 0) {
    close(fd);
  }
}

const FaultCase kFaultCases[] = {
    FaultCase{.label = "closed", .fault = Fault::kClosed},
#if defined(__linux__)
    FaultCase{.label = "full_device", .fault = Fault::kFullDevice},
#endif
    FaultCase{.label = "broken_pipe", .fault = Fault::kBrokenPipe},
    FaultCase{.label = "broken_pipe_ignored", .fault = Fault::kBrokenPipe, .handler = SIG_IGN},
    FaultCase{.label = "broken_pipe_handled", .fault = Fault::kBrokenPipe, .handler = CountSignal},
    FaultCase{.label = "broken_pipe_blocked", .fault = Fault::kBrokenPipe, .blocked = true},
    FaultCase{.label = "broken_pipe_already_pending",
              .fault = Fault::kBrokenPipe,
              .blocked = true,
              .pending = true},
    FaultCase{.label = "broken_pipe_already_pending_both_blocked",
              .fault = Fault::kBrokenPipe,
              .blocked = true,
              .pending = true,
              .blocks_both = true},
    FaultCase{.label = "broken_pipe_already_pending_from_own_write",
              .fault = Fault::kBrokenPipe,
              .blocked = true,
              .pending = true,
              .pending_from_own_write = true},
    FaultCase{.label = "file_size_limit", .fault = Fault::kFileSizeLimit},
    FaultCase{.label = "file_size_limit_ignored", .fault = Fault::kFileSizeLimit, .handler = SIG_IGN},
    FaultCase{.label = "file_size_limit_handled", .fault = Fault::kFileSizeLimit, .handler = CountSignal},
    FaultCase{.label = "file_size_limit_blocked", .fault = Fault::kFileSizeLimit, .blocked = true},
    FaultCase{.label = "file_size_limit_already_pending",
              .fault = Fault::kFileSizeLimit,
              .blocked = true,
              .pending = true},
    FaultCase{.label = "file_size_limit_appending", .fault = Fault::kFileSizeLimitAppending},
    FaultCase{.label = "file_size_limit_appending_handled",
              .fault = Fault::kFileSizeLimitAppending,
              .handler = CountSignal},
    FaultCase{.label = "file_size_limit_already_pending_both_blocked",
              .fault = Fault::kFileSizeLimit,
              .blocked = true,
              .pending = true,
              .blocks_both = true},
    FaultCase{.label = "file_size_limit_at_5_gib", .fault = Fault::kFileSizeLimitAt5GiB},
    FaultCase{.label = "file_size_limit_at_5_gib_handled",
              .fault = Fault::kFileSizeLimitAt5GiB,
              .handler = CountSignal}};

INSTANTIATE_TEST_SUITE_P(Faults, OutputFault, testing::ValuesIn(kFaultCases), test_support::kByLabel);

}  // namespace
}  // namespace shape
