// The report against outputs that misbehave on cue: this program supplies its
// own write(2), poll(2), select(2), nanosleep(2), clock_gettime(2),
// pthread_sigmask(3) and syscall(2), which take the library's calls in place
// of the C library's (the program's own definitions come first), so that each
// test can script what standard output answers, see every wait and pause the
// report asks for, and place a signal, another thread's dup2 or a fork
// exactly. Calls on other descriptors or from other threads, and all calls
// while no script is set, go to the kernel.
//
// Each script stops misbehaving after kCallLimit writes (it then fails every
// write with EBADF), so that a report that would loop for ever ends and the
// test counts the calls instead of hanging. Each report runs on a stack
// filled with 0xff bytes, so that a variable the report forgets to set is not
// zero by luck.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shape/internal/output_posix.hpp"
#include "shape/shape.hpp"
#include "test/support.hpp"

// glibc declares its functions that are no cancellation points noexcept in
// C++ (__THROW), musl declares none so: a replacement repeats the C library's
// own declaration.
#if defined(__GLIBC__)
#define AS_DECLARED noexcept
#else
#define AS_DECLARED
#endif

namespace {

constexpr int kCallLimit = 100'000;

// What standard output answers while a test runs; an empty function lets the
// kernel answer.
struct Script {
  std::function<ssize_t(const void* data, std::size_t size)> write;
  std::function<int(pollfd* fds, nfds_t count, int timeout)> poll;
  std::function<int(fd_set* readable, fd_set* writable)> select;
  std::function<void()> after_block;  // runs once the report has blocked the write signals
  // Run on the reporter's thread: before each of its syscall(2) calls, with
  // the call's number; after each of its writes on a descriptor other than 1
  // (a blocking description of the output), with that descriptor.
  std::function<void(long number)> before_syscall;
  std::function<void(int fd)> after_write_elsewhere;
  // What a write on a descriptor other than 1 answers, where set; the
  // kernel answers otherwise.
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write_elsewhere;
  int writes = 0;
  int polls = 0;
  int selects = 0;
  std::vector<long long> wait_bounds_us;  // the bound that each poll or select was given
  sigset_t blocked{};                     // the mask once the report blocked the write signals
  // The report's pauses. Its clock (CLOCK_MONOTONIC) is this script's, which
  // only the pauses and the script's own answers move, and which starts just
  // before a whole second, so that a deadline carries into the next one;
  // each pause is interrupted once, half of it slept, with a time left that
  // has grown past what the pause asked (as timer slack makes it), and then
  // sleeps whatever it asks.
  std::vector<long> pauses;  // what each pause asked for, in ns
  long pause_left = 0;       // what an interrupted pause has left to sleep, in ns
  long long clock_ns = 1'000'000'950'000'000;
  pthread_t reporter{};  // the thread that runs the report
};
Script* script = nullptr;

bool OnReporter() { return script != nullptr && pthread_equal(pthread_self(), script->reporter) != 0; }

ssize_t KernelWrite(int fd, const void* data, std::size_t size) {
  return static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
}

int KernelPoll(pollfd* fds, nfds_t count, int timeout) {
  timespec wait{timeout / 1000, (timeout % 1000) * 1'000'000L};
  return ppoll(fds, count, timeout < 0 ? nullptr : &wait, nullptr);
}

int KernelSelect(int count, fd_set* readable, fd_set* writable, fd_set* except, timeval* timeout) {
  timespec wait{};
  if (timeout != nullptr) {
    wait = {timeout->tv_sec, timeout->tv_usec * 1000L};
  }
  return pselect(count, readable, writable, except, timeout != nullptr ? &wait : nullptr, nullptr);
}

// Gives `result` back to the report on a stack below filled with 0xff bytes,
// so that what the report calls next finds no zeros by luck where it forgets
// to set a variable.
template <class T>
T OnDirtyStack(T result) {
  const int error = errno;
  shape::test_support::DirtyStack();
  errno = error;
  return result;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  if (fd != STDOUT_FILENO && OnReporter() && (script->after_write_elsewhere || script->write_elsewhere)) {
    const ssize_t written =
        script->write_elsewhere ? script->write_elsewhere(fd, data, size) : KernelWrite(fd, data, size);
    const int error = errno;
    if (script->after_write_elsewhere) {
      script->after_write_elsewhere(fd);
    }
    errno = error;
    return written;
  }
  if (script == nullptr || fd != STDOUT_FILENO || !script->write) {
    return KernelWrite(fd, data, size);
  }
  if (++script->writes > kCallLimit) {
    errno = EBADF;
    return -1;
  }
  return OnDirtyStack(script->write(data, size));
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  if (!OnReporter() || !script->poll) {
    return KernelPoll(fds, count, timeout);
  }
  ++script->polls;
  script->wait_bounds_us.push_back(timeout * 1000LL);
  EXPECT_EQ(count, 1U);
  EXPECT_EQ(fds[0].fd, STDOUT_FILENO);
  EXPECT_EQ(fds[0].events, POLLOUT);
  EXPECT_GT(timeout, 0) << "the report's wait must sleep, and for a bounded time";
  EXPECT_LE(timeout, shape::internal::kLongestWaitMs);
  return OnDirtyStack(script->poll(fds, count, timeout));
}

extern "C" int select(int count, fd_set* readable, fd_set* writable, fd_set* except, timeval* timeout) {
  if (!OnReporter() || !script->select) {
    return KernelSelect(count, readable, writable, except, timeout);
  }
  ++script->selects;
  EXPECT_EQ(count, STDOUT_FILENO + 1);
  EXPECT_EQ(except, nullptr);
  EXPECT_TRUE(timeout != nullptr && timeout->tv_usec >= 0 && timeout->tv_usec < 1'000'000)
      << "not a valid bound";
  const long long bound_us = timeout == nullptr ? -1 : timeout->tv_sec * 1'000'000LL + timeout->tv_usec;
  script->wait_bounds_us.push_back(bound_us);
  EXPECT_TRUE(bound_us > 0 && bound_us <= shape::internal::kLongestWaitMs * 1000LL)
      << "the report's wait must sleep, and for a bounded time";
  for (const fd_set* set : {readable, writable}) {
    bool only_stdout = set != nullptr;
    for (int fd = 0; only_stdout && fd < FD_SETSIZE; ++fd) {
      only_stdout = (FD_ISSET(fd, set) != 0) == (fd == STDOUT_FILENO);
    }
    EXPECT_TRUE(only_stdout) << "the report must watch descriptor 1 alone, for reading and for writing";
  }
  return OnDirtyStack(script->select(readable, writable));
}

// The report's clock, the monotonic one, is the script's (see Script).
extern "C" int clock_gettime(clockid_t clock, timespec* now) AS_DECLARED {
  if (OnReporter() && clock == CLOCK_MONOTONIC) {
    *now = {static_cast<time_t>(script->clock_ns / 1'000'000'000),
            static_cast<long>(script->clock_ns % 1'000'000'000)};
    return 0;
  }
  return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}

// The report's pauses: see Script. Each returns with errno EINTR left over,
// which must not matter.
extern "C" int nanosleep(const timespec* pause, timespec* left) {
  if (OnReporter()) {
    const long asked = pause->tv_sec * 1'000'000'000L + pause->tv_nsec;
    errno = EINTR;
    if (script->pause_left != 0) {
      EXPECT_EQ(asked, script->pause_left) << "an interrupted pause went on with another length";
      script->clock_ns += asked;
      script->pause_left = 0;
      return 0;
    }
    script->pauses.push_back(asked);
    script->clock_ns += asked / 2;
    script->pause_left = asked - asked / 2;
    if (left != nullptr) {
      const long grown = asked + 50'000;
      *left = {grown / 1'000'000'000L, grown % 1'000'000'000L};
    }
    return -1;
  }
  const int error = clock_nanosleep(CLOCK_REALTIME, 0, pause, left);
  errno = error;
  return error == 0 ? 0 : -1;
}

extern "C" int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) AS_DECLARED {
  if (syscall(SYS_rt_sigprocmask, how, set, old, _NSIG / 8) != 0) {
    return errno;
  }
  if (how == SIG_BLOCK && OnReporter()) {
    syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &script->blocked, _NSIG / 8);
    if (script->after_block) {
      script->after_block();
    }
  }
  return 0;
}

// syscall(2): the script's look first, on the reporter's thread, and then the
// C library's, with up to six arguments, as the C library's own reads them.
// Linked dynamically, this program's own definition takes the library's
// calls and finds the C library's as the next one. Linked statically (the
// cross and musl builds) there is no next one: the build links with
// -wrap syscall, which sends every call to __wrap_syscall and gives the C
// library's as __real_syscall.
#if defined(SCRIPTED_WRAPS_SYSCALL)
extern "C" long __real_syscall(long number, ...);  // NOLINT(bugprone-reserved-identifier): the linker's name
#define SCRIPTED_SYSCALL __wrap_syscall            // NOLINT(bugprone-reserved-identifier)
#else
#define SCRIPTED_SYSCALL syscall
#endif
// It reads six arguments whatever the call passed, as the C library's own
// does, which AddressSanitizer would take for a read past the caller's frame.
extern "C" __attribute__((no_sanitize("address"))) long SCRIPTED_SYSCALL(long number, ...) AS_DECLARED {
  std::array<long, 6> args{};
  va_list list;
  va_start(list, number);
  for (long& arg : args) {
    arg = va_arg(list, long);
  }
  va_end(list);
  if (OnReporter() && script->before_syscall) {
    script->before_syscall(number);
  }
#if defined(SCRIPTED_WRAPS_SYSCALL)
  return __real_syscall(number, args[0], args[1], args[2], args[3], args[4], args[5]);
#else
  using Syscall = long (*)(long, ...);
  static std::atomic<Syscall> next{nullptr};
  if (next.load(std::memory_order_relaxed) == nullptr) {
    next.store(reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall")), std::memory_order_relaxed);
  }
  return next.load(std::memory_order_relaxed)(number, args[0], args[1], args[2], args[3], args[4], args[5]);
#endif
}

namespace shape {
namespace {

using test_support::ExitedWith;
using test_support::kSquareLine;
using test_support::Line;
using test_support::ReadAll;
using test_support::ReadFromStart;
using test_support::Repeat;
using test_support::ResourceLimit;
using test_support::SignalHandler;
using test_support::StdoutRedirect;
using test_support::WaitForChild;

ssize_t Fail(int error) {
  errno = error;
  return -1;
}

// Where `signal` is pending: for this thread alone, or for the whole process
// (whichever thread takes it), as Linux shows them.
enum class Pending { kNone, kThisThread, kProcess, kBoth };
Pending PendingFor(int signal) {
  std::ifstream status("/proc/thread-self/status");
  bool thread = false;
  bool process = false;
  for (std::string line; std::getline(status, line);) {
    const bool is_thread = line.rfind("SigPnd:", 0) == 0;
    if (is_thread || line.rfind("ShdPnd:", 0) == 0) {
      const unsigned long long set = std::stoull(line.substr(7), nullptr, 16);
      ((is_thread ? thread : process)) = ((set >> (signal - 1)) & 1) != 0;
    }
  }
  return thread && process ? Pending::kBoth
         : thread          ? Pending::kThisThread
         : process         ? Pending::kProcess
                           : Pending::kNone;
}

// Every thread of this program blocks SIGHUP (the ones the tests start
// inherit it from the main thread, which blocks it before main), so that a
// SIGHUP sent to this process or to a thread stays pending: see RunScripted.
const bool hangup_blocked = [] {
  const sigset_t hangup = test_support::SignalSet({SIGHUP});
  return pthread_sigmask(SIG_BLOCK, &hangup, nullptr) == 0;
}();

// Whether `a` and `b` hold the same signals.
bool SameSignals(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&a, signal) != sigismember(&b, signal)) {
      return false;
    }
  }
  return true;
}

// Runs a report of `shapes` with standard output on `fd` under `run`'s
// script (and under the descriptor limit `descriptors`, if any). Meanwhile
// the caller holds a signal of its own pending (SIGHUP, blocked, sent both to
// this process and to this thread, and numbered below the write signals):
// whatever the report meets, it must find both still pending afterwards, and
// it blocks the write signals beside the caller's and nothing else.
void RunScripted(Script& run, int fd, std::span<const Shape> shapes,
                 std::optional<rlim_t> descriptors = std::nullopt) {
  ASSERT_TRUE(hangup_blocked);
  kill(getpid(), SIGHUP);
  pthread_kill(pthread_self(), SIGHUP);
  sigset_t want_blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &want_blocked);
  for (const int signal : internal::kWriteSignals) {
    sigaddset(&want_blocked, signal);
  }
  {
    const StdoutRedirect redirect(fd);
    const ResourceLimit descriptor_limit(RLIMIT_NOFILE, descriptors);
    run.reporter = pthread_self();
    test_support::DirtyStack();
    script = &run;
    PrintShapeDetails(shapes);
    script = nullptr;
  }
  EXPECT_TRUE(SameSignals(run.blocked, want_blocked))
      << "the report blocked other signals than SIGPIPE and SIGXFSZ";
  EXPECT_EQ(run.pause_left, 0) << "an interrupted pause was not slept to its end";
  EXPECT_EQ(PendingFor(SIGHUP), Pending::kBoth) << "the report took a signal that the caller holds pending";
  const SignalHandler discard(SIGHUP, SIG_IGN);
}

// What the report writes to. The report finishes a line on a pipe or a
// terminal through a blocking description of its own, where it can open one:
// with one, no poll or select; the other outputs it waits for itself.
enum class Output {
  kPipe,
  kPipeWithInput,  // a pipe that already holds a byte, as one opened for both ends would be readable
  kStreamSocket,
  kHalfClosedSocket,  // a stream socket, readable since its peer has shut down its writing
  kTerminal,          // a pseudo-terminal in raw mode
};

// Runs a report of `lines` squares into an output of `kind` under `run`'s
// script (and the descriptor limit `descriptors`), and gives what came out
// of it (after the byte a kPipeWithInput held).
std::string ReportThrough(Output kind, Script& run, std::size_t lines,
                          std::optional<rlim_t> descriptors = std::nullopt) {
  std::array<int, 2> ends{};  // [0] reads, [1] is the report's output
  if (kind == Output::kStreamSocket || kind == Output::kHalfClosedSocket) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()), 0);
    if (kind == Output::kHalfClosedSocket) {
      shutdown(ends[0], SHUT_WR);
    }
  } else if (kind == Output::kTerminal) {
    ends = test_support::RawTerminal();
    EXPECT_GE(ends[0], 0);
  } else {
    EXPECT_EQ(pipe(ends.data()), 0);
    if (kind == Output::kPipeWithInput) {
      EXPECT_EQ(KernelWrite(ends[1], "x", 1), 1);
    }
  }
  const std::vector<Shape> shapes(lines, Square{10});
  RunScripted(run, ends[1], shapes, descriptors);
  close(ends[1]);
  std::string out = ReadAll(ends[0]);  // a terminal's reading side ends with EIO
  close(ends[0]);
  return kind == Output::kPipeWithInput ? out.substr(1) : out;
}

