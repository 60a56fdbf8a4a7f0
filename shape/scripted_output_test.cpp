// The report against outputs that misbehave on cue: this program supplies its
// own write(2) and poll(2), which take the library's calls in place of the C
// library's (the program's own definitions come first), so that each test can
// script what standard output answers. Calls on other descriptors, and on
// standard output while no script is set, go to the kernel.
//
// Each script stops misbehaving after kCallLimit calls (it then fails every
// write with EBADF), so that a report that would loop for ever ends and the
// test counts the calls instead of hanging.
#include <array>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shape/shape.hpp"
#include "test/support.hpp"

namespace {

constexpr int kCallLimit = 100'000;

// What standard output answers while a test runs; an empty function lets the
// kernel answer.
struct Script {
  std::function<ssize_t(const void* data, std::size_t size)> write;
  std::function<int(pollfd* fds, nfds_t count, int timeout)> poll;
  int writes = 0;
  int polls = 0;
};
Script* script = nullptr;

ssize_t KernelWrite(int fd, const void* data, std::size_t size) {
  return static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
}

int KernelPoll(pollfd* fds, nfds_t count, int timeout) {
  timespec wait{timeout / 1000, (timeout % 1000) * 1'000'000L};
  return ppoll(fds, count, timeout < 0 ? nullptr : &wait, nullptr);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  if (script == nullptr || fd != STDOUT_FILENO || !script->write) {
    return KernelWrite(fd, data, size);
  }
  if (++script->writes > kCallLimit) {
    errno = EBADF;
    return -1;
  }
  return script->write(data, size);
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  if (script == nullptr || !script->poll) {  // only the report polls while a script is set
    return KernelPoll(fds, count, timeout);
  }
  ++script->polls;
  return script->poll(fds, count, timeout);
}

namespace shape {
namespace {

using testing_util::kSquareLine;
using testing_util::ReadAll;
using testing_util::Repeat;
using testing_util::ResourceLimit;
using testing_util::SignalHandler;
using testing_util::StdoutRedirect;

ssize_t Fail(int error) {
  errno = error;
  return -1;
}

// Runs a report of `lines` squares into a pipe under `run`'s script, and
// gives what came out of the pipe.
std::string ReportThroughPipe(Script& run, std::size_t lines) {
  std::array<int, 2> ends{};
  EXPECT_EQ(pipe(ends.data()), 0);
  const std::vector<Shape> shapes(lines, Square{10});
  {
    const StdoutRedirect redirect(ends[1]);
    script = &run;
    PrintShapeDetails(shapes);
    script = nullptr;
  }
  close(ends[1]);
  std::string out = ReadAll(ends[0]);
  close(ends[0]);
  return out;
}

// A blocking stream socket that takes only part of a line now and then: the
// smallest buffers on the loopback, a reader that takes its time, and a signal
// (its handler installed with SA_RESTART) every 300 us that cuts short a write
// that has already sent something. Every line must still arrive whole, with
// nothing glued to a fragment. The script only watches: it counts the
// writes that the kernel cut short, to show that some were.
TEST(ScriptedOutput, FinishesALineThatAWriteTookOnlyPartOf) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int writer = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(writer, 0);
  const int smallest = 1;  // the kernel raises it to its minimum
  setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
  ASSERT_EQ(connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int reader = accept(listener, nullptr, nullptr);
  ASSERT_GE(reader, 0);
  close(listener);

  const std::string line = "The area of Rectangle is: " + std::to_string(DBL_MAX).substr(0, 309) + ".00\n";
  constexpr std::size_t kLines = 2000;
  const std::vector<Shape> shapes(kLines, Rectangle{DBL_MAX, 1});

  std::string received;
  std::thread slow_reader([&] {
    std::array<char, 700> buffer{};
    for (ssize_t n; (n = read(reader, buffer.data(), buffer.size())) > 0;) {
      received.append(buffer.data(), static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  const SignalHandler restart(
      SIGUSR2, [](int /*unused*/) {}, SA_RESTART);
  std::atomic<bool> done{false};
  const pthread_t self = pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(self, SIGUSR2);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  Script run;
  int short_writes = 0;
  run.write = [&short_writes](const void* data, std::size_t size) {
    const ssize_t written = KernelWrite(STDOUT_FILENO, data, size);
    if (written > 0 && static_cast<std::size_t>(written) < size) {
      ++short_writes;
    }
    return written;
  };
  {
    const StdoutRedirect redirect(writer);
    script = &run;
    PrintShapeDetails(shapes);
    script = nullptr;
  }
  done = true;
  interrupter.join();
  shutdown(writer, SHUT_WR);
  close(writer);
  slow_reader.join();
  close(reader);
  EXPECT_TRUE(received == Repeat(line, kLines)) << received.size() << " bytes, not " << line.size() * kLines;
  EXPECT_GT(short_writes, 0) << "no write was cut short";
}

// An output that takes nothing and reports no error cannot be waited for:
// each line is given up after that one write, and the next line is tried.
TEST(ScriptedOutput, WriteThatTakesNothingLosesTheLine) {
  Script run;
  run.write = [](const void*, std::size_t) -> ssize_t { return 0; };
  EXPECT_EQ(ReportThroughPipe(run, 3), "");
  EXPECT_EQ(run.writes, 3);
}

// A write may take a single byte; the rest of the line follows, byte by byte.
TEST(ScriptedOutput, WriteThatTakesOneByteAtATimeStillGivesWholeLines) {
  Script run;
  run.write = [](const void* data, std::size_t) { return KernelWrite(STDOUT_FILENO, data, 1); };
  EXPECT_EQ(ReportThroughPipe(run, 3), Repeat(kSquareLine, 3));
  EXPECT_EQ(run.writes, static_cast<int>(3 * kSquareLine.size()));
}

// A full non-blocking output, and a wait that fails outright (not EINTR):
// the line is lost after one wait, and the next line is tried.
TEST(ScriptedOutput, FailedWaitLosesTheLine) {
  Script run;
  run.write = [](const void*, std::size_t) { return Fail(EAGAIN); };
  run.poll = [](pollfd*, nfds_t, int) { return static_cast<int>(Fail(ENOMEM)); };
  EXPECT_EQ(ReportThroughPipe(run, 3), "");
  EXPECT_EQ(run.writes, 3);
  EXPECT_EQ(run.polls, 3);
}

// A wait interrupted by a signal (EINTR) is waited again: nothing is lost.
TEST(ScriptedOutput, InterruptedWaitIsWaitedAgain) {
  Script run;
  bool full = true;  // each line finds the output full once
  run.write = [&full](const void* data, std::size_t size) {
    full = !full;
    return full ? KernelWrite(STDOUT_FILENO, data, size) : Fail(EAGAIN);
  };
  bool interrupted = false;  // each wait is interrupted once, then succeeds
  run.poll = [&interrupted](pollfd* fds, nfds_t count, int timeout) {
    interrupted = !interrupted;
    return interrupted ? static_cast<int>(Fail(EINTR)) : KernelPoll(fds, count, timeout);
  };
  EXPECT_EQ(ReportThroughPipe(run, 3), Repeat(kSquareLine, 3));
  EXPECT_EQ(run.polls, 6);
}

// An output that poll calls writable but that every write finds full would
// keep the report busy for ever: after a bounded number of such waits in a
// row the line counts as failed.
TEST(ScriptedOutput, OutputThatNeverTakesBytesIsGivenUpOn) {
  Script run;
  run.write = [](const void*, std::size_t) { return Fail(EAGAIN); };
  run.poll = [](pollfd* fds, nfds_t, int) {
    fds[0].revents = POLLOUT;
    return 1;
  };
  EXPECT_EQ(ReportThroughPipe(run, 2), "");
  EXPECT_GT(run.writes, 2);
  EXPECT_LE(run.writes, 2 * 100) << "the report kept writing to an output that took nothing";
}

// A wait that says the output hung up or is in error, and not writable, means
// that no byte will ever go out: the line is lost at once.
TEST(ScriptedOutput, HungUpOutputLosesTheLine) {
  for (const short events : {short{POLLHUP}, short{POLLERR}, short{POLLNVAL}}) {
    Script run;
    run.write = [](const void*, std::size_t) { return Fail(EAGAIN); };
    run.poll = [events](pollfd* fds, nfds_t, int) {
      fds[0].revents = events;
      return 1;
    };
    EXPECT_EQ(ReportThroughPipe(run, 2), "") << events;
    EXPECT_EQ(run.writes, 2) << events;
  }
}

// poll fails with EINVAL when one descriptor is more than RLIMIT_NOFILE
// allows; the wait then takes select, and nothing is lost.
TEST(ScriptedOutput, WaitWorksWhenPollRefusesTheDescriptor) {
  Script run;
  bool full = true;
  run.write = [&full](const void* data, std::size_t size) {
    full = !full;
    return full ? KernelWrite(STDOUT_FILENO, data, size) : Fail(EAGAIN);
  };
  run.poll = [](pollfd*, nfds_t, int) { return static_cast<int>(Fail(EINVAL)); };
  EXPECT_EQ(ReportThroughPipe(run, 3), Repeat(kSquareLine, 3));
}

volatile std::sig_atomic_t sigpipe_handled = 0;
volatile std::sig_atomic_t sigxfsz_handled = 0;
void CountSignal(int signal) {
  if (signal == SIGPIPE) {
    sigpipe_handled = sigpipe_handled + 1;
  } else {
    sigxfsz_handled = sigxfsz_handled + 1;
  }
}

// What the report's one write meets. The last two stand for a write past the
// largest offset that the file system allows, which fails with EFBIG and
// raises no signal: the script gives that EFBIG, with no file size limit or
// with one the file is far below.
enum class Failure { kBrokenPipe, kFileSizeLimit, kLargestOffsetNoLimit, kLargestOffsetBelowLimit };

struct SentSignalCase {
  const char* label;
  Failure failure;  // what the report's one write meets
  int sent;         // what another process sends meanwhile
  bool caller_blocks_sent;
  friend void PrintTo(const SentSignalCase& c, std::ostream* out) { *out << c.label; }
};

// While the report's one line meets a failure, another process sends SIGPIPE
// or SIGXFSZ to this one. The report takes back only what its own write
// raised, so the sent signal reaches the caller: its handler runs once after
// the call, or, where the caller blocks it, it is still pending.
class SentSignal : public testing::TestWithParam<SentSignalCase> {
 protected:
  void SetUp() override {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &caller_mask_);
    sigpipe_handled = 0;
    sigxfsz_handled = 0;
  }
  void TearDown() override {
    signal(SIGPIPE, SIG_IGN);  // drop what the test left pending; the caller's
    signal(SIGXFSZ, SIG_IGN);  // actions come back with the handlers
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
  }

 private:
  SignalHandler sigpipe_{SIGPIPE, CountSignal};
  SignalHandler sigxfsz_{SIGXFSZ, CountSignal};
  sigset_t caller_mask_{};
};

TEST_P(SentSignal, ReachesTheCaller) {
  const SentSignalCase& c = GetParam();
  int fd = -1;
  if (c.failure == Failure::kBrokenPipe) {
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe(ends.data()), 0);
    close(ends[0]);
    fd = ends[1];
  } else {
    fd = memfd_create("report", 0);
    ASSERT_GE(fd, 0);
  }
  if (c.caller_blocks_sent) {
    sigset_t sent;
    sigemptyset(&sent);
    sigaddset(&sent, c.sent);
    pthread_sigmask(SIG_BLOCK, &sent, nullptr);
  }

  // Before the one write, a child process sends the signal and is waited for,
  // so that the signal is pending (the report blocks it) when the write fails.
  Script run;
  run.write = [&c](const void* data, std::size_t size) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
      kill(parent, c.sent);
      _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool largest_offset =
        c.failure == Failure::kLargestOffsetNoLimit || c.failure == Failure::kLargestOffsetBelowLimit;
    return largest_offset ? Fail(EFBIG) : KernelWrite(STDOUT_FILENO, data, size);
  };
  const std::array<Shape, 1> shapes{Square{10}};
  {
    const StdoutRedirect redirect(fd);
    const ResourceLimit file_size(RLIMIT_FSIZE, c.failure == Failure::kFileSizeLimit ? 0
                                                : c.failure == Failure::kLargestOffsetBelowLimit
                                                    ? 1 << 20
                                                    : RLIM_INFINITY);
    script = &run;
    PrintShapeDetails(shapes);
    script = nullptr;
  }
  close(fd);
  EXPECT_EQ(run.writes, 1);
  sigset_t pending;
  sigpending(&pending);
  if (c.caller_blocks_sent) {
    EXPECT_EQ(sigismember(&pending, c.sent), 1) << "the sent signal was taken away";
    EXPECT_EQ(sigpipe_handled + sigxfsz_handled, 0);
  } else {
    EXPECT_EQ(c.sent == SIGPIPE ? sigpipe_handled : sigxfsz_handled, 1) << "the sent signal was taken away";
    EXPECT_EQ(c.sent == SIGPIPE ? sigxfsz_handled : sigpipe_handled, 0)
        << "a signal the write raised got out";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SentSignal,
    testing::Values(
        SentSignalCase{"sigpipe_while_file_size_limit", Failure::kFileSizeLimit, SIGPIPE, false},
        SentSignalCase{"sigxfsz_while_broken_pipe", Failure::kBrokenPipe, SIGXFSZ, false},
        SentSignalCase{"sigxfsz_while_largest_offset", Failure::kLargestOffsetNoLimit, SIGXFSZ, false},
        SentSignalCase{"sigxfsz_blocked_while_largest_offset", Failure::kLargestOffsetNoLimit, SIGXFSZ, true},
        SentSignalCase{"sigxfsz_while_largest_offset_below_limit", Failure::kLargestOffsetBelowLimit, SIGXFSZ,
                       false},
        SentSignalCase{"sigpipe_blocked_while_file_size_limit", Failure::kFileSizeLimit, SIGPIPE, true}),
    testing_util::kByLabel);

}  // namespace
}  // namespace shape