// A report into an output that the report waits for itself.
std::string ReportThroughWaits(Script& run, std::size_t lines) {
  return ReportThrough(Output::kStreamSocket, run, lines);
}

// A poll that answers `events` for the output at once.
std::function<int(pollfd*, nfds_t, int)> PollAnswers(short events) {
  return [events](pollfd* fds, nfds_t, int) {
    fds[0].revents = events;
    return 1;
  };
}

// A write that finds the output full every other time, the first time for
// each line: each line needs one wait.
std::function<ssize_t(const void*, std::size_t)> FullEveryOtherWrite() {
  return [full = true](const void* data, std::size_t size) mutable {
    full = !full;
    return full ? KernelWrite(STDOUT_FILENO, data, size) : Fail(EAGAIN);
  };
}

// A before_syscall that counts the report's calls of `number` into `count`.
std::function<void(long)> Counting(long number, int& count) {
  return [number, &count](long called) { count += called == number ? 1 : 0; };
}

// A write that takes nothing and reports no error, whatever errno it leaves.
std::function<ssize_t(const void*, std::size_t)> TakesNothing(int stale) {
  return [stale](const void*, std::size_t) -> ssize_t {
    errno = stale;
    return 0;
  };
}

// A write that finds the output full for its first `fruitless` calls; the
// kernel takes the others.
std::function<ssize_t(const void*, std::size_t)> FullFor(int fruitless) {
  return [fruitless, calls = 0](const void* data, std::size_t size) mutable {
    return ++calls <= fruitless ? Fail(EAGAIN) : KernelWrite(STDOUT_FILENO, data, size);
  };
}

// A write that finds the output full twice in every three calls, the first
// two: each line needs two waits.
std::function<ssize_t(const void*, std::size_t)> FullTwiceInThree() {
  return [calls = 0](const void* data, std::size_t size) mutable {
    return ++calls % 3 != 0 ? Fail(EAGAIN) : KernelWrite(STDOUT_FILENO, data, size);
  };
}

// A write that always finds the output full.
std::function<ssize_t(const void*, std::size_t)> AlwaysFull() {
  return [](const void*, std::size_t) { return Fail(EAGAIN); };
}

// A blocking stream socket that takes only part of a line now and then: the
// smallest buffers on the loopback, a reader that takes its time, a signal
// (its handler installed with SA_RESTART) every 300 us that cuts short a write
// that has already sent something, and a script that hands the kernel only a
// third of every third write. Every line must still arrive whole, with
// nothing glued to a fragment.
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

  const std::string line = Line("Rectangle", std::to_string(DBL_MAX).substr(0, 309) + ".00");
  constexpr std::size_t kLines = 2000;
  const std::vector<Shape> shapes(kLines, Rectangle{DBL_MAX, 1});

  std::string received;
  std::thread slow_reader([&] { received = ReadAll(reader, 700, std::chrono::microseconds(50)); });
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
  run.write = [&short_writes, calls = 0](const void* data, std::size_t size) mutable {
    const std::size_t handed = ++calls % 3 == 0 ? size / 3 + 1 : size;
    const ssize_t written = KernelWrite(STDOUT_FILENO, data, handed);
    if (written > 0 && static_cast<std::size_t>(written) < size) {
      ++short_writes;
    }
    return written;
  };
  RunScripted(run, writer, shapes);
  done = true;
  interrupter.join();
  shutdown(writer, SHUT_WR);
  close(writer);
  slow_reader.join();
  close(reader);
  EXPECT_TRUE(received == Repeat(line, kLines)) << received.size() << " bytes, not " << line.size() * kLines;
  EXPECT_GT(short_writes, 0) << "no write was cut short";
}

// The pauses a line of `fruitless` waits in a row takes: none before the
// first wait, then one before each further wait, doubling from 1 us to at
// most about 16 ms.
std::vector<long> PausesFor(int fruitless) {
  std::vector<long> pauses;
  for (long pause = internal::kFirstPauseNs; static_cast<int>(pauses.size()) < fruitless - 1;
       pause = std::min(2 * pause, internal::kLongestPauseNs)) {
    pauses.push_back(pause);
  }
  return pauses;
}

// One report into an output that the report waits for itself, under a script:
// what comes out, and how many writes, polls and selects, and which pauses,
// the report makes.
struct ScriptedCase {
  const char* label = "";
  std::function<ssize_t(const void* data, std::size_t size)> write{};
  std::function<int(pollfd* fds, nfds_t count, int timeout)> poll{};
  std::function<int(fd_set* readable, fd_set* writable)> select{};
  std::size_t lines = 3;
  bool delivered = true;  // the lines come out, or none
  std::optional<int> writes{};
  std::optional<int> polls{};
  std::optional<int> selects{};
  std::vector<long> pauses{};
  friend void PrintTo(const ScriptedCase& c, std::ostream* out) { *out << c.label; }
};

class Scripted : public testing::TestWithParam<ScriptedCase> {};

TEST_P(Scripted, WritesWhatTheOutputTakes) {
  const ScriptedCase& c = GetParam();
  Script run;  // each case's functions copied, so that their state starts anew
  run.write = c.write;
  run.poll = c.poll;
  run.select = c.select;
  EXPECT_EQ(ReportThroughWaits(run, c.lines), c.delivered ? Repeat(kSquareLine, c.lines) : "");
  for (const auto& [count, want, what] :
       {std::tuple{run.writes, c.writes, "writes"}, std::tuple{run.polls, c.polls, "polls"},
        std::tuple{run.selects, c.selects, "selects"}}) {
    if (want) {
      EXPECT_EQ(count, *want) << what;
    }
  }
  EXPECT_EQ(run.pauses, c.pauses);
}

// A wait that fails with `error`.
std::function<int(pollfd*, nfds_t, int)> PollFails(int error) {
  return [error](pollfd*, nfds_t, int) { return static_cast<int>(Fail(error)); };
}
int TimesOutWithErrnoEintr() {
  errno = EINTR;  // left over, which must not matter
  return 0;
}
int KernelSelectOfStdout(fd_set* readable, fd_set* writable) {
  return KernelSelect(STDOUT_FILENO + 1, readable, writable, nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, Scripted,
    testing::Values(
        // An output that takes nothing and reports no error cannot be waited
        // for: each line is given up after that one write, whatever errno
        // the caller had left.
        ScriptedCase{.label = "takes_nothing",
                     .write = TakesNothing(0),
                     .poll = PollFails(ENOMEM),
                     .delivered = false,
                     .writes = 3,
                     .polls = 0},
        ScriptedCase{.label = "takes_nothing_stale_eintr",
                     .write = TakesNothing(EINTR),
                     .poll = PollFails(ENOMEM),
                     .delivered = false,
                     .writes = 3,
                     .polls = 0},
        ScriptedCase{.label = "takes_nothing_stale_eagain",
                     .write = TakesNothing(EAGAIN),
                     .poll = PollFails(ENOMEM),
                     .delivered = false,
                     .writes = 3,
                     .polls = 0},
        ScriptedCase{.label = "takes_nothing_stale_epipe",
                     .write = TakesNothing(EPIPE),
                     .poll = PollFails(ENOMEM),
                     .delivered = false,
                     .writes = 3,
                     .polls = 0},
        ScriptedCase{.label = "takes_nothing_stale_efbig",
                     .write = TakesNothing(EFBIG),
                     .poll = PollFails(ENOMEM),
                     .delivered = false,
                     .writes = 3,
                     .polls = 0},
        // A write may take a single byte; the rest of the line follows.
        ScriptedCase{
            .label = "takes_a_byte_at_a_time",
            .write = [](const void* data, std::size_t) { return KernelWrite(STDOUT_FILENO, data, 1); },
            .writes = static_cast<int>(3 * kSquareLine.size())},
        // A first write that takes all but the last byte: the newline
        // follows before the next line.
        ScriptedCase{.label = "takes_all_but_the_last_byte",
                     .write =
                         [first = true](const void* data, std::size_t size) mutable {
                           first = !first;
                           return KernelWrite(STDOUT_FILENO, data, first ? size : size - 1);
                         },
                     .writes = 6},
        // A full output and a wait that fails outright (not EINTR): the line
        // is lost after one wait, and the next line is tried.
        ScriptedCase{.label = "wait_fails",
                     .write = AlwaysFull(),
                     .poll = PollFails(ENOMEM),
                     .delivered = false,
                     .writes = 3,
                     .polls = 3},
        // A wait whose bound passes with no word from the output ends: the
        // write is tried again, and where the output is still full it is
        // waited for again, with no pause, since no wait said there was room.
        ScriptedCase{.label = "wait_times_out",
                     .write = FullTwiceInThree(),
                     .poll = [](pollfd*, nfds_t, int) { return TimesOutWithErrnoEintr(); },
                     .writes = 9,
                     .polls = 6},
        ScriptedCase{.label = "select_times_out",
                     .write = FullTwiceInThree(),
                     .poll = PollFails(EINVAL),
                     .select = [](fd_set*, fd_set*) { return TimesOutWithErrnoEintr(); },
                     .writes = 9,
                     .selects = 6},
        // A wait interrupted by a signal (EINTR) is waited again: nothing is
        // lost, and nothing pauses.
        ScriptedCase{.label = "wait_interrupted_once",
                     .write = FullEveryOtherWrite(),
                     .poll =
                         [interrupted = false](pollfd* fds, nfds_t count, int timeout) mutable {
                           interrupted = !interrupted;
                           return interrupted ? static_cast<int>(Fail(EINTR))
                                              : KernelPoll(fds, count, timeout);
                         },
                     .polls = 6},
        // Another writer may take the room that a wait announced, time after
        // time, and an output may say it is writable while it takes nothing.
        // While it lives the line is never given up: the report pauses
        // between such waits, longer each time (far past the longest here).
        ScriptedCase{.label = "says_writable_but_stays_full",
                     .write = FullFor(200),
                     .poll = PollAnswers(POLLOUT),
                     .polls = 200,
                     .pauses = PausesFor(200)},
        // Progress starts the pauses again: a line that gets one byte out
        // between two runs of fruitless waits pauses as a new line would.
        ScriptedCase{.label = "pauses_start_again_after_progress",
                     .write =
                         [calls = 0](const void* data, std::size_t size) mutable {
                           ++calls;
                           if (calls == 4) {
                             return KernelWrite(STDOUT_FILENO, data, 1);
                           }
                           return calls <= 6 ? Fail(EAGAIN) : KernelWrite(STDOUT_FILENO, data, size);
                         },
                     .poll = PollAnswers(POLLOUT),
                     .lines = 1,
                     .pauses = {1'000, 2'000, 1'000}},
        // A wait that says the output hung up or is in error, and not
        // writable: no byte will ever go out, and the line is lost at once.
        ScriptedCase{.label = "hung_up",
                     .write = AlwaysFull(),
                     .poll = PollAnswers(POLLHUP),
                     .lines = 2,
                     .delivered = false,
                     .writes = 2},
        ScriptedCase{.label = "in_error",
                     .write = AlwaysFull(),
                     .poll = PollAnswers(POLLERR),
                     .lines = 2,
                     .delivered = false,
                     .writes = 2},
        ScriptedCase{.label = "hung_up_and_in_error",
                     .write = AlwaysFull(),
                     .poll = PollAnswers(POLLHUP | POLLERR),
                     .lines = 2,
                     .delivered = false,
                     .writes = 2},
        // poll fails with EINVAL when one descriptor is more than
        // RLIMIT_NOFILE allows, and answers POLLNVAL for a descriptor it
        // cannot watch (macOS, for terminals); either way select serves.
        ScriptedCase{.label = "poll_refuses",
                     .write = FullEveryOtherWrite(),
                     .poll = PollFails(EINVAL),
                     .select = KernelSelectOfStdout,
                     .selects = 3},
        ScriptedCase{.label = "poll_cannot_watch",
                     .write = FullEveryOtherWrite(),
                     .poll = PollAnswers(POLLNVAL),
                     .select = KernelSelectOfStdout,
                     .selects = 3}),
    test_support::kByLabel);

// A wait that signals interrupt (EINTR) again and again still ends at the
// deadline it started with: each poll or select is given what is left of the
// wait's bound, rounded up, and once the bound has passed the write is tried
// again, with no pause, since no wait said there was room. Here every poll or
// select is interrupted `step_ns` into it by the script's clock, and each
// line's write finds the output full twice. (A wait that started its bound
// afresh would never end; the script gives up after 1,000 interruptions.)
struct InterruptedWaitCase {
  const char* label;
  bool select;
  long long step_ns;
  std::vector<long long> bounds_us;  // of each wait
  friend void PrintTo(const InterruptedWaitCase& c, std::ostream* out) { *out << c.label; }
};

class InterruptedWait : public testing::TestWithParam<InterruptedWaitCase> {};

TEST_P(InterruptedWait, EndsAtItsDeadline) {
  const InterruptedWaitCase& c = GetParam();
  Script run;
  run.write = FullTwiceInThree();
  int interruptions = 0;
  const auto interrupt = [&run, &interruptions, &c] {
    run.clock_ns += c.step_ns;
    return static_cast<int>(Fail(++interruptions > 1000 ? ENOMEM : EINTR));
  };
  std::vector<long long> bounds_us;
  for (int wait = 0; wait < 2 * 3; ++wait) {
    if (c.select) {
      bounds_us.push_back(internal::kLongestWaitMs * 1000LL);  // the poll that refuses
    }
    bounds_us.insert(bounds_us.end(), c.bounds_us.begin(), c.bounds_us.end());
  }
  if (c.select) {
    run.poll = [](pollfd*, nfds_t, int) { return static_cast<int>(Fail(EINVAL)); };
    run.select = [&interrupt](fd_set*, fd_set*) { return interrupt(); };
  } else {
    run.poll = [&interrupt](pollfd*, nfds_t, int) { return interrupt(); };
  }
  EXPECT_EQ(ReportThroughWaits(run, 3), Repeat(kSquareLine, 3));
  EXPECT_EQ(run.wait_bounds_us, bounds_us);
  EXPECT_EQ(run.writes, 9);
  EXPECT_TRUE(run.pauses.empty());
}

// Steps of 25 ms end a wait exactly at its deadline; steps of a third of it
// leave 1 ns, which is still waited for (a millisecond, a microsecond).
INSTANTIATE_TEST_SUITE_P(
    Waits, InterruptedWait,
    testing::Values(
        InterruptedWaitCase{"poll_every_25_ms", false, 25'000'000, {100'000, 75'000, 50'000, 25'000}},
        InterruptedWaitCase{"poll_every_third", false, 33'333'333, {100'000, 67'000, 34'000, 1'000}},
        InterruptedWaitCase{"select_every_25_ms", true, 25'000'000, {100'000, 75'000, 50'000, 25'000}},
        InterruptedWaitCase{"select_every_third", true, 33'333'333, {100'000, 66'667, 33'334, 1}}),
    test_support::kByLabel);

// The descriptors this process has open.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// Under Linux's rules the rest of a line that a write finds a pipe or
// terminal full for is written through a blocking description of its own, in
// which the kernel waits: no poll or select. The later lines go through the
// same description, with no write on descriptor 1, and so does a line whose
// write on it a signal interrupted; it is opened once a report and closed
// again once the report returns. Under the other rules the report waits for
// room itself.
// With standard input closed at the moment the output is full, the
// description may be descriptor 0, and is closed all the same.
TEST(ScriptedOutput, FullPipeOrTerminalIsWrittenThroughABlockingDescription) {
  for (const bool input_closed : {false, true}) {
    for (const Output output : {Output::kPipe, Output::kTerminal}) {
      Script run;
      const int input = dup(STDIN_FILENO);
      // Descriptor 1 is always full under Linux's rules; under the others each
      // line needs one wait.
      run.write = [input_closed, first = true,
                   full = test_support::kLinuxOutputRules ? AlwaysFull() : FullEveryOtherWrite()](
                      const void* data, std::size_t size) mutable {
        if (first && input_closed) {
          close(STDIN_FILENO);
        }
        first = false;
        return full(data, size);
      };
      run.poll = PollAnswers(POLLOUT);
      int opens = 0;
      run.before_syscall = Counting(SYS_openat, opens);
      int through_description = 0;
      run.write_elsewhere = [&through_description](int fd, const void* data, std::size_t size) {
        return ++through_description == 2 ? Fail(EINTR) : KernelWrite(fd, data, size);  // the second line's
      };
      const std::size_t open_before = OpenDescriptors();
      EXPECT_EQ(ReportThrough(output, run, 3), Repeat(kSquareLine, 3)) << input_closed;
      EXPECT_EQ(OpenDescriptors(), open_before - (input_closed ? 1 : 0))
          << "the blocking description was left open, or another";
      dup2(input, STDIN_FILENO);
      close(input);
      const bool linux_rules = test_support::kLinuxOutputRules;
      EXPECT_EQ(run.writes, linux_rules ? 1 : 6) << input_closed;
      EXPECT_EQ(opens, linux_rules ? 1 : 0) << input_closed;
      EXPECT_EQ(through_description, linux_rules ? 4 : 0) << input_closed;
      EXPECT_EQ(run.polls, linux_rules ? 0 : 3) << input_closed;
    }
  }
}

// What another thread's dup2 points descriptor 1 at, in the instant between
// the report's look at a full pipe and its open of a blocking description.
enum class Replacement {
  kAppendedFile,    // a log file opened O_APPEND, which already holds a line
  kTerminalMaster,  // a pseudo-terminal's master: opening it anew makes a new terminal
  kOtherPipe,
};

struct ReplacedCase {
  const char* label;
  Replacement replacement;
  friend void PrintTo(const ReplacedCase& c, std::ostream* out) { *out << c.label; }
};

// Reads what `fd` gives within a second, up to `size` bytes.
std::string ReadUpTo(int fd, std::size_t size) {
  std::string text;
  std::array<char, 4096> buffer{};
  pollfd input{fd, POLLIN, 0};
  while (text.size() < size && KernelPoll(&input, 1, 1000) == 1 && (input.revents & POLLIN) != 0) {
    const ssize_t n = read(fd, buffer.data(), std::min(buffer.size(), size - text.size()));
    if (n <= 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// Descriptor 1 replaced between the look and the open: what the open gives
// is not what was looked at, and is closed at once, so the lines go where
// descriptor 1 now points, as write(1) sends them, appended to the log and
// read from the terminal; nothing reaches the pipe that was full.
class ReplacedOutput : public testing::TestWithParam<ReplacedCase> {};

TEST_P(ReplacedOutput, GetsTheLinesAsWriteWould) {
  const ReplacedCase& c = GetParam();
  std::array<int, 2> full{};
  ASSERT_EQ(pipe(full.data()), 0);
  constexpr std::string_view kLogsLine = "the log's first line\n";
  std::array<int, 2> other{};  // [0] where the lines are read, [1] what descriptor 1 is pointed at
  switch (c.replacement) {
    case Replacement::kAppendedFile:
      other[0] = test_support::AnonymousFile();
      other[1] = open(("/proc/self/fd/" + std::to_string(other[0])).c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(KernelWrite(other[1], kLogsLine.data(), kLogsLine.size()),
                static_cast<ssize_t>(kLogsLine.size()));
      break;
    case Replacement::kTerminalMaster: {
      const std::array<int, 2> terminal = test_support::RawTerminal();
      other = {terminal[1], terminal[0]};
      break;
    }
    case Replacement::kOtherPipe:
      ASSERT_EQ(pipe(other.data()), 0);
      break;
  }
  ASSERT_GE(other[0], 0);
  ASSERT_GE(other[1], 0);
  Script run;
  run.write = FullFor(1);
  run.poll = PollAnswers(POLLOUT);
  int opens = 0;
  run.before_syscall = [&opens, replacement = other[1]](long number) {
    if (number == SYS_openat && opens++ == 0) {
      dup2(replacement, STDOUT_FILENO);
    }
  };
  const std::vector<Shape> shapes(3, Square{10});
  RunScripted(run, full[1], shapes);
  close(full[1]);
  const std::string lines = Repeat(kSquareLine, 3);
  std::string got;  // read while the other end is open: a terminal whose master has closed hangs up
  if (c.replacement == Replacement::kAppendedFile) {
    got = ReadFromStart(other[0], kLogsLine.size() + 2 * lines.size());
  } else if (c.replacement == Replacement::kTerminalMaster) {
    got = ReadUpTo(other[0], lines.size());
  }
  close(other[1]);
  if (c.replacement == Replacement::kOtherPipe) {
    got = ReadAll(other[0]);
  }
  close(other[0]);
  const std::string in_full_pipe = ReadAll(full[0]);
  close(full[0]);
  const std::string before = c.replacement == Replacement::kAppendedFile ? std::string(kLogsLine) : "";
  EXPECT_EQ(opens, test_support::kLinuxOutputRules ? 1 : 0);
  EXPECT_EQ(got, before + (test_support::kLinuxOutputRules ? lines : ""));
  EXPECT_EQ(in_full_pipe, test_support::kLinuxOutputRules ? "" : lines);
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedOutput,
                         testing::Values(ReplacedCase{"appended_file", Replacement::kAppendedFile},
                                         ReplacedCase{"terminal_master", Replacement::kTerminalMaster},
                                         ReplacedCase{"other_pipe", Replacement::kOtherPipe}),
                         test_support::kByLabel);

// What descriptor 1 is pointed at once a line has gone through the blocking
// description: another pipe that takes the next lines at once, or one that
// is full at first too, which gets a blocking description of its own; and
// the same with standard input closed, where the first description is
// descriptor 0.
struct FollowCase {
  const char* label;
  bool next_full;     // the next pipe's first write finds it full
  bool input_closed;  // standard input is closed before the report
  friend void PrintTo(const FollowCase& c, std::ostream* out) { *out << c.label; }
};

// Once a line has gone through the blocking description, another thread's
// dup2 points descriptor 1 at another pipe: the next lines go there, as
// write(1) would send them, and never to the first pipe again.
class FollowedOutput : public testing::TestWithParam<FollowCase> {};

TEST_P(FollowedOutput, NextLinesGoWhereDescriptor1PointsNow) {
  const FollowCase& c = GetParam();
  std::array<int, 2> first{};
  std::array<int, 2> next{};
  ASSERT_EQ(pipe(first.data()), 0);
  ASSERT_EQ(pipe(next.data()), 0);
  const int input = dup(STDIN_FILENO);
  Script run;
  int writes_on_1 = 0;  // the first full on the first pipe, then the next pipe's first full if asked
  run.write = [&writes_on_1, &c](const void* data, std::size_t size) {
    if (++writes_on_1 == 1 && c.input_closed) {
      close(STDIN_FILENO);  // here, so that the report's own descriptors are open by then
    }
    return writes_on_1 == 1 || (c.next_full && writes_on_1 == 2) ? Fail(EAGAIN)
                                                                 : KernelWrite(STDOUT_FILENO, data, size);
  };
  run.poll = PollAnswers(POLLOUT);
  int opens = 0;
  run.before_syscall = Counting(SYS_openat, opens);
  std::vector<int> descriptions;  // where each write that was not on descriptor 1 went
  run.after_write_elsewhere = [&descriptions, next](int fd) {
    if (descriptions.empty()) {
      dup2(next[1], STDOUT_FILENO);
    }
    descriptions.push_back(fd);
  };
  const std::vector<Shape> shapes(3, Square{10});
  RunScripted(run, first[1], shapes);
  dup2(input, STDIN_FILENO);
  close(input);
  close(first[1]);
  close(next[1]);
  const std::string in_first = ReadAll(first[0]);
  const std::string in_next = ReadAll(next[0]);
  close(first[0]);
  close(next[0]);
  const bool linux_rules = test_support::kLinuxOutputRules;
  EXPECT_EQ(in_first, Repeat(kSquareLine, linux_rules ? 1 : 3));
  EXPECT_EQ(in_next, Repeat(kSquareLine, linux_rules ? 2 : 0));
  EXPECT_EQ(opens, linux_rules ? (c.next_full ? 2 : 1) : 0);
  // Through the first description the first line; through the next one,
  // opened where the next pipe was full, the two others.
  EXPECT_EQ(descriptions.size(), linux_rules ? (c.next_full ? 3U : 1U) : 0U);
  EXPECT_EQ(run.polls, linux_rules ? 0 : (c.next_full ? 2 : 1));
  if (!descriptions.empty() && c.input_closed) {
    EXPECT_EQ(descriptions[0], STDIN_FILENO);
  }
}

INSTANTIATE_TEST_SUITE_P(Followed, FollowedOutput,
                         testing::Values(FollowCase{"next_takes_them", false, false},
                                         FollowCase{"next_full_too", true, false},
                                         FollowCase{"next_takes_them_input_closed", false, true},
                                         FollowCase{"next_full_too_input_closed", true, true}),
                         test_support::kByLabel);

// Forks a child that exits 0 where `fd` is closed in it (or open, where
// `open` says so), and gives whether it did.
bool ChildFinds(int fd, bool open) {
  const pid_t child = test_support::ForkTestChild();
  if (child == 0) {
    const bool is_open = fcntl(fd, F_GETFD) >= 0;
    _exit(is_open == open ? 0 : 1);
  }
  return ExitedWith(WaitForChild(child));
}

// A child forked while the blocking description is open holds no copy of it,
// so that the output's reader sees its end once the reporter's own
// descriptors close, as with plain stdio; it closes nothing else, and neither
// does a child of its own, nor a child forked after the report. With
// standard input closed the description is descriptor 0.
class ForkedChild : public testing::TestWithParam<bool> {};

TEST_P(ForkedChild, HoldsNoBlockingDescriptionAndLosesNothingElse) {
  const bool input_closed = GetParam();
  std::array<int, 2> ends{};
  ASSERT_EQ(pipe(ends.data()), 0);
  const int input = dup(STDIN_FILENO);
  Script run;
  run.write = [input_closed, full = FullFor(1), first = true](const void* data, std::size_t size) mutable {
    if (first && input_closed) {
      close(STDIN_FILENO);  // here, so that the report's own descriptors are open by then
    }
    first = false;
    return full(data, size);
  };
  run.poll = PollAnswers(POLLOUT);
  std::optional<int> child_status;
  run.after_write_elsewhere = [&child_status, input_closed](int description) {
    if (child_status) {
      return;
    }
    EXPECT_EQ(description == STDIN_FILENO, input_closed);
    const pid_t child = test_support::ForkTestChild();
    if (child == 0) {
      const bool closed = fcntl(description, F_GETFD) < 0 && errno == EBADF;
      // A grandchild finds standard error, and standard input where it was open, as its parent left them.
      const bool rest_kept =
          ChildFinds(STDERR_FILENO, true) && (input_closed || ChildFinds(STDIN_FILENO, true));
      _exit(closed ? (rest_kept ? 0 : 2) : 1);
    }
    child_status = WaitForChild(child);
  };
  const std::vector<Shape> shapes(3, Square{10});
  RunScripted(run, ends[1], shapes);
  dup2(input, STDIN_FILENO);
  close(input);
  close(ends[1]);
  EXPECT_EQ(ReadAll(ends[0]), Repeat(kSquareLine, 3));
  close(ends[0]);
  ASSERT_EQ(child_status.has_value(), test_support::kLinuxOutputRules);
  if (child_status) {
    EXPECT_TRUE(ExitedWith(*child_status))
        << "status " << *child_status << " (1: the child holds the blocking description; 2: it lost another)";
  }
  EXPECT_TRUE(ChildFinds(STDIN_FILENO, true)) << "a child forked after the report lost standard input";
}

INSTANTIATE_TEST_SUITE_P(Forks, ForkedChild, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& input_closed) {
                           return std::string(input_closed.param ? "input_closed" : "input_open");
                         });

// A pipe in packet mode (O_DIRECT), where each write is one packet, stays in
// it through the blocking description: each line is read as one packet.
TEST(ScriptedOutput, PipeInPacketModeKeepsItsPackets) {
  std::array<int, 2> ends{};
  ASSERT_EQ(pipe2(ends.data(), O_DIRECT), 0);
  Script run;
  run.write = FullFor(1);
  run.poll = PollAnswers(POLLOUT);
  const std::vector<Shape> shapes(3, Square{10});
  RunScripted(run, ends[1], shapes);
  close(ends[1]);
  std::vector<std::string> packets;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = read(ends[0], buffer.data(), buffer.size())) > 0;) {
    packets.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
  close(ends[0]);
  EXPECT_EQ(packets, std::vector<std::string>(3, kSquareLine));
}

// A FIFO whose reader has gone can be opened for writing only by blocking
// until another reader comes, for ever perhaps: the non-blocking open fails
// (ENXIO), and the report waits for the FIFO itself, as for a socket. Here
// the script pretends that the FIFO takes every other write.
TEST(ScriptedOutput, FifoWithoutAReaderIsWaitedForByTheReport) {
  std::string folder = "/tmp/scripted_output_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  close(reader);
  unlink(path.c_str());
  rmdir(folder.c_str());
  ASSERT_GE(writer, 0);
  Script run;
  run.write = [calls = 0](const void*, std::size_t size) mutable {
    return ++calls % 2 == 1 ? Fail(EAGAIN) : static_cast<ssize_t>(size);
  };
  run.poll = PollAnswers(POLLOUT);
  int opens = 0;
  run.before_syscall = Counting(SYS_openat, opens);
  const std::size_t open_before = OpenDescriptors();
  const std::vector<Shape> shapes(3, Square{10});
  RunScripted(run, writer, shapes);
  close(writer);
  EXPECT_EQ(OpenDescriptors(), open_before - 1);
  EXPECT_EQ(run.writes, 6);
  EXPECT_EQ(run.polls, 3);
  EXPECT_EQ(opens, test_support::kLinuxOutputRules ? 1 : 0) << "the open that failed was tried again";
}

// A socket, which cannot be opened anew, is looked at once a report (one
// statx), however many of its writes find it full.
TEST(ScriptedOutput, OutputThatCannotBeOpenedAnewIsLookedAtOnce) {
  Script run;
  run.write = FullEveryOtherWrite();
  run.poll = PollAnswers(POLLOUT);
  int looks = 0;
  run.before_syscall = Counting(SYS_statx, looks);
  EXPECT_EQ(ReportThroughWaits(run, 3), Repeat(kSquareLine, 3));
  EXPECT_EQ(run.polls, 3);
  EXPECT_EQ(looks, test_support::kLinuxOutputRules ? 1 : 0);
}

// What the caller handed to stdio and a wait finds hung up is lost, as a
// line would be, and stdio's error flag says so, as stdio's own flush would.
TEST(ScriptedOutput, CallersStdioBytesLostToAHungUpOutputSetStdiosErrorFlag) {
  Script run;
  run.write = AlwaysFull();
  run.poll = PollAnswers(POLLHUP);
  run.after_block = [] { std::fputs("held, with no newline", stdout); };  // before the flush
  ASSERT_EQ(std::ferror(stdout), 0);
  EXPECT_EQ(ReportThroughWaits(run, 1), "");
  const bool error = std::ferror(stdout) != 0;
  std::clearerr(stdout);
  EXPECT_TRUE(error) << "stdout's error flag was not set";
  EXPECT_EQ(run.writes, 2);
  EXPECT_EQ(run.polls, 2);
}

struct SelectCase {
  const char* label;
  Output output;
  // What select answers the first time for each line; the kernel answers the
  // second.
  std::function<int(fd_set* readable, fd_set* writable)> first;
  bool delivered;  // whether the lines come out
  int selects_per_line;
  std::vector<long> pauses_per_line;
  friend void PrintTo(const SelectCase& c, std::ostream* out) { *out << c.label; }
};

int ReadableOnly(fd_set* /*readable*/, fd_set* writable) {
  FD_ZERO(writable);
  return 1;
}

// The select wait, which serves under RLIMIT_NOFILE 0, where poll refuses
// even one descriptor and no blocking description can be opened: select's
// own failures, its bound passing, an output that select finds writable, and
// one that it finds readable but not writable. A pipe or socket is readable
// for its input alone: the report tries the write again (which finds a
// socket that can take no more bytes), and pauses before it looks again if
// the output is still full, since select would say the same at once. A
// terminal that is readable only has hung up under Linux's rules, and has
// input waiting under the others'.
class SelectWait : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectWait, LosesTheLineOnlyWhenTheOutputHasGone) {
  const SelectCase& c = GetParam();
  Script run;
  bool first = false;  // the next select is the first after a write
  run.write = [&first, full = c.delivered ? FullEveryOtherWrite() : AlwaysFull()](const void* data,
                                                                                  std::size_t size) mutable {
    first = true;
    return full(data, size);
  };
  run.select = [&c, &first](fd_set* readable, fd_set* writable) {
    if (first) {
      first = false;
      return c.first(readable, writable);
    }
    return KernelSelect(STDOUT_FILENO + 1, readable, writable, nullptr, nullptr);
  };
  constexpr int kLines = 3;
  EXPECT_EQ(ReportThrough(c.output, run, kLines, 0), c.delivered ? Repeat(kSquareLine, kLines) : "");
  EXPECT_EQ(run.writes, (c.delivered ? 2 : 1) * kLines);
  EXPECT_EQ(run.selects, c.selects_per_line * kLines);
  std::vector<long> pauses;
  for (int line = 0; line < kLines; ++line) {
    pauses.insert(pauses.end(), c.pauses_per_line.begin(), c.pauses_per_line.end());
  }
  EXPECT_EQ(run.pauses, pauses);
}

int Interrupted(fd_set* /*readable*/, fd_set* /*writable*/) { return static_cast<int>(Fail(EINTR)); }
int Failed(fd_set* /*readable*/, fd_set* /*writable*/) { return static_cast<int>(Fail(ENOMEM)); }
int TimedOut(fd_set* /*readable*/, fd_set* /*writable*/) { return 0; }
int WritableOnly(fd_set* readable, fd_set* /*writable*/) {
  FD_ZERO(readable);
  return 1;
}

// Under the sanitizers, whose runtimes need descriptors of their own, the
// sanitize preset leaves these out by their prefix.
INSTANTIATE_TEST_SUITE_P(
    NoDescriptorAllowed, SelectWait,
    testing::Values(
        SelectCase{"interrupted", Output::kStreamSocket, Interrupted, true, 2, {}},
        SelectCase{"failed", Output::kStreamSocket, Failed, false, 1, {}},
        SelectCase{"timed_out", Output::kStreamSocket, TimedOut, true, 1, {}},
        SelectCase{"readable_pipe", Output::kPipeWithInput, ReadableOnly, true, 1, {}},
        SelectCase{"readable_socket", Output::kHalfClosedSocket, ReadableOnly, true, 1, {}},
        SelectCase{"writable_terminal", Output::kTerminal, WritableOnly, true, 1, {}},
        SelectCase{
            "readable_terminal", Output::kTerminal, ReadableOnly, !test_support::kLinuxOutputRules, 1, {}}),
    test_support::kByLabel);

// What the report's line meets.
enum class Failure {
  kBrokenPipe,                // EPIPE, which raises SIGPIPE
  kClosedSeqpacket,           // EPIPE from a SOCK_SEQPACKET socket, which raises nothing
  kFileSizeLimit,             // EFBIG past RLIMIT_FSIZE, which raises SIGXFSZ
  kFileSizeLimitLifted,       // the same, and another thread lifts the limit before the write returns
  kLargestOffset,             // EFBIG past the largest offset, which raises nothing: the script gives it
  kLargestOffsetBelowLimit,   // the same, with a file size limit the file is far below
  kFullDevice,                // ENOSPC, which raises nothing
  kNothingWrittenStaleEpipe,  // a write that takes nothing, with errno EPIPE left over
  kNothingWrittenStaleEfbig,  // the same, with EFBIG
};

// Who sends the other signal, and so what its siginfo says.
enum class Sender {
  kOtherProcess,        // kill: SI_USER, that process's pid
  kOtherProcessQueued,  // sigqueue with a value: SI_QUEUE, that pid, the value
  kThisThread,          // pthread_kill: SI_TKILL, this process's pid
  kThisProcess,         // kill of this process from within it: SI_USER, this pid
};

// When the other signal is sent.
enum class When {
  kBeforeReport,        // before the call, while the caller blocks it
  kDuringFailingWrite,  // just before the failing write
  kAfterMaskChange,     // as soon as the report has blocked the write signals
  kDuringNextLine,      // while the next line goes out, after the first failed
};

struct SentSignalCase {
  const char* label;
  Failure failure;
  int sent;  // the signal someone else sends, or 0 for none
  Sender sender = Sender::kOtherProcess;
  When when = When::kDuringFailingWrite;
  int caller_blocks = 0;  // a write signal that the caller blocks, or 0
  friend void PrintTo(const SentSignalCase& c, std::ostream* out) { *out << c.label; }
};

// What the caller's handlers were given.
struct Delivery {
  int count;
  int code;
  pid_t pid;
  int value;
};
std::array<Delivery, 2> deliveries{};  // SIGPIPE's, SIGXFSZ's
Delivery& DeliveryOf(int signal) { return deliveries[signal == SIGPIPE ? 0 : 1]; }
void NoteDelivery(int signal, siginfo_t* info, void* /*context*/) {
  Delivery& delivery = DeliveryOf(signal);
  delivery = {delivery.count + 1, info->si_code, info->si_pid, info->si_value.sival_int};
}

constexpr int kQueuedValue = 4242;

// Sends `signal` to this process as `sender` does; gives the pid that the
// signal's siginfo names.
pid_t Send(Sender sender, int signal) {
  switch (sender) {
    case Sender::kThisThread:
      pthread_kill(pthread_self(), signal);
      return getpid();
    case Sender::kThisProcess:
      kill(getpid(), signal);
      return getpid();
    case Sender::kOtherProcess:
    case Sender::kOtherProcessQueued:
      break;
  }
  // The child sends and is waited for, so that the signal is pending (the
  // report blocks it) when this returns. Called inside the report's own
  // writes, it flushes nothing (RunInChild would).
  const pid_t parent = getpid();
  const pid_t child = test_support::ForkTestChild();
  if (child == 0) {
    if (sender == Sender::kOtherProcessQueued) {
      sigqueue(parent, signal, sigval{.sival_int = kQueuedValue});
    } else {
      kill(parent, signal);
    }
    _exit(0);
  }
  WaitForChild(child);
  return child;
}

// Makes the failing write of `failure` on standard output.
ssize_t FailingWrite(Failure failure, const void* data, std::size_t size) {
  switch (failure) {
    case Failure::kLargestOffset:
    case Failure::kLargestOffsetBelowLimit:
      return Fail(EFBIG);
    case Failure::kNothingWrittenStaleEpipe:
      errno = EPIPE;
      return 0;
    case Failure::kNothingWrittenStaleEfbig:
      errno = EFBIG;
      return 0;
    case Failure::kFileSizeLimitLifted: {
      const ssize_t written = KernelWrite(STDOUT_FILENO, data, size);
      const int error = errno;
      rlimit none{};
      getrlimit(RLIMIT_FSIZE, &none);
      none.rlim_cur = none.rlim_max;
      setrlimit(RLIMIT_FSIZE, &none);
      errno = error;
      return written;
    }
    default:
      return KernelWrite(STDOUT_FILENO, data, size);
  }
}

// Standard output for `failure`.
int OutputFor(Failure failure) {
  std::array<int, 2> ends{};
  switch (failure) {
    case Failure::kBrokenPipe:
      EXPECT_EQ(pipe(ends.data()), 0);
      break;
    case Failure::kClosedSeqpacket:
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends.data()), 0);
      break;
    case Failure::kFullDevice:
      return open("/dev/full", O_WRONLY);
    default:
      return memfd_create("report", 0);
  }
  close(ends[0]);
  return ends[1];
}

rlim_t FileSizeLimitFor(Failure failure) {
  switch (failure) {
    case Failure::kFileSizeLimit:
    case Failure::kFileSizeLimitLifted:
      return 0;
    case Failure::kLargestOffsetBelowLimit:
      return 1 << 20;
    default:
      return RLIM_INFINITY;
  }
}

// While the report's line meets a failure, someone else sends SIGPIPE or
// SIGXFSZ to this process. The report takes back only what its own write
// raised, as soon as the write has failed, so the sent signal reaches the
// caller exactly once, as it was sent (sender, code, value), and nothing of
// the report's own does: once the caller unblocks what it blocked, each
// handler has run as often as someone sent its signal.
class SentSignal : public testing::TestWithParam<SentSignalCase> {
 protected:
  void SetUp() override {
    const sigset_t write_signals = test_support::WriteSignals();
    pthread_sigmask(SIG_UNBLOCK, &write_signals, &caller_mask_);
    deliveries = {};
  }
  void TearDown() override {
    signal(SIGPIPE, SIG_IGN);  // drop what the test left pending; the caller's
    signal(SIGXFSZ, SIG_IGN);  // actions come back with the handlers
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
  }

 private:
  SignalHandler sigpipe_{SIGPIPE, NoteDelivery};
  SignalHandler sigxfsz_{SIGXFSZ, NoteDelivery};
  sigset_t caller_mask_{};
};

// Without Linux's rules the report cannot tell a write's own signal from
// another's: a signal sent while a failing write raised nothing, and still
// pending when it failed, is taken for the write's.
bool TakenForTheWrites(const SentSignalCase& c) {
  const bool raises_nothing = c.failure == Failure::kClosedSeqpacket ||
                              c.failure == Failure::kLargestOffset ||
                              c.failure == Failure::kLargestOffsetBelowLimit;
  const int failure_signal = c.failure == Failure::kClosedSeqpacket ? SIGPIPE : SIGXFSZ;
  return !test_support::kLinuxOutputRules && raises_nothing && c.sent == failure_signal &&
         (c.when == When::kDuringFailingWrite || c.when == When::kAfterMaskChange);
}

// Without Linux's rules the report cannot tell a signal pending for the
// process from one pending for the calling thread, where a write's own would
// merge with it: where the caller held the write's signal pending before the
// call, the write's own is left pending beside it.
bool LeftBesideTheCallers(const SentSignalCase& c) {
  const bool raises = c.failure == Failure::kBrokenPipe || c.failure == Failure::kFileSizeLimit;
  return !test_support::kLinuxOutputRules && raises && c.when == When::kBeforeReport &&
         c.sender != Sender::kThisThread && c.caller_blocks == c.sent;
}

TEST_P(SentSignal, ReachesTheCallerAsItWasSent) {
  const SentSignalCase& c = GetParam();
  const bool taken = TakenForTheWrites(c);
  const bool twice = LeftBesideTheCallers(c);
  const int fd = OutputFor(c.failure);
  ASSERT_GE(fd, 0);
  const sigset_t blocked =
      c.caller_blocks != 0 ? test_support::SignalSet({c.caller_blocks}) : test_support::SignalSet({});
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  pid_t sender = 0;
  const auto send = [&] {
    if (c.sent != 0) {
      sender = Send(c.sender, c.sent);
    }
  };
  Script run;
  if (c.when == When::kBeforeReport) {
    send();
  }
  if (c.when == When::kAfterMaskChange) {
    run.after_block = send;
  }
  run.write = [&](const void* data, std::size_t size) {
    if (run.writes == 2) {  // the next line, which goes out
      send();
      return static_cast<ssize_t>(size);
    }
    if (c.when == When::kDuringFailingWrite) {
      send();
    }
    return FailingWrite(c.failure, data, size);
  };
  const std::vector<Shape> shapes(c.when == When::kDuringNextLine ? 2 : 1, Square{10});
  {
    const ResourceLimit file_size(RLIMIT_FSIZE, FileSizeLimitFor(c.failure));
    RunScripted(run, fd, shapes);
  }
  close(fd);
  EXPECT_EQ(run.writes, static_cast<int>(shapes.size()));
  if (c.caller_blocks != 0) {
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, c.caller_blocks) == 1, c.caller_blocks == c.sent && !taken)
        << "what the caller blocks is pending exactly when someone sent it";
    // (Under an emulator /proc shows the emulator's signals, which may be
    // numbered otherwise: there it may show none.)
    const Pending where = PendingFor(c.sent);
    if (c.caller_blocks == c.sent && !taken && where != Pending::kNone) {
      EXPECT_EQ(where, twice                             ? Pending::kBoth
                       : c.sender == Sender::kThisThread ? Pending::kThisThread
                                                         : Pending::kProcess)
          << "a signal was moved from where it was sent";
    }
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  }
  for (const int signal : internal::kWriteSignals) {
    const Delivery& got = DeliveryOf(signal);
    if (signal != c.sent) {
      EXPECT_EQ(got.count, 0) << "a signal that the report's write raised got out: " << strsignal(signal);
      continue;
    }
    if (taken) {
      EXPECT_EQ(got.count, 0) << "a signal pending after a failing write was not taken for the write's";
      continue;
    }
    EXPECT_EQ(got.count, twice ? 2 : 1) << "the sent signal was taken away, or delivered twice";
    EXPECT_EQ(got.pid, sender);
    const int code = c.sender == Sender::kThisThread           ? SI_TKILL
                     : c.sender == Sender::kOtherProcessQueued ? SI_QUEUE
                                                               : SI_USER;
    EXPECT_EQ(got.code, code);
    if (c.sender == Sender::kOtherProcessQueued) {
      EXPECT_EQ(got.value, kQueuedValue);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SentSignal,
    testing::Values(
        SentSignalCase{
            .label = "sigpipe_while_file_size_limit", .failure = Failure::kFileSizeLimit, .sent = SIGPIPE},
        SentSignalCase{
            .label = "sigxfsz_while_broken_pipe", .failure = Failure::kBrokenPipe, .sent = SIGXFSZ},
        SentSignalCase{
            .label = "sigxfsz_while_largest_offset", .failure = Failure::kLargestOffset, .sent = SIGXFSZ},
        SentSignalCase{.label = "sigxfsz_queued_while_largest_offset",
                       .failure = Failure::kLargestOffset,
                       .sent = SIGXFSZ,
                       .sender = Sender::kOtherProcessQueued},
        SentSignalCase{.label = "sigxfsz_blocked_while_largest_offset",
                       .failure = Failure::kLargestOffset,
                       .sent = SIGXFSZ,
                       .caller_blocks = SIGXFSZ},
        SentSignalCase{.label = "sigxfsz_while_largest_offset_below_limit",
                       .failure = Failure::kLargestOffsetBelowLimit,
                       .sent = SIGXFSZ},
        SentSignalCase{.label = "sigpipe_blocked_while_file_size_limit",
                       .failure = Failure::kFileSizeLimit,
                       .sent = SIGPIPE,
                       .caller_blocks = SIGPIPE},
        // A SOCK_SEQPACKET socket fails with EPIPE and raises nothing.
        SentSignalCase{
            .label = "sigpipe_while_closed_seqpacket", .failure = Failure::kClosedSeqpacket, .sent = SIGPIPE},
        SentSignalCase{.label = "sigpipe_queued_while_closed_seqpacket",
                       .failure = Failure::kClosedSeqpacket,
                       .sent = SIGPIPE,
                       .sender = Sender::kOtherProcessQueued},
        SentSignalCase{.label = "sigpipe_from_this_thread_while_closed_seqpacket",
                       .failure = Failure::kClosedSeqpacket,
                       .sent = SIGPIPE,
                       .sender = Sender::kThisThread},
        // Sent to the process, or to this thread, while the caller blocks it:
        // it stays pending where it was sent, whether or not the write raised
        // one of its own.
        SentSignalCase{.label = "sigpipe_blocked_while_closed_seqpacket",
                       .failure = Failure::kClosedSeqpacket,
                       .sent = SIGPIPE,
                       .caller_blocks = SIGPIPE},
        SentSignalCase{.label = "sigpipe_queued_blocked_while_closed_seqpacket",
                       .failure = Failure::kClosedSeqpacket,
                       .sent = SIGPIPE,
                       .sender = Sender::kOtherProcessQueued,
                       .caller_blocks = SIGPIPE},
        SentSignalCase{.label = "sigpipe_from_this_process_blocked_while_closed_seqpacket",
                       .failure = Failure::kClosedSeqpacket,
                       .sent = SIGPIPE,
                       .sender = Sender::kThisProcess,
                       .caller_blocks = SIGPIPE},
        SentSignalCase{.label = "sigpipe_from_this_thread_blocked_while_closed_seqpacket",
                       .failure = Failure::kClosedSeqpacket,
                       .sent = SIGPIPE,
                       .sender = Sender::kThisThread,
                       .caller_blocks = SIGPIPE},
        SentSignalCase{.label = "sigpipe_blocked_while_broken_pipe",
                       .failure = Failure::kBrokenPipe,
                       .sent = SIGPIPE,
                       .caller_blocks = SIGPIPE},
        SentSignalCase{.label = "sigxfsz_from_this_process_blocked_while_largest_offset",
                       .failure = Failure::kLargestOffset,
                       .sent = SIGXFSZ,
                       .sender = Sender::kThisProcess,
                       .caller_blocks = SIGXFSZ},
        // Pending before the call, from this process itself, like what the
        // kernel raises for a write: left alone, though this write raised
        // nothing.
        SentSignalCase{.label = "sigpipe_pending_from_this_process_while_closed_seqpacket",
                       .failure = Failure::kClosedSeqpacket,
                       .sent = SIGPIPE,
                       .sender = Sender::kThisProcess,
                       .when = When::kBeforeReport,
                       .caller_blocks = SIGPIPE},
        // Pending for the process before the call, while the caller blocks
        // it: it stays the one pending, and the write's own is taken back.
        SentSignalCase{.label = "sigpipe_pending_for_the_process_while_broken_pipe",
                       .failure = Failure::kBrokenPipe,
                       .sent = SIGPIPE,
                       .when = When::kBeforeReport,
                       .caller_blocks = SIGPIPE},
        SentSignalCase{.label = "sigpipe_queued_pending_for_the_process_while_broken_pipe",
                       .failure = Failure::kBrokenPipe,
                       .sent = SIGPIPE,
                       .sender = Sender::kOtherProcessQueued,
                       .when = When::kBeforeReport,
                       .caller_blocks = SIGPIPE},
        SentSignalCase{.label = "sigxfsz_pending_for_the_process_while_file_size_limit",
                       .failure = Failure::kFileSizeLimit,
                       .sent = SIGXFSZ,
                       .when = When::kBeforeReport,
                       .caller_blocks = SIGXFSZ},
        // Pending for this thread before the call: the write's own merges
        // with it, and it stays pending.
        SentSignalCase{.label = "sigpipe_pending_for_this_thread_while_broken_pipe",
                       .failure = Failure::kBrokenPipe,
                       .sent = SIGPIPE,
                       .sender = Sender::kThisThread,
                       .when = When::kBeforeReport,
                       .caller_blocks = SIGPIPE},
        // Sent between the report's mask change and its look at what is
        // pending: it is not the caller's old one.
        SentSignalCase{.label = "sigpipe_after_mask_change_while_broken_pipe_sigxfsz_blocked",
                       .failure = Failure::kBrokenPipe,
                       .sent = SIGPIPE,
                       .when = When::kAfterMaskChange,
                       .caller_blocks = SIGXFSZ},
        // Sent after the failed write, while the report goes on.
        SentSignalCase{.label = "sigpipe_from_this_thread_after_broken_pipe",
                       .failure = Failure::kBrokenPipe,
                       .sent = SIGPIPE,
                       .sender = Sender::kThisThread,
                       .when = When::kDuringNextLine},
        SentSignalCase{.label = "sigxfsz_from_this_thread_after_file_size_limit",
                       .failure = Failure::kFileSizeLimit,
                       .sent = SIGXFSZ,
                       .sender = Sender::kThisThread,
                       .when = When::kDuringNextLine},
        // The write's own SIGXFSZ, whatever the limit is by the time it
        // returns.
        SentSignalCase{.label = "none_while_file_size_limit_lifted",
                       .failure = Failure::kFileSizeLimitLifted,
                       .sent = 0},
        // Failures that raise nothing take nothing, even a signal of this
        // process's own.
        SentSignalCase{.label = "sigpipe_from_this_process_while_full_device",
                       .failure = Failure::kFullDevice,
                       .sent = SIGPIPE,
                       .sender = Sender::kThisProcess},
        SentSignalCase{.label = "sigpipe_from_this_process_while_nothing_written_stale_epipe",
                       .failure = Failure::kNothingWrittenStaleEpipe,
                       .sent = SIGPIPE,
                       .sender = Sender::kThisProcess},
        SentSignalCase{.label = "sigxfsz_from_this_process_while_nothing_written_stale_efbig",
                       .failure = Failure::kNothingWrittenStaleEfbig,
                       .sent = SIGXFSZ,
                       .sender = Sender::kThisProcess}),
    test_support::kByLabel);

// Signals that another process sends to this one while a failing write
// raised nothing come out in the kernel's order, the lowest number first
// (SIGINT before SIGPIPE) for a caller that takes them with sigtimedwait, as
// they would without the report: neither is moved to the calling thread,
// whose own signals would come first.
TEST(ScriptedOutput, SignalsSentToTheProcessKeepTheKernelsOrder) {
  const sigset_t both = test_support::SignalSet({SIGINT, SIGPIPE});
  sigset_t caller_mask;
  pthread_sigmask(SIG_BLOCK, &both, &caller_mask);
  const int fd = OutputFor(Failure::kClosedSeqpacket);
  ASSERT_GE(fd, 0);
  Script run;
  run.write = [](const void* data, std::size_t size) {
    Send(Sender::kOtherProcess, SIGINT);
    Send(Sender::kOtherProcess, SIGPIPE);
    return FailingWrite(Failure::kClosedSeqpacket, data, size);
  };
  const std::array<Shape, 1> shapes{Square{10}};
  RunScripted(run, fd, shapes);
  close(fd);
  std::vector<int> order;
  for (int i = 0; i < 2; ++i) {
    const timespec none{};
    order.push_back(sigtimedwait(&both, nullptr, &none));
  }
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  // Without Linux's rules the SIGPIPE is taken for the write's (see
  // TakenForTheWrites).
  EXPECT_EQ(order, (std::vector<int>{SIGINT, test_support::kLinuxOutputRules ? SIGPIPE : -1}));
}

}  // namespace
}  // namespace shape
